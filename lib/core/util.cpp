// Number tests, string copies, command-line names, tokens and the other plain
// helpers of the library.
#include "core/util.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vorn/error.h"
#include "vorn/wire.h"

namespace {

// The lower bound is two above INT_MIN, so -2147483647 and -2147483648 are refused although an int
// can hold them.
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
    // One test covers trailing text and no number at all: for "12x" end stops at the x, for "abc"
    // it stays on the a.
    if (*end != '\0' || errno == ERANGE)
        return 0;
    // Infinity is read without ERANGE and is stopped here by the range; a NaN fails both
    // comparisons.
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
    // The digit test shuts out the sign and leading blanks that strtoll would take, so "-5" passes
    // isint_ but not this. The empty word needs its own test because isdigitstr_ accepts it.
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
        // The cast matters: isdigit is undefined for a negative char other than EOF.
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
    // Trailing text is ignored, so "12abc" gives 12, while "3000000000" gives 0. The caller cannot
    // tell that 0 from a real zero.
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
    // calloc may return a non-null pointer for zero elements; this makes the result null on every
    // platform.
    if (number == 0)
        return nullptr;
    return std::calloc(number, size);
}

extern "C" char *mystrncpy(char *s1, const char *s2, std::size_t n)
{
    if (n == 0)
        return s1;
    // The bound leaves room for the NUL and keeps the read within n - 1 bytes of s2, which
    // therefore needs no NUL there. With n of 4, "abcdef" becomes "abc".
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
    // The strict comparison reserves the byte for the NUL. In a buffer of 8 holding 5 characters,
    // 2 more fit; with 3 more the code below copies only 8 - 1 - 5 = 2 and returns -1.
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
    // Each character is replaced on its own, so a "\r\n" pair becomes two of r and the length
    // stays the same.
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

extern "C" char *getLowestDir_(const char *filePath)
{
    static char dir[4096];
    if (filePath == nullptr)
        return nullptr;
    const char *slash = std::strrchr(filePath, '/');
    const char *backslash = std::strrchr(filePath, '\\');
    const char *sep = slash > backslash ? slash : backslash;
    // A path such as "/etc" has its only separator at the front, so it gives null and not "/".
    if (sep == nullptr || sep == filePath)
        return nullptr;
    const std::size_t len = static_cast<std::size_t>(sep - filePath);
    if (len >= sizeof dir)
        return nullptr;
    std::memcpy(dir, filePath, len);
    dir[len] = '\0';
    return dir;
}

extern "C" char *getCmdPathName_(const char *cmdStr, int *cmdLen)
{
    const char *p = cmdStr;
    while (*p == ' ' || *p == '\t' || *p == '\n')
        ++p;
    const char *start = p;
    // Neither quote is part of the name: for a line starting with "my prog" in quotes, the result
    // points at the m with length 7. Without a closing quote the name runs to the end of the line.
    if (*p == '\'' || *p == '"') {
        const char quote = *p;
        start = p + 1;
        const char *close = std::strchr(start, quote);
        *cmdLen = static_cast<int>(close != nullptr ? close - start : std::strlen(start));
    } else {
        *cmdLen = static_cast<int>(std::strcspn(start, "; &><|\t\n"));
    }
    return const_cast<char *>(start);
}

extern "C" int replace1stCmd_(const char *oldCmdArgs, const char *newCmdArgs, char *outCmdArgs,
                              int outLen)
{
    int oldNameLen = 0;
    int newNameLen = 0;
    const char *oldName = getCmdPathName_(oldCmdArgs, &oldNameLen);
    const char *newName = getCmdPathName_(newCmdArgs, &newNameLen);
    const std::size_t oldLen = std::strlen(oldCmdArgs);
    // The sum is signed so that a shorter new name cannot wrap it, and equality fails because the
    // NUL needs a byte. Replacing the name in "ls -l" by "cat" gives 5 + 3 - 2 = 6, so outLen must
    // be at least 7.
    if (static_cast<long long>(oldLen) + newNameLen - oldNameLen >= outLen)
        return -1;
    // This prefix holds the old line's leading blanks and opening quote, if any; its closing quote
    // comes back with the text after the name.
    const std::size_t before = static_cast<std::size_t>(oldName - oldCmdArgs);
    const char *after = oldName + oldNameLen;
    std::memcpy(outCmdArgs, oldCmdArgs, before);
    std::memcpy(outCmdArgs + before, newName, static_cast<std::size_t>(newNameLen));
    std::strcpy(outCmdArgs + before + newNameLen, after);
    return 0;
}

extern "C" char *getNextToken(char **sp)
{
    static char token[4096];
    if (sp == nullptr || *sp == nullptr || **sp == '\0')
        return nullptr;
    char *p = *sp;
    // Only one separator is skipped, so an empty field shows up as an empty token: "a,,b" gives
    // "a", "" and "b" in turn. A blank is skipped here but does not end a token.
    if (*p == ':' || *p == '=' || *p == ' ' || *p == ',')
        ++p;
    const std::size_t len = std::strcspn(p, ":=,");
    if (len >= sizeof token)
        return nullptr;
    std::memcpy(token, p, len);
    token[len] = '\0';
    *sp = p + len;
    return token;
}

extern "C" int getValPair(char **resReq, int *val1, int *val2)
{
    *val1 = INFINIT_INT;
    *val2 = INFINIT_INT;
    // For "=2/6" the token is "2/6" and the values become 2 and 6. With no token left, both keep
    // the defaults stored above.
    char *token = getNextToken(resReq);
    if (token == nullptr)
        return 0;
    // getNextToken has cut the token at its first ',' already.
    char *second = nullptr;
    if (char *sep = std::strpbrk(token, ",/")) {
        *sep = '\0';
        second = sep + 1;
    }
    const bool haveFirst = token[0] != '\0';
    const bool haveSecond = second != nullptr && second[0] != '\0';
    // A bare "/" and an empty token both end here, while "/6" is accepted and leaves *val1 at its
    // default.
    if (!haveFirst && !haveSecond)
        return -1;
    if (haveFirst) {
        if (!isint_(token))
            return -1;
        *val1 = static_cast<int>(std::strtol(token, nullptr, 10));
    }
    if (haveSecond) {
        // The first value is already stored by now, so "3/x" returns -1 with *val1 set to 3.
        if (!isint_(second))
            return -1;
        *val2 = static_cast<int>(std::strtol(second, nullptr, 10));
    }
    return 0;
}

extern "C" int FCLOSEUP(FILE **fp)
{
    if (*fp == nullptr) {
        vnerrno = VNERR_FILE_SYS;
        return 0;
    }
    // The stream is gone after fclose even when it reports an error, so the pointer is cleared
    // either way and a second call cannot close it again.
    const int rc = std::fclose(*fp);
    *fp = nullptr;
    if (rc != 0)
        vnerrno = VNERR_FILE_SYS;
    return rc;
}

extern "C" char *gpuModel2resname(const char *model)
{
    static char name[64];
    name[0] = '\0';
    if (model == nullptr)
        return name;
    const std::string text(model, strnlen(model, sizeof name - 1));
    // A digit followed by g or c marks a MIG profile, which is kept whole: "1g.5gb" gives
    // "gpuMIG1g.5gb".
    if (text.size() >= 2 && std::isdigit(static_cast<unsigned char>(text[0])) &&
        (text[1] == 'g' || text[1] == 'c')) {
        std::snprintf(name, sizeof name, "gpuMIG%s", text.c_str());
        return name;
    }
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == ' ') {
            ++pos;
            continue;
        }
        // For the last word find returns npos, which min turns into the end of the text.
        const std::size_t end = std::min(text.find(' ', pos), text.size());
        words.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    if (words.empty())
        return name;
    if (words.size() == 1) {
        std::snprintf(name, sizeof name, "gpu%s", words[0].c_str());
        return name;
    }
    // A "GeForce" second word names the brand; the model follows it. Without
    // a following word the brand is all there is to use.
    std::size_t used = 1;
    if (words[1] == "GeForce" && words.size() > 2)
        used = 2;
    // The first word is dropped and up to two words from used on are joined: "Tesla V100 SXM2"
    // gives "gpuV100SXM2", and "NVIDIA A100" has just one left and gives "gpuA100".
    if (used + 1 < words.size())
        std::snprintf(name, sizeof name, "gpu%s%s", words[used].c_str(), words[used + 1].c_str());
    else
        std::snprintf(name, sizeof name, "gpu%s", words[used].c_str());
    return name;
}

extern "C" char *encryptPass(const char *pass)
{
    return putstr_(pass);
}

extern "C" char *decryptPass(const char *pass)
{
    return putstr_(pass);
}

extern "C" char *encryptByKey_(const char *key, const char *inputStr)
{
    return putstr_(inputStr);
}

extern "C" char *decryptByKey_(const char *key, const char *inputStr)
{
    return putstr_(inputStr);
}

namespace vorn {

int saturatedInt(const char *text)
{
    errno = 0;
    const long long v = std::strtoll(text, nullptr, 10);
    // errno does not tell of this cut: 3000000000 fits a long long, so it becomes INT_MAX with
    // errno still 0. ERANGE appears only for numbers beyond long long.
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace vorn
