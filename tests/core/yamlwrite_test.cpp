// Writing the YAML configuration: saved text against hand-written files,
// load-change-save-load round trips, history copies and their pruning,
// failed saves, and the rewrite that moves a section into its side file.
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/yamlconf.h"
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
// history copy and leaves no temporary file behind.
TEST(YamlWrite, FailedSaveLeavesOldFile)
{
    struct Case {
        const char *name;
        const char *directoryAt;  // made a directory before the save
        bool refusedRecord;       // a record the YAML library cannot write
        const char *logged;
    };
    const Case cases[] = {
        {"directory where the save lock goes", YAML_SAVE_LOCK_FILE, false,
         "vornWriteConf: conf writing error Is a directory"},
        {"directory where vn.yaml should be", "vn.yaml", false,
         "vornWriteConf: conf writing error Is a directory"},
        {"queue without a name", nullptr, true, "vornWriteConf: conf writing error "},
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
        const std::vector<std::string> before = listDir(dir.path());

        vornWriteConf(dir.path().c_str(), conf.get());
        EXPECT_TRUE(log.has(tc.logged, LOG_ERR)) << log.all();
        EXPECT_EQ(listDir(dir.path()), withSaveLock(before));
        if (tc.directoryAt != nullptr) {
            EXPECT_EQ(readFile(dir.file(std::string(tc.directoryAt) + "/keep")), "kept");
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
// the new text short) leaves it and the side file whose text it would have
// taken as they were, with no history copy and no temporary file.
TEST(YamlWrite, FailedRewriteLeavesVnYamlAndSideFile)
{
    for (const char *section : {"queues", "general"}) {
        SCOPED_TRACE(section);
        TempDir dir;
        const std::string input = readFile(yamlData("rewrite/general.yaml"));
        writeFile(dir.file("vn.yaml"), input + "queues:\n  - name: q\n    priority: 1\n");
        writeFile(dir.file("params.yaml"), "general:\n  default_queue: q\n");
        LogCapture log;
        {
            const FileSizeLimit limit(16);
            cleanVnYaml(section, dir.path().c_str());
        }
        EXPECT_TRUE(log.has("cleanVnYaml: write vn.yaml error File too large", LOG_ERR))
            << log.all();
        EXPECT_EQ(readFile(dir.file("vn.yaml")), input + "queues:\n  - name: q\n    priority: 1\n");
        EXPECT_EQ(readFile(dir.file("params.yaml")), "general:\n  default_queue: q\n");
        EXPECT_EQ(listDir(dir.path()), withSaveLock({"params.yaml", "vn.yaml"}));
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

}  // namespace
