// Fixtures of the batch configuration reader tests: configuration files in a
// temporary directory, a cluster and a resource dictionary built in the test,
// host names from a stand-in resolver, and the records of the store's results
// in a form that compares as a whole.
#ifndef VORN_TESTS_CONF_BATCHCONF_FIXTURE_H
#define VORN_TESTS_CONF_BATCHCONF_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "conf/confstore.h"
#include "conf/support/batchrecords.h"
#include "core/support/fakeresolver.h"
#include "core/support/tempdir.h"

struct vornConf;

namespace vorn::test {

// A configuration file written into a temporary directory and loaded as a
// conditional configuration; the tree is released with the object.
class ConfFile {
public:
    explicit ConfFile(const std::string &text, const std::string &name = "vn.users");
    ~ConfFile();
    ConfFile(const ConfFile &) = delete;
    ConfFile &operator=(const ConfFile &) = delete;

    lsConf *conf() const { return conf_; }
    const std::string &path() const { return path_; }
    // Replaces "<F>" in each expected line with the file's name.
    std::vector<std::string> lines(std::vector<std::string> expected) const;

private:
    TempDir dir_;
    std::string path_;
    lsConf *conf_ = nullptr;
};

// A vn.yaml written into a temporary directory and loaded afresh, which
// releases the configuration loaded before; conf is null when it is refused.
class YamlFile {
public:
    explicit YamlFile(const std::string &text);
    YamlFile(const YamlFile &) = delete;
    YamlFile &operator=(const YamlFile &) = delete;

    vornConf *conf = nullptr;

private:
    TempDir dir_;
};

// One host of the cluster file: name, type, model and server flag.
struct ClusterHost {
    std::string name;
    std::string type;
    std::string model;
    bool server = true;
};

// A cluster file's result and the dictionary it was read against, built in
// the test: the built-in load indices (r15s .. mem, "it" and the three after
// it decreasing), the types and models named by the hosts, each model with
// CPU factor 10 times its position plus 10.
class Cluster {
public:
    explicit Cluster(const std::vector<ClusterHost> &hosts);
    Cluster(const Cluster &) = delete;
    Cluster &operator=(const Cluster &) = delete;

    clusterConf *conf() { return &conf_; }
    vnInfo *info() { return &info_; }

private:
    std::vector<std::string> types_;
    std::vector<std::string> models_;
    std::vector<hostInfo> hosts_;
    std::vector<resItem> resources_;
    clusterConf conf_{};
    vnInfo info_{};
};

// Every test process resolves names through this stand-in; it knows the names
// given to resolve() (as themselves, with "<name>.example" as an alias) and
// nothing else, so nothing leaves the machine.
FakeResolver &resolver();
void resolve(const std::vector<std::string> &names);

// Puts user groups or host groups into the store's tables by hand: each entry
// is a group name and its member text.
void putUserGroups(const std::vector<std::pair<std::string, std::string>> &groups);
void putHostGroups(const std::vector<std::pair<std::string, std::string>> &groups);
// Puts batch users, batch hosts (and the cluster copy of them) and queues
// into the store by hand.
void putUsers(const std::vector<std::string> &names);
void putHosts(const std::vector<std::string> &names);
void putQueues(const std::vector<std::string> &names);
// Puts batch hosts with their CPU factors into the store's work table and its
// hosts result, in the order given.
void putHostFactors(const std::vector<std::pair<std::string, float>> &hosts);
// Gives the store a parameters result with the defaults, returned for the
// test to change.
parameterInfo *putParams();

// "name maxJobs procJobLimit" of each user of a result.
std::vector<std::string> usersOf(const userConf *conf);

}  // namespace vorn::test

#endif
