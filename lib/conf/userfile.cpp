// The batch users file: user sections with job limits, user-group and
// host-group sections, and the group and user tables they fill.
#include "conf/confstore.h"

#include <pwd.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/cedge.h"
#include "core/hostcache.h"
#include "core/linereader.h"
#include "core/siteprog.h"
#include "vorn/batch_error.h"
#include "vorn/confsection.h"
#include "vorn/log.h"

using namespace vorn::conf;

namespace {

// Needs at least two characters, so a lone "@" or "/" is an ordinary name and removing the suffix
// cannot leave an empty one.
bool endsWith(const std::string &s, char c) { return s.size() >= 2 && s.back() == c; }

// The words of a member text, copied.
std::vector<std::string> splitWords(const std::string &text)
{
    std::vector<std::string> words;
    // getNextWord_ takes a writable cursor, so it walks over a private copy.
    std::string copy(text);
    char *cursor = copy.data();
    for (char *w = getNextWord_(&cursor); w != nullptr; w = getNextWord_(&cursor))
        words.emplace_back(w);
    return words;
}

// Ends a section reader: its key values are released on every way out.
struct KeyValues {
    // Not owned: the array itself lives in the section reader. The guard must be declared after
    // the array so that it is destroyed first.
    keymap *keys;
    ~KeyValues() { freekeyval(keys); }
};

// Positions in the keys array of userSection; both must be kept in the same order.
enum UserKey { USER_NAME, MAX_JOBS, JL_P };

// Reads one user section line by line and adds its users to the users table. A faulty line is
// logged, sets SE_CONF_WARNING and is mostly skipped; false is returned for an unusable header, a
// missing end, a failed group expansion or lack of memory.
bool userSection(lsConf *conf, const char *fname, int *lineNum, int options)
{
    static const char fn[] = "do_Users";
    keymap keys[] = {{"USER_NAME", nullptr, -1}, {"MAX_JOBS", nullptr, -1}, {"JL/P", nullptr, -1},
                     {nullptr, nullptr, -1}};
    KeyValues release{keys};

    // USER_NAME is listed as required, which is why the loop can use its value without a null
    // check.
    const VerticalSection opening{fn, "user",
                                  "%s: File %s at line %d: Keyword line format error for User section; ignoring section",
                                  "%s: File %s at line %d: User name required for User section; ignoring section",
                                  {USER_NAME}, LOG_ERR};
    if (!openVerticalSection(conf, fname, lineNum, keys, opening))
        return false;

    // Names exactly as written, so "ops" and "ops@" are different lines and both are accepted.
    std::unordered_set<std::string> seen;
    // Users with a line of their own. A group expanded later passes over them, so their own limits
    // stay.
    std::unordered_set<std::string> explicitUsers;
    for (;;) {
        char *line = getNextLineC_conf(conf, lineNum, 1);
        if (line == nullptr) {
            vnSysLog(LOG_ERR, "%s: File %s at line %d, premature EOF", fn, fname, *lineNum);
            vnserrno = SE_CONF_WARNING;
            return false;
        }
        if (isSectionEnd(line, fname, lineNum, "user"))
            return true;
        if (mapValues(keys, line) < 0) {
            vnSysLog(LOG_ERR, "%s: File %s at line %d: Values do not match keys in User section; ignoring line",
                     fn, fname, *lineNum);
            vnserrno = SE_CONF_WARNING;
            continue;
        }
        std::string name = keys[USER_NAME].val;
        if (!seen.insert(name).second) {
            vnSysLog(LOG_ERR, "%s: File %s at line %d: User name <%s> multiply specified; ignoring line", fn,
                     fname, *lineNum, name.c_str());
            vnserrno = SE_CONF_WARNING;
            continue;
        }
        bool perUser = false;
        // The '@' is removed before the '/' is looked for, so "staff/@" is recognised as both:
        // name "staff/", operating-system group "staff".
        if (endsWith(name, '@')) {
            name.pop_back();
            perUser = true;
        }
        const bool osGroupSyntax = endsWith(name, '/');
        const std::string osGroupName = osGroupSyntax ? name.substr(0, name.size() - 1) : name;

        // The look-up uses the name with its slash, since that is how a group made from "staff/"
        // is entered in the table.
        groupInfoEnt *ugroup = getUGrpData(name.c_str());
        // Only a checking read asks the user database; it is slow to ask.
        if (options != 0 && ugroup == nullptr &&
            (osGroupSyntax || (name != "default" && !isOsUser(name.c_str())))) {
            struct group *grp = mygetgrnam(osGroupName.c_str());
            // Neither user nor group: the line is only warned about and still becomes an entry
            // below, with its limits.
            if (grp == nullptr) {
                vnSysLog(LOG_WARNING, "%s: File %s at line %d: Unknown user <%s>", fn, fname, *lineNum,
                         name.c_str());
                vnserrno = SE_CONF_WARNING;
            } else if (options & (READ_CHECK | READ_EXPAND | READ_NO_EXPAND)) {
                bool noMemory = false;
                // addUnixGrp returns null both for a group without valid users and for lack of
                // memory. The flag tells them apart: the first skips this line, the second ends
                // the section.
                ugroup = trackMemory(
                    [&] { return addUnixGrp(grp, name.c_str(), fname, *lineNum, " in User section", 0); },
                    noMemory);
                if (ugroup == nullptr) {
                    if (noMemory)
                        return false;
                    vnSysLog(LOG_WARNING, "%s: File %s at line %d: No valid users defined in Unix group <%s>; ignored",
                             fn, fname, *lineNum, name.c_str());
                    vnserrno = SE_CONF_WARNING;
                    continue;
                }
            }
        }
        const bool perGroup = perUser && ugroup != nullptr;
        std::string entryName = name;
        // Without expansion flags the '@' is put back, so the entry carries the name as it was
        // written.
        if (perUser && !(options & (READ_EXPAND | READ_NO_EXPAND)))
            entryName.push_back('@');

        int maxJobs = INFINIT_INT;
        const char *value = keys[MAX_JOBS].val;
        if (value != nullptr && *value != '\0') {
            // INFINIT_INT serves as both the error result and the assumed value, so a bad number
            // needs no correction: the line is kept without a job limit.
            maxJobs = my_atoi(value, INFINIT_INT, -1);
            if (maxJobs == INFINIT_INT) {
                vnSysLog(LOG_ERR, "%s: File %s at line %d: Invalid value <%s> for key <%s>; %d is assumed", fn,
                         fname, *lineNum, value, "MAX_JOBS", INFINIT_INT);
                vnserrno = SE_CONF_WARNING;
            }
        }
        float procJobLimit = INFINIT_FLOAT;
        value = keys[JL_P].val;
        if (value != nullptr && *value != '\0') {
            // Same scheme as for MAX_JOBS, with INFINIT_FLOAT as error result and assumed value.
            procJobLimit = my_atof(value, INFINIT_FLOAT, -1.0f);
            if (procJobLimit == INFINIT_FLOAT) {
                vnSysLog(LOG_ERR, "%s: File %s at line %d: Invalid value <%s> for key %s; %f is assumed", fn,
                         fname, *lineNum, value, "JL/P", static_cast<double>(INFINIT_FLOAT));
                vnserrno = SE_CONF_WARNING;
            }
        }

        bool noMemory = false;
        // Adds with override set, so a later line replaces limits that an earlier group expansion
        // gave the same user. It returns false only when memory ran out; other refusals by addUser
        // do not end the section.
        auto add = [&](const std::string &user) {
            trackMemory([&] { return addUser(user.c_str(), maxJobs, procJobLimit, fname, 1, INFINIT_INT); },
                        noMemory);
            return !noMemory;
        };
        // Only a line that names a user group, read with expansion or without
        // it, stands for the group; every other line is one entry as written.
        if (ugroup == nullptr || !(options & (READ_EXPAND | READ_NO_EXPAND))) {
            // Remembered even if the name is no known user, so that a later group containing it
            // leaves this entry alone.
            explicitUsers.insert(entryName);
            if (!add(entryName))
                return false;
            continue;
        }
        int count = 0;
        // The returned names are owned here and are released through freeNames on each path that
        // follows.
        char **members = expandGrp(name.c_str(), &count, 1);
        if (members == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s() failed.", fname, "expandGrp");
            return false;
        }
        bool ok = true;
        // A lone "all" is how an empty group shows up here. No entry is made for it, since it
        // would stand for every user.
        if (count == 1 && std::strcmp(members[0], "all") == 0) {
            vnSysLog(LOG_ERR, "%s: File %s at line %d: user group <%s> with no members is ignored", fn, fname,
                     *lineNum, name.c_str());
        } else if (options & READ_NO_EXPAND) {
            // The group stays one entry under its own name. For "ops@" the '@' removed earlier is
            // added again, giving "ops@".
            ok = add(perGroup ? name + "@" : name);
        } else {
            // With ops holding ann and bob, the lines "bob 5" and then "ops 2" leave bob at 5 and
            // give ann 2. In the reverse order both first get 2, and bob's own line then replaces
            // his entry.
            for (int i = 0; ok && i < count; ++i)
                if (explicitUsers.count(members[i]) == 0)
                    ok = add(members[i]);
        }
        // Released before the result is examined, so a failed add does not leak the names.
        freeNames(members, count);
        if (!ok)
            return false;
    }
}

// Positions in the keys array of groupSection, in the same order as its rows.
enum GroupKey { GROUP_NAME, GROUP_MEMBER, USER_SHARES, GROUP_SLOT, MAX_SLOTS };

// The member text of a host group with names to leave out, resolved against
// the hosts; false when the line is to be ignored (*noMemory when for lack of
// memory).
bool resolveExcluded(std::string &text, const char *group, const char *fname, int lineNum, bool *noMemory)
{
    static const char fn[] = "do_Groups";
    vnSysLog(LOG_DEBUG, "resolveBatchNegHosts in do_Groups '%s':the string is '%s'", group, text.c_str());
    char *out = nullptr;
    // A positive result means hosts were excluded, zero that none were found to exclude; in both
    // cases out holds the new text. Negative values are failures.
    const int result = resolveBatchNegHosts(text.c_str(), &out, 0);
    if (result >= 0) {
        if (result > 0)
            vnSysLog(LOG_DEBUG, "resolveBatchNegHosts in do_Groups '%s' the string is replaced with '%s'", group,
                     out);
        else
            vnSysLog(LOG_WARNING, "%s: File %s at line %d: there are no hosts found to exclude, replaced with '%s'",
                     fn, fname, lineNum, out);
        // The text is copied before the C string is released.
        text = out;
        std::free(out);
        return true;
    }
    std::free(out);
    // Running out of memory ends the whole section, so it is reported through *noMemory and not as
    // a bad line.
    if (result == LIST_NOMEM) {
        vnserrno = SE_NO_MEM;
        *noMemory = true;
        return false;
    }
    // This adds the reason for an empty outcome; the general warning below follows as well, and
    // the line is ignored.
    if (result == LIST_EMPTY)
        vnSysLog(LOG_WARNING, "%s: '%s': '%s' The result is that all the hosts are to be excluded.", fn, group,
                 text.c_str());
    vnSysLog(LOG_WARNING, "%s: File %s at line %d: No valid member in group <%s>; ignoring line", fn, fname, lineNum,
             group);
    vnserrno = SE_CONF_WARNING;
    return false;
}

// The members of a group line: "all" alone, the names of a host group's
// ranges, or the words of the text.
std::vector<std::string> groupMembers(const std::string &text, int kind)
{
    // "all" swallows any other names beside it. With a '~' in the text the words are kept, since
    // an exclusion changes what "all" covers.
    if (searchAll(text.c_str()) && text.find('~') == std::string::npos)
        return {"all"};
    if (kind == 2) {
        // A null result is not an error here: the text is then split into words like that of a
        // user group.
        if (slist *names = host_base_name(text.c_str())) {
            std::vector<std::string> members;
            slist_tr walk;
            slist_start_walk(names, &walk);
            for (void *n = slist_walk(&walk); n != nullptr; n = slist_walk(&walk))
                members.emplace_back(static_cast<const char *>(n));
            // Frees the names along with the list, so they had to be copied into members first.
            slist_destroy_free(names, std::free);
            return members;
        }
    }
    return splitWords(text);
}

// Reads one group section into table and advances *count. Each accepted line is entered as an
// empty group first and then filled through addMember; if nothing could be added, the group is
// taken out again.
bool groupSection(groupInfoEnt **table, lsConf *conf, const char *fname, int *lineNum, int *count, int options)
{
    static const char fn[] = "do_Groups";
    // The kind follows from which table was passed: the global usergroups means user groups, any
    // other table means host groups.
    const int kind = table == usergroups ? 1 : 2;
    const char *section = kind == 1 ? "usergroup" : "hostgroup";
    keymap keys[] = {{"GROUP_NAME", nullptr, -1}, {"GROUP_MEMBER", nullptr, -1}, {"USER_SHARES", nullptr, -1},
                     {"GROUP_SLOT", nullptr, -1}, {"MAX_SLOTS", nullptr, -1},    {nullptr, nullptr, -1}};
    KeyValues release{keys};

    // A header without the group's name or members has nothing to read per
    // line: it is refused as a malformed one.
    const char *formatError = "%s: File %s at line %d: Keyword line format error for section <%s>; ignoring section";
    const VerticalSection opening{fn, section, formatError, formatError, {GROUP_NAME, GROUP_MEMBER}, LOG_WARNING};
    if (!openVerticalSection(conf, fname, lineNum, keys, opening))
        return false;

    // Past the limit each remaining line is still read up to the section end, but the warning is
    // logged once.
    bool limitReported = false;
    for (;;) {
        char *line = getNextLineC_conf(conf, lineNum, 1);
        if (line == nullptr) {
            vnSysLog(LOG_WARNING, "%s: File %s at line %d, premature EOF", fn, fname, *lineNum);
            vnserrno = SE_CONF_WARNING;
            // Groups read before the file ended are kept and the call counts as successful; the
            // missing end shows only in the log and in vnserrno.
            return true;
        }
        if (isSectionEnd(line, fname, lineNum, section))
            return true;
        if (mapValues(keys, line) < 0) {
            vnSysLog(LOG_ERR, "%s: File %s at line %d: Values do not match keys in %s section; ignoring line", fn,
                     fname, *lineNum, section);
            vnserrno = SE_CONF_WARNING;
            continue;
        }
        const std::string name = keys[GROUP_NAME].val;
        std::string text = keys[GROUP_MEMBER].val;
        // These two words have their own meaning in member lists and user sections, so a group of
        // that name could not be told from them.
        if (name == "all" || name == "default") {
            vnSysLog(LOG_WARNING,
                     "%s: File %s at line %d: Group name <%s> conflicts with reserved word <all/default>; ignoring line",
                     fn, fname, *lineNum, name.c_str());
            vnserrno = SE_CONF_WARNING;
            continue;
        }
        // "!" hands the question to an external program through runEGroup_, with "-u" for user
        // groups and "-m" for host groups. No answer leaves an empty text, so the group ends up
        // without members and is dropped below.
        if (text == "!") {
            char *out = runEGroup_(kind == 1 ? "-u" : "-m", name.c_str());
            text = out != nullptr ? out : "";
            std::free(out);
        }
        // A name already noted in unknownUsers counts as a user as well: an earlier group has
        // listed it as a member when it was neither user nor group. A user group therefore has to
        // be defined before the groups that name it.
        if (options != 0 && kind == 1 &&
            (isOsUser(name.c_str()) || (initUnknownUsers && chekMembStr(&unknownUsers, name.c_str()) != nullptr))) {
            vnSysLog(LOG_WARNING, "%s: File %s at line %d: Group name <%s> conflicts with user login name; ignoring line",
                     fn, fname, *lineNum, name.c_str());
            vnserrno = SE_CONF_WARNING;
            continue;
        }
        // Duplicates are looked for only in a checking read; with options 0 they are entered
        // again.
        if (options != 0 && getGrpData(table, name.c_str(), *count) != nullptr) {
            vnSysLog(LOG_WARNING, "%s: File %s at line %d: Group <%s> is multiply defined; ignoring line", fn, fname,
                     *lineNum, name.c_str());
            vnserrno = SE_CONF_WARNING;
            continue;
        }
        if (*count >= MAX_GROUPS) {
            if (!limitReported)
                vnSysLog(LOG_WARNING,
                         "%s: File %s at line %d: The number of configured groups reaches the limit <%d>; ignoring the rest of groups defined",
                         fn, fname, *lineNum, MAX_GROUPS);
            limitReported = true;
            vnserrno = SE_CONF_WARNING;
            continue;
        }
        bool noMemory = false;
        // Exclusions are worked out only for host groups, and not under READ_NO_EXPAND, where the
        // text keeps its '~' words.
        if (kind == 2 && text.find('~') != std::string::npos && !(options & READ_NO_EXPAND) &&
            !resolveExcluded(text, name.c_str(), fname, *lineNum, &noMemory)) {
            if (noMemory)
                return false;
            continue;
        }
        // Entered before its members are known, because addMember compares each member with the
        // group's own name and may insert operating-system groups in front of it.
        groupInfoEnt *group = addGroup(table, name.c_str(), count, 0);
        if (group == nullptr)
            return false;
        for (const std::string &member : groupMembers(text, kind)) {
            // The result of addMember is not used: a refused member has been logged there and the
            // others still count. Only lack of memory stops the line.
            trackMemory(
                [&] { return addMember(group, member.c_str(), kind, fname, *lineNum, "", options, 1); },
                noMemory);
            if (noMemory)
                return false;
        }
        // The list is created by the first accepted member, so null means that none was accepted.
        if (group->memberList == nullptr) {
            vnSysLog(LOG_WARNING, "%s: File %s at line %d: No valid member in group <%s>; ignoring line", fn, fname,
                     *lineNum, name.c_str());
            vnserrno = SE_CONF_WARNING;
            // Made from operating-system groups, other groups may have been
            // put in front of this one: it is taken out by identity.
            removeGroup(table, count, group);
            freeGroupInfo(group);
            std::free(group);
            continue;
        }
        // A position below zero means the header did not name this key, so there is no value to
        // take from the line.
        if (keys[USER_SHARES].position >= 0 && keys[USER_SHARES].val != nullptr) {
            group->user_shares = strdup(keys[USER_SHARES].val);
            if (group->user_shares == nullptr) {
                vnserrno = SE_NO_MEM;
                return false;
            }
        }
        // A failure of set_group_slots is reported as lack of memory and ends the section.
        if (kind == 2 && keys[GROUP_SLOT].position >= 0 && keys[GROUP_SLOT].val != nullptr &&
            set_group_slots(group, keys[GROUP_SLOT].val) != 0) {
            vnserrno = SE_NO_MEM;
            return false;
        }
        // Slot keys may appear in the header of a user group section, but their values are ignored
        // there.
        if (kind == 2 && keys[MAX_SLOTS].position >= 0 && keys[MAX_SLOTS].val != nullptr)
            set_group_max_slots(group, keys[MAX_SLOTS].val);
    }
}

// Runs a section reader; running out of memory in the C++ parts counts as
// any other memory failure of a section.
template <typename Reader>
bool guardMemory(const char *fn, Reader read)
{
    try {
        return read();
    } catch (const std::bad_alloc &) {
        // %m prints the text of errno, as the other memory messages in these readers do.
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "malloc");
        vnserrno = SE_NO_MEM;
        return false;
    }
}

}  // namespace

