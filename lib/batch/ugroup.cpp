// User groups of the scheduler: the user-group query and the administration
// of groups and of user job limits.
#include <grp.h>
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "batch/batch_xdr.h"
#include "core/cedge.h"
#include "batch/schedconn.h"
#include "batch/schedquery.h"
#include "core/identity.h"
#include "vorn/batch_error.h"
#include "vorn/vnsched.h"

namespace {

using vorn::InfoRequest;
using vorn::SchedReply;

// Most groups one user-group query may name.
constexpr int MAX_UGROUP_NAMES = 10240;
// Longest user-group name: 159 characters.
constexpr size_t MAX_UGROUP_NAME = 159;
// Room for a user-group request or administration request.
constexpr size_t UGROUP_REQUEST_BYTES = 16384;

// Shared by the text fields that init_groupInfoEnt sets, so it must not be written to or freed
// through any of those records.
char emptyText[] = "";

ugroupInfoReply ugroupReply{};
// The record of the calls that build their request from arguments; made
// afresh for each call, so that no value of an earlier call is sent again.
groupInfoEnt workGroup{};

// Returns a reference to the one static record. The setters store their callers' pointers in it,
// so they stay there after the call until the next reset, and two calls at the same time would mix
// their values.
groupInfoEnt &freshWorkGroup()
{
    workGroup = groupInfoEnt{};
    init_groupInfoEnt(&workGroup);
    return workGroup;
}

bool knownUser(const char *name)
{
    uid_t uid;
    return getUid(name, &uid) == 0;
}

// Sets vnserrno and returns the same code, so a caller can read the reason for a refusal from
// either place.
int refuse(int code)
{
    vnserrno = code;
    return code;
}

bool empty(const char *s)
{
    return s == nullptr || s[0] == '\0';
}

// The user's name travels in memberList and the group keeps its initial text; opCode alone tells
// the two kinds of user limit apart. A limit of 0 is accepted.
int userlimit(char *user, int limit, int opCode)
{
    if (user == nullptr || !knownUser(user))
        return refuse(SE_BAD_USER);
    if (limit < 0)
        return refuse(SE_BAD_ARG);
    groupInfoEnt &ug = freshWorkGroup();
    ug.ujob_limit = limit;
    ug.memberList = user;
    return confUgrp(&ug, opCode);
}

// A failure of checkMembers is reported as SE_BAD_USER whatever code it gave, unlike in
// vnUGCreate, which passes the code on.
int changeMembers(char *group, char *members, int opCode)
{
    if (empty(group) || empty(members) || checkMembers(members, group) != 0)
        return refuse(SE_BAD_USER);
    // This asks the scheduler, so a membership change costs two exchanges: the query for the group
    // and then the change itself. The query also overwrites the reply record that vnUGInfo hands
    // out.
    if (is_systemgroup(group))
        return refuse(SE_SYSTEM_GROUP);
    groupInfoEnt &ug = freshWorkGroup();
    ug.group = group;
    ug.memberList = members;
    return confUgrp(&ug, opCode);
}

}  // namespace

