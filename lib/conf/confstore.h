// The batch configuration store: the result records and work tables that the
// batch configuration readers share, and the helpers, look-ups and name-list
// expansions they build on. Library-internal.
//
// While a reader runs, the records it builds live in the work tables and own
// their strings and arrays. A successful read copies the records into its
// result; from then on the result owns the members, and the work tables keep
// record shells whose member pointers alias the result's, so that the
// look-ups below still find every name after the read.
#ifndef VORN_CONF_CONFSTORE_H
#define VORN_CONF_CONFSTORE_H

#include <grp.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/htab.h"
#include "core/lists.h"
#include "vorn/batch_error.h"
#include "vorn/batchconf.h"
#include "vorn/clusterconf.h"
#include "vorn/condconf.h"
#include "vorn/confsection.h"

namespace vorn::conf {

// ---- Results ---------------------------------------------------------------
extern paramConf *pConf;
extern userConf *uConf;
extern hostConf *hConf;
extern queueConf *qConf;

// ---- Work tables -------------------------------------------------------------
// Growing tables start with capacity 0, take 5 entries at the first add and
// double whenever they fill.
extern userInfoEnt **users;
extern int numofusers;
extern int usersize;
extern groupInfoEnt *usergroups[MAX_GROUPS];
extern int numofugroups;
extern hostInfoEnt **hosts;
extern int numofhosts;
extern int hostsize;
extern groupInfoEnt *hostgroups[MAX_GROUPS];
extern int numofhgroups;
extern queueInfoEnt **queues;
extern int numofqueues;
extern int queuesize;

// Set when a successful read handed the members of a table's records to its
// result: freeing the table then releases only the shells.
extern bool usersHandedOver;
extern bool hostsHandedOver;
extern bool queuesHandedOver;

// Copies of the cluster file's and the shared file's results; the store never
// frees what they point to.
extern clusterConf cConf;
extern sharedConf sConf;

// Names met as group members that are neither users nor groups of the
// operating system nor user groups; kept for the life of the process.
extern hTab unknownUsers;
extern bool initUnknownUsers;
// Creates unknownUsers at its first use; false when it cannot be.
bool ensureUnknownUsers();

// Largest CPU factor among the batch hosts and the name of its host; the
// queues reader clears them and computes them at the first need.
extern float maxFactor;
extern char maxHName[VN_MAXHOSTNAMELEN];

// Grows a work table of pointers for one more entry: capacity 5 at first,
// then twice the old one. False when memory runs out (the table is as it was);
// *bytes is then the size that could not be had.
bool growTable(void ***table, int count, int *capacity, std::size_t *bytes);

// Takes a group out of a fixed table by identity (the slots after it move
// down one); the record itself is left to the caller.
void removeGroup(groupInfoEnt **table, int *count, const groupInfoEnt *group);

// The look-ups find names through indexes kept beside the tables, so that a
// read stays linear in the size of its file. An index notices appends by
// itself; whoever reorders or empties a table calls tablesChanged().
void tablesChanged();

// True when the user database knows name as a user.
bool isOsUser(const char *name);

// What a file reader made of one section.
enum class SectionOutcome { Read, Unknown, OutOfMemory };

// Walks the sections of a batch file from its start, calling read with each
// section's name. A Begin line without a name, and a section that read calls
// Unknown, are logged (invalidName: with fn, the file, the line and the name),
// set vnserrno SE_CONF_WARNING and are skipped. *lineNum follows the file.
// False as soon as read runs out of memory.
bool forEachSection(lsConf *conf, const char *fn, const char *invalidName, int *lineNum,
                    const std::function<SectionOutcome(const std::string &, int *)> &read);

// How a vertical section of a batch file opens: its reporting function and
// name, the messages (fn, file, line, name) of a header that keyMatch refuses
// and of one that lacks a required key, those keys, and the level of the
// message for a horizontal section.
struct VerticalSection {
    const char *fn;
    const char *name;
    const char *formatError;
    const char *missingKey;
    std::initializer_list<int> requiredKeys;
    int horizontalLevel;
};

// Reads a vertical section's header into keys: true when rows follow. Else
// the problem is logged and sets vnserrno SE_CONF_WARNING; a header that is
// there but cannot be used also skips the section.
bool openVerticalSection(lsConf *conf, const char *fname, int *lineNum, keymap *keys, const VerticalSection &s);

// The first host of cConf equal to name (equalHost_), or null.
hostInfo *findClusterHost(const char *name);

// True when conf has a configuration handle; else logged under fn
// ("conf" or "confhandle" is Null) with vnserrno SE_CONF_FATAL.
bool confGiven(const lsConf *conf, const char *fn);

// Reads the first line of a horizontal section named name, whose reporting
// function is fn: null (logged, vnserrno SE_CONF_WARNING) at the end of the
// file, at an End line, or at a line without "=", which is logged with
// vertical (fn, file, line) and skips the section.
char *openHorizontalSection(lsConf *conf, const char *fname, int *lineNum, const char *fn, const char *name,
                            const char *vertical);

// A copy of a resource dictionary whose resource table holds the load
// indices first, then the other resources, each in the dictionary's order:
// the readers' key lists put the load-index names first the same way.
struct ReorderedInfo {
    vnInfo info{};
    std::vector<resItem> table;
};
// False when memory runs out, logged under fn with vnserrno SE_CONF_FATAL.
bool reorderInfo(const vnInfo *source, ReorderedInfo &out, const char *fn);

// Runs a step that reports memory exhaustion as vnserrno SE_NO_MEM and tells
// whether it did, so that a caller can tell it from a refusal. A warning
// number set before the step stays when the step sets none.
template <typename Step>
auto trackMemory(Step step, bool &outOfMemory)
{
    const int saved = vnserrno;
    vnserrno = 0;
    auto result = step();
    outOfMemory = vnserrno == SE_NO_MEM;
    if (vnserrno == 0)
        vnserrno = saved;
    return result;
}

// A result array with a copy of each work record: the members move to the
// result, and the shells keep aliases of them. init, when given, sets each
// element before the copy. Null when memory runs out.
template <typename Entry>
Entry *copyRecords(Entry *const *table, int count, void (*init)(Entry *))
{
    auto *array = static_cast<Entry *>(std::calloc(static_cast<std::size_t>(count), sizeof(Entry)));
    if (array == nullptr)
        return nullptr;
    for (int i = 0; i < count; ++i) {
        if (init != nullptr)
            init(&array[i]);
        array[i] = *table[i];
    }
    return array;
}

// Frees the first num names of an expandGrp array and the array, also the
// array of an expansion that found no names (which freeSA leaves alone).
void freeNames(char **list, int num);

}  // namespace vorn::conf

