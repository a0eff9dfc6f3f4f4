// The YAML configuration as batch records: its general, scale and cluster keys
// as the batch parameters, its user groups and users as user limits, and the
// hosts and host groups a caller built from it, registered in the store that
// the text readers share.
#include "conf/confstore.h"
#include "core/cedge.h"
#include "conf/yamlvalues.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "vorn/batch_error.h"
#include "vorn/batch_params.h"
#include "vorn/cgroup.h"
#include "vorn/log.h"
#include "vorn/vnsched.h"
#include "vorn/yamlconf.h"

using namespace vorn::conf;

namespace {

// Defaults the YAML configuration gives where the text file leaves a
// parameter unset (the scheduling interval's is in the public header).
constexpr int YAML_JM_INTERVAL = 3;
// Like the two constants around it, this goes in just when processParamConf creates a parameter
// record. A record left by a text read keeps its own value.
constexpr int YAML_MAX_STREAM_RECORDS = 100000;
constexpr char YAML_HOST_SPEC[] = "xeon";
// The estream and periodic task intervals come in pairs of default and minimum. A positive value
// below the minimum is not raised to it: it is logged and the default stays.
constexpr int DEFAULT_ESTREAM_INTERVAL = 30;
constexpr int MIN_ESTREAM_INTERVAL = 10;
constexpr int DEFAULT_PERIODIC_TASK_INTERVAL = 600;
constexpr int MIN_PERIODIC_TASK_INTERVAL = 30;
// INFINIT_INT itself stands for "no limit", as in yamlLimit, so the highest job id stops one below
// it.
constexpr int MAX_MAX_JOBID = INFINIT_INT - 1;
constexpr int MIN_JOBCLEAN = 10;
constexpr int DEFAULT_JOBCLEAN = 2000;
// A job failure window of this many seconds when none is given.
constexpr int DEFAULT_FAIL_DURATION = 300;
// What a YAML user's negative slot or pending limit stands for.
constexpr int NEGATIVE_USER_LIMIT = INFINIT_INT - 1;

// Replaces an owned text with a copy of value. False when memory runs out
// (the old text stays).
bool replaceText(char **field, const char *value)
{
    // The copy is made before the old text is freed, so a failure leaves the field usable, and
    // value may even be the text the field already holds. value must not be null.
    char *copy = strdup(value);
    if (copy == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "processParamConf", "malloc",
                 static_cast<int>(std::strlen(value) + 1));
        return false;
    }
    std::free(*field);
    *field = copy;
    return true;
}

