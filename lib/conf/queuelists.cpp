// The user and host lists of a queue: each word checked against the
// operating system, the user and host groups and the batch hosts, with the
// host-list forms for preferences ("hostA+2"), the first execution host
// ("hostA!"), "others" and "none".
#include "conf/confstore.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "conf/nameutil.h"
#include "core/cedge.h"
#include "core/hostcache.h"
#include "core/mallocptr.h"
#include "vorn/log.h"

using namespace vorn::conf;

namespace {

// A host list text starts with room for this many bytes and grows.
constexpr int HOST_LIST_SIZE = 4096;

// The group that collects a list's accepted members; it has no name.
struct Collector {
    // Zero-initialised, so memberList starts out null. Both list functions read a memberList that
    // is still null at the end as "no member accepted".
    groupInfoEnt group{};
    Collector() { group.group = strdup(""); }
    ~Collector() { freeGroupInfo(&group); }
    // The destructor frees what the group points to, so a copy would free the same memory twice.
    Collector(const Collector &) = delete;
    Collector &operator=(const Collector &) = delete;
};

// How a host word's preference suffix reads.
enum class Preference { None, Valid, Invalid };

// Looks for "+digits" after the first character of name and cuts it off.
Preference cutPreference(std::string &name)
{
    const std::size_t n = name.size();
    // The one-digit form: for "hostA+2", n is 7, name[5] is '+' and name[6] a digit, so erase(5)
    // leaves "hostA". Asking for three characters keeps at least one in front of the '+'.
    if (n >= 3 && name[n - 2] == '+' && std::isdigit(static_cast<unsigned char>(name[n - 1]))) {
        if (name[n - 3] == '+')
            return Preference::Invalid;
        name.erase(n - 2);
        return Preference::Valid;
    }
    // Longer suffixes: "hostA+12" has its '+' at 5, the characters from 6 on are digits, and the
    // name becomes "hostA". A leading '+' belongs to the name and counts as no preference.
    const std::size_t plus = name.find('+');
    if (plus == std::string::npos || plus == 0)
        return Preference::None;
    std::size_t i = plus + 1;
    while (i < n && name[i] == '+')
        ++i;
    // A single character that isn't a digit refuses the word, as in "hostA+1b", and leaves the
    // name uncut.
    for (; i < n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return Preference::Invalid;
    name.erase(plus);
    return Preference::Valid;
}

// Runs a step that may run out of memory (vnserrno SE_NO_MEM); true when it
// did.
template <typename Step>
bool ranOutOfMemory(Step step)
{
    // The step's own result is dropped: a caller learns whether memory ran out, not whether the
    // step accepted anything.
    bool outOfMemory = false;
    trackMemory(step, outOfMemory);
    return outOfMemory;
}

// The caller owns the returned string and must free it. Null stands both for a list without
// members and for a lack of memory, so vnserrno has to tell the two apart.
char *userList(const std::vector<std::string> &words, const char *fname, int line, const char *section, int options)
{
    static const char fn[] = "parseGroups";
    Collector collect;
    groupInfoEnt *group = &collect.group;
    auto add = [&](const std::string &name) {
        return !ranOutOfMemory([&] { return addMember(group, name.c_str(), 1, fname, line, section, options, 1); });
    };
    for (const std::string &written : words) {
        // The '~' is taken off under READ_NO_EXPAND alone. Without that option a word such as
        // "~ann" goes through the look-ups with its mark.
        const std::string checked = (options & READ_NO_EXPAND) && written[0] == '~' ? written.substr(1) : written;
        // Without READ_NO_EXPAND addMember itself reports a repeated name.
        if ((options & READ_NO_EXPAND) && isInGrp(written.c_str(), group, 1, 1)) {
            vnSysLog(LOG_ERR, "%s: File %s%s at line %d: %s group <%s> is multiply defined; ignored", fn, fname,
                     section, line, "User/User", checked.c_str());
            vnserrno = SE_CONF_WARNING;
            continue;
        }
        // A closing '/' is left out for the group look-ups: "staff/" is looked up as "staff". The
        // size test keeps a lone "/" from becoming an empty name.
        const std::string lookup =
            checked.size() >= 2 && checked.back() == '/' ? checked.substr(0, checked.size() - 1) : checked;
        // A user group and a user of the system are both added as they are;
        // the group table is asked first, as it costs no system look-up.
        if (options == 0 || getUGrpData(lookup.c_str()) != nullptr || isOsUser(checked.c_str())) {
            // With options at 0 a word gets here without a look-up, so such a call takes names
            // unknown to the system without a warning.
            if (!add(checked))
                return nullptr;
            continue;
        }
        if (struct group *grp = mygetgrnam(lookup.c_str()); grp == nullptr) {
            // An unknown name is reported but not dropped: control falls through to the add below.
            // "all" takes the same way without the warning.
            if (checked != "all") {
                vnSysLog(LOG_WARNING, "%s: File %s%s at line %d: Unknown user or user group <%s>", fn, fname, section,
                         line, checked.c_str());
                vnserrno = SE_CONF_WARNING;
            }
        } else if (options & READ_EXPAND) {
            // A word with the closing '/' names the new group as it was written; otherwise the
            // system's own spelling of the group name is used.
            const std::string groupName = lookup != checked ? written : std::string(grp->gr_name);
            bool noMemory = false;
            groupInfoEnt *made =
                trackMemory([&] { return addUnixGrp(grp, groupName.c_str(), fname, line, section, 0); }, noMemory);
            if (noMemory)
                return nullptr;
            // Null without the memory flag means that the Unix group gave no valid users. That
            // costs this one word, while a lack of memory ends the whole list.
            if (made == nullptr) {
                vnSysLog(LOG_ERR, "%s: File %s at line %d: No valid users defined in Unix group <%s>; ignoring", fn,
                         fname, line, checked.c_str());
                vnserrno = SE_CONF_WARNING;
                continue;
            }
        }
        if (!add(checked))
            return nullptr;
    }
    if (group->memberList == nullptr)
        return nullptr;
    // The collector frees memberList when this function returns, so the caller needs a copy of its
    // own.
    char *result = strdup(group->memberList);
    if (result == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", static_cast<int>(std::strlen(group->memberList) + 1));
        vnserrno = SE_NO_MEM;
    }
    return result;
}

// Two records grow side by side: the collector's group holds the bare member names for the
// duplicate checks, and text holds the words as written, with "+2" or "!" still on them. The text
// is what the caller gets.
char *hostList(const std::vector<std::string> &words, const char *fname, int line, const char *section, int options)
{
    static const char fn[] = "parseGroups";
    static const char listName[] = "in queue's HOSTS list";
    Collector collect;
    groupInfoEnt *group = &collect.group;
    int size = HOST_LIST_SIZE;
    // The buffer must start as an empty string, because putIntoList finds the end of the list with
    // strlen.
    vorn::MallocPtr<char> text(static_cast<char *>(std::calloc(1, HOST_LIST_SIZE)));
    if (!text) {
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", HOST_LIST_SIZE);
        vnserrno = SE_NO_MEM;
        return nullptr;
    }
    // Acted on after the loop, so the words around "none" are still checked and reported.
    bool none = false;
    // Shared by the word "others" and by host groups that expand to all hosts: whichever comes
    // first sets it, and a later one of either sort is refused.
    int others = 0;
    int haveFirst = 0;
    const bool noExpand = (options & READ_NO_EXPAND) != 0;
    // The formats given to this must take function, file, section, line and word in that order.
    auto refuse = [&](const char *format, const std::string &word) {
        vnSysLog(LOG_ERR, format, fn, fname, section, line, word.c_str());
        vnserrno = SE_CONF_WARNING;
    };
    // Appends the word as written to the result text; false when memory ran out.
    auto keep = [&](const std::string &word) {
        // putIntoList may move or free the buffer, so the smart pointer lets go of it first and
        // then takes back whatever is left, which is null after a failure.
        char *raw = text.release();
        char *grown = putIntoList(&raw, &size, word.c_str(), listName);
        text.reset(raw);
        return grown != nullptr;
    };
    // Two answers: the return value says whether memory held out, and accepted says whether
    // addMember took the name.
    auto member = [&](const std::string &name, bool *accepted) {
        bool noMemory = false;
        *accepted = trackMemory([&] { return addMember(group, name.c_str(), 2, fname, line, section, options, 0); },
                                noMemory);
        return !noMemory;
    };

    for (const std::string &written : words) {
        std::string checked = noExpand && written[0] == '~' ? written.substr(1) : written;
        const std::string &probe = noExpand ? written : checked;
        // At this point the word still has its suffix or mark. The check on the bare name comes
        // further down, once the host is known.
        if (isInGrp(probe.c_str(), group, 2, 0)) {
            vnSysLog(LOG_ERR, "%s: File %s%s at line %d: %s group <%s> is multiply defined; ignored", fn, fname,
                     section, line, "Host/Host", checked.c_str());
            vnserrno = SE_CONF_WARNING;
            continue;
        }
        std::string asWritten = written;
        const Preference preference = cutPreference(checked);
        if (preference == Preference::Invalid) {
            vnSysLog(LOG_ERR,
                     "%s: File %s%s at line %d: Host <%s> is specified with invalid host preference expression; ignored",
                     fn, fname, section, line, written.c_str());
            continue;
        }
        if (noExpand && cutPreference(asWritten) == Preference::Invalid)
            continue;
        // A word with a preference is not tried as first execution host. parseQFirstHost cuts the
        // '!' off in place, hence the writable, terminated copy.
        if (preference == Preference::None) {
            std::vector<char> word(checked.begin(), checked.end());
            word.push_back('\0');
            if (parseQFirstHost(word.data(), &haveFirst, fn, line, fname, section) == 1)
                continue;
            // A changed buffer shows that a mark was cut: "hostA!" has become "hostA", and the
            // bare name is used from here on.
            if (word.data() != checked) {
                checked = word.data();
                // The mark is not part of the member's name.
                if (!asWritten.empty() && asWritten.back() == '!')
                    asWritten.pop_back();
            }
        }
        if (checked == "none") {
            none = true;
            continue;
        }
        if (checked == "others") {
            if (others != 0) {
                vnSysLog(LOG_ERR,
                         "%s: File %s%s at line %d: More than one <others> or host group with <all> as its member specified; <%s> is ignored",
                         fn, fname, section, line, written.c_str());
                continue;
            }
            others = 1;
            if (!keep(written))
                return nullptr;
            continue;
        }
        bool accepted = false;
        // Anything that isn't a host name is handled as a host group or "all". The word "all" does
        // not go through checkAllOthers and so leaves the others flag alone.
        if (!isHostName(checked.c_str())) {
            if (checked != "all" && checkAllOthers(checked.c_str(), &others) == -1) {
                refuse("%s: File %s%s at line %d: More than one host group with <all> as its members or <others> specified; <%s> is ignored",
                       written);
                continue;
            }
            if (!member(noExpand ? asWritten : checked, &accepted))
                return nullptr;
            // The text takes the word only if addMember accepted it, which keeps the text and the
            // group in step.
            if (accepted && !keep(written))
                return nullptr;
            continue;
        }
        const hostent *hp = Gethostbyname_(checked.c_str());
        if (hp == nullptr) {
            refuse("%s: File %s%s at line %d: Host name <%s> cannot be found; ignored", checked);
            continue;
        }
        // A copy of its own keeps the official name independent of what hp points to during the
        // look-ups below.
        const std::string official = hp->h_name;
        // With no batch hosts loaded there is nothing to compare with, so the test is passed over.
        if (numofhosts > 0 && getHostData(official.c_str()) == nullptr) {
            refuse("%s: File %s%s at line %d: Host <%s> is not used by the batch system; ignored", checked);
            continue;
        }
        if (!isServerHost(official.c_str())) {
            refuse("%s: File %s%s at line %d: Host <%s> is not a server; ignored", checked);
            continue;
        }
        // Catches repeats that the first check could not see: in "hostA hostA+2" the second word
        // matches once its suffix is gone.
        if (isInGrp(checked.c_str(), group, 2, 0)) {
            refuse("%s: File %s%s at line %d: Host name <%s> is multiply defined; ignored", checked);
            continue;
        }
        if (!member(noExpand && preference == Preference::None ? asWritten : checked, &accepted))
            return nullptr;
        if (accepted && !keep(written))
            return nullptr;
    }
    // The group decides whether there is a result. release() hands the buffer to the caller, who
    // must free it; on the other returns the smart pointer frees it.
    if (!none)
        return group->memberList == nullptr ? nullptr : text.release();
    // Text in the buffer means that other words were accepted beside "none". They are reported and
    // dropped, and "none" wins.
    if (*text != '\0') {
        vnSysLog(LOG_ERR, "%s: file <%s> line <%d> host names <%s> should not be specified together with \"none\", ignored",
                 fn, fname, line, text.get());
        vnserrno = SE_CONF_WARNING;
    }
    // Allocated like the other result, so that the caller can free either in the same way.
    char *result = strdup("none");
    if (result == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", 5);
        vnserrno = SE_NO_MEM;
    }
    return result;
}

}  // namespace

extern "C" char *parseGroups(const char *value, const char *fname, int lineNum, const char *section, int kind,
                             int options)
{
    static const char fn[] = "parseGroups";
    if (value == nullptr)
        return nullptr;
    // The limit is tested before any word is read, so a full user group table refuses the whole
    // list. Host lists are not held to it.
    if (kind == 1 && numofugroups >= MAX_GROUPS) {
        vnSysLog(LOG_ERR,
                 "%s: File %s%s at line %d: number of %s group <%d> is equal to or greater than MAX_GROUPS <%d>; ignored the group <%s>",
                 fn, fname, section, lineNum, "user", numofugroups, MAX_GROUPS, value);
        return nullptr;
    }
    // Strings and vectors report a lack of memory by throwing, and an exception must not leave a
    // function with C linkage.
    try {
        const std::vector<std::string> words = splitWords(value);
        return kind == 1 ? userList(words, fname, lineNum, section, options)
                         : hostList(words, fname, lineNum, section, options);
    } catch (const std::bad_alloc &) {
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "malloc");
        vnserrno = SE_NO_MEM;
        return nullptr;
    }
}