extern "C" {

// ---- Number parsers ----------------------------------------------------------

// The integer of text when bot < value < up, else INFINIT_INT. A last
// character K/k, M/m, G/g or T/t multiplies by 1, 1024, 1048576 or 1073741824
// (sizes in kilobytes) and is not part of the number; the rest must be a
// whole base-10 integer. text is not changed.
int my_atoi(const char *text, int up, int bot);
// The number of text when bot < value < up in single precision, else
// INFINIT_FLOAT (also for a text that is no number).
float my_atof(const char *text, float up, float bot);

// ---- Store helpers -------------------------------------------------------------

// Reads the KEY = value lines of a horizontal section from the line after its
// Begin line up to its End line into keyList (see the section grammar); line
// is the first line, already read. 0, or -1 at a premature end of the file or
// (with exact) when a key got no value.
int readHvalues_conf(struct keymap *keyList, char *line, struct lsConf *conf, const char *fname,
                     int *lineNum, int exact, const char *section);

// Frees the first num strings of the array and the array. Nothing for a null
// array or a count not above 0: the array then stays the caller's to free.
void freeSA(char **list, int num);

// 1 when a host of cConf equals name (equalHost_) and is a server, else 0.
int isServerHost(const char *name);

// Make uConf hold the single user "default", and hConf one batch host per
// host of cConf (CPU factor from the model of info). 0, or -1 (logged).
int setDefaultUser(void);
int setDefaultHost(struct vnInfo *info);

// Empty the users (or hosts) result and work tables for a new read. 0, or -1
// with vnserrno SE_CONF_FATAL when the result cannot be allocated.
int handleUserMem(void);
int handleHostMem(void);

// Set a new result record empty without releasing anything.
void resetUConf(struct userConf *conf);
void resetHConf(struct hostConf *conf);

// Set group_slots to a copy of text, or max_slots from text (INFINIT_INT for
// an empty or non-positive value, the latter logged). 0, or -1 for a null
// argument or (group_slots) no memory.
int set_group_slots(struct groupInfoEnt *group, const char *text);
int set_group_max_slots(struct groupInfoEnt *group, const char *text);

// The host names of text: words with a range prefix[n-N] give prefixn ..
// prefixN (decimal, no leading zeros), other words themselves. A new list of
// new strings that the caller frees (slist_destroy_free(list, free)); null
// (logged) when a range is not understood or a name would exceed 63
// characters, or when memory runs out.
slist *host_base_name(const char *text);

// Release the strings of a record; the record itself stays.
void freeUserInfo(struct userInfoEnt *user);
void freeGroupInfo(struct groupInfoEnt *group);
void freeHostInfo(struct hostInfoEnt *host);

// ---- Look-ups and group expansion ----------------------------------------------

// Kind of a group: 1 user groups (names compared exactly), 2 host groups
// (names compared with equalHost_).
int isInGrp(const char *word, struct groupInfoEnt *group, int kind, int checkAll);
// The names a word stands for: the word itself when it is no group of the
// kind, ["all"] when the group or a nested one is all, else the members with
// nested groups expanded. A new array of new names that the caller frees (a
// group without members gives an empty one, *count 0); null when memory runs
// out (logged, vnserrno SE_NO_MEM).
char **expandGrp(const char *word, int *count, int kind);
// 1 when the first name of expandGrp(word, kind) would be "all", without
// building the names.
int expandsToAll(const char *word, int kind);
int searchAll(const char *text);
struct groupInfoEnt *getGrpData(struct groupInfoEnt **table, const char *name, int count);
struct groupInfoEnt *getUGrpData(const char *name);
struct groupInfoEnt *getHGrpData(const char *name);
struct userInfoEnt *getUserData(const char *name);
struct queueInfoEnt *getQueueData(const char *name);
struct hostInfoEnt *getHostData(const char *name);
int isHostName(const char *name);

// ---- Name lists ------------------------------------------------------------------

struct inNames {
    char *name;
    char *prf_level;
};

}  // extern "C"

