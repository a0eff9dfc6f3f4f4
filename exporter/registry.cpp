// The metrics registry: registration checks, concurrent collection and the
// consistency checks a gathered scrape must pass before it is written.
#include "registry.h"

#include "process_collector.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <numeric>
#include <thread>
#include <unordered_map>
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

struct FamilyBuild {
    const Desc *first = nullptr;
    ValueType type = ValueType::Gauge;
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
    std::unordered_set<const Desc *> registered;
    {
        std::lock_guard lock(mu_);
        collectors = collectors_;
        for (const auto &d : descs_)
            registered.insert(d.get());
    }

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

    std::map<std::string, FamilyBuild> families;
    std::unordered_map<const Desc *, FamilyBuild *> byDesc;
    for (const auto &sink : sinks) {
        const Desc *lastDesc = nullptr;
        FamilyBuild *fam = nullptr;
        // Samples that share their label values with the one before share
        // its check too.
        uint32_t checked = UINT32_MAX;
        for (const Sample &s : sink.samples()) {
            if (s.desc != lastDesc) {
                auto it = byDesc.find(s.desc);
                if (it == byDesc.end()) {
                    if (!registered.count(s.desc))
                        throw GatherError("collected metric \"" + s.desc->fqName + "\" with unregistered descriptor " +
                                          describe(*s.desc));
                    fam = &families[s.desc->fqName];
                    byDesc.emplace(s.desc, fam);
                } else {
                    fam = it->second;
                }
                lastDesc = s.desc;
            }
            if (fam->first == nullptr) {
                fam->first = s.desc;
                fam->type = s.type;
            } else if (fam->first != s.desc && fam->first->help != s.desc->help) {
                throw GatherError("collected metric " + s.desc->fqName + " has help \"" + s.desc->help +
                                  "\" but should have \"" + fam->first->help + "\"");
            }
            if (fam->type != s.type)
                throw GatherError("collected metric " + s.desc->fqName + " has a type that differs from "
                                  "other metrics of the same name");
            if (s.labelCount != s.desc->variableLabels.size())
                throw GatherError("inconsistent label cardinality for metric " + s.desc->fqName + ": expected " +
                                  std::to_string(s.desc->variableLabels.size()) + " label values but got " +
                                  std::to_string(s.labelCount));
            if (s.labelCount != 0 && s.firstLabel != checked) {
                for (uint32_t i = 0; i < s.labelCount; ++i)
                    if (!ValidUtf8(sink.label(s, i)))
                        throw GatherError("label value of metric " + s.desc->fqName + " is not valid UTF-8");
                checked = s.firstLabel;
            }
            fam->samples.push_back(SampleRef{&s, &sink});
        }
    }

    out.families_.reserve(families.size());
    for (auto &[name, fam] : families) {
        // One family is fed by one descriptor (registration refuses two of
        // the same name), so one label order serves all its samples.
        std::vector<uint32_t> order = nameOrder(*fam.first);
        sortSamples(name, order, fam.samples);
        out.families_.push_back(GatheredFamily{fam.first, fam.type, std::move(order), std::move(fam.samples)});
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
