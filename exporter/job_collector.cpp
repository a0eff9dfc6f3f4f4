// The job collector: runs vjobs and vqueues on every scrape and turns their
// text into gauges. Parsing (JobParser, ParseQueues) is pure; Collect runs
// the commands and Emit turns the aggregation into samples.
#include "job_collector.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>

#include "command.h"
#include "logging.h"
#include "separators.h"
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

using JobFields = std::array<std::string_view, kJobFields>;

// Calls f(fields, count) for every line of text no longer than maxLine: the
// line split at every '|', empty fields kept, the first kJobFields of them
// stored and all of them counted. A line without '|' has one field.
template <typename F>
void forEachSplitLine(std::string_view text, size_t maxLine, F &&f)
{
    JobFields fields;
    size_t n = 0;
    const char *const base = text.data();
    const size_t len = text.size();
    size_t fieldStart = 0, lineStart = 0;
    auto endField = [&](size_t pos) {
        if (n < kJobFields)
            fields[n] = std::string_view(base + fieldStart, pos - fieldStart);
        ++n;
        fieldStart = pos + 1;
    };
    auto endLine = [&](size_t pos) {
        endField(pos);
        if (pos - lineStart <= maxLine)
            f(fields, n);
        n = 0;
        lineStart = pos + 1;
    };
    ForEachSeparator(text, [&](size_t pos) {
        if (base[pos] == '|')
            endField(pos);
        else
            endLine(pos);
    });
    if (fieldStart < len || n > 0)
        endLine(len);  // the last line has no newline
}

// Equality with a short literal, inline: the field compared is a few bytes,
// and a call per comparison costs more than the comparison.
template <size_t N>
[[gnu::always_inline]] inline bool is(std::string_view text, const char (&literal)[N])
{
    return text.size() == N - 1 && std::memcmp(text.data(), literal, N - 1) == 0;
}

// Up to eight bytes of a key as one word: whole words are read as they are,
// a shorter tail as two overlapping reads, so no call is made for the few
// bytes of a user or queue name.
[[gnu::always_inline]] inline uint64_t loadTail(const char *p, size_t n)
{
    if (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    }
    if (n >= 4) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        return (uint64_t{hi} << 32) | lo;
    }
    if (n == 0)
        return 0;
    return (uint64_t{static_cast<unsigned char>(p[0])} << 16) | (uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
           static_cast<unsigned char>(p[n - 1]);
}

// A hash of a short key, eight bytes at a time.
[[gnu::always_inline]] inline uint64_t keyHash(std::string_view key)
{
    uint64_t h = 0x9E3779B97F4A7C15ULL ^ key.size();
    const char *p = key.data();
    size_t n = key.size();
    for (; n > 8; p += 8, n -= 8) {
        h = (h ^ loadTail(p, 8)) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
    }
    // Keys differ mostly in their last bytes; the final mixing spreads those
    // over the low bits that pick a slot.
    h = (h ^ loadTail(p, n)) * 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    return h ^ (h >> 33);
}

// Equality of two keys, inline for the short ones.
[[gnu::always_inline]] inline bool sameKey(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    if (a.size() > 16)
        return a == b;
    const size_t n = a.size();
    if (n > 8)
        return loadTail(a.data(), 8) == loadTail(b.data(), 8) &&
               loadTail(a.data() + n - 8, 8) == loadTail(b.data() + n - 8, 8);
    return loadTail(a.data(), n) == loadTail(b.data(), n);
}

// Look-ups into one of a scrape's dictionaries while a parse adds to it.
// Consecutive lines often share a queue or a user, so the last key asked
// for is answered first; the rest go through an open-addressing table, at
// most half full, of the entries themselves (a dictionary's entries stay
// where they are as it grows).
template <typename T>
class DictIndex {
public:
    explicit DictIndex(Dict<T> &dict) : dict_(dict) { rebuild(); }