extern "C" {

// Returns a pointer to one static record, which the caller must not free and which a later query
// writes over, including the query inside is_systemgroup. Null means failure, with the scheduler's
// own code in vnserrno when it answered with one.
struct ugroupInfoReply *vnUGInfo(char **groups, int ngroups, int options)
try {
    if (ngroups < 0 || ngroups > MAX_UGROUP_NAMES) {
        vnserrno = SE_BAD_ARG;
        return nullptr;
    }
    InfoRequest ask;
    char user[1024];
    if (getUser(user, sizeof user) != 0) {
        vnserrno = SE_NO_USER;
        return nullptr;
    }
    ask.user = user;
    // A null name, or a null array with a positive count, is sent as an empty entry, so the number
    // of entries still agrees with numNames.
    for (int i = 0; i < ngroups; i++)
        ask.entries.emplace_back(groups != nullptr && groups[i] != nullptr ? groups[i] : "");
    ask.numNames = ngroups;
    // The names decide the flag, not the caller: naming groups clears ALL_USERGRP and naming none
    // sets it.
    ask.options = ngroups > 0 ? (options & ~ALL_USERGRP) : (options | ALL_USERGRP);

    std::vector<char> request;
    if (!vorn::encodeRequest(VN_UGRP_INFO, ask.record(), vorn::codec<xdr_infoReq>, nullptr, UGROUP_REQUEST_BYTES,
                             request))
        return nullptr;
    SchedReply reply;
    if (!vorn::askSched(request, (options & ESTREAM_INFO) ? "ugroups.bin" : nullptr, nullptr, reply))
        return nullptr;
    // SE_BAD_GROUP does not end the query: the reply is still decoded and returned, with that code
    // left in vnserrno. A caller should therefore test the pointer before the error code.
    vnserrno = reply.hdr.opCode;
    if (vnserrno != 0 && vnserrno != SE_BAD_GROUP)
        return nullptr;
    if (!vorn::decodeReply(reply, &ugroupReply, vorn::codec<xdr_ugroupInfoReply>))
        return nullptr;
    return &ugroupReply;
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr, vnserrno, SE_NO_MEM);
}

void init_groupInfoEnt(struct groupInfoEnt *ug)
{
    ug->group = emptyText;
    ug->memberList = emptyText;
    ug->admin = emptyText;
    ug->user_shares = emptyText;
    ug->group_slots = emptyText;
    ug->max_slots = INFINIT_INT;
    ug->ujob_limit = INFINIT_INT;
    ug->max_jobs = INFINIT_INT;
    ug->max_gpus = INFINIT_INT;
}

// Splits the text at blanks, tabs and newlines. Returns 0 when the list is acceptable, SE_BAD_USER
// when it is null, has no word or names the group itself, SE_BAD_GROUP for a refused "@system",
// and -1 when memory runs out. Whether the words are known users is not looked up here.
int checkMembers(const char *members, const char *group)
try {
    if (members == nullptr)
        return SE_BAD_USER;
    bool anyWord = false;
    const std::string text = members;
    size_t pos = 0;
    while ((pos = text.find_first_not_of(" \t\n", pos)) != std::string::npos) {
        const size_t end = text.find_first_of(" \t\n", pos);
        const std::string word = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        anyWord = true;
        if (group != nullptr && word == group)
            return SE_BAD_USER;
        // After the last word end is npos, and a search from npos finds nothing, so the loop
        // stops.
        pos = end;
    }
    if (!anyWord)
        return SE_BAD_USER;
    // The whole text is compared, so the rule covers "@system" standing alone: it needs a group
    // name that the system's group database knows.
    if (text == "@system" && (group == nullptr || getgrnam(group) == nullptr))
        return SE_BAD_GROUP;
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1, vnserrno, SE_NO_MEM);
}

int is_systemgroup(char *group)
try {
    char *names[] = {group};
    ugroupInfoReply *reply = vnUGInfo(names, 1, 0);
    for (int i = 0; reply != nullptr && i < reply->ngroups; i++) {
        if (reply->groups[i].attr != 0)
            return 1;
    }
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(0, vnserrno, SE_NO_MEM);
}

// Returns the scheduler's code, which is also left in vnserrno, 0 being success; -1 means that the
// request could not be built or exchanged. The caller's authentication is gathered first and goes
// with the request.
int confUgrp(struct groupInfoEnt *ug, int opCode)
try {
    vnAuth auth{};
    if (getAuthTokens(&auth, nullptr) != 0)
        return refuse(SE_BAD_USER);
    // Sent from a copy: the caller's record keeps its own pointers.
    groupInfoEnt body = *ug;
    if (body.group_slots == nullptr)
        body.group_slots = emptyText;
    std::vector<char> request;
    if (!vorn::encodeRequest(opCode, &body, vorn::codec<xdr_groupInfoEnt>, &auth, UGROUP_REQUEST_BYTES, request))
        return -1;
    SchedReply reply;
    if (!vorn::askSched(request, nullptr, nullptr, reply))
        return -1;
    vnserrno = reply.hdr.opCode;
    return vnserrno;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1, vnserrno, SE_NO_MEM);
}

