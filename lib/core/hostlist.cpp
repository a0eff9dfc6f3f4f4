/* Host lists: the host words of a command checked against the cluster, host
 * ranges expanded into names and names condensed back into ranges. */
#include "core/hostlist.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/cedge.h"
#include "core/hostcache.h"
#include "core/hostrange.h"
#include "core/linereader.h"
#include "core/lshooks.h"
#include "vorn/error.h"

namespace {

// Longest word kept by getAskedHosts_.
constexpr std::size_t ASKED_HOST_MAX = 127;
// Room of the first getAskedHosts_ array.
constexpr std::size_t ASKED_HOSTS_FIRST = 64;
// Longest name that range expansion gives.
constexpr std::size_t EXPANDED_NAME_MAX = 79;
// Longest prefix and digit run that condensing takes apart.
constexpr std::size_t CONDENSE_PREFIX_MAX = 59;
// Fifteen digits stay below 10^15, so neither the digit-by-digit sum in splitNumbered nor last + 1
// in condenseSorted can overflow 64 bits.
constexpr std::size_t CONDENSE_DIGITS_MAX = 15;

// Names owned by the library, handed out as an array of C strings.
struct NameArray {
    std::vector<std::string> names;
    // Points into the strings of names, so names must not grow or change once link has run; a
    // short string keeps its text inside the object, and a reallocation would move it.
    std::vector<char *> ptrs;

    void release()
    {
        // Swapping with an empty vector gives the memory back, where clear would keep the
        // capacity. Arrays handed out earlier are invalid from here on.
        std::vector<std::string>().swap(names);
        std::vector<char *>().swap(ptrs);
    }

    // Points ptrs at names; may throw std::bad_alloc.
    char **link()
    {
        ptrs.clear();
        ptrs.reserve(names.size() + 1);
        for (std::string &s : names)
            ptrs.push_back(s.data());
        // The closing null lets callers walk the array without the count, and makes even an empty
        // list a non-null array.
        ptrs.push_back(nullptr);
        return ptrs.data();
    }
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Calls fn with each run of non-blank characters, in order. The views point into text and carry no
// terminating zero. fn has no way to stop the walk.
template <class Fn>
void forEachWord(std::string_view text, Fn fn)
{
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !isBlank(text[i]))
            ++i;
        if (i > start)
            fn(text.substr(start, i - start));
    }
}

// The expanded names of a list, or false with vnerrno set. May throw
// std::bad_alloc.
bool expandNames(const char *list, std::vector<std::string> &names)
{
    names.clear();
    if (list == nullptr)
        return true;
    bool fits = true;
    std::size_t joined = 0;
    // The walk cannot be broken off, so once a word is refused the remaining ones are skipped
    // here.
    forEachWord(list, [&](std::string_view word) {
        if (!fits)
            return;
        bool namesFit = true;
        const bool listFits = vorn::forEachRangeName(word, [&](std::string_view name) {
            if (name.size() > EXPANDED_NAME_MAX)
                namesFit = false;
            // Counts the length of the joined text, one blank before every name but the first:
            // node[01-03] alone gives 6 + 7 + 7 = 20.
            joined += name.size() + (names.empty() ? 0 : 1);
            if (namesFit)
                names.emplace_back(name);
        });
        fits = listFits && namesFit && joined <= vorn::HOST_LIST_MAX;
    });
    if (!fits) {
        // A refused list leaves no partial result behind.
        names.clear();
        vnerrno = VNERR_BAD_ARGS;
    }
    return fits;
}

// A name split as prefix and final number: the final run of digits, after a
// prefix of at least two characters whose last is a letter, "~", "_" or "-".
struct NumberedName {
    // Views into the name given to splitNumbered, which must outlive them; condenseSorted keeps
    // one across iterations while its range is open.
    std::string_view prefix;
    std::string_view digits;
    std::uint64_t number = 0;
};

bool isPrefixEnd(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '~' || c == '_' || c == '-';
}

bool splitNumbered(std::string_view name, NumberedName &out)
{
    std::size_t start = name.size();
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
        --start;
    const std::size_t width = name.size() - start;
    // The test for start < 2 must come before name[start - 1] is read, since a name made of digits
    // alone has start 0.
    if (width == 0 || width > CONDENSE_DIGITS_MAX || start < 2 || start > CONDENSE_PREFIX_MAX ||
        !isPrefixEnd(name[start - 1]))
        return false;
    out.prefix = name.substr(0, start);
    out.digits = name.substr(start);
    out.number = 0;
    for (char c : out.digits)
        out.number = out.number * 10 + std::uint64_t(c - '0');
    return true;
}

// Pads with zeros up to width, so 7 at width 2 becomes 07; a longer number is written whole.
void appendNumber(std::string &out, std::uint64_t number, std::size_t width)
{
    const std::string digits = std::to_string(number);
    if (digits.size() < width)
        out.append(width - digits.size(), '0');
    out += digits;
}

