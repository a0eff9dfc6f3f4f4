// Parsing and aggregation of the batch listing commands' output.
#include "job_collector.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iomanip>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "command.h"

namespace qel {
namespace {

// A job line from its fields; unnamed trailing fields are filled so the line
// carries all 17 positions.
std::string jobLine(const std::string &id, const std::string &stat, const std::string &user, const std::string &ugroup,
                    const std::string &queue, const std::string &app, const std::string &minReq,
                    const std::string &slots, const std::string &ress, const std::string &reqGpus = "-",
                    const std::string &usage = "10|0.5|2048|1024|30|4|512")
{
    // usage is the last parameter but fills fields 10 to 16, ahead of reqGpus, which is field 17.
    // It has to hold seven values joined by six bars; one more or one fewer shifts reqGpus to
    // another position, and the parser goes by position alone.
    return id + "|" + stat + "|" + user + "|" + ugroup + "|" + queue + "|" + app + "|" + minReq + "|" + slots + "|" +
           ress + "|" + usage + "|" + reqGpus + "\n";
}

// Job lines are parsed before queue lines, so a queue that a job names already has an entry when
// the listing replaces its status and totals. Callers often pass temporary strings and read ids
// and names from the result afterwards, so the scrape must own its text. With no queues text,
// entries keep the default status.
JobScrape parse(const std::string &jobs, const std::string &queues = "")
{
    JobScrape s;
    ParseJobs(jobs, s);
    ParseQueues(queues, s);
    return s;
}

TEST(Str2float, ParsesDecimalNumbersOnly)
{
    // A number counts only when it is the whole text: "4x", " 4" and "4 " all give 0, not 4.
    // Exponents are taken, but hex, "inf" and "NaN" are not, and a value too large for a double,
    // such as 1e999, gives 0 instead of infinity.
    const std::pair<const char *, double> cases[] = {
        {"4", 4}, {"0.5", 0.5}, {"-2.5", -2.5}, {"+3", 3}, {"1e3", 1000}, {".5", 0.5}, {"5.", 5},
        {"", 0}, {"-", 0}, {"abc", 0}, {"4x", 0}, {" 4", 0}, {"4 ", 0}, {"inf", 0}, {"NaN", 0},
        {"0x10", 0}, {"--1", 0}, {"1e999", 0}, {"1,5", 0}};
    for (const auto &[text, want] : cases)
        EXPECT_EQ(str2float(text), want) << '"' << text << '"';
}

TEST(GpusFromRess, TakesFirstGpuItem)
{
    // The first item named exactly "gpu" decides, even when it has no usable number: "gpu;gpu:3"
    // gives 0 because the search ends at the bare "gpu". "gpus:4;gpu:1" gives 1, since "gpus" is
    // another name. Text after a second colon is dropped, so "gpu:2:extra" gives 2.
    const std::pair<const char *, double> cases[] = {
        {"mem:1024;gpu:2", 2}, {"gpu:2;gpu:5", 2}, {"mem:1024", 0}, {"-", 0}, {"gpu", 0},
        {"gpu;gpu:3", 0}, {"gpus:4;gpu:1", 1}, {"gpu:x", 0}, {"gpu:2:extra", 2}, {"", 0}, {"GPU:2", 0}};
    for (const auto &[text, want] : cases)
        EXPECT_EQ(GpusFromRess(text), want) << '"' << text << '"';
}

TEST(ParseJobs, RunningJobWithSlotsFromMinReq)
{
    // The slots field is "-", so the 4 slots come from the minimum request in field 7. The job
    // adds those 4 to its queue, user, group and application alike.
    const JobScrape s = parse(jobLine("7", "RUN", "alice", "phys", "normal", "lammps", "4", "-", "gpu:1"));
    EXPECT_EQ(s.nrun, 1);
    EXPECT_EQ(s.queues.at("normal").run, 4);
    EXPECT_EQ(s.queues.at("normal").gpus, 1);
    // No queue listing was given, so this is the status that an entry gets when a job line creates
    // it.
    EXPECT_EQ(s.queues.at("normal").status, "Open:Active");
    EXPECT_EQ(s.users.at("alice").run, 4);
    EXPECT_EQ(s.ugroups.at("phys").run, 4);
    EXPECT_EQ(s.apps.at("lammps").run, 4);
    ASSERT_EQ(LatestJobs(s).size(), 1u);
    // The vector that LatestJobs returns is gone after this statement. j stays valid because
    // second points to a record kept outside the vector, so LatestJobs must not point into
    // temporary storage.
    const JobMetrics &j = *LatestJobs(s)[0].second;
    EXPECT_EQ(j.cpusec, 10);
    // Derived figures: the idle factor 0.5 becomes 50 percent, and memory and swap are divided by
    // 1024, so 2048 gives 2 and 1024 gives 1. CPU seconds, I/O, threads and GPU memory are passed
    // on as listed.
    EXPECT_EQ(j.cpuut, 50);
    EXPECT_EQ(j.memgb, 2);
    EXPECT_EQ(j.swapgb, 1);
    EXPECT_EQ(j.iokbps, 30);
    EXPECT_EQ(j.nthreads, 4);
    EXPECT_EQ(j.gmemmb, 512);
}

TEST(ParseJobs, StatusesSetTheirOwnFigures)
{
    // Expected figures for one line with 2 slots, 5 GPUs in use and 3 requested. run, pend, pgpus
    // and susp belong to the queue; nrun, npend and nsusp count lines over the whole scrape.
    struct Case {
        const char *stat;
        double run, pend, pgpus, susp, nrun, npend, nsusp;
    };
    // PSUSP counts as pending, while SSUSP and USUSP count as suspended. Statuses are matched with
    // their case, so "run" sets no slot figure, just like DONE and EXIT.
    const Case cases[] = {
        {"RUN", 2, 0, 0, 0, 1, 0, 0},   {"PEND", 0, 2, 3, 0, 0, 1, 0}, {"PSUSP", 0, 2, 3, 0, 0, 1, 0},
        {"SSUSP", 0, 0, 0, 2, 0, 0, 1}, {"USUSP", 0, 0, 0, 2, 0, 0, 1}, {"DONE", 0, 0, 0, 0, 0, 0, 0},
        {"run", 0, 0, 0, 0, 0, 0, 0},   {"EXIT", 0, 0, 0, 0, 0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stat);
        // Minimum request 1 and slots 2 differ on purpose: the expected 2 shows that a given slots
        // field wins over the minimum request.
        const JobScrape s = parse(jobLine("1", c.stat, "u", "g", "q", "a", "1", "2", "gpu:5", "3"));
        const QueueMetrics &q = s.queues.at("q");
        EXPECT_EQ(q.run, c.run);
        EXPECT_EQ(q.pend, c.pend);
        EXPECT_EQ(q.pgpus, c.pgpus);
        EXPECT_EQ(q.susp, c.susp);
        EXPECT_EQ(q.gpus, 5);  // in-use GPUs count whatever the status
        EXPECT_EQ(s.users.at("u").gpus, 5);
        EXPECT_EQ(s.users.at("u").pgpus, c.pgpus);
        EXPECT_EQ(s.nrun, c.nrun);
        EXPECT_EQ(s.npend, c.npend);
        EXPECT_EQ(s.nsusp, c.nsusp);
        EXPECT_EQ(s.pgpus, c.pgpus);
        // Only RUN lines leave a job record, so the number of records equals nrun for a single
        // line.
        EXPECT_EQ(LatestJobs(s).size(), c.nrun);
    }
}

TEST(ParseJobs, NoGroupAndNoApp)
{
    // A "-" in the group or application field is stored under a fixed name, so no entry called "-"
    // may appear.
    const JobScrape s = parse(jobLine("1", "PEND", "bob", "-", "q", "-", "1", "1", "-", "0"));
    EXPECT_EQ(s.ugroups.count("nogroup"), 1u);
    EXPECT_EQ(s.apps.count("noapp"), 1u);
    EXPECT_EQ(s.ugroups.count("-"), 0u);
}

TEST(ParseJobs, ShortLinesCountNowhere)
{
    // 8 fields; RUN with 15; PEND with 16 (needs 17); DONE with 9 is enough.
    const std::string text = "1|RUN|u|g|q|a|1|1\n"
                             "2|RUN|u|g|q2|a|1|1|-|1|1|1|1|1|1\n"
                             "3|PEND|u|g|q3|a|1|1|-|1|1|1|1|1|1|1\n"
                             "4|DONE|u|g|q4|a|1|1|-\n";
    // Each line has a queue name of its own, so the entries present tell which lines were taken.
    // The field count has to be checked before any entry is made: q2 must be absent, not present
    // with zeros. q4 is present although a DONE line adds no slots to it.
    const JobScrape s = parse(text);
    EXPECT_EQ(s.queues.count("q"), 0u);
    EXPECT_EQ(s.queues.count("q2"), 0u);
    EXPECT_EQ(s.queues.count("q3"), 0u);
    EXPECT_EQ(s.queues.count("q4"), 1u);
    EXPECT_EQ(s.nrun + s.npend + s.nsusp, 0);
}

TEST(ParseJobs, RunningJobNeedsOnlySixteenFields)
{
    // This line ends with field 16, the GPU memory. Field 17, the requested GPUs, is needed only
    // for pending jobs, so its absence must not drop a running one. The idle factor 0.25 gives 25
    // percent.
    const JobScrape s = parse("9|RUN|u|g|q|a|1|3|-|1|0.25|1024|0|0|1|0\n");
    EXPECT_EQ(s.nrun, 1);
    EXPECT_EQ(s.queues.at("q").run, 3);
    EXPECT_EQ(LatestJobs(s)[0].second->cpuut, 25);
}

TEST(ParseJobs, RepeatedJobIdKeepsOneRecordWithTheLaterLinesFigures)
{
    // Job 5 is listed three times with other figures each time, once as
    // pending; job 6 twice. Every line still counts as the status it shows.
    const JobScrape s = parse(jobLine("5", "RUN", "u", "g", "q", "a", "1", "1", "-", "-", "1|0.1|1024|1024|1|1|1") +
                              jobLine("6", "RUN", "u", "g", "q", "a", "1", "2", "-", "-", "10|0|0|0|0|0|0") +
                              jobLine("5", "RUN", "u", "g", "q", "a", "1", "4", "-", "-", "2|0.5|2048|3072|7|8|9") +
                              jobLine("5", "PEND", "u", "g", "q", "a", "1", "8", "-", "3") +
                              jobLine("7", "RUN", "u", "g", "q", "a", "1", "16", "-") +
                              jobLine("6", "RUN", "u", "g", "q", "a", "1", "32", "-", "-", "11|0|0|0|0|0|0"));
    // Totals count lines, not jobs: five RUN lines and one PEND line, though there are three ids.
    // The slot counts are powers of two, so the sum 1 + 2 + 4 + 16 + 32 = 55 can come only from
    // those five lines.
    EXPECT_EQ(s.nrun, 5);
    EXPECT_EQ(s.npend, 1);
    EXPECT_EQ(s.pgpus, 3);
    EXPECT_EQ(s.queues.at("q").run, 1 + 2 + 4 + 16 + 32);
    EXPECT_EQ(s.queues.at("q").pend, 8);
    EXPECT_EQ(s.users.at("u").run, 1 + 2 + 4 + 16 + 32);

    // One record per id, in the order the ids were first seen.
    ASSERT_EQ(s.jobs.size(), 3u);
    std::vector<std::string_view> ids;
    for (const auto &[id, j] : s.jobs)
        ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string_view>{"5", "6", "7"}));
    // The record of job 5 holds the figures of its last RUN line, the third of the text. The PEND
    // line after it carries the default usage with 10 CPU seconds and must leave the record alone,
    // so cpusec stays 2.
    const JobMetrics &five = s.jobs.metrics(0);
    EXPECT_EQ(five.cpusec, 2);
    EXPECT_EQ(five.cpuut, 50);
    EXPECT_EQ(five.memgb, 2);
    EXPECT_EQ(five.swapgb, 3);
    EXPECT_EQ(five.iokbps, 7);
    EXPECT_EQ(five.nthreads, 8);
    EXPECT_EQ(five.gmemmb, 9);
    EXPECT_EQ(s.jobs.metrics(1).cpusec, 11);