namespace vorn::conf {
// Outcomes of the name-list resolvers besides the number of names removed.
constexpr int LIST_NOMEM = -1;
constexpr int LIST_SYNTAX = -2;
constexpr int LIST_EMPTY = -3;
}  // namespace vorn::conf

extern "C" {

int resolveBatchNegHosts(const char *list, char **out, int isQueue);
int parseHosts(const char *list, char **out);
int parseUsers(const char *list, char **out);
int parseQueues(const char *list, char **out);
int expandUserDef(const char *list, char **out);
int fillCell(struct inNames **slot, const char *name, const char *level);

// ---- Users and groups ----------------------------------------------------------

bool addUser(const char *name, int maxJobs, float procJobLimit, const char *fname, int override,
             int maxPEND);
struct groupInfoEnt *addGroup(struct groupInfoEnt **table, const char *name, int *count, int mode);
struct groupInfoEnt *addUnixGrp(struct group *grp, const char *name, const char *fname, int lineNum,
                                const char *section, int mode);
bool addMember(struct groupInfoEnt *group, const char *word, int kind, const char *fname,
               int lineNum, const char *section, int options, int checkAll);
bool do_Users(struct lsConf *conf, const char *fname, int *lineNum, int options);
bool do_Groups(struct groupInfoEnt **table, struct lsConf *conf, const char *fname, int *lineNum,
               int *count, int options);

// ---- Parameters ---------------------------------------------------------------

bool do_Param(struct lsConf *conf, const char *fname, int *lineNum);

// ---- Hosts -----------------------------------------------------------------------

bool addHost(struct hostInfoEnt *host, struct hostInfo *clusterHost, int replace);
int copyHostInfo(struct hostInfoEnt *target, const struct hostInfoEnt *source);
bool do_Hosts(struct lsConf *conf, const char *fname, int *lineNum, struct vnInfo *info, int options);
void initThresholds(struct vnInfo *info, float *loadSched, float *loadStop);
void getThresh(struct vnInfo *info, struct keymap *keyList, float *loadSched, float *loadStop,
               const char *fname, int *lineNum, const char *section);

// ---- Queue values ------------------------------------------------------------------
// Each logs what it refuses with the file name and *lineNum and sets vnserrno
// SE_CONF_WARNING unless its description says otherwise; SE_NO_MEM when
// memory runs out.

// Reads the CPULIMIT and RUNLIMIT values of keyList ("[default] maximum",
// each word minutes or hours:minutes, optionally "/host_spec") into qp's
// defLimits and rLimits and normalises them by the CPU factor of the host
// specification (see the options); hostSpec gets the host specification used.
bool parseCpuAndRunLimit(struct keymap *keyList, struct queueInfoEnt *qp, const char *fname, int *lineNum,
                         const char *caller, struct vnInfo *info, int options);
// One limit word into *limit in seconds (-1 when refused) and its host
// specification into *spec (a new string, or null; an earlier one is
// released). A specification other than the chosen hostSpec is dropped.
// 0, or -1 for a null word.
int parseLimitAndSpec(const char *word, int *limit, char **spec, const char *hostSpec, const char *key,
                      struct queueInfoEnt *qp, const char *fname, int *lineNum);
// Looks up the CPU factor of *hostSpec (host model, then batch host) when
// none is known and options are non-zero; an unknown one is logged and
// released (with useSysDefault also cleared from the parameters).
void checkCpuLimit(char **hostSpec, float **cpuFactor, int useSysDefault, const char *fname, int *lineNum,
                   const char *caller, struct vnInfo *info, int options);
// The CPU factor of a host model of info, or of a batch host, in a float of
// the library that the next call of either overwrites; null when unknown.
float *getModelFactor(const char *name, struct vnInfo *info);
float *getHostFactor(const char *name);
// "[minimum [default]] maximum" into procLimit, minProcLimit, defProcLimit.
// 1, 0 when refused (logged, vnserrno unchanged), -1 for a null text.
int parseProcLimit(const char *text, struct queueInfoEnt *qp, const char *fname, int *lineNum,
                   const char *caller);
// "[default] maximum" of key into *defaultLimit and *maxLimit. 0.
int parseDefAndMaxLimits(const struct keymap *key, int *defaultLimit, int *maxLimit, const char *fname,
                         int *lineNum, const char *caller);
// A new administrator list (names followed by one blank each), or null.
char *parseAdmins(const char *text, int options, const char *fname, int *lineNum);
// Appends word and one blank to *list (of *size bytes, grown as needed)
// unless it is there already (logged under listName). The list, or null
// after a memory failure, which releases it.
char *putIntoList(char **list, int *size, const char *word, const char *listName);
// 1 when a word of list equals word.
int isInList(const char *list, const char *word);
// MAX_RESERVE_TIME[n] into slotHoldTime and BACKFILL into qAttrib. 0 or -1.
int getReserve(const char *text, struct queueInfoEnt *qp, const char *fname, int *lineNum);
// A y/n key into a qAttrib bit.
void addBinaryAttributes(const char *fname, int *lineNum, struct queueInfoEnt *qp, const struct keymap *key,
                         int bit, const char *keyName);
// "... [LOAN_DURATION[n]]" into ownership and loan_duration. 0 or -1.
int parse_ownership(struct queueInfoEnt *qp, const char *text);

// ---- Queue user and host lists ---------------------------------------------------

// The checked list text of a USERS (kind 1) or HOSTS (kind 2) value: a new
// string the caller frees, or null when no word was valid (vnserrno
// SE_NO_MEM when memory ran out). Refused words are logged with fname,
// section and lineNum.
char *parseGroups(const char *value, const char *fname, int lineNum, const char *section, int kind, int options);
// 1 when word is a first execution host mark ("name!") that is refused (the
// caller skips the word); 0 otherwise, the mark removed from word and
// *haveFirst set when it was one.
int parseQFirstHost(char *word, int *haveFirst, const char *caller, int lineNum, const char *fname,
                    const char *section);
// -1 when word is a host group standing for all hosts and such a group or
// "others" was already given (*hasAllOthers), else 0 (setting the flag for
// such a group).
int checkAllOthers(const char *word, int *hasAllOthers);

// ---- Queues ------------------------------------------------------------------------

// Reads one Queue section into the work table; false when the queue was
// dropped (vnserrno SE_NO_MEM when memory ran out).
bool do_Queues(struct lsConf *conf, const char *fname, int *lineNum, struct vnInfo *info, int options);
// Appends a copy of *qp to the work table, which takes over its members;
// false with SE_NO_MEM (the members released) when memory runs out.
bool addQueue(struct queueInfoEnt *qp, const char *fname, int lineNum);
// The next word of *line, ending just after a "(" or just before a ")" that
// is not its first character; *line moves past it. The word lives in a
// buffer of the library that the next call overwrites; null at the end.
char *a_getNextWord_(char **line);

}  // extern "C"

#endif
