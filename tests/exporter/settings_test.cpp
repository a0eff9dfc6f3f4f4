// The max_run_jobs setting from qel-exporter.yaml.
#include "settings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace qel {
namespace {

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

class MaxRunJobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/qel-settings-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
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
    write("max_run_jobs: 10\n");
    setenv("VN_ENVDIR", "", 1);
    EXPECT_EQ(max_run_jobs(), 0);
    unsetenv("VN_ENVDIR");
    EXPECT_EQ(max_run_jobs(), 0);
}

}  // namespace
}  // namespace qel
