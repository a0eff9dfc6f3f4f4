// The single-dash flag parser of the command line.
#include "flags.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

// One command line, given without the program name, and what parsing it must yield.
struct Case {
    std::vector<std::string> args;
    // 0 when parsing succeeds, 1 when help is asked for, 2 on a bad flag; ParseOrExit turns the 1
    // into exit status 0.
    int rc;
    std::string listen;
    std::string error;
};

TEST(FlagSet, ParsesListenFlag)
{
    // Parsing stops at the first word that is not a flag, at a lone dash or after "--": in {"-l",
    // ":1", "extra", "-x"} the undefined -x is never reached, so the result is 0.
    const Case cases[] = {
        {{}, 0, ":16010", ""},
        {{"-l", "127.0.0.1:9100"}, 0, "127.0.0.1:9100", ""},
        {{"-l=127.0.0.1:9100"}, 0, "127.0.0.1:9100", ""},
        {{"--l", ":1"}, 0, ":1", ""},
        {{"-l", ":1", "extra", "-x"}, 0, ":1", ""},
        {{"word", "-l", ":1"}, 0, ":16010", ""},
        {{"--", "-l", ":1"}, 0, ":16010", ""},
        {{"-"}, 0, ":16010", ""},
        {{"-l"}, 2, ":16010", "flag needs an argument: -l"},
        {{"-x"}, 2, ":16010", "flag provided but not defined: -x"},
        {{"---l"}, 2, ":16010", "bad flag syntax: ---l"},
        {{"-=x"}, 2, ":16010", "bad flag syntax: -=x"},
        {{"-h"}, 1, ":16010", ""},
        {{"-help"}, 1, ":16010", ""},
    };
    for (const Case &c : cases) {
        // Element 0 is the program name, so the empty row still passes an argc of 1.
        std::vector<char *> argv{const_cast<char *>("qel-exporter")};
        for (const auto &a : c.args)
            argv.push_back(const_cast<char *>(a.c_str()));
        // A new set and new strings for each row keep one row's value or error out of the next.
        FlagSet flags("qel-exporter");
        std::string listen, error;
        flags.String("l", &listen, ":16010", "The address and port to listen: [address]:port");
        EXPECT_EQ(flags.Parse(static_cast<int>(argv.size()), argv.data(), &error), c.rc);
        EXPECT_EQ(listen, c.listen);
        EXPECT_EQ(error, c.error);
    }
}

TEST(FlagSet, UsageAndExitCodes)
{
    FlagSet flags("qel-exporter");
    std::string listen;
    flags.String("l", &listen, ":16010", "The address and port to listen: [address]:port");
    EXPECT_EQ(flags.Usage(), "Usage of qel-exporter:\n"
                             "  -l string\n"
                             "    \tThe address and port to listen: [address]:port (default \":16010\")\n");
    char *bad[] = {const_cast<char *>("qel-exporter"), const_cast<char *>("-bogus")};
    // The exit happens in a child process, so the same set serves again below. The pattern is
    // matched against standard error, where the error must come before the usage.
    EXPECT_EXIT(flags.ParseOrExit(2, bad), ::testing::ExitedWithCode(2),
                "flag provided but not defined: -bogus\nUsage of qel-exporter:");
    char *help[] = {const_cast<char *>("qel-exporter"), const_cast<char *>("-h")};
    EXPECT_EXIT(flags.ParseOrExit(2, help), ::testing::ExitedWithCode(0), "Usage of qel-exporter:");
}

}  // namespace
}  // namespace qel
