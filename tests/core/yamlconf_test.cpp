// Loading of vn.yaml with its side files: merge rules, refusals, host range
// expansion, reuse and release, against small configuration directories.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/yamlconf.h"
#include "vorn/log.h"
#include "core/support/logcapture.h"
#include "core/support/tempdir.h"
#include "core/support/yamlfixture.h"

namespace {

using vorn::test::LogCapture;
using vorn::test::TempDir;
using vorn::test::writeFile;

const char *const MINIMAL = vorn::test::MINIMAL_VN_YAML;
using vorn::test::yamlData;

void copyDir(const std::string &from, const std::string &to)
{
    std::filesystem::copy(from, to, std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
}

void writeFiles(const TempDir &dir, const std::map<std::string, std::string> &files)
{
    for (const auto &[name, text] : files)
        writeFile(dir.file(name), text);
}

std::string str(const char *s)
{
    return s != nullptr ? s : "(null)";
}

TEST(YamlConf, FullDirectoryMergesEverySideFile)
{
    TempDir dir;
    copyDir(yamlData("full"), dir.path());
    LogCapture log;
    int flag = 0;
    vornConf *conf = vn_conf(dir.path().c_str(), 1, &flag);
    ASSERT_NE(conf, nullptr) << log.all();
    EXPECT_EQ(flag, 0);

    const cluster &cl = conf->cluster;
    EXPECT_STREQ(cl.name, "testclu");
    ASSERT_EQ(cl.hostTypes_count, 2);
    EXPECT_STREQ(cl.hostTypes[1], "ARM64");
    ASSERT_EQ(cl.hostModels_count, 1);
    EXPECT_FLOAT_EQ(cl.hostModels[0].cpuFactor, 12.5f);
    EXPECT_STREQ(cl.hostModels[0].arch, "x86_64");
    ASSERT_EQ(cl.resources_count, 2);
    EXPECT_EQ(cl.resources[0].vType, 1);  // number
    EXPECT_EQ(cl.resources[0].oType, 0);  // increase when absent
    EXPECT_EQ(cl.resources[1].vType, 0);
    EXPECT_EQ(cl.resources[1].oType, 1);
    EXPECT_EQ(cl.resources[1].release, 1);
    EXPECT_EQ(cl.resources[1].assign, 0);
    EXPECT_EQ(cl.resources[1].slotresource, 1);
    EXPECT_EQ(cl.resources[1].interval, 30);
    ASSERT_EQ(cl.admins_count, 2);
    EXPECT_STREQ(cl.admins[1], "root");
    EXPECT_STREQ(cl.clients, "yes");
    EXPECT_STREQ(cl.ports, "17000 17001");
    ASSERT_EQ(cl.dynamic_cidr_count, 1);

    // node[1-3] became three full hosts between master1 and tail.
    ASSERT_EQ(cl.hosts_count, 5);
    const char *names[] = {"master1", "node1", "node2", "node3", "tail"};
    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ(cl.hosts[i].name, names[i]);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(cl.hosts[i].ncpus, 8);
        EXPECT_EQ(cl.hosts[i].maxmemmb, 64000);
        EXPECT_STREQ(cl.hosts[i].mxj, "16");
        ASSERT_EQ(cl.hosts[i].tags_count, 2);
        EXPECT_STREQ(cl.hosts[i].tags[1], "fast");
        ASSERT_EQ(cl.hosts[i].ts_count, 1);
    }
    EXPECT_NE(cl.hosts[1].tags, cl.hosts[2].tags);
    EXPECT_NE(cl.hosts[1].tags[0], cl.hosts[2].tags[0]);
    EXPECT_NE(cl.hosts[1].model, cl.hosts[3].model);
    EXPECT_STREQ(cl.hosts[4].attr, "client");

    // Side files replace the inline sections; ranges expanded once only.
    ASSERT_EQ(conf->queues_count, 2);
    EXPECT_STREQ(conf->queues[0].name, "normal");
    EXPECT_STREQ(conf->queues[0].hosts, "a1b[3-4] a2b[3-4] h9");
    EXPECT_STREQ(conf->queues[0].ownership_hosts, "o01 o02");
    ASSERT_EQ(conf->queues[0].jobsizes_count, 2);
    EXPECT_STREQ(conf->queues[0].jobsizes[1], "/8");
    EXPECT_EQ(conf->queues[0].nice, 5);
    EXPECT_EQ(conf->queues[1].priority, 40);
    ASSERT_EQ(conf->ugroups_count, 1);
    EXPECT_STREQ(conf->ugroups[0].admin, "alice");
    EXPECT_STREQ(conf->ugroups[0].max_jobs, "10");
    ASSERT_EQ(conf->users_count, 1);
    EXPECT_STREQ(conf->users[0].upend_limit, "100");
    ASSERT_EQ(conf->hgroups_count, 1);
    EXPECT_STREQ(conf->hgroups[0].members, "g1x[1-2] g2x[1-2]");
    ASSERT_EQ(conf->limits_count, 1);
    EXPECT_STREQ(conf->limits[0].hosts, "m1 m2");
    EXPECT_STREQ(conf->limits[0].per_host, "p1 p2");
    EXPECT_STREQ(conf->limits[0].slots, "8");
    ASSERT_EQ(conf->app_profiles_count, 1);
    EXPECT_EQ(conf->app_profiles[0].ptime_limit, 60);
    EXPECT_STREQ(conf->params.default_queue, "normal");
    EXPECT_EQ(conf->params.paramconf, nullptr);
    EXPECT_STREQ(conf->params.cgroup, "cpu mem");
    EXPECT_EQ(conf->params.sched_interval, 4);
    EXPECT_EQ(conf->power.idle_time, 600);
    EXPECT_STREQ(conf->power.suspend_cmd, "/sbin/poweroff");
    EXPECT_EQ(conf->power.powerconf, nullptr);
    EXPECT_EQ(conf->scale.scale_pend_time, 120);
    EXPECT_STREQ(conf->scale.scale_queues, "normal");

    // The resource side file stands apart from the configuration.
    ressResources *ress = ressReadConf(dir.path().c_str());
    ASSERT_NE(ress, nullptr);
    ASSERT_EQ(ress->ressRes_count, 1);
    EXPECT_STREQ(ress->ressRes[0].name, "license");
    EXPECT_EQ(ress->ressRes[0].oType, 1);
    EXPECT_EQ(cyaml_free(&vorn::yamlConfig, &vorn::ressResourcesSchema, ress, 0), CYAML_OK);
    EXPECT_EQ(freeVnConf(conf), 0);
}

// Each section supplied alone beside a minimal vn.yaml, or inline.
TEST(YamlConf, EachSectionAlone)
{
    struct Case {
        const char *name;
        std::map<std::string, std::string> files;
        bool (*check)(const vornConf *);
    };
    const std::string minimalNoQueues = std::string(MINIMAL).replace(
        std::string(MINIMAL).find("queues:"), std::strlen("queues:\n  - name: normal\n    priority: 30\n"), "");
    const Case cases[] = {
        {"queue.yaml only", {{"vn.yaml", minimalNoQueues}, {"queue.yaml", "queues:\n  - name: q\n    priority: 1\n    hosts: n[08-10]\n"}},
         [](const vornConf *c) { return c->queues_count == 1 && str(c->queues[0].hosts) == "n08 n09 n10"; }},
        {"inline queues", {{"vn.yaml", std::string(MINIMAL) + "  \n"}},
         [](const vornConf *c) { return c->queues_count == 1 && str(c->queues[0].name) == "normal"; }},
        {"ug.yaml", {{"vn.yaml", MINIMAL}, {"ug.yaml", "usergroups:\n  - name: g\n    members: u1 u2\n"}},
         [](const vornConf *c) { return c->ugroups_count == 1 && str(c->ugroups[0].members) == "u1 u2"; }},
        {"inline usergroups", {{"vn.yaml", std::string(MINIMAL) + "usergroups:\n  - name: g\n    members: all\n"}},
         [](const vornConf *c) { return c->ugroups_count == 1 && str(c->ugroups[0].name) == "g"; }},
        {"u.yaml", {{"vn.yaml", MINIMAL}, {"u.yaml", "users:\n  - name: bob\n"}},
         [](const vornConf *c) { return c->users_count == 1 && str(c->users[0].name) == "bob"; }},
        {"hg.yaml", {{"vn.yaml", MINIMAL}, {"hg.yaml", "hostgroups:\n  - name: hg\n    members: r[1-2]\n"}},
         [](const vornConf *c) { return c->hgroups_count == 1 && str(c->hgroups[0].members) == "r1 r2"; }},
        {"inline hostgroups", {{"vn.yaml", std::string(MINIMAL) + "hostgroups:\n  - name: hg\n    members: a[1-2]b[3-4]\n"}},
         [](const vornConf *c) { return c->hgroups_count == 1 && str(c->hgroups[0].members) == "a1b[3-4] a2b[3-4]"; }},
        {"limit.yaml", {{"vn.yaml", MINIMAL}, {"limit.yaml", "limits:\n  - name: l\n    per_host: z[1-2]\n"}},
         [](const vornConf *c) { return c->limits_count == 1 && str(c->limits[0].per_host) == "z1 z2"; }},
        {"params.yaml", {{"vn.yaml", std::string(MINIMAL) + "  cgroup: acct\n"}, {"params.yaml", "general:\n  default_queue: other\n"}},
         [](const vornConf *c) { return str(c->params.default_queue) == "other" && c->params.cgroup == nullptr; }},
        {"power.yaml with idle_time 0", {{"vn.yaml", std::string(MINIMAL) + "power:\n  idle_time: 0\n  powerconf: power.yaml\n"}, {"power.yaml", "power:\n  idle_time: 60\n"}},
         [](const vornConf *c) { return c->power.idle_time == 60 && c->power.powerconf == nullptr; }},
        {"inline power", {{"vn.yaml", std::string(MINIMAL) + "power:\n  idle_time: 5\n  exclude_hosts: h1\n"}},
         [](const vornConf *c) { return c->power.idle_time == 5 && str(c->power.exc_hosts) == "h1"; }},
        {"scale.yaml", {{"vn.yaml", MINIMAL}, {"scale.yaml", "scale:\n  scale_max_slots: 99\n"}},
         [](const vornConf *c) { return c->scale.scale_max_slots == 99; }},
        {"apps", {{"vn.yaml", std::string(MINIMAL) + "apps:\n  - name: a\n    job_rate: 3\n"}},
         [](const vornConf *c) { return c->app_profiles_count == 1 && c->app_profiles[0].job_rate == 3; }},
        {"word field given as a number", {{"vn.yaml", std::string(MINIMAL).insert(std::strlen("cluster:\n"), "  resources:\n    - name: r\n      type: 7\n")}},
         [](const vornConf *c) { return c->cluster.resources_count == 1 && c->cluster.resources[0].vType == 7; }},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        TempDir dir;
        writeFiles(dir, tc.files);
        LogCapture log;
        vornConf *conf = vn_conf(dir.path().c_str(), 0, nullptr);
        ASSERT_NE(conf, nullptr) << log.all();
        EXPECT_TRUE(tc.check(conf));
        EXPECT_EQ(freeVnConf(conf), 0);
    }
}

// Configurations that must be refused as a whole, with the line that says why.
TEST(YamlConf, RefusedConfigurations)
{
    const std::string m = MINIMAL;
    const std::string longName(1025, 'n');
    std::string manyTypes = "  hosttypes: [";
    for (int i = 0; i < 129; ++i)
        manyTypes += (i ? ", t" : "t") + std::to_string(i);
    manyTypes += "]\n";
    const std::string withTypes = std::string(m).insert(m.find("  administrators"), manyTypes);
    const std::string noQueues = "cluster:\n  administrators: [a]\n  hosts:\n    - name: h\ngeneral:\n  default_queue: q\n";
    struct Case {
        const char *name;
        std::map<std::string, std::string> files;
        const char *logged;
    };
    const Case cases[] = {
        {"no vn.yaml", {}, "vn_conf: "},
        {"broken YAML", {{"vn.yaml", "cluster: [unclosed\n"}}, "vn_conf: "},
        {"empty document", {{"vn.yaml", ""}}, "vn_conf: Missing required mapping field"},
        {"comment-only document", {{"vn.yaml", "# nothing here\n\n# at all\n"}}, "vn_conf: Missing required mapping field"},
        {"no cluster", {{"vn.yaml", "queues:\n  - name: q\n    priority: 1\ngeneral:\n  default_queue: q\n"}}, "vn_conf: "},
        {"no administrators", {{"vn.yaml", "cluster:\n  hosts:\n    - name: h\nqueues:\n  - name: q\n    priority: 1\ngeneral:\n  default_queue: q\n"}}, "vn_conf: "},
        {"queue without priority", {{"vn.yaml", noQueues + "queues:\n  - name: q\n"}}, "vn_conf: "},
        {"name over 1024", {{"vn.yaml", std::string(m).replace(m.find("c1"), 2, longName)}}, "vn_conf: "},
        {"129 host types", {{"vn.yaml", withTypes}}, "vn_conf: "},
        {"word outside its list", {{"vn.yaml", std::string(m).insert(m.find("  administrators"), "  resources:\n    - name: r\n      type: bogus\n")}}, "vn_conf: "},
        {"queues and queueconf", {{"vn.yaml", m + "queueconf: queue.yaml\n"}}, "vn.yaml: queues and queueconf should not be specified at the same time."},
        {"no queues anywhere", {{"vn.yaml", noQueues}}, "vn_conf: invalid configuration: queue.yaml"},
        {"queue.yaml broken, no inline queues", {{"vn.yaml", noQueues}, {"queue.yaml", "queues: [\n"}}, "vn_conf: invalid configuration: queue.yaml"},
        {"ugroups and ugconf", {{"vn.yaml", m + "usergroups:\n  - name: g\n    members: a\nugconf: ug.yaml\n"}}, "vn.yaml: ugroups and ugconf should not be specified at the same time."},
        {"hgroups and hgconf", {{"vn.yaml", m + "hostgroups:\n  - name: g\n    members: a\nhgconf: hg.yaml\n"}}, "vn.yaml: hgroups and hgconf should not be specified at the same time."},
        {"users and uconf", {{"vn.yaml", m + "users:\n  - name: u\nuconf: u.yaml\n"}}, "vn.yaml: users and uconf should not be specified at the same time."},
        {"general with both", {{"vn.yaml", m + "  paramconf: params.yaml\n"}}, "vn.yaml: general must and only contain either paramconf or default_queue."},
        {"general with neither", {{"vn.yaml", std::string(m).replace(m.find("general:"), std::string::npos, "")}}, "vn.yaml: general must and only contain either paramconf or default_queue."},
        {"power with idle_time and powerconf", {{"vn.yaml", m + "power:\n  idle_time: 1\n  powerconf: power.yaml\n"}}, "vn.yaml: power should not contain other parameters when powerconf is defined."},
        {"scale with pend time and scaleconf", {{"vn.yaml", m + "scale:\n  scale_pend_time: 1\n  scaleconf: scale.yaml\n"}}, "vn.yaml: scale should not contain other parameters when scaleconf is defined."},
        {"limits and limitconf", {{"vn.yaml", m + "limits:\n  - name: l\nlimitconf: limit.yaml\n"}}, "vn.yaml: limits and limitconf should not be specificied at the same time."},
        {"huge inline host range", {{"vn.yaml", std::string(m).replace(m.find("- name: h1"), 10, "- name: node[0000000-9999999]")}}, "host list of more than 262143 characters refused"},
        {"huge range in queue.yaml", {{"vn.yaml", m}, {"queue.yaml", "queues:\n  - name: q\n    priority: 1\n    hosts: n[000000-999999]\n"}}, "host list of more than 262143 characters refused"},
        {"huge range in limit hosts", {{"vn.yaml", m + "limits:\n  - name: l\n    hosts: n[000000-999999]\n"}}, "host list of more than 262143 characters refused"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        TempDir dir;
        writeFiles(dir, tc.files);
        LogCapture log;
        int flag = 0;
        EXPECT_EQ(vn_conf(dir.path().c_str(), 1, &flag), nullptr);
        EXPECT_TRUE(log.has(tc.logged, LOG_ERR)) << log.all();
    }
}

// vn.yaml that is no regular file, is nested too deep or stands for far more
// than its size through aliases is a file that does not load; a side file of
// that kind leaves the vn.yaml section (here: none) to decide.
TEST(YamlConf, FilesPastTheBoundsDoNotLoad)
{
    const std::string m = MINIMAL;
    const std::string laughs = vorn::test::aliasBomb();
    const std::string noQueues = "cluster:\n  administrators: [a]\n  hosts:\n    - name: h\ngeneral:\n  default_queue: q\n";
    struct Case {
        const char *name;
        const char *file;
        std::function<void(const std::string &path)> make;
        const char *vnYaml;  // null: the file itself is vn.yaml
        const char *logged;
    };
    const Case cases[] = {
        {"vn.yaml a FIFO", "vn.yaml", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, nullptr,
         "vn_conf: "},
        {"vn.yaml a link to /dev/zero", "vn.yaml",
         [](const std::string &p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }, nullptr, "vn_conf: "},
        {"vn.yaml nested 80000 deep", "vn.yaml",
         [&](const std::string &p) { writeFile(p, m + "x: " + std::string(80000, '[') + "\n"); }, nullptr,
         "nests deeper than 64 levels"},
        {"vn.yaml of aliases", "vn.yaml", [&](const std::string &p) { writeFile(p, m + laughs); }, nullptr,
         "nests deeper than 64 levels or its aliases"},
        {"queue.yaml a FIFO", "queue.yaml", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "", "vn_conf: invalid configuration: queue.yaml"},
        {"queue.yaml of aliases", "queue.yaml",
         [&](const std::string &p) { writeFile(p, "queues:\n  - name: q\n    priority: 1\n" + laughs); }, "",
         "vn_conf: invalid configuration: queue.yaml"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        TempDir dir;
        if (tc.vnYaml != nullptr)
            writeFile(dir.file("vn.yaml"), noQueues);
        tc.make(dir.file(tc.file));
        LogCapture log;
        int flag = 0;
        EXPECT_EQ(vn_conf(dir.path().c_str(), 0, &flag), nullptr);
        EXPECT_TRUE(log.has(tc.logged, LOG_ERR)) << log.all();
    }
}

// A side file that exists but does not load leaves the vn.yaml section in
// force and says so; the queues fall back to vn.yaml too.
TEST(YamlConf, FailingSideFileKeepsInlineSection)
{
    struct Case {
        const char *file;
        const char *text;  // null: a directory in place of the file
        const char *logged;
    };
    const Case cases[] = {
        {"queue.yaml", "queues:\n  - name: [broken\n", "readConfFile: read queue.yaml error"},
        {"ug.yaml", "", "readConfFile: read ug.yaml error Missing required mapping field"},
        {"u.yaml", "# only a comment\n", "readConfFile: read u.yaml error Missing required mapping field"},
        {"hg.yaml", "hostgroups:\n  - name: g\n", "readConfFile: read hg.yaml error"},
        {"params.yaml", nullptr, "readConfFile: read params.yaml error"},
        {"limit.yaml", "limits: 3\n", "readConfFile: read limit.yaml error"},
    };
    const std::string vn = std::string(MINIMAL) +
                           "usergroups:\n  - name: ig\n    members: a\n"
                           "users:\n  - name: iu\n"
                           "hostgroups:\n  - name: ih\n    members: h[1-2]\n"
                           "limits:\n  - name: il\n";
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.file);
        TempDir dir;
        writeFile(dir.file("vn.yaml"), vn);
        if (tc.text != nullptr)
            writeFile(dir.file(tc.file), tc.text);
        else
            std::filesystem::create_directory(dir.file(tc.file));
        LogCapture log;
        int flag = 0;
        vornConf *conf = vn_conf(dir.path().c_str(), 0, &flag);
        ASSERT_NE(conf, nullptr) << log.all();
        EXPECT_TRUE(log.has(tc.logged, LOG_ERR)) << log.all();
        EXPECT_STREQ(conf->queues[0].name, "normal");
        EXPECT_STREQ(conf->ugroups[0].name, "ig");
        EXPECT_STREQ(conf->users[0].name, "iu");
        EXPECT_STREQ(conf->hgroups[0].members, "h1 h2");
        EXPECT_STREQ(conf->limits[0].name, "il");
        EXPECT_STREQ(conf->params.default_queue, "normal");
        EXPECT_EQ(freeVnConf(conf), 0);
    }
}

TEST(YamlConf, ReuseHandsBackTheLoadedRecord)
{
    TempDir a, b;
    writeFile(a.file("vn.yaml"), MINIMAL);
    writeFile(b.file("vn.yaml"), std::string(MINIMAL).replace(std::string(MINIMAL).find("c1"), 2, "c2"));
    vornConf *first = vn_conf(a.path().c_str(), 1, nullptr);
    ASSERT_NE(first, nullptr);
    // Reuse ignores the directory and the file.
    std::filesystem::remove(a.file("vn.yaml"));
    EXPECT_EQ(vn_conf(b.path().c_str(), 1, nullptr), first);
    vornConf *fresh = vn_conf(b.path().c_str(), 0, nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_STREQ(fresh->cluster.name, "c2");
    EXPECT_EQ(vn_conf(nullptr, 1, nullptr), fresh);
    // Releasing the kept record makes the next call load again.
    EXPECT_EQ(freeVnConf(fresh), 0);
    LogCapture log;
    EXPECT_EQ(vn_conf(a.path().c_str(), 1, nullptr), nullptr);
    EXPECT_EQ(vn_conf(nullptr, 1, nullptr), nullptr);
}

TEST(YamlConf, RefusedLoadIsReadAgainNextTime)
{
    TempDir dir;
    writeFile(dir.file("vn.yaml"), std::string(MINIMAL) + "  paramconf: p\n");
    LogCapture log;
    EXPECT_EQ(vn_conf(dir.path().c_str(), 1, nullptr), nullptr);
    EXPECT_EQ(vn_conf(dir.path().c_str(), 1, nullptr), nullptr);
    writeFile(dir.file("vn.yaml"), MINIMAL);
    EXPECT_NE(vn_conf(dir.path().c_str(), 1, nullptr), nullptr);
}

// The error flag is written only during the call it was given to.
TEST(YamlConf, ErrorFlagBelongsToOneCall)
{
    TempDir bad;
    writeFile(bad.file("vn.yaml"), "cluster: {name: [x]}\n");
    LogCapture log;
    int flag = 0;
    EXPECT_EQ(vn_conf(bad.path().c_str(), 0, &flag), nullptr);
    EXPECT_EQ(flag, -1);
    EXPECT_TRUE(log.has("YAML: ", LOG_ERR)) << log.all();

    int stale = 0;
    EXPECT_EQ(vn_conf(bad.path().c_str(), 0, &stale), nullptr);
    stale = 7;
    EXPECT_EQ(vn_conf(bad.path().c_str(), 0, nullptr), nullptr);
    writeFile(bad.file("res.yaml"), "gpuhosts: [\n");
    EXPECT_EQ(readSharedResYaml(bad.file("res.yaml").c_str()), nullptr);
    EXPECT_EQ(stale, 7);
}

TEST(YamlConf, HostListExpansion)
{
    struct Case {
        const char *in;
        const char *out;
    };
    const std::string longWord = "w[1-2]" + std::string(1020, 'x');
    const Case cases[] = {
        {"a[01-02]   b", "a01 a02 b"},
        {"node[01-03]x", "node01x node02x node03x"},
        {"node[1-3]", "node1 node2 node3"},
        {"node[1-10]", "node[1-10]"},
        {"node[5-3]", "node[5-3]"},
        {"node[5-5]", "node5"},
        {"a[1-2]b[3-4]", "a1b[3-4] a2b[3-4]"},
        {"n[a-b] n[1-] n[-2] n[1-2", "n[a-b] n[1-] n[-2] n[1-2"},
        {"n[1-2 3]", "n[1-2 3]"},
        {"  \t ", ""},
        {"", ""},
        {longWord.c_str(), longWord.c_str()},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.in);
        char *out = expandHostListReplace(strdup(tc.in));
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, tc.out);
        std::free(out);
    }
    EXPECT_EQ(expandHostListReplace(nullptr), nullptr);

