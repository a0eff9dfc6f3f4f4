/* Expansion of host ranges in the YAML configuration: a word such as
 * node[01-04] stands for node01 .. node04, in host lists and in the names of
 * the cluster's hosts. */
#include "core/hostrange.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/cedge.h"
#include "vorn/log.h"

namespace vorn {
// Recognises words that hold a numeric range in brackets, generates their names and delivers them
// in the forms the C interface offers. findRange decides whether a word expands and forEachName
// produces the names; expandHostList collects them in an array, expandHostListReplace joins those
// of a blank-separated list into one new string, and expandHostStruct builds on expandHostList to
// give a cluster a larger host array. Strings and arrays come from malloc or calloc, so they are
// released with free. The flag below is only ever raised here, so it has to be read after the
// expanders have run.
bool hostRangeRefused;
}

namespace {

using vorn::HOST_LIST_MAX;
using vorn::HOST_WORD_MAX;

// The two views point into the parsed word, so a Range must not outlive that word's text.
struct Range {
    std::string_view prefix;
    std::string_view suffix;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    // Digits in each bound, leading zeros included; 01 gives 2.
    std::size_t width = 0;
};

// Accepts plain digits only, so signs and blanks fail. A number beyond 64 bits, from
// 18446744073709551616 on, fails through ec.
bool parseNumber(std::string_view digits, std::uint64_t &value)
{
    if (digits.empty())
        return false;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
    }
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size();
}

// The first range of a word, when it has one that expands.
bool findRange(std::string_view word, Range &r)
{
    // A longer word is passed on unexpanded, not refused. The bound also keeps nameLen small in
    // forEachName's product.
    if (word.size() > HOST_WORD_MAX)
        return false;
    const std::size_t open = word.find('[');
    if (open == std::string_view::npos)
        return false;
    // For node[01-04] open is 4, dash 7 and close 10, which gives the bounds 01 and 04. A bracket
    // closed before the dash leaves a ']' in the first bound, and parseNumber then rejects it.
    const std::size_t dash = word.find('-', open + 1);
    if (dash == std::string_view::npos)
        return false;
    const std::size_t close = word.find(']', dash + 1);
    if (close == std::string_view::npos)
        return false;
    const std::string_view first = word.substr(open + 1, dash - open - 1);
    const std::string_view last = word.substr(dash + 1, close - dash - 1);
    // Bounds of unequal width, as in [1-10], or in falling order, as in [04-01], make the word an
    // ordinary name.
    if (first.size() != last.size() || !parseNumber(first, r.first) ||
        !parseNumber(last, r.last) || r.first > r.last)
        return false;
    r.prefix = word.substr(0, open);
    // Brackets in the suffix stay literal: r[1-2]n[1-2] gives r1n[1-2] and r2n[1-2].
    r.suffix = word.substr(close + 1);
    r.width = first.size();
    return true;
}

// Calls emit for every name of a word, in ascending order. False, without a
// call, when the names joined by blanks would pass the list limit.
template <class Emit>
bool forEachName(std::string_view word, Emit emit)
{
    Range r;
    if (!findRange(word, r)) {
        // Even an empty word is emitted, so a successful call yields at least one name.
        emit(word);
        return true;
    }
    // The full 64-bit range wraps this to 0; the subtraction in the check below then wraps to the
    // largest value and the word is still refused.
    const std::uint64_t count = r.last - r.first + 1;
    // Every name has this length. For node[01-04] it is 6, and the joined list takes 4 * 7 - 1 =
    // 27 characters.
    const std::uint64_t nameLen = r.prefix.size() + r.width + r.suffix.size();
    // Checked in steps so that a huge count cannot overflow the product.
    if (count > HOST_LIST_MAX || count * (nameLen + 1) - 1 > HOST_LIST_MAX)
        return false;
    std::string name;
    char digits[32];
    // The end is tested after the emit, because a condition n <= r.last would stay true for ever
    // when r.last is the largest 64-bit value.
    for (std::uint64_t n = r.first;; ++n) {
        const int len = std::snprintf(digits, sizeof digits, "%0*llu", static_cast<int>(r.width),
                                      static_cast<unsigned long long>(n));
        name.assign(r.prefix);
        name.append(digits, static_cast<std::size_t>(len));
        name.append(r.suffix);
        emit(std::string_view(name));
        if (n == r.last)
            break;
    }
    return true;
}

// A view need not end in a null byte, so the length comes from the view and the terminator is
// added here.
char *copyText(std::string_view text)
{
    char *p = static_cast<char *>(std::malloc(text.size() + 1));
    if (p != nullptr) {
        std::memcpy(p, text.data(), text.size());
        p[text.size()] = '\0';
    }
    return p;
}

