// The metrics registry: registration checks, concurrent collection and the
// consistency checks a gathered scrape must pass before it is written.
#include "registry.h"

#include "process_collector.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <thread>
#include <unordered_set>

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

// Text that needs no escaping is copied as one piece.
void appendEscaped(std::string &out, std::string_view text, bool quotes)
{
    const char *const specials = quotes ? "\\\"\n" : "\\\n";
    size_t start = 0;
    for (;;) {
        const size_t pos = text.find_first_of(specials, start);
        if (pos == std::string_view::npos) {
            out.append(text.substr(start));
            return;
        }
        out.append(text.substr(start, pos - start));
        out += text[pos] == '\n' ? "\\n" : text[pos] == '"' ? "\\\"" : "\\\\";
        start = pos + 1;
    }
}

// A value as the exposition writes it: integers in plain digits, other
// numbers in the shortest form that reads back to the same double.
void appendValue(std::string &out, double v)
{
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "+Inf" : "-Inf";
        return;
    }
    char buf[32];
    std::to_chars_result r;
    if (std::fabs(v) < 1e16 && v == std::trunc(v))
        r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
    else
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general);
    out.append(buf, r.ptr);
}

}  // namespace

bool ValidUtf8(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    while (p < end && *p < 0x80)
        ++p;
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p < len)
            return false;
        for (int i = 1; i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        p += len;
    }
    return true;
}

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

Gathered Registry::Gather() const
{
    std::vector<std::shared_ptr<Collector>> collectors;
    std::vector<DescPtr> descs;
    {
        std::lock_guard lock(mu_);
        collectors = collectors_;
        descs = descs_;
    }
    const DescIndex index(descs);

    // Every collector runs in a worker of its own; the last one runs here.
    Gathered out;
    std::vector<SampleSink> &sinks = out.sinks_;
    sinks.resize(collectors.size());
    {
        std::vector<std::jthread> workers;
        for (size_t i = 0; i + 1 < collectors.size(); ++i)
            workers.emplace_back([&, i] { collectors[i]->Collect(sinks[i]); });
        if (!collectors.empty())
            collectors.back()->Collect(sinks.back());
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

namespace {

// Writes the families into out, calling full() after every line; full()
// may empty out, and stops the writing when it returns false.
template <typename Full>
bool writeFamilies(const std::vector<GatheredFamily> &families, std::string &out, Full &&full)
{
    for (const GatheredFamily &f : families) {
        const Desc &d = *f.desc;
        out += "# HELP ";
        out += d.fqName;
        out += ' ';
        appendEscaped(out, d.help, false);
        out += "\n# TYPE ";
        out += d.fqName;
        out += f.type == ValueType::Gauge ? " gauge\n" : " counter\n";
        // The text between label values: name{a=" then ",b=" and so on.
        std::vector<std::string> glue;
        for (size_t i = 0; i < f.labelOrder.size(); ++i)
            glue.push_back((i == 0 ? d.fqName + "{" : std::string("\",")) + d.variableLabels[f.labelOrder[i]] + "=\"");
        for (const SampleRef &r : f.samples) {
            if (glue.empty()) {
                out += d.fqName;
            } else {
                for (size_t i = 0; i < glue.size(); ++i) {
                    out += glue[i];
                    appendEscaped(out, r.label(f.labelOrder[i]), true);
                }
                out += "\"}";
            }
            out += ' ';
            appendValue(out, r.sample->value);
            out += '\n';
            if (!full())
                return false;
        }
    }
    return true;
}

}  // namespace

void Gathered::WriteText(std::string &out) const
{
    // Room for the whole text at once: growing a string of tens of
    // megabytes by doubling copies it over and over. Values take at most 25
    // characters; room that stays unwritten is never touched.
    size_t room = out.size();
    for (const GatheredFamily &f : families_) {
        const Desc &d = *f.desc;
        room += 2 * d.fqName.size() + d.help.size() + 32;
        size_t glue = d.fqName.size() + 29;
        for (const auto &l : d.variableLabels)
            glue += l.size() + 4;
        room += glue * f.samples.size();
        for (const SampleRef &r : f.samples)
            for (uint32_t i = 0; i < r.sample->labelCount; ++i)
                room += r.label(i).size();
    }
    out.reserve(room);
    writeFamilies(families_, out, [] { return true; });
}

bool Gathered::WriteText(const std::function<bool(std::string_view)> &send, size_t pieceSize) const
{
    std::string buffer;
    // A line (one sample) may take the buffer past its size once.
    buffer.reserve(pieceSize + pieceSize / 4);
    auto full = [&] {
        if (buffer.size() < pieceSize)
            return true;
        const bool ok = send(buffer);
        buffer.clear();
        return ok;
    };
    if (!writeFamilies(families_, buffer, full))
        return false;
    return buffer.empty() || send(buffer);
}

Registry &DefaultRegistry()
{
    static Registry *registry = [] {
        auto *r = new Registry;
        r->Register(std::make_shared<ProcessCollector>());
        return r;
    }();
    return *registry;
}

}  // namespace qel
