// The metrics registry: registration checks, concurrent collection and the
// consistency checks a gathered scrape must pass before it is written (the
// writing is the exposition's).
#include "registry.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <numeric>
#include <thread>
#include <unordered_set>

#include "process_end.h"

namespace qel {

namespace {

bool validMetricName(const std::string &name)
{
    if (name.empty())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
        if (!(alpha || (i > 0 && c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

bool validLabelName(const std::string &name)
{
    if (name.empty() || name.rfind("__", 0) == 0)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!(alpha || (i > 0 && c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

std::string describe(const Desc &d)
{
    std::string s = "Desc{fqName: \"" + d.fqName + "\", help: \"" + d.help + "\", variableLabels: [";
    for (size_t i = 0; i < d.variableLabels.size(); ++i)
        s += (i ? " " : "") + d.variableLabels[i];
    return s + "]}";
}

// Positions of a descriptor's labels in name order: the exposition and the
// sort both use labels ordered by name.
std::vector<uint32_t> nameOrder(const Desc &d)
{
    std::vector<uint32_t> order(d.variableLabels.size());
    std::iota(order.begin(), order.end(), uint32_t{0});
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return d.variableLabels[a] < d.variableLabels[b]; });
    return order;
}

// The registered descriptors by address, for the one look-up every sample
// needs: open addressing over a table at most half full.
class DescIndex {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    explicit DescIndex(const std::vector<DescPtr> &descs)
    {
        while ((size_t{1} << bits_) < 2 * descs.size() + 2)
            ++bits_;
        slots_.assign(size_t{1} << bits_, Slot{nullptr, kNone});
        for (uint32_t i = 0; i < descs.size(); ++i)
            slots_[probe(descs[i].get())] = Slot{descs[i].get(), i};
    }
    uint32_t find(const Desc *d) const { return slots_[probe(d)].index; }

private:
    struct Slot {
        const Desc *desc;
        uint32_t index;
    };
    size_t probe(const Desc *d) const
    {
        const size_t mask = slots_.size() - 1;
        size_t i = static_cast<size_t>((reinterpret_cast<uintptr_t>(d) * 0x9E3779B97F4A7C15ULL) >> (64 - bits_)) & mask;
        while (slots_[i].desc != nullptr && slots_[i].desc != d)
            i = (i + 1) & mask;
        return i;
    }
    unsigned bits_ = 1;
    std::vector<Slot> slots_;
};

// Bytes as a number that orders as they do (most significant first).
template <typename T>
T bigEndian(const char *p)
{
    T x;
    std::memcpy(&x, p, sizeof x);
    if constexpr (std::endian::native == std::endian::little && sizeof x == 8)
        return __builtin_bswap64(x);
    else if constexpr (std::endian::native == std::endian::little && sizeof x == 4)
        return __builtin_bswap32(x);
    else
        return x;
}

template <typename T>
int compareWord(const char *a, const char *b)
{
    const T x = bigEndian<T>(a), y = bigEndian<T>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Label values in byte order, as std::string_view::compare orders them,
// a word at a time and without a call: most values are short. The last
// word overlaps the ones before it, which compared equal.
inline int compareText(std::string_view a, std::string_view b)
{
    const size_t n = std::min(a.size(), b.size());
    const char *p = a.data(), *q = b.data();
    int c = 0;
    if (n >= 8) {
        for (size_t i = 0; i + 8 <= n && c == 0; i += 8)
            c = compareWord<uint64_t>(p + i, q + i);
        if (c == 0)
            c = compareWord<uint64_t>(p + n - 8, q + n - 8);
    } else if (n >= 4) {
        c = compareWord<uint32_t>(p, q);
        if (c == 0)
            c = compareWord<uint32_t>(p + n - 4, q + n - 4);
    } else {
        for (size_t i = 0; i < n && c == 0; ++i)
            c = compareWord<uint8_t>(p + i, q + i);
    }
    if (c != 0)
        return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

DescPtr NewDesc(std::string fqName, std::string help, std::vector<std::string> variableLabels)
{
    return std::make_shared<const Desc>(Desc{std::move(fqName), std::move(help), std::move(variableLabels)});
}

uint64_t SampleSink::hashOf(const Desc *desc, ValueType type)
{
    return reinterpret_cast<uintptr_t>(desc) + static_cast<uint64_t>(type);
}

uint16_t SampleSink::kindOf(const Desc *desc, ValueType type)
{
    const auto matches = [&](uint32_t k) { return kinds_[k].desc == desc && kinds_[k].type == type; };
    const uint32_t known = kindIndex_.find(hashOf(desc, type), matches);
    if (known != PositionIndex::kNone)
        return static_cast<uint16_t>(known);
    if (kinds_.size() > UINT16_MAX)
        throw GatherError("collected metric " + desc->fqName + " is one descriptor more than a collector may send (" +
                          std::to_string(kinds_.size()) + ")");
    kindIndex_.reserve(kinds_.size() + 1, kinds_.size(),
                       [this](size_t k) { return hashOf(kinds_[k].desc, kinds_[k].type); });
    kindIndex_.slot(hashOf(desc, type), matches) = static_cast<uint32_t>(kinds_.size() + 1);
    kinds_.push_back(Kind{desc, type, static_cast<uint16_t>(kinds_.size()), 0});
    return static_cast<uint16_t>(kinds_.size() - 1);
}

void SampleSink::checkRoom(const Desc *desc, size_t n, size_t count) const
{
    if (count > UINT16_MAX || n > UINT32_MAX - samples_.size())
        throw GatherError("collected metric " + desc->fqName + " is past what a collector may send: " +
                          std::to_string(samples_.size()) + " samples, " + std::to_string(count) + " label values");
}

uint16_t SampleSink::nextKind(const Desc *desc, ValueType type)
{
    // Collectors send runs of one descriptor, or the same few descriptors
    // over and over (the gauges of one host, then of the next): the kind
    // that came after the last one last time is most often the one.
    uint16_t kind;
    if (kinds_.empty()) {
        kind = kindOf(desc, type);
    } else {
        kind = kinds_[lastKind_].next;
        if (kinds_[kind].desc != desc || kinds_[kind].type != type) {
            kind = kindOf(desc, type);  // may move kinds_
            kinds_[lastKind_].next = kind;
        }
    }
    lastKind_ = kind;
    return kind;
}

uint32_t SampleSink::placeLabels(const Desc *desc, std::initializer_list<std::string_view> labelValues)
{
    const size_t count = labelValues.size();
    if (count == 0)
        return static_cast<uint32_t>(spans_.size());
    if (!samples_.empty() && samples_.back().labelCount == count) {
        const Sample &last = samples_.back();
        uint32_t i = 0;
        bool same = true;
        for (std::string_view v : labelValues)
            if (compareText(label(last, i++), v) != 0) {
                same = false;
                break;
            }
        if (same)
            return last.firstLabel;
    }
    // Offsets and lengths are 32 bits wide.
    size_t bytes = 0;
    for (std::string_view v : labelValues)
        bytes += v.size();
    if (bytes > UINT32_MAX - text_.size() || count > UINT32_MAX - spans_.size())
        throw GatherError("collected metric " + desc->fqName + " takes the label values a collector sends past " +
                          "4 GiB or 2^32 values");
    const uint32_t first = static_cast<uint32_t>(spans_.size());
    for (std::string_view v : labelValues) {
        spans_.push_back(Span{static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(v.size())});
        text_.append(v);
    }
    return first;
}

void SampleSink::add(const Desc *desc, ValueType type, double value, std::initializer_list<std::string_view> labelValues)
{
    checkRoom(desc, 1, labelValues.size());
    const uint16_t kind = nextKind(desc, type);
    const uint32_t first = placeLabels(desc, labelValues);
    ++kinds_[kind].count;
    samples_.push_back(Sample{value, first, kind, static_cast<uint16_t>(labelValues.size())});
}

void SampleSink::Gauges(std::span<const GaugeValue> values, std::initializer_list<std::string_view> labelValues)
{
    if (values.empty())
        return;
    checkRoom(values.front().desc, values.size(), labelValues.size());
    const uint32_t first = placeLabels(values.front().desc, labelValues);
    const auto count = static_cast<uint16_t>(labelValues.size());
    for (const GaugeValue &g : values) {
        const uint16_t kind = nextKind(g.desc, ValueType::Gauge);
        ++kinds_[kind].count;
        samples_.push_back(Sample{g.value, first, kind, count});
    }
}

void SampleSink::Fatal(const std::string &line) { PlainFatal(line); }

void Registry::Register(std::shared_ptr<Collector> collector)
{
    std::vector<DescPtr> described;
    collector->Describe(described);

    std::lock_guard lock(mu_);
    std::vector<DescPtr> accepted;
    auto clashes = [&](const Desc &d, const std::vector<DescPtr> &against) {
        for (const auto &o : against) {
            if (o->fqName != d.fqName)
                continue;
            if (o->variableLabels == d.variableLabels && o->help == d.help)
                throw RegistrationError("descriptor " + describe(d) + " already exists with the same "
                                        "fully-qualified name and label names");
            throw RegistrationError("a previously registered descriptor with the same fully-qualified name as " +
                                    describe(d) + " has different label names or a different help string");
        }
    };
    for (const auto &d : described) {
        if (!validMetricName(d->fqName))
            throw RegistrationError("\"" + d->fqName + "\" is not a valid metric name");
        std::unordered_set<std::string> seen;
        for (const auto &l : d->variableLabels) {
            if (!validLabelName(l))
                throw RegistrationError("\"" + l + "\" is not a valid label name for metric \"" + d->fqName + "\"");
            if (!seen.insert(l).second)
                throw RegistrationError("duplicate label name \"" + l + "\" in " + describe(*d));
        }
        clashes(*d, descs_);
        clashes(*d, accepted);
        accepted.push_back(d);
    }
    descs_.insert(descs_.end(), accepted.begin(), accepted.end());
    collectors_.push_back(std::move(collector));
}

const GatherDeadline &SampleSink::gatherDeadline() const
{
    static const GatherDeadline never;
    return deadline_ != nullptr ? *deadline_ : never;
}

Gathered Registry::Gather(const ScrapeOptions &options) const
{
    std::vector<std::shared_ptr<Collector>> collectors;
    std::vector<DescPtr> descs;
    std::vector<SinkSize> sizes;
    {
        std::lock_guard lock(mu_);
        collectors = collectors_;
        descs = descs_;
        sizes = lastSizes_;
    }
    sizes.resize(collectors.size());
    const DescIndex index(descs);

    // Every collector runs in a worker of its own; the last one runs here.
    Gathered out;
    std::vector<SampleSink> &sinks = out.sinks_;
    sinks.resize(collectors.size());
    for (size_t i = 0; i < sinks.size(); ++i) {
        sinks[i].deadline_ = options.deadline;
        sinks[i].Reserve(sizes[i].samples, sizes[i].labels, sizes[i].labelBytes);
    }
    // An exception must not leave a worker (that would end the process),
    // and a collector that fails must not leave the others running unseen.
    std::vector<std::exception_ptr> failures(collectors.size());
    auto collect = [&](size_t i) {
        try {
            collectors[i]->Collect(sinks[i]);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> workers;
        for (size_t i = 0; i + 1 < collectors.size(); ++i)
            workers.emplace_back(collect, i);
        if (!collectors.empty())
            collect(collectors.size() - 1);
    }
    for (const std::exception_ptr &f : failures)
        if (f)
            std::rethrow_exception(f);
    for (size_t i = 0; i < sinks.size(); ++i)
        sizes[i] = SinkSize{sinks[i].samples_.size(), sinks[i].spans_.size(), sinks[i].text_.size()};
    {
        std::lock_guard lock(mu_);
        lastSizes_ = std::move(sizes);
    }

    // Every kind a sink sent becomes its family; a family's type is that of
    // its first kind and its size is known before any sample is looked at.
    struct FamilyBuild {
        ValueType type = ValueType::Gauge;
        size_t count = 0;
        size_t start = 0, next = 0;
        bool sorted = true;
        std::vector<uint32_t> order;
    };
    std::vector<FamilyBuild> families(descs.size());
    std::vector<std::vector<uint32_t>> kindFamily(sinks.size());
    for (size_t k = 0; k < sinks.size(); ++k) {
        for (const SampleSink::Kind &kind : sinks[k].kinds_) {
            const uint32_t i = index.find(kind.desc);
            if (i == DescIndex::kNone)
                throw GatherError("collected metric \"" + kind.desc->fqName + "\" with unregistered descriptor " +
                                  describe(*kind.desc));
            FamilyBuild &fam = families[i];
            if (fam.count == 0)
                fam.type = kind.type;
            else if (fam.type != kind.type)
                throw GatherError("collected metric " + kind.desc->fqName + " has a type that differs from "
                                  "other metrics of the same name");
            fam.count += kind.count;
            kindFamily[k].push_back(i);
        }
    }

    // The families in name order, each given its stretch of one array.
    std::vector<uint32_t> byName;
    for (uint32_t i = 0; i < families.size(); ++i)
        if (families[i].count != 0)
            byName.push_back(i);
    std::sort(byName.begin(), byName.end(), [&](uint32_t a, uint32_t b) { return descs[a]->fqName < descs[b]->fqName; });
    size_t total = 0;
    for (uint32_t i : byName) {
        families[i].start = families[i].next = total;
        total += families[i].count;
        families[i].order = nameOrder(*descs[i]);
    }
    out.refs_ = std::make_unique_for_overwrite<SampleRef[]>(total);
    out.refCount_ = total;
    SampleRef *const refs = out.refs_.get();

    // Compares two samples of a family by their label values in name order.
    auto compare = [&](const std::vector<uint32_t> &order, SampleRef a, SampleRef b) {
        for (uint32_t i : order) {
            const int c = compareText(out.label(a, i), out.label(b, i));
            if (c != 0)
                return c;
        }
        return 0;
    };
    auto duplicate = [](const Desc &d) {
        return GatherError("collected metric " + d.fqName + " was collected before with the same name and label values");
    };

    // One pass over the samples checks them, places each in its family and
    // sees whether the family came in order.
    for (uint32_t k = 0; k < sinks.size(); ++k) {
        const SampleSink &sink = sinks[k];
        const uint32_t *famOf = kindFamily[k].data();
        // Label text that is ASCII throughout holds only valid values: one
        // scan of it spares the check of each value.
        const bool ascii = AsciiPrefix(sink.text_) == sink.text_.size();
        uint32_t checked = UINT32_MAX;
        for (uint32_t j = 0; j < sink.samples_.size(); ++j) {
            const Sample &s = sink.samples_[j];
            const uint32_t f = famOf[s.kind];
            FamilyBuild &fam = families[f];
            const Desc &desc = *descs[f];
            if (s.labelCount != desc.variableLabels.size())
                throw GatherError("inconsistent label cardinality for metric " + desc.fqName + ": expected " +
                                  std::to_string(desc.variableLabels.size()) + " label values but got " +
                                  std::to_string(s.labelCount));
            // Samples that share their label values with the one before
            // share its check too.
            if (!ascii && s.labelCount != 0 && s.firstLabel != checked) {
                for (uint32_t i = 0; i < s.labelCount; ++i)
                    if (!ValidUtf8(sink.label(s, i)))
                        throw GatherError("label value of metric " + desc.fqName + " is not valid UTF-8");
                checked = s.firstLabel;
            }
            const SampleRef ref{k, j};
            // Once out of order the family is sorted, and checked, as a whole.
            if (fam.sorted && fam.next != fam.start) {
                const SampleRef prev = refs[fam.next - 1];
                // The very label values of the sample before: equal for sure.
                const int c = prev.sink == k && sink.samples_[prev.sample].firstLabel == s.firstLabel
                                  ? 0
                                  : compare(fam.order, prev, ref);
                if (c == 0)
                    throw duplicate(desc);
                fam.sorted = c < 0;
            }
            refs[fam.next++] = ref;
        }
    }

    out.families_.reserve(byName.size());
    for (uint32_t i : byName) {
        FamilyBuild &fam = families[i];
        const Desc &desc = *descs[i];
        SampleRef *const first = refs + fam.start, *const last = refs + fam.next;
        if (!fam.sorted) {
            if (fam.order.size() == 1)
                std::sort(first, last, [&](SampleRef a, SampleRef b) { return compareText(out.label(a, 0), out.label(b, 0)) < 0; });
            else
                std::sort(first, last, [&](SampleRef a, SampleRef b) { return compare(fam.order, a, b) < 0; });
            for (const SampleRef *r = first + 1; r < last; ++r)
                if (compare(fam.order, r[-1], r[0]) == 0)
                    throw duplicate(desc);
        }
        out.families_.push_back(
            GatheredFamily{&desc, fam.type, std::move(fam.order), std::span<const SampleRef>(first, last)});
    }
    return out;
}

size_t Gathered::MemoryBytes() const
{
    size_t n = sinks_.capacity() * sizeof(SampleSink) + refCount_ * sizeof(SampleRef) +
               families_.capacity() * sizeof(GatheredFamily);
    for (const SampleSink &s : sinks_)
        n += s.samples_.capacity() * sizeof(Sample) + s.spans_.capacity() * sizeof(SampleSink::Span) +
             s.text_.capacity() + s.kinds_.capacity() * sizeof(SampleSink::Kind) +
             s.kindIndex_.bytes();
    for (const GatheredFamily &f : families_)
        n += f.labelOrder.capacity() * sizeof(uint32_t);
    return n;
}

Registry &DefaultRegistry()
{
    // Never destroyed: server threads may still gather while the process ends.
    static Registry *registry = new Registry;
    return *registry;
}

}  // namespace qel