// A false result is not fatal in itself; vnReadUserEx gives up only if vnserrno is also SE_NO_MEM.
extern "C" bool do_Users(struct lsConf *conf, const char *fname, int *lineNum, int options)
{
    return guardMemory("do_Users", [&] { return userSection(conf, fname, lineNum, options); });
}

extern "C" bool do_Groups(struct groupInfoEnt **table, struct lsConf *conf, const char *fname, int *lineNum,
                          int *count, int options)
{
    // The keyword and file arguments are passed on unchecked; only these three are tested, and
    // nothing is logged.
    if (table == nullptr || conf == nullptr || count == nullptr)
        return false;
    return guardMemory("do_Groups", [&] { return groupSection(table, conf, fname, lineNum, count, options); });
}

// Adds a user to the global table or, with override set, replaces the entry of the same name.
// Returns false with SE_CONF_WARNING for a refused duplicate and with SE_NO_MEM when an allocation
// fails.
extern "C" bool addUser(const char *name, int maxJobs, float procJobLimit, const char *fname, int override,
                        int maxPEND)
{
    if (name == nullptr)
        return false;
    if (userInfoEnt *user = getUserData(name)) {
        if (!override) {
            // A caller without a file name gets no log message, only the error code.
            if (fname != nullptr)
                vnSysLog(LOG_ERR, "addUser: %s: User <%s> is multiply defined; retaining old definition", fname, name);
            vnserrno = SE_CONF_WARNING;
            return false;
        }
        // Copied before the old record is cleared: name may point into that record, and if the
        // copy fails the old definition is still whole.
        char *copy = strdup(name);
        if (copy == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "addUser", "malloc", static_cast<int>(std::strlen(name) + 1));
            vnserrno = SE_NO_MEM;
            return false;
        }
        // The record is emptied and reused in place, so its position in users and numofusers do
        // not change. initUserInfo then resets the fields not set below.
        freeUserInfo(user);
        initUserInfo(user);
        user->user = copy;
        user->maxJobs = maxJobs;
        user->procJobLimit = procJobLimit;
        user->maxPEND = maxPEND;
        return true;
    }
    std::size_t bytes = 0;
    // Makes room for one more pointer before anything is allocated for the user, so a failure here
    // has nothing to undo.
    if (!growTable(reinterpret_cast<void ***>(&users), numofusers, &usersize, &bytes)) {
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "addUser", "myrealloc", static_cast<int>(bytes));
        vnserrno = SE_NO_MEM;
        return false;
    }
    auto *user = static_cast<userInfoEnt *>(std::malloc(sizeof(userInfoEnt)));
    char *copy = strdup(name);
    // Both allocations are tested together; free accepts null, so whichever one succeeded is
    // released.
    if (user == nullptr || copy == nullptr) {
        std::free(user);
        std::free(copy);
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "addUser", "malloc", static_cast<int>(sizeof(userInfoEnt)));
        vnserrno = SE_NO_MEM;
        return false;
    }
    initUserInfo(user);
    user->user = copy;
    user->maxJobs = maxJobs;
    user->procJobLimit = procJobLimit;
    user->maxPEND = maxPEND;
    // The count grows only with a finished record, so readers of the table do not meet a
    // half-filled one.
    users[numofusers++] = user;
    return true;
}

