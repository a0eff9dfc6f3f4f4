// Small helpers of the batch client: job identifier packing, job name
// patterns, limit unit conversions, port placeholders in options, the spool
// directory form, and the release of a week of windows.
#include "vorn/batchutil.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/cedge.h"
#include "vorn/batch_error.h"

namespace {

// Entries of a limit vector that hold sizes in KB: file, data, stack, core,
// memory and swap.
constexpr int SIZE_LIMITS[] = {1, 2, 3, 4, 5, 8};

// The largest size in KB that still fits an int once turned into bytes.
constexpr int KB_BYTES_LIMIT = 2097152;

constexpr std::uint64_t JOB_NUMBER_MASK = 0xffffffffULL;
constexpr std::uint64_t ARRAY_INDEX_MASK = 0x3fffffffULL;

constexpr std::string_view PORT_PLACEHOLDER = "VN_PORT";
constexpr std::size_t OPTION_TEXT_SIZE = 4096;

bool fitsInt(long long v)
{
    return v >= INT_MIN && v <= INT_MAX;
}

// The number at the start of text as atoi reads it, clamped to the int range.
long long clampedInt(const char *text)
{
    const long long v = std::strtoll(text, nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v;
}

// The number at the start of text as atoi reads it, false when it does not
// fit an int.
bool atoiFits(const char *text, long long *value)
{
    char *end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (!fitsInt(v))
        return false;
    *value = v;
    return true;
}

}  // namespace

extern "C" void jobId64To32(VN_LONG_INT interJobId, int *jobId, int *jobArrElemId)
{
    if (interJobId == -1) {
        *jobId = -1;
        *jobArrElemId = 0;
        return;
    }
    const auto bits = static_cast<std::uint64_t>(interJobId);
    *jobId = static_cast<int>(static_cast<std::uint32_t>(bits & JOB_NUMBER_MASK));
    *jobArrElemId = static_cast<int>((bits >> 32) & ARRAY_INDEX_MASK);
}

extern "C" void jobId32To64(VN_LONG_INT *interJobId, int jobId, int jobArrElemId)
{
    // The job number joins sign-extended, so job -1 gives -1 whatever the
    // index and "no job" survives both directions.
    const std::uint64_t index = static_cast<std::uint64_t>(static_cast<std::uint32_t>(jobArrElemId)) << 32;
    *interJobId = static_cast<VN_LONG_INT>(index | static_cast<std::uint64_t>(static_cast<VN_LONG_INT>(jobId)));
}

extern "C" int supportJobNamePattern(const char *jobname)
{
    if (jobname == nullptr)
        return 0;
    for (const char *p = jobname; *p != '\0'; ++p) {
        if (*p == '*' && p[1] != '\0' && p[1] != '/' && p[1] != '*')
            return -1;
    }
    return 0;
}

extern "C" void convertRLimit(int *pRLimits, int toKb)
{
    for (int i : SIZE_LIMITS) {
        int &limit = pRLimits[i];
        // Unlimited stays unlimited in either unit.
        if (limit <= 0 || limit == INFINIT_INT)
            continue;
        if (toKb) {
            limit /= 1024;
        } else {
            const long long bytes = static_cast<long long>(limit) * 1024;
            limit = bytes > INT_MAX ? INFINIT_INT : static_cast<int>(bytes);
        }
    }
}

extern "C" int limitIsOk_(const int *rLimits)
{
    for (int i : SIZE_LIMITS) {
        if (rLimits[i] > 0 && rLimits[i] >= KB_BYTES_LIMIT)
            return 0;
    }
    return 1;
}

extern "C" int memLimitConvert(const char *s)
try {
    if (s == nullptr || *s == '\0')
        return -1;
    // The unit is cut from a copy: callers pass literals and shared texts.
    std::string number(s);
    const char unit = number.back();
    long long kb = 0;
    if (std::isdigit(static_cast<unsigned char>(unit)))
        return atoiFits(number.c_str(), &kb) ? static_cast<int>(kb) : -1;

    number.pop_back();
    long long amount = 0;
    if (!atoiFits(number.c_str(), &amount))
        return -1;
    switch (unit) {
    case 'B':
    case 'b':
        kb = amount >> 10;
        break;
    case 'K':
    case 'k':
        kb = amount;
        break;
    case 'M':
    case 'm':
        kb = amount * 1024;
        break;
    case 'G':
    case 'g':
        kb = amount * (1LL << 20);
        break;
    case 'T':
    case 't':
        kb = amount * (1LL << 30);
        break;
    default:
        return -1;
    }
    return fitsInt(kb) ? static_cast<int>(kb) : -1;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1, vnserrno, SE_NO_MEM);
}

extern "C" const char *changeUserOptionPort(const char *option, const char *port)
try {
    static char text[OPTION_TEXT_SIZE];
    if (option == nullptr || *option == '\0') {
        text[0] = '\0';
        return text;
    }
    if (std::strstr(option, PORT_PLACEHOLDER.data()) == nullptr || port == nullptr || *port == '\0')
        return option;

    const long long base = clampedInt(port);
    std::string result;
    std::string_view rest(option);
    for (std::size_t at = rest.find(PORT_PLACEHOLDER); at != std::string_view::npos;
         at = rest.find(PORT_PLACEHOLDER)) {
        result.append(rest.substr(0, at));
        rest.remove_prefix(at + PORT_PLACEHOLDER.size());

        // The signs and digits after the placeholder are its offset's text.
        std::size_t skip = 0;
        while (skip < rest.size()
               && (std::isdigit(static_cast<unsigned char>(rest[skip])) || rest[skip] == '+' || rest[skip] == '-'))
            ++skip;
        long long offset = 0;
        if (skip >= 2 && (rest[0] == '+' || rest[0] == '-') && std::isdigit(static_cast<unsigned char>(rest[1])))
            offset = clampedInt(std::string(rest.substr(0, skip)).c_str());
        rest.remove_prefix(skip);
        result += std::to_string(base + offset);
    }
    result.append(rest);

    if (result.size() >= sizeof text)
        return nullptr;
    std::memcpy(text, result.c_str(), result.size() + 1);
    return text;
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr, vnserrno, SE_NO_MEM);
}

extern "C" char *getUnixSpoolDir(char *spoolDir)
{
    if (spoolDir == nullptr)
        return nullptr;
    char *bar = std::strchr(spoolDir, '|');
    if (bar == nullptr)
        return spoolDir[0] == '/' ? spoolDir : nullptr;
    *bar = '\0';
    while (bar > spoolDir && std::isspace(static_cast<unsigned char>(bar[-1])))
        *--bar = '\0';
    return spoolDir;
}

extern "C" void freeWeek(windows_t *week[])
{
    if (week == nullptr)
        return;
    for (int d = 0; d < WEEK_LISTS; ++d) {
        delWindow(week[d]);
        week[d] = nullptr;
    }
}