// stat follows symbolic links, so a link to a directory counts as one. A path that can't be
// examined counts as no directory.
bool isDirectory(const char *path)
{
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Most keys here overwrite a field just when they hold a usable value, so what a text read or an
// earlier call put there survives an absent key. The two intervals with a minimum and estream_dir
// differ: they go back to their defaults first, on every call.
void applyGeneral(const params &g, parameterInfo *p)
{
    static const char fn[] = "processParamConf";
    if (g.sched_interval > 0)
        p->schedInterval = g.sched_interval;
    if (g.jm_interval > 0)
        p->jmInterval = g.jm_interval;
    // A size of 1 or less and the "no limit" value INFINIT_INT both leave the earlier array size
    // in place.
    if (g.max_array_size > 1 && g.max_array_size != INFINIT_INT)
        p->maxJobArraySize = g.max_array_size;
    if (yamlPresent(g.default_queue))
        replaceText(&p->defaultQueues, g.default_queue);
    if (g.clean_period > 0)
        p->cleanPeriod = g.clean_period;
    // This key arrives as text, so it must pass the strict integer test and be above zero. A text
    // such as "0" or "ten" is logged and the earlier duration stays.
    if (yamlPresent(g.idle_action_trigger_duration)) {
        int v = 0;
        if (yamlInt(g.idle_action_trigger_duration, &v) && v > 0)
            p->idle_action_trigger_duration = v;
        else
            vnSysLog(LOG_WARNING, "%s: idle_action_trigger_duration is incorrect. Ignored", fn);
    }
    // Here just a lower-case "y" at the start counts, so "yes" turns the switch on and "Yes" does
    // not. No value turns it off again: the field keeps what it had.
    if (yamlLowerYes(g.elastic_job))
        p->elastic_job = 1;
    if (yamlLowerYes(g.gpu_share_spread))
        p->gpu_share_spread = 1;
    if (yamlNotEmpty(g.windows_mapping_account))
        replaceText(&p->windows_mapping_account, g.windows_mapping_account);
    // The parser writes its three fields together or not at all, so a text without a positive rate
    // leaves earlier limits alone.
    if (yamlPresent(g.job_fail_close_host))
        getHostExceptParams(g.job_fail_close_host, p);

    // With the default of 30 and the minimum of 10, a value of 5 is logged and gives 30, 10 gives
    // 10, and 0 or a negative value gives 30 without a message.
    p->estream_interval = DEFAULT_ESTREAM_INTERVAL;
    if (g.estream_interval > 0 && g.estream_interval < MIN_ESTREAM_INTERVAL)
        vnSysLog(LOG_WARNING, "%s: the minim value of estream_interval is %d; ignored", fn, MIN_ESTREAM_INTERVAL);
    else if (g.estream_interval >= MIN_ESTREAM_INTERVAL)
        p->estream_interval = g.estream_interval;

    // The default is an owned copy like any other text of the record, so
    // that a later read or release can free whichever is there.
    replaceText(&p->estream_dir, VN_DEFAULT_ESTREAM_DIR);
    // The default is already in place, so a path that is no directory costs a warning and the
    // record still has a directory text.
    if (yamlPresent(g.estream_dir)) {
        if (isDirectory(g.estream_dir))
            replaceText(&p->estream_dir, g.estream_dir);
        else
            vnSysLog(LOG_WARNING, "%s: the estream_dir <%s> does not exist or not a directory", fn, g.estream_dir);
    }

    // This follows the same pattern as estream_interval: 20 is logged and gives 600, 30 gives 30,
    // and 0 or less gives 600 silently.
    p->max_periodic_task_interval = DEFAULT_PERIODIC_TASK_INTERVAL;
    if (g.max_periodic_task_interval > 0 && g.max_periodic_task_interval < MIN_PERIODIC_TASK_INTERVAL)
        vnSysLog(LOG_WARNING, "%s: the minim value of max_periodic_task_interval is %d; ignored", fn,
                 MIN_PERIODIC_TASK_INTERVAL);
    else if (g.max_periodic_task_interval >= MIN_PERIODIC_TASK_INTERVAL)
        p->max_periodic_task_interval = g.max_periodic_task_interval;

    if (yamlNotEmpty(g.job_spool_dir))
        replaceText(&p->pjobSpoolDir, g.job_spool_dir);
}

// scale_pend_time is the switch for the whole section. Unless it is above zero, the other scale
// keys are not read and the record keeps its earlier scale fields.
void applyScale(const scale &s, parameterInfo *p)
{
    if (s.scale_pend_time <= 0)
        return;
    p->scale_pend_time = s.scale_pend_time;
    if (s.scale_idle_time > 0)
        p->scale_idle_time = s.scale_idle_time;
    // These three numbers are copied without a range test, so zero or a negative value replaces
    // the earlier one, unlike the times before and after them.
    p->scale_max_hosts = s.scale_max_slots;
    p->scale_up_buffer = s.scale_up_buffer;
    p->scale_down_buffer = s.scale_down_buffer;
    if (yamlPresent(s.scale_up_action))
        replaceText(&p->scale_up_action, s.scale_up_action);
    if (yamlPresent(s.scale_down_action))
        replaceText(&p->scale_down_action, s.scale_down_action);
    if (yamlPresent(s.scale_queues))
        replaceText(&p->scale_queues, s.scale_queues);
    if (s.scale_sched_interval > 0)
        p->scale_sched_interval = s.scale_sched_interval;
}

// Covers the cluster keys and the remaining parameters. As in applyGeneral, most absent keys keep
// the earlier value, but the accept interval, the cgroup setting, the egroup interval and
// max_jobclean are written on every call.
void applyRest(const vornConf &conf, parameterInfo *p)
{
    static const char fn[] = "processParamConf";
    const params &g = conf.params;
    if (yamlPresent(conf.cluster.localdir))
        replaceText(&p->localdir, conf.cluster.localdir);
    if (yamlPresent(conf.cluster.env_prefix))
        replaceText(&p->env_prefix, conf.cluster.env_prefix);
    if (yamlPresent(g.preemptable_resources))
        replaceText(&p->preemptableResources, g.preemptable_resources);
    // This test must come after preemptableResources is set, because it looks at the record and
    // not at the key. Resources kept from an earlier read therefore turn suspension off as well.
    if (yamlYes(g.preemption_suspend)) {
        if (p->preemptableResources != nullptr) {
            vnSysLog(LOG_WARNING, "%s: When preemtable resources are defined, preemption_suspend is turned off", fn);
            p->preempt_slot_suspend = 0;
        } else {
            p->preempt_slot_suspend = 1;
        }
    }
    if (yamlYes(conf.cluster.job_rusage_override))
        p->job_rusage_override = 1;
    // Assigned without a test, so a zero here replaces an accept interval that a text read had
    // set. The terminate interval after it needs a positive value.
    p->jobAcceptInterval = g.job_accept_interval;
    if (g.job_terminate_interval > 0)
        p->jobTerminateInterval = g.job_terminate_interval;
    if (yamlNotEmpty(g.mailprog))
        replaceText(&p->mailprog, g.mailprog);
    if (yamlNotEmpty(g.mailserver))
        replaceText(&p->mailserver, g.mailserver);
    if (yamlNotEmpty(g.mailto))
        replaceText(&p->mailto, g.mailto);
    if (g.mailsize_limit > 0)
        p->mailsize_limit = g.mailsize_limit;
    if (yamlYes(g.user_view_alljobs))
        p->user_view_alljobs = 1;
    // The text is turned into its numeric form and stored on each call, whatever the record held
    // before.
    p->cgroup = cgroup_str2int(g.cgroup);
    if (yamlLowerYes(g.mailonmaster))
        p->mailonmaster = 1;
    if (g.max_vndata_num > 0)
        p->maxEventFileNum = g.max_vndata_num;
    if (g.max_vnacct_num > 0)
        p->maxAcctArchiveNum = g.max_vnacct_num;
    if (g.max_stream_records > 0)
        p->maxStreamRecords = g.max_stream_records;
    if (g.max_vndata_job_num > 0)
        p->maxNumJobs = g.max_vndata_job_num;
    p->egroup_update_interval = g.egroup_update_interval;
    if (yamlYes(g.dedicated_queue_include_unavail))
        p->dedicated_queue_include_unavail = 1;
    // Both ends of the range are allowed. A text that is no integer, or a number outside the
    // range, is logged and the earlier maxJobId stays.
    if (yamlPresent(g.max_jobid)) {
        int v = 0;
        if (yamlInt(g.max_jobid, &v) && v >= MIN_MAX_JOBID && v <= MAX_MAX_JOBID)
            p->maxJobId = v;
        else
            vnSysLog(LOG_WARNING, "%s: max_jobid must be between %d and %d", fn, MIN_MAX_JOBID, MAX_MAX_JOBID);
    }
    // A value below the minimum is replaced by the default and not raised: 9 gives 2000, while 10
    // gives 10. The record's earlier value is never kept.
    p->max_jobclean = g.max_jobclean >= MIN_JOBCLEAN ? g.max_jobclean : DEFAULT_JOBCLEAN;
}

// ---- Ownership of the work tables ---------------------------------------------

// A copy of a group that owns every text the group release frees.
groupInfoEnt *copyGroup(const groupInfoEnt &source)
{
    auto *copy = static_cast<groupInfoEnt *>(std::calloc(1, sizeof(groupInfoEnt)));
    if (copy == nullptr)
        return nullptr;
    *copy = source;
    // The administrator text is no member the release frees: it is not kept.
    copy->admin = nullptr;
    // After the structure copy, both groups point at the same texts. The loop swaps each pointer
    // in the copy for a text of its own.
    bool ok = true;
    // The loop goes on after a failed strdup on purpose. Stopping early would leave later fields
    // pointing at the source's texts, and freeGroupInfo below would then free texts the copy
    // doesn't own. A failed field is null by then.
    for (char **text : {&copy->group, &copy->memberList, &copy->user_shares, &copy->group_slots}) {
        if (*text != nullptr) {
            *text = strdup(*text);
            ok = ok && *text != nullptr;
        }
    }
    if (!ok) {
        freeGroupInfo(copy);
        std::free(copy);
        return nullptr;
    }
    return copy;
}

// After a text read the work tables hold shells whose texts belong to the
// read's result. The conversions below replace and release work records, so
// the tables first take copies of their own; the result keeps its texts.
bool ownGroupTable(groupInfoEnt **table, int count)
{
    // The work is done in two passes. Copies are collected first, while the table is untouched, so
    // running out of memory halfway frees the copies and leaves the table as it was.
    std::vector<groupInfoEnt *> copies;
    for (int i = 0; i < count; ++i) {
        groupInfoEnt *copy = copyGroup(*table[i]);
        if (copy == nullptr) {
            for (groupInfoEnt *c : copies) {
                freeGroupInfo(c);
                std::free(c);
            }
            return false;
        }
        copies.push_back(copy);
    }
    for (int i = 0; i < count; ++i) {
        // Just the shell is freed, not its texts: those still belong to the result of the read.
        std::free(table[i]);
        table[i] = copies[static_cast<std::size_t>(i)];
    }
    tablesChanged();
    return true;
}

// Gives the work users and user groups texts of their own, or changes nothing and returns false.
// The steps that can run out of memory come first, and the final assignment of names can't fail.
// It must run before the users result is replaced, since that releases the texts the tables may
// share.
bool ownWorkUsers()
{
    // Without a handover the tables own their texts already, so a second call does nothing.
    // Copying again would lose the first copies.
    if (!usersHandedOver)
        return true;
    std::vector<char *> names;
    for (int i = 0; i < numofusers; ++i) {
        // A user without a name gets a null entry in names, which keeps the positions of names and
        // users in step. Freeing a null entry later does no harm.
        char *copy = users[i]->user != nullptr ? strdup(users[i]->user) : nullptr;
        if (users[i]->user != nullptr && copy == nullptr) {
            for (char *n : names)
                std::free(n);
            return false;
        }
        names.push_back(copy);
    }
    if (!ownGroupTable(usergroups, numofugroups)) {
        for (char *n : names)
            std::free(n);
        return false;
    }
    // The old name pointers are overwritten without being freed, because they belong to the result
    // of the read.
    for (int i = 0; i < numofusers; ++i)
        users[i]->user = names[static_cast<std::size_t>(i)];
    usersHandedOver = false;
    return true;
}

// The host counterpart of ownWorkUsers: host copies and group copies must both succeed before a
// host in the table changes. On failure the host copies are freed and the flag stays set, so a
// later call tries again.
bool ownWorkHosts()
{
    if (!hostsHandedOver)
        return true;
    std::vector<hostInfoEnt> copies(static_cast<std::size_t>(numofhosts));
    for (int i = 0; i < numofhosts; ++i) {
        initHostInfo(&copies[static_cast<std::size_t>(i)]);
        if (copyHostInfo(&copies[static_cast<std::size_t>(i)], hosts[i]) != 0) {
            for (int j = 0; j < i; ++j)
                freeHostInfo(&copies[static_cast<std::size_t>(j)]);
            return false;
        }
    }
    if (!ownGroupTable(hostgroups, numofhgroups)) {
        for (hostInfoEnt &h : copies)
            freeHostInfo(&h);
        return false;
    }
    // The copy goes into the existing host structure, so pointers to a work host stay valid while
    // its contents change. Ownership of the copied texts moves to the table; the vector later
    // frees just its own array.
    for (int i = 0; i < numofhosts; ++i)
        *hosts[i] = copies[static_cast<std::size_t>(i)];
    tablesChanged();
    hostsHandedOver = false;
    return true;
}

// The entries must own their texts, so ownWorkHosts has to come before this for host groups.
// Otherwise freeGroupInfo would free texts that the hosts result still uses.
void releaseGroups(groupInfoEnt **table, int *count)
{
    for (int i = 0; i < *count; ++i) {
        freeGroupInfo(table[i]);
        std::free(table[i]);
        table[i] = nullptr;
    }
    *count = 0;
    tablesChanged();
}

// Appends a copy of group to a group table: 0, -1 when the table is full
// (logged) or memory runs out.
int appendGroupCopy(groupInfoEnt **table, int *count, const groupInfoEnt &group, const char *fn)
{
    // The two failures differ in vnserrno: a full table gives SE_CONF_WARNING, lack of memory
    // SE_NO_MEM. The callers in the conversions carry on after the first and give up after the
    // second.
    if (*count >= MAX_GROUPS) {
        vnSysLog(LOG_WARNING, "%s: The number of configured groups reaches the limit <%d>; ignoring the group <%s>", fn,
                 MAX_GROUPS, group.group != nullptr ? group.group : "");
        vnserrno = SE_CONF_WARNING;
        return -1;
    }
    groupInfoEnt *copy = copyGroup(group);
    if (copy == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", static_cast<int>(sizeof(groupInfoEnt)));
        vnserrno = SE_NO_MEM;
        return -1;
    }
    table[(*count)++] = copy;
    tablesChanged();
    return 0;
}

// ---- Users --------------------------------------------------------------------

// A limit of a YAML user or group: unlimited unless the text is an integer
// (a text that is no integer counts as absent); a negative one gives
// negative.
int yamlLimit(const char *text, int negative)
{
    // With negative set to NEGATIVE_USER_LIMIT, "20" gives 20, "0" gives 0, "-5" gives INFINIT_INT
    // - 1, and a null text or "abc" gives INFINIT_INT.
    int v = 0;
    if (!yamlInt(text, &v))
        return INFINIT_INT;
    return v < 0 ? negative : v;
}

// Always returns false, so that a function returning bool can log, set SE_CONF_FATAL and leave in
// one statement. Functions returning a pointer call it and then return null themselves.
bool noMemory(const char *fn, const char *what, std::size_t bytes)
{
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, what, static_cast<int>(bytes));
    vnserrno = SE_CONF_FATAL;
    return false;
}