// The names joined into ranges; names must already be sorted.
std::string condenseSorted(char *const *names, int n)
{
    std::string out;
    bool open = false;
    NumberedName range;
    std::uint64_t last = 0;
    auto item = [&out]() -> std::string & {
        if (!out.empty())
            out += ' ';
        return out;
    };
    // Writes the open range, if there is one, and closes it. A range of a single number comes out
    // as the plain name, without brackets.
    auto flush = [&] {
        if (!open)
            return;
        std::string &o = item();
        o.append(range.prefix);
        if (last == range.number) {
            appendNumber(o, last, range.digits.size());
        } else {
            o += '[';
            appendNumber(o, range.number, range.digits.size());
            o += '-';
            appendNumber(o, last, range.digits.size());
            o += ']';
        }
        open = false;
    };
    for (int i = 0; i < n; ++i) {
        NumberedName nn;
        if (!splitNumbered(names[i], nn)) {
            // The open range goes out first, so that the output keeps the sorted order.
            flush();
            item().append(names[i]);
            continue;
        }
        // Only the directly preceding name can be continued. Sorted by bytes, node1 node10 node2
        // stays three items because the widths differ, while node09 node10 becomes node[09-10]. A
        // duplicate does not continue a range either: node01 node01 node02 gives node01
        // node[01-02].
        if (open && nn.prefix == range.prefix && nn.digits.size() == range.digits.size() &&
            nn.number == last + 1) {
            last = nn.number;
            continue;
        }
        flush();
        range = nn;
        last = nn.number;
        open = true;
    }
    // The last range has no following name to close it.
    flush();
    return out;
}

// The results the functions below hand out, kept until the next call.
NameArray askedList;
// Kept apart from the other results, so that expanding a list leaves an array from getAskedHosts_
// valid.
NameArray expandedList;
std::string joinedHosts;
std::string condensedList;

}  // namespace

extern "C" {

int getAskedHosts_(char *optarg, char ***askedHosts, int *numAskedHosts, int *invalidIdx, int checkHost)
try {
    // Frees the previous array, so optarg must not point into it.
    askedList.release();
    *askedHosts = nullptr;
    *numAskedHosts = 0;
    // An index of 0 can also mean that the first word failed; only the return value tells the two
    // apart.
    if (invalidIdx != nullptr)
        *invalidIdx = 0;
    askedList.names.reserve(ASKED_HOSTS_FIRST);
    char *line = optarg;
    while (line != nullptr) {
        const char *word = getNextWord_(&line);
        if (word == nullptr)
            break;
        askedList.names.emplace_back(word, std::min(std::strlen(word), ASKED_HOST_MAX));
    }
    *askedHosts = askedList.link();
    const int count = static_cast<int>(askedList.names.size());
    *numAskedHosts = count;
    // The array and count are already set here, so a caller whose check fails can still look up
    // the bad word by its index.
    if (checkHost == 0)
        return 0;
    // Every word is our own copy: resolving may read words of its own.
    for (int i = 0; i < count; ++i) {
        const char *host = askedList.ptrs[std::size_t(i)];
        // The cluster's own name is passed over without a look-up.
        if (vorn::lsClusterNameCmp(host) == 0 && Gethostbyname_(host) == nullptr) {
            if (invalidIdx != nullptr)
                *invalidIdx = i;
            // Must directly follow the failed resolution it describes; a look-up that got no
            // answer in time gives 12 here instead of 46.
            vnerrno = vorn::unresolvedHostErrno();
            return -1;
        }
    }
    return 0;
} catch (const std::exception &) {
    askedList.release();
    return vorn::memoryFailure(-1);
}

char **expandCompactHost(const char *name, int *n)
try {
    *n = 0;
    // Expands straight into the static list, clearing it first, so name must not point into the
    // array of an earlier call.
    if (!expandNames(name, expandedList.names)) {
        expandedList.release();
        return nullptr;
    }
    char **array = expandedList.link();
    *n = static_cast<int>(expandedList.names.size());
    return array;
} catch (const std::exception &) {
    expandedList.release();
    return vorn::memoryFailure(nullptr);
}

char *expandCompactHostStr(char *str)
try {
    // Takes ownership before anything can throw, so str is freed on every way out, refusal and
    // lack of memory included.
    std::unique_ptr<char, void (*)(void *)> owned(str, std::free);
    joinedHosts.clear();
    std::vector<std::string> names;
    if (!expandNames(str, names))
        return nullptr;
    for (const std::string &name : names) {
        if (!joinedHosts.empty())
            joinedHosts += ' ';
        joinedHosts += name;
    }
    // Non-null even without names, which sets an empty list apart from a refused one.
    return joinedHosts.data();
} catch (const std::exception &) {
    joinedHosts.clear();
    return vorn::memoryFailure(nullptr);
}

char *condenseHostList(char **hname, int n)
try {
    condensedList.clear();
    if (hname == nullptr || n <= 0)
        return condensedList.data();
    // Reorders the caller's pointers and leaves the strings alone; no entry may be null. Sorting
    // brings consecutive numbers of one prefix and width together, which condenseSorted relies on.
    std::sort(hname, hname + n, [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
    condensedList = condenseSorted(hname, n);
    // The limit applies to the condensed text, so names that would be too long when joined one by
    // one may still pass.
    if (condensedList.size() > vorn::HOST_LIST_MAX) {
        condensedList.clear();
        vnerrno = VNERR_BAD_ARGS;
        return nullptr;
    }
    return condensedList.data();
} catch (const std::exception &) {
    condensedList.clear();
    return vorn::memoryFailure(nullptr);
}

char *condenseHostListStr(const char *list)
try {
    // Own copies, because condenseHostList needs zero-terminated strings in an array it can sort,
    // and the words found in list are neither.
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    if (list != nullptr)
        forEachWord(list, [&](std::string_view w) { words.emplace_back(w); });
    // Pointers are taken only after the last word is in, since a growing vector may move its
    // strings.
    for (std::string &w : words)
        ptrs.push_back(w.data());
    return condenseHostList(ptrs.data(), static_cast<int>(ptrs.size()));
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr);
}

}  // extern "C"