// Returns 1 for a refused mark and 0 both for a word without a mark and for an accepted first
// host. The '!' is cut from word even when the mark is refused.
extern "C" int parseQFirstHost(char *word, int *haveFirst, const char *caller, int lineNum, const char *fname,
                               const char *section)
{
    static const char fn[] = "parseQFirstHost";
    (void)caller;
    int needChk = 1;
    if (!chkFirstHost(word, &needChk))
        return 0;
    const char *refusal = nullptr;
    // Tested first, so a second mark is refused even on a valid batch host.
    if (*haveFirst) {
        refusal = "%s: File %s%s ending at line %d : Multiple first execution hosts specified:<%s>; ignored.";
    } else if (needChk) {
        if (std::strcmp(word, "others") == 0)
            refusal = "%s: File %s%s ending at line %d : \"others\" specified as first execution host; ignored.";
        else if (std::strcmp(word, "all") == 0)
            refusal = "%s: File %s%s ending at line %d : \"all\" specified as first execution host; ignored.";
        else if (getHGrpData(word) != nullptr)
            refusal = "%s: File %s%s ending at line %d : host group <%s> specified as first execution host; ignored.";
        else
            refusal = "%s: File %s%s ending at line %d : Invalid first execution host <%s>, not a valid host name; ignored.";
    }
    // haveFirst stays as it was on a refusal, so after an invalid first host a later valid one can
    // still be taken.
    if (refusal != nullptr) {
        vnSysLog(LOG_ERR, refusal, fn, fname, section, lineNum, word);
        vnserrno = SE_CONF_WARNING;
        return 1;
    }
    *haveFirst = 1;
    return 0;
}

// The first look-up builds the batch hosts' index, the only step that can run
// out of memory; the word is still whole then.
extern "C" int chkFirstHost(char *host, int *needChk)
try {
    const std::size_t len = host != nullptr ? std::strlen(host) : 0;
    if (len == 0 || host[len - 1] != '!')
        return 0;
    // A batch host may carry "!" in its name.
    if (isHostName(host) && getHostData(host) != nullptr)
        return 0;
    // The bare name can be looked up only once the mark is gone. It stays cut whatever the look-up
    // says.
    host[len - 1] = '\0';
    if (isHostName(host) && getHostData(host) != nullptr)
        *needChk = 0;
    // This says no more than that there was a mark; needChk, left at the caller's value unless the
    // name is a batch host, tells whether the name still needs checking.
    return 1;
} catch (const std::exception &) {
    return vorn::memoryFailure(0, vnserrno, SE_NO_MEM);
}

extern "C" int checkAllOthers(const char *word, int *hasAllOthers)
{
    if (!expandsToAll(word, 2))
        return 0;
    // With two host groups that both expand to all hosts, the first call sets the flag and returns
    // 0, and the second returns -1.
    if (*hasAllOthers)
        return -1;
    *hasAllOthers = 1;
    return 0;
}