// Brings the users of the work table into result: a name already there is
// updated in place, a new one appended as a copy the result owns.
bool mergeUsers(userConf *result)
{
    static const char fn[] = "processUserConf";
    // Maps a name to its position in the result. If the result already holds a name twice, emplace
    // keeps the first position, and that entry is the one updated.
    std::unordered_map<std::string, int> at;
    for (int i = 0; i < result->numUsers; ++i)
        if (result->users[i].user != nullptr)
            at.emplace(result->users[i].user, i);
    // This is an upper bound: a new name that appears twice in the work table counts twice here
    // but is appended once. The array may get a spare slot but is never too short.
    int added = 0;
    for (int i = 0; i < numofusers; ++i)
        if (users[i]->user == nullptr || at.find(users[i]->user) == at.end())
            ++added;
    if (added > 0) {
        const std::size_t bytes = static_cast<std::size_t>(result->numUsers + added) * sizeof(userInfoEnt);
        auto *grown = static_cast<userInfoEnt *>(std::realloc(result->users, bytes));
        if (grown == nullptr)
            return noMemory(fn, "realloc", bytes);
        // Stored at once, because realloc may have moved the array and released the old one.
        // numUsers has not grown yet, so the new slots don't count as users until they are filled.
        result->users = grown;
    }
    // For example, with a and b in the result and b and c in the work table, one slot is added, b
    // is rewritten at position 1, c goes to position 2, and numUsers becomes 3.
    for (int i = 0; i < numofusers; ++i) {
        const userInfoEnt &work = *users[i];
        auto found = work.user != nullptr ? at.find(work.user) : at.end();
        userInfoEnt *target = found != at.end() ? &result->users[found->second] : &result->users[result->numUsers];
        // The name is copied before the target is released, so running out of memory here leaves
        // the existing entry whole.
        char *name = work.user != nullptr ? strdup(work.user) : nullptr;
        if (work.user != nullptr && name == nullptr)
            return noMemory(fn, "malloc", std::strlen(work.user) + 1);
        if (found != at.end())
            freeUserInfo(target);
        *target = work;
        target->user = name;
        // Recording the new name makes a later work user of the same name update this entry
        // instead of adding another.
        if (found == at.end()) {
            if (name != nullptr)
                at.emplace(name, result->numUsers);
            ++result->numUsers;
        }
    }
    return true;
}

