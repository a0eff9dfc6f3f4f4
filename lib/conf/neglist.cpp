// Name lists with names left out: "all", groups and single names, minus the
// names written with a leading "~", expanded against the batch configuration
// store into a plain blank-separated list.
#include "conf/confstore.h"

#include <pwd.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/hostcache.h"
#include "core/linereader.h"
#include "vorn/error.h"
#include "vorn/log.h"

using namespace vorn::conf;

namespace {

// Expands lists of hosts, users or queues and takes the negated names off at the end. hostList,
// parseUsers and parseQueues split the text into words and collect positive entries and negated
// names in a NameList; finish then subtracts, checks whether anything is left and writes the text.
// Because subtraction comes last, a "~name" also removes names written after it. expandUserDef
// works apart from this: it expands groups but keeps the negations in its output.
enum class Kind { Host, User, Queue };

// The words of a list, each copied at once: a group expansion or a host look-up
// between two words may use the word reader too.
std::vector<std::string> listWords(const char *list)
{
    std::vector<std::string> words;
    // The word reader moves a writable cursor through the text, so it works on a private copy and
    // the caller's list stays unchanged.
    std::string text(list);
    char *cursor = text.data();
    for (char *w = getNextWord_(&cursor); w != nullptr; w = getNextWord_(&cursor))
        words.emplace_back(w);
    return words;
}

// The level is not freed on its own, because fillCell stores it inside the allocation that name
// points to.
struct EntryFree {
    void operator()(inNames *e) const
    {
        if (e != nullptr)
            std::free(e->name);
        std::free(e);
    }
};
using Entry = std::unique_ptr<inNames, EntryFree>;

// The working state of one list: positive entries, negated names and the
// running size of the entries' texts.
class NameList {
public:
    NameList(Kind kind, const char *caller) : kind_(kind), caller_(caller) {}

    // False when memory runs out (logged).
    bool add(const std::string &name, const char *level)
    {
        inNames *slot = nullptr;
        // A size of 0 can only mean failure, since even an empty name counts 1 for its terminator.
        const int size = fillCell(&slot, name.c_str(), level);
        if (size == 0) {
            outOfMemory();
            return false;
        }
        entries_.emplace_back(slot);
        size_ += size;
        return true;
    }

    // Only records the name; nothing is removed until subtract runs.
    void negate(const std::string &name) { negated_.push_back(name); }
    // Changes the size without adding an entry, for a name that should keep the list from counting
    // as empty but not appear in the result.
    void addSize(long n) { size_ += n; }
    long size() const { return size_; }

    // Every member of the work table of the list's kind, or, when that table
    // is empty, of the result or cluster copy behind it.
    bool addAll(const char *level)
    {
        switch (kind_) {
        case Kind::Host:
            // The work table takes precedence while it has entries, so a list can be expanded
            // before the hosts have been published.
            if (numofhosts > 0) {
                for (int i = 0; i < numofhosts; ++i)
                    if (!add(hosts[i]->host, level))
                        return false;
            } else {
                for (int i = 0; i < cConf.numHosts; ++i)
                    if (!add(cConf.hosts[i].hostName, level))
                        return false;
            }
            return true;
        case Kind::User:
            if (numofusers > 0) {
                for (int i = 0; i < numofusers; ++i)
                    if (!add(users[i]->user, level))
                        return false;
            } else if (uConf != nullptr) {
                for (int i = 0; i < uConf->numUsers; ++i)
                    if (!add(uConf->users[i].user, level))
                        return false;
            }
            return true;
        case Kind::Queue:
            if (numofqueues > 0) {
                for (int i = 0; i < numofqueues; ++i)
                    if (!add(queues[i]->queue, level))
                        return false;
            } else if (qConf != nullptr) {
                for (int i = 0; i < qConf->numQueues; ++i)
                    if (!add(qConf->queues[i].queue, level))
                        return false;
            }
            return true;
        }
        return true;
    }

