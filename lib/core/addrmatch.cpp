// Matching of host names against name patterns and of dotted addresses
// against address ranges.
#include "core/util.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/cedge.h"
#include "vorn/log.h"

// Returns 1 when name fits pattern. A leading '*' followed by text looks for that text anywhere in
// the name; elsewhere a '*' accepts whatever follows. A '[' ends the comparison on either side, so
// "node[1-4]" matches "node" and "node[7]" but not "node1".
extern "C" int matchName(const char *pattern, const char *name)
try {
    if (pattern == nullptr || name == nullptr)
        return 0;
    if (pattern[0] == '*' && pattern[1] != '\0') {
        std::string text(pattern + 1);
        // A closing '*' adds nothing to a substring search and is dropped. For "**" nothing
        // remains, and the loop below then matches every name.
        if (text.back() == '*')
            text.pop_back();
        if (!text.empty())
            return std::strstr(name, text.c_str()) != nullptr ? 1 : 0;
    }
    std::size_t i = 0;
    for (; pattern[i] != '\0' && pattern[i] != '['; ++i) {
        // Tested before the end of the name, so "web*" matches "web" as well as "web01".
        if (pattern[i] == '*')
            return 1;
        if (name[i] == '\0' || name[i] == '[' || name[i] != pattern[i])
            return 0;
    }
    // The pattern is used up here. If the name still has characters other than a '[' part, as
    // "web01" has against "web", it doesn't match.
    return name[i] == '\0' || name[i] == '[' ? 1 : 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(0);
}

namespace {

// Range lists and addresses are read up to this many characters.
constexpr std::size_t ADDR_TEXT_MAX = 255;
constexpr int UNBOUNDED = 2147483647;

// The view points into text and copies nothing. Characters past the limit are ignored, not
// reported.
std::string_view bounded(const char *text)
{
    return std::string_view(text, strnlen(text, ADDR_TEXT_MAX));
}

// The number that text holds: digits only, at most UNBOUNDED; else -1.
int fieldNumber(std::string_view text)
{
    // Ten digits are enough for UNBOUNDED and can't overflow the 64-bit sum. "2147483648" passes
    // this test and is refused by the final comparison.
    if (text.empty() || text.size() > 10)
        return -1;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v <= UNBOUNDED ? static_cast<int>(v) : -1;
}

// A list splits into its first range and, after the first blank and any
// further blanks, the rest.
struct SplitList {
    std::string first;
    std::string rest;
    bool hasRest = false;
};

// "7.1 7.2" gives first "7.1" and rest "7.2". A list that ends in blanks has hasRest set with an
// empty rest, which is why callers test both.
SplitList splitList(std::string_view list)
{
    SplitList out;
    const std::size_t blank = list.find(' ');
    out.first = std::string(list.substr(0, blank));
    if (blank != std::string_view::npos) {
        out.hasRest = true;
        std::string_view rest = list.substr(blank);
        // When nothing but blanks follows, the search returns npos; the smaller of the two values
        // then removes the whole rest.
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        out.rest = std::string(rest);
    }
    return out;
}

// An empty field between two dots is kept, but a closing dot adds none: "7..1" gives "7", "" and
// "1", while "7." gives just "7".
std::vector<std::string> dotFields(std::string_view text)
{
    std::vector<std::string> fields;
    while (!text.empty()) {
        const std::size_t dot = text.find('.');
        fields.emplace_back(text.substr(0, dot));
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    return fields;
}

// A range field's two sides: before and after its first '-'; a field without
// '-' is both.
struct FieldSides {
    // Both sides are views into the range text, which must outlive them.
    std::string_view low;
    std::string_view high;
};

FieldSides fieldSides(std::string_view range)
{
    // Just the first '-' splits. In "1-5-9" the high side is "5-9", which fieldNumber then
    // refuses.
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos)
        return {range, range};
    return {range.substr(0, dash), range.substr(dash + 1)};
}

}  // namespace