// Checks run from name to administrator to limits to members, and the first failure decides the
// code. A name of 159 characters passes and one of 160 is refused; "all", "others" and "null" are
// refused in any letter case. The limits must be set, for instance by init_groupInfoEnt, since a
// negative one is refused.
int vnUGCreate(struct groupInfoEnt *ug)
try {
    if (ug == nullptr || empty(ug->group) || strlen(ug->group) > MAX_UGROUP_NAME ||
        strcasecmp(ug->group, "all") == 0 || strcasecmp(ug->group, "others") == 0 ||
        strcasecmp(ug->group, "null") == 0)
        return refuse(SE_BAD_UGROUP_NAME);
    if (!empty(ug->admin) && !knownUser(ug->admin))
        return refuse(SE_BAD_USER);
    if (ug->max_slots < 0 || ug->ujob_limit < 0 || ug->max_jobs < 0 || ug->max_gpus < 0)
        return refuse(SE_BAD_LIMIT);
    if (ug->memberList == nullptr)
        return refuse(SE_BAD_USER);
    if (const int cc = checkMembers(ug->memberList, ug->group); cc != 0)
        return refuse(cc);
    return confUgrp(ug, VN_UGRP_CREATE);
} catch (const std::exception &) {
    return vorn::memoryFailure(-1, vnserrno, SE_NO_MEM);
}

int vnUGDelete(char *group)
{
    if (empty(group))
        return refuse(SE_BAD_UGROUP_NAME);
    groupInfoEnt &ug = freshWorkGroup();
    ug.group = group;
    return confUgrp(&ug, VN_UGRP_DELETE);
}

int vnUGAdmin(char *group, char *admin)
try {
    if (empty(group) || admin == nullptr)
        return refuse(SE_BAD_UGROUP_NAME);
    if (!knownUser(admin) || strcmp(admin, group) == 0)
        return refuse(SE_BAD_USER);
    groupInfoEnt &ug = freshWorkGroup();
    ug.group = group;
    ug.admin = admin;
    return confUgrp(&ug, VN_UGRP_ADMIN);
} catch (const std::exception &) {
    return vorn::memoryFailure(-1, vnserrno, SE_NO_MEM);
}

int vnUGAddMembers(char *group, char *members)
{
    return changeMembers(group, members, VN_UGRP_ADDMEMBER);
}

int vnUGDelMembers(char *group, char *members)
{
    return changeMembers(group, members, VN_UGRP_DELMEMBER);
}

// Accepts -1 for the three limits, whereas vnUGCreate and vnUGUserLimit refuse anything below 0.
// All three values are sent together, so a caller changing one must supply the others too.
int vnUGGroupLimit(char *group, int limit, int max_jobs, int max_gpus)
{
    if (empty(group) || limit < -1 || max_jobs < -1 || max_gpus < -1)
        return refuse(SE_BAD_LIMIT);
    groupInfoEnt &ug = freshWorkGroup();
    ug.group = group;
    ug.max_slots = limit;
    ug.max_jobs = max_jobs;
    ug.max_gpus = max_gpus;
    return confUgrp(&ug, VN_UGRP_GRPLIMIT);
}

int vnUGUserLimit(char *group, int limit)
{
    if (empty(group) || limit < 0)
        return refuse(SE_BAD_LIMIT);
    groupInfoEnt &ug = freshWorkGroup();
    ug.group = group;
    ug.ujob_limit = limit;
    return confUgrp(&ug, VN_UGRP_ULIMIT);
}

int vnUserLimit(char *user, int limit)
try {
    return userlimit(user, limit, VN_USER_LIMIT);
} catch (const std::exception &) {
    return vorn::memoryFailure(-1, vnserrno, SE_NO_MEM);
}

int vnUserPendLimit(char *user, int limit)
try {
    return userlimit(user, limit, VN_USER_PEND_LIMIT);
} catch (const std::exception &) {
    return vorn::memoryFailure(-1, vnserrno, SE_NO_MEM);
}

}  // extern "C"