// Creates an empty group under a copy of name and enters it in table. Returns null for missing
// arguments or a full table without setting vnserrno, and with SE_NO_MEM when an allocation fails.
extern "C" struct groupInfoEnt *addGroup(struct groupInfoEnt **table, const char *name, int *count, int mode)
{
    if (table == nullptr || name == nullptr || count == nullptr || *count >= MAX_GROUPS)
        return nullptr;
    // Zeroed, so memberList starts as null, which addMember reads as an empty list.
    auto *group = static_cast<groupInfoEnt *>(std::calloc(1, sizeof(groupInfoEnt)));
    char *copy = strdup(name);
    if (group == nullptr || copy == nullptr) {
        std::free(group);
        std::free(copy);
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "addGroup", "malloc", static_cast<int>(sizeof(groupInfoEnt)));
        vnserrno = SE_NO_MEM;
        return nullptr;
    }
    group->group = copy;
    // With mode 0 the group goes to the end. Otherwise, with a and ops in the table, adding staff
    // gives a, staff, ops, so the last group stays last. An empty table has no last group to keep
    // behind, so the new one simply becomes the first.
    if (mode == 0 || *count == 0) {
        table[*count] = group;
    } else {
        // In front of the last group: the group being defined, which names
        // this one among its members.
        table[*count] = table[*count - 1];
        table[*count - 1] = group;
        // Needed only on this path, because here an existing group has changed its position.
        tablesChanged();
    }
    ++*count;
    return group;
}

