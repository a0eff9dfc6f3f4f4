// The parameter tables: vn.conf, defaults, the YAML configuration and the
// environment, each scenario in a fresh process since the tables live for
// the whole process.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/params.h"
#include "core/support/logcapture.h"
#include "core/support/tempdir.h"
#include "vorn/error.h"
#include "vorn/log.h"

namespace {

using vorn::test::LogCapture;
using vorn::test::TempDir;
using vorn::test::writeFile;

// Starts from an environment without any of the library's variables.
void clearEnv()
{
    // The table ends at a row with a null name. Its names double as environment variables, so a
    // value from the shell that runs the tests could otherwise end up in the table.
    for (config_param *row = genParams_; row->paramName != nullptr; ++row)
        unsetenv(row->paramName);
    // Callers' tables and the directory lookup use these names, so they are cleared whether or not
    // genParams_ has a row for them.
    for (const char *name : {"VN_ENVDIR", "VN_CONFDIR", "VN_MAILTO", "VN_SCHED_PORT"})
        unsetenv(name);
}

std::string value(int row)
{
    // Null means unset and an empty string means set to nothing. The tests need to tell them
    // apart, so null gets a text of its own.
    const char *v = genParams_[row].paramValue;
    return v != nullptr ? v : "(unset)";
}

std::string value(const config_param *table, const char *name)
{
    // Callers lay out their tables as they like, so rows are found by name. The result "(no row)"
    // sets a misspelt name apart from a row that has no value.
    for (const config_param *row = table; row->paramName != nullptr; ++row) {
        if (std::strcmp(row->paramName, name) == 0)
            return row->paramValue != nullptr ? row->paramValue : "(unset)";
    }
    return "(no row)";
}

// A caller's table owns its values.
struct OwnedValues {
    config_param *table;
    // Runs at the end of the scope, also when a failed ASSERT leaves the test early. The table has
    // to be declared before this object so that it is still there, and rows left null are harmless
    // to free.
    ~OwnedValues()
    {
        for (config_param *row = table; row->paramName != nullptr; ++row)
            std::free(row->paramValue);
    }
};

std::string parentOf(const std::string &dir)
{
    // Cuts at the last slash, so /a/etc gives /a. Directory defaults hang off this parent of the
    // configuration directory.
    return dir.substr(0, dir.rfind('/'));
}

// A vn.yaml that loads: cluster keys, then the general section's keys.
std::string vnYaml(const std::string &clusterKeys, const std::string &generalKeys = "")
{
    // Both arguments are pasted in as they are, so their lines need two spaces of indent and a
    // newline at the end. Cluster keys must come before the queues section, or they would land in
    // another one.
    return "cluster:\n  administrators: [vadmin]\n" + clusterKeys +
           "queues:\n  - name: q\n    priority: 1\ngeneral:\n  default_queue: q\n" + generalKeys;
}

TEST(Params, TableHasItsRowsInOrder)
{
    int rows = 0;
    while (genParams_[rows].paramName != nullptr)
        ++rows;
    // The end row is not counted. Row constants are used as indexes into this table, so a row
    // added or moved without its constant would make a lookup read another parameter. Some rows
    // are therefore checked by name below.
    EXPECT_EQ(rows, 31);
    EXPECT_STREQ(genParams_[VN_CONFDIR].paramName, "VN_CONFDIR");
    // Constant and name need not agree: NO_HOSTS_FILE is the row called HOSTS_FILE, and
    // TT_RWAIT_SELECT below has a longer name too.
    EXPECT_STREQ(genParams_[NO_HOSTS_FILE].paramName, "HOSTS_FILE");
    EXPECT_STREQ(genParams_[TT_RWAIT_SELECT].paramName, "VNTT_RWAIT_SELECT");
    EXPECT_STREQ(genParams_[CGROUP_ACCT].paramName, "CGROUP_ACCT");
    EXPECT_STREQ(genParams_[VN_LIMIT_VIEW].paramName, "VN_LIMIT_VIEW");
}

TEST(Params, VnConfOnly)
{
    clearEnv();
    TempDir dir;
    // Blank lines, comment lines and names without a row are passed over. A # starts a comment
    // only outside quotes, and a backslash at the end of a line joins the next one, which turns
    // the two lines of VN_AM_OPTIONS into "one two".
    writeFile(dir.file("vn.conf"),
              "# the parameter file\n"
              "VN_LS_PORT=17322\n"
              "\n"
              "   \t \n"
              "VN_SERVERDIR=\"/opt/vorn/sbin\"\n"
              "VN_LOG_MASK=LOG_DEBUG   # a comment after the value\n"
              "VN_EXE_TIMEOUT=\n"
              "VN_AM_OPTIONS=\"one \\\n"
              "two\"\n"
              "CGROUP_ROOT=/x\n"
              "NOT_A_ROW=1\n"
              "VN_STRIP_DOMAIN=\"#not a comment\"\n");
    // With neither a table nor a path in the call, this variable is what leads initenv_ to the
    // file.
    setenv("VN_ENVDIR", dir.path().c_str(), 1);
    ASSERT_EQ(initenv_(nullptr, nullptr), 0) << vnSysMsg();
    // No bad line was met; otherwise this would hold the number of the first one.
    EXPECT_EQ(errLineNum_, 0);
    EXPECT_EQ(value(VN_LS_PORT), "17322");
    EXPECT_EQ(value(VN_SERVERDIR), "/opt/vorn/sbin");
    EXPECT_EQ(value(VN_LOG_MASK), "LOG_DEBUG");
    // An empty value counts as set and stays an empty string, unlike the unset rows further down.
    EXPECT_EQ(value(VN_EXE_TIMEOUT), "");
    EXPECT_EQ(value(VN_AM_OPTIONS), "one two");
    EXPECT_EQ(value(VN_STRIP_DOMAIN), "#not a comment");
    // vn.conf never decides the cgroup root.
    EXPECT_EQ(value(CGROUP_ROOT), "/sys/fs/cgroup");
    // Defaults of the top directory.
    EXPECT_EQ(value(VN_CONFDIR), dir.path());
    // Logs and work files go beside the configuration directory, not inside it: /a/etc would give
    // /a/log and /a/work.
    EXPECT_EQ(value(VN_LOGDIR), parentOf(dir.path()) + "/log");
    EXPECT_EQ(value(VN_SHAREDIR), parentOf(dir.path()) + "/work");
    EXPECT_EQ(value(VN_EXE_PORT), "16323");
    EXPECT_EQ(value(VN_AUTH), "vnauth");
    // No YAML: no server hosts, yet a set value.
    EXPECT_EQ(value(VN_SERVER_HOSTS), "");
    // Rows that no source sets and that have no default stay null.
    EXPECT_EQ(value(VN_PORTS), "(unset)");
    EXPECT_EQ(value(CGROUP_CPU), "(unset)");
    ASSERT_NE(vnTmpDir_, nullptr);
    EXPECT_STREQ(vnTmpDir_, getTempDir_());
    // A later call without a table does nothing.
    EXPECT_EQ(initenv_(nullptr, "/elsewhere"), 0);
    // Had the second call used its path, this row would now read /elsewhere.
    EXPECT_EQ(value(VN_CONFDIR), dir.path());
}

// One row per source: which of vn.conf, the YAML configuration and the
// environment ends in the table.
TEST(Params, SourcesAndWhichWins)
{
    clearEnv();
    TempDir dir;
    // A row named by several sources has a different value in each, so the value left in the table
    // tells which source won.
    writeFile(dir.file("vn.conf"),
              "VN_LS_PORT=1111\n"
              "VN_EXE_PORT=2222\n"
              "VN_LOGDIR=/conf/log\n"
              "VN_PORTS=1\n"
              "VN_ENV_PREFIX=CONF_\n"
              "CGROUP_CPU=n\n"
              "CGROUP_MEM=n\n"
              "VN_LIMIT_VIEW=conf\n"
              "VN_TMPDIR=" + dir.path() + "\n");
    // Here no_resreq_check has the text no and still ends as y, because giving the key is what
    // counts.
    writeFile(dir.file("vn.yaml"), vnYaml("  hosts:\n    - name: h1\n"
                                       "  logdir: /yaml/log\n"
                                       "  additional_ports: \"2 3\"\n"
                                       "  env_prefix: YAML_\n"
                                       "  no_resreq_check: \"no\"\n", "  cgroup: CPU foo\n"));
    setenv("VN_ENVDIR", dir.path().c_str(), 1);
    setenv("VN_EXE_PORT", "3333", 1);
    setenv("CGROUP_ROOT", "/x", 1);
    setenv("VN_ENV_PREFIX", "ENV_", 1);
    // Set but empty, which must still beat the n from vn.conf. Leaving the variable out would let
    // that n through.
    setenv("CGROUP_MEM", "", 1);
    // Collecting must start before initenv_, or the lines it logs would be missed.
    LogCapture log;
    ASSERT_EQ(initenv_(nullptr, nullptr), 0) << vnSysMsg();

    const struct {
        int row;
        const char *expected;
        const char *source;
    } rows[] = {
        {VN_LS_PORT, "1111", "vn.conf"},
        {VN_EXE_PORT, "3333", "environment over vn.conf"},
        {VN_LOGDIR, "/yaml/log", "YAML over vn.conf"},
        {VN_PORTS, "2 3", "YAML over vn.conf"},
        {VN_ENV_PREFIX, "ENV_", "environment over YAML and vn.conf"},
        {VN_NORESREQ_CHECK, "y", "YAML, whatever its text"},
        {CGROUP_CPU, "y", "YAML over vn.conf"},
        {CGROUP_MEM, "", "environment, empty counts"},
        {CGROUP_ROOT, "/x", "environment over the default"},
        {VN_AUTH, "vnauth", "default"},
        {VN_LIMIT_VIEW, "conf", "vn.conf"},
        {VN_SERVER_HOSTS, "h1", "YAML"},
        {VN_CONFDIR, "", "lookup directory"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.source);
        // The directory's name is known only at run time, so the expected text for this row is put
        // in here and the entry in the list stays empty.
        const std::string expected = r.row == VN_CONFDIR ? dir.path() : r.expected;
        EXPECT_EQ(value(r.row), expected) << genParams_[r.row].paramName;
    }
    // CPU was recognised, so foo goes unremarked.
    EXPECT_FALSE(log.has("Invalid cgroup configuration")) << log.all();
    // VN_TMPDIR from vn.conf names an existing directory, so it is taken as it stands.
    EXPECT_STREQ(vnTmpDir_, dir.path().c_str());
}

TEST(Params, ServerHostsFromClusterHosts)
{
    clearEnv();
    TempDir dir;
    writeFile(dir.file("vn.yaml"), vnYaml("  hosts:\n"
                                       "    - name: h1\n      attr: server\n"
                                       "    - name: h2\n"
                                       "    - name: default\n"
                                       "    - name: h3\n      attr: client\n"
                                       "    - name: h4\n"
                                       "    - name: h5\n"));
    // No variable names a directory here, so the path argument decides.
    ASSERT_EQ(initenv_(nullptr, dir.path().c_str()), 0);
    // h1, h2 and h4 come out in reverse order of the file. The entry called default and the client
    // h3 are passed over, and h5, which would be the fourth server, is not in the list.
    EXPECT_EQ(value(VN_SERVER_HOSTS), "h4 h2 h1");
}

TEST(Params, ServerHostsFromEnvironmentLoseTheirQuotes)
{
    clearEnv();
    TempDir dir;
    writeFile(dir.file("vn.conf"), "VN_SERVER_HOSTS=fromconf\n");
    setenv("VN_SERVER_HOSTS", "\"a\" b", 1);
    ASSERT_EQ(initenv_(nullptr, dir.path().c_str()), 0);
    // Each quote turns into a blank instead of vanishing, so the a has one blank before it and two
    // behind it. The environment also beats the value from vn.conf.
    EXPECT_EQ(value(VN_SERVER_HOSTS), " a  b");
}

TEST(Params, ParseLineCases)
{
    // Blanks before the key are skipped, but none may stand on either side of the equals sign. A
    // bare value may contain another equals sign but no blank, and a quoted one must be closed
    // with nothing behind it.
    const struct {
        const char *line;
        int err;  // 0: parses
        const char *key;
        const char *value;
    } cases[] = {
        {"KEY=", 0, "KEY", ""},
        {"KEY=\"a b\"", 0, "KEY", "a b"},
        {"KEY=\"\"", 0, "KEY", ""},
        {"KEY=v=w", 0, "KEY", "v=w"},
        {"  KEY=v", 0, "KEY", "v"},
        {"KEY=a b", 67, nullptr, nullptr},
        {"KEY= a", 67, nullptr, nullptr},
        {"KEY", 67, nullptr, nullptr},
        {"KEY =v", 67, nullptr, nullptr},
        {"KEY=\"a b", 67, nullptr, nullptr},
        {"KEY=\"a b\" c", 67, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        char *key = nullptr;
        char *val = nullptr;
        // Cleared each time, so a code left by the case before cannot pass for this one's.
        vnerrno = 0;
        const int rc = parseLine(c.line, &key, &val);
        if (c.err == 0) {
            ASSERT_EQ(rc, 0);
            EXPECT_STREQ(key, c.key);
            EXPECT_STREQ(val, c.value);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(vnerrno, c.err);
        }
    }
    // The two characters of K= and 32765 of value make 32767, one more than parseLine takes; the
    // shortened line below has 32766.
    const std::string longLine = "K=" + std::string(32765, 'v');
    char *key = nullptr;
    char *val = nullptr;
    EXPECT_EQ(parseLine(longLine.c_str(), &key, &val), -1);
    EXPECT_EQ(vnerrno, VNERR_BAD_ENV);
    // One character less fits.
    EXPECT_EQ(parseLine(longLine.substr(0, longLine.size() - 1).c_str(), &key, &val), 0);
}

// Bad lines are skipped; every good line, before and after, is applied; the
// first bad line is the one reported.
TEST(Params, BadLinesSkippedAndFirstReported)
{
    clearEnv();
    TempDir dir;
    // Comment lines count too, so the bad lines are 3, with a blank after the equals sign, and 5,
    // which has no equals sign at all.
    writeFile(dir.file("vn.conf"),
              "VN_LS_PORT=1\n"
              "# comment\n"
              "VN_EXE_PORT= 2\n"
              "VN_AUTH=myauth\n"
              "VN_LS_DEBUG\n"
              "VN_LOG_MASK=LOG_INFO\n"
              "VN_CONFDIR=/somewhere/else\n");
    // VN_CONFDIR has no row here, so the file's last line matters only to the initenv_ call at the
    // end of the test.
    config_param table[] = {{"VN_LS_PORT", nullptr}, {"VN_EXE_PORT", nullptr},
                            {"VN_AUTH", nullptr},    {"VN_LS_DEBUG", nullptr},
                            {"VN_LOG_MASK", nullptr}, {nullptr, nullptr}};
    OwnedValues owned{table};
    // A result of -1 does not mean that nothing was read: the good lines around the bad ones are
    // in the table, as the checks below show.
    EXPECT_EQ(readconfenv_(table, nullptr, dir.path().c_str()), -1);
    EXPECT_EQ(vnerrno, VNERR_CONF_SYNTAX);
    EXPECT_EQ(errLineNum_, 3);
    EXPECT_EQ(value(table, "VN_LS_PORT"), "1");
    EXPECT_EQ(value(table, "VN_EXE_PORT"), "(unset)");
    EXPECT_EQ(value(table, "VN_AUTH"), "myauth");
    EXPECT_EQ(value(table, "VN_LS_DEBUG"), "(unset)");
    EXPECT_EQ(value(table, "VN_LOG_MASK"), "LOG_INFO");

    // A table that already holds a value is refused, nothing read.
    EXPECT_EQ(readconfenv_(table, nullptr, dir.path().c_str()), -1);
    EXPECT_EQ(vnerrno, VNERR_BAD_ARGS);

    // initenv_ takes the failed read like a missing file: the lookup
    // directory wins over the file's VN_CONFDIR, the good lines stay.
    ASSERT_EQ(initenv_(nullptr, dir.path().c_str()), 0);
    EXPECT_EQ(value(VN_CONFDIR), dir.path());
    EXPECT_EQ(value(VN_AUTH), "myauth");
    // The skipped line left this row unset, so the default fills it.
    EXPECT_EQ(value(VN_EXE_PORT), "16323");
    EXPECT_EQ(errLineNum_, 3);
}

TEST(Params, MissingOrUnopenableVnConf)
{
    clearEnv();
    TempDir dir;
    config_param table[] = {{"VN_LS_PORT", nullptr}, {nullptr, nullptr}};
    // An old code is planted here, so the 0 afterwards shows that the call resets it. A missing
    // file gives -1 but no error code.
    vnerrno = VNERR_VNLS_DOWN;
    EXPECT_EQ(readconfenv_(table, nullptr, dir.path().c_str()), -1);
    EXPECT_EQ(vnerrno, 0);
    EXPECT_STREQ(vnSysMsg(), "Error 0");
    // A path that does not fit is not cut to another file's name.
    const std::string deep = dir.path() + "/" + std::string(4090, 'd');
    // The 4090 characters with their slash and /vn.conf come to 4099, beyond the usual Linux path
    // limit of 4096 even before the directory in front is counted.
    EXPECT_EQ(readconfenv_(table, nullptr, deep.c_str()), -1);
    EXPECT_EQ(vnerrno, 0);
    // On Linux a directory can be opened for reading and only the read itself fails, so this is a
    // different case from a missing file.
    std::filesystem::create_directory(dir.file("vn.conf"));
    EXPECT_EQ(readconfenv_(table, nullptr, dir.path().c_str()), -1);
    EXPECT_EQ(value(table, "VN_LS_PORT"), "(unset)");
    // Neither a FIFO (whose open would wait for a writer) nor a device is
    // read: both are taken like a file that does not open.
    std::filesystem::remove(dir.file("vn.conf"));
    ASSERT_EQ(mkfifo(dir.file("vn.conf").c_str(), 0600), 0);
    EXPECT_EQ(readconfenv_(table, nullptr, dir.path().c_str()), -1);
    EXPECT_EQ(vnerrno, 0);
    std::filesystem::remove(dir.file("vn.conf"));
    // /dev/zero has no end and no newline, so a reader that followed this link would never finish
    // a line.
    ASSERT_EQ(symlink("/dev/zero", dir.file("vn.conf").c_str()), 0);
    EXPECT_EQ(readconfenv_(table, nullptr, dir.path().c_str()), -1);
    EXPECT_EQ(value(table, "VN_LS_PORT"), "(unset)");
}

// A caller's table on a later call gets vn.conf, the defaults by row name and
// the environment; the environment keeps winning in genParams_ too.
TEST(Params, LaterCallersTables)
{
    clearEnv();
    TempDir dir;
    writeFile(dir.file("vn.conf"), "MY_OWN=mine\nVN_SCHED_PORT=9999\n");
    writeFile(dir.file("vn.yaml"), vnYaml("  hosts:\n    - name: h1\n"
                                       "  additional_ports: \"7 8\"\n"
                                       "  logdir: /yaml/log\n"
                                       "  env_prefix: YAML_\n", "  rootcanrun: NO\n  cgroup: mem\n"));
    setenv("VN_ENVDIR", dir.path().c_str(), 1);
    setenv("CGROUP_ROOT", "/x", 1);
    setenv("CGROUP_MEM", "envmem", 1);
    setenv("VN_ENV_PREFIX", "ENV_", 1);
    setenv("VN_MAILTO", "env@example", 1);
    // This first call fills genParams_. The second one, with a caller's table, must come after it
    // to count as a later call.
    ASSERT_EQ(initenv_(nullptr, nullptr), 0);
    EXPECT_EQ(value(CGROUP_ROOT), "/x");

    config_param ps[] = {{"MY_OWN", nullptr},         {"VN_SCHED_PORT", nullptr},
                         {"VN_MAILTO", nullptr},      {"VN_ROOT_REX", nullptr},
                         {"VN_PORTS", nullptr},       {"VN_LOGDIR", nullptr},
                         {"VN_BINDIR", nullptr},      {"VNLS_ACCEPT_FLOAT_CLIENT", nullptr},
                         {"VN_JM_PORT", nullptr},     {"NOT_DEFAULTED", nullptr},
                         {nullptr, nullptr}};
    OwnedValues owned{ps};
    ASSERT_EQ(initenv_(ps, nullptr), 0);
    EXPECT_EQ(value(ps, "MY_OWN"), "mine");
    // The file's value stands in place of the default, which is 16324 for this row.
    EXPECT_EQ(value(ps, "VN_SCHED_PORT"), "9999");
    EXPECT_EQ(value(ps, "VN_MAILTO"), "env@example");
    // With rootcanrun set to NO the row is left unset; it does not become n.
    EXPECT_EQ(value(ps, "VN_ROOT_REX"), "(unset)");
    EXPECT_EQ(value(ps, "VN_PORTS"), "7 8");
    EXPECT_EQ(value(ps, "VN_LOGDIR"), "/yaml/log");
    EXPECT_EQ(value(ps, "VN_BINDIR"), parentOf(dir.path()) + "/bin");
    // The YAML has no clients key, so nothing gives this row a value.
    EXPECT_EQ(value(ps, "VNLS_ACCEPT_FLOAT_CLIENT"), "(unset)");
    EXPECT_EQ(value(ps, "VN_JM_PORT"), "16325");
    EXPECT_EQ(value(ps, "NOT_DEFAULTED"), "(unset)");

    // The later call set the YAML rows and the cgroup root again; the
    // environment still wins over both.
    EXPECT_EQ(value(CGROUP_ROOT), "/x");
    EXPECT_EQ(value(CGROUP_MEM), "envmem");
    EXPECT_EQ(value(VN_ENV_PREFIX), "ENV_");
    // No variable is set for this row, so the YAML value stands.
    EXPECT_EQ(value(VN_PORTS), "7 8");
}

TEST(Params, DirectoryPriority)
{
    clearEnv();
    TempDir envdir, confdir, argdir;
    // The three files differ only in the port, so the port read back tells which directory was
    // used.
    writeFile(envdir.file("vn.conf"), "VN_LS_PORT=1\n");
    writeFile(confdir.file("vn.conf"), "VN_LS_PORT=2\n");
    writeFile(argdir.file("vn.conf"), "VN_LS_PORT=3\n");
    writeFile(envdir.file("vn.yaml"), vnYaml("  hosts:\n    - name: fromenvdir\n"));
    setenv("VN_ENVDIR", envdir.path().c_str(), 1);
    setenv("VN_CONFDIR", confdir.path().c_str(), 1);
    ASSERT_EQ(initenv_(nullptr, argdir.path().c_str()), 0);
    // VN_ENVDIR decides where both files are read, ahead of VN_CONFDIR and the argument.
    EXPECT_EQ(value(VN_LS_PORT), "1");
    EXPECT_EQ(value(VN_SERVER_HOSTS), "fromenvdir");
    // VN_CONFDIR did not choose the files, yet as an environment variable it still sets its own
    // row.
    EXPECT_EQ(value(VN_CONFDIR), confdir.path());
}

TEST(Params, DirectoryFromCallerThenBuiltIn)
{
    clearEnv();
    TempDir argdir;
    writeFile(argdir.file("vn.conf"), "VN_LS_PORT=3\n");
    // The block runs in a child process, so the tables it fills vanish with it and the call
    // further down is still the first one in this process.
    EXPECT_EXIT(
        {
            initenv_(nullptr, argdir.path().c_str());
            std::exit(value(VN_LS_PORT) == "3" && value(VN_CONFDIR) == argdir.path() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // No environment, no argument: the built-in directory, which does not
    // exist here.
    ASSERT_EQ(initenv_(nullptr, nullptr), 0);
    // The other directories follow from this one: its parent /vorntop gets sbin, log and work.
    EXPECT_EQ(value(VN_CONFDIR), "/vorntop/etc");
    EXPECT_EQ(value(VN_SERVERDIR), "/vorntop/sbin");
    EXPECT_EQ(value(VN_LOGDIR), "/vorntop/log");
    EXPECT_EQ(value(VN_SHAREDIR), "/vorntop/work");
}

// vnReadConfEnv before the first fill must not make that fill drop vn.conf.
TEST(Params, ReadConfEnvBeforeFirstFill)
{
    clearEnv();
    TempDir dir;
    writeFile(dir.file("vn.conf"), "VN_LS_PORT=4444\nVN_SCHED_PORT=5555\n");
    config_param table[] = {{"VN_SCHED_PORT", nullptr}, {"VN_MAILTO", nullptr}, {nullptr, nullptr}};
    OwnedValues owned{table};
    // Only the caller's table receives vn.conf. genParams_ gets its defaults, so VN_LS_PORT still
    // reads 16322 although the file says 4444.
    EXPECT_EQ(vnReadConfEnv(table, dir.path().c_str()), 0);
    EXPECT_EQ(value(table, "VN_SCHED_PORT"), "5555");
    // Neither the file nor the environment names this row, so its default goes in.
    EXPECT_EQ(value(table, "VN_MAILTO"), "!U");
    EXPECT_EQ(value(VN_LS_PORT), "16322");  // base defaults only

    // Now the same file is read for genParams_, and 4444 replaces the default that the earlier
    // call left there.
    ASSERT_EQ(initenv_(nullptr, dir.path().c_str()), 0);
    EXPECT_EQ(value(VN_LS_PORT), "4444");
    // vnReadConfEnv never fails, even without a file.
    config_param other[] = {{"VN_SCHED_PORT", nullptr}, {nullptr, nullptr}};
    OwnedValues ownedOther{other};
    EXPECT_EQ(vnReadConfEnv(other, "/nonexistent-dir"), 0);
    EXPECT_EQ(value(other, "VN_SCHED_PORT"), "16324");
}

TEST(Params, CgroupWords)
{
    LogCapture log;
    // A null argument must leave the rows alone.
    setCgroup(nullptr);
    EXPECT_EQ(value(CGROUP_CPU), "(unset)");
    setCgroup("CPU foo");
    EXPECT_EQ(value(CGROUP_CPU), "y");
    EXPECT_FALSE(log.has("Invalid cgroup configuration")) << log.all();
    // The word that passed in silence next to CPU is reported when it stands alone, since nothing
    // in the text was recognised.
    setCgroup("foo");
    EXPECT_TRUE(log.has("setCgroup: Invalid cgroup configuration: foo", LOG_ERR)) << log.all();
    // Blanks without any word are invalid too, and the message repeats them as given.
    setCgroup("  ");
    EXPECT_TRUE(log.has("setCgroup: Invalid cgroup configuration:   ", LOG_ERR)) << log.all();
    // Words may be split by tabs as well as blanks, and capitals make no difference.
    setCgroup("Mem\tgpu acct");
    EXPECT_EQ(value(CGROUP_MEM), "y");
    EXPECT_EQ(value(CGROUP_GPU), "y");
    EXPECT_EQ(value(CGROUP_ACCT), "y");
}

TEST(Params, JobServiceSwitches)
{
    clearEnv();
    // In the result, 1 stands for tolbarin and 2 for vncrond. Without a directory or a file
    // vncrond is on and tolbarin off, which makes 2.
    EXPECT_EQ(enabledServices(), 2);
    TempDir dir;
    setenv("VN_ENVDIR", dir.path().c_str(), 1);
    EXPECT_EQ(enabledServices(), 2);
    // The last line for a key wins, so y followed by n leaves tolbarin off. A line counts only if
    // the key starts it and a blank follows the colon. Capital Y does not switch tolbarin on, so
    // together with vncrond switched off that case gives 0. A last line without a newline still
    // counts, which gives 1 + 2 = 3.
    const struct {
        const char *text;
        int mask;
    } cases[] = {
        {"", 2},
        {"tolbarin_enabled: yes\nvncrond_enabled: no\n", 1},
        {"tolbarin_enabled: y\ntolbarin_enabled: n\n", 2},
        {"#tolbarin_enabled: y\n", 2},
        {"tolbarin_enabled:y\n vncrond_enabled: n\n", 2},
        {"vncrond_enabled: n\ntolbarin_enabled: Y\n", 0},
        {"tolbarin_enabled: yes", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(dir.file("tolbarin.yaml"), c.text);
        // Each rewrite of the file changes the answer, so a result kept from an earlier call would
        // fail here.
        EXPECT_EQ(enabledServices(), c.mask);
    }
}

TEST(Params, TemporaryDirectory)
{
    clearEnv();
    TempDir dir, tmp;
    // The configured directory does not exist, so the choice falls to TMPDIR.
    writeFile(dir.file("vn.conf"), "VN_TMPDIR=" + dir.file("missing") + "\n");
    setenv("TMPDIR", tmp.path().c_str(), 1);
    ASSERT_EQ(initenv_(nullptr, dir.path().c_str()), 0);
    EXPECT_STREQ(vnTmpDir_, tmp.path().c_str());
    // The root directory exists, so a second look at TMPDIR could pick it up and would not give
    // tmp again.
    setenv("TMPDIR", "/", 1);
    EXPECT_STREQ(getTempDir_(), tmp.path().c_str());  // computed once
}

// Gives a name with a domain, while fakeResolve knows only the part before the first dot. The
// domain therefore has to be dropped before the lookup, or no address is found.
int fakeHostName(char *buf, std::size_t size)
{
    std::snprintf(buf, size, "%s", "floaty.example.com");
    return 0;
}

// Any name but floaty fails with -1 and leaves addr untouched. The four bytes are filled in
// reading order, and they reappear in that order in the ip- name the test expects.
int fakeResolve(const char *name, unsigned char addr[4])
{
    if (std::strcmp(name, "floaty") != 0)
        return -1;
    const unsigned char a[4] = {10, 1, 2, 3};
    std::memcpy(addr, a, 4);
    return 0;
}

TEST(Params, FloatingClient)
{
    clearEnv();
    // Both hooks must be in place before initenv_ works out the name. They are not put back
    // afterwards, which is fine only because each test has a process of its own.
    vorn::ownHostName = fakeHostName;
    vorn::resolveIPv4 = fakeResolve;
    TempDir dir;
    // This machine is floaty, which the host list lacks, and clients is on; together these make it
    // a floating client.
    writeFile(dir.file("vn.yaml"), vnYaml("  hosts:\n    - name: h1\n  clients: YES\n"));
    config_param table[] = {{"VNLS_ACCEPT_FLOAT_CLIENT", nullptr}, {"VN_ROOT_REX", nullptr},
                            {nullptr, nullptr}};
    OwnedValues owned{table};
    ASSERT_EQ(initenv_(table, dir.path().c_str()), 0);
    ASSERT_NE(myIPHostname, nullptr);
    EXPECT_STREQ(myIPHostname, "ip-10-1-2-3");
    EXPECT_EQ(value(table, "VNLS_ACCEPT_FLOAT_CLIENT"), "yes");
    // The YAML does not give rootcanrun, and the row becomes y. An explicit NO, as in
    // LaterCallersTables, leaves it unset.
    EXPECT_EQ(value(table, "VN_ROOT_REX"), "y");
}

TEST(Params, ConfiguredHostIsNoFloatingClient)
{
    clearEnv();
    vorn::ownHostName = fakeHostName;
    vorn::resolveIPv4 = fakeResolve;
    TempDir dir;
    // Now floaty is a listed host, so no ip- name is made for it although clients is still on.
    writeFile(dir.file("vn.yaml"), vnYaml("  hosts:\n    - name: floaty\n  clients: yes\n"));
    ASSERT_EQ(initenv_(nullptr, dir.path().c_str()), 0);
    EXPECT_EQ(myIPHostname, nullptr);
}

TEST(Params, RefusedYamlLeavesItsRowsOut)
{
    clearEnv();
    TempDir dir;
    // The queues and general sections that vnYaml would add are left out, so the file is refused
    // as a whole. Its host and prefix must not reach the table, even though those lines read well.
    writeFile(dir.file("vn.yaml"), "cluster:\n  administrators: [vadmin]\n  hosts:\n    - name: h1\n  env_prefix: P_\n");
    LogCapture log;
    // A refused YAML is logged, but the call still succeeds and the rows get their defaults.
    ASSERT_EQ(initenv_(nullptr, dir.path().c_str()), 0);
    EXPECT_TRUE(log.has("vn_conf: invalid configuration: queue.yaml")) << log.all();
    EXPECT_EQ(value(VN_ENV_PREFIX), "(unset)");
    // Empty and not unset, just as when there is no YAML at all.
    EXPECT_EQ(value(VN_SERVER_HOSTS), "");
    EXPECT_EQ(value(CGROUP_ROOT), "/sys/fs/cgroup");
}

}  // namespace
