// Bounded reads of configuration files (FIFOs, devices, directories, links
// and files past the bound) and the YAML bounds on nesting and aliases.
#include "core/boundedfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/support/tempdir.h"
#include "core/support/yamlfixture.h"
#include "vorn/bounds.h"

namespace {

using vorn::FileRead;
using vorn::test::TempDir;
using vorn::test::writeFile;

struct ReadCase {
    const char *name;
    std::function<void(const TempDir &, const std::string &path)> make;
    FileRead result;
    bool tooLarge;
    const char *text;  // what an Ok read gives
};

class BoundedRead : public ::testing::TestWithParam<ReadCase> {};

// Ten bytes is the bound here; nothing that is not a regular file is read,
// and none of them blocks or spins.
TEST_P(BoundedRead, Outcome)
{
    const ReadCase c = GetParam();
    TempDir dir;
    const std::string path = dir.file("conf");
    c.make(dir, path);
    std::string text = "stale";
    bool tooLarge = !c.tooLarge;
    EXPECT_EQ(vorn::readBoundedFile(path, 10, text, tooLarge), c.result);
    EXPECT_EQ(tooLarge, c.tooLarge);
    EXPECT_EQ(text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BoundedRead,
    ::testing::Values(
        ReadCase{"Regular", [](const TempDir &, const std::string &p) { writeFile(p, "a=1\nb=2\n"); }, FileRead::Ok,
                 false, "a=1\nb=2\n"},
        ReadCase{"Empty", [](const TempDir &, const std::string &p) { writeFile(p, ""); }, FileRead::Ok, false, ""},
        ReadCase{"AtTheBound", [](const TempDir &, const std::string &p) { writeFile(p, "0123456789"); },
                 FileRead::Ok, false, "0123456789"},
        ReadCase{"OneBytePast", [](const TempDir &, const std::string &p) { writeFile(p, "0123456789x"); },
                 FileRead::Unreadable, true, ""},
        ReadCase{"LinkToRegular",
                 [](const TempDir &d, const std::string &p) {
                     writeFile(d.file("real"), "x=y\n");
                     ASSERT_EQ(symlink(d.file("real").c_str(), p.c_str()), 0);
                 },
                 FileRead::Ok, false, "x=y\n"},
        ReadCase{"Missing", [](const TempDir &, const std::string &) {}, FileRead::Missing, false, ""},
        ReadCase{"Fifo", [](const TempDir &, const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
                 FileRead::Unreadable, false, ""},
        ReadCase{"LinkToDevZero",
                 [](const TempDir &, const std::string &p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
                 FileRead::Unreadable, false, ""},
        ReadCase{"Directory", [](const TempDir &, const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
                 FileRead::Unreadable, false, ""}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return info.param.name; });

// A stream over the text reads it back, an empty text included.
TEST(TextStream, ReadsTheTextBack)
{
    for (std::string text : {std::string(), std::string("one\ntwo\n")}) {
        vorn::FilePtr fp = vorn::textStream(text);
        ASSERT_NE(fp, nullptr);
        std::string back;
        for (int ch; (ch = std::fgetc(fp.get())) != EOF;)
            back.push_back(static_cast<char>(ch));
        EXPECT_EQ(back, text);
    }
}

std::string nested(int depth)
{
    return "x: " + std::string(static_cast<size_t>(depth), '[') + "1" + std::string(static_cast<size_t>(depth), ']') +
           "\n";
}

TEST(YamlBounds, NestingAndAliases)
{
    struct Case {
        const char *name;
        std::string text;
        bool within;
    };
    // The top-level mapping is one level of its own.
    const Case cases[] = {
        {"plain", "max_run_jobs: 3\nlist: [a, b]\n", true},
        {"nested to the bound", nested(VN_YAML_MAX_DEPTH - 1), true},
        {"nested one past", nested(VN_YAML_MAX_DEPTH), false},
        {"80000 open brackets", "x: " + std::string(80000, '[') + "\n", false},
        {"a few aliases", "a: &a [1, 2]\nb: *a\nc: *a\n", true},
        {"aliases beyond the size", vorn::test::aliasBomb(), false},
        {"parse error passes", "a: [unclosed\n", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vorn::yamlWithinBounds(c.text, VN_YAML_MAX_DEPTH), c.within) << c.name;
}

}  // namespace