// Makes record the store's users or hosts result. The record it replaces is
// the library's: it goes with everything it holds. The caller has first given
// the work tables copies of the texts they shared with it.
template <typename Conf>
void takeResult(Conf *&result, Conf *record, void (*release)(Conf *, int))
{
    // A caller may pass in the record that is already the store's. Releasing it then would leave
    // the store pointing at freed memory, hence the comparison.
    if (result != nullptr && result != record) {
        release(result, 1);
        std::free(result);
    }
    result = record;
}

// ---- Host groups ----------------------------------------------------------------

// False when memory runs out before conf could replace the hosts result.
bool takeHostContext(hostConf *conf, clusterConf *cluster)
{
    // The cluster data is brought up to date in every case, even when the hosts result stays the
    // same or memory runs out afterwards.
    updateClusterConf(cluster);
    if (conf == nullptr || conf == hConf)
        return true;
    // The order matters: takeResult frees the old hosts result, and the work hosts may still share
    // its texts until they have copies of their own.
    if (!ownWorkHosts())
        return false;
    takeResult(hConf, conf, freeHConf);
    return true;
}

}  // namespace

// Reads up to three blank-separated words: a failure rate, a window in minutes and a type. "5 10
// 1" gives rate 5, 600 seconds and type 1; "5" alone gives rate 5, 300 seconds and type 0.
extern "C" void getHostExceptParams(const char *text, struct parameterInfo *param)
try {
    if (text == nullptr || param == nullptr)
        return;
    const std::vector<std::string> words = yamlWords(text);
    int rate = 0;
    // The rate is required. Without a positive one the function leaves param untouched, so limits
    // set earlier remain.
    if (words.empty() || !yamlInt(words[0].c_str(), &rate) || rate <= 0)
        return;
    int duration = DEFAULT_FAIL_DURATION;
    int minutes = 0;
    if (words.size() > 1 && yamlInt(words[1].c_str(), &minutes)) {
        // Minutes become seconds in 64 bits: a window past the 32-bit range
        // is no window and takes the default.
        const std::int64_t seconds = static_cast<std::int64_t>(minutes) * 60;
        // Zero or negative minutes also keep the default window, as does a second word that is no
        // integer.
        if (seconds > 0 && seconds <= INFINIT_INT - 1)
            duration = static_cast<int>(seconds);
    }
    int type = 0;
    if (words.size() > 2 && !yamlInt(words[2].c_str(), &type))
        type = 0;
    // The fields are written after all parsing is done, so a failed allocation in yamlWords can't
    // leave a half-updated record.
    param->hc_job_fail_rate = rate;
    param->hc_job_fail_duration = duration;
    param->hc_job_fail_type = type;
} catch (const std::exception &) {
    vorn::noteMemoryFailure(vnserrno, SE_NO_MEM);
}

