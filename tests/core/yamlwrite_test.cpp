// Writing the YAML configuration: saved text against hand-written files,
// load-change-save-load round trips, history copies and their pruning,
// failed saves, and the rewrite that moves a section into its side file.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fd.h"
#include "core/filewrite.h"
#include "core/yamlconf.h"
#include "vorn/bounds.h"
#include "vorn/log.h"
#include "core/support/logcapture.h"
#include "core/support/ownedtext.h"
#include "core/support/tempdir.h"
#include "core/support/yamlfixture.h"

using vorn::test::setText;

namespace {

namespace fs = std::filesystem;
using vorn::test::LogCapture;
using vorn::test::readFile;
using vorn::test::TempDir;
using vorn::test::writeFile;
using vorn::test::yamlData;

std::vector<std::string> listDir(const std::string &dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// names with the save lock file that every save leaves in its directory.
std::vector<std::string> withSaveLock(std::vector<std::string> names)
{
    if (std::find(names.begin(), names.end(), YAML_SAVE_LOCK_FILE) == names.end())
        names.emplace_back(YAML_SAVE_LOCK_FILE);
    std::sort(names.begin(), names.end());
    return names;
}

// Writes to regular files past limit bytes fail with EFBIG while the object
// lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        struct rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, savedSignal_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    void (*savedSignal_)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved_ {};
};

// Local time is UTC and the history clock stands at a chosen moment while
// the object lives.
class FixedClock {
public:
    // 2026-03-15 10:20:30.045 UTC.
    FixedClock() : FixedClock(2026, 3, 15, 10, 20, 30, 45) {}
    FixedClock(int y, int mo, int d, int h, int mi, int s, int ms)
    {
        setenv("TZ", "UTC", 1);
        tzset();
        struct tm tm {};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        now_.tv_sec = timegm(&tm);
        now_.tv_usec = ms * 1000 + 999;  // the copy's name truncates to milliseconds
        vorn::yamlHistoryClock = [](struct timeval *t) { *t = now_; };
    }
    ~FixedClock() { vorn::yamlHistoryClock = saved_; }
    FixedClock(const FixedClock &) = delete;
    FixedClock &operator=(const FixedClock &) = delete;

private:
    static inline struct timeval now_ {};
    void (*saved_)(struct timeval *) = vorn::yamlHistoryClock;
};

// Field-by-field comparison of two records through their schema: every key
// that a save writes, down through lists and inline sections.
void diffFields(const cyaml_schema_field_t *fields, const char *a, const char *b,
                const std::string &path, std::vector<std::string> &out);

void diffValue(const cyaml_schema_value_t &v, const char *a, const char *b,
               const std::string &path, std::vector<std::string> &out)
{
    switch (v.type) {
    case CYAML_STRING: {
        const char *x = *reinterpret_cast<char *const *>(a);
        const char *y = *reinterpret_cast<char *const *>(b);
        if ((x == nullptr) != (y == nullptr) || (x != nullptr && std::strcmp(x, y) != 0))
            out.push_back(path + ": " + (x ? x : "(null)") + " / " + (y ? y : "(null)"));
        break;
    }
    case CYAML_MAPPING:
        diffFields(v.mapping.fields, a, b, path, out);
        break;
    default:
        if (std::memcmp(a, b, v.data_size) != 0)
            out.push_back(path + ": numbers differ");
        break;
    }
}

void diffFields(const cyaml_schema_field_t *fields, const char *a, const char *b,
                const std::string &path, std::vector<std::string> &out)
{
    for (const cyaml_schema_field_t *f = fields; f->key != nullptr; ++f) {
        const std::string key = path + "." + f->key;
        const char *x = a + f->data_offset;
        const char *y = b + f->data_offset;
        if (f->value.type != CYAML_SEQUENCE) {
            diffValue(f->value, x, y, key, out);
            continue;
        }
        int nx = 0, ny = 0;
        std::memcpy(&nx, a + f->count_offset, sizeof nx);
        std::memcpy(&ny, b + f->count_offset, sizeof ny);
        if (nx != ny) {
            out.push_back(key + ": " + std::to_string(nx) + " / " + std::to_string(ny) + " entries");
            continue;
        }
        const cyaml_schema_value_t &entry = *f->value.sequence.entry;
        const std::size_t stride =
            (entry.flags & CYAML_FLAG_POINTER) ? sizeof(void *) : entry.data_size;
        const char *lx = *reinterpret_cast<char *const *>(x);
        const char *ly = *reinterpret_cast<char *const *>(y);
        for (int i = 0; i < nx; ++i)
            diffValue(entry, lx + i * stride, ly + i * stride, key + "[" + std::to_string(i) + "]",
                      out);
    }
}

std::vector<std::string> recordDiff(const cyaml_schema_value_t &schema, const void *a,
                                    const void *b)
{
    std::vector<std::string> out;
    diffFields(schema.mapping.fields, static_cast<const char *>(a), static_cast<const char *>(b),
               "", out);
    return out;
}

// Keys without a value (null text, 0, empty list) in a record and in the
// first entry of each list: a fixture that leaves a key unset cannot show
// that the key is written.
void unsetFields(const cyaml_schema_field_t *fields, const char *base, const std::string &path,
                 std::vector<std::string> &out)
{
    for (const cyaml_schema_field_t *f = fields; f->key != nullptr; ++f) {
        const std::string key = path + "." + f->key;
        const char *slot = base + f->data_offset;
        const cyaml_schema_value_t &v = f->value;
        if (v.type == CYAML_MAPPING) {
            unsetFields(v.mapping.fields, slot, key, out);
        } else if (v.type == CYAML_SEQUENCE) {
            int n = 0;
            std::memcpy(&n, base + f->count_offset, sizeof n);
            const char *list = *reinterpret_cast<char *const *>(slot);
            if (n == 0)
                out.push_back(key);
            else if (v.sequence.entry->type == CYAML_MAPPING)
                unsetFields(v.sequence.entry->mapping.fields, list, key + "[0]", out);
        } else if (v.type == CYAML_STRING) {
            if (*reinterpret_cast<char *const *>(slot) == nullptr)
                out.push_back(key);
        } else {
            const std::string zero(v.data_size, '\0');
            if (std::memcmp(slot, zero.data(), v.data_size) == 0)
                out.push_back(key);
        }
    }
}

std::vector<std::string> unsetKeys(const cyaml_schema_value_t &schema, const void *rec)
{
    std::vector<std::string> out;
    unsetFields(schema.mapping.fields, static_cast<const char *>(rec), "", out);
    return out;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines)
        s += l + "\n";
    return s;
}

struct ConfDeleter {
    void operator()(vornConf *c) const
    {
        cyaml_free(&vorn::yamlConfig, &vorn::vornConfSchema, c, 0);
    }
};
using OwnedConf = std::unique_ptr<vornConf, ConfDeleter>;

// Moves the content of the record that vn_conf keeps into one of the test's
// own, so that the next load does not release it.
OwnedConf takeLoaded(vornConf *kept)
{
    auto *mine = static_cast<vornConf *>(std::calloc(1, sizeof(vornConf)));
    *mine = *kept;
    std::memset(kept, 0, sizeof *kept);
    EXPECT_EQ(freeVnConf(kept), 0);
    return OwnedConf(mine);
}

const char *const MINIMAL = vorn::test::MINIMAL_VN_YAML;

// The minimal configuration written as vn.yaml of dir and loaded into a
// record of the test's own; null when it does not load.
OwnedConf loadMinimal(const TempDir &dir)
{
    writeFile(dir.file("vn.yaml"), MINIMAL);
    vornConf *loaded = vn_conf(dir.path().c_str(), 0, nullptr);
    return loaded == nullptr ? OwnedConf() : takeLoaded(loaded);
}