    // Takes every negated name off the entries; the number removed.
    int subtract()
    {
        int removed = 0;
        for (const std::string &neg : negated_) {
            // The scan goes on after a match, so repeated entries all go and are counted
            // separately: "a a ~a" removes 2. A negated name that matches nothing changes nothing.
            for (auto it = entries_.begin(); it != entries_.end();) {
                if (matches(*it, neg)) {
                    // The size is taken before the erase, which frees the texts it is measured
                    // from.
                    size_ -= entrySize(**it);
                    it = entries_.erase(it);
                    ++removed;
                } else {
                    ++it;
                }
            }
        }
        return removed;
    }

    // Keeps the order of the entries and puts the cut separator back: name "h1" with level "2"
    // becomes "h1+2".
    std::string joined() const
    {
        std::string out;
        for (const Entry &e : entries_) {
            if (!out.empty())
                out.push_back(' ');
            out += e->name;
            if (e->prf_level != nullptr) {
                out.push_back('+');
                out += e->prf_level;
            }
        }
        return out;
    }

    void outOfMemory() const
    {
        const std::string who = std::string(caller_) + "()";
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", who.c_str(), "malloc");
    }

private:
    // Must give the same number as fillCell returned for the entry, or size_ would not come back
    // to zero once all entries are removed. For "h1" with level "2" both give 5.
    static long entrySize(const inNames &e)
    {
        long n = static_cast<long>(std::strlen(e.name)) + 1;
        if (e.prf_level != nullptr)
            n += static_cast<long>(std::strlen(e.prf_level)) + 1;
        return n;
    }

    // Hosts are compared by equalHost_, users and queues without regard to case.
    bool same(const char *a, const char *b) const
    {
        return kind_ == Kind::Host ? equalHost_(a, b) != 0 : strcasecmp(a, b) == 0;
    }

    bool known(const char *name) const
    {
        switch (kind_) {
        case Kind::Host: return isHostName(name) != 0;
        case Kind::User: return getUserData(name) != nullptr;
        case Kind::Queue: return qConf != nullptr && getQueueData(name) != nullptr;
        }
        return false;
    }

    // An entry written "name!" that is no known name itself also stands for
    // name.
    bool matches(const Entry &e, const std::string &neg) const
    {
        if (same(e->name, neg.c_str()))
            return true;
        const std::size_t len = std::strlen(e->name);
        // The suffix rule applies to entries without a level that have at least one character
        // before the "!". With entry "grp!" and negated name "grp", the entry goes unless "grp!"
        // is itself a known name.
        if (e->prf_level != nullptr || len <= 1 || e->name[len - 1] != '!' || known(e->name))
            return false;
        const std::string bare(e->name, len - 1);
        return same(bare.c_str(), neg.c_str());
    }