    LogCapture log;
    // Each word fits, the list does not.
    std::string many;
    for (int i = 0; i < 30; ++i)
        many += "h" + std::to_string(i) + "x[00000-09999] ";
    EXPECT_EQ(expandHostListReplace(strdup(many.c_str())), nullptr);
    EXPECT_TRUE(log.has("expandHostListReplace: host list of more than 262143 characters refused"))
        << log.all();
    char **names = nullptr;
    EXPECT_EQ(expandHostList("node[0000000-9999999]", &names), -1);
    EXPECT_EQ(names, nullptr);
    ASSERT_EQ(expandHostList("r[8-9]s", &names), 2);
    EXPECT_STREQ(names[0], "r8s");
    EXPECT_STREQ(names[1], "r9s");
    std::free(names[0]);
    std::free(names[1]);
    std::free(names);
}

// Released sections leave nothing that the final release frees again.
TEST(YamlConf, SectionReleasesThenWholeRelease)
{
    TempDir dir;
    copyDir(yamlData("full"), dir.path());
    vornConf *conf = vn_conf(dir.path().c_str(), 0, nullptr);
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(freeQueueConf(conf), conf);
    EXPECT_EQ(conf->queues, nullptr);
    EXPECT_EQ(conf->queues_count, 0);
    freeUgConf(conf);
    freeuConf(conf);
    freeHgConf(conf);
    free_limitConf(conf);
    freeParamsConf(conf);
    freePowerConf(conf);
    freeScaleConf(conf);
    EXPECT_EQ(conf->ugroups, nullptr);
    EXPECT_EQ(conf->hgroups_count, 0);
    EXPECT_EQ(conf->params.default_queue, nullptr);
    EXPECT_EQ(conf->power.suspend_cmd, nullptr);
    EXPECT_EQ(conf->scale.scale_queues, nullptr);
    EXPECT_EQ(conf->params.sched_interval, 4);  // numbers are not texts
    EXPECT_EQ(freeVnConf(conf), 0);

    paramsConf *p = paramsReadConf(dir.path().c_str());
    ASSERT_NE(p, nullptr);
    freeYamlConf(p, 1);
}

