// The built exporter under small open-file limits: it takes the hard limit
// for itself, serves every scrape within it, hands its commands the limit it
// was given, and refuses to start where not even one scrape fits.
#include <sys/resource.h>

#include <future>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/exporter_process.h"

namespace qel::test {
namespace {

const std::string kData = std::string(VORN_SOURCE_DIR) + "/tests/exporter/data/scrape";

// The open-file limit in a /proc/<pid>/limits text; zeros when missing.
rlimit openFilesIn(const std::string &limits)
{
    constexpr char kRow[] = "Max open files";
    rlimit files{0, 0};
    const size_t at = limits.find(kRow);
    if (at != std::string::npos)
        std::istringstream(limits.substr(at + sizeof kRow - 1)) >> files.rlim_cur >> files.rlim_max;
    return files;
}

class OpenFiles : public ::testing::Test {
protected:
    // The sample cluster, the exporter started under files; vjobs writes the
    // limits it runs with to commandLimits().
    void Start(rlimit files)
    {
        daemons_ = std::make_unique<ClusterStandIns>(kData + "/vnls.scenario", kData + "/vnsched.scenario");
        ASSERT_TRUE(daemons_->ready());
        std::map<std::string, std::string> vars = daemons_->Environment(envDir_);
        vars["SIM_SCENARIO"] = kData;
        vars["SIM_VJOBS_LIMITSFILE"] = commandLimits();
        proc_ = std::make_unique<ExporterProcess>(std::vector<std::string>{"-l", kAnyLoopbackPort}, vars,
                                                  std::nullopt, "", files);
    }

    std::string commandLimits() const { return work_.path() + "/vjobs.limits"; }

    // n scrapes at once, each over a connection of its own.
    std::vector<HttpResponse> ParallelScrapes(int port, int n)
    {
        std::vector<std::future<HttpResponse>> pending;
        for (int i = 0; i < n; ++i)
            // At the smallest limit the scrapes are served a connection
            // at a time; a sanitized exporter on a loaded machine takes
            // minutes for all of them, so each client waits up to five.
            pending.push_back(std::async(std::launch::async, [port] {
                return HttpGet(port, "/metrics", {}, "HTTP/1.1", 300000);
            }));
        std::vector<HttpResponse> all;
        for (auto &p : pending)
            all.push_back(p.get());
        return all;
    }

    // 120 parallel scrapes are each answered: 200, or, where scrapeMayFail,
    // 503 with its reason on one line; the exporter serves on, and vjobs ran
    // under the limit the exporter was given.
    void ServesEveryScrape(rlimit given, bool scrapeMayFail)
    {
        const int port = proc_->ListeningPort();
        ASSERT_GT(port, 0) << proc_->Stderr();
        const rlimit own = openFilesIn(ReadFile("/proc/" + std::to_string(proc_->pid()) + "/limits"));
        EXPECT_EQ(own.rlim_cur, given.rlim_max) << "the exporter did not take the hard limit";
        std::map<int, int> byStatus;
        int unanswered = 0;
        for (const HttpResponse &r : ParallelScrapes(port, 120)) {
            if (!r.answered) {
                ++unanswered;
                continue;
            }
            ++byStatus[r.status];
            if (r.status == 503) {
                EXPECT_TRUE(scrapeMayFail) << r.body;
                EXPECT_EQ(r.body.find('\n'), r.body.size() - 1) << r.body;
            }
        }
        std::string counts;
        for (const auto &[status, n] : byStatus)
            counts += " " + std::to_string(n) + " x " + std::to_string(status);
        SCOPED_TRACE("answers:" + counts + ", " + std::to_string(unanswered) + " unanswered");
        EXPECT_EQ(byStatus[200] + byStatus[503], 120) << proc_->Stderr();
        EXPECT_GT(byStatus[200], 0);
        EXPECT_FALSE(proc_->WaitExit(0).has_value()) << proc_->Stderr();
        EXPECT_EQ(HttpGet(port, "/metrics", {}, "HTTP/1.1", 60000).status, 200) << proc_->Stderr();
        const rlimit command = openFilesIn(ReadFile(commandLimits()));
        EXPECT_EQ(command.rlim_cur, given.rlim_cur);
        EXPECT_EQ(command.rlim_max, given.rlim_max);
    }

    TempDir envDir_, work_;
    std::unique_ptr<ClusterStandIns> daemons_;
    std::unique_ptr<ExporterProcess> proc_;
};

// Soft limits below the hard ones, as a login shell or a service manager
// sets them.
TEST_F(OpenFiles, EveryScrapeIsAnsweredAndCommandsGetTheGivenLimit)
{
    const struct {
        rlim_t hard;
        bool scrapeMayFail;
    } rows[] = {{64, true}, {256, false}, {1024, false}};
    for (const auto &row : rows) {
        const rlimit given{row.hard / 2, row.hard};
        SCOPED_TRACE("open files " + std::to_string(given.rlim_cur) + " of " + std::to_string(given.rlim_max));
        ASSERT_NO_FATAL_FAILURE(Start(given));
        ASSERT_NO_FATAL_FAILURE(ServesEveryScrape(given, row.scrapeMayFail));
        proc_.reset();
        daemons_.reset();
    }
}

// Below the minimum the exporter says so and ends; at the minimum it
// serves.
TEST_F(OpenFiles, LimitBelowTheMinimumRefusesToStartWithIt)
{
    ASSERT_NO_FATAL_FAILURE(Start(rlimit{8, 16}));
    EXPECT_EQ(proc_->WaitExit(60000), 1);
    const std::string err = proc_->Stderr();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        err, m, std::regex(R"(FATAL the open-file limit of 16 is below the minimum of (\d+) that serves one scrape\n$)")))
        << err;
    const rlim_t minimum = std::stoul(m[1]);
    EXPECT_GT(minimum, rlim_t{16});
    proc_.reset();
    daemons_.reset();

    const rlimit given{minimum / 2, minimum};
    SCOPED_TRACE("open files " + std::to_string(given.rlim_cur) + " of " + std::to_string(given.rlim_max));
    ASSERT_NO_FATAL_FAILURE(Start(given));
    ServesEveryScrape(given, true);
}

}  // namespace
}  // namespace qel::test