    // The entry of key, made by fresh() when there is none.
    template <typename Fresh>
    T &get(std::string_view key, Fresh &&fresh)
    {
        if (last_ != nullptr && sameKey(key, last_->first))
            return last_->second;
        const uint64_t h = keyHash(key);
        const size_t mask = slots_.size() - 1;
        for (size_t i = h & mask; slots_[i].entry != nullptr; i = (i + 1) & mask)
            if (slots_[i].hash == h && sameKey(slots_[i].entry->first, key))
                return (last_ = slots_[i].entry)->second;
        last_ = &*dict_.emplace(std::string(key), fresh()).first;
        if (2 * dict_.size() > slots_.size())
            rebuild();
        else
            place(h, last_);
        return last_->second;
    }

private:
    using Entry = typename Dict<T>::value_type;
    struct Slot {
        uint64_t hash;
        Entry *entry;
    };
    void rebuild()
    {
        size_t size = 64;
        while (size < 4 * dict_.size())
            size *= 2;
        slots_.assign(size, Slot{0, nullptr});
        for (Entry &e : dict_)
            place(keyHash(e.first), &e);
    }
    void place(uint64_t h, Entry *e)
    {
        const size_t mask = slots_.size() - 1;
        size_t i = h & mask;
        while (slots_[i].entry != nullptr)
            i = (i + 1) & mask;
        slots_[i] = Slot{h, e};
    }

    Dict<T> &dict_;
    std::vector<Slot> slots_;
    Entry *last_ = nullptr;
};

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

namespace {

// Exponents and long digit strings: the general conversion, which must take
// the whole text from its first digit. Out of range counts as unparsable.
[[gnu::noinline]] double generalNumber(std::string_view rest, bool negative)
{
    if (rest.empty() || !((rest.front() >= '0' && rest.front() <= '9') || rest.front() == '.'))
        return 0;
    double v = 0;
    auto [stop, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v, std::chars_format::general);
    if (ec != std::errc() || stop != rest.data() + rest.size())
        return 0;
    return negative ? -v : v;
}

// str2float, inline where a job line reads its figures.
[[gnu::always_inline]] inline double toNumber(std::string_view text)
{
    const char *p = text.data();
    const char *const end = p + text.size();
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // Plain decimals whose digits fit 53 bits are exact as an integer divided
    // by a power of ten (both exact doubles, one correctly rounded division),
    // so the common case skips the general conversion.
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char *const digitsStart = p;
    uint64_t mantissa = 0;
    while (p != end && static_cast<unsigned>(*p - '0') < 10)
        mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
    size_t digits = static_cast<size_t>(p - digitsStart);
    size_t fraction = 0;
    if (p != end && *p == '.') {
        const char *const fracStart = ++p;
        while (p != end && static_cast<unsigned>(*p - '0') < 10)
            mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
        fraction = static_cast<size_t>(p - fracStart);
        digits += fraction;
    }
    if (digits == 0)
        return 0;  // no digits at all: "", "-", ".", "inf", "nan", ...
    if (p == end && digits <= 19 && mantissa <= (uint64_t{1} << 53) && fraction <= 22) {
        // Whole numbers are the most common figures: no division for them.
        const double v = fraction == 0 ? static_cast<double>(mantissa) : static_cast<double>(mantissa) / kPow10[fraction];
        return negative ? -v : v;
    }
    return generalNumber(std::string_view(digitsStart, static_cast<size_t>(end - digitsStart)), negative);
}

// GpusFromRess, inline where a job line reads its ress field. The items
// are short, so they are scanned by hand rather than searched.
[[gnu::always_inline]] inline double ressGpus(std::string_view ress)
{
    if (is(ress, "-"))
        return 0;
    const char *p = ress.data();
    const char *const end = p + ress.size();
    for (;;) {
        const char *itemEnd = p;
        while (itemEnd != end && *itemEnd != ';')
            ++itemEnd;
        const char *colon = p;
        while (colon != itemEnd && *colon != ':')
            ++colon;
        if (colon - p == 3 && p[0] == 'g' && p[1] == 'p' && p[2] == 'u') {
            if (colon == itemEnd)
                return 0;
            const char *const number = colon + 1;
            const char *numberEnd = number;
            while (numberEnd != itemEnd && *numberEnd != ':')
                ++numberEnd;
            return toNumber(std::string_view(number, static_cast<size_t>(numberEnd - number)));
        }
        if (itemEnd == end)
            return 0;
        p = itemEnd + 1;
    }
}

}  // namespace

double str2float(std::string_view text) { return toNumber(text); }

double GpusFromRess(std::string_view ress) { return ressGpus(ress); }

bool PerJobGaugesSent(long long n, double nrun) { return n == -1 || (n > 0 && static_cast<double>(n) >= nrun); }