// Frees the strings and the array. A null array is skipped, which lets callers pass slots that
// were never filled.
void freeNames(char **names, int n)
{
    if (names == nullptr)
        return;
    for (int i = 0; i < n; ++i)
        std::free(names[i]);
    std::free(names);
}

// Raises the flag and logs at most the first 64 characters, since the refused text may be very
// long.
void refuseExpansion(const char *fn, const char *text)
{
    vorn::hostRangeRefused = true;
    vnSysLog(LOG_ERR, "%s: host list of more than %d characters refused: %.64s", fn,
             static_cast<int>(HOST_LIST_MAX), text);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A full copy of a host entry under another name.
bool copyHost(const host &from, host &to, char *name)
{
    // The plain assignment leaves both entries pointing at the same strings; each one replaced
    // below gets its own copy. A new owned pointer member of host needs a line here too, or two
    // entries would share it.
    to = from;
    to.name = name;
    to.model = dup_name(from.model);
    to.type = dup_name(from.type);
    to.mxj = dup_name(from.mxj);
    to.tags = dup_namelist(from.tags, from.tags_count);
    // The count follows the list, so a failed copy never leaves a positive count beside a null
    // list.
    to.tags_count = to.tags != nullptr ? from.tags_count : 0;
    to.ts = dup_namelist(from.ts, from.ts_count);
    to.ts_count = to.ts != nullptr ? from.ts_count : 0;
    to.attr = dup_name(from.attr);
    to.proxy = dup_name(from.proxy);
    to.umap = dup_name(from.umap);
    to.gpu_model = dup_name(from.gpu_model);
    to.cpubind = dup_name(from.cpubind);
    to.define_ncpus = dup_name(from.define_ncpus);
    // Checked only after all copies were tried, so after a failure these members are null or own
    // copies, never shared. A null copy counts as a failure only where the source had something to
    // copy; lists with no elements are meant to give null.
    return (from.model == nullptr || to.model != nullptr) &&
           (from.type == nullptr || to.type != nullptr) &&
           (from.mxj == nullptr || to.mxj != nullptr) &&
           (from.tags == nullptr || from.tags_count <= 0 || to.tags != nullptr) &&
           (from.ts == nullptr || from.ts_count <= 0 || to.ts != nullptr) &&
           (from.attr == nullptr || to.attr != nullptr) &&
           (from.proxy == nullptr || to.proxy != nullptr) &&
           (from.umap == nullptr || to.umap != nullptr) &&
           (from.gpu_model == nullptr || to.gpu_model != nullptr) &&
           (from.cpubind == nullptr || to.cpubind != nullptr) &&
           (from.define_ncpus == nullptr || to.define_ncpus != nullptr);
}

}  // namespace

namespace vorn {

bool forEachRangeName(std::string_view word, const std::function<void(std::string_view)> &emit)
{
    return forEachName(word, emit);
}

}  // namespace vorn