TEST(YamlConf, SharedResourceFile)
{
    TempDir dir;
    writeFile(dir.file("gpu.yaml"), R"(gpuhosts:
  - hostname: g1
    ncpus: 32
    maxmemmb: 256000
    gpus:
      - id: 0
        model: A100
        uuid: GPU-0
        migs:
          - mig_spec: 1g.5gb
            mig_uuid: MIG-0
  - hostname: g2
    ncpus: 8
    maxmemmb: 1000
)");
    writeFile(dir.file("bad.yaml"), "gpuhosts:\n  - hostname: g1\n");
    LogCapture log;
    sharedRes *res = readSharedResYaml(dir.file("gpu.yaml").c_str());
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->gpuhosts_count, 2);
    ASSERT_EQ(res->gpuhosts[0].gpus_count, 1);
    EXPECT_STREQ(res->gpuhosts[0].gpus[0].gModel, "A100");
    ASSERT_EQ(res->gpuhosts[0].gpus[0].migs_count, 1);
    EXPECT_STREQ(res->gpuhosts[0].gpus[0].migs[0].mig_uuid, "MIG-0");
    EXPECT_EQ(res->gpuhosts[1].gpus, nullptr);

    // The caller releases the reader's record; the next read must not.
    EXPECT_EQ(freeSharedResConf(res), 0);
    sharedRes *again = readSharedResYaml(dir.file("gpu.yaml").c_str());
    ASSERT_NE(again, nullptr);
    // The next read releases the previous record itself.
    EXPECT_EQ(readSharedResYaml(dir.file("missing.yaml").c_str()), nullptr);
    EXPECT_EQ(readSharedResYaml(dir.file("bad.yaml").c_str()), nullptr);
    EXPECT_TRUE(log.has("readSharedResYaml: ", LOG_ERR)) << log.all();
    EXPECT_EQ(freeSharedResConf(nullptr), 0);
}

TEST(YamlConf, LogCallbackLevelsAndPrefix)
{
    LogCapture log;
    int flag = 0;
    TempDir dir;
    writeFile(dir.file("vn.yaml"), "cluster: 3\n");
    EXPECT_EQ(vn_conf(dir.path().c_str(), 0, &flag), nullptr);
    EXPECT_EQ(flag, -1);
    EXPECT_TRUE(log.has("YAML: ", LOG_ERR)) << log.all();
    EXPECT_FALSE(log.has("\n")) << log.all();
}

}  // namespace