namespace {

// The entries one job line adds to.
struct LineEntries {
    QueueMetrics *queue;
    UserMetrics *user;
    UGMetrics *ugroup;
    AppMetrics *app;
};

// Equality of two keys of any length, inline up to 32 bytes.
[[gnu::always_inline]] inline bool sameSpan(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    const size_t n = a.size();
    if (n <= 16)
        return sameKey(a, b);
    if (n > 32)
        return std::memcmp(a.data(), b.data(), n) == 0;
    return sameKey({a.data(), 16}, {b.data(), 16}) && sameKey({a.data() + n - 16, 16}, {b.data() + n - 16, 16});
}

}  // namespace

// The look-ups of a line's four entries. The user, group, queue and
// category fields stand side by side in a line, so the bytes from the first
// to the last of them name all four at once: a table of those spans answers
// with one look-up where four would be made (a cluster has far fewer such
// combinations than jobs). The table is bounded; once full, lines it does
// not know are looked up entry by entry.
struct JobParser::Indexes {
    explicit Indexes(JobScrape &scrape)
        : queues(scrape.queues), users(scrape.users), ugroups(scrape.ugroups), apps(scrape.apps),
          slots_(kFirstSlots, 0)
    {
    }

    // The entries of the line whose user-to-category bytes are span and
    // whose fields are f, made where missing.
    LineEntries &entries(std::string_view span, const JobFields &f)
    {
        if (last_ != nullptr && sameSpan(span, spanOf(*last_)))
            return last_->entries;
        const uint64_t h = keyHash(span);
        const size_t mask = slots_.size() - 1;
        size_t i = h & mask;
        for (; slots_[i] != 0; i = (i + 1) & mask) {
            Combo &c = combos_[slots_[i] - 1];
            if (c.hash == h && sameSpan(spanOf(c), span))
                return (last_ = &c)->entries;
        }
        const LineEntries found = lookUp(f);
        if (combos_.size() == kMaxCombos) {
            spill_ = found;
            return spill_;
        }
        keys_.append(span);
        combos_.push_back(Combo{h, keys_.size() - span.size(), span.size(), found});
        slots_[i] = static_cast<uint32_t>(combos_.size());
        if (2 * combos_.size() > slots_.size())
            rehash();
        last_ = nullptr;  // the list may have moved
        return combos_.back().entries;
    }

    DictIndex<QueueMetrics> queues;
    DictIndex<UserMetrics> users;
    DictIndex<UGMetrics> ugroups;
    DictIndex<AppMetrics> apps;

private:
    static constexpr size_t kFirstSlots = 256;
    // About 100 bytes each, spans included.
    static constexpr size_t kMaxCombos = 1 << 15;

    struct Combo {
        uint64_t hash;
        size_t keyAt, keyLen;  // the span, in keys_
        LineEntries entries;
    };

    std::string_view spanOf(const Combo &c) const { return {keys_.data() + c.keyAt, c.keyLen}; }

    // The four entries in the order the fields stand in the output's
    // description: queue, user, group, category.
    LineEntries lookUp(const JobFields &f)
    {
        LineEntries e;
        e.queue = &queues.get(f[fQueue], [] {
            QueueMetrics fresh;
            fresh.status = "Open:Active";
            return fresh;
        });
        auto fresh = [] { return UserMetrics{}; };
        e.user = &users.get(f[fUser], fresh);
        e.ugroup = &ugroups.get(is(f[fUgroup], "-") ? std::string_view("nogroup") : f[fUgroup], fresh);
        e.app = &apps.get(is(f[fApp], "-") ? std::string_view("noapp") : f[fApp], fresh);
        return e;
    }

    void rehash()
    {
        slots_.assign(slots_.size() * 2, 0);
        const size_t mask = slots_.size() - 1;
        for (size_t c = 0; c < combos_.size(); ++c) {
            size_t i = combos_[c].hash & mask;
            while (slots_[i] != 0)
                i = (i + 1) & mask;
            slots_[i] = static_cast<uint32_t>(c + 1);
        }
    }

    std::vector<uint32_t> slots_;  // 1 + a position in combos_, 0 for none
    std::vector<Combo> combos_;
    std::string keys_;
    Combo *last_ = nullptr;
    LineEntries spill_{};
};

