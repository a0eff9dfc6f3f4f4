// The max_run_jobs setting from qel-exporter.yaml.
#include "settings.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/support/tempdir.h"
#include "logging.h"

namespace qel {
namespace {

// A row pairs a YAML text with the value it must parse to. Negative integers come back as written,
// while an absent key, a fraction, a quoted number, a list, a number too large for the type or a
// broken document gives 0, so a caller can't tell these from a written 0.
TEST(ParseExporterConf, Table)
{
    const std::pair<const char *, long long> cases[] = {
        {"max_run_jobs: 10\n", 10},
        {"max_run_jobs: -1\n", -1},
        {"max_run_jobs: 0\n", 0},
        {"other: 3\nmax_run_jobs: 9\nnested: {a: 1}\n", 9},
        {"other: 3\n", 0},
        {"", 0},
        {"# only a comment\n", 0},
        {"max_run_jobs: ten\n", 0},
        {"max_run_jobs: 1.5\n", 0},
        {"max_run_jobs: \"10\"\n", 0},
        {"max_run_jobs: 99999999999999999999999\n", 0},
        {"max_run_jobs: [1, 2]\n", 0},
        {"max_run_jobs: 10\n  bad: [indent\n", 0},
        {"- 10\n", 0},
        {"\x01\x02\xff", 0},
    };
    for (const auto &[text, want] : cases)
        EXPECT_EQ(ParseExporterConf(text).Max_run_jobs, want) << text;
}

// Gives each test a fresh directory and removes it afterwards. VN_ENVDIR is left to the tests,
// which set it before their first call to max_run_jobs().
class MaxRunJobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char tmpl[] = "/tmp/qel-settings-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next call reads it. A second write replaces the first.
    void write(const std::string &text) { std::ofstream(dir_ + "/qel-exporter.yaml") << text; }
    std::string dir_;
};

TEST_F(MaxRunJobs, ReadsTheFileInEnvDir)
{
    write("max_run_jobs: 10\n");
    setenv("VN_ENVDIR", dir_.c_str(), 1);
    EXPECT_EQ(max_run_jobs(), 10);
    write("max_run_jobs: -1\n");  // read anew on every call
    EXPECT_EQ(max_run_jobs(), -1);
}

TEST_F(MaxRunJobs, MissingFileOrUnsetDirGiveZero)
{
    setenv("VN_ENVDIR", dir_.c_str(), 1);
    EXPECT_EQ(max_run_jobs(), 0);
    // With a good file in place, the zeros below come from the directory setting and not from a
    // missing file.
    write("max_run_jobs: 10\n");
    setenv("VN_ENVDIR", "", 1);
    EXPECT_EQ(max_run_jobs(), 0);
    unsetenv("VN_ENVDIR");
    EXPECT_EQ(max_run_jobs(), 0);
}

// A settings file is read up to 1 MiB; one byte more gives 0 and one line on
// standard error that names the file.
TEST_F(MaxRunJobs, FilePastItsBoundIsUnreadableWithOneLine)
{
    struct Case {
        const char *name;
        size_t size;
        long long want;
        int lines;
    };
    const Case cases[] = {
        {"at the bound", kMaxSettingsBytes, 10, 0},
        {"one byte past", kMaxSettingsBytes + 1, 0, 1},
    };
    setenv("VN_ENVDIR", dir_.c_str(), 1);
    const std::string path = dir_ + "/qel-exporter.yaml";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string setting = "max_run_jobs: 10\n#";
        // The setting takes 18 characters and the last newline one, so size - 19 more '#' give
        // exactly c.size bytes. The filler is a YAML comment, which leaves the size alone to
        // decide the result.
        write(setting + std::string(c.size - setting.size() - 1, '#') + "\n");
        ASSERT_EQ(std::filesystem::file_size(path), c.size);
        vorn::test::StderrCapture err;
        EXPECT_EQ(max_run_jobs(), c.want);
        // The line reaches standard error from the log's writer thread.
        EXPECT_TRUE(FlushLog(60000));
        const std::string text = err.text();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.lines) << text;
        if (c.lines > 0) {
            EXPECT_NE(text.find(path + ": larger than"), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Each text holds a valid 7, so a 0 means that the whole document was refused.
TEST(ParseExporterConf, NestingAndAliasesAreBounded)
{
    // The top mapping is the first level, hence depth - 1 brackets: nested(3) ends in "x: [[1]]".
    auto nested = [](size_t depth) {
        return "max_run_jobs: 7\nx: " + std::string(depth - 1, '[') + "1" + std::string(depth - 1, ']') + "\n";
    };
    // A chain of anchors, each a list of ten aliases of the one before.
    auto laughs = [](int levels) {
        // Every further level multiplies by ten: a0 holds 10 scalars, a1 stands for 100, a2 for
        // 1,000, and a8 in laughs(9) for 10^9.
        std::string text = "max_run_jobs: 7\na0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
        for (int i = 1; i < levels; ++i) {
            const std::string prev = "*a" + std::to_string(i - 1);
            text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
            for (int k = 0; k < 10; ++k)
                text += (k ? ", " : "") + prev;
            text += "]\n";
        }
        return text;
    };
    const std::pair<std::string, long long> cases[] = {
        {nested(kMaxSettingsDepth), 7},      // the top mapping and 63 lists
        {nested(kMaxSettingsDepth + 1), 0},  // one more
        {nested(80000), 0},
        {"base: &b {k: 1}\nmax_run_jobs: 7\nuse: [*b, *b]\n", 7},  // aliases are fine
        {"max_run_jobs: &n 7\nagain: *n\n", 7},
        {laughs(1), 7},  // no alias
        {laughs(3), 0},  // 1,000 nodes from a text of some 200 bytes
        {laughs(9), 0},
    };
    // The message is cut because nested(80000) is about 160,000 characters long.
    for (const auto &[text, want] : cases)
        EXPECT_EQ(ParseExporterConf(text).Max_run_jobs, want) << text.substr(0, 120);
}

}  // namespace
}  // namespace qel