    // LatestJobs orders by id, while the scrape itself keeps the order of first sight. Here the
    // two orders are the same.
    const auto jobs = LatestJobs(s);
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].first, "5");
    EXPECT_EQ(jobs[0].second->cpusec, 2);
    EXPECT_EQ(jobs[1].first, "6");
    EXPECT_EQ(jobs[1].second->cpusec, 11);
}

TEST(ParseJobs, IdsInAnyOrderKeepOneRecordEach)
{
    // Ids listed in order, by length and then by byte, need no look-up until
    // one comes out of order; a repeat must be found either way. Each line's
    // cpu_used is its position, so a record shows which line it holds.
    const std::vector<std::vector<std::string>> cases = {
        {"1", "2", "3"},
        {"3", "2", "1"},
        {"1", "1"},
        {"9", "10", "11", "9"},
        {"10", "9", "10"},
        {"a", "ab", "b", "ab", "a"},
        {"1", "2", "3", "4", "2", "5", "3", "6"},
        {"", "x", ""},
    };
    for (const auto &ids : cases) {
        std::string text, trace;
        // want holds the position of the last line for each id, and firstSeen the order in which
        // the ids appeared. For the ids 1, 1 that makes want {1: 1}, firstSeen {1} and nrun 2.
        std::map<std::string, double> want;
        std::vector<std::string> firstSeen;
        for (size_t i = 0; i < ids.size(); ++i) {
            text += jobLine(ids[i], "RUN", "u", "g", "q", "a", "1", "1", "-", "-", std::to_string(i) + "|0|0|0|0|0|0");
            trace += "'" + ids[i] + "' ";
            // This test has to come before the assignment below, which inserts the id into want
            // and would make every id look already seen.
            if (!want.count(ids[i]))
                firstSeen.push_back(ids[i]);
            want[ids[i]] = static_cast<double>(i);
        }
        SCOPED_TRACE(trace);
        const JobScrape s = parse(text);
        EXPECT_EQ(s.nrun, static_cast<double>(ids.size()));
        std::vector<std::string> held;
        std::map<std::string, double> got;
        for (const auto &[id, j] : s.jobs) {
            held.emplace_back(id);
            got[std::string(id)] = j.cpusec;
        }
        // Order is compared apart from the figures, because a map sorts its keys and would hide
        // records held in the wrong order.
        EXPECT_EQ(held, firstSeen);
        EXPECT_EQ(got, want);
    }
}

TEST(ParseJobs, RecordsGrowWithDistinctJobsNotWithLines)
{
    // The same ten jobs listed over and over, as a vjobs that repeats itself
    // does: ten records, each with its last line's figures, in no more room
    // than ten need, however many lines come.
    constexpr int kLines = 200000;
    JobScrape s;
    // The parser writes into s while it is fed and s is read after it, so s is declared first and
    // outlives the parser.
    JobParser parser(s);
    for (int i = 0; i < kLines; ++i)
        parser.Feed(jobLine("job" + std::to_string(i % 10), "RUN", "u", "g", "q", "a", "1", "1", "-", "-",
                            std::to_string(i) + "|0|0|0|0|0|0"));
    parser.Finish();
    EXPECT_EQ(s.nrun, kLines);
    ASSERT_EQ(s.jobs.size(), 10u);
    // The limit is 20000 records, far above the ten needed. It leaves the growth policy open and
    // fails only if room is reserved in step with the 200000 lines.
    EXPECT_LT(s.jobs.capacity(), static_cast<size_t>(kLines) / 10);
    for (size_t k = 0; k < 10; ++k) {
        EXPECT_EQ(s.jobs.id(k), "job" + std::to_string(k));
        EXPECT_EQ(s.jobs.metrics(k).cpusec, kLines - 10 + static_cast<double>(k));
    }
}

