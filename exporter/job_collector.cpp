// The job collector: runs vjobs and vqueues on every scrape and turns their
// text into gauges. Parsing (ParseJobs, ParseQueues) is pure; Collect runs
// the commands and Emit turns the aggregation into samples.
#include "job_collector.h"

#include <array>
#include <charconv>

#include "command.h"
#include "logging.h"
#include "settings.h"

namespace qel {

namespace {

// Descriptor positions, in the order they are built and described.
enum : size_t {
    kQueueNrun, kQueueNpend, kQueuePendGpus, kQueueNsusp, kQueueNgpus, kQueueTotalcpus, kQueueTotalgpus,
    kUserNrun, kUserNpend, kUserPendGpus, kUserNgpus,
    kUgroupNrun, kUgroupNpend, kUgroupPendGpus, kUgroupNgpus,
    kCatNrun, kCatNpend, kCatPendGpus, kCatNgpus,
    kJobNpend, kJobPgpus, kJobNrun, kJobNsusp,
    kJobCpusec, kJobCpuut, kJobMemgb, kJobSwapgb, kJobIokbps, kJobNthreads, kJobGmemmb,
    kDescCount
};

// Fields of a vjobs line by position.
enum : size_t {
    fId, fStat, fUser, fUgroup, fQueue, fApp, fMinReqProc, fSlots, fRess, fCpuUsed, fIdleFactor,
    fMem, fSwap, fIo, fNthread, fGmem, fReqGpus, kJobFields
};

// Splits at every '|', keeping empty fields; only the first kJobFields are
// kept, but all are counted.
size_t splitBars(std::string_view line, std::array<std::string_view, kJobFields> &out)
{
    size_t n = 0;
    size_t start = 0;
    for (;;) {
        const size_t bar = line.find('|', start);
        const std::string_view f = line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
        if (n < kJobFields)
            out[n] = f;
        ++n;
        if (bar == std::string_view::npos)
            return n;
        start = bar + 1;
    }
}

template <typename T>
T &entry(Dict<T> &dict, std::string_view key)
{
    auto it = dict.find(key);
    if (it == dict.end())
        it = dict.emplace(std::string(key), T{}).first;
    return it->second;
}

template <typename F>
void forEachLine(std::string_view text, F &&f)
{
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        const size_t end = nl == std::string_view::npos ? text.size() : nl;
        f(text.substr(start, end - start));
        start = end + 1;
    }
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

double str2float(std::string_view text)
{
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Only decimal digits and a point may start the number: no signs twice,
    // no "inf", "nan" or hexadecimal forms.
    if (s.empty() || !((s.front() >= '0' && s.front() <= '9') || s.front() == '.'))
        return 0;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // Out of range (too large or too small to hold) counts as unparsable.
    if (ec != std::errc() || end != s.data() + s.size())
        return 0;
    return negative ? -v : v;
}

double GpusFromRess(std::string_view ress)
{
    if (ress == "-")
        return 0;
    size_t start = 0;
    for (;;) {
        const size_t semi = ress.find(';', start);
        const std::string_view item = ress.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
        const size_t colon = item.find(':');
        if (item.substr(0, colon) == "gpu") {
            if (colon == std::string_view::npos)
                return 0;
            std::string_view number = item.substr(colon + 1);
            number = number.substr(0, number.find(':'));
            return str2float(number);
        }
        if (semi == std::string_view::npos)
            return 0;
        start = semi + 1;
    }
}

void ParseJobs(std::string_view vjobsOutput, JobScrape &scrape)
{
    std::array<std::string_view, kJobFields> f;
    forEachLine(vjobsOutput, [&](std::string_view line) {
        if (line.empty() || line.find('|') == std::string_view::npos)
            return;
        const size_t n = splitBars(line, f);
        if (n < 9)
            return;
        const std::string_view stat = f[fStat];
        const bool running = stat == "RUN";
        const bool pending = stat == "PEND" || stat == "PSUSP";
        const bool suspended = stat == "SSUSP" || stat == "USUSP";
        if ((running && n < 16) || (pending && n < 17))
            return;

        const double slots = str2float(f[fSlots] == "-" ? f[fMinReqProc] : f[fSlots]);
        const double gpus = GpusFromRess(f[fRess]);
        double run = 0, pend = 0, pgpus = 0, susp = 0;
        if (running) {
            run = slots;
            scrape.nrun += 1;
            JobMetrics &job = entry(scrape.jobs, f[fId]);
            job.cpusec = str2float(f[fCpuUsed]);
            job.cpuut = str2float(f[fIdleFactor]) * 100;
            job.memgb = str2float(f[fMem]) / 1024;
            job.swapgb = str2float(f[fSwap]) / 1024;
            job.iokbps = str2float(f[fIo]);
            job.nthreads = str2float(f[fNthread]);
            job.gmemmb = str2float(f[fGmem]);
        } else if (pending) {
            pend = slots;
            pgpus = str2float(f[fReqGpus]);
            scrape.npend += 1;
            scrape.pgpus += pgpus;
        } else if (suspended) {
            susp = slots;
            scrape.nsusp += 1;
        }

        auto qit = scrape.queues.find(f[fQueue]);
        if (qit == scrape.queues.end()) {
            QueueMetrics fresh;
            fresh.status = "Open:Active";
            qit = scrape.queues.emplace(std::string(f[fQueue]), std::move(fresh)).first;
        }
        QueueMetrics &q = qit->second;
        q.run += run;
        q.pend += pend;
        q.pgpus += pgpus;
        q.susp += susp;
        q.gpus += gpus;

        auto grow = [&](UserMetrics &m) {
            m.run += run;
            m.pend += pend;
            m.pgpus += pgpus;
            m.gpus += gpus;
        };
        grow(entry(scrape.users, f[fUser]));
        grow(entry(scrape.ugroups, f[fUgroup] == "-" ? std::string_view("nogroup") : f[fUgroup]));
        grow(entry(scrape.apps, f[fApp] == "-" ? std::string_view("noapp") : f[fApp]));
    });
}

void ParseQueues(std::string_view vqueuesOutput, JobScrape &scrape)
{
    forEachLine(vqueuesOutput, [&](std::string_view line) {
        if (line.empty() || line.find("QUEUE") != std::string_view::npos)
            return;
        std::array<std::string_view, 4> f;
        size_t n = 0;
        size_t i = 0;
        while (i < line.size() && n < 4) {
            while (i < line.size() && isSpace(line[i]))
                ++i;
            if (i == line.size())
                break;
            const size_t b = i;
            while (i < line.size() && !isSpace(line[i]))
                ++i;
            f[n++] = line.substr(b, i - b);
        }
        if (n < 4)
            return;
        QueueMetrics &q = entry(scrape.queues, f[0]);
        q.status = std::string(f[1]);
        q.totalcpus = str2float(f[2]);
        q.totalgpus = str2float(f[3]);
    });
}

std::string LabelValue(std::string_view text)
{
    if (ValidUtf8(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    size_t i = 0;
    while (i < text.size()) {
        // Take the longest valid sequence starting here (1 to 4 bytes).
        size_t len = 0;
        for (size_t l = 1; l <= 4 && i + l <= text.size(); ++l) {
            if (ValidUtf8(text.substr(i, l))) {
                len = l;
                break;
            }
        }
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

const std::vector<std::string> &VjobsArgs()
{
    static const std::vector<std::string> args = {
        "-u", "all", "-o",
        "id stat user ugroup queue app min_req_proc slots ress cpu_used idle_factor mem swap io nthread gmem "
        "req_gpus delimiter='|'",
        "-noheader"};
    return args;
}

const std::vector<std::string> &VqueuesArgs()
{
    static const std::vector<std::string> args = {"-o", "q status maxavail_slots maxavail_gpus"};
    return args;
}

JobCollector::JobCollector() : JobCollector(RunCommand, max_run_jobs) {}

JobCollector::JobCollector(Runner runner, Setting setting) : runner_(std::move(runner)), setting_(std::move(setting))
{
    const std::vector<std::string> queue = {"queue", "status"}, user = {"user"}, ugroup = {"ugroup"},
                                   cat = {"catagory"}, none = {}, job = {"jobid"};
    struct Row {
        const char *name, *help;
        const std::vector<std::string> &labels;
    };
    const Row rows[kDescCount] = {
        {"qel_queue_nrun", "Queue Running Slots", queue},
        {"qel_queue_npend", "Queue Pending Slots", queue},
        {"qel_queue_pend_gpus", "Queue Pending GPUs", queue},
        {"qel_queue_nsusp", "Queue Suspended Slots", queue},
        {"qel_queue_ngpus", "Queue in-Use GPUs", queue},
        {"qel_queue_totalcpus", "Queue Total CPUs", queue},
        {"qel_queue_totalgpus", "Queue Total GPUs", queue},
        {"qel_user_nrun", "User Running Slots", user},
        {"qel_user_npend", "User Pending Slots", user},
        {"qel_user_pend_gpus", "User Pending GPUs", user},
        {"qel_user_ngpus", "User in-Use GPUs", user},
        {"qel_ugroup_nrun", "User Group Running Slots", ugroup},
        {"qel_ugroup_npend", "User Group Pending Slots", ugroup},
        {"qel_ugroup_pend_gpus", "User Group Pending GPUs", ugroup},
        {"qel_ugroup_ngpus", "User Group in-Use GPUs", ugroup},
        {"qel_cat_nrun", "Category Running Slots", cat},
        {"qel_cat_npend", "Category Pending Slots", cat},
        {"qel_cat_pend_gpus", "Category Pending GPUs", cat},
        {"qel_cat_ngpus", "Category in-Use GPUs", cat},
        {"qel_job_npend", "Number of Pending jobs", none},
        {"qel_job_pgpus", "Number of Pending GPUs", none},
        {"qel_job_nrun", "Number of Running jobs", none},
        {"qel_job_nsusp", "Number of Suspended jobs", none},
        {"qel_job_cpusec", "Job CPU used (sec.)", job},
        {"qel_job_cpuut", "Job CPU Util. (%)", job},
        {"qel_job_memgb", "Job memory (GB)", job},
        {"qel_job_swapgb", "Job swap (GB)", job},
        {"qel_job_iokbps", "Job IO (kb/s)", job},
        {"qel_job_nthreads", "Job threads num.", job},
        {"qel_job_gmemmb", "Job GPU memory (MB)", job},
    };
    for (const Row &r : rows)
        descs_.push_back(NewDesc(r.name, r.help, r.labels));
}

void JobCollector::Describe(std::vector<DescPtr> &out) const { out.insert(out.end(), descs_.begin(), descs_.end()); }

void JobCollector::Emit(const JobScrape &s, const Setting &setting, SampleSink &sink) const
{
    const auto &d = descs_;
    sink.Gauge(d[kJobNpend], s.npend);
    sink.Gauge(d[kJobNrun], s.nrun);
    sink.Gauge(d[kJobPgpus], s.pgpus);
    sink.Gauge(d[kJobNsusp], s.nsusp);

    for (const auto &[name, q] : s.queues) {
        const std::string queue = LabelValue(name), status = LabelValue(q.status);
        sink.Gauge(d[kQueueNrun], q.run, {queue, status});
        sink.Gauge(d[kQueueNpend], q.pend, {queue, status});
        sink.Gauge(d[kQueuePendGpus], q.pgpus, {queue, status});
        sink.Gauge(d[kQueueNsusp], q.susp, {queue, status});
        sink.Gauge(d[kQueueNgpus], q.gpus, {queue, status});
        sink.Gauge(d[kQueueTotalcpus], q.totalcpus, {queue, status});
        sink.Gauge(d[kQueueTotalgpus], q.totalgpus, {queue, status});
    }
    auto four = [&](const Dict<UserMetrics> &dict, size_t first) {
        for (const auto &[name, m] : dict) {
            const std::string label = LabelValue(name);
            sink.Gauge(d[first], m.run, {label});
            sink.Gauge(d[first + 1], m.pend, {label});
            sink.Gauge(d[first + 2], m.pgpus, {label});
            sink.Gauge(d[first + 3], m.gpus, {label});
        }
    };
    four(s.users, kUserNrun);
    four(s.ugroups, kUgroupNrun);
    four(s.apps, kCatNrun);

    if (s.nrun == 0)
        return;
    const long long n = setting();
    if (!(n == -1 || (n > 0 && static_cast<double>(n) >= s.nrun)))
        return;
    for (const auto &[id, j] : s.jobs) {
        const std::string label = LabelValue(id);
        sink.Gauge(d[kJobCpusec], j.cpusec, {label});
        sink.Gauge(d[kJobCpuut], j.cpuut, {label});
        sink.Gauge(d[kJobMemgb], j.memgb, {label});
        sink.Gauge(d[kJobSwapgb], j.swapgb, {label});
        sink.Gauge(d[kJobIokbps], j.iokbps, {label});
        sink.Gauge(d[kJobNthreads], j.nthreads, {label});
        sink.Gauge(d[kJobGmemmb], j.gmemmb, {label});
    }
}

void JobCollector::Collect(SampleSink &sink)
{
    JobScrape scrape;
    // vjobs' exit status is not looked at: the lines it printed are used.
    const CommandResult jobs = runner_("vjobs", VjobsArgs());
    if (!jobs.started)
        PlainFatal(jobs.error);
    ParseJobs(jobs.output, scrape);

    const CommandResult queues = runner_("vqueues", VqueuesArgs());
    if (!queues.ok())
        PlainFatal(queues.error);
    ParseQueues(queues.output, scrape);

    Emit(scrape, setting_, sink);
}

std::shared_ptr<JobCollector> NewJobCollector() { return std::make_shared<JobCollector>(); }

}  // namespace qel