// Turns an operating-system group into a user group holding those of its members that are known
// users. It works together with addMember in both directions; mode is handed to addGroup and
// decides the place in the table.
extern "C" struct groupInfoEnt *addUnixGrp(struct group *grp, const char *name, const char *fname, int lineNum,
                                           const char *section, int mode)
{
    if (grp == nullptr)
        return nullptr;
    if (numofugroups >= MAX_GROUPS) {
        vnSysLog(LOG_ERR,
                 "addUnixGrp: File %s at line %d: numofugroups <%d> is equal to or greater than MAX_GROUPS <%d>; ignoring the group <%s>",
                 fname, lineNum, numofugroups, MAX_GROUPS, grp->gr_name);
        return nullptr;
    }
    // The record may be mygetgrnam's, which a nested look-up replaces.
    struct group *own = copyUnixGrp(grp);
    // Everything after this point uses the copy, which must be released on every way out.
    if (own == nullptr) {
        vnserrno = SE_NO_MEM;
        return nullptr;
    }
    // A given name wins over that of the record, so a group written as "staff/" is found again
    // under "staff/".
    groupInfoEnt *group = addGroup(usergroups, name != nullptr ? name : own->gr_name, &numofugroups, mode);
    if (group == nullptr) {
        freeUnixGrp(own);
        return nullptr;
    }
    bool noMemory = false;
    for (char **m = own->gr_mem; m != nullptr && *m != nullptr && !noMemory; ++m) {
        // An unknown member is logged and left out, and the rest of the group is still used.
        if (!isOsUser(*m)) {
            vnSysLog(LOG_ERR, "addUnixGrp: File %s%s at line %d: Invalid user name <%s> in group <%s>; ignored", fname,
                     section, lineNum, *m, group->group);
            vnserrno = SE_CONF_WARNING;
            continue;
        }
        // The name has just passed isOsUser, so addMember does not turn it into another
        // operating-system group. This keeps the mutual calls from nesting further.
        const bool added = trackMemory(
            [&] { return addMember(group, *m, 1, fname, lineNum, section, READ_EXPAND, 1); }, noMemory);
        if (added && (logclass & LC_TRACE))
            vnSysLog(LOG_DEBUG, "addUnixGrp: addMember %s successful", *m);
    }
    freeUnixGrp(own);
    // A group without a single usable member is undone entirely. It is removed by identity since
    // it need not be the last one in the table.
    if (noMemory || group->memberList == nullptr) {
        removeGroup(usergroups, &numofugroups, group);
        freeGroupInfo(group);
        std::free(group);
        // Set at the end so that the code of an earlier warning does not hide the lack of memory
        // from the caller.
        if (noMemory)
            vnserrno = SE_NO_MEM;
        return nullptr;
    }
    return group;
}

