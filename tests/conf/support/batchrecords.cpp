// Batch records as lines that compare as a whole.
#include "conf/support/batchrecords.h"

#include <algorithm>
#include <cstdio>

#include "vorn/batch_params.h"

namespace vorn::test {

// Flattens parameter, user, host and queue records into text lines, so that two results compare by
// string equality and a mismatch can be shown as readable text. The one-field helpers settle the
// spelling: an unlimited value, a null pointer, masked-out bits and trailing blanks each get one
// fixed form. recordsOf gathers everything except the queues into a Records value; queueFields is
// called separately, and its lines go to the firstDifference that takes Lines. The order of the
// source arrays is kept, so equal entries in another order count as a difference.
std::string number(int v) { return v == INFINIT_INT ? "INF" : std::to_string(v); }

// Null becomes "(null)" while an empty string stays empty, so the two compare as different.
std::string text(const char *s) { return s != nullptr ? s : "(null)"; }

std::string bits(int attrib, int mask)
{
    // Eight hexadecimal digits, the "0x" and the terminator take 11 bytes, so a 32-bit value fits.
    // Zero prints as plain "0", because the # flag adds no prefix to it.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%#x", attrib & mask);
    return buf;
}

std::string list(const char *s)
{
    std::string t = text(s);
    // Only blanks at the end go: "a b " becomes "a b". The empty check must come first, since
    // back() on an empty string is undefined and a text of blanks alone shrinks to nothing.
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    return t;
}

// Each line starts with its field's name, so a reported difference says which parameter it is. The
// integers are printed raw rather than through number, so an unlimited value would show here as
// its figure and not as "INF".
Lines sharedParams(const parameterInfo *p)
{
    // The job-failure words and the cgroup mask have no key in the text file.
    return {"defaultQueues " + text(p->defaultQueues),
            "defaultHostSpec " + text(p->defaultHostSpec),
            "schedInterval " + std::to_string(p->schedInterval),
            "jmInterval " + std::to_string(p->jmInterval),
            "jobAcceptInterval " + std::to_string(p->jobAcceptInterval),
            "cleanPeriod " + std::to_string(p->cleanPeriod),
            "maxJobArraySize " + std::to_string(p->maxJobArraySize),
            "jobTerminateInterval " + std::to_string(p->jobTerminateInterval),
            "maxJobId " + std::to_string(p->maxJobId),
            "maxNumJobs " + std::to_string(p->maxNumJobs),
            "maxAcctArchiveNum " + std::to_string(p->maxAcctArchiveNum),
            "maxStreamRecords " + std::to_string(p->maxStreamRecords),
            "preemptableResources " + text(p->preemptableResources),
            "gpu_share_spread " + std::to_string(p->gpu_share_spread),
            "pjobSpoolDir " + text(p->pjobSpoolDir)};
}

Lines limitsOf(const userConf *conf)
{
    Lines out;
    // The user name goes straight into a std::string without passing through text, so it must not
    // be null.
    for (int i = 0; i < conf->numUsers; ++i)
        out.push_back(std::string(conf->users[i].user) + " " + std::to_string(conf->users[i].maxJobs) + " " +
                      std::to_string(conf->users[i].maxPEND));
    return out;
}

// A null member list reads "(none)" and an empty one leaves nothing after the colon, so the two
// differ. The group name itself must not be null.
Lines groupsOf(const groupInfoEnt *groups, int count)
{
    Lines out;
    for (int i = 0; i < count; ++i)
        out.push_back(std::string(groups[i].group) + ": " + (groups[i].memberList ? groups[i].memberList : "(none)"));
    return out;
}

Lines hostNames(const hostConf *conf)
{
    Lines out;
    for (int i = 0; i < conf->numHosts; ++i)
        out.emplace_back(conf->hosts[i].host);
    return out;
}

Lines queueFields(const queueConf *conf)
{
    Lines out;
    for (int i = 0; i < conf->numQueues; ++i) {
        const queueInfoEnt &q = conf->queues[i];
        std::string limits;
        // Each pair is defLimits/rLimits with a blank in front, so an unlimited first value and a
        // second of 60 add " INF/60".
        for (int l : {QUEUE_LIMIT_FILE, QUEUE_LIMIT_CORE, QUEUE_LIMIT_MEM, QUEUE_LIMIT_SWAP, QUEUE_LIMIT_RUN,
                      QUEUE_LIMIT_PROCESS})
            limits += " " + number(q.defLimits[l]) + "/" + number(q.rLimits[l]);
        // The idle-job detection is left out (its attribute bits too): the
        // text file has no key for it.
        // The windowed thresholds (the queue's thresholdConf) are left out:
        // the text file has no form for a threshold that holds in a window.
        std::string thresholds;
        // A loadSched of INFINIT_FLOAT with either sign counts as unset and prints nothing.
        // Otherwise the index is printed with its values: index 2 with 3.5 and 5 adds "
        // 2:3.500000/5.000000".
        for (int l = 0; l < q.nIdx; ++l)
            if (q.loadSched[l] != INFINIT_FLOAT && q.loadSched[l] != -INFINIT_FLOAT)
                thresholds += " " + std::to_string(l) + ":" + std::to_string(q.loadSched[l]) + "/" +
                              std::to_string(q.loadStop[l]);
        out.push_back(text(q.queue) + " priority " + number(q.priority) + " nice " + std::to_string(q.nice) +
                      " description " + text(q.description) + " users " + list(q.userList) + " hosts " +
                      list(q.hostList) + " maxJobs " + number(q.maxJobs) + " userJobLimit " + number(q.userJobLimit) +
                      " hostJobLimit " + number(q.hostJobLimit) + " limits" + limits + " qAttrib " +
                      bits(q.qAttrib, ~(Q_ATTRIB_JOB_IDLE | Q_ATTRIB_IDLE_ACTION)) + " reserve " +
                      number(q.slotHoldTime) + " pre " + text(q.preCmd) + " post " + text(q.postCmd) + " windows " +
                      text(q.windows) + " dispatch " + text(q.windowsD) + " actions " + text(q.suspendActCmd) + "," +
                      text(q.resumeActCmd) + "," + text(q.terminateActCmd) + " terminate " +
                      std::to_string(q.sigMap[4]) + std::to_string(q.sigMap[5]) + std::to_string(q.sigMap[6]) +
                      " requeue " + text(q.requeueEValues) + " admins " + list(q.admins) + " accept " +
                      number(q.acceptIntvl) + " conds " + text(q.resumeCond) + "," + text(q.stopCond) +
                      " starter " + text(q.jobStarter) + " prepost " + text(q.prepostUsername) + " fairshare " +
                      text(q.fairshare) + " resReq " + text(q.resReq) + " thresholds" + thresholds);
    }
    return out;
}

// The initializers must follow the field order of Records. All five are Lines, so swapping two
// would still compile and only mislabel the differences.
Records recordsOf(const paramConf *p, const userConf *u, const hostConf *h)
{
    return {sharedParams(p->param), limitsOf(u), groupsOf(u->ugroups, u->numUgroups), hostNames(h),
            groupsOf(h->hgroups, h->numHgroups)};
}

std::string firstDifference(const std::string &what, const Lines &a, const Lines &b)
{
    // Runs to the longer length, so extra lines at the end are found too: {"x"} against {"x", "y"}
    // for "hosts" gives "hosts #2: (none) | y".
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        // The two arms differ in type, so this yields a temporary string, which the const
        // reference keeps alive for the loop pass.
        const std::string &left = i < a.size() ? a[i] : "(none)";
        const std::string &right = i < b.size() ? b[i] : "(none)";
        // The size tests are needed beside the comparison: a real line reading "(none)" would
        // otherwise equal a missing one.
        if (i >= a.size() || i >= b.size() || left != right)
            return what + " #" + std::to_string(i + 1) + ": " + left + " | " + right;
    }
    return "";
}

std::string firstDifference(const Records &a, const Records &b)
{
    // Each label is paired with a pointer to member, which picks the same field from both records.
    // A field added to Records must be added here as well, or operator== could find a difference
    // that this function reports as empty.
    for (const auto &[what, field] : {std::pair{"parameters", &Records::params}, std::pair{"users", &Records::users},
                                      std::pair{"user groups", &Records::ugroups}, std::pair{"hosts", &Records::hosts},
                                      std::pair{"host groups", &Records::hgroups}})
        if (std::string d = firstDifference(what, a.*field, b.*field); !d.empty())
            return d;
    return "";
}

}  // namespace vorn::test
