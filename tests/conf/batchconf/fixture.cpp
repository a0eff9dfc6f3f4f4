// Fixtures of the batch configuration reader tests.
#include "conf/batchconf/fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hostcache.h"
#include "vorn/batch_params.h"
#include "vorn/condconf.h"
#include "vorn/yamlconf.h"

namespace vorn::test {

// The path is built from dir_, which works because the class declares dir_ before path_ and
// members are initialised in that order.
ConfFile::ConfFile(const std::string &text, const std::string &name) : path_(dir_.file(name))
{
    writeFile(path_, text);
    conf_ = vnGetConf(path_.c_str());
}

ConfFile::~ConfFile()
{
    // The destructor body runs before the members are destroyed, so the tree is released while the
    // temporary directory still exists.
    vnFreeConf(conf_);
}

std::vector<std::string> ConfFile::lines(std::vector<std::string> expected) const
{
    // Each search starts again at the beginning of the line until no marker is left, so a line may
    // hold several. The loop ends only because the path itself does not contain the marker.
    for (std::string &l : expected)
        for (std::size_t at; (at = l.find("<F>")) != std::string::npos;)
            l.replace(at, 3, path_);
    return expected;
}

YamlFile::YamlFile(const std::string &text)
{
    // The name is fixed because vn_conf is given the directory and not the file.
    writeFile(dir_.file("vn.yaml"), text);
    conf = vn_conf(dir_.path().c_str(), 0, nullptr);
}

namespace {

struct LoadIndex {
    const char *name;
    orderType order;
};

// The position here is the index into a load vector: r1m is 1, ut is 3 and it is 7. The host file
// tests use these numbers, and they also rely on the change from INCR to DECR at index 7, so the
// order must not be altered.
const LoadIndex loadIndices[] = {{"r15s", INCR}, {"r1m", INCR}, {"r15m", INCR}, {"ut", INCR},
                                 {"pg", INCR},   {"io", INCR},  {"up", INCR},   {"it", DECR},
                                 {"tmp", DECR},  {"swp", DECR}, {"mem", DECR}};

}  // namespace

Cluster::Cluster(const std::vector<ClusterHost> &hosts)
{
    // Types and models are collected without repeats, in order of first appearance. Hosts with
    // models m1, m2, m1 give two models with the factors 10 and 20.
    for (const ClusterHost &h : hosts) {
        if (std::find(types_.begin(), types_.end(), h.type) == types_.end())
            types_.push_back(h.type);
        if (std::find(models_.begin(), models_.end(), h.model) == models_.end())
            models_.push_back(h.model);
    }
    // A resource that is no load index comes first, so that a reader has to
    // put the load indices in front itself.
    resItem other{};
    std::strcpy(other.name, "gpu");
    other.orderType = NA;
    resources_.push_back(other);
    for (const LoadIndex &l : loadIndices) {
        resItem r{};
        std::strcpy(r.name, l.name);
        r.orderType = l.order;
        r.flags = RESF_LOAD_INDEX;
        resources_.push_back(r);
    }
    info_.nRes = static_cast<int>(resources_.size());
    // From here on info_ points into the vector's storage, so nothing may be added to resources_
    // later. nRes is 12, the eleven load indices and gpu, while numIndx counts only the eleven.
    info_.resTable = resources_.data();
    info_.numIndx = static_cast<int>(std::size(loadIndices));
    info_.nTypes = static_cast<int>(types_.size());
    for (std::size_t i = 0; i < types_.size(); ++i)
        std::strcpy(info_.hostTypes[i], types_[i].c_str());
    info_.nModels = static_cast<int>(models_.size());
    for (std::size_t i = 0; i < models_.size(); ++i) {
        std::strcpy(info_.hostModels[i], models_[i].c_str());
        info_.cpuFactor[i] = 10.0f * static_cast<float>(i) + 10.0f;
    }
    // The vector gets its final size once, so the pointer handed to conf_ below stays valid.
    hosts_.resize(hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        std::strcpy(hosts_[i].hostName, hosts[i].name.c_str());
        // The search cannot miss, since the first loop collected the type of each host. The record
        // borrows the characters of the string in types_, which is one reason why a Cluster is not
        // copied.
        hosts_[i].hostType = const_cast<char *>(std::find(types_.begin(), types_.end(), hosts[i].type)->c_str());
        hosts_[i].hostModel = const_cast<char *>(std::find(models_.begin(), models_.end(), hosts[i].model)->c_str());
        hosts_[i].isServer = hosts[i].server ? 1 : 0;
    }
    conf_.numHosts = static_cast<int>(hosts_.size());
    conf_.hosts = hosts_.data();
}

FakeResolver &resolver()
{
    static FakeResolver fake;
    // The host cache looks for the cluster's host file in the configuration
    // directory: an empty one, with a minimal parameter file.
    static TempDir envDir;
    // This runs once per process, and its order matters: the parameter file and VN_ENVDIR must be
    // in place before the first look-up, which is when the parameters are read.
    static bool once = [] {
        writeFile(envDir.file("vn.conf"), "VN_SHAREDIR=" + envDir.path() + "\n");
        setenv("VN_ENVDIR", envDir.path().c_str(), 1);
        vnDnsSetMaster(1);
        // The parameters behind the host cache are read at its first use,
        // before a test starts to watch the log.
        Gethostbyname_("warm-up");
        return true;
    }();
    (void)once;
    return fake;
}

void resolve(const std::vector<std::string> &names)
{
    // The numbering starts again with each call, so names from two calls can share an address.
    // Tests should tell hosts apart by name.
    int n = 1;
    for (const std::string &name : names) {
        resolver().add(name, name, "10.0.0." + std::to_string(n), {name + ".example"});
        ++n;
    }
}

namespace {

void putGroups(groupInfoEnt **table, int *count, const std::vector<std::pair<std::string, std::string>> &groups)
{
    // Names are not checked for repeats, so the same name given twice makes two entries, which the
    // look-up tests use.
    for (const auto &[name, members] : groups) {
        groupInfoEnt *g = addGroup(table, name.c_str(), count, 0);
        // The text is duplicated on the heap because the group record owns it and releases it with
        // free.
        g->memberList = strdup(members.c_str());
    }
}

}  // namespace

void putUserGroups(const std::vector<std::pair<std::string, std::string>> &groups)
{
    putGroups(conf::usergroups, &conf::numofugroups, groups);
}

void putHostGroups(const std::vector<std::pair<std::string, std::string>> &groups)
{
    putGroups(conf::hostgroups, &conf::numofhgroups, groups);
}

void putUsers(const std::vector<std::string> &names)
{
    // The users get no limits: the largest int and the unlimited float stand for none.
    for (const std::string &n : names)
        addUser(n.c_str(), INFINIT_INT, INFINIT_FLOAT, nullptr, 1, INFINIT_INT);
    if (conf::uConf == nullptr)
        conf::uConf = static_cast<userConf *>(std::calloc(1, sizeof(userConf)));
    conf::uConf->numUsers = conf::numofusers;
}

void putHosts(const std::vector<std::string> &names)
{
    // The names are made resolvable first, because hosts are compared as host names and not as
    // plain text.
    resolve(names);
    for (const std::string &n : names) {
        hostInfoEnt h;
        initHostInfo(&h);
        // The local record only borrows the caller's text, so it is not passed to freeHostInfo.
        h.host = const_cast<char *>(n.c_str());
        addHost(&h, nullptr, 1);
    }
}

void putQueues(const std::vector<std::string> &names)
{
    if (conf::qConf == nullptr)
        conf::qConf = static_cast<queueConf *>(std::calloc(1, sizeof(queueConf)));
    for (const std::string &n : names) {
        std::size_t bytes = 0;
        // The table is grown before each append, so that the slot at numofqueues exists when it is
        // written.
        conf::growTable(reinterpret_cast<void ***>(&conf::queues), conf::numofqueues, &conf::queuesize, &bytes);
        auto *q = static_cast<queueInfoEnt *>(std::calloc(1, sizeof(queueInfoEnt)));
        q->queue = strdup(n.c_str());
        conf::queues[conf::numofqueues++] = q;
    }
}

void putHostFactors(const std::vector<std::pair<std::string, float>> &hosts)
{
    std::vector<std::string> names;
    for (const auto &h : hosts)
        names.push_back(h.first);
    putHosts(names);
    // The factors are set in a second pass, on the finished table, and before the result is copied
    // from it below. A factor set after the copy would be missing from the result.
    for (const auto &[name, factor] : hosts)
        getHostData(name.c_str())->cpuFactor = factor;
    if (conf::hConf == nullptr)
        conf::hConf = static_cast<hostConf *>(std::calloc(1, sizeof(hostConf)));
    // Only the old array is released here, not the strings its records point to.
    std::free(conf::hConf->hosts);
    conf::hConf->hosts = conf::copyRecords(conf::hosts, conf::numofhosts, initHostInfo);
    conf::hConf->numHosts = conf::numofhosts;
    conf::hostsHandedOver = true;
}

parameterInfo *putParams()
{
    if (conf::pConf == nullptr)
        conf::pConf = static_cast<paramConf *>(std::calloc(1, sizeof(paramConf)));
    // A second call returns the same record with the changes a test has already made; the defaults
    // are filled in only when it is created.
    if (conf::pConf->param == nullptr) {
        conf::pConf->param = static_cast<parameterInfo *>(std::calloc(1, sizeof(parameterInfo)));
        initParameterInfo(conf::pConf->param);
    }
    return conf::pConf->param;
}

std::vector<std::string> usersOf(const userConf *conf)
{
    std::vector<std::string> out;
    // A null result gives an empty list, so a test can compare without checking first.
    for (int i = 0; conf != nullptr && i < conf->numUsers; ++i) {
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s %d %g", conf->users[i].user, conf->users[i].maxJobs,
                      static_cast<double>(conf->users[i].procJobLimit));
        out.emplace_back(buf);
    }
    return out;
}

}  // namespace vorn::test