namespace {

// Adds one split line of a vjobs output to the scrape. The fields are valid
// only during the call: whatever is kept is copied.
void addJobLine(const JobFields &f, size_t n, JobScrape &scrape, JobParser::Indexes &index, const SettingReader &setting)
{
    // A line without '|' is one field: not a job line. Any line needs 9.
    if (n < 9)
        return;
    const std::string_view stat = f[fStat];
    const bool running = is(stat, "RUN");
    const bool pending = is(stat, "PEND") || is(stat, "PSUSP");
    const bool suspended = is(stat, "SSUSP") || is(stat, "USUSP");
    if ((running && n < 16) || (pending && n < 17))
        return;

    const double slots = toNumber(is(f[fSlots], "-") ? f[fMinReqProc] : f[fSlots]);
    const double gpus = ressGpus(f[fRess]);
    double run = 0, pend = 0, pgpus = 0, susp = 0;
    if (running) {
        run = slots;
        if (setting && !scrape.maxRunJobs)
            scrape.maxRunJobs = setting();
        scrape.nrun += 1;
        // The running count only grows, so once the records cannot be sent
        // they never will be: hundreds of thousands of them would otherwise
        // be held for nothing.
        if (scrape.maxRunJobs && !PerJobGaugesSent(*scrape.maxRunJobs, scrape.nrun)) {
            if (scrape.jobs.capacity() != 0)
                scrape.jobs.release();
        } else {
            // A job listed again keeps one record, its later line's: what
            // vjobs prints repeated, even without end, holds no more.
            JobMetrics &job = scrape.jobs.add(f[fId]);
            job.cpusec = toNumber(f[fCpuUsed]);
            job.cpuut = toNumber(f[fIdleFactor]) * 100;
            job.memgb = toNumber(f[fMem]) / 1024;
            job.swapgb = toNumber(f[fSwap]) / 1024;
            job.iokbps = toNumber(f[fIo]);
            job.nthreads = toNumber(f[fNthread]);
            job.gmemmb = toNumber(f[fGmem]);
        }
    } else if (pending) {
        pend = slots;
        pgpus = toNumber(f[fReqGpus]);
        scrape.npend += 1;
        scrape.pgpus += pgpus;
    } else if (suspended) {
        susp = slots;
        scrape.nsusp += 1;
    }

    const std::string_view span(f[fUser].data(),
                                static_cast<size_t>(f[fApp].data() + f[fApp].size() - f[fUser].data()));
    LineEntries &e = index.entries(span, f);
    QueueMetrics &q = *e.queue;
    q.run += run;
    q.pend += pend;
    q.pgpus += pgpus;
    q.susp += susp;
    q.gpus += gpus;

    const UserMetrics line{run, pend, pgpus, gpus};
    *e.user += line;
    *e.ugroup += line;
    *e.app += line;
}

// Adds the job lines of text to the scrape; a last line without a newline
// counts as a line.
void addJobLines(std::string_view text, size_t maxLine, JobScrape &scrape, JobParser::Indexes &index,
                 const SettingReader &setting)
{
    forEachSplitLine(text, maxLine, [&](const JobFields &f, size_t n) { addJobLine(f, n, scrape, index, setting); });
}

}  // namespace

JobMetrics &JobList::add(std::string_view id)
{
    if (slots_.empty()) {
        // vjobs lists its jobs in id order, each once: while every id comes
        // after the one before (shorter first, then byte by byte, so that
        // numbers of more digits come after), it cannot have been seen and
        // needs no look-up. The first one that does not builds the table.
        const std::string_view last = std::string_view(ids_).substr(ids_.size() - lastLen_);
        if (size_ == 0 || id.size() > last.size() || (id.size() == last.size() && id > last))
            return append(id);
        grow();
    }
    const uint64_t h = keyHash(id);
    const uint64_t tag = h & ~uint64_t{0xFFFFFFFF};
    if (2 * (size_ + 1) > slots_.size())
        grow();
    const size_t mask = slots_.size() - 1;
    size_t i = h & mask;
    for (; slots_[i] != 0; i = (i + 1) & mask)
        if ((slots_[i] & ~uint64_t{0xFFFFFFFF}) == tag) {
            const size_t at = (slots_[i] & 0xFFFFFFFF) - 1;
            if (sameSpan(this->id(at), id)) {
                // The later line's figures replace the earlier ones whole.
                JobMetrics &m = record(at).metrics;
                m = JobMetrics{};
                return m;
            }
        }
    slots_[i] = tag | (size_ + 1);
    return append(id);
}