// Saving the rich fixture writes every key in the documented order and
// style; a record whose lists live in side files writes only their keys,
// and required lists that are empty are written as [].
TEST(YamlWrite, SavedTextMatchesHandWrittenFiles)
{
    struct Case {
        const char *name;
        const char *input;
        std::map<std::string, std::string> sideFiles;
        const char *golden;
    };
    const Case cases[] = {
        {"every key inline", "write/inline.yaml", {}, "write/inline.yaml"},
        {"lists in side files",
         "write/sidekeys.yaml",
         {{"queue.yaml", "queues:\n  - name: normal\n    priority: 1\n"},
          {"ug.yaml", "usergroups:\n  - name: g\n    members: a\n"},
          {"u.yaml", "users:\n  - name: u\n"},
          {"hg.yaml", "hostgroups:\n  - name: hg\n    members: h\n"},
          {"limit.yaml", "limits:\n  - name: l\n"}},
         "write/sidekeys.golden"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        TempDir dir, out;
        writeFile(dir.file("vn.yaml"), readFile(yamlData(tc.input)));
        for (const auto &[name, text] : tc.sideFiles)
            writeFile(dir.file(name), text);
        LogCapture log;
        vornConf *conf = vn_conf(dir.path().c_str(), 0, nullptr);
        ASSERT_NE(conf, nullptr) << log.all();
        vornWriteConfEx(out.file("saved.yaml").c_str(), conf);
        EXPECT_EQ(readFile(out.file("saved.yaml")), readFile(yamlData(tc.golden))) << log.all();
        // The record is left as it was: the side-held lists are back.
        EXPECT_GT(conf->queues_count, 0);
        EXPECT_NE(conf->queues, nullptr);
        EXPECT_EQ(listDir(out.path()), withSaveLock({"saved.yaml"}));
        struct stat st;
        ASSERT_EQ(stat(out.file("saved.yaml").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
}

TEST(YamlWrite, RoundTripEverySectionAndSideFile)
{
    TempDir dir;
    writeFile(dir.file("vn.yaml"), readFile(yamlData("write/inline.yaml")));
    LogCapture log;
    vornConf *loaded = vn_conf(dir.path().c_str(), 0, nullptr);
    ASSERT_NE(loaded, nullptr) << log.all();
    OwnedConf conf = takeLoaded(loaded);
    vornConf *c = conf.get();
    // Only the keys that name side files are unset: they exclude the
    // sections the fixture holds inline.
    EXPECT_EQ(joined(unsetKeys(vorn::vornConfSchema, c)),
              ".queueconf\n.ugconf\n.uconf\n.hgconf\n.limitconf\n.general.paramconf\n"
              ".power.powerconf\n.scale.scaleconf\n");

    auto reloadEquals = [&](const char *stage) {
        SCOPED_TRACE(stage);
        vornConf *again = vn_conf(dir.path().c_str(), 0, nullptr);
        ASSERT_NE(again, nullptr) << log.all();
        EXPECT_EQ(joined(recordDiff(vorn::vornConfSchema, c, again)), "");
    };

    // The whole file.
    setText(c->cluster.name, "renamed");
    c->cluster.hosts[0].ncpus = 128;
    setText(c->cluster.hosts[1].model, "EPYC");
    c->cluster.hostModels[0].cpuFactor = 20.25f;
    c->cluster.resources[0].oType = 0;
    setText(c->queues[0].description, "changed queue");
    c->queues[0].priority = 31;
    setText(c->ugroups[0].members, "alice carol");
    setText(c->users[0].upend_limit, "200");
    setText(c->hgroups[0].members, "node02");
    setText(c->limits[0].slots, "16");
    c->app_profiles[0].job_rate = 6;
    setText(c->params.mailto, "root");
    c->power.idle_time = 900;
    c->scale.scale_max_slots = 100;
    vornWriteConf(dir.path().c_str(), c);
    reloadEquals("vn.yaml");

    // Every section moved to its side file, with new content.
    setText(c->queues[0].users, "alice");
    setText(c->ugroups[0].max_gpus, "3");
    setText(c->users[0].name, "alice2");
    setText(c->hgroups[0].name, "hg2");
    setText(c->limits[0].per_user, "carol");
    c->params.sched_interval = 7;
    setText(c->power.cycle_time, "90");
    setText(c->scale.scale_queues, "night");
    qConf q{c->queues_count, c->queues};
    ugConf ug{c->ugroups_count, c->ugroups};
    uConf u{c->users_count, c->users};
    hgConf hg{c->hgroups_count, c->hgroups};
    limitConf l{c->limits_count, c->limits};
    paramsConf p{c->params};
    power_conf pw{c->power};
    scaleConf sc{c->scale};
    queueWriteConf(dir.path().c_str(), &q);
    ugrpWriteConf(dir.path().c_str(), &ug);
    uWriteConf(dir.path().c_str(), &u);
    hgrpWriteConf(dir.path().c_str(), &hg);
    limitWriteConf(dir.path().c_str(), &l);
    paramsWriteConf(dir.path().c_str(), &p);
    powerWriteConf(dir.path().c_str(), &pw);
    scaleWriteConf(dir.path().c_str(), &sc);
    // vn.yaml now names the list side files.
    setText(c->queueconf, "queue.yaml");
    setText(c->ugconf, "ug.yaml");
    setText(c->uconf, "u.yaml");
    setText(c->hgconf, "hg.yaml");
    setText(c->limitconf, "limit.yaml");
    reloadEquals("side files");

    // The whole file again: the lists stay in their side files.
    setText(c->cluster.logdir, "/var/log/other");
    c->app_profiles[0].ptime_limit = 61;
    vornWriteConf(dir.path().c_str(), c);
    reloadEquals("vn.yaml naming side files");
    const std::string vn = readFile(dir.file("vn.yaml"));
    EXPECT_EQ(vn.find("\nqueues:"), std::string::npos) << vn;
    EXPECT_NE(vn.find("\nqueueconf: queue.yaml\n"), std::string::npos) << vn;

    // The resource side file.
    ressResources *ress = ressReadConf(yamlData("full").c_str());
    ASSERT_NE(ress, nullptr);
    setText(ress->ressRes[0].description, "licences");
    setText(ress->ressRes[0].instances, "[default]");
    ress->ressRes[0].vType = 2;
    ress->ressRes[0].release = 1;
    ress->ressRes[0].assign = 1;
    ress->ressRes[0].slotresource = 1;
    ress->ressRes[0].interval = 5;
    EXPECT_EQ(joined(unsetKeys(vorn::ressResourcesSchema, ress)), "");
    ressWriteConf(dir.path().c_str(), ress);
    ressResources *back = ressReadConf(dir.path().c_str());
    ASSERT_NE(back, nullptr) << log.all();
    EXPECT_EQ(joined(recordDiff(vorn::ressResourcesSchema, ress, back)), "");
    cyaml_free(&vorn::yamlConfig, &vorn::ressResourcesSchema, ress, 0);
    cyaml_free(&vorn::yamlConfig, &vorn::ressResourcesSchema, back, 0);
    EXPECT_FALSE(log.has("", LOG_ERR)) << log.all();
}

// A float is written with the fewest digits that read back as the same
// float, so every value survives a save and a load bit for bit; the
// caller's record is left as it was.
TEST(YamlWrite, FloatsRoundTripExactly)
{
    struct Case {
        float value;
        const char *written;
    };
    const Case cases[] = {
        {0.1f, "0.1"},
        {1e-7f, "1e-07"},
        {3.4028235e38f, "3.4028235e+38"},  // the largest float
        {123456.789f, "123456.79"},
        {2147483648.0f, "2147483648"},  // the unlimited float
        {-0.1f, "-0.1"},
        {-123456.789f, "-123456.79"},
        {-2147483648.0f, "-2147483648"},
        {1e-45f, "1e-45"},  // the smallest subnormal
        {16777216.0f, "16777216"},  // 2 to the 24th, eight digits
        {12.5f, "12.5"},
    };
    TempDir dir;
    LogCapture log;
    OwnedConf conf = loadMinimal(dir);
    ASSERT_NE(conf, nullptr) << log.all();
    const int n = static_cast<int>(std::size(cases));
    conf->cluster.hostModels = static_cast<model *>(std::calloc(n, sizeof(model)));
    conf->cluster.hostModels_count = n;
    for (int i = 0; i < n; ++i) {
        setText(conf->cluster.hostModels[i].name, ("m" + std::to_string(i)).c_str());
        setText(conf->cluster.hostModels[i].arch, "x86_64");
        conf->cluster.hostModels[i].cpuFactor = cases[i].value;
    }

    vornWriteConf(dir.path().c_str(), conf.get());
    const std::string saved = readFile(dir.file("vn.yaml"));
    vornConf *back = vn_conf(dir.path().c_str(), 0, nullptr);
    ASSERT_NE(back, nullptr) << log.all() << saved;
    ASSERT_EQ(back->cluster.hostModels_count, n);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].written);
        EXPECT_NE(saved.find(std::string("benchmark: ") + cases[i].written + "\n"),
                  std::string::npos)
            << saved;
        EXPECT_EQ(std::bit_cast<uint32_t>(back->cluster.hostModels[i].cpuFactor),
                  std::bit_cast<uint32_t>(cases[i].value));
        EXPECT_EQ(std::bit_cast<uint32_t>(conf->cluster.hostModels[i].cpuFactor),
                  std::bit_cast<uint32_t>(cases[i].value));
    }
    EXPECT_FALSE(log.has("", LOG_ERR)) << log.all();
}

// History names come from the local time with milliseconds; a save prunes
// the copies of its own file dated more than 31 days back, by name.
TEST(YamlWrite, HistoryCopiesNamedAndPruned)
{
    FixedClock clock;  // 2026-03-15; the cut date is 2026-02-12
    TempDir dir;
    const std::string history = dir.file("history");
    fs::create_directory(history);
    const std::vector<std::string> crafted = {
        "vn.yaml.20260211.235959.999",      // 32 days: removed
        "vn.yaml.20260212.000000.000",      // 31 days, same date as the cut: stays
        "vn.yaml.20260213.101010.000",      // 30 days: stays
        "vn.yaml.20260101.101010.000.1",    // renamed copy of an old one: removed
        "vn.yaml.20260101-101010",          // section rewrite copy: never pruned
        "vn.yaml.old",                      // no further ".": stays
        ".vn.yaml.20260101.101010.000",     // hidden: stays
        "queue.yaml.20260101.101010.000",   // another file's copy: stays
        "vn.yaml20260101.101010.000",       // not "vn.yaml.": stays
    };
    for (const std::string &name : crafted)
        writeFile(history + "/" + name, name);
    writeFile(dir.file("vn.yaml"), MINIMAL);

    LogCapture log;
    vornConf *conf = vn_conf(dir.path().c_str(), 0, nullptr);
    ASSERT_NE(conf, nullptr) << log.all();
    vornWriteConf(dir.path().c_str(), conf);
    EXPECT_EQ(listDir(history),
              (std::vector<std::string>{".vn.yaml.20260101.101010.000",
                                        "queue.yaml.20260101.101010.000", "vn.yaml.20260101-101010",
                                        "vn.yaml.20260212.000000.000", "vn.yaml.20260213.101010.000",
                                        "vn.yaml.20260315.102030.045", "vn.yaml.old",
                                        "vn.yaml20260101.101010.000"}));
    EXPECT_EQ(readFile(history + "/vn.yaml.20260315.102030.045"), MINIMAL);
    EXPECT_NE(vn_conf(dir.path().c_str(), 0, nullptr), nullptr) << log.all();

    // Made by the copy step when missing, with its own mode; no save of a
    // file that does not exist makes one.
    TempDir fresh;
    const mode_t oldMask = umask(0);
    confSaveHistory(fresh.path().c_str(), "vn.yaml");
    EXPECT_FALSE(fs::exists(fresh.file("history")));
    writeFile(fresh.file("u.yaml"), "users:\n  - name: u\n");
    confSaveHistory(fresh.path().c_str(), "u.yaml");
    umask(oldMask);
    struct stat st;
    ASSERT_EQ(stat(fresh.file("history").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_FALSE(fs::exists(fresh.file("u.yaml")));
    EXPECT_EQ(readFile(fresh.file("history/u.yaml.20260315.102030.045")), "users:\n  - name: u\n");
}

// Saves within one millisecond keep every old version under its own name.
TEST(YamlWrite, SameMillisecondSavesKeepEveryCopy)
{
    FixedClock clock;
    TempDir dir;
    LogCapture log;
    const char *versions[] = {"users:\n  - name: v1\n", "users:\n  - name: v2\n",
                              "users:\n  - name: v3\n"};
    writeFile(dir.file("u.yaml"), "users:\n  - name: v0\n");
    for (const char *text : versions) {
        writeFile(dir.file("new.yaml"), text);
        uConf *rec = nullptr;
        ASSERT_EQ(readConfFile(dir.path().c_str(), "new.yaml", reinterpret_cast<void **>(&rec),
                               &vorn::uConfSchema),
                  0);
        writeConfFile(dir.path().c_str(), "u.yaml", rec, &vorn::uConfSchema);
        cyaml_free(&vorn::yamlConfig, &vorn::uConfSchema, rec, 0);
    }
    EXPECT_EQ(listDir(dir.file("history")),
              (std::vector<std::string>{"u.yaml.20260315.102030.045", "u.yaml.20260315.102030.045.1",
                                        "u.yaml.20260315.102030.045.2"}));
    EXPECT_EQ(readFile(dir.file("history/u.yaml.20260315.102030.045")), "users:\n  - name: v0\n");
    EXPECT_EQ(readFile(dir.file("history/u.yaml.20260315.102030.045.1")), "users:\n- name: v1\n");
    EXPECT_EQ(readFile(dir.file("history/u.yaml.20260315.102030.045.2")), "users:\n- name: v2\n");
    EXPECT_EQ(readFile(dir.file("u.yaml")), "users:\n- name: v3\n");
    EXPECT_FALSE(log.has("", LOG_ERR)) << log.all();
}

// Several processes save distinct versions of vn.yaml into one directory
// while another loads it in a loop: every load finds a whole file, and
// every version saved is found once, in vn.yaml or the history, none empty.
TEST(YamlWrite, ConcurrentSavesKeepEveryVersion)
{
    constexpr int WRITERS = 3;
    constexpr int SAVES = 40;
    std::set<std::string> versions{"c1"};
    for (int w = 0; w < WRITERS; ++w)
        for (int v = 0; v < SAVES; ++v)
            versions.insert("w" + std::to_string(w) + "v" + std::to_string(v));
    TempDir dir;
    LogCapture log;
    OwnedConf conf = loadMinimal(dir);
    ASSERT_NE(conf, nullptr) << log.all();

    int stop[2], report[2];
    ASSERT_EQ(pipe(stop), 0);
    ASSERT_EQ(pipe(report), 0);
    const pid_t loader = fork();
    ASSERT_GE(loader, 0);
    if (loader == 0) {
        close(stop[1]);
        int loads = 0, failed = 0;
        std::string bad;
        for (;;) {
            struct pollfd p {stop[0], POLLIN, 0};
            const bool last = poll(&p, 1, 0) > 0;
            const vornConf *c = vn_conf(dir.path().c_str(), 0, nullptr);
            ++loads;
            const char *name = c == nullptr ? "(refused)" : c->cluster.name;
            if (name == nullptr || versions.count(name) == 0) {
                ++failed;
                bad = name == nullptr ? "(no name)" : name;
            }
            if (last)
                break;
        }
        const std::string line = std::to_string(failed) + " of " + std::to_string(loads) +
                                 " loads failed " + bad;
        _exit(write(report[1], line.data(), line.size()) == ssize_t(line.size()) ? 0 : 1);
    }
    close(report[1]);
    close(stop[0]);
    std::vector<pid_t> writers;
    for (int w = 0; w < WRITERS; ++w) {
        const pid_t pid = fork();
        if (pid < 0)
            break;
        if (pid == 0) {
            for (int v = 0; v < SAVES; ++v) {
                const std::string version = "w" + std::to_string(w) + "v" + std::to_string(v);
                setText(conf->cluster.name, version.c_str());
                vornWriteConf(dir.path().c_str(), conf.get());
            }
            _exit(0);
        }
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The loader ends once it sees the pipe closed, whatever came before.
    close(stop[1]);
    ASSERT_EQ(writers.size(), std::size_t(WRITERS));
    std::string said(256, '\0');
    const ssize_t n = read(report[0], said.data(), said.size());
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(loader, &status, 0), loader);
    ASSERT_GT(n, 0);
    said.resize(std::size_t(n));
    EXPECT_EQ(said.substr(0, 5), "0 of ") << said;

    std::vector<std::string> found;
    auto versionIn = [&](const std::string &path) {
        SCOPED_TRACE(path);
        EXPECT_GT(fs::file_size(path), 0u);
        cyaml_data_t *rec = nullptr;
        ASSERT_EQ(vorn::loadYamlFile(path, &vorn::vornConfSchema, &rec), CYAML_OK);
        ASSERT_NE(rec, nullptr);
        found.emplace_back(static_cast<vornConf *>(rec)->cluster.name);
        cyaml_free(&vorn::yamlConfig, &vorn::vornConfSchema, rec, 0);
    };
    versionIn(dir.file("vn.yaml"));
    for (const std::string &name : listDir(dir.file("history")))
        versionIn(dir.file("history/" + name));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, std::vector<std::string>(versions.begin(), versions.end()));
    EXPECT_EQ(listDir(dir.path()), withSaveLock({"history", "vn.yaml"}));
}

// How vn.yaml of the configuration directory reaches the file it is.
struct LinkCase {
    const char *name;
    bool relative;      // the link names the file relative to its own directory
    bool chain;         // vn.yaml is a link to another link in the directory
    bool targetExists;  // false: the link names a file not made yet
};

std::string readLink(const std::string &path)
{
    std::error_code ec;
    return fs::read_symlink(path, ec).string();
}

// Saves vn.yaml of conf, and then queue.yaml, which moves the queues out
// of vn.yaml; vn.yaml and queue.yaml are links to files in other. The
// links stay as they were, the files they name take the new texts, and the
// old texts go to the history of conf as files of their own.
void saveThroughLinks(const LinkCase &tc, const std::string &conf, const std::string &other)
{
    SCOPED_TRACE(tc.name);
    FixedClock clock;
    const std::string site = other + "/site.yaml";
    const std::string queues = other + "/queues.yaml";
    const std::string oldQueues = "queues:\n- name: old\n  priority: 1\n";
    if (tc.targetExists)
        writeFile(site, MINIMAL);
    writeFile(queues, oldQueues);
    const std::string named =
        tc.relative ? "../" + fs::path(other).filename().string() + "/site.yaml" : site;
    std::map<std::string, std::string> links{{"vn.yaml", named}, {"queue.yaml", queues}};
    if (tc.chain) {
        links["vn.yaml"] = "current.yaml";
        links["current.yaml"] = named;
    }
    for (const auto &[link, to] : links)
        ASSERT_EQ(symlink(to.c_str(), (conf + "/" + link).c_str()), 0) << link;
    auto linksStay = [&] {
        for (const auto &[link, to] : links)
            EXPECT_EQ(readLink(conf + "/" + link), to) << link;
    };

    TempDir scratch;
    LogCapture log;
    OwnedConf rec = loadMinimal(scratch);
    ASSERT_NE(rec, nullptr) << log.all();
    setText(rec->cluster.name, "saved");
    vornWriteConf(conf.c_str(), rec.get());
    linksStay();
    const vornConf *back = vn_conf(conf.c_str(), 0, nullptr);
    ASSERT_NE(back, nullptr) << log.all();
    EXPECT_STREQ(back->cluster.name, "saved");
    struct stat st;
    ASSERT_EQ(stat(site.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    const std::string history = conf + "/history/";
    if (tc.targetExists) {
        ASSERT_EQ(lstat((history + "vn.yaml.20260315.102030.045").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(readFile(history + "vn.yaml.20260315.102030.045"), MINIMAL);
    } else {
        EXPECT_FALSE(fs::exists(conf + "/history"));
    }

    const std::string savedText = readFile(site);
    qConf q{rec->queues_count, rec->queues};
    queueWriteConf(conf.c_str(), &q);
    linksStay();
    back = vn_conf(conf.c_str(), 0, nullptr);
    ASSERT_NE(back, nullptr) << log.all();
    EXPECT_STREQ(back->queueconf, "queue.yaml");
    ASSERT_EQ(back->queues_count, 1);
    EXPECT_STREQ(back->queues[0].name, "normal");
    EXPECT_EQ(readFile(history + "vn.yaml.20260315-102030"), savedText);
    EXPECT_EQ(readFile(history + "queue.yaml.20260315.102030.045"), oldQueues);
    std::vector<std::string> copies{"queue.yaml.20260315.102030.045", "vn.yaml.20260315-102030"};
    if (tc.targetExists)
        copies.emplace_back("vn.yaml.20260315.102030.045");
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(listDir(history), copies);
    // No temporary file is left on either side.
    EXPECT_EQ(listDir(other), withSaveLock({"queues.yaml", "site.yaml"}));
    std::vector<std::string> inConf{"history"};
    for (const auto &[link, to] : links)
        inConf.push_back(link);
    EXPECT_EQ(listDir(conf), withSaveLock(inConf));
    EXPECT_FALSE(log.has("", LOG_ERR)) << log.all();
}

TEST(YamlWrite, SaveThroughSymbolicLinks)
{
    const LinkCase cases[] = {
        {"link to a file in another directory", false, false, true},
        {"relative link", true, false, true},
        {"chain of links", true, true, true},
        {"link to a file not made yet", false, false, false},
    };
    for (const LinkCase &tc : cases) {
        TempDir conf, other;
        saveThroughLinks(tc, conf.path(), other.path());
    }
}

// A linked file on another file system than the configuration directory
// cannot be linked into its history: the history copy is a copy.
TEST(YamlWrite, SaveThroughLinkToAnotherFileSystem)
{
    TempDir conf;
    struct stat here, shm;
    if (stat(conf.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 ||
        here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    std::string other = "/dev/shm/vorn-yamlwrite-XXXXXX";
    ASSERT_NE(mkdtemp(other.data()), nullptr);
    saveThroughLinks({"link to another file system", false, false, true}, conf.path(), other);
    fs::remove_all(other);
}

// A history copy of a file reached through a link keeps the file's text
// and removes that file; the link stays for the next save to write through.
TEST(YamlWrite, HistoryCopyThroughLink)
{
    FixedClock clock;
    TempDir conf, other;
    writeFile(other.file("u.yaml"), "users:\n  - name: u\n");
    ASSERT_EQ(symlink(other.file("u.yaml").c_str(), conf.file("u.yaml").c_str()), 0);
    LogCapture log;
    confSaveHistory(conf.path().c_str(), "u.yaml");
    struct stat st;
    ASSERT_EQ(lstat(conf.file("history/u.yaml.20260315.102030.045").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readFile(conf.file("history/u.yaml.20260315.102030.045")), "users:\n  - name: u\n");
    EXPECT_EQ(readLink(conf.file("u.yaml")), other.file("u.yaml"));
    EXPECT_FALSE(fs::exists(other.file("u.yaml")));
    EXPECT_FALSE(log.has("", LOG_ERR)) << log.all();
}

// A save that cannot complete leaves the old file as it was, makes no
// history copy and leaves no temporary file behind; so does one whose
// history copy cannot be kept, which would otherwise lose the old file.
TEST(YamlWrite, FailedSaveLeavesOldFile)
{
    struct Case {
        const char *name;
        const char *directoryAt;  // made a directory before the save
        bool refusedRecord;       // a record the YAML library cannot write
        const char *logged;
        const char *fileAt = nullptr;  // a file made before the save
    };
    const Case cases[] = {
        {"directory where the save lock goes", YAML_SAVE_LOCK_FILE, false,
         "vornWriteConf: conf writing error Is a directory"},
        {"directory where vn.yaml should be", "vn.yaml", false,
         "vornWriteConf: conf writing error Is a directory"},
        {"queue without a name", nullptr, true, "vornWriteConf: conf writing error "},
        {"file where the history goes", nullptr, false,
         "vornWriteConf: conf writing error cannot keep ", "history"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        TempDir dir;
        LogCapture log;
        OwnedConf conf = loadMinimal(dir);
        ASSERT_NE(conf, nullptr) << log.all();
        setText(conf->cluster.name, "changed");
        if (tc.refusedRecord) {
            std::free(conf->queues[0].name);
            conf->queues[0].name = nullptr;
        }
        if (tc.directoryAt != nullptr) {
            fs::remove(dir.file(tc.directoryAt));
            fs::create_directory(dir.file(tc.directoryAt));
            writeFile(dir.file(std::string(tc.directoryAt) + "/keep"), "kept");
        }
        if (tc.fileAt != nullptr)
            writeFile(dir.file(tc.fileAt), "kept");
        const std::vector<std::string> before = listDir(dir.path());

        vornWriteConf(dir.path().c_str(), conf.get());
        EXPECT_TRUE(log.has(tc.logged, LOG_ERR)) << log.all();
        EXPECT_EQ(listDir(dir.path()), withSaveLock(before));
        if (tc.directoryAt != nullptr) {
            EXPECT_EQ(readFile(dir.file(std::string(tc.directoryAt) + "/keep")), "kept");
        }
        if (tc.fileAt != nullptr) {
            EXPECT_EQ(readFile(dir.file(tc.fileAt)), "kept");
        }
        if (std::string(tc.directoryAt ? tc.directoryAt : "") != "vn.yaml") {
            EXPECT_EQ(readFile(dir.file("vn.yaml")), MINIMAL);
            EXPECT_NE(vn_conf(dir.path().c_str(), 0, nullptr), nullptr) << log.all();
        }
    }
}

// The section rewrite against hand-written results: the section's header
// and body replaced, every other line kept, blank and comment lines going
// with the section only when more of it follows.
TEST(YamlWrite, SectionRewrite)
{
    FixedClock clock;
    struct Case {
        const char *name;
        const char *input;
        std::vector<const char *> sections;  // rewritten in this order
        const char *sideFile;                // side file the rewrite takes, or null
        const char *sideText;                // its fixture, or null
        const char *golden;                  // null: vn.yaml left alone
        bool loads;                          // the result loads as it stands
    };
    const Case cases[] = {
        {"queues", "rewrite/queues.yaml", {"queues"}, nullptr, nullptr, "rewrite/queues.golden",
         false},
        {"every list", "rewrite/lists.yaml", {"usergroups", "users", "queues", "hostgroups", "limits"},
         nullptr, nullptr, "rewrite/lists.golden", false},
        {"no such section", "rewrite/lists.golden", {"queues", "users"}, nullptr, nullptr, nullptr,
         false},
        {"general from params.yaml", "rewrite/general.yaml", {"general"}, "params.yaml",
         "rewrite/general.params.yaml", "rewrite/general.golden", true},
        {"general without params.yaml", "rewrite/general.yaml", {"general"}, nullptr, nullptr,
         "rewrite/general-first.golden", true},
        {"general naming params.yaml", "rewrite/general-first.golden", {"general"}, "params.yaml",
         "rewrite/general.params.yaml", nullptr, false},
        {"power appended", "rewrite/power-append.yaml", {"power"}, "power.yaml",
         "rewrite/power-append.power.yaml", "rewrite/power-append.golden", true},
        {"power replaced", "rewrite/power-replace.yaml", {"power"}, "power.yaml",
         "rewrite/power-replace.power.yaml", "rewrite/power-replace.golden", true},
        {"scale without scale.yaml", "rewrite/scale.yaml", {"scale"}, nullptr, nullptr,
         "rewrite/scale.golden", true},
        {"unknown section", "rewrite/scale.yaml", {"cluster"}, nullptr, nullptr, nullptr, false},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        TempDir dir;
        const std::string input = readFile(yamlData(tc.input));
        writeFile(dir.file("vn.yaml"), input);
        if (tc.sideText != nullptr)
            writeFile(dir.file(tc.sideFile), readFile(yamlData(tc.sideText)));
        LogCapture log;
        for (const char *section : tc.sections)
            cleanVnYaml(section, dir.path().c_str());
        EXPECT_FALSE(log.has("", LOG_ERR)) << log.all();
        if (tc.golden == nullptr) {
            EXPECT_EQ(readFile(dir.file("vn.yaml")), input);
            EXPECT_FALSE(fs::exists(dir.file("history")));
            if (tc.sideFile != nullptr) {
                EXPECT_TRUE(fs::exists(dir.file(tc.sideFile)));
            }
            continue;
        }
        EXPECT_EQ(readFile(dir.file("vn.yaml")), readFile(yamlData(tc.golden)));
        // The first rewrite's copy holds the text as it was.
        EXPECT_EQ(readFile(dir.file("history/vn.yaml.20260315-102030")), input);
        if (tc.sideFile != nullptr) {
            EXPECT_FALSE(fs::exists(dir.file(tc.sideFile)));
        }
        if (tc.loads) {
            writeFile(dir.file("queue.yaml"), "queues:\n  - name: normal\n    priority: 1\n");
            EXPECT_NE(vn_conf(dir.path().c_str(), 0, nullptr), nullptr) << log.all();
        }
        struct stat st;
        ASSERT_EQ(stat(dir.file("vn.yaml").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
}

// Lines are taken whole however long: a body line longer than any buffer
// stays in the section, and a long line elsewhere never passes for a
// header.
TEST(YamlWrite, SectionRewriteReadsWholeLines)
{
    FixedClock clock;
    const std::string longBody = "    description: " + std::string(5000, 'd');
    // Long enough that a reader cutting lines would start a piece with
    // "queues:".
    const std::string longOther = "  - name: " + std::string(4083, 'u') + "queues: x";
    const std::string head = "cluster:\n  name: c1\n  administrators: [vadmin]\n  hosts:\n    - name: h1\n";
    const std::string tail = "users:\n" + longOther + "\ngeneral:\n  default_queue: normal\n";
    TempDir dir;
    writeFile(dir.file("vn.yaml"), head + "queues:\n  - name: normal\n" + longBody +
                                       "\n    priority: 30\n" + tail);
    LogCapture log;
    cleanVnYaml("queues", dir.path().c_str());
    EXPECT_EQ(readFile(dir.file("vn.yaml")), head + "queueconf: queue.yaml\n" + tail);

    // With no queues section left, the long line is no reason to rewrite.
    cleanVnYaml("queues", dir.path().c_str());
    EXPECT_EQ(listDir(dir.file("history")), std::vector<std::string>{"vn.yaml.20260315-102030"});
}

// Rewrites within one second keep every old vn.yaml; their names never
// take a further ".", so pruning leaves them alone.
TEST(YamlWrite, RewriteCopiesNeverCollideOrExpire)
{
    TempDir dir;
    {
        FixedClock clock;
        writeFile(dir.file("vn.yaml"), readFile(yamlData("rewrite/lists.yaml")));
        const mode_t oldMask = umask(0);
        for (const char *section : {"usergroups", "users", "queues"})
            cleanVnYaml(section, dir.path().c_str());
        umask(oldMask);
    }
    struct stat st;
    ASSERT_EQ(stat(dir.file("history").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(listDir(dir.file("history")),
              (std::vector<std::string>{"vn.yaml.20260315-102030", "vn.yaml.20260315-102030-1",
                                        "vn.yaml.20260315-102030-2"}));
    // A save a year later prunes dated copies only.
    FixedClock later(2027, 3, 15, 0, 0, 0, 0);
    writeFile(dir.file("history/vn.yaml.20260315.102030.045"), "old");
    confSaveHistory(dir.path().c_str(), "vn.yaml");
    EXPECT_EQ(listDir(dir.file("history")),
              (std::vector<std::string>{"vn.yaml.20260315-102030", "vn.yaml.20260315-102030-1",
                                        "vn.yaml.20260315-102030-2", "vn.yaml.20270315.000000.000"}));
}

// A rewrite that cannot write the new vn.yaml (the file size limit cuts
// the new text short), or cannot keep its copy of the old one (a file where
// the history goes), leaves it and the side file whose text it would have
// taken as they were, with no history copy and no temporary file.
TEST(YamlWrite, FailedRewriteLeavesVnYamlAndSideFile)
{
    struct Case {
        const char *section;
        bool historyIsFile;  // else the file size limit
        const char *logged;
    };
    const Case cases[] = {
        {"queues", false, "cleanVnYaml: write vn.yaml error File too large"},
        {"general", false, "cleanVnYaml: write vn.yaml error File too large"},
        {"queues", true, "cleanVnYaml: write vn.yaml error cannot keep "},
        {"general", true, "cleanVnYaml: write vn.yaml error cannot keep "},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.logged);
        SCOPED_TRACE(tc.section);
        TempDir dir;
        const std::string input = readFile(yamlData("rewrite/general.yaml"));
        writeFile(dir.file("vn.yaml"), input + "queues:\n  - name: q\n    priority: 1\n");
        writeFile(dir.file("params.yaml"), "general:\n  default_queue: q\n");
        std::vector<std::string> listed = {"params.yaml", "vn.yaml"};
        if (tc.historyIsFile) {
            writeFile(dir.file("history"), "kept");
            listed.push_back("history");
        }
        LogCapture log;
        if (tc.historyIsFile) {
            cleanVnYaml(tc.section, dir.path().c_str());
        } else {
            const FileSizeLimit limit(16);
            cleanVnYaml(tc.section, dir.path().c_str());
        }
        EXPECT_TRUE(log.has(tc.logged, LOG_ERR)) << log.all();
        EXPECT_EQ(readFile(dir.file("vn.yaml")), input + "queues:\n  - name: q\n    priority: 1\n");
        EXPECT_EQ(readFile(dir.file("params.yaml")), "general:\n  default_queue: q\n");
        EXPECT_EQ(listDir(dir.path()), withSaveLock(listed));
    }
}

// A side writer moves its section out of vn.yaml and writes the side file;
// the next write finds nothing to move. A side file that cannot be written
// leaves vn.yaml as it was, still loadable.
TEST(YamlWrite, SideWriterMovesSectionOnce)
{
    FixedClock clock;
    TempDir dir;
    writeFile(dir.file("vn.yaml"), MINIMAL);
    LogCapture log;
    qConf *q = queueReadConf(yamlData("full").c_str());
    ASSERT_NE(q, nullptr);

    fs::create_directory(dir.file("queue.yaml"));
    queueWriteConf(dir.path().c_str(), q);
    EXPECT_TRUE(log.has("writeConfFile: write queue.yaml error Is a directory", LOG_ERR))
        << log.all();
    EXPECT_EQ(readFile(dir.file("vn.yaml")), MINIMAL);
    EXPECT_FALSE(fs::exists(dir.file("history")));
    fs::remove(dir.file("queue.yaml"));

    queueWriteConf(dir.path().c_str(), q);
    vornConf *conf = vn_conf(dir.path().c_str(), 0, nullptr);
    ASSERT_NE(conf, nullptr) << log.all();
    EXPECT_STREQ(conf->queueconf, "queue.yaml");
    ASSERT_EQ(conf->queues_count, 2);
    EXPECT_STREQ(conf->queues[1].name, "short");
    const std::string moved = readFile(dir.file("vn.yaml"));
    EXPECT_EQ(readFile(dir.file("history/vn.yaml.20260315-102030")), MINIMAL);

    queueWriteConf(dir.path().c_str(), q);
    EXPECT_EQ(readFile(dir.file("vn.yaml")), moved);
    EXPECT_EQ(listDir(dir.file("history")),
              (std::vector<std::string>{"queue.yaml.20260315.102030.045", "vn.yaml.20260315-102030"}));
    cyaml_free(&vorn::yamlConfig, &vorn::qConfSchema, q, 0);
}

// The general section moved while params.yaml exists: the old text goes
// inline into vn.yaml and the new record into params.yaml.
TEST(YamlWrite, ParamsWriterKeepsOldTextInline)
{
    FixedClock clock;
    TempDir dir;
    writeFile(dir.file("vn.yaml"), readFile(yamlData("rewrite/general.yaml")));
    writeFile(dir.file("params.yaml"), readFile(yamlData("rewrite/general.params.yaml")));
    writeFile(dir.file("queue.yaml"), "queues:\n  - name: normal\n    priority: 1\n");
    paramsConf p{};
    p.params.default_queue = strdup("day");
    p.params.jm_interval = 9;
    LogCapture log;
    paramsWriteConf(dir.path().c_str(), &p);
    std::free(p.params.default_queue);
    EXPECT_EQ(readFile(dir.file("vn.yaml")), readFile(yamlData("rewrite/general.golden")));
    vornConf *conf = vn_conf(dir.path().c_str(), 0, nullptr);
    ASSERT_NE(conf, nullptr) << log.all();
    EXPECT_STREQ(conf->params.default_queue, "day");
    EXPECT_EQ(conf->params.jm_interval, 9);
    EXPECT_EQ(conf->params.sched_interval, 0);
}

TEST(YamlWrite, NullArgumentsWriteNothing)
{
    TempDir dir;
    writeFile(dir.file("vn.yaml"), MINIMAL);
    LogCapture log;
    vornWriteConf(dir.path().c_str(), nullptr);
    EXPECT_TRUE(log.has("vornWriteConf: conf is empty", LOG_WARNING)) << log.all();
    vornWriteConfEx(dir.file("other.yaml").c_str(), nullptr);
    EXPECT_TRUE(log.has("vornWriteConfEx: conf is empty", LOG_WARNING)) << log.all();

    vornConf *conf = vn_conf(dir.path().c_str(), 0, nullptr);
    ASSERT_NE(conf, nullptr);
    vornWriteConf(nullptr, conf);
    vornWriteConfEx(nullptr, conf);
    queueWriteConf(dir.path().c_str(), nullptr);
    ugrpWriteConf(dir.path().c_str(), nullptr);
    uWriteConf(dir.path().c_str(), nullptr);
    hgrpWriteConf(dir.path().c_str(), nullptr);
    limitWriteConf(dir.path().c_str(), nullptr);
    paramsWriteConf(dir.path().c_str(), nullptr);
    powerWriteConf(dir.path().c_str(), nullptr);
    scaleWriteConf(dir.path().c_str(), nullptr);
    ressWriteConf(dir.path().c_str(), nullptr);
    writeConfFile(dir.path().c_str(), "u.yaml", nullptr, &vorn::uConfSchema);
    uConf u{};
    writeConfFile(nullptr, "u.yaml", &u, &vorn::uConfSchema);
    uWriteConf(nullptr, &u);
    confSaveHistory(nullptr, "vn.yaml");
    confSaveHistory(dir.path().c_str(), nullptr);
    cleanVnYaml(nullptr, dir.path().c_str());
    cleanVnYaml("queues", nullptr);
    writeSharedResYaml(dir.file("res.yaml").c_str(), nullptr);
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"vn.yaml"});
    EXPECT_EQ(readFile(dir.file("vn.yaml")), MINIMAL);
}

// The shared-resource file is written in the documented key order and its
// record released, also when it is the reader's own record.
TEST(YamlWrite, SharedResourceFile)
{
    TempDir dir;
    writeFile(dir.file("in.yaml"), R"(gpuhosts:
  - hostname: g1
    ncpus: 32
    maxmemmb: 256000
    gpus:
      - id: 0
        uuid: GPU-0
        model: A100
        migs:
          - mig_uuid: MIG-0
            mig_spec: 1g.5gb
  - maxmemmb: 1000
    ncpus: 8
    hostname: g2
)");
    LogCapture log;
    sharedRes *res = readSharedResYaml(dir.file("in.yaml").c_str());
    ASSERT_NE(res, nullptr) << log.all();
    writeSharedResYaml(dir.file("out.yaml").c_str(), res);
    EXPECT_EQ(readFile(dir.file("out.yaml")), readFile(yamlData("write/sharedres.golden")));
    // The reader forgot the released record: the next read must not free it.
    sharedRes *again = readSharedResYaml(dir.file("out.yaml").c_str());
    ASSERT_NE(again, nullptr);

    fs::create_directory(dir.file("dir.yaml"));
    writeSharedResYaml(dir.file("dir.yaml").c_str(), again);
    EXPECT_TRUE(log.has("writeSharedResYaml: Is a directory", LOG_ERR)) << log.all();
    EXPECT_EQ(readSharedResYaml(dir.file("missing.yaml").c_str()), nullptr);
}

TEST(YamlWrite, CopySectionFromFile)
{
    TempDir dir, out;
    writeFile(dir.file("power.yaml"), "power:\n  idle_time: 5\n");
    FILE *f = std::fopen(out.file("copy").c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(copySectionFromFile(dir.path().c_str(), "power", f), 0);
    EXPECT_EQ(copySectionFromFile(dir.path().c_str(), "power", f), -1);
    std::fclose(f);
    EXPECT_EQ(readFile(out.file("copy")), "power:\n  idle_time: 5\n");
    EXPECT_FALSE(fs::exists(dir.file("power.yaml")));
}

// What a save run in a child process did.
struct ChildSave {
    bool exited = false;  // it ended normally
    int result = 0;       // the save's result
    bool logged = false;  // it logged the expected line at LOG_ERR
    std::string lines;    // every line it logged
};

// Runs save in a child process whose regular files cannot grow past limit
// bytes: a write past it fails with EFBIG (SIGXFSZ ignored), as on a full
// disk, and the parent's limits stay as they were.
ChildSave saveInChild(rlim_t limit, const std::string &expected, const std::function<int()> &save)
{
    int report[2];
    if (pipe(report) != 0)
        return {};
    const pid_t pid = fork();
    if (pid < 0)
        return {};
    if (pid == 0) {
        close(report[0]);
        std::string text;
        {
            LogCapture log;
            std::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit lowered = {limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &lowered) != 0)
                _exit(2);
            const int result = save();
            text = std::to_string(result) + '\n' + (log.has(expected, LOG_ERR) ? '1' : '0') +
                   '\n' + log.all();
        }
        for (std::string_view left = text; !left.empty();) {
            const ssize_t n = write(report[1], left.data(), left.size());
            if (n <= 0)
                _exit(3);
            left.remove_prefix(std::size_t(n));
        }
        _exit(0);
    }
    close(report[1]);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(report[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, std::size_t(n));
    close(report[0]);
    int status = 0;
    ChildSave out;
    out.exited = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const std::size_t first = text.find('\n');
    if (!out.exited || first == std::string::npos || first + 2 >= text.size())
        return out;
    out.result = std::atoi(text.substr(0, first).c_str());
    out.logged = text[first + 1] == '1';
    out.lines = text.substr(first + 3);
    return out;
}

// The configuration of dir, loaded into a record of the test's own; null
// when it does not load.
OwnedConf loadConf(const std::string &dir)
{
    vornConf *loaded = vn_conf(dir.c_str(), 0, nullptr);
    return loaded == nullptr ? OwnedConf() : takeLoaded(loaded);
}

// vn.yaml of the minimal configuration with its queues in queue.yaml.
const char *const VN_NAMING_QUEUES = R"(cluster:
  name: c1
  administrators: [vadmin]
  hosts:
    - name: h1
queueconf: queue.yaml
general:
  default_queue: normal
)";

const char *const TWO_QUEUES = R"(queues:
  - name: normal
    priority: 30
  - name: short
    priority: 40
)";

// The saves that a full disk must leave as they were: each writes the
// directory dir; caller is a directory for the caller's own output.
struct FullDiskCase {
    const char *name;
    std::map<std::string, std::string> files;  // the directory before the save
    const char *grows;            // the file whose new size, less one, is the size limit
    const char *fitsUnderLimit;   // a file the save writes whole before the one that fails
    std::function<int(const std::string &dir, const std::string &caller)> save;
    int failed;                   // the save's result when it fails
    const char *logged;           // its line, before the reason
    const char *loggedWhenFull;   // the line when every write fails (null: logged)
};

int saveChangedConf(const std::string &dir, bool toFile)
{
    OwnedConf conf = loadConf(dir);
    if (!conf)
        return 1;
    setText(conf->cluster.name, "changed");
    if (toFile)
        vornWriteConfEx((dir + "/vn.yaml").c_str(), conf.get());
    else
        vornWriteConf(dir.c_str(), conf.get());
    return 0;
}

int saveQueues(const std::string &dir, const std::string &from)
{
    qConf *q = queueReadConf(from.c_str());
    if (q == nullptr)
        return 1;
    q->queues[0].priority = 99;
    queueWriteConf(dir.c_str(), q);
    cyaml_free(&vorn::yamlConfig, &vorn::qConfSchema, q, 0);
    return 0;
}

std::vector<FullDiskCase> fullDiskCases()
{
    // A vn.yaml longer than the queue.yaml that takes its queues, so that
    // the side file is written whole and the rewrite of vn.yaml fails.
    const std::string padded = "# " + std::string(600, '-') + "\n" + MINIMAL;
    return {
        {"vn.yaml by vornWriteConf",
         {{"vn.yaml", MINIMAL}},
         "vn.yaml",
         nullptr,
         [](const std::string &dir, const std::string &) { return saveChangedConf(dir, false); },
         0,
         "vornWriteConf: conf writing error ",
         nullptr},
        {"a file by vornWriteConfEx",
         {{"vn.yaml", MINIMAL}},
         "vn.yaml",
         nullptr,
         [](const std::string &dir, const std::string &) { return saveChangedConf(dir, true); },
         0,
         "vornWriteConfEx: conf writing error ",
         nullptr},
        {"side file queue.yaml",
         {{"vn.yaml", VN_NAMING_QUEUES}, {"queue.yaml", TWO_QUEUES}},
         "queue.yaml",
         nullptr,
         [](const std::string &dir, const std::string &) { return saveQueues(dir, dir); },
         0,
         "writeConfFile: write queue.yaml error ",
         nullptr},
        {"vn.yaml rewrite after the side file",
         {{"vn.yaml", padded}},
         "vn.yaml",
         "queue.yaml",
         [](const std::string &dir, const std::string &) {
             return saveQueues(dir, yamlData("full"));
         },
         0,
         "cleanVnYaml: write vn.yaml error ",
         "writeConfFile: write queue.yaml error "},
        {"copySectionFromFile",
         {{"vn.yaml", MINIMAL}, {"power.yaml", "power:\n  idle_time: 600\n  power_down_cmd: /sbin/poweroff\n"}},
         "caller/out.yaml",
         nullptr,
         [](const std::string &dir, const std::string &caller) {
             FILE *out = std::fopen((caller + "/out.yaml").c_str(), "w");
             if (out == nullptr)
                 return 1;
             const int r = copySectionFromFile(dir.c_str(), "power", out);
             std::fclose(out);
             return r;
         },
         -1,
         "copySectionFromFile: conf writing error ",
         nullptr},
    };
}

// Writes the case's files, a recent history copy and the caller's directory
// into dir.
void setUpCase(const FullDiskCase &tc, const std::string &dir)
{
    fs::create_directory(dir + "/history");
    fs::create_directory(dir + "/caller");
    writeFile(dir + "/history/vn.yaml.20260315.000000.000", MINIMAL);
    for (const auto &[name, text] : tc.files)
        writeFile(dir + "/" + name, text);
}

// How the disk is full for the save.
enum class FullDisk {
    SizeLimit,  // the save's process may not grow a file past the new one's size, less one
    Tmpfs,      // a 64 KiB tmpfs with no room left (root only)
};

// A 64 KiB tmpfs mounted on a directory while the object lives, in a mount
// namespace of this process alone.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const std::string &at) : at_(at)
    {
        mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
    }
    ~SmallTmpfs()
    {
        if (mounted_)
            umount2(at_.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;

    bool mounted() const { return mounted_; }

    // Writes a file that takes every block left.
    void fill() const
    {
        vorn::Fd fd(open((at_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        const std::string block(4096, 'f');
        while (fd.valid() && write(fd.get(), block.data(), block.size()) > 0) {
        }
    }

    // A mount namespace of this process's own whose mounts do not reach the
    // rest of the system; false when it cannot be had (not root).
    static bool privateNamespace()
    {
        return geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }

private:
    std::string at_;
    bool mounted_ = false;
};

// Every save of fullDiskCases on a full disk: it fails with the reason
// logged, the directory is as it was byte for byte (the old file, no
// history copy, no temporary file) and loads to the old values.
void runFullDiskCases(FullDisk disk)
{
    FixedClock clock;
    const char *reason =
        disk == FullDisk::SizeLimit ? std::strerror(EFBIG) : std::strerror(ENOSPC);
    for (const FullDiskCase &tc : fullDiskCases()) {
        SCOPED_TRACE(tc.name);
        // The size of the new file, from the same save with room.
        rlim_t limit = RLIM_INFINITY;
        if (disk == FullDisk::SizeLimit) {
            TempDir room;
            setUpCase(tc, room.path());
            LogCapture log;
            ASSERT_EQ(tc.save(room.path(), room.file("caller")), 0);
            ASSERT_FALSE(log.has("", LOG_ERR)) << log.all();
            const auto grown = fs::file_size(room.file(tc.grows));
            ASSERT_GT(grown, 0u);
            limit = grown - 1;
            if (tc.fitsUnderLimit != nullptr) {
                ASSERT_LE(fs::file_size(room.file(tc.fitsUnderLimit)), limit);
            }
        }
        TempDir dir;
        const SmallTmpfs tmpfs(dir.path());
        if (disk == FullDisk::Tmpfs) {
            ASSERT_TRUE(tmpfs.mounted()) << std::strerror(errno);
        }
        setUpCase(tc, dir.path());
        if (disk == FullDisk::Tmpfs)
            tmpfs.fill();
        OwnedConf before = loadConf(dir.path());
        ASSERT_NE(before, nullptr);
        const std::vector<std::string> listed = listDir(dir.path());
        const std::vector<std::string> history = listDir(dir.file("history"));

        const std::string logged =
            std::string(disk == FullDisk::Tmpfs && tc.loggedWhenFull != nullptr ? tc.loggedWhenFull
                                                                                : tc.logged) +
            reason;
        const ChildSave child = saveInChild(limit, logged, [&] {
            return tc.save(dir.path(), dir.file("caller"));
        });
        ASSERT_TRUE(child.exited);
        EXPECT_EQ(child.result, tc.failed);
        EXPECT_TRUE(child.logged) << "expected: " << logged << "\n" << child.lines;
        for (const auto &[name, text] : tc.files)
            EXPECT_EQ(readFile(dir.file(name)), text) << name;
        // (copySectionFromFile takes no save lock.)
        EXPECT_EQ(withSaveLock(listDir(dir.path())), withSaveLock(listed));
        EXPECT_EQ(listDir(dir.file("history")), history);
        OwnedConf after = loadConf(dir.path());
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(joined(recordDiff(vorn::vornConfSchema, before.get(), after.get())), "");
    }
}

TEST(YamlWriteFullDisk, FileSizeLimit)
{
    runFullDiskCases(FullDisk::SizeLimit);
}

TEST(YamlWriteFullDisk, FullTmpfs)
{
    if (!SmallTmpfs::privateNamespace())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    runFullDiskCases(FullDisk::Tmpfs);
}

// The temporary files of stem in dir: stem, a dot and six letters or
// digits, as mkostemp makes them.
std::vector<std::string> tempFiles(const std::string &dir, const std::string &stem)
{
    std::vector<std::string> found;
    for (const std::string &name : listDir(dir))
        if (name.size() == stem.size() + 7 && name.compare(0, stem.size() + 1, stem + '.') == 0 &&
            std::all_of(name.end() - 6, name.end(), [](unsigned char c) { return std::isalnum(c); }))
            found.push_back(name);
    return found;
}

// A save killed between writing its temporary file and renaming it leaves
// that file and the old one; the next save of the same name removes it and
// leaves no temporary file, but names that only look alike stay.
TEST(YamlWrite, KilledSaveLeavesNoTempFileAfterTheNext)
{
    FixedClock clock;
    struct Case {
        const char *name;
        std::map<std::string, std::string> files;
        std::vector<std::string> stems;  // the temporary files a killed save leaves
        std::function<void(const std::string &dir)> save;
    };
    const Case cases[] = {
        {"vornWriteConf",
         {{"vn.yaml", MINIMAL}},
         {".vn.yaml"},
         [](const std::string &dir) { saveChangedConf(dir, false); }},
        {"vornWriteConfEx",
         {{"vn.yaml", MINIMAL}},
         {".vn.yaml"},
         [](const std::string &dir) { saveChangedConf(dir, true); }},
        {"queueWriteConf with the rewrite",
         {{"vn.yaml", MINIMAL}},
         {".queue.yaml", ".vn.yaml"},
         [](const std::string &dir) { saveQueues(dir, yamlData("full")); }},
        {"queueWriteConf",
         {{"vn.yaml", VN_NAMING_QUEUES}, {"queue.yaml", TWO_QUEUES}},
         {".queue.yaml"},
         [](const std::string &dir) { saveQueues(dir, dir); }},
        {"cleanVnYaml",
         {{"vn.yaml", MINIMAL}},
         {".vn.yaml"},
         [](const std::string &dir) { cleanVnYaml("queues", dir.c_str()); }},
        {"writeSharedResYaml",
         {{"res.yaml", "gpuhosts:\n  - hostname: g1\n    ncpus: 8\n    maxmemmb: 1000\n"}},
         {".res.yaml"},
         [](const std::string &dir) {
             writeSharedResYaml((dir + "/res.yaml").c_str(),
                                readSharedResYaml((dir + "/res.yaml").c_str()));
         }},
    };
    // Names a save must leave alone: not of the pattern ".<name>.XXXXXX".
    const std::vector<std::string> alike = {".vn.yaml.AbC12", ".vn.yaml.AbC1234", ".vn.yaml.Ab-123",
                                            "x.vn.yaml.AbC123", ".vn.yaml.x.AbC123",
                                            ".queue.yaml.AbC12"};
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        TempDir dir;
        for (const auto &[name, text] : tc.files)
            writeFile(dir.file(name), text);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            vorn::yamlBeforeRename = [](const char *) { raise(SIGKILL); };
            tc.save(dir.path());
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        for (const auto &[name, text] : tc.files)
            EXPECT_EQ(readFile(dir.file(name)), text) << name;
        for (const std::string &stem : tc.stems) {
            const std::vector<std::string> left = tempFiles(dir.path(), stem);
            ASSERT_EQ(left.size(), 1u) << stem;
            EXPECT_FALSE(readFile(dir.file(left[0])).empty()) << left[0];
        }
        for (const std::string &name : alike)
            writeFile(dir.file(name), "not a save's");
        fs::create_directory(dir.file(".vn.yaml.Dir123"));

        LogCapture log;
        tc.save(dir.path());
        EXPECT_FALSE(log.has("", LOG_ERR)) << log.all();
        for (const std::string stem : {".vn.yaml", ".queue.yaml", ".res.yaml"})
            EXPECT_EQ(tempFiles(dir.path(), stem),
                      stem == ".vn.yaml" ? std::vector<std::string>{".vn.yaml.Dir123"}
                                         : std::vector<std::string>{})
                << stem;
        for (const std::string &name : alike)
            EXPECT_EQ(readFile(dir.file(name)), "not a save's") << name;
        // This save went through: each file it writes changed.
        for (const std::string &stem : tc.stems) {
            const std::string name = stem.substr(1);
            const auto old = tc.files.find(name);
            EXPECT_NE(readFile(dir.file(name)), old == tc.files.end() ? "" : old->second) << name;
        }
    }
}

// A history copy that had to be copied (another file system) and whose save
// died leaves ".<name>.<date>.XXXXXX" in the history; the next save of that
// name, which prunes the history under the directory's lock, removes it and
// leaves those of other names.
TEST(YamlWrite, DeadHistoryCopyGoesWithThePrune)
{
    FixedClock clock;
    TempDir dir;
    LogCapture log;
    OwnedConf conf = loadMinimal(dir);
    ASSERT_NE(conf, nullptr) << log.all();
    fs::create_directory(dir.file("history"));
    const std::vector<std::string> kept = {".queue.yaml.20260315.102030.045.AbC123",
                                           ".vn.yaml.20260315.102030.045.AbC12",
                                           "vn.yaml.20260314.000000.000"};
    for (const std::string &name : kept)
        writeFile(dir.file("history/" + name), "kept");
    writeFile(dir.file("history/.vn.yaml.20260314.000000.000.XyZ789"), "dead");
    writeFile(dir.file("history/.vn.yaml.20260315-102030.AbC123"), "dead");
    vornWriteConf(dir.path().c_str(), conf.get());
    EXPECT_FALSE(log.has("", LOG_ERR)) << log.all();
    std::vector<std::string> expected = kept;
    expected.push_back("vn.yaml.20260315.102030.045");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listDir(dir.file("history")), expected);
}

}  // namespace

namespace {

// Every step of a file replacement taken while the object lives, in order.
class StepTrace {
public:
    using Step = std::pair<vorn::ReplaceStep, std::string>;
    StepTrace()
    {
        steps_.clear();
        vorn::replaceStepHook = [](vorn::ReplaceStep step, const char *path) {
            steps_.emplace_back(step, path);
        };
    }
    ~StepTrace() { vorn::replaceStepHook = nullptr; }
    StepTrace(const StepTrace &) = delete;
    StepTrace &operator=(const StepTrace &) = delete;

    // The names renamed into place or linked, each after its new file was
    // synced (a renamed one) and followed by a sync of its directory;
    // a name that broke the order is reported in bad.
    std::set<std::string> placed(std::vector<std::string> &bad) const
    {
        std::set<std::string> names;
        for (std::size_t i = 0; i < steps_.size(); ++i) {
            const auto &[step, path] = steps_[i];
            if (step != vorn::ReplaceStep::Renamed && step != vorn::ReplaceStep::Linked)
                continue;
            names.insert(path);
            const std::string dir = vorn::dirOf(path);
            const auto before = steps_.begin() + std::ptrdiff_t(i);
            const bool synced =
                step == vorn::ReplaceStep::Linked ||
                std::any_of(steps_.begin(), before, [&](const Step &s) {
                    return s.first == vorn::ReplaceStep::FileSynced && vorn::dirOf(s.second) == dir;
                });
            const bool dirSynced = std::any_of(before + 1, steps_.end(), [&](const Step &s) {
                return s.first == vorn::ReplaceStep::DirSynced && s.second == dir;
            });
            if (!synced || !dirSynced)
                bad.push_back(path);
        }
        return names;
    }

private:
    static inline std::vector<Step> steps_;
};

}  // namespace

// Every writer that puts a file in place by rename, and every history copy,
// has the new file on disk before the rename and the directory synced after
// it, before the writer returns.
TEST(YamlWrite, EveryReplacementSyncsItsDirectory)
{
    struct Case {
        const char *name;
        std::function<void(const std::string &dir)> save;
        std::vector<std::string> placed;  // under the directory
    };
    const auto queues = [](const std::string &dir) {
        qConf *q = queueReadConf(yamlData("full").c_str());
        ASSERT_NE(q, nullptr);
        queueWriteConf(dir.c_str(), q);
        cyaml_free(&vorn::yamlConfig, &vorn::qConfSchema, q, 0);
    };
    const Case cases[] = {
        {"vornWriteConf",
         [](const std::string &dir) {
             vornConf *conf = vn_conf(dir.c_str(), 0, nullptr);
             ASSERT_NE(conf, nullptr);
             vornWriteConf(dir.c_str(), conf);
             freeVnConf(conf);
         },
         {"history/vn.yaml.20260315.102030.045", "vn.yaml"}},
        {"vornWriteConfEx",
         [](const std::string &dir) {
             vornConf *conf = vn_conf(dir.c_str(), 0, nullptr);
             ASSERT_NE(conf, nullptr);
             vornWriteConfEx((dir + "/other.yaml").c_str(), conf);
             freeVnConf(conf);
         },
         {"other.yaml"}},
        {"queueWriteConf", queues, {"history/vn.yaml.20260315-102030", "queue.yaml", "vn.yaml"}},
        {"queueWriteConf over a side file",
         [&](const std::string &dir) {
             queues(dir);
             queues(dir);
         },
         {"history/queue.yaml.20260315.102030.045", "history/vn.yaml.20260315-102030",
          "queue.yaml", "vn.yaml"}},
        {"paramsWriteConf",
         [](const std::string &dir) {
             paramsConf p{};
             p.params.default_queue = strdup("normal");
             paramsWriteConf(dir.c_str(), &p);
             std::free(p.params.default_queue);
         },
         {"history/vn.yaml.20260315-102030", "params.yaml", "vn.yaml"}},
        {"ressWriteConf",
         [](const std::string &dir) {
             ressResources r{};
             ressWriteConf(dir.c_str(), &r);
         },
         {"ressres.yaml"}},
        {"writeSharedResYaml",
         [](const std::string &dir) {
             writeFile(dir + "/in.yaml", "gpuhosts:\n  - hostname: g1\n    ncpus: 8\n    maxmemmb: 1000\n");
             sharedRes *res = readSharedResYaml((dir + "/in.yaml").c_str());
             ASSERT_NE(res, nullptr);
             writeSharedResYaml((dir + "/res.yaml").c_str(), res);
         },
         {"res.yaml"}},
        {"confSaveHistory",
         [](const std::string &dir) { confSaveHistory(dir.c_str(), "vn.yaml"); },
         {"history/vn.yaml.20260315.102030.045"}},
        {"cleanVnYaml",
         [](const std::string &dir) { cleanVnYaml("queues", dir.c_str()); },
         {"history/vn.yaml.20260315-102030", "vn.yaml"}},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        FixedClock clock;
        TempDir dir;
        writeFile(dir.file("vn.yaml"), MINIMAL);
        LogCapture log;
        const StepTrace trace;
        tc.save(dir.path());
        std::vector<std::string> bad;
        const std::set<std::string> placed = trace.placed(bad);
        std::set<std::string> expected;
        for (const std::string &name : tc.placed)
            expected.insert(dir.file(name));
        EXPECT_EQ(placed, expected) << log.all();
        EXPECT_EQ(bad, std::vector<std::string>{});
    }
}

// A directory that cannot be synced is logged; the new file is in place.
TEST(YamlWrite, FailedDirectorySyncIsLogged)
{
    TempDir dir;
    writeFile(dir.file("vn.yaml"), MINIMAL);
    vornConf *conf = vn_conf(dir.path().c_str(), 0, nullptr);
    ASSERT_NE(conf, nullptr);
    setText(conf->cluster.name, "renamed");
    LogCapture log;
    vorn::dirSyncCall = [](int) {
        errno = EIO;
        return -1;
    };
    vornWriteConf(dir.path().c_str(), conf);
    vorn::dirSyncCall = fsync;
    freeVnConf(conf);
    EXPECT_TRUE(log.has("cannot sync directory " + dir.path() + ": Input/output error", LOG_ERR))
        << log.all();
    EXPECT_NE(readFile(dir.file("vn.yaml")).find("name: renamed"), std::string::npos);
}

// A read error on vn.yaml or on the side text that the section rewrite would
// take leaves vn.yaml as it is, and says so.
TEST(YamlWrite, UnreadableRewriteInputIsLogged)
{
    struct Case {
        const char *section;
        const char *unreadable;  // made a directory: its read fails
    };
    const Case cases[] = {{"queues", "vn.yaml"}, {"general", "params.yaml"}};
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.unreadable);
        TempDir dir;
        writeFile(dir.file("vn.yaml"), MINIMAL);
        fs::remove(dir.file(tc.unreadable));
        fs::create_directory(dir.file(tc.unreadable));
        const std::string before = fs::is_regular_file(dir.file("vn.yaml"))
                                       ? readFile(dir.file("vn.yaml"))
                                       : std::string();
        LogCapture log;
        cleanVnYaml(tc.section, dir.path().c_str());
        EXPECT_TRUE(log.has("cleanVnYaml: cannot read " + dir.file(tc.unreadable), LOG_ERR))
            << log.all();
        if (!before.empty()) {
            EXPECT_EQ(readFile(dir.file("vn.yaml")), before);
        }
        EXPECT_FALSE(fs::exists(dir.file("history")));
    }
}

namespace {

// Grows the list of count entries to n, each filled by fill.
template <class Entry, class Fill>
void growList(Entry *&list, int &count, int n, Fill fill)
{
    list = static_cast<Entry *>(std::realloc(list, sizeof(Entry) * std::size_t(n)));
    for (int i = count; i < n; ++i) {
        list[i] = Entry{};
        fill(list[i], i);
    }
    count = n;
}

}  // namespace

// A save writes only what its loader takes back: a record past one of the
// loader's bounds fails the save before anything is replaced, naming the
// value and the bound; one at the bound is saved and loads back the same.
TEST(YamlWrite, SaveKeepsTheLoadersBounds)
{
    enum class Writer { Whole, Queues };
    struct Case {
        const char *name;
        std::string vnYaml;
        std::function<void(vornConf *)> change;
        Writer writer;
        const char *refused;  // logged; null: the save succeeds
        std::function<void(const vornConf *)> loaded;
    };
    const std::string at1024(VN_YAML_TEXT_MAX, 'a');
    const std::string past1024(VN_YAML_TEXT_MAX + 1, 'a');
    const std::string past256(VN_YAML_DESCRIPTION_MAX + 1, 'd');
    const auto hostTypes = [](int n) {
        return [n](vornConf *c) {
            growList(c->cluster.hostTypes, c->cluster.hostTypes_count, n,
                     [](char *&t, int i) { t = strdup(("t" + std::to_string(i)).c_str()); });
        };
    };
    const auto hostModels = [](int n) {
        return [n](vornConf *c) {
            growList(c->cluster.hostModels, c->cluster.hostModels_count, n, [](model &m, int i) {
                m.name = strdup(("m" + std::to_string(i)).c_str());
                m.cpuFactor = 1;
            });
        };
    };
    const Case cases[] = {
        {"cluster name past its bound", MINIMAL,
         [&](vornConf *c) { setText(c->cluster.name, past1024.c_str()); }, Writer::Whole,
         "cluster.name: 1025 bytes, past the loader's bound of 1024", nullptr},
        {"cluster name at its bound", MINIMAL,
         [&](vornConf *c) { setText(c->cluster.name, at1024.c_str()); }, Writer::Whole, nullptr,
         [&](const vornConf *c) { EXPECT_EQ(c->cluster.name, at1024); }},
        {"host name past its bound", MINIMAL,
         [&](vornConf *c) { setText(c->cluster.hosts[0].name, past1024.c_str()); },
         Writer::Whole, "cluster.hosts[0].name: 1025 bytes, past the loader's bound of 1024",
         nullptr},
        {"queue description past its bound", MINIMAL,
         [&](vornConf *c) { setText(c->queues[0].description, past256.c_str()); },
         Writer::Whole, "queues[0].description: 257 bytes, past the loader's bound of 256",
         nullptr},
        {"queue description past its bound, side writer", MINIMAL,
         [&](vornConf *c) { setText(c->queues[0].description, past256.c_str()); },
         Writer::Queues, "queues[0].description: 257 bytes, past the loader's bound of 256",
         nullptr},
        {"129 host types", MINIMAL, hostTypes(VN_YAML_HOST_KINDS_MAX + 1), Writer::Whole,
         "cluster.hosttypes: 129 entries, past the loader's bound of 128", nullptr},
        {"128 host types", MINIMAL, hostTypes(VN_YAML_HOST_KINDS_MAX), Writer::Whole, nullptr,
         [](const vornConf *c) { EXPECT_EQ(c->cluster.hostTypes_count, 128); }},
        {"129 host models", MINIMAL, hostModels(VN_YAML_HOST_KINDS_MAX + 1), Writer::Whole,
         "cluster.hostmodels: 129 entries, past the loader's bound of 128", nullptr},
        {"default_queue and paramconf", MINIMAL,
         [](vornConf *c) { setText(c->params.paramconf, "params.yaml"); }, Writer::Whole,
         "general: not exactly one of default_queue and paramconf", nullptr},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        TempDir dir;
        writeFile(dir.file("vn.yaml"), tc.vnYaml);
        LogCapture log;
        vornConf *conf = vn_conf(dir.path().c_str(), 0, nullptr);
        ASSERT_NE(conf, nullptr) << log.all();
        if (tc.change)
            tc.change(conf);
        if (tc.writer == Writer::Whole) {
            vornWriteConf(dir.path().c_str(), conf);
        } else {
            qConf q{};
            q.queues = conf->queues;
            q.queues_count = conf->queues_count;
            queueWriteConf(dir.path().c_str(), &q);
        }
        freeVnConf(conf);
        if (tc.refused != nullptr) {
            EXPECT_TRUE(log.has(tc.refused, LOG_ERR)) << log.all();
            EXPECT_EQ(readFile(dir.file("vn.yaml")), tc.vnYaml);
            EXPECT_EQ(withSaveLock(listDir(dir.path())), withSaveLock({"vn.yaml"}));
            continue;
        }
        vornConf *back = vn_conf(dir.path().c_str(), 0, nullptr);
        ASSERT_NE(back, nullptr) << log.all();
        tc.loaded(back);
        freeVnConf(back);
    }
}

// An anchor in a section that moves to its side file, used by an alias
// elsewhere in vn.yaml: the move would leave vn.yaml unloadable, so neither
// file changes.
TEST(YamlWrite, SectionMoveKeepsAnchorsInUse)
{
    const std::string vnYaml = std::string(MINIMAL).replace(
                                   std::string(MINIMAL).find("    priority: 30\n"),
                                   sizeof "    priority: 30\n" - 1,
                                   "    priority: 30\n    hosts: &all h1\n") +
                               "hostgroups:\n  - name: g\n    members: *all\n";
    struct Case {
        const char *name;
        std::function<void(const std::string &dir)> save;
    };
    const Case cases[] = {
        {"queueWriteConf",
         [](const std::string &dir) {
             qConf *q = queueReadConf(yamlData("full").c_str());
             ASSERT_NE(q, nullptr);
             queueWriteConf(dir.c_str(), q);
             cyaml_free(&vorn::yamlConfig, &vorn::qConfSchema, q, 0);
         }},
        {"cleanVnYaml", [](const std::string &dir) { cleanVnYaml("queues", dir.c_str()); }},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        TempDir dir;
        writeFile(dir.file("vn.yaml"), vnYaml);
        LogCapture log;
        vornConf *conf = vn_conf(dir.path().c_str(), 0, nullptr);
        ASSERT_NE(conf, nullptr) << log.all();
        freeVnConf(conf);
        tc.save(dir.path());
        EXPECT_TRUE(log.has("holds the anchor &all of an alias outside it", LOG_ERR)) << log.all();
        EXPECT_EQ(readFile(dir.file("vn.yaml")), vnYaml);
        EXPECT_EQ(withSaveLock(listDir(dir.path())), withSaveLock({"vn.yaml"}));
    }
}

// A text that only the loader's bound on a file stops (a list entry without
// a bound of its own): the save fails and the old file stays.
TEST(YamlWrite, SaveKeepsTheLoadersFileBound)
{
    TempDir dir;
    writeFile(dir.file("vn.yaml"), MINIMAL);
    LogCapture log;
    vornConf *conf = vn_conf(dir.path().c_str(), 0, nullptr);
    ASSERT_NE(conf, nullptr) << log.all();
    setText(conf->cluster.admins[0], std::string(VN_CONF_FILE_MAX, 'a').c_str());
    vornWriteConf(dir.path().c_str(), conf);
    freeVnConf(conf);
    EXPECT_TRUE(log.has("bytes, past the loader's bound of 67108864", LOG_ERR)) << log.all();
    EXPECT_EQ(readFile(dir.file("vn.yaml")), MINIMAL);
    EXPECT_EQ(withSaveLock(listDir(dir.path())), withSaveLock({"vn.yaml"}));
}