    Kind kind_;
    const char *caller_;
    std::vector<Entry> entries_;
    std::vector<std::string> negated_;
    long size_ = 0;
};

// A word is "~" and a name: the name.
bool isNegated(const std::string &w) { return w.size() > 1 && w[0] == '~'; }

bool isPassThrough(const std::string &w) { return w == "all" || w == "others" || w == "none"; }

// Outcome of negating a word that names no host or user directly: its group's
// members, or the word as a plain name.
enum class NegGroup { Done, Ignored, All, NoMemory };

// Kind 1 looks among the user groups, any other kind among the host groups. All tells the caller
// that nothing can be left; Ignored has been logged and lets the caller go on with the next word.
NegGroup negateGroup(NameList &list, const std::string &name, const std::string &word, int kind,
                     const char *caller, const char *what)
{
    if (kind == 1 ? getUGrpData(name.c_str()) == nullptr : getHGrpData(name.c_str()) == nullptr) {
        if (name == "all")
            return NegGroup::All;
        if (!isPassThrough(name)) {
            vnSysLog(LOG_ERR, "%s: %s/group name \"%s\" is ignored.", caller, what, word.c_str());
            vnserrno = SE_CONF_WARNING;
            return NegGroup::Ignored;
        }
        // Reached for "others" and "none", which are negated as plain words and so take off an
        // entry of the same name.
        list.negate(name);
        return NegGroup::Done;
    }
    int n = 0;
    char **members = expandGrp(name.c_str(), &n, kind);
    if (members == nullptr)
        return NegGroup::NoMemory;
    NegGroup outcome = NegGroup::Done;
    for (int i = 0; i < n; ++i) {
        // One "all" among the members negates everything. The loop breaks instead of returning so
        // that the members are still freed below.
        if (std::strcmp(members[i], "all") == 0) {
            outcome = NegGroup::All;
            break;
        }
        list.negate(members[i]);
    }
    freeNames(members, n);
    return outcome;
}

// Adds the members of a group (or the word itself when it is no group);
// a group that stands for "all" adds everything.
bool addGroup(NameList &list, const std::string &name, int kind, const char *level)
{
    int n = 0;
    char **members = expandGrp(name.c_str(), &n, kind);
    if (members == nullptr)
        return false;
    // expandGrp also answers for a word that is no group, so its result alone does not tell
    // whether a lone "all" came from a group.
    const bool isGroup = kind == 1 ? getUGrpData(name.c_str()) != nullptr : getHGrpData(name.c_str()) != nullptr;
    bool ok = true;
    if (isGroup && n == 1 && std::strcmp(members[0], "all") == 0) {
        ok = list.addAll(level);
    } else {
        for (int i = 0; ok && i < n; ++i)
            ok = list.add(members[i], level);
    }
    freeNames(members, n);
    return ok;
}

// Returns the number of entries removed, or a LIST_ code with *out left null. The caller owns the
// text in *out.
int finish(NameList &list, char **out, bool requireLeft, const std::string *asWritten)
{
    // Has to run before the size is tested, as the test is about what remains after the negations.
    const int removed = list.subtract();
    if (requireLeft && list.size() <= 0)
        return LIST_EMPTY;
    // When nothing was removed and the written form is given, it is returned as it stands and
    // group names stay unexpanded. As soon as one entry goes, the expanded names are written,
    // because a group name could not show the gap.
    const std::string text = removed == 0 && asWritten != nullptr ? *asWritten : list.joined();
    *out = strdup(text.c_str());
    if (*out == nullptr) {
        list.outOfMemory();
        return LIST_NOMEM;
    }
    return removed;
}

// isQueue allows a "+level" behind a name. limitHosts looks up negated hosts with getHostData
// instead of isHostName and always writes the expanded form.
int hostList(const char *list, char **out, bool isQueue, bool limitHosts)
{
    const char *caller = limitHosts ? "parseHosts" : "resolveBatchNegHosts";
    NameList names(Kind::Host, caller);
    // Collects the positive words, joined by single blanks; negated words are left out.
    std::string asWritten;
    for (const std::string &word : listWords(list)) {
        if (word == "~")
            return LIST_SYNTAX;
        if (isNegated(word)) {
            const std::string name = word.substr(1);
            const bool direct = limitHosts ? getHostData(name.c_str()) != nullptr : isHostName(name.c_str()) != 0;
            if (direct) {
                names.negate(name);
                continue;
            }
            switch (negateGroup(names, name, word, 2, caller, "host")) {
            case NegGroup::All: return LIST_EMPTY;
            case NegGroup::NoMemory: names.outOfMemory(); return LIST_NOMEM;
            default: break;
            }
            continue;
        }
        if (!asWritten.empty())
            asWritten.push_back(' ');
        asWritten += word;
        std::string name = word;
        std::string level;
        bool hasLevel = false;
        // Without isQueue a "+" is taken as part of the name.
        const std::size_t plus = isQueue ? word.find('+') : std::string::npos;
        if (plus != std::string::npos) {
            name = word.substr(0, plus);
            level = word.substr(plus + 1);
            // "h1+2" gives name "h1" and level "2", "h1+x" is a syntax error, and "h1+" is read as
            // "h1" without a level.
            if (!level.empty() && !std::isdigit(static_cast<unsigned char>(level[0])))
                return LIST_SYNTAX;
            hasLevel = !level.empty();
        }
        const char *lv = hasLevel ? level.c_str() : nullptr;
        bool ok;
        // The level goes to whatever the word expands to: "all+2" gives each host level "2", and a
        // group passes it to its members.
        if (name == "all")
            ok = names.addAll(lv);
        else if (isHostName(name.c_str()))
            ok = names.add(name, lv);
        else
            ok = addGroup(names, name, 2, lv);
        if (!ok) {
            names.outOfMemory();
            return LIST_NOMEM;
        }
    }
    return finish(names, out, true, limitHosts ? nullptr : &asWritten);
}


}  // namespace