// Creates the store's parameter record when there is none, then lays the YAML keys over it. The
// returned pointer is the store's own pConf, not a copy, and later calls return the same record
// while it exists.
extern "C" struct paramConf *processParamConf(struct vornConf *conf)
{
    static const char fn[] = "processParamConf";
    if (pConf == nullptr) {
        pConf = static_cast<paramConf *>(std::calloc(1, sizeof(paramConf)));
        if (pConf == nullptr) {
            noMemory(fn, "malloc", sizeof(paramConf));
            return nullptr;
        }
    }
    // The YAML defaults go in just when the record is new. After a text read, param exists and its
    // values are the base that the YAML keys change.
    if (pConf->param == nullptr) {
        auto *param = static_cast<parameterInfo *>(std::calloc(1, sizeof(parameterInfo)));
        if (param == nullptr) {
            noMemory(fn, "calloc", sizeof(parameterInfo));
            return nullptr;
        }
        // The general initialisation has to come first, since the assignments after it replace
        // some of the values it sets.
        initParameterInfo(param);
        param->schedInterval = YAML_SCHED_INTERVAL;
        param->jmInterval = YAML_JM_INTERVAL;
        param->jobAcceptInterval = 0;
        param->maxStreamRecords = YAML_MAX_STREAM_RECORDS;
        param->defaultHostSpec = strdup(YAML_HOST_SPEC);
        pConf->param = param;
    }
    // With no configuration the caller still gets a usable record, holding the defaults or what
    // was read before.
    if (conf == nullptr)
        return pConf;
    parameterInfo *p = pConf->param;
    applyGeneral(conf->params, p);
    applyScale(conf->scale, p);
    applyRest(*conf, p);
    return pConf;
}

