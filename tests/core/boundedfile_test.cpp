// Bounded reads of configuration files (FIFOs, devices, directories, links
// and files past the bound) and the YAML bounds on nesting and aliases.
#include "core/boundedfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/support/logcapture.h"
#include "core/support/tempdir.h"
#include "core/support/yamlfixture.h"
#include "vorn/bounds.h"
#include "vorn/log.h"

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

// The lines of a capture that name text.
int linesNaming(const vorn::test::LogCapture &log, const std::string &text)
{
    std::istringstream in(log.all());
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find(text) != std::string::npos;
    return n;
}

// The library's configuration files stop at 64 MiB: one byte more is
// unreadable and says so in one line, the bound itself is read whole. The
// files are sparse, so they cost no disk.
TEST(ReadConfText, SixtyFourMebibytesAndOneLine)
{
    struct Case {
        const char *name;
        off_t size;
        FileRead result;
        int lines;
    };
    const Case cases[] = {
        {"at the bound", VN_CONF_FILE_MAX, FileRead::Ok, 0},
        {"one byte past", off_t{VN_CONF_FILE_MAX} + 1, FileRead::Unreadable, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("vn.conf");
        {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, c.size), 0);
            ::close(fd);
        }
        vorn::test::LogCapture log;
        std::string text = "stale";
        EXPECT_EQ(vorn::readConfText(path, text), c.result);
        EXPECT_EQ(text.size(), c.result == FileRead::Ok ? static_cast<size_t>(c.size) : 0u);
        EXPECT_EQ(linesNaming(log, path), c.lines) << log.all();
        if (c.lines > 0) {
            EXPECT_TRUE(log.has(path + " is larger than", LOG_ERR)) << log.all();
        }
    }
}

// A file that exists but cannot be read is taken as absent like a missing
// one, but unlike a missing one it is named in a line with the error.
TEST(ReadConfText, UnreadableFileIsNamedWithItsError)
{
    struct Case {
        const char *name;
        std::function<void(const std::string &path)> make;
        const char *warning;  // after the path; null: no line names the file
        int level;
    };
    const Case cases[] = {
        {"missing", [](const std::string &) {}, nullptr, 0},
        {"regular", [](const std::string &p) { writeFile(p, "a=1\n"); }, nullptr, 0},
        {"directory", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, " is not a regular file", LOG_ERR},
        {"fifo", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, " is not a regular file", LOG_ERR},
        // Exists but does not open, whoever runs the test.
        {"link loop", [](const std::string &p) { ASSERT_EQ(symlink(p.c_str(), p.c_str()), 0); },
         ": Too many levels of symbolic links", LOG_WARNING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("vn.conf");
        c.make(path);
        vorn::test::LogCapture log;
        std::string text;
        vorn::readConfText(path, text);
        EXPECT_EQ(linesNaming(log, path), c.warning != nullptr ? 1 : 0) << log.all();
        if (c.warning != nullptr) {
            EXPECT_TRUE(log.has(c.level == LOG_WARNING ? "cannot read " + path + c.warning : path + c.warning, c.level)) << log.all();
        }
    }
}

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
