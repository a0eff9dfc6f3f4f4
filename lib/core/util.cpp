// Number tests, string copies and the other plain helpers of the library.
#include "core/util.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cstdlib>
#include <cstring>

namespace {

constexpr long long INT_LOW = -2147483646LL;
constexpr long long INT_HIGH = 2147483647LL;

bool empty(const char *word)
{
    return word == nullptr || *word == '\0';
}

bool inIntRange(long long v)
{
    return v >= INT_LOW && v <= INT_HIGH;
}

}  // namespace

extern "C" int isanumber_(const char *word)
{
    if (empty(word))
        return 0;
    errno = 0;
    char *end = nullptr;
    const double v = std::strtod(word, &end);
    if (*end != '\0' || errno == ERANGE)
        return 0;
    return v <= FLT_MAX && v > -FLT_MAX ? 1 : 0;
}

extern "C" int isint_(const char *word)
{
    if (empty(word))
        return 0;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(word, &end, 10);
    if (*end != '\0' || errno == ERANGE)
        return 0;
    return inIntRange(v) ? 1 : 0;
}

extern "C" int islongint_(const char *word)
{
    if (empty(word) || !isdigitstr_(word))
        return 0;
    errno = 0;
    const long long v = std::strtoll(word, nullptr, 10);
    if (errno == ERANGE)
        return 0;
    return inIntRange(v) ? 1 : 0;
}

extern "C" int isdigitstr_(const char *string)
{
    if (string == nullptr)
        return 0;
    for (const char *p = string; *p != '\0'; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return 0;
    }
    return 1;
}

extern "C" long long atoi64_(const char *word)
{
    if (empty(word))
        return 0;
    errno = 0;
    const long long v = std::strtoll(word, nullptr, 10);
    if (errno == ERANGE || !inIntRange(v))
        return 0;
    return v;
}

extern "C" char *putstr_(const char *s)
{
    return strdup(s != nullptr ? s : "");
}

extern "C" void *myrealloc(void *p, std::size_t size)
{
    return std::realloc(p, size);
}

extern "C" void *safe_calloc(std::size_t number, std::size_t size)
{
    if (number == 0)
        return nullptr;
    return std::calloc(number, size);
}

extern "C" char *mystrncpy(char *s1, const char *s2, std::size_t n)
{
    if (n == 0)
        return s1;
    const std::size_t len = strnlen(s2, n - 1);
    std::memcpy(s1, s2, len);
    s1[len] = '\0';
    return s1;
}

extern "C" int vnStrcat(char *buffer, int bufferLength, const char *strToAdd)
{
    if (strToAdd == nullptr || buffer == nullptr || bufferLength <= 0)
        return -1;
    const std::size_t size = static_cast<std::size_t>(bufferLength);
    // A buffer without a NUL in its bytes is not a string to append to.
    const std::size_t held = strnlen(buffer, size);
    if (held == size)
        return -1;
    const std::size_t adding = std::strlen(strToAdd);
    if (held + adding < size) {
        std::memcpy(buffer + held, strToAdd, adding + 1);
        return 0;
    }
    std::memcpy(buffer + held, strToAdd, size - 1 - held);
    buffer[size - 1] = '\0';
    return -1;
}

extern "C" void strToLower_(char *name)
{
    if (name == nullptr)
        return;
    for (char *p = name; *p != '\0'; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
}

extern "C" char *strReplaceReturnWith(char *s, char r)
{
    if (s == nullptr)
        return nullptr;
    for (char *p = s; *p != '\0'; ++p) {
        if (*p == '\n' || *p == '\r')
            *p = r;
    }
    return s;
}

extern "C" char *strReplaceReturn(char *s)
{
    return strReplaceReturnWith(s, '_');
}