// Checks one word and appends it to the blank-separated memberList of the group. kind 1 means
// users and 2 means hosts; with options 0 only the duplicate test is made. Returns false if the
// word was refused or memory ran out.
extern "C" bool addMember(struct groupInfoEnt *group, const char *word, int kind, const char *fname, int lineNum,
                          const char *section, int options, int checkAll)
{
    static const char fn[] = "addMember";
    if (group == nullptr || word == nullptr)
        return false;
    const char *name = word[0] == '~' ? word + 1 : word;
    // The name used for all checks. Under READ_NO_EXPAND the '~' is left off, so "~hostA" is
    // checked as "hostA"; what gets stored is the word as written.
    const std::string checked = (options & READ_NO_EXPAND) ? name : word;
    // Only chooses between "Group" and "Member" in the duplicate message; it does not affect what
    // is stored.
    bool asGroup = false;

    if (options != 0 && checked != "all" && kind == 1) {
        if (checked == group->group) {
            vnSysLog(LOG_ERR, "%s: File %s at line %d: Recursive member in Unix group <%s>; ignored", fn, fname,
                     lineNum, checked.c_str());
            vnserrno = SE_CONF_WARNING;
            return false;
        }
        // A name reported before is accepted without asking the user database again and without a
        // second warning.
        const bool unknown = initUnknownUsers && chekMembStr(&unknownUsers, checked.c_str()) != nullptr;
        if (getUGrpData(checked.c_str()) != nullptr || unknown) {
            asGroup = true;
        } else if (!isOsUser(checked.c_str())) {
            // The slash marks an operating-system group and is not part of its name in the group
            // database: "staff/" is looked up as "staff".
            std::string osName = checked;
            if (endsWith(osName, '/'))
                osName.pop_back();
            asGroup = true;
            if (struct group *grp = mygetgrnam(osName.c_str())) {
                // Only an expanding read creates the group now. Otherwise the name is stored as a
                // member and no table entry is made for it.
                if (options & READ_EXPAND) {
                    bool noMemory = false;
                    // Mode 1 puts the new group in front of the last one, which is the group being
                    // filled, so members stand before the groups that name them.
                    groupInfoEnt *made = trackMemory(
                        [&] { return addUnixGrp(grp, checked.c_str(), fname, lineNum, section, 1); }, noMemory);
                    if (made == nullptr) {
                        if (noMemory)
                            return false;
                        vnSysLog(LOG_WARNING,
                                 "%s: File %s at line %d: No valid users defined in Unix group <%s>; ignored", fn,
                                 fname, lineNum, checked.c_str());
                        vnserrno = SE_CONF_WARNING;
                        // The word is refused as well, so the list does not name a group that was
                        // not created.
                        return false;
                    }
                }
            } else {
                vnSysLog(LOG_WARNING, "%s: File %s%s at line %d: Unknown user <%s> in group <%s>", fn, fname, section,
                         lineNum, checked.c_str(), group->group);
                vnserrno = SE_CONF_WARNING;
                // addMembStr may return null for a name that is already there, so only a name that
                // is still missing afterwards means lack of memory. After this step the unknown
                // user is still appended to the group.
                if (!ensureUnknownUsers() || (addMembStr(&unknownUsers, checked.c_str()) == nullptr &&
                                              chekMembStr(&unknownUsers, checked.c_str()) == nullptr)) {
                    vnserrno = SE_NO_MEM;
                    return false;
                }
            }
        }
    } else if (options != 0 && checked != "all" && kind == 2) {
        // Collects the format of a refusal so that one call below logs all of them. The two host
        // messages do not use the last argument, the group name, which printf-style functions
        // ignore.
        const char *refusal = nullptr;
        if (checked == group->group) {
            vnSysLog(LOG_ERR, "%s: File %s at line %d: Recursive member in Unix group <%s>; ignored", fn, fname,
                     lineNum, checked.c_str());
            vnserrno = SE_CONF_WARNING;
            return false;
        }
        if (getHGrpData(checked.c_str()) != nullptr) {
            asGroup = true;
        } else if (hostent *hp = Gethostbyname_(checked.c_str()); hp == nullptr) {
            refusal = "%s: File %s%s at line %d: Invalid host/group name <%s> in group <%s>; ignored";
        } else {
            // Both tests use the official name, so an alias is judged by the host it stands for,
            // while the member list keeps the alias.
            const std::string official = hp->h_name;
            // With no batch hosts loaded there is nothing to compare with, and only the server
            // test applies.
            if (numofhosts > 0 && getHostData(official.c_str()) == nullptr)
                refusal = "%s: File %s%s at line %d: Host <%s> is not used by the batch system; ignored";
            else if (!isServerHost(official.c_str()))
                refusal = "%s: File %s%s at line %d: Host <%s> is not a server; ignored";
        }
        if (refusal != nullptr) {
            vnSysLog(LOG_ERR, refusal, fn, fname, section, lineNum, checked.c_str(), group->group);
            vnserrno = SE_CONF_WARNING;
            return false;
        }
    } else if (checked != "all") {
        // No checks in this case; the look-up serves only the wording of a duplicate message.
        asGroup = (kind == 1 ? getUGrpData(checked.c_str()) : getHGrpData(checked.c_str())) != nullptr;
    }

    // Tested before anything is allocated, so a repeated word leaves the list unchanged.
    if (isInGrp(checked.c_str(), group, kind, checkAll)) {
        vnSysLog(LOG_ERR,
                 asGroup ? "%s: File %s%s at line %d: Group <%s> is multiply defined in group <%s>; ignored"
                         : "%s: File %s%s at line %d: Member <%s> is multiply defined in group <%s>; ignored",
                 fn, fname, section, lineNum, checked.c_str(), group->group);
        vnserrno = SE_CONF_WARNING;
        return false;
    }

    const std::size_t oldLen = group->memberList != nullptr ? std::strlen(group->memberList) : 0;
    const std::size_t wordLen = std::strlen(word);
    // Old text, a blank if there is any, the word and the terminator: adding "eve" to "ann bob"
    // needs 7 + 1 + 3 + 1 = 12 bytes, as a first word 4.
    const std::size_t newSize = oldLen + (oldLen > 0 ? 1 : 0) + wordLen + 1;
    // With a null list realloc acts as malloc. If it fails, the old list is untouched and still
    // belongs to the group.
    char *list = static_cast<char *>(std::realloc(group->memberList, newSize));
    if (list == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, oldLen > 0 ? "myrealloc" : "malloc", static_cast<int>(newSize));
        vnserrno = SE_NO_MEM;
        return false;
    }
    if (oldLen > 0)
        list[oldLen] = ' ';
    // Copies one byte more than the word, which brings its terminator along.
    std::memcpy(list + oldLen + (oldLen > 0 ? 1 : 0), word, wordLen + 1);
    group->memberList = list;
    return true;
}