JobMetrics &JobList::append(std::string_view id)
{
    if (size_ == capacity()) {
        blocks_.emplace_back();
        blocks_.back().reserve(kBlock);
    }
    ids_.append(id);
    lastLen_ = id.size();
    std::vector<Record> &block = blocks_[size_ / kBlock];
    ++size_;
    return block.emplace_back(Record{ids_.size(), JobMetrics{}}).metrics;
}

void JobList::grow()
{
    size_t size = std::max<size_t>(slots_.size(), 512);
    while (size < 4 * (size_ + 1))
        size *= 2;
    slots_.assign(size, 0);
    const size_t mask = slots_.size() - 1;
    for (size_t r = 0; r < size_; ++r) {
        const uint64_t h = keyHash(id(r));
        size_t i = h & mask;
        while (slots_[i] != 0)
            i = (i + 1) & mask;
        slots_[i] = (h & ~uint64_t{0xFFFFFFFF}) | (r + 1);
    }
}

void JobList::release()
{
    blocks_.clear();
    blocks_.shrink_to_fit();
    ids_.clear();
    ids_.shrink_to_fit();
    slots_.clear();
    slots_.shrink_to_fit();
    size_ = 0;
    lastLen_ = 0;
}

void LineAssembler::keep(std::string_view tail)
{
    if (partial_.size() + tail.size() > maxLine_) {
        partial_.clear();
        partial_.shrink_to_fit();
        skipping_ = true;
    } else {
        partial_.append(tail);
    }
}

JobParser::JobParser(JobScrape &scrape, SettingReader setting, size_t maxLine)
    : scrape_(scrape), setting_(std::move(setting)), lines_(maxLine), index_(std::make_unique<Indexes>(scrape))
{
}

JobParser::~JobParser() = default;

void JobParser::Feed(std::string_view piece)
{
    lines_.Feed(piece, [&](std::string_view text) { addJobLines(text, lines_.maxLine(), scrape_, *index_, setting_); });
}

void JobParser::Finish()
{
    lines_.Finish([&](std::string_view text) { addJobLines(text, lines_.maxLine(), scrape_, *index_, setting_); });
}

void ParseJobs(std::string_view vjobsOutput, JobScrape &scrape)
{
    JobParser parser(scrape);
    parser.Feed(vjobsOutput);
    parser.Finish();
}

namespace {

// The positions 0 to count-1 in the order of key(position), of each run of
// equal keys only the last position.
template <typename Key>
std::vector<size_t> lastOfEachKey(size_t count, Key &&key)
{
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = i;
    // vjobs lists jobs in id order, so the sort mostly has nothing to do:
    // one pass finds out.
    bool sorted = true;
    for (size_t i = 1; i < count && sorted; ++i)
        sorted = !(key(i) < key(i - 1));
    if (!sorted)
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
    std::vector<size_t> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i)
        if (i + 1 == count || key(order[i + 1]) != key(order[i]))
            out.push_back(order[i]);
    return out;
}

}  // namespace

std::vector<std::pair<std::string_view, const JobMetrics *>> LatestJobs(const JobScrape &scrape)
{
    // Each id holds one record already: the order is all that is left.
    const std::vector<size_t> order =
        lastOfEachKey(scrape.jobs.size(), [&](size_t i) { return scrape.jobs.id(i); });
    std::vector<std::pair<std::string_view, const JobMetrics *>> out;
    out.reserve(order.size());
    for (size_t i : order)
        out.emplace_back(scrape.jobs.id(i), &scrape.jobs.metrics(i));
    return out;
}

QueueParser::QueueParser(JobScrape &scrape, size_t maxLine) : scrape_(scrape), lines_(maxLine) {}

void QueueParser::Feed(std::string_view piece)
{
    lines_.Feed(piece, [&](std::string_view text) { addLines(text); });
}

void QueueParser::Finish()
{
    lines_.Finish([&](std::string_view text) { addLines(text); });
}

void QueueParser::addLines(std::string_view text)
{
    forEachLine(text, [&](std::string_view line) {
        ++lineNo_;
        if (line.size() > lines_.maxLine() || line.empty() || line.find("QUEUE") != std::string_view::npos)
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
        QueueMetrics &q = entry(scrape_.queues, f[0]);
        q.status = std::string(f[1]);
        q.totalcpus = str2float(f[2]);
        q.totalgpus = str2float(f[3]);
        q.listed = lineNo_;
    });
}