// Makes an entry the caller owns and returns its text size, or 0 with vnerrno set and *slot
// untouched.
extern "C" int fillCell(struct inNames **slot, const char *name, const char *level)
{
    const std::size_t nameLen = std::strlen(name);
    const std::size_t levelLen = level != nullptr ? std::strlen(level) : 0;
    const std::size_t textLen = level != nullptr ? nameLen + 1 + levelLen : nameLen;
    auto *entry = static_cast<inNames *>(std::calloc(1, sizeof(inNames)));
    char *text = static_cast<char *>(std::malloc(textLen + 1));
    // Either allocation may have failed alone, so both are passed to free, which accepts null.
    if (entry == nullptr || text == nullptr) {
        std::free(entry);
        std::free(text);
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "fillCell()", "malloc");
        vnerrno = VNERR_MALLOC;
        return 0;
    }
    std::memcpy(text, name, nameLen);
    text[nameLen] = '\0';
    if (level != nullptr) {
        // The level lives behind the name in the same allocation; the
        // separator is cut so that name reads as the bare name.
        std::memcpy(text + nameLen + 1, level, levelLen + 1);
        entry->prf_level = text + nameLen + 1;
    }
    entry->name = text;
    *slot = entry;
    // Counts both texts, the separator and one closing character: "h1" with level "20" gives 6,
    // the length of "h1+20" plus 1.
    return static_cast<int>(level != nullptr ? nameLen + levelLen + 2 : nameLen + 1);
}

// Returns the number of hosts removed or a LIST_ code. Without a removal the positive words come
// back as written, not expanded.
extern "C" int resolveBatchNegHosts(const char *list, char **out, int isQueue)
{
    *out = nullptr;
    if (list == nullptr)
        return LIST_SYNTAX;
    return hostList(list, out, isQueue != 0, false);
}

// Takes no levels and returns the expanded hosts even when nothing was negated.
extern "C" int parseHosts(const char *list, char **out)
{
    *out = nullptr;
    if (list == nullptr)
        return LIST_SYNTAX;
    return hostList(list, out, false, true);
}

