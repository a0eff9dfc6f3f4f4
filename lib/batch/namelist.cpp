// Run-length name lists: building them from name arrays and texts, and their
// text forms ("2*hostA hostB", "hostA 2 hostB 1").
#include "vorn/batchutil.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/cedge.h"
#include "core/linereader.h"
#include "core/util.h"
#include "vorn/batch_error.h"
#include "vorn/log.h"

namespace {

// Longest name a count-and-name text or a name-and-count pair may carry.
constexpr std::size_t NAME_MAX_LEN = 16383;
// Longest item of the counted text forms.
constexpr std::size_t PRINT_ITEM_SIZE = 4096;

// Callers pass these as the format. A printer given any other value writes each name count times;
// the parser of short texts reads any value but FORMAT_PAIRS as count*name words.
constexpr int FORMAT_STAR = 1;
constexpr int FORMAT_PAIRS = 4;

// A name list owned by the library: the record handed to callers points into
// the storage here, which the next build replaces.
class OwnedNameList {
public:
    // Swapping with empty temporaries gives the storage back instead of only resetting sizes.
    // Pointers taken from an earlier publish() dangle from here on.
    void clear()
    {
        std::vector<std::string>().swap(names_);
        std::vector<char *>().swap(pointers_);
        std::vector<int>().swap(counter_);
        view_ = nameList{};
    }

    void add(std::string_view name, int count)
    {
        names_.emplace_back(name);
        counter_.push_back(count);
    }

    std::size_t size() const { return names_.size(); }

    bool lastIs(std::string_view name) const { return !names_.empty() && names_.back() == name; }

    // Needs a non-empty list. The builders ask lastIs() first, which is false for an empty one.
    void bumpLast() { ++counter_.back(); }

    // The record over the current entries: an empty list has no arrays.
    nameList *publish()
    {
        // The pointers are built only here, after the last add(): growth of names_ may move the
        // strings, and a short string keeps its characters inside the object, so earlier pointers
        // would dangle.
        pointers_.clear();
        for (std::string &n : names_)
            pointers_.push_back(n.data());
        view_.listSize = static_cast<int>(names_.size());
        view_.names = names_.empty() ? nullptr : pointers_.data();
        view_.counter = names_.empty() ? nullptr : counter_.data();
        return &view_;
    }

private:
    std::vector<std::string> names_;
    std::vector<char *> pointers_;
    std::vector<int> counter_;
    nameList view_{};
};

// One list per building function, so a result lasts until the same function is called again and is
// not disturbed by the other two. Callers must not free it.
OwnedNameList compressedList;
OwnedNameList longList;
OwnedNameList shortList;
std::string printedList;

// The next blank-separated word of *line in full, or false at the end. The
// word reader cuts very long words, and a cut name must not pass for another.
bool nextWord(const char *begin, char **line, std::string &word)
{
    const char *cut = getNextWord_(line);
    if (cut == nullptr)
        return false;
    // The reader has moved *line to the end of the word. If a 10-character word came back cut to
    // 4, start lands 4 before the end and the loop walks back the other 6, stopping at a blank or
    // at begin.
    const char *end = *line;
    const char *start = end - std::strlen(cut);
    while (start > begin && !std::isspace(static_cast<unsigned char>(start[-1])))
        --start;
    word.assign(start, end);
    return true;
}

void logMemoryFailure(const char *function, const char *call)
{
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", function, call);
}

}  // namespace

extern "C" char *vnSplitName(const char *str, int *number)
{
    // The result lives in this buffer and is overwritten by the next call, so a caller keeping it
    // must copy it.
    static char name[NAME_MAX_LEN + 1];
    if (str == nullptr || number == nullptr) {
        vnSysLog(LOG_ERR, "%s: invalid input.\n", "vnSplitName");
        return nullptr;
    }
    // This check bounds the writes below: len never passes the input length, so 16383 characters
    // and the terminator just fit.
    if (std::strlen(str) > NAME_MAX_LEN)
        return nullptr;

    *number = 1;
    std::size_t len = 0;
    for (const char *p = str; *p != '\0'; ++p) {
        if (*p != '*') {
            name[len++] = *p;
            continue;
        }
        // A star turns what was collected so far into the count and starts the name afresh.
        // "2*hostA" gives 2 and hostA; with several stars the last count wins, so "2*3*h" gives 3
        // and h.
        name[len] = '\0';
        *number = vorn::saturatedInt(name);
        if (*number <= 0) {
            vnSysLog(LOG_ERR, "%s: invalid input format.  Assuming 1 host.\n", "vnSplitName");
            *number = 1;
        }
        len = 0;
    }
    name[len] = '\0';
    // Nothing followed the last star: "4*" gives an empty name with count 1.
    if (len == 0)
        *number = 1;
    return name;
}