TEST(ParseJobs, ManyKeysInAnyOrderEachSumToTheirOwnEntry)
{
    // Keys that share a prefix and differ in their last byte or in length,
    // short and long, seen in runs and apart, in numbers that outgrow any small table: each ends
    // with exactly its own lines' slots, and a parse that goes on into a
    // scrape that has entries adds to them.
    struct Case {
        // rounds is how often the whole list of users is gone through; runs doubles each line in
        // place, so that the same keys follow each other directly.
        const char *what;
        int users, rounds;
        bool runs;
    };
    const Case cases[] = {
        {"few keys, apart", 5, 4, false},
        {"many keys, apart", 700, 3, false},
        {"many keys, in runs", 700, 3, true},
        // More users than the table of whole lines' keys holds, each seen
        // twice: the later ones are looked up key by key.
        {"more keys than the line table holds", 40000, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every fifth name is long and the rest are short: name(0) is "a-much-longer-user-name-0"
        // and name(1) is "u1". Names such as u1, u11 and u111 differ only in length.
        auto name = [](int i) { return (i % 5 == 0 ? "a-much-longer-user-name-" : "u") + std::to_string(i); };
        std::string text;
        // Every line gets an id of its own, so repeated jobs play no part and only the sums by key
        // are tested.
        int id = 1;
        for (int r = 0; r < c.rounds; ++r)
            for (int i = 0; i < c.users; ++i)
                for (int k = 0; k < (c.runs ? 2 : 1); ++k)
                    text += jobLine(std::to_string(id++), "RUN", name(i), "g", "q" + std::to_string(i % 37), "-",
                                    std::to_string(i % 5 + 1), "-", "-");
        JobScrape s;
        // This entry exists before the parse, with 100 slots. ParseJobs has to add to it, not
        // start it again from zero, and must not make a second entry for the same name.
        s.users[name(1)].run = 100;
        ParseJobs(text, s);
        // With 700 users, 3 rounds and runs, each user has 6 lines. User 1 has 2 slots a line, so
        // its entry ends at 6 * 2 + 100 = 112.
        const int perUser = c.rounds * (c.runs ? 2 : 1);
        ASSERT_EQ(s.users.size(), static_cast<size_t>(c.users));
        // all leaves out the 100 set by hand, because that was given to a user and to no queue.
        // The queues must add up to the lines' slots alone.
        double all = 0;
        for (int i = 0; i < c.users; ++i) {
            EXPECT_EQ(s.users.at(name(i)).run, perUser * (i % 5 + 1) + (i == 1 ? 100 : 0)) << name(i);
            all += perUser * (i % 5 + 1);
        }
        double queued = 0;
        for (const auto &[q, m] : s.queues)
            queued += m.run;
        EXPECT_EQ(queued, all);
        EXPECT_EQ(s.apps.size(), 1u);
        EXPECT_EQ(s.apps.at("noapp").run, queued);
    }
}

TEST(ParseJobs, KeysThatRunTogetherOrAreSpelledTwoWaysGoToTheirEntries)
{
    // The user, group, queue and category fields of a line are next to each
    // other: keys that read the same when joined are still different keys,
    // and "-" and "nogroup" (or "noapp") are the same entry.
    const std::string text = jobLine("1", "RUN", "ab", "c", "q", "x", "1", "1", "-") +
                             jobLine("2", "RUN", "a", "bc", "q", "x", "1", "2", "-") +
                             jobLine("3", "RUN", "a", "-", "q", "-", "1", "4", "-") +
                             jobLine("4", "RUN", "a", "nogroup", "q", "noapp", "1", "8", "-") +
                             jobLine("5", "PEND", "ab", "c", "q", "x", "1", "16", "-");
    // Slots are powers of two, so each sum names its lines: user "a" has 2 + 4 + 8 = 14, and
    // "nogroup" has 4 + 8 = 12 from one line with "-" and one that spells the name out. A look-up
    // that joined user and group without a boundary would mix "ab","c" with "a","bc".
    const JobScrape s = parse(text);
    const std::pair<const Dict<UserMetrics> *, std::map<std::string, std::pair<double, double>>> want[] = {
        {&s.users, {{"ab", {1, 16}}, {"a", {14, 0}}}},
        {&s.ugroups, {{"c", {1, 16}}, {"bc", {2, 0}}, {"nogroup", {12, 0}}}},
        {&s.apps, {{"x", {3, 16}}, {"noapp", {12, 0}}}},
    };
    // The entry count is checked as well as the entries, so an extra key, such as a "-" kept
    // beside "nogroup", fails the test too.
    for (const auto &[dict, entries] : want) {
        EXPECT_EQ(dict->size(), entries.size());
        for (const auto &[key, runPend] : entries) {
            ASSERT_EQ(dict->count(key), 1u) << key;
            EXPECT_EQ(dict->at(key).run, runPend.first) << key;
            EXPECT_EQ(dict->at(key).pend, runPend.second) << key;
        }
    }
    EXPECT_EQ(s.queues.at("q").run, 15);
    EXPECT_EQ(s.queues.at("q").pend, 16);
}

TEST(ParseJobs, KeepsEveryRunningJobsIdAndFigures)
{
    // Enough jobs to fill several of the list's blocks, ids of many lengths.
    constexpr int kJobs = 10000;
    // The number falls as i rises and the run of x in front cycles through seven lengths: i = 0
    // gives "10000" and i = 8 gives "x9992". The numbers differ, so the ids are unique, and the
    // text is not in id order.
    auto id = [](int i) { return std::string(static_cast<size_t>(i % 7), 'x') + std::to_string(kJobs - i); };
    std::string text;
    for (int i = 0; i < kJobs; ++i)
        text += jobLine(id(i), "RUN", "u", "g", "q", "a", "1", "1", "-", "-",
                        std::to_string(i) + "|0.5|2048|1024|30|" + std::to_string(i % 64) + "|512");
    const JobScrape s = parse(text);
    ASSERT_EQ(s.jobs.size(), static_cast<size_t>(kJobs));
    int i = 0;
    // The records are walked in the order of the text. cpusec and nthreads come from i, so a
    // record paired with the wrong id, or lost where one block ends and the next begins, shows up
    // here.
    for (const auto &[jobId, j] : s.jobs) {
        ASSERT_EQ(jobId, id(i)) << i;
        EXPECT_EQ(j.cpusec, i);
        EXPECT_EQ(j.nthreads, i % 64);
        EXPECT_EQ(j.memgb, 2);
        ++i;
    }
    EXPECT_EQ(i, kJobs);
    // Listed by id (the text's order is not id order), each once.
    const auto latest = LatestJobs(s);
    ASSERT_EQ(latest.size(), static_cast<size_t>(kJobs));
    // Strictly less checks two things at once: the list is sorted, and no id stands in it twice.
    for (size_t k = 1; k < latest.size(); ++k)
        ASSERT_LT(latest[k - 1].first, latest[k].first);
    // cpusec still holds the line's position, so the id can be worked out from it. This shows that
    // sorting moved each id together with its own figures.
    for (const auto &[jobId, j] : latest)
        EXPECT_EQ(jobId, id(static_cast<int>(j->cpusec)));
}

TEST(ParseJobs, SkipsNonJobLinesAndToleratesGarbage)
{
    std::string text = "\n\nno bars here\n";
    text += std::string(100000, 'x') + "\n";
    // The length is given because the text starts with a NUL byte; a string built from the bare
    // literal would be empty.
    text += std::string("\x00\xff\xfe|\x01", 5) + "\n";
    text += jobLine("1", "RUN", "u", "g", "q", "a", "1", "2", "-");
    text += "1|RUN|u|g|q|a|1|2|-|1|0|0|0|0|0|0";  // no trailing newline
    const JobScrape s = parse(text);
    // The last line has no newline and repeats id 1. It is still counted, so there are two running
    // lines with 2 slots each.
    EXPECT_EQ(s.nrun, 2);
    EXPECT_EQ(s.queues.at("q").run, 4);
}

TEST(ParseQueues, StatusTotalsAndQueuesOnlyListedThere)
{
    // Fields are separated by blanks or tabs, and a run of blanks counts as one separator. The
    // heading is known by the word QUEUE in it, not by its place, so a queue whose name holds that
    // word is skipped as well.
    const std::string queues = "QUEUE_NAME STATUS MAXAVAIL_SLOTS MAXAVAIL_GPUS\n"
                               "normal  Closed:Inact  64 8\n"
                               "idle\tOpen:Active\t16\t0\n"
                               "short Open:Active 4\n"
                               "MYQUEUE Open:Active 1 1\n"
                               "\n";
    const JobScrape s = parse(jobLine("1", "RUN", "u", "g", "normal", "a", "1", "2", "-") +
                                  jobLine("2", "RUN", "u", "g", "jobsonly", "a", "1", "1", "-"),
                              queues);
    // The listing replaces the default status with Closed:Inact and sets the totals, but the 2
    // running slots from the job line must survive.
    const QueueMetrics &normal = s.queues.at("normal");
    EXPECT_EQ(normal.status, "Closed:Inact");
    EXPECT_EQ(normal.totalcpus, 64);
    EXPECT_EQ(normal.totalgpus, 8);
    EXPECT_EQ(normal.run, 2);
    // This queue has no jobs: the listing alone creates the entry, and its job figures are zero.
    const QueueMetrics &idle = s.queues.at("idle");
    EXPECT_EQ(idle.status, "Open:Active");
    EXPECT_EQ(idle.totalcpus, 16);
    EXPECT_EQ(idle.run, 0);
    // Here it is the other way round: only a job names the queue, so it keeps the default status
    // and has totals of zero.
    EXPECT_EQ(s.queues.at("jobsonly").status, "Open:Active");
    EXPECT_EQ(s.queues.at("jobsonly").totalcpus, 0);
    EXPECT_EQ(s.queues.count("short"), 0u);    // fewer than 4 fields
    EXPECT_EQ(s.queues.count("MYQUEUE"), 0u);  // holds "QUEUE"
}

// Emit with a given setting; counts the samples per metric name.
struct Emitted {
    std::shared_ptr<JobCollector> collector = std::make_shared<JobCollector>(nullptr, nullptr);  // owns the descriptors
    struct Seen {
        // A plain pointer to a descriptor held by collector above, so it may be used only while
        // the Emitted it belongs to is alive. Values and labels are copies, since the sink they
        // came from ends with emit.
        const Desc *desc;
        double value;
        std::vector<std::string> labelValues;
    };
    std::map<std::string, std::vector<Seen>> byName;
    // Counts the calls of the setting reader, which tests compare with the number of times Emit is
    // allowed to ask.
    int settingReads = 0;
};

// Calls Emit on a scrape that is already parsed, so no command runs and the collector needs no
// runner. The setting is handed over as a function, because whether it gets asked at all is part
// of what is tested.
Emitted emit(const JobScrape &s, long long setting)
{
    Emitted out;
    SampleSink sink;
    out.collector->Emit(
        s,
        [&] {
            ++out.settingReads;
            return setting;
        },
        sink);
    for (const Sample &sample : sink.samples())
        out.byName[sink.desc(sample)->fqName].push_back({sink.desc(sample), sample.value, sink.labelValues(sample)});
    return out;
}

// Everything a scrape holds, in a fixed order and exact, so two scrapes
// compare as text.
std::string dump(const JobScrape &s)
{
    // Hexfloat prints each double exactly, so two values that differ in the last bit give
    // different text. Names are quoted, so a blank or a quote inside one cannot pass for a
    // separator.
    std::ostringstream out;
    out << std::hexfloat << "totals " << s.npend << ' ' << s.nrun << ' ' << s.nsusp << ' ' << s.pgpus << '\n';
    // Queues are copied into a sorted map, and the users, groups and applications below as well,
    // so the order in which Dict hands out its entries has no effect on the text.
    for (const auto &[name, q] : std::map<std::string, QueueMetrics>(s.queues.begin(), s.queues.end()))
        out << "queue " << std::quoted(name) << ' ' << q.run << ' ' << q.pend << ' ' << q.pgpus << ' ' << q.susp << ' '
            << q.gpus << ' ' << q.totalcpus << ' ' << q.totalgpus << ' ' << std::quoted(q.status) << '\n';
    const std::pair<const char *, const Dict<UserMetrics> *> dicts[] = {
        {"user", &s.users}, {"ugroup", &s.ugroups}, {"app", &s.apps}};
    for (const auto &[kind, dict] : dicts)
        for (const auto &[name, m] : std::map<std::string, UserMetrics>(dict->begin(), dict->end()))
            out << kind << ' ' << std::quoted(name) << ' ' << m.run << ' ' << m.pend << ' ' << m.pgpus << ' ' << m.gpus
                << '\n';
    // Jobs are not sorted: their order of first sight is part of the result, and two scrapes that
    // hold them in different orders must not compare equal.
    for (const auto &[id, j] : s.jobs)
        out << "job " << std::quoted(id) << ' ' << j.cpusec << ' ' << j.cpuut << ' ' << j.memgb << ' ' << j.swapgb << ' '
            << j.iokbps << ' ' << j.nthreads << ' ' << j.gmemmb << '\n';
    return out.str();
}

// Feeds the pieces in turn, then calls Finish, which takes a last line that has no newline;
// without that call such a line would be lost. The views must point to text that lives until this
// returns.
JobScrape feed(const std::vector<std::string_view> &pieces, SettingReader setting = nullptr)
{
    JobScrape s;
    JobParser parser(s, std::move(setting));
    for (std::string_view piece : pieces)
        parser.Feed(piece);
    parser.Finish();
    return s;
}

TEST(JobParser, AnySplitOfTheOutputGivesTheSameScrape)
{
    struct Case {
        const char *name;
        std::string text;
        double nrun, npend, nsusp;
        size_t jobs, queues;
    };
    // In the third case "x|DONE|u|g|q3|a|1|1|" ends in a bar, which makes an empty ninth field.
    // Nine fields are enough for DONE, so q3 counts as the second queue beside q, while the
    // five-field RUN line before it counts nowhere.
    const Case cases[] = {
        {"three lines",
         jobLine("1", "RUN", "alice", "phys", "normal", "lammps", "4", "-", "mem:1;gpu:2") +
             jobLine("2", "PEND", "bob", "-", "short", "-", "1", "2", "-", "3") +
             jobLine("3", "SSUSP", "carol", "chem", "normal", "vasp", "2", "2", "gpu:1"),
         1, 1, 1, 1, 2},
        // A CR stays in the last field, which then is no number.
        {"CR line ends, no final newline",
         "1|RUN|u|g|q|a|1|2|gpu:1|10|0.5|2048|1024|30|4|512\r\n\r\n"
         "2|PEND|u|g|q|a|1|2|-|0|0|0|0|0|0|0|3\r\n"
         "3|RUN|u|g|q2|a|1|1|-|1|1|1|1|1|1|1",
         2, 1, 0, 2, 2},
        {"blank, short and unbarred lines, a final line ending in a bar",
         "\n\nno bars here\n|\n1|RUN|u|g|q\n" + jobLine("7", "USUSP", "u", "g", "q", "a", "1", "1", "-") +
             "x|DONE|u|g|q3|a|1|1|",
         0, 0, 1, 0, 2},
        {"binary bytes and a repeated id",
         std::string("\xff\xfe|\x00|\n", 6) +
             jobLine("5", "RUN", "u", "g", "q", "a", "1", "1", "-", "-", "1|0|0|0|0|0|0") +
             jobLine("5", "RUN", "u", "g", "q", "a", "1", "1", "-", "-", "2|0|0|0|0|0|0"),
         2, 0, 0, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string_view text = c.text;
        JobScrape whole;
        ParseJobs(text, whole);
        // These figures are checked against fixed numbers first. The comparisons below only show
        // that split and unsplit parses agree, which two equally wrong scrapes would do as well.
        EXPECT_EQ(whole.nrun, c.nrun);
        EXPECT_EQ(whole.npend, c.npend);
        EXPECT_EQ(whole.nsusp, c.nsusp);
        EXPECT_EQ(whole.jobs.size(), c.jobs);
        EXPECT_EQ(whole.queues.size(), c.queues);
        const std::string want = dump(whole);

        // Two pieces, cut at every byte (the first or the last one empty at the ends).
        for (size_t i = 0; i <= text.size(); ++i)
            EXPECT_EQ(dump(feed({text.substr(0, i), text.substr(i)})), want) << "cut at " << i;
        // One byte at a time, with an empty piece after each.
        std::vector<std::string_view> bytes;
        // The empty pieces fall inside fields, at bars and after newlines. They must change
        // nothing: an empty piece is neither the end of a line nor the end of the output.
        for (size_t i = 0; i < text.size(); ++i) {
            bytes.push_back(text.substr(i, 1));
            bytes.push_back(text.substr(i, 0));
        }
        EXPECT_EQ(dump(feed(bytes)), want);
    }
}

TEST(JobParser, KeepsRunningJobsOnlyWhileTheirGaugesCanBeSent)
{
    const std::string lines[] = {jobLine("1", "RUN", "u", "g", "q", "a", "1", "1", "-"),
                                 jobLine("2", "RUN", "u", "g", "q", "a", "1", "1", "-"),
                                 jobLine("3", "RUN", "u", "g", "q", "a", "1", "1", "-")};
    struct Case {
        long long setting;
        std::vector<size_t> keptAfterEachLine;
    };
    // With setting 2 the third running job makes three, which is over the limit, so the records
    // already kept are dropped: 1, 2, 0. A limit equal to the count still keeps them. -1 means no
    // limit, while 0 and -2 keep no record at all.
    const Case cases[] = {{2, {1, 2, 0}}, {3, {1, 2, 3}}, {-1, {1, 2, 3}}, {1, {1, 0, 0}},
                          {0, {0, 0, 0}}, {-2, {0, 0, 0}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        JobScrape s;
        int reads = 0;
        JobParser parser(s, [&] {
            ++reads;
            return c.setting;
        });
        // Sizes are read between lines, before Finish, because the records must go as soon as the
        // limit is passed and not only at the end of the output.
        for (size_t i = 0; i < 3; ++i) {
            parser.Feed(lines[i]);
            EXPECT_EQ(s.jobs.size(), c.keptAfterEachLine[i]) << "after line " << i + 1;
        }
        parser.Finish();
        // The setting is asked once for the whole parse, so it cannot change halfway and leave
        // part of the jobs kept.
        EXPECT_EQ(reads, 1);
        ASSERT_EQ(s.maxRunJobs, c.setting);
        const bool sent = c.keptAfterEachLine.back() == 3;
        if (!sent) {
            EXPECT_EQ(s.jobs.capacity(), 0u);  // the records' memory is given back
        }

        // Emit goes by the setting read while parsing and does not ask again.
        const Emitted e = emit(s, -1);
        EXPECT_EQ(e.settingReads, 0);
        // Dropping the records must not touch the total: three running jobs are reported even when
        // none is sent on its own.
        EXPECT_EQ(e.byName.at("qel_job_nrun")[0].value, 3);
        EXPECT_EQ(e.byName.count("qel_job_cpusec") ? e.byName.at("qel_job_cpusec").size() : 0u, sent ? 3u : 0u);
    }
}

TEST(JobCollectorEmit, EmptyOutputsGiveOnlyZeroTotals)
{
    // A listing with nothing but its heading makes no queue, so only the four totals remain. With
    // no running job there is no per-job gauge to decide on, and the setting is not asked.
    const Emitted e = emit(parse("", "QUEUE_NAME STATUS MAXAVAIL_SLOTS MAXAVAIL_GPUS\n"), -1);
    ASSERT_EQ(e.byName.size(), 4u);
    for (const char *name : {"qel_job_npend", "qel_job_nrun", "qel_job_pgpus", "qel_job_nsusp"}) {
        ASSERT_EQ(e.byName.at(name).size(), 1u);
        EXPECT_EQ(e.byName.at(name)[0].value, 0);
        EXPECT_TRUE(e.byName.at(name)[0].labelValues.empty());
    }
    EXPECT_EQ(e.settingReads, 0);
}

TEST(JobCollectorEmit, PerJobGaugesFollowTheSetting)
{
    std::string jobs;
    for (int i = 0; i < 10; ++i)
        jobs += jobLine(std::to_string(i), "RUN", "u", "g", "q", "a", "1", "1", "-");
    const JobScrape s = parse(jobs);
    // Ten jobs are running and the limit is inclusive: 10 sends them and 9 sends none, not the
    // first nine. -1 lifts the limit; 0 and other negative numbers switch the gauges off.
    const std::pair<long long, bool> cases[] = {{10, true}, {11, true}, {9, false}, {-1, true},
                                                {0, false}, {-2, false}};
    for (const auto &[setting, sent] : cases) {
        SCOPED_TRACE(setting);
        const Emitted e = emit(s, setting);
        // parse was given no setting reader, so the decision is left to Emit, which asks exactly
        // once however many jobs and families there are.
        EXPECT_EQ(e.settingReads, 1);
        for (const char *name : {"qel_job_cpusec", "qel_job_cpuut", "qel_job_memgb", "qel_job_swapgb",
                                 "qel_job_iokbps", "qel_job_nthreads", "qel_job_gmemmb"})
            EXPECT_EQ(e.byName.count(name) ? e.byName.at(name).size() : 0u, sent ? 10u : 0u) << name;
    }
}

TEST(JobCollectorEmit, LabelsAndScaling)
{
    const Emitted e = emit(parse(jobLine("42.1", "RUN", "u", "-", "q", "-", "1", "1", "-", "-",
                                         "1|0.5|2048|512|7|3|99"),
                                 "q Closed:Inact 8 2\n"),
                           -1);
    // mem 2048 and swap 512 divided by 1024 give 2 and 0.5, and the idle factor 0.5 gives 50. The
    // job id stays text, so "42.1" reaches the label unchanged.
    EXPECT_EQ(e.byName.at("qel_job_memgb")[0].value, 2);
    EXPECT_EQ(e.byName.at("qel_job_swapgb")[0].value, 0.5);
    EXPECT_EQ(e.byName.at("qel_job_cpuut")[0].value, 50);
    EXPECT_EQ(e.byName.at("qel_job_memgb")[0].labelValues, std::vector<std::string>{"42.1"});
    EXPECT_EQ(e.byName.at("qel_queue_nrun")[0].labelValues, (std::vector<std::string>{"q", "Closed:Inact"}));
    EXPECT_EQ(e.byName.at("qel_queue_totalgpus")[0].value, 2);
    EXPECT_EQ(e.byName.at("qel_ugroup_nrun")[0].labelValues, std::vector<std::string>{"nogroup"});
    EXPECT_EQ(e.byName.at("qel_cat_nrun")[0].labelValues, std::vector<std::string>{"noapp"});
    // The label's name is part of a series' identity in Prometheus. Any change of its spelling
    // would start new series and break queries that use it, so the exact name is held here.
    EXPECT_EQ(e.byName.at("qel_cat_nrun")[0].desc->variableLabels, std::vector<std::string>{"catagory"});
}

TEST(LabelValue, ReplacesInvalidUtf8Only)
{
    EXPECT_EQ(LabelValue("plain"), "plain");
    EXPECT_EQ(LabelValue("gr\xC3\xBC\xC3\x9F"), "gr\xC3\xBC\xC3\x9F");
    // The literal is split because b is a hex digit: written in one piece, the escape would
    // swallow it.
    EXPECT_EQ(LabelValue("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(LabelValue("\xC3"), "\xEF\xBF\xBD");
    // Each byte of a cut-off sequence is replaced by a mark of its own, so these two bytes give
    // two marks, not one for the sequence. Tests of merged labels further down count on this.
    EXPECT_EQ(LabelValue("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(JobCollectorDescribe, ThirtyDescriptorsInOrder)
{
    // Describe runs no command and reads no setting, so the collector can do without both
    // functions.
    JobCollector collector(nullptr, nullptr);
    std::vector<DescPtr> descs;
    collector.Describe(descs);
    // Seven queue families and four each for users, groups and categories make 19, so the totals
    // start at index 19. Four totals and seven per-job families bring the count to 30.
    ASSERT_EQ(descs.size(), 30u);
    EXPECT_EQ(descs.front()->fqName, "qel_queue_nrun");
    EXPECT_EQ(descs.front()->help, "Queue Running Slots");
    EXPECT_EQ(descs[19]->fqName, "qel_job_npend");
    EXPECT_EQ(descs[20]->fqName, "qel_job_pgpus");
    EXPECT_EQ(descs.back()->fqName, "qel_job_gmemmb");
    EXPECT_EQ(descs.back()->help, "Job GPU memory (MB)");
}

TEST(JobCollectorCollect, RunsBothCommandsWithTheirArguments)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> calls;
    JobCollector collector(
        [&](const std::string &program, const std::vector<std::string> &args, const OutputSink &sink) {
            calls.emplace_back(program, args);
            CommandResult r;
            r.started = true;
            // Status 3 would end the process if it came from vqueues. For vjobs the output is used
            // all the same.
            r.status = program == "vjobs" ? 3 : 0;  // vjobs' status is ignored
            sink(program == "vjobs" ? "1|RUN|u|g|q|a|1|2|-|1|0|0|0|0|0|0\n" : "q Open:Active 4 0\n");
            return r;
        },
        [] { return 0LL; });
    SampleSink sink;
    collector.Collect(sink);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, "vjobs");
    // The seventeen names after -o stand in the same order as the fields jobLine writes. The
    // parser knows fields only by position, so a name moved, added or taken out here has to be
    // matched in the parser.
    EXPECT_EQ(calls[0].second,
              (std::vector<std::string>{"-u", "all", "-o",
                                        "id stat user ugroup queue app min_req_proc slots ress cpu_used idle_factor "
                                        "mem swap io nthread gmem req_gpus delimiter='|'",
                                        "-noheader"}));
    EXPECT_EQ(calls[1].first, "vqueues");
    EXPECT_EQ(calls[1].second, (std::vector<std::string>{"-o", "q status maxavail_slots maxavail_gpus"}));
    EXPECT_FALSE(sink.samples().empty());
}

TEST(JobCollectorCollect, AsksTheSettingOnlyWhenJobsRun)
{
    struct Case {
        const char *name;
        std::string vjobs;
        int reads;
        size_t perJob;
    };
    // reads is 0 wherever no line counts as running, including a RUN line with only 11 fields and
    // the lower-case "run". Three running jobs still cause a single read.
    const Case cases[] = {
        {"no output", "", 0, 0},
        {"pending and suspended only",
         jobLine("1", "PEND", "u", "g", "q", "a", "1", "1", "-", "0") +
             jobLine("2", "USUSP", "u", "g", "q", "a", "1", "1", "-"),
         0, 0},
        {"a running line too short to count", "1|RUN|u|g|q|a|1|1|-|1|1\n", 0, 0},
        {"a status that is not RUN exactly", jobLine("1", "run", "u", "g", "q", "a", "1", "1", "-"), 0, 0},
        {"three running jobs among others",
         jobLine("1", "PEND", "u", "g", "q", "a", "1", "1", "-", "0") +
             jobLine("2", "RUN", "u", "g", "q", "a", "1", "1", "-") +
             jobLine("3", "RUN", "u", "g", "q", "a", "1", "1", "-") +
             jobLine("4", "RUN", "u", "g", "q", "a", "1", "1", "-"),
         1, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        JobCollector collector(
            [&](const std::string &program, const std::vector<std::string> &, const OutputSink &sink) {
                CommandResult r;
                r.started = true;
                r.status = 0;
                // In small pieces, as a pipe may hand it on.
                const std::string_view out = program == "vjobs" ? std::string_view(c.vjobs) : "q Open:Active 4 0\n";
                // Pieces of seven bytes cut through ids, statuses and line ends, so the collector
                // has to put lines together again across calls of the sink.
                for (size_t i = 0; i < out.size(); i += 7)
                    sink(out.substr(i, 7));
                return r;
            },
            [&] {
                ++reads;
                return -1LL;
            });
        SampleSink sink;
        collector.Collect(sink);
        EXPECT_EQ(reads, c.reads);
        // One per-job family stands for all seven; each match adds 1, so three running jobs give
        // 3.
        size_t perJob = 0;
        for (const Sample &sample : sink.samples())
            perJob += sink.desc(sample)->fqName == "qel_job_cpusec";
        EXPECT_EQ(perJob, c.perJob);
    }
}

TEST(JobCollectorCollect, FailingVqueuesEndsTheProcess)
{
    JobCollector collector(
        [](const std::string &program, const std::vector<std::string> &, const OutputSink &) {
            CommandResult r;
            r.started = true;
            // Only vqueues fails; vjobs succeeds with no output. The two therefore differ in how a
            // non-zero status is handled: ignored for vjobs, fatal for vqueues.
            r.status = program == "vqueues" ? 1 : 0;
            r.error = r.status ? "exit status 1" : "";
            return r;
        },
        [] { return 0LL; });
    // EXPECT_EXIT runs Collect in a child process and matches what that child writes to stderr, so
    // the exit does not end the test program.
    SampleSink sink;
    // The status alone does not say which command it was: the line before
    // does.
    EXPECT_EXIT(collector.Collect(sink), ::testing::ExitedWithCode(1),
                "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Command failed: vqueues\n"
                "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} exit status 1\n$");
}

TEST(JobCollectorCollect, UnstartableCommandEndsTheProcess)
{
    JobCollector collector(
        [](const std::string &program, const std::vector<std::string> &, const OutputSink &) {
            // started is not set to true, which tells the collector that the command never ran.
            // That is fatal for vjobs too, although its exit status is ignored once it has run.
            CommandResult r;
            r.error = "exec: \"" + program + "\": executable file not found in $PATH";
            return r;
        },
        [] { return 0LL; });
    SampleSink sink;
    EXPECT_EXIT(collector.Collect(sink), ::testing::ExitedWithCode(1), "exec: \"vjobs\": executable file not found");
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

TEST(JobCollectorGather, BinaryBytesInFieldsStillGather)
{
    // A user name and a job id that are not UTF-8 reach the exposition mended,
    // and the scrape does not fail.
    Registry registry;
    registry.Register(std::make_shared<JobCollector>(
        [](const std::string &program, const std::vector<std::string> &, const OutputSink &sink) {
            CommandResult r;
            r.started = true;
            r.status = 0;
            // The user name holds \xc3 followed by "(", which cannot continue a UTF-8 sequence.
            // Only the \xc3 is replaced and the "(" is kept, which gives the name looked for
            // below.
            if (program == "vjobs")
                sink("7\xff|RUN|b\xc3\x28ob|g|q|a|1|1|-|1|0|0|0|0|0|0\n");
            return r;
        },
        [] { return -1LL; }));
    std::string text;
    // Gathering and writing are both inside the check, because a label that is not UTF-8 could
    // make either of them fail.
    ASSERT_NO_THROW(registry.Gather().WriteText(text));
    const bool sawUser = text.find("user=\"b\xEF\xBF\xBD(ob\"") != std::string::npos;
    const bool sawJob = text.find("jobid=\"7\xEF\xBF\xBD\"") != std::string::npos;
    EXPECT_TRUE(sawUser);
    EXPECT_TRUE(sawJob);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// The samples of one scrape of the two outputs as the registry gathers them
// (per-job gauges on): "name{label,label}" -> value.
std::map<std::string, double> gather(const std::string &vjobs, const std::string &vqueues)
{
    Registry registry;
    registry.Register(std::make_shared<JobCollector>(
        [&](const std::string &program, const std::vector<std::string> &, const OutputSink &sink) {
            CommandResult r;
            r.started = true;
            r.status = 0;
            sink(program == "vjobs" ? vjobs : vqueues);
            return r;
        },
        [] { return -1LL; }));
    std::map<std::string, double> out;
    // The families hold only references to samples, and the labels and values are read through
    // gathered, so it has to live for the whole loop.
    const Gathered gathered = registry.Gather();
    for (const GatheredFamily &f : gathered.families())
        for (const SampleRef &r : f.samples) {
            // The key holds label values without their names, in the order of the descriptor. A
            // family without labels gives a key such as "qel_job_nrun{}".
            std::string key = f.desc->fqName + "{";
            for (uint32_t i = 0; i < gathered.sample(r).labelCount; ++i)
                key += (i ? "," : "") + std::string(gathered.label(r, i));
            out[key + "}"] = gathered.sample(r).value;
        }
    return out;
}

size_t familySize(const std::map<std::string, double> &samples, const std::string &name)
{
    // The brace is part of the comparison, so a family whose name merely begins with the given
    // name is not counted.
    size_t n = 0;
    for (const auto &[key, value] : samples)
        n += key.compare(0, name.size() + 1, name + "{") == 0;
    return n;
}

// The UTF-8 bytes of U+FFFD, the mark that takes the place of a bad byte. It is a macro so that
// the compiler can join it to the literals around it.
#define FFFD "\xEF\xBF\xBD"

TEST(JobCollectorGather, KeysThatMendToOneLabelAreOneSample)
{
    struct Case {
        const char *name;
        std::string vjobs, vqueues;
        // The family whose samples are counted. The count shows that keys were merged, while want
        // below checks the figures that came out of merging.
        const char *family;
        size_t samples;
        std::vector<std::pair<std::string, double>> want;
    };
    // In "queues" three job lines name q\xff, q\xfe and q\xc0, which all mend to one label:
    // running 2, pending 3 and suspended 5 meet in one sample set. In "categories" two bad bytes
    // give two marks, so "a\xe2\x82" and "a\xff\xfe" merge to 1 + 2 = 3, while "a\xf0" has one
    // mark and stays apart with 4.
    const Case cases[] = {
        // Job figures summed; the totals of the later vqueues line (q\xff);
        // the same name with another status stays a sample of its own.
        {"queues",
         jobLine("1", "RUN", "u", "g", "q\xff", "a", "1", "2", "gpu:1") +
             jobLine("2", "PEND", "u", "g", "q\xfe", "a", "1", "3", "-", "4") +
             jobLine("3", "SSUSP", "u", "g", "q\xc0", "a", "1", "5", "-"),
         "q\xfe Open:Active 8 2\nq\xff Open:Active 16 4\nq\xc1 Closed:Inact 1 1\n",
         "qel_queue_nrun",
         2,
         {{"qel_queue_nrun{q" FFFD ",Open:Active}", 2},
          {"qel_queue_npend{q" FFFD ",Open:Active}", 3},
          {"qel_queue_pend_gpus{q" FFFD ",Open:Active}", 4},
          {"qel_queue_nsusp{q" FFFD ",Open:Active}", 5},
          {"qel_queue_ngpus{q" FFFD ",Open:Active}", 1},
          {"qel_queue_totalcpus{q" FFFD ",Open:Active}", 16},
          {"qel_queue_totalgpus{q" FFFD ",Open:Active}", 4},
          {"qel_queue_totalcpus{q" FFFD ",Closed:Inact}", 1}}},
        {"queue statuses",
         "",
         "q\xff Open:\xff 8 2\nq2 Open:Active 1 1\nq\xfe Open:\xfe 16 4\n",
         "qel_queue_nrun",
         2,
         {{"qel_queue_totalcpus{q" FFFD ",Open:" FFFD "}", 16}, {"qel_queue_totalgpus{q" FFFD ",Open:" FFFD "}", 4}}},
        // A name that already holds U+FFFD meets the mended ones.
        {"users",
         jobLine("1", "RUN", "u\xff", "g", "q", "a", "1", "1", "gpu:1") +
             jobLine("2", "RUN", "u\xfe", "g", "q", "a", "1", "2", "-") +
             jobLine("3", "PEND", "u" FFFD, "g", "q", "a", "1", "4", "-", "2") +
             jobLine("4", "RUN", "v", "g", "q", "a", "1", "8", "-"),
         "",
         "qel_user_nrun",
         2,
         {{"qel_user_nrun{u" FFFD "}", 3},
          {"qel_user_npend{u" FFFD "}", 4},
          {"qel_user_pend_gpus{u" FFFD "}", 2},
          {"qel_user_ngpus{u" FFFD "}", 1},
          {"qel_user_nrun{v}", 8}}},
        {"user groups",
         jobLine("1", "PEND", "u", "g\xff", "q", "a", "1", "1", "-", "1") +
             jobLine("2", "PEND", "u", "g\xfe", "q", "a", "1", "2", "gpu:3", "2"),
         "",
         "qel_ugroup_npend",
         1,
         {{"qel_ugroup_npend{g" FFFD "}", 3},
          {"qel_ugroup_pend_gpus{g" FFFD "}", 3},
          {"qel_ugroup_ngpus{g" FFFD "}", 3}}},
        {"categories",
         jobLine("1", "RUN", "u", "g", "q", "a\xe2\x82", "1", "1", "-") +
             jobLine("2", "RUN", "u", "g", "q", "a\xff\xfe", "1", "2", "-") +
             jobLine("3", "RUN", "u", "g", "q", "a\xf0", "1", "4", "-"),
         "",
         "qel_cat_nrun",
         2,
         {{"qel_cat_nrun{a" FFFD FFFD "}", 3}, {"qel_cat_nrun{a" FFFD "}", 4}}},
        // The later line wins, whatever the order of the raw ids.
        {"job ids",
         jobLine("7\xff", "RUN", "u", "g", "q", "a", "1", "1", "-", "-", "5|0|0|0|0|0|0") +
             jobLine("7\xfe", "RUN", "u", "g", "q", "a", "1", "1", "-", "-", "2|0|0|0|0|0|0") +
             jobLine("8", "RUN", "u", "g", "q", "a", "1", "1", "-", "-", "9|0|0|0|0|0|0"),
         "",
         "qel_job_cpusec",
         2,
         {{"qel_job_cpusec{7" FFFD "}", 2}, {"qel_job_cpusec{8}", 9}, {"qel_job_nrun{}", 3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, double> samples;
        // A gather that fails is recorded and the loop goes on, so one broken case does not hide
        // the results of the others.
        try {
            samples = gather(c.vjobs, c.vqueues);
        } catch (const GatherError &e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(familySize(samples, c.family), c.samples);
        for (const auto &[key, value] : c.want) {
            // An absent key stops the test here with its name; the look-up below would throw
            // instead.
            ASSERT_EQ(samples.count(key), 1u) << key;
            EXPECT_EQ(samples.at(key), value) << key;
        }
    }
}

#undef FFFD

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Lines past the bound are skipped wherever the output is cut; lines at the
// bound count. The bound is small here so the cases stay small.
TEST(JobParser, LinesPastTheBoundAreSkippedWhereverTheOutputIsCut)
{
    const std::string atBound = "1|RUN|u|g|q|a|1|2|gpu:1|10|0.5|2048|1024|30|4|512";  // 49 bytes
    // The bound is the length of the line without its newline, so a line of exactly this size is
    // still taken and one more byte puts it past.
    const size_t bound = atBound.size();
    const std::string over = "2|RUN|u|g|q|a|1|2|gpu:1|10|0.5|2048|1024|30|4|5120";  // one more
    const std::string pend = "3|PEND|u|g|q|a|1|2|-|0|0|0|0|0|0|0|3";
    struct Case {
        const char *name;
        std::string text;
        double nrun, npend;
    };
    // In "far past the bound" 490 x stand before a complete job line. If the parser dropped only
    // the full part and began afresh in the middle of the line, the rest would read as a running
    // job; nrun 0 shows that everything up to the newline is skipped.
    const Case cases[] = {
        {"at the bound", atBound + "\n" + pend + "\n", 1, 1},
        {"past the bound", over + "\n" + pend + "\n", 0, 1},
        {"far past the bound", std::string(10 * bound, 'x') + atBound + "\n" + pend + "\n", 0, 1},
        {"past the bound, last and unended", pend + "\n" + over, 0, 1},
        {"at the bound, last and unended", pend + "\n" + atBound, 1, 1},
        {"between two that count", atBound + "\n" + over + "\n" + atBound + "\n", 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string_view text = c.text;
        // Within this test the name parse means this lambda, which passes the small bound and no
        // setting reader, so running jobs keep their records and dump compares them too.
        auto parse = [&](const std::vector<std::string_view> &pieces) {
            JobScrape s;
            JobParser parser(s, nullptr, bound);
            for (std::string_view piece : pieces)
                parser.Feed(piece);
            parser.Finish();
            return s;
        };
        const JobScrape whole = parse({text});
        EXPECT_EQ(whole.nrun, c.nrun);
        EXPECT_EQ(whole.npend, c.npend);
        const std::string want = dump(whole);
        // The cuts include those just before and just after a newline and right at the bound,
        // where the length counted so far has to carry over from one piece to the next.
        for (size_t i = 0; i <= text.size(); ++i)
            EXPECT_EQ(dump(parse({text.substr(0, i), text.substr(i)})), want) << "cut at " << i;
        std::vector<std::string_view> bytes;
        for (size_t i = 0; i < text.size(); ++i)
            bytes.push_back(text.substr(i, 1));
        EXPECT_EQ(dump(parse(bytes)), want);
    }
}

TEST(QueueParser, AnySplitGivesTheWholeResultAndLongLinesAreSkipped)
{
    const std::string text = "QUEUE_NAME STATUS MAXAVAIL_SLOTS MAXAVAIL_GPUS\n"
                             "normal Open:Active 256 0\n" +
                             std::string(40, 'z') + " Open:Active 1 1\n"
                             "gpu Closed:Inact 64 16\n"
                             "normal Open:Inact 128 2";
    auto parse = [&](const std::vector<std::string_view> &pieces) {
        JobScrape s;
        // The bound of 32 lets the 24 bytes of the first "normal" line through and stops the
        // 56-byte line of z. The heading is longer than the bound as well.
        QueueParser parser(s, 32);
        for (std::string_view piece : pieces)
            parser.Feed(piece);
        parser.Finish();
        return s;
    };
    const std::string_view all = text;
    const JobScrape whole = parse({all});
    ASSERT_EQ(whole.queues.size(), 2u);  // the line of 56 bytes is no queue
    // "normal" is listed twice and the later line wins, though it has no newline and is taken only
    // by Finish. A cut inside its "128" must not let "12" through as the total.
    EXPECT_EQ(whole.queues.at("normal").status, "Open:Inact");
    EXPECT_EQ(whole.queues.at("normal").totalcpus, 128);
    EXPECT_EQ(whole.queues.at("gpu").totalgpus, 16);
    const std::string want = dump(whole);
    for (size_t i = 0; i <= all.size(); ++i)
        EXPECT_EQ(dump(parse({all.substr(0, i), all.substr(i)})), want) << "cut at " << i;
}

TEST(QueueParser, EachQueueOnceWithItsLastLine)
{
    // "b" is also a queue of the job lines: the listing replaces its status
    // and totals and keeps its job figures.
    JobScrape s = parse(jobLine("1", "RUN", "u", "g", "b", "a", "1", "3", "-"));
    QueueParser parser(s);
    parser.Feed("QUEUE_NAME STATUS MAXAVAIL_SLOTS MAXAVAIL_GPUS\n"
                "b Open:Active 8 1\n"
                "a Closed:Inact 4 0\n"
                "short Open:Active 4\n"
                "b Open:Inact 16 2\n"
                "c Open:Active 1 0");
    parser.Finish();
    ASSERT_EQ(s.queues.size(), 3u);
    const std::tuple<const char *, const char *, double, double, size_t, double> want[] = {
        {"b", "Open:Inact", 16, 2, 5, 3}, {"a", "Closed:Inact", 4, 0, 3, 0}, {"c", "Open:Active", 1, 0, 6, 0}};
    for (const auto &[name, status, cpus, gpus, line, run] : want) {
        const QueueMetrics &q = s.queues.at(name);
        EXPECT_EQ(q.status, status) << name;
        EXPECT_EQ(q.totalcpus, cpus) << name;
        EXPECT_EQ(q.totalgpus, gpus) << name;
        EXPECT_EQ(q.listed, line) << name;
        EXPECT_EQ(q.run, run) << name;
    }
}

TEST(JobCollectorCollect, CommandPastTheDeadlineFailsTheScrapeOnly)
{
    // The scrape's deadline reaches the runner; a command the runner had to
    // end fails the scrape with its reason, and nothing is sent.
    for (const char *late : {"vjobs", "vqueues"}) {
        SCOPED_TRACE(late);
        std::vector<Deadline> seen;
        JobCollector collector(
            [&](const std::string &program, const std::vector<std::string> &, const OutputSink &, Deadline d) {
                seen.push_back(d);
                CommandResult r;
                r.started = true;
                // The late command also has a status other than 0, which for vqueues alone would
                // end the process. timedOut has to be looked at first, so that only this scrape
                // fails.
                r.status = program == late ? -1 : 0;
                r.timedOut = program == late;
                r.error = r.timedOut ? program + ": still running" : "";
                return r;
            },
            [] { return 0LL; }, kMaxLineBytes);
        Registry registry;
        // The collector is a local object, so the pointer gets a deleter that does nothing.
        // registry is declared after collector and is therefore destroyed before it.
        registry.Register(std::shared_ptr<JobCollector>(&collector, [](JobCollector *) {}));
        ScrapeOptions options;
        options.deadline = std::make_shared<GatherDeadline>(std::chrono::steady_clock::now() + std::chrono::seconds(42));
        try {
            registry.Gather(options);
            ADD_FAILURE() << "the scrape did not fail";
        } catch (const ScrapeUnavailable &e) {
            EXPECT_EQ(std::string(e.what()), std::string(late) + ": still running");
        }
        ASSERT_FALSE(seen.empty());
        // The deadline must arrive unchanged, not worked out again from the time left. When vjobs
        // is late there is one entry; when vqueues is late there are two, so both commands share
        // one deadline.
        for (Deadline d : seen)
            EXPECT_EQ(d, options.deadline->get());
    }
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Every sample a sink holds, as "name{labels} value" in the order sent.
std::vector<std::string> sent(const SampleSink &sink)
{
    // Samples stay in the order sent and values are printed exactly, so comparing two of these
    // lists checks order, labels and every bit of the values.
    std::vector<std::string> out;
    for (const Sample &sample : sink.samples()) {
        std::string line = sink.desc(sample)->fqName + "{";
        for (const std::string &v : sink.labelValues(sample))
            line += v + ",";
        std::ostringstream value;
        value << std::hexfloat << sample.value;
        out.push_back(line + "} " + value.str());
    }
    return out;
}

TEST(JobCollectorCollect, RunsVjobsThenVqueuesNeverBothAtOnce)
{
    const std::string vjobs = jobLine("1", "RUN", "u", "g", "both", "a", "1", "2", "gpu:1") +
                              jobLine("2", "PEND", "v", "-", "jobsonly", "-", "1", "3", "-", "2") +
                              jobLine("3", "RUN", "u", "g", "both", "a", "1", "4", "-");
    const std::string vqueues = "QUEUE_NAME STATUS MAXAVAIL_SLOTS MAXAVAIL_GPUS\n"
                                "listed Open:Active 8 0\n"
                                "both Closed:Inact 64 8\n"
                                "later Open:Inact 2 2\n"
                                "listed Closed:Active 16 1\n";
    // Each stand-in notes when it starts and when it ends. On the first
    // scrape vjobs' gives vqueues' a while to start before it goes on, so
    // that a collector which overlaps them shows it in the notes; one that
    // does not waits that while in vain.
    std::mutex mu;
    std::condition_variable noted;
    std::vector<std::string> events;
    auto note = [&](const std::string &event) {
        std::lock_guard lock(mu);
        events.push_back(event);
        noted.notify_all();
    };
    bool first = true;
    JobCollector collector(
        [&](const std::string &program, const std::vector<std::string> &, const OutputSink &sink) {
            note("start " + program);
            // "start vjobs" is already noted, so a second event can only be vqueues starting too
            // early. Run one after the other, the wait ends after its 2 seconds; first limits that
            // cost to one scrape. note has released the mutex by now, which matters because the
            // wait locks it again.
            if (program == "vjobs" && first) {
                first = false;
                std::unique_lock lock(mu);
                noted.wait_for(lock, std::chrono::seconds(2), [&] { return events.size() > 1; });
            }
            const std::string_view out = program == "vjobs" ? std::string_view(vjobs) : std::string_view(vqueues);
            for (size_t i = 0; i < out.size(); i += 5)
                sink(out.substr(i, 5));
            CommandResult r;
            r.started = true;
            r.status = 0;
            note("end " + program);
            return r;
        },
        [] { return -1LL; });
    for (int scrape = 0; scrape < 3; ++scrape) {
        SCOPED_TRACE(scrape);
        // Cleared for each scrape, so the four events expected below belong to this scrape alone.
        // The later rounds also show that nothing is carried over from one Collect to the next.
        events.clear();
        SampleSink sink;
        collector.Collect(sink);
        EXPECT_EQ(events, (std::vector<std::string>{"start vjobs", "end vjobs", "start vqueues", "end vqueues"}));

        // The same samples, in the same order, as the two outputs parsed one
        // after the other.
        const JobCollector reference(nullptr, nullptr);  // owns the descriptors want refers to
        SampleSink want;
        reference.Emit(parse(vjobs, vqueues), [] { return -1LL; }, want);
        EXPECT_EQ(sent(sink), sent(want));
    }
}

TEST(JobCollectorCollect, VqueuesRunsOnlyAfterAVjobsThatListed)
{
    enum class Run { Ok, Fails, Late, Unstartable, Throws };
    enum class End { Sent, Unavailable, Thrown, Fatal };
    struct Case {
        const char *name;
        Run vjobs, vqueues;
        End end;
        const char *reason;
        bool vqueuesRuns;
    };
    const Case cases[] = {
        {"both run", Run::Ok, Run::Ok, End::Sent, "", true},
        {"vjobs fails, which is ignored", Run::Fails, Run::Ok, End::Sent, "", true},
        {"vjobs late", Run::Late, Run::Ok, End::Unavailable, "vjobs: still running", false},
        {"vjobs unstartable", Run::Unstartable, Run::Ok, End::Fatal, "exec: \"vjobs\"", false},
        {"vjobs throws", Run::Throws, Run::Ok, End::Thrown, "vjobs broke", false},
        {"vqueues late", Run::Ok, Run::Late, End::Unavailable, "vqueues: still running", true},
        {"vjobs fails, vqueues late", Run::Fails, Run::Late, End::Unavailable, "vqueues: still running", true},
        {"vqueues fails", Run::Ok, Run::Fails, End::Fatal, "vqueues exit status 1", true},
        {"vqueues unstartable", Run::Ok, Run::Unstartable, End::Fatal, "exec: \"vqueues\"", true},
        {"vqueues throws", Run::Ok, Run::Throws, End::Thrown, "vqueues broke", true},
    };
    // A vqueues that must not run ends the process with a status of its own,
    // so that a death test tells it from the fatal exit, whose status is 1.
    constexpr int kVqueuesRan = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Which commands ran, in order. This works only where Collect runs in this process: in a
        // death test the child fills its own copy, and this one stays empty.
        std::vector<std::string> ran;
        JobCollector collector(
            [&](const std::string &program, const std::vector<std::string> &, const OutputSink &sink, Deadline) {
                ran.push_back(program);
                const bool jobs = program == "vjobs";
                // Only fatal cases need this exit, since the child's list of commands cannot be
                // read from here. Status 3 fails the check for status 1, so a vqueues that should
                // not have run is noticed.
                if (!jobs && !c.vqueuesRuns && c.end == End::Fatal)
                    std::_Exit(kVqueuesRan);
                // The output goes out before the outcome is decided, so even a late or throwing
                // command has delivered a full line. The checks for an empty sink below show that
                // such output is not sent on.
                sink(jobs ? jobLine("1", "RUN", "u", "g", "q", "a", "1", "1", "-") : "q Open:Active 4 0\n");
                CommandResult r;
                switch (jobs ? c.vjobs : c.vqueues) {
                case Run::Ok:
                    r.started = true;
                    r.status = 0;
                    break;
                case Run::Fails:
                    r.started = true;
                    r.status = 1;
                    r.error = program + " exit status 1";
                    break;
                case Run::Late:
                    r.started = true;
                    r.timedOut = true;
                    r.error = program + ": still running";
                    break;
                case Run::Unstartable:
                    r.error = "exec: \"" + program + "\": executable file not found in $PATH";
                    break;
                case Run::Throws:
                    throw std::runtime_error(program + " broke");
                }
                return r;
            },
            [] { return 0LL; }, kMaxLineBytes);
        SampleSink sink;
        if (c.end == End::Fatal) {
            // The statement runs in a child process, so neither the sink nor ran has anything to
            // check afterwards, and the loop moves on.
            EXPECT_EXIT(collector.Collect(sink), ::testing::ExitedWithCode(1), c.reason);
            continue;
        }
        // The prefix records which handler was reached, so a runner's exception turned into
        // ScrapeUnavailable, or the reverse, fails even if the reason text is the same.
        std::string caught;
        try {
            collector.Collect(sink);
        } catch (const ScrapeUnavailable &e) {
            caught = std::string("unavailable: ") + e.what();
        } catch (const std::runtime_error &e) {
            caught = std::string("thrown: ") + e.what();
        }
        switch (c.end) {
        case End::Sent:
            EXPECT_EQ(caught, "");
            // Four totals, seven samples for the one queue, and four each for one user, one group
            // and one category make 23. The setting is 0, so the running job adds no gauges of its
            // own.
            EXPECT_EQ(sent(sink).size(), 4 + 7 + 3 * 4u);
            break;
        case End::Unavailable:
            EXPECT_EQ(caught, std::string("unavailable: ") + c.reason);
            EXPECT_TRUE(sink.samples().empty());
            break;
        default:
            EXPECT_EQ(caught, std::string("thrown: ") + c.reason);
            EXPECT_TRUE(sink.samples().empty());
        }
        EXPECT_EQ(ran, c.vqueuesRuns ? (std::vector<std::string>{"vjobs", "vqueues"})
                                     : std::vector<std::string>{"vjobs"});
    }
}

}  // namespace
}  // namespace qel
