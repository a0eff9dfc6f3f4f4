// The setting of a scheduler query test: a configuration directory with an
// optional vn.yaml and an estream directory, the two daemon stand-ins, the
// environment that points the library at them, answers built as the
// scheduler would send them, and a caller that is not root.
#ifndef VORN_TESTS_BATCH_SUPPORT_QUERYENV_H
#define VORN_TESTS_BATCH_SUPPORT_QUERYENV_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "batch/support/schedpeers.h"
#include "core/support/programdir.h"
#include "core/support/tempdir.h"

namespace vorn::test {

// A host of an answer; hidden sets the mark the library drops.
struct HostSpec {
    std::string name;
    bool hidden = false;
    int maxJobs = 8;
    int numRUN = 0;
};

// A queue of an answer.
struct QueueSpec {
    std::string name;
    std::string userList;
    std::string hostList;
    bool hidden = false;
};

// A user group of an answer.
struct UGroupSpec {
    std::string name;
    std::string members;
    char attr = 0;
};

// Scheduler answers: code with the body of the record list.
Message hostAnswer(const std::vector<HostSpec> &hosts, int code = 0, int invalidHost = 0);
Message queueAnswer(const std::vector<QueueSpec> &queues, int code = 0, int invalidQueue = 0);
Message ugroupAnswer(const std::vector<UGroupSpec> &groups, int code = 0);

// An infoReq as the scheduler reads it: the names, then the extra items.
struct SeenRequest {
    int options = 0;
    std::vector<std::string> names;
    std::vector<std::string> items;
    std::string user;
    std::string resReq;
};
SeenRequest decodeInfoReq(const Message &request);

class QueryEnv {
public:
    // The scheduler gives every request answer. yaml, when not empty, is the
    // vn.yaml; its "ESTREAM" is replaced by the estream directory.
    explicit QueryEnv(const Message &answer, const std::string &yaml = "");

    FakeSched &sched() { return *sched_; }
    // Every later request gets answer.
    void answer(const Message &answer);
    // Closes the scheduler's port: later requests are refused.
    void stopScheduler() { sched_.reset(); }
    const TempDir &estream() const { return estream_; }
    // Writes message as the snapshot file name of the estream directory.
    void snapshot(const std::string &name, const Message &message) const;

private:
    TempDir confdir_;
    TempDir estream_;
    FakeLs ls_;
    std::unique_ptr<FakeSched> sched_;
};

// The vn.yaml of a small cluster; extra goes under general.
std::string clusterYaml(const std::string &extra);

// Runs body in a child that has become "nobody" (uid 65534); the child's
// exit status: body's result, or 99 when it could not change user.
int asNobody(const std::function<int()> &body);

}  // namespace vorn::test

#endif