extern "C" struct nameList *vnCompressStrList(char **strList, int numStr)
try {
    compressedList.clear();
    // No names is a valid empty record, while a null array with a positive count is an error and
    // gives null.
    if (numStr <= 0)
        return compressedList.publish();
    if (strList == nullptr)
        return nullptr;

    // Runs are of consecutive equal names; a null entry neither starts
    // nor breaks one.
    for (int i = 0; i < numStr; ++i) {
        if (strList[i] == nullptr)
            continue;
        // The names a, null, a, b, a become a 2, b 1, a 1.
        if (compressedList.lastIs(strList[i]))
            compressedList.bumpLast();
        else
            compressedList.add(strList[i], 1);
    }
    return compressedList.publish();
} catch (const std::exception &) {
    logMemoryFailure("vnCompressStrList", "calloc");
    compressedList.clear();
    return nullptr;
}

extern "C" char *vnPrintNameList(struct nameList *nameList, int format)
try {
    std::string().swap(printedList);
    if (nameList == nullptr)
        return nullptr;

    printedList.reserve(PRINT_ITEM_SIZE);
    char item[PRINT_ITEM_SIZE];
    for (int i = 0; i < nameList->listSize; ++i) {
        const char *name = nameList->names[i];
        const int count = nameList->counter[i];
        if (format == FORMAT_STAR) {
            // Each item ends in a blank, the last one too, and a count of 1 is written out:
            // "2*hostA 1*hostB ".
            std::snprintf(item, sizeof item, "%d*%s ", count, name);
            printedList += item;
        } else if (format == FORMAT_PAIRS) {
            std::snprintf(item, sizeof item, "%s %d ", name, count);
            printedList += item;
        } else {
            for (int n = 0; n < count; ++n) {
                printedList += name;
                printedList += ' ';
            }
        }
    }
    // The text belongs to printedList and lasts until the next call. An empty list gives an empty
    // text, not null.
    return printedList.data();
} catch (const std::exception &) {
    std::string().swap(printedList);
    return nullptr;
}

extern "C" struct nameList *vnParseLongStr(const char *string)
try {
    longList.clear();
    if (string == nullptr)
        return nullptr;

    std::string copy(string);
    char *line = copy.data();
    std::string word;
    while (nextWord(copy.data(), &line, word)) {
        if (longList.lastIs(word))
            longList.bumpLast();
        else
            longList.add(word, 1);
    }
    return longList.publish();
} catch (const std::exception &) {
    logMemoryFailure("vnParseLongStr", "malloc");
    longList.clear();
    return nullptr;
}

extern "C" struct nameList *vnParseShortStr(const char *string, int format)
try {
    shortList.clear();
    if (string == nullptr || *string == '\0')
        return nullptr;

    std::string copy(string);
    // Words need a blank between them, so L characters hold at most (L+1)/2 of them, which this
    // never falls below: "a b c" has 5 characters and gets room for 3.
    const std::size_t room = copy.size() / 2 + 1;
    char *line = copy.data();
    std::string word;
    while (nextWord(copy.data(), &line, word)) {
        if (shortList.size() == room) {
            shortList.clear();
            return nullptr;
        }
        if (format == FORMAT_PAIRS) {
            std::string count;
            // A name with no count after it, as in "hostA 2 hostB", fails the whole text, and the
            // pairs already read are dropped.
            if (word.size() > NAME_MAX_LEN || !nextWord(copy.data(), &line, count)) {
                shortList.clear();
                return nullptr;
            }
            shortList.add(word, vorn::saturatedInt(count.c_str()));
            continue;
        }
        int number = 0;
        const char *name = vnSplitName(word.c_str(), &number);
        if (name == nullptr) {
            shortList.clear();
            return nullptr;
        }
        // add() copies the name out of vnSplitName's static buffer before the next round
        // overwrites it.
        shortList.add(name, number);
    }
    return shortList.publish();
} catch (const std::exception &) {
    logMemoryFailure("vnParseShortStr", "malloc");
    shortList.clear();
    return nullptr;
}