void ParseQueues(std::string_view vqueuesOutput, JobScrape &scrape)
{
    QueueParser parser(scrape);
    parser.Feed(vqueuesOutput);
    parser.Finish();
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

JobCollector::JobCollector() : JobCollector(StreamCommandUntil, max_run_jobs, kMaxLineBytes) {}

JobCollector::JobCollector(Runner runner, Setting setting)
    : JobCollector(
          [runner = std::move(runner)](const std::string &program, const std::vector<std::string> &args,
                                       const OutputSink &sink, Deadline) { return runner(program, args, sink); },
          std::move(setting), kMaxLineBytes)
{
}

JobCollector::JobCollector(DeadlineRunner runner, Setting setting, size_t maxLine)
    : runner_(std::move(runner)), setting_(std::move(setting)), maxLine_(maxLine)
{
    const std::vector<std::string> queue = {"queue", "status"}, user = {"user"}, ugroup = {"ugroup"},
                                   cat = {"catagory"}, none = {}, job = {"jobid"};
    const DescRow rows[kDescCount] = {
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
    descs_ = NewDescs(rows);
}

void JobCollector::Describe(std::vector<DescPtr> &out) const { out.insert(out.end(), descs_.begin(), descs_.end()); }

namespace {

// Keys that are not UTF-8 are mended for the exposition, so different keys
// ("a\xff", "a\xfe") can come out as the same label values, which a scrape
// must not carry twice. The helpers below gather such entries under their
// label values as if their keys had been one. Only a scrape with a key to
// mend takes this path.

template <typename T, typename Valid>
bool allValid(const T &entries, Valid &&valid)
{
    return std::all_of(entries.begin(), entries.end(), valid);
}

// Users, groups or categories by label value, their figures summed.
std::map<std::string, UserMetrics> mendedEntries(const Dict<UserMetrics> &dict)
{
    std::map<std::string, UserMetrics> out;
    for (const auto &[name, m] : dict)
        out[LabelValue(name)] += m;
    return out;
}

// Queues by label values (name and status), their job figures summed. The
// totals are those of the vqueues line that came last, as when vqueues lists
// one queue twice; none listed has totals 0.
std::map<std::pair<std::string, std::string>, QueueMetrics> mendedQueues(const Dict<QueueMetrics> &queues)
{
    std::map<std::pair<std::string, std::string>, QueueMetrics> out;
    for (const auto &[name, q] : queues) {
        QueueMetrics &sum = out[{LabelValue(name), LabelValue(q.status)}];
        sum.run += q.run;
        sum.pend += q.pend;
        sum.pgpus += q.pgpus;
        sum.susp += q.susp;
        sum.gpus += q.gpus;
        if (q.listed >= sum.listed) {
            sum.totalcpus = q.totalcpus;
            sum.totalgpus = q.totalgpus;
            sum.listed = q.listed;
        }
    }
    return out;
}

}  // namespace

void JobCollector::Emit(const JobScrape &s, const Setting &setting, SampleSink &sink) const
{
    const auto &d = descs_;
    sink.Reserve(4 + 7 * s.queues.size() + 4 * (s.users.size() + s.ugroups.size() + s.apps.size()));
    sink.Gauge(d[kJobNpend], s.npend);
    sink.Gauge(d[kJobNrun], s.nrun);
    sink.Gauge(d[kJobPgpus], s.pgpus);
    sink.Gauge(d[kJobNsusp], s.nsusp);

    auto queue = [&](std::string_view name, std::string_view status, const QueueMetrics &q) {
        sink.Gauge(d[kQueueNrun], q.run, {name, status});
        sink.Gauge(d[kQueueNpend], q.pend, {name, status});
        sink.Gauge(d[kQueuePendGpus], q.pgpus, {name, status});
        sink.Gauge(d[kQueueNsusp], q.susp, {name, status});
        sink.Gauge(d[kQueueNgpus], q.gpus, {name, status});
        sink.Gauge(d[kQueueTotalcpus], q.totalcpus, {name, status});
        sink.Gauge(d[kQueueTotalgpus], q.totalgpus, {name, status});
    };
    if (allValid(s.queues, [](const auto &e) { return ValidUtf8(e.first) && ValidUtf8(e.second.status); })) {
        for (const auto &[name, q] : s.queues)
            queue(name, q.status, q);
    } else {
        for (const auto &[labels, q] : mendedQueues(s.queues))
            queue(labels.first, labels.second, q);
    }

    auto four = [&](const Dict<UserMetrics> &dict, size_t first) {
        auto send = [&](std::string_view label, const UserMetrics &m) {
            sink.Gauge(d[first], m.run, {label});
            sink.Gauge(d[first + 1], m.pend, {label});
            sink.Gauge(d[first + 2], m.pgpus, {label});
            sink.Gauge(d[first + 3], m.gpus, {label});
        };
        if (allValid(dict, [](const auto &e) { return ValidUtf8(e.first); })) {
            for (const auto &[name, m] : dict)
                send(name, m);
        } else {
            for (const auto &[label, m] : mendedEntries(dict))
                send(label, m);
        }
    };
    four(s.users, kUserNrun);
    four(s.ugroups, kUgroupNrun);
    four(s.apps, kCatNrun);

    if (s.nrun == 0)
        return;
    if (!PerJobGaugesSent(s.maxRunJobs ? *s.maxRunJobs : setting(), s.nrun))
        return;
    auto job = [&](std::string_view label, const JobMetrics &j) {
        sink.Gauge(d[kJobCpusec], j.cpusec, {label});
        sink.Gauge(d[kJobCpuut], j.cpuut, {label});
        sink.Gauge(d[kJobMemgb], j.memgb, {label});
        sink.Gauge(d[kJobSwapgb], j.swapgb, {label});
        sink.Gauge(d[kJobIokbps], j.iokbps, {label});
        sink.Gauge(d[kJobNthreads], j.nthreads, {label});
        sink.Gauge(d[kJobGmemmb], j.gmemmb, {label});
    };
    if (allValid(s.jobs, [](const auto &e) { return ValidUtf8(e.first); })) {
        const auto jobs = LatestJobs(s);
        size_t idBytes = 0;
        for (const auto &[id, j] : jobs)
            idBytes += id.size();
        sink.Reserve(7 * jobs.size(), jobs.size(), idBytes);
        for (const auto &[id, j] : jobs)
            job(id, *j);
    } else {
        // Ids that come out the same keep the record of the id first listed
        // later: each id holds one record, and the list keeps no line order
        // across ids.
        std::vector<std::string> labels;
        labels.reserve(s.jobs.size());
        for (const auto &[id, j] : s.jobs)
            labels.push_back(LabelValue(id));
        const std::vector<size_t> latest =
            lastOfEachKey(labels.size(), [&](size_t i) -> std::string_view { return labels[i]; });
        sink.Reserve(7 * latest.size());
        for (size_t i : latest)
            job(labels[i], s.jobs.metrics(i));
    }
}

void JobCollector::Collect(SampleSink &sink)
{
    const GatherDeadline &deadline = sink.gatherDeadline();
    JobScrape scrape;
    // Both outputs are parsed as they arrive: the whole of them (tens of MB
    // on a large cluster) is never held. vjobs' exit status is not looked
    // at: the lines it printed are used.
    JobParser jobs(scrape, setting_, maxLine_);
    const CommandResult ran =
        runner_("vjobs", VjobsArgs(), [&](std::string_view piece) { jobs.Feed(piece); }, deadline);
    if (ran.timedOut)
        throw ScrapeUnavailable(ran.error);
    if (!ran.started)
        SampleSink::Fatal(ran.error);
    jobs.Finish();

    // After the job lines: a listed status and totals replace those of a
    // queue vjobs showed, and queues only vqueues lists join after the others.
    QueueParser queues(scrape, maxLine_);
    const CommandResult listed =
        runner_("vqueues", VqueuesArgs(), [&](std::string_view piece) { queues.Feed(piece); }, deadline);
    if (listed.timedOut)
        throw ScrapeUnavailable(listed.error);
    if (!listed.ok()) {
        // Its error text (an exit status) does not say which command failed.
        PlainLog("Command failed: vqueues");
        SampleSink::Fatal(listed.error);
    }
    queues.Finish();

    Emit(scrape, setting_, sink);
}

std::shared_ptr<JobCollector> NewJobCollector() { return std::make_shared<JobCollector>(); }

}  // namespace qel
