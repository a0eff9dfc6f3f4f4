// Bounded number parsers and the spool-directory checks shared by the batch
// configuration readers.
#include "conf/confstore.h"

#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/cedge.h"
#include "core/util.h"
#include "vorn/batch_error.h"
#include "vorn/log.h"

namespace {

// A spool directory text of this many bytes or more is refused; the checks
// look at a copy of at most one byte less.
constexpr std::size_t SPOOL_DIR_SIZE = 4096;

// Kilobytes per unit of a my_atoi suffix: a number with a suffix is a size in
// kilobytes, so "K" leaves it as it is.
long long suffixMultiplier(char c)
{
    switch (c) {
    case 'K': case 'k': return 1;
    case 'M': case 'm': return 1024;
    case 'G': case 'g': return 1024LL * 1024;
    case 'T': case 't': return 1024LL * 1024 * 1024;
    // Zero tells my_atoi that the last character is no suffix and belongs to the number.
    default: return 0;
    }
}

bool startsWindowsPath(std::string_view s)
{
    if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\')
        return true;
    // A letter and a colon are enough, so "C:" passes without a slash after it.
    return s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The result is a view into s and must not outlive that text; blank input gives an empty view.
std::string_view skipSpace(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    return s.substr(i);
}

}  // namespace

// Both bounds are exclusive, and INFINIT_INT is the answer for null, empty, malformed or
// out-of-range text. "2M" loses its suffix, reads as 2 and gives 2 * 1024 = 2048, the same as a
// plain "2048". A lone "K" leaves no digits and is refused.
extern "C" int my_atoi(const char *text, int up, int bot)
{
    if (text == nullptr || *text == '\0')
        return INFINIT_INT;
    std::string digits(text);
    long long multiplier = suffixMultiplier(digits.back());
    if (multiplier != 0)
        digits.pop_back();
    else
        multiplier = 1;
    if (!isint_(digits.c_str()))
        return INFINIT_INT;
    long long n = 0;
    const char *first = digits.c_str();
    // std::from_chars does not accept a leading plus sign, so it is stepped over first.
    if (*first == '+')
        ++first;
    const auto [end, ec] = std::from_chars(first, digits.c_str() + digits.size(), n);
    if (ec != std::errc() || *end != '\0')
        return INFINIT_INT;
    // |n| is below 2^31 and the multiplier at most 2^30: the product fits.
    const long long value = n * multiplier;
    // The comparison comes before the narrowing cast: "4T" gives 4 * 2^30 = 4294967296, which is
    // above any int bound and is refused instead of wrapping.
    if (value > bot && value < up)
        return static_cast<int>(value);
    return INFINIT_INT;
}

extern "C" float my_atof(const char *text, float up, float bot)
{
    if (!isanumber_(text))
        return INFINIT_FLOAT;
    const char *first = text;
    if (*first == '+')
        ++first;
    double value = 0;
    const auto [end, ec] = std::from_chars(first, first + std::strlen(first), value);
    if (ec != std::errc() || *end != '\0')
        return INFINIT_FLOAT;
    // The range is checked after narrowing, so the value compared is the value returned.
    const float f = static_cast<float>(value);
    if (f > bot && f < up)
        return f;
    return INFINIT_FLOAT;
}

// Returns 0 to accept and -1 to refuse. The text is one path or a Unix and an NT path joined by
// '|'. A single path loses its leading blanks in the caller's own buffer, so the text must be
// writable; empty text is accepted.
extern "C" int checkSpoolDir(char *text)
try {
    static const char fname[] = "checkSpoolDir";
    if (text == nullptr)
        return -1;
    const std::size_t len = std::strlen(text);
    if (logclass & LC_EXEC)
        vnSysLog(LOG_DEBUG, "%s: the JOB_SPOOL_DIR is %s, and %d \n", fname, text, static_cast<int>(len));
    if (len >= SPOOL_DIR_SIZE)
        return -1;
    if (len == 0)
        return 0;
    const char *bar = std::strchr(text, '|');
    if (bar != nullptr && std::strchr(bar + 1, '|') != nullptr)
        return -1;

    if (bar == nullptr) {
        std::size_t lead = 0;
        while (text[lead] != '\0' && std::isspace(static_cast<unsigned char>(text[lead])))
            ++lead;
        // The count includes the terminating zero: for "  /a", len is 4 and lead is 2, so 3 bytes
        // move.
        if (lead > 0)
            std::memmove(text, text + lead, len - lead + 1);
        const std::string copy(text, std::min(std::strlen(text), SPOOL_DIR_SIZE - 1));
        return copy[0] == '/' || startsWindowsPath(copy) ? 0 : -1;
    }

    const std::string whole(text, std::min(len, SPOOL_DIR_SIZE - 1));
    const std::size_t cut = whole.find('|');
    const std::string unixPart = whole.substr(0, cut);
    if (logclass & LC_EXEC)
        vnSysLog(LOG_DEBUG, "%s: the UNIX's JOB_SPOOL_DIR is %s \n", fname, unixPart.c_str());
    if (unixPart.size() >= 2 && unixPart[0] != '/')
        return -1;
    const std::string ntPart(skipSpace(std::string_view(whole).substr(cut + 1)));
    if (logclass & LC_EXEC)
        vnSysLog(LOG_DEBUG, "%s: the NT's JOB_SPOOL_DIR is %s \n", fname, ntPart.c_str());
    // The NT part may be left out: "/spool|" ends here with an empty one and is accepted.
    if (ntPart.size() < 2)
        return 0;
    if (logclass & LC_EXEC) {
        for (std::size_t i = 0; i < ntPart.size(); ++i) {
            if (ntPart[i] == '\\' && i + 1 < ntPart.size() && ntPart[i + 1] == '\\') {
                vnSysLog(LOG_DEBUG, "%s: NT's JOB_SPOOL_DIR[%d] is ## \n", fname, static_cast<int>(i));
                ++i;
            } else if (ntPart[i] == '\\') {
                vnSysLog(LOG_DEBUG, "%s: NT's JOB_SPOOL_DIR[%d] is # \n", fname, static_cast<int>(i));
            } else {
                vnSysLog(LOG_DEBUG, "%s: NT's JOB_SPOOL_DIR[%d] is %c\n", fname, static_cast<int>(i), ntPart[i]);
            }
        }
    }
    return startsWindowsPath(ntPart) ? 0 : -1;
} catch (const std::exception &) {
    // The std::string copies above can throw, and no such exception may leave a function with C
    // linkage.
    return vorn::memoryFailure(-1, vnserrno, SE_NO_MEM);
}

// The result runs the other way from checkSpoolDir: 1 for an existing directory, 0 for everything
// else, null included. One trailing slash or backslash is cut from the caller's buffer, so
// "/tmp/a/" comes back as "/tmp/a".
extern "C" int checkJobAttaDir(char *path)
{
    if (path == nullptr)
        return 0;
    const std::size_t len = std::strlen(path);
    if (len > 0 && (path[len - 1] == '/' || path[len - 1] == '\\'))
        path[len - 1] = '\0';
    if (checkSpoolDir(path) != 0)
        return 0;
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}