// Makes userConf the store's users result, creating an empty one if none is given. It then applies
// the limits of YAML groups and users to the work table and finally merges that table into the
// result. Null means failure, with vnserrno set to SE_CONF_FATAL.
extern "C" struct userConf *processUserConf(struct vornConf *conf, struct userConf *userConf)
try {
    static const char fn[] = "processUserConf";
    // This must come before takeResult, which frees the old users result together with texts that
    // the work tables may still point at.
    if (!ownWorkUsers()) {
        noMemory(fn, "malloc", sizeof(groupInfoEnt));
        return nullptr;
    }
    if (userConf == nullptr) {
        userConf = static_cast<struct userConf *>(std::calloc(1, sizeof(struct userConf)));
        if (userConf == nullptr) {
            noMemory(fn, "malloc", sizeof(struct userConf));
            return nullptr;
        }
    }
    // From here on the store holds the record, even if a later step fails and null is returned, so
    // a caller must not free it after such a failure.
    takeResult(vorn::conf::uConf, userConf, freeUConf);
    // A work table that already has groups is kept. An empty one takes copies of the result's
    // groups; those that no longer fit are logged and skipped, and just lack of memory ends the
    // call.
    if (numofugroups == 0) {
        for (int i = 0; i < userConf->numUgroups; ++i)
            if (appendGroupCopy(usergroups, &numofugroups, userConf->ugroups[i], fn) != 0 && vnserrno == SE_NO_MEM) {
                vnserrno = SE_CONF_FATAL;
                return nullptr;
            }
    }
    if (conf == nullptr)
        return mergeUsers(userConf) ? userConf : nullptr;

    for (int i = 0; i < conf->ugroups_count; ++i) {
        const ugroup &g = conf->ugroups[i];
        if (g.name == nullptr)
            continue;
        // For a group a negative limit means unlimited, the same as no limit at all. A single
        // user's negative limit gives NEGATIVE_USER_LIMIT instead, one lower.
        const int jobLimit = yamlLimit(g.ujob_limit, INFINIT_INT);
        const int pendLimit = yamlLimit(g.upend_limit, INFINIT_INT);
        int count = 0;
        // A group's limits are applied to its members one by one, so the group is expanded into
        // names first. If that fails, this group is skipped and the next ones still count.
        char **members = expandGrp(g.name, &count, 1);
        if (members == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s() failed.", fn, "expandGrp");
            continue;
        }
        for (int m = 0; m < count; ++m) {
            if (!addUser(members[m], jobLimit, INFINIT_FLOAT, fn, 1, pendLimit)) {
                // The expanded names belong to this function and must be freed on the failure path
                // as well as after the loop.
                freeNames(members, count);
                vnserrno = SE_CONF_FATAL;
                return nullptr;
            }
        }
        freeNames(members, count);
    }
    for (int i = 0; i < conf->users_count; ++i) {
        const user &u = conf->users[i];
        if (u.name == nullptr)
            continue;
        if (!addUser(u.name, yamlLimit(u.ujob_limit, NEGATIVE_USER_LIMIT), INFINIT_FLOAT, fn, 1,
                     yamlLimit(u.upend_limit, NEGATIVE_USER_LIMIT))) {
            vnserrno = SE_CONF_FATAL;
            return nullptr;
        }
    }
    // The merge runs once, after every group and user has been added, so a failure before this
    // point leaves the users in the result as they were.
    return mergeUsers(userConf) ? userConf : nullptr;
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr, vnserrno, SE_CONF_FATAL);
}

