// The metrics registry: collectors with descriptors, registration checks and
// gathering with consistency checks.
#ifndef QEL_EXPORTER_REGISTRY_H
#define QEL_EXPORTER_REGISTRY_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gather_deadline.h"
#include "labels.h"
#include "position_index.h"

namespace qel {

// A metric descriptor: the fully-qualified name, help text and variable label
// names every sample of the metric carries.
struct Desc {
    std::string fqName;
    std::string help;
    std::vector<std::string> variableLabels;
};

using DescPtr = std::shared_ptr<const Desc>;

DescPtr NewDesc(std::string fqName, std::string help, std::vector<std::string> variableLabels = {});

// One row of a collector's table of descriptors.
struct DescRow {
    const char *name, *help;
    const std::vector<std::string> &labels;
};

// The descriptors of a table, in its order.
template <size_t N>
std::vector<DescPtr> NewDescs(const DescRow (&rows)[N])
{
    std::vector<DescPtr> descs;
    descs.reserve(N);
    for (const DescRow &r : rows)
        descs.push_back(NewDesc(r.name, r.help, r.labels));
    return descs;
}

enum class ValueType : uint8_t { Gauge, Counter };

// One sample: its value, its descriptor and type (kind, an index into the
// table of the sink that holds it) and where its label values start. Its
// label values (in the descriptor's label order) are kept by that sink.
// Sixteen bytes: a scrape of a million jobs holds seven million of these.
struct Sample {
    double value;
    uint32_t firstLabel;
    uint16_t kind;
    uint16_t labelCount;
};

// Where Collect sends its samples. Each collector gets a sink of its own, so
// a collector never shares one with another running at the same time. Label
// values are copied side by side into one buffer, and a sample with the same
// label values as the one before it shares that sample's copy, so the many
// gauges of one host or one job cost no label storage of their own.
//
// One sink holds at most 4 GiB of label text, 2^32 - 1 samples and label
// values, and 65536 pairs of descriptor and type: a sample past a limit
// throws GatherError out of Gauge or Counter, which fails the scrape.
class SampleSink {
public:
    void Gauge(const DescPtr &desc, double value, std::initializer_list<std::string_view> labelValues = {})
    {
        add(desc.get(), ValueType::Gauge, value, labelValues);
    }
    void Counter(const DescPtr &desc, double value, std::initializer_list<std::string_view> labelValues = {})
    {
        add(desc.get(), ValueType::Counter, value, labelValues);
    }
    // A gauge of a run that shares its label values.
    struct GaugeValue {
        const Desc *desc;
        double value;
    };
    // Sends a gauge for each of values, in order, all with the same label
    // values: they are copied once for the whole run (or not at all when
    // the sample before carries the same), and compared once instead of
    // once per gauge. Refused as Gauge refuses.
    void Gauges(std::span<const GaugeValue> values, std::initializer_list<std::string_view> labelValues);
    // Reports a condition that ends the process (a command that cannot be
    // run, a library that cannot be talked to): line is written on standard
    // error with the date and time and the process ends with status 1 at
    // once, before anything of the scrape is answered. Every collector's
    // fatal condition ends the process here.
    [[noreturn]] static void Fatal(const std::string &line);
    // When the scrape's commands and waits must have ended, as it stands
    // now: the gather brings it forward when its scrapes leave, so a long
    // wait reads it again (or waits on gatherDeadline()). No limit unless
    // the scrape set one.
    Deadline deadline() const { return gatherDeadline().get(); }
    const GatherDeadline &gatherDeadline() const;
    // Room for n more samples, when the collector knows how many it sends,
    // and for labels more label values of labelBytes bytes in all.
    void Reserve(size_t n, size_t labels = 0, size_t labelBytes = 0)
    {
        samples_.reserve(samples_.size() + n);
        spans_.reserve(spans_.size() + labels);
        text_.reserve(text_.size() + labelBytes);
    }
    const std::vector<Sample> &samples() const { return samples_; }
    // The descriptor and type one of this sink's samples was sent with.
    const Desc *desc(const Sample &s) const { return kinds_[s.kind].desc; }
    ValueType type(const Sample &s) const { return kinds_[s.kind].type; }
    // Label value i of one of this sink's samples; valid while the sink lives
    // and takes no more samples.
    std::string_view label(const Sample &s, uint32_t i) const
    {
        const Span &span = spans_[s.firstLabel + i];
        return {text_.data() + span.offset, span.length};
    }
    std::vector<std::string> labelValues(const Sample &s) const
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < s.labelCount; ++i)
            out.emplace_back(label(s, i));
        return out;
    }