extern "C" {

// Returns the number of names and passes the array and its strings to the caller, or returns -1
// with *outname null.
int expandHostList(const char *word, char ***outname)
try {
    *outname = nullptr;
    std::vector<char *> names;
    // The generator cannot be stopped midway, so after the first failed copy the remaining names
    // are just ignored.
    bool noMemory = false;
    const bool fits = forEachName(word, [&](std::string_view name) {
        char *p = noMemory ? nullptr : copyText(name);
        if (p == nullptr)
            noMemory = true;
        else
            names.push_back(p);
    });
    char **array = nullptr;
    // A successful expansion has at least one name, so the size is not zero and a null result
    // means failure.
    if (fits && !noMemory)
        array = static_cast<char **>(std::malloc(names.size() * sizeof(char *)));
    if (array == nullptr) {
        for (char *p : names)
            std::free(p);
        if (fits)
            vnSysLog(LOG_ERR, "%s: no memory", "expandHostList");
        else
            refuseExpansion("expandHostList", word);
        return -1;
    }
    std::memcpy(array, names.data(), names.size() * sizeof(char *));
    *outname = array;
    // The cast cannot overflow: a generated name takes at least one character plus a blank, so the
    // list limit allows at most 131072 names.
    return static_cast<int>(names.size());
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

// Takes over str and returns a new string with single blanks between names: "a  b[1-2]" becomes "a
// b1 b2". A list of blanks gives an empty string. Null input gives null without raising the flag,
// so null alone does not mean a refusal.
char *expandHostListReplace(char *str)
try {
    if (str == nullptr)
        return nullptr;
    std::string out;
    bool fits = true;
    const char *p = str;
    while (fits) {
        while (*p != '\0' && isBlank(*p))
            ++p;
        if (*p == '\0')
            break;
        const char *start = p;
        while (*p != '\0' && !isBlank(*p))
            ++p;
        // forEachName limits only one word's names; the size test after it limits the whole list.
        fits = forEachName(std::string_view(start, std::size_t(p - start)),
                           [&](std::string_view name) {
                               if (!out.empty())
                                   out += ' ';
                               out.append(name);
                           }) &&
               out.size() <= HOST_LIST_MAX;
    }
    char *result = fits ? copyText(out) : nullptr;
    if (result == nullptr) {
        if (fits) {
            vorn::hostRangeRefused = true;
            vnSysLog(LOG_ERR, "%s: no memory", "expandHostListReplace");
        } else {
            refuseExpansion("expandHostListReplace", str);
        }
    }
    // Freed this late because the scan and the refusal message both read str.
    std::free(str);
    return result;
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr);
}

// Works in two passes: all names are expanded first while the cluster stays untouched, then the
// new array is filled and swapped in. With node[01-03] and login the counts are 3 and 1, so node01
// to node03 take slots 0 to 2 and login slot 3.
int expandHostStruct(struct cluster *cl)
try {
    if (cl->hosts == nullptr || cl->hosts_count <= 0)
        return 0;
    const int n = cl->hosts_count;
    std::vector<char **> names(std::size_t(n), nullptr);
    std::vector<int> counts(std::size_t(n), 0);
    auto dropNames = [&] {
        for (int i = 0; i < n; ++i)
            freeNames(names[i], counts[i]);
    };
    std::size_t total = 0;
    for (int i = 0; i < n; ++i) {
        // A missing name is expanded as an empty word, which yields one name, so the entry keeps
        // its place.
        counts[i] = expandHostList(cl->hosts[i].name != nullptr ? cl->hosts[i].name : "", &names[i]);
        if (counts[i] < 0) {
            counts[i] = 0;
            dropNames();
            vorn::hostRangeRefused = true;
            return -1;
        }
        total += std::size_t(counts[i]);
    }
    // Each entry yields at least one name, so equal totals mean that none yielded more, and the
    // array can stay.
    if (total == std::size_t(n)) {
        dropNames();
        return 0;
    }
    // hosts_count is an int, so a larger total could not be stored.
    if (total > std::size_t(INT32_MAX)) {
        dropNames();
        refuseExpansion("expandHostStruct", "hosts");
        return -1;
    }
    host *grown = static_cast<host *>(std::calloc(total, sizeof(host)));
    if (grown == nullptr) {
        dropNames();
        vnSysLog(LOG_ERR, "%s: no memory", "expandHostStruct");
        vorn::hostRangeRefused = true;
        return -1;
    }
    std::size_t at = 0;
    bool copied = true;
    for (int i = 0; i < n; ++i) {
        host &entry = cl->hosts[i];
        // Moves the entry: its strings now belong to the new array, which is why the old one is
        // later freed without them.
        grown[at] = entry;
        if (counts[i] > 1) {
            // From here on copyHost must not read the text of entry.name.
            std::free(entry.name);
            grown[at].name = names[i][0];
            // copyHost stands left of the && so that it still runs after an earlier failure;
            // otherwise later slots would stay blank and their names would have no owner.
            for (int k = 1; k < counts[i]; ++k)
                copied = copyHost(entry, grown[at + std::size_t(k)], names[i][k]) && copied;
        } else {
            std::free(names[i][0]);
        }
        // Only the pointer array goes; the strings in use have moved into the new entries.
        std::free(names[i]);
        at += std::size_t(counts[i]);
    }
    std::free(cl->hosts);
    cl->hosts = grown;
    cl->hosts_count = static_cast<int>(total);
    // Reported after the swap, because the strings already belong to the new array and the old one
    // is no longer usable.
    if (!copied) {
        vnSysLog(LOG_ERR, "%s: no memory", "expandHostStruct");
        vorn::hostRangeRefused = true;
        return -1;
    }
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

// Null stands for both no name and no memory; copyHost tells them apart by looking at the source.
char *dup_name(const char *name)
{
    return name != nullptr ? copyText(name) : nullptr;
}

// Null elements stay null at their index. The result is complete or null: a failed copy at index i
// frees the i elements before it.
char **dup_namelist(char *const *names, int count)
{
    if (names == nullptr || count <= 0)
        return nullptr;
    char **list = static_cast<char **>(std::calloc(std::size_t(count), sizeof(char *)));
    if (list == nullptr)
        return nullptr;
    for (int i = 0; i < count; ++i) {
        if (names[i] != nullptr && (list[i] = copyText(names[i])) == nullptr) {
            freeNames(list, i);
            return nullptr;
        }
    }
    return list;
}

}  // extern "C"