// Makes hostConf the store's hosts result, creating an empty one if none is given, and fills the
// work hosts and host groups from it where they differ as tested below. The returned record
// belongs to the store.
extern "C" struct hostConf *processHostConf(struct vornConf *conf, struct hostConf *hostConf,
                                            struct clusterConf *clusterConf)
try {
    static const char fn[] = "processHostConf";
    (void)conf;
    if (!ownWorkHosts()) {
        noMemory(fn, "malloc", sizeof(hostInfoEnt));
        return nullptr;
    }
    if (hostConf == nullptr) {
        hostConf = static_cast<struct hostConf *>(std::calloc(1, sizeof(struct hostConf)));
        if (hostConf == nullptr) {
            noMemory(fn, "malloc", sizeof(struct hostConf));
            return nullptr;
        }
    }
    // The return value needs no test here: ownWorkHosts has already succeeded above, so the
    // copying inside has nothing left to do.
    takeHostContext(hostConf, clusterConf);
    // Hosts are added from the result just when the work table is empty; hosts already there stay
    // as they are.
    if (numofhosts == 0) {
        for (int i = 0; i < hostConf->numHosts; ++i) {
            if (!addHost(&hostConf->hosts[i], nullptr, 1)) {
                vnserrno = SE_CONF_FATAL;
                return nullptr;
            }
        }
    }
    // The group counts decide. With 3 groups in the result and 2 in the table, the 2 are released
    // and the 3 copied in. Equal counts, or a result without groups, leave the table alone.
    if (hostConf->numHgroups > 0 && hostConf->numHgroups != numofhgroups) {
        releaseGroups(hostgroups, &numofhgroups);
        for (int i = 0; i < hostConf->numHgroups; ++i)
            if (appendGroupCopy(hostgroups, &numofhgroups, hostConf->hgroups[i], fn) != 0 && vnserrno == SE_NO_MEM) {
                vnserrno = SE_CONF_FATAL;
                return nullptr;
            }
    }
    return hostConf;
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr, vnserrno, SE_CONF_FATAL);
}