private:
    struct Span {
        uint32_t offset;
        uint32_t length;
    };
    // A descriptor with the type it was sent as, how many samples were, and
    // the kind sent after it last time.
    struct Kind {
        const Desc *desc;
        ValueType type;
        uint16_t next;
        uint32_t count;
    };
    void add(const Desc *desc, ValueType type, double value, std::initializer_list<std::string_view> labelValues);
    // Checks that n more samples with count label values fit.
    void checkRoom(const Desc *desc, size_t n, size_t count) const;
    // The kind of the next sample, guessed from the one before.
    uint16_t nextKind(const Desc *desc, ValueType type);
    // Where the next sample's label values start: those of the sample
    // before when equal, else a copy.
    uint32_t placeLabels(const Desc *desc, std::initializer_list<std::string_view> labelValues);
    uint16_t kindOf(const Desc *desc, ValueType type);
    static uint64_t hashOf(const Desc *desc, ValueType type);

    friend class Registry;
    friend class Gathered;
    std::vector<Sample> samples_;
    std::vector<Span> spans_;
    std::string text_;
    std::vector<Kind> kinds_;
    PositionIndex kindIndex_;  // kinds_ by descriptor and type
    // The kind of the last sample.
    uint16_t lastKind_ = 0;
    std::shared_ptr<const GatherDeadline> deadline_;
};

// What a scrape asks of its collectors.
struct ScrapeOptions {
    // When the commands a collector runs must have ended; none when null.
    std::shared_ptr<const GatherDeadline> deadline;
};

class Collector {
public:
    virtual ~Collector() = default;
    // Sends every descriptor the collector can ever use.
    virtual void Describe(std::vector<DescPtr> &out) const = 0;
    // Sends one scrape's samples. Must be safe to run concurrently with itself.
    virtual void Collect(SampleSink &sink) = 0;
};

class RegistrationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GatherError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a collector throws for a condition that fails its scrape only (a
// command past its deadline): Gather passes it on once every collector has
// returned, the scrape answers 503 with what(), one line, and the process
// goes on.
class ScrapeUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A sample of a gathered scrape: which sink holds it, and where.
struct SampleRef {
    uint32_t sink;
    uint32_t sample;
};

// One family of a gathered scrape: the descriptor that fed it (name, help and
// label names), its type, the positions of its labels in name order, and its
// samples sorted by their label values in that order. The samples are
// resolved with the Gathered that holds the family.
struct GatheredFamily {
    const Desc *desc;
    ValueType type;
    std::vector<uint32_t> labelOrder;
    std::span<const SampleRef> samples;
};

// A checked scrape: the families sorted by name. It owns the samples and
// their label values; it can be moved but not copied, since its families
// point into its storage.
class Gathered {
public:
    Gathered() = default;
    Gathered(Gathered &&) = default;
    Gathered &operator=(Gathered &&) = default;
    Gathered(const Gathered &) = delete;
    Gathered &operator=(const Gathered &) = delete;

    const std::vector<GatheredFamily> &families() const { return families_; }
    size_t SampleCount() const { return refCount_; }
    const Sample &sample(SampleRef r) const { return sinks_[r.sink].samples_[r.sample]; }
    // Label value i (in the descriptor's label order) of a sample.
    std::string_view label(SampleRef r, uint32_t i) const
    {
        const SampleSink &sink = sinks_[r.sink];
        return sink.label(sink.samples_[r.sample], i);
    }
    // The bytes of memory the scrape holds: the room of every buffer it
    // keeps, used or not.
    size_t MemoryBytes() const;
    // Appends the text exposition format (version 0.0.4) to out. Both forms
    // are defined with the format, in exposition.cpp.
    void WriteText(std::string &out) const;
    // Hands the same text to send in pieces of about pieceSize bytes, built
    // in one reused buffer; stops early, returning false, when send does.
    bool WriteText(const std::function<bool(std::string_view)> &send, size_t pieceSize) const;

private:
    friend class Registry;
    std::vector<SampleSink> sinks_;
    // The samples of every family, family after family in name order.
    std::unique_ptr<SampleRef[]> refs_;
    size_t refCount_ = 0;
    std::vector<GatheredFamily> families_;
};

class Registry {
public:
    // Registers a collector after checking its descriptors: a descriptor with
    // a bad name or label name, one already registered (same name and label
    // names), or one that shares its name with a registered descriptor but
    // differs in help text or label names is refused with RegistrationError.
    void Register(std::shared_ptr<Collector> collector);

    // Runs every collector's Collect (concurrently) and checks the samples.
    // Throws GatherError on an inconsistent sample. What a collector throws
    // is thrown on once all of them have returned, the first in
    // registration order.
    Gathered Gather(const ScrapeOptions &options = {}) const;

private:
    // How much a collector's sink held at the end of its last scrape: the
    // next scrape's sink starts with that much room, so its storage is
    // sized once instead of grown (and copied) step by step.
    struct SinkSize {
        size_t samples = 0, labels = 0, labelBytes = 0;
    };

    mutable std::mutex mu_;
    std::vector<std::shared_ptr<Collector>> collectors_;
    std::vector<DescPtr> descs_;
    mutable std::vector<SinkSize> lastSizes_;
};

// The process-wide default registry; carries the process collector.
Registry &DefaultRegistry();

}  // namespace qel

#endif