extern "C" int parseUsers(const char *list, char **out)
{
    *out = nullptr;
    if (list == nullptr)
        return LIST_SYNTAX;
    NameList names(Kind::User, "parseUsers");
    auto emptyText = [&](int result) {
        *out = strdup("");
        if (*out == nullptr) {
            names.outOfMemory();
            return LIST_NOMEM;
        }
        return result;
    };
    // With no users configured, the result is an empty text and 0 before any word is read, so the
    // syntax check below does not apply either.
    if (uConf == nullptr || uConf->numUsers == 0)
        return emptyText(0);
    bool hasAll = false;
    for (const std::string &word : listWords(list)) {
        if (word == "~")
            return LIST_SYNTAX;
        if (isNegated(word)) {
            const std::string name = word.substr(1);
            if (getUserData(name.c_str()) != nullptr) {
                names.negate(name);
                continue;
            }
            // A system user the scheduler does not know cannot be among the entries by name, so
            // there is nothing to take off.
            if (isOsUser(name.c_str()))
                continue;
            switch (negateGroup(names, name, word, 1, "parseUsers", "user")) {
            case NegGroup::All: return LIST_EMPTY;
            case NegGroup::NoMemory: names.outOfMemory(); return LIST_NOMEM;
            default: break;
            }
            continue;
        }
        bool ok = true;
        if (word == "all") {
            // Remembered so that a list with "all" may end up empty: with u1 as the sole user,
            // "all ~u1" returns 1 and an empty text, not LIST_EMPTY.
            hasAll = true;
            ok = names.addAll(nullptr);
        } else if (getUserData(word.c_str()) != nullptr) {
            ok = names.add(word, nullptr);
        } else if (isOsUser(word.c_str())) {
            // Counts towards the size, so the list is not "nothing left", but
            // the scheduler does not know the user.
            names.addSize(1);
        } else {
            ok = addGroup(names, word, 1, nullptr);
        }
        if (!ok) {
            names.outOfMemory();
            return LIST_NOMEM;
        }
    }
    return finish(names, out, !hasAll, nullptr);
}

extern "C" int parseQueues(const char *list, char **out)
{
    *out = nullptr;
    if (list == nullptr)
        return LIST_SYNTAX;
    NameList names(Kind::Queue, "parseQueues");
    // Looks in the published queues, so without qConf no queue is known, while "all" is expanded
    // from the work table if that has entries.
    auto knownQueue = [](const std::string &name) {
        return qConf != nullptr && getQueueData(name.c_str()) != nullptr;
    };
    for (const std::string &word : listWords(list)) {
        if (word == "~")
            return LIST_SYNTAX;
        const bool neg = isNegated(word);
        const std::string name = neg ? word.substr(1) : word;
        // Applies to the plain word; "~all" goes on to the lookup below as a queue name.
        if (!neg && name == "all") {
            if (!names.addAll(nullptr)) {
                names.outOfMemory();
                return LIST_NOMEM;
            }
            continue;
        }
        if (!knownQueue(name)) {
            vnSysLog(LOG_ERR, "%s: queue <%s> not found", "parseQueues", name.c_str());
            return LIST_NOMEM;
        }
        if (neg) {
            names.negate(name);
        } else if (!names.add(name, nullptr)) {
            names.outOfMemory();
            return LIST_NOMEM;
        }
    }
    return finish(names, out, true, nullptr);
}

// Returns the number of words read from the list, not of names written: "all grp" gives 2 however
// many members grp has. The caller frees *out.
extern "C" int expandUserDef(const char *list, char **out)
{
    *out = nullptr;
    std::string text;
    int words = 0;
    bool ok = list != nullptr;
    for (const std::string &word : ok ? listWords(list) : std::vector<std::string>{}) {
        ++words;
        // Accepts any case and writes it in lower case, without expanding it into the single
        // users.
        if (strcasecmp(word.c_str(), "all") == 0) {
            text += " all";
            continue;
        }
        const bool neg = word[0] == '~';
        const std::string name = neg ? word.substr(1) : word;
        int n = 0;
        char **members = expandGrp(name.c_str(), &n, 1);
        if (members == nullptr) {
            ok = false;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // The "~" is repeated for each member, so "~grp" with members u1 and u2 becomes " ~u1
            // ~u2"; the leading blank stays in the result.
            text += neg ? " ~" : " ";
            text += members[i];
        }
        freeNames(members, n);
    }
    if (!ok) {
        // What was expanded before the failure is discarded, so a failed call gives an empty text
        // and 0, as an empty list does.
        text.clear();
        words = 0;
    }
    *out = strdup(text.c_str());
    return *out == nullptr ? 0 : words;
}
