// The metrics registry: registration checks, concurrent collection and the
// consistency checks a gathered scrape must pass before it is written.
#include "registry.h"

#include "process_collector.h"

#include <algorithm>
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
std::vector<size_t> nameOrder(const Desc &d)
{
    std::vector<size_t> order(d.variableLabels.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return d.variableLabels[a] < d.variableLabels[b]; });
    return order;
}

struct FamilyBuild {
    const Desc *first = nullptr;
    ValueType type = ValueType::Gauge;
    std::vector<const Sample *> samples;
};

}  // namespace

bool ValidUtf8(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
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

std::vector<prometheus::MetricFamily> Registry::Gather() const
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
    std::vector<SampleSink> sinks(collectors.size());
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
        for (const auto &s : const_cast<SampleSink &>(sink).samples()) {
            auto it = byDesc.find(s.desc);
            FamilyBuild *fam;
            if (it == byDesc.end()) {
                if (!registered.count(s.desc))
                    throw GatherError("collected metric \"" + s.desc->fqName + "\" with unregistered descriptor " +
                                      describe(*s.desc));
                fam = &families[s.desc->fqName];
                byDesc.emplace(s.desc, fam);
            } else {
                fam = it->second;
            }
            if (fam->first == nullptr) {
                fam->first = s.desc;
                fam->type = s.type;
            } else if (fam->first->help != s.desc->help) {
                throw GatherError("collected metric " + s.desc->fqName + " has help \"" + s.desc->help +
                                  "\" but should have \"" + fam->first->help + "\"");
            } else if (fam->type != s.type) {
                throw GatherError("collected metric " + s.desc->fqName + " has a type that differs from "
                                  "other metrics of the same name");
            }
            if (s.labelValues.size() != s.desc->variableLabels.size())
                throw GatherError("inconsistent label cardinality for metric " + s.desc->fqName + ": expected " +
                                  std::to_string(s.desc->variableLabels.size()) + " label values but got " +
                                  std::to_string(s.labelValues.size()));
            for (const auto &v : s.labelValues)
                if (!ValidUtf8(v))
                    throw GatherError("label value of metric " + s.desc->fqName + " is not valid UTF-8");
            fam->samples.push_back(&s);
        }
    }

    std::vector<prometheus::MetricFamily> out;
    out.reserve(families.size());
    for (auto &[name, fam] : families) {
        // One family may be fed by several descriptors only when they agree on
        // their labels (registration enforces it), so one name order serves.
        const std::vector<size_t> order = nameOrder(*fam.first);
        auto less = [&](const Sample *a, const Sample *b) {
            for (size_t i : order) {
                const int c = a->labelValues[i].compare(b->labelValues[i]);
                if (c != 0)
                    return c < 0;
            }
            return false;
        };
        std::sort(fam.samples.begin(), fam.samples.end(), less);
        for (size_t i = 1; i < fam.samples.size(); ++i)
            if (!less(fam.samples[i - 1], fam.samples[i]))
                throw GatherError("collected metric " + name +
                                  " was collected before with the same name and label values");

        prometheus::MetricFamily mf;
        mf.name = name;
        mf.help = fam.first->help;
        mf.type = fam.type == ValueType::Gauge ? prometheus::MetricType::Gauge : prometheus::MetricType::Counter;
        mf.metric.resize(fam.samples.size());
        for (size_t i = 0; i < fam.samples.size(); ++i) {
            const Sample &s = *fam.samples[i];
            auto &cm = mf.metric[i];
            cm.label.reserve(order.size());
            for (size_t li : order)
                cm.label.push_back({fam.first->variableLabels[li], s.labelValues[li]});
            if (fam.type == ValueType::Gauge)
                cm.gauge.value = s.value;
            else
                cm.counter.value = s.value;
        }
        out.push_back(std::move(mf));
    }
    return out;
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