// Reads the whole users file: the sections fill the global users and usergroups tables, and those
// are then copied into uConf, which is returned. Bad lines leave SE_CONF_WARNING in vnserrno and
// still give a result; null means the read could not be completed.
extern "C" struct userConf *vnReadUserEx(struct lsConf *conf, int options, struct clusterConf *clusterConf,
                                         struct sharedConf *sharedConf)
try {
    static const char fn[] = "vnReadUserEx";
    // Cleared first because the section callback below judges failures by this variable.
    vnserrno = 0;
    if (!confGiven(conf, fn))
        return nullptr;
    if (sharedConf != nullptr)
        sConf = *sharedConf;
    // Has to succeed before the section readers touch the user and group tables.
    if (handleUserMem() != 0) {
        vnSysLog(LOG_ERR, "%s: %s() failed.", fn, "handleUserMem");
        return nullptr;
    }
    const char *fname = conf->confhandle->fname;
    if (clusterConf != nullptr)
        updateClusterConf(clusterConf);

    // Common way out once reading has begun: it replaces the specific error code by SE_CONF_FATAL
    // and releases both the working tables and the contents of uConf.
    auto fail = [] {
        vnserrno = SE_CONF_FATAL;
        freeWorkUser(1);
        freeUConf(uConf, 0);
        return static_cast<userConf *>(nullptr);
    };
    int lineNum = 0;
    const bool read = forEachSection(
        conf, fn, "%s: File %s at line %d: Invalid section name %s; ignoring section", &lineNum,
        [&](const std::string &section, int *line) {
            bool ok;
            // Section names are compared without regard to case. Any other name is handed back as
            // unknown, and forEachSection has the message for it.
            if (strcasecmp(section.c_str(), "user") == 0)
                ok = do_Users(conf, fname, line, options);
            else if (strcasecmp(section.c_str(), "usergroup") == 0)
                ok = do_Groups(usergroups, conf, fname, line, &numofugroups, options);
            else
                return SectionOutcome::Unknown;
            // A section that failed for another reason counts as read, so the sections after it
            // are still processed.
            return !ok && vnserrno == SE_NO_MEM ? SectionOutcome::OutOfMemory : SectionOutcome::Read;
        });
    if (!read)
        return fail();

    if (numofugroups > 0) {
        // uConf gets its own array of records; an empty table is skipped and leaves the count as
        // it was.
        uConf->ugroups = copyRecords<groupInfoEnt>(usergroups, numofugroups, nullptr);
        if (uConf->ugroups == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc",
                     static_cast<int>(numofugroups * sizeof(groupInfoEnt)));
            return fail();
        }
        // Set only after the copy exists, so the count does not promise records that are missing.
        uConf->numUgroups = numofugroups;
    }
    if (numofusers > 0) {
        uConf->users = copyRecords(users, numofusers, initUserInfo);
        if (uConf->users == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc",
                     static_cast<int>(numofusers * sizeof(userInfoEnt)));
            return fail();
        }
        uConf->numUsers = numofusers;
    }
    // Set last, when both copies have succeeded; on the failure path the flag is left as it was.
    usersHandedOver = true;
    return uConf;
} catch (const std::exception &) {
    // As in the section readers, an exception ends here and becomes a null result for the C
    // caller.
    return vorn::memoryFailure(nullptr, vnserrno, SE_CONF_FATAL);
}

extern "C" struct userConf *vnReadUser(struct lsConf *conf, int options, struct clusterConf *clusterConf)
{
    // Without a shared configuration the global sConf keeps the value it had before the call.
    return vnReadUserEx(conf, options, clusterConf, nullptr);
}