// Rebuilds the member list of hg from its own text: exclusions are resolved first, then addMember
// takes the words one at a time and builds a new list. hg stays the caller's, but its memberList
// is freed and replaced.
extern "C" void checkHGroupMembers(struct groupInfoEnt *hg, struct hostConf *hostConf,
                                   struct clusterConf *clusterConf)
try {
    static const char fn[] = "checkHGroupMembers";
    if (hg == nullptr)
        return;
    // Out of memory the hosts result stays as it was; the members are still
    // checked against it.
    (void)takeHostContext(hostConf, clusterConf);
    // The text is copied before the list is freed, because the words are read from it while the
    // new list grows.
    std::string text = hg->memberList != nullptr ? hg->memberList : "";
    std::free(hg->memberList);
    hg->memberList = nullptr;
    const char *name = hg->group != nullptr ? hg->group : "";

    // A '~' marks an excluded host. On success the resolved list replaces the text; on failure the
    // text stays as written, with its '~', and is still handled below.
    if (text.find('~') != std::string::npos) {
        char *out = nullptr;
        if (resolveBatchNegHosts(text.c_str(), &out, 0) > 0)
            text = out;
        else
            vnSysLog(LOG_WARNING, "%s: hostgroup <%s> members definition error %s", fn, name, text.c_str());
        std::free(out);
    }
    // A text that still holds '~' after a failed resolution must not be taken as plain "all",
    // which would drop the exclusion. It goes word by word instead.
    if (searchAll(text.c_str()) && text.find('~') == std::string::npos) {
        addMember(hg, "all", 2, "vn.yaml", 0, "hostgroups", 0, 1);
    } else {
        // A refused word (a repeated host) is left out; the words after it
        // still count.
        for (const std::string &word : yamlWords(text.c_str()))
            addMember(hg, word.c_str(), 2, "vn.yaml", 0, "hostgroups", 0, 1);
    }
    // No word was accepted. The empty text takes the place of the null pointer, so readers of the
    // group find a list with nothing in it.
    if (hg->memberList == nullptr) {
        vnSysLog(LOG_WARNING, "%s: hostgroup <%s> members definition error %s", fn, name, text.c_str());
        hg->memberList = strdup("");
    }
} catch (const std::exception &) {
    vorn::noteMemoryFailure(vnserrno, SE_NO_MEM);
}

// Adds a copy of g to the work host groups, so g and its texts remain the caller's. Returns 0, or
// -1 when g is null, the table is full or memory runs out.
extern "C" int confAddHGroup(struct groupInfoEnt *g)
try {
    if (g == nullptr)
        return -1;
    // The new entry owns its texts, so the entries already in the table must own theirs too.
    // Otherwise a later release couldn't treat them alike.
    if (!ownWorkHosts())
        return -1;
    return appendGroupCopy(hostgroups, &numofhgroups, *g, "confAddHGroup");
} catch (const std::exception &) {
    return vorn::memoryFailure(-1, vnserrno, SE_NO_MEM);
}
