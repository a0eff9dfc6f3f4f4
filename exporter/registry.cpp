// The metrics registry: registration checks, concurrent collection and the
// consistency checks a gathered scrape must pass before it is written (the
// writing is the exposition's).
#include "registry.h"

#include <algorithm>
#include <exception>
#include <numeric>
#include <thread>
#include <unordered_set>

#include "logging.h"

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

// One family per registered descriptor: registration refuses two
// descriptors of the same name.
struct FamilyBuild {
    ValueType type = ValueType::Gauge;
    size_t count = 0;
    std::vector<SampleRef> samples;
};

// Sorts a family's samples by their label values in name order, unless they
// came sorted (per-job and per-host gauges usually do), and refuses two
// samples with the same label values.
void sortSamples(const std::string &name, const std::vector<uint32_t> &order, std::vector<SampleRef> &samples)
{
    auto compare = [&](const SampleRef &a, const SampleRef &b) {
        for (uint32_t i : order) {
            const int c = a.label(i).compare(b.label(i));
            if (c != 0)
                return c;
        }
        return 0;
    };
    auto duplicate = [&] {
        return GatherError("collected metric " + name + " was collected before with the same name and label values");
    };
    bool sorted = true;
    for (size_t i = 1; i < samples.size() && sorted; ++i) {
        const int c = compare(samples[i - 1], samples[i]);
        if (c == 0)
            throw duplicate();
        sorted = c < 0;
    }
    if (sorted)
        return;
    if (order.size() == 1)
        std::sort(samples.begin(), samples.end(),
                  [](const SampleRef &a, const SampleRef &b) { return a.label(0) < b.label(0); });
    else
        std::sort(samples.begin(), samples.end(),
                  [&](const SampleRef &a, const SampleRef &b) { return compare(a, b) < 0; });
    for (size_t i = 1; i < samples.size(); ++i)
        if (compare(samples[i - 1], samples[i]) == 0)
            throw duplicate();
}

}  // namespace

DescPtr NewDesc(std::string fqName, std::string help, std::vector<std::string> variableLabels)
{
    return std::make_shared<const Desc>(Desc{std::move(fqName), std::move(help), std::move(variableLabels)});
}

void SampleSink::add(const Desc *desc, ValueType type, double value, std::initializer_list<std::string_view> labelValues)
{
    const auto count = static_cast<uint16_t>(labelValues.size());
    uint32_t first = static_cast<uint32_t>(spans_.size());
    bool same = !samples_.empty() && count != 0 && samples_.back().labelCount == count;
    if (same) {
        const Sample &last = samples_.back();
        uint32_t i = 0;
        for (std::string_view v : labelValues)
            if (label(last, i++) != v) {
                same = false;
                break;
            }
        if (same)
            first = last.firstLabel;
    }
    if (!same)
        for (std::string_view v : labelValues) {
            spans_.push_back(Span{text_.size(), v.size()});
            text_.append(v);
        }
    samples_.push_back(Sample{desc, value, first, static_cast<uint16_t>(labelValues.size()), type});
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

    // Calls f(sample, family) for every sample, the family looked up only
    // when the descriptor changes.
    std::vector<FamilyBuild> families(descs.size());
    auto forEach = [&](auto &&f) {
        for (const auto &sink : sinks) {
            const Desc *lastDesc = nullptr;
            FamilyBuild *fam = nullptr;
            for (const Sample &s : sink.samples()) {
                if (s.desc != lastDesc) {
                    const uint32_t i = index.find(s.desc);
                    if (i == DescIndex::kNone)
                        throw GatherError("collected metric \"" + s.desc->fqName + "\" with unregistered descriptor " +
                                          describe(*s.desc));
                    fam = &families[i];
                    lastDesc = s.desc;
                }
                f(sink, s, *fam);
            }
        }
    };

    // First the checks, and the size of every family.
    const SampleSink *checkedSink = nullptr;
    uint32_t checked = UINT32_MAX;
    forEach([&](const SampleSink &sink, const Sample &s, FamilyBuild &fam) {
        if (fam.count++ == 0)
            fam.type = s.type;
        else if (fam.type != s.type)
            throw GatherError("collected metric " + s.desc->fqName + " has a type that differs from "
                              "other metrics of the same name");
        if (s.labelCount != s.desc->variableLabels.size())
            throw GatherError("inconsistent label cardinality for metric " + s.desc->fqName + ": expected " +
                              std::to_string(s.desc->variableLabels.size()) + " label values but got " +
                              std::to_string(s.labelCount));
        // Samples that share their label values with the one before share
        // its check too.
        if (s.labelCount != 0 && (s.firstLabel != checked || &sink != checkedSink)) {
            for (uint32_t i = 0; i < s.labelCount; ++i)
                if (!ValidUtf8(sink.label(s, i)))
                    throw GatherError("label value of metric " + s.desc->fqName + " is not valid UTF-8");
            checked = s.firstLabel;
            checkedSink = &sink;
        }
    });
    for (FamilyBuild &fam : families)
        fam.samples.reserve(fam.count);
    forEach([](const SampleSink &sink, const Sample &s, FamilyBuild &fam) { fam.samples.push_back(SampleRef{&s, &sink}); });

    std::vector<uint32_t> byName;
    for (uint32_t i = 0; i < families.size(); ++i)
        if (families[i].count != 0)
            byName.push_back(i);
    std::sort(byName.begin(), byName.end(), [&](uint32_t a, uint32_t b) { return descs[a]->fqName < descs[b]->fqName; });
    out.families_.reserve(byName.size());
    for (uint32_t i : byName) {
        const Desc *desc = descs[i].get();
        std::vector<uint32_t> order = nameOrder(*desc);
        sortSamples(desc->fqName, order, families[i].samples);
        out.families_.push_back(GatheredFamily{desc, families[i].type, std::move(order), std::move(families[i].samples)});
    }
    return out;
}

size_t Gathered::SampleCount() const
{
    size_t n = 0;
    for (const auto &f : families_)
        n += f.samples.size();
    return n;
}

Registry &DefaultRegistry()
{
    // Never destroyed: server threads may still gather while the process ends.
    static Registry *registry = new Registry;
    return *registry;
}

}  // namespace qel