// Tests one address field against one range field, both ends included: "10-20" accepts 15, "*"
// accepts any valid value, and "20-10" accepts none. A malformed side counts as no match. Neither
// argument may be null.
extern "C" int compareAddrValues(const char *rangeStr, const char *valueStr)
try {
    const bool trace = (logclass & LC_TRACE) != 0;
    const int value = fieldNumber(valueStr);
    if (value < 0) {
        if (trace)
            vnSysLog(LOG_DEBUG3, "%s: Invalid address value <%s>", "compareAddrValues", valueStr);
        return 0;
    }
    const auto [lowText, highText] = fieldSides(rangeStr);
    const int high = highText == "*" ? UNBOUNDED : fieldNumber(highText);
    if (high < 0) {
        if (trace)
            vnSysLog(LOG_DEBUG3, "%s: Invalid high range value <%s>", "compareAddrValues",
                     std::string(highText).c_str());
        return 0;
    }
    const int low = lowText == "*" ? 0 : fieldNumber(lowText);
    if (low < 0) {
        if (trace)
            vnSysLog(LOG_DEBUG3, "%s: Invalid low range value <%s>", "compareAddrValues",
                     std::string(lowText).c_str());
        return 0;
    }
    if (trace)
        vnSysLog(LOG_DEBUG3, "%s: Low <%d> High <%d> Value <%d>", "compareAddrValues", low, high,
                 value);
    return low <= value && value <= high ? 1 : 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(0);
}

// A null range list sets no restriction and matches, while an empty one matches nothing. Otherwise
// one matching range in the list is enough.
extern "C" int withinAddrRange(const char *addrRange, const char *address)
try {
    if (addrRange == nullptr)
        return 1;
    if (*addrRange == '\0' || address == nullptr || *address == '\0')
        return 0;
    const std::string addr(bounded(address));
    const SplitList list = splitList(bounded(addrRange));
    // The rest of the list is tried first by recursion, each call taking one range off the front,
    // so the first range is compared last.
    if (list.hasRest && !list.rest.empty() && withinAddrRange(list.rest.c_str(), addr.c_str()))
        return 1;
    // An empty first range (a list that starts with a blank) names no address.
    if (list.first.empty())
        return 0;
    if (logclass & LC_TRACE)
        vnSysLog(LOG_DEBUG, "%s: comparing range <%s> with value <%s>", "withinAddrRange",
                 list.first.c_str(), addr.c_str());
    const std::vector<std::string> ranges = dotFields(list.first);
    const std::vector<std::string> values = dotFields(addr);
    // Just the fields that both sides have are compared, so the range "7.1-5" accepts an address
    // starting "7.3" whatever its later fields are.
    for (std::size_t i = 0; i < ranges.size() && i < values.size(); ++i) {
        if (!compareAddrValues(ranges[i].c_str(), values[i].c_str()))
            return 0;
    }
    return 1;
} catch (const std::exception &) {
    return vorn::memoryFailure(0);
}

// Stricter than compareAddrValues: both ends must lie between 0 and 255 and be in order, so "300"
// and "20-10" fail. A '*' stands for 0 as the low end and 255 as the high end.
extern "C" int validateAddrValue(const char *rangeStr)
try {
    const auto [lowText, highText] = fieldSides(rangeStr);
    const int low = lowText == "*" ? 0 : fieldNumber(lowText);
    const int high = highText == "*" ? 255 : fieldNumber(highText);
    if (low < 0 || low > 255 || high < 0 || high > 255)
        return 0;
    return low <= high ? 1 : 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(0);
}

// A null list is valid, in line with withinAddrRange, where it means no restriction. In a list
// every range has to pass, and one bad range refuses the whole.
extern "C" int validateAddrRange(const char *addrRange)
try {
    if (addrRange == nullptr)
        return 1;
    const SplitList list = splitList(bounded(addrRange));
    if (list.hasRest && !list.rest.empty() && !validateAddrRange(list.rest.c_str()))
        return 0;
    std::size_t count = 0;
    for (const std::string &field : dotFields(list.first)) {
        if (field.empty())
            break;
        // The fifth field raises count to 5 and ends the loop; the test after the loop then
        // refuses the range.
        if (++count > 4) {
            vnSysLog(LOG_ERR, "%s: too many fields in address range <%s>", "validateAddrRange",
                     list.first.c_str());
            break;
        }
        if (!validateAddrValue(field.c_str())) {
            vnSysLog(LOG_ERR, "%s: invalid address range <%s>\n", "validateAddrRange",
                     list.first.c_str());
            return 0;
        }
    }
    // A count of 0 comes from an empty list or one that starts with a blank, since its first range
    // has no fields.
    if (count == 0 || count > 4) {
        vnSysLog(LOG_ERR, "%s: invalid address range <%s>\n", "validateAddrRange",
                 list.first.c_str());
        return 0;
    }
    return 1;
} catch (const std::exception &) {
    return vorn::memoryFailure(0);
}
