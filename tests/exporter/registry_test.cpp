// Registration checks, consistency checks and ordering of a gathered scrape.
#include "registry.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "http_server.h"
#include "support/exporter_process.h"

namespace qel {
namespace {

// Drives the registry, the sample sink and the text writer in process, with collectors whose
// descriptors and samples each test picks. A FixedCollector announces a fixed descriptor list and
// passes the sink to a callback, so a test states its samples as a lambda. Registry tests register
// through with(), gather, and compare the written text character for character or expect an error.
// SampleSink tests also fill a sink directly and read it back. Table tests build a fresh Registry
// per case, so no earlier registration can decide a later one.
class FixedCollector : public Collector {
public:
    FixedCollector(std::vector<DescPtr> descs, std::function<void(SampleSink &)> collect = nullptr)
        : descs_(std::move(descs)), collect_(std::move(collect))
    {
    }
    void Describe(std::vector<DescPtr> &out) const override { out.insert(out.end(), descs_.begin(), descs_.end()); }
    void Collect(SampleSink &sink) override
    {
        // Calling an empty std::function throws, so a collector made from descriptors alone simply
        // sends nothing.
        if (collect_)
            collect_(sink);
    }

private:
    std::vector<DescPtr> descs_;
    // The callback is owned here, but whatever it captured by reference must still be alive when
    // the registry gathers.
    std::function<void(SampleSink &)> collect_;
};

// An empty descriptor list is fine: FamilyFedByTwoCollectors uses one for a collector that
// announces nothing itself.
std::shared_ptr<Collector> with(std::vector<DescPtr> descs, std::function<void(SampleSink &)> collect = nullptr)
{
    return std::make_shared<FixedCollector>(std::move(descs), std::move(collect));
}

// Each case first registers m with help "help" and label a, then offers one second descriptor. The
// malformed ones are named n or 1m, so they cannot clash with m and must be refused for their own
// fault.
TEST(RegistryRegister, RefusesClashingDescriptors)
{
    struct Case {
        const char *what;
        DescPtr second;
        bool refused;
    };
    // The descriptors are built here, outside EXPECT_THROW, so NewDesc has to accept malformed
    // names and labels and leave the refusal to Register.
    const Case cases[] = {
        {"same descriptor again", NewDesc("m", "help", {"a"}), true},
        {"other help", NewDesc("m", "other", {"a"}), true},
        {"other labels", NewDesc("m", "help", {"b"}), true},
        {"other name", NewDesc("n", "help", {"a"}), false},
        {"bad metric name", NewDesc("1m", "help"), true},
        {"bad label name", NewDesc("n", "help", {"a-b"}), true},
        {"reserved label name", NewDesc("n", "help", {"__a"}), true},
        {"duplicate label", NewDesc("n", "help", {"a", "a"}), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Registry r;
        r.Register(with({NewDesc("m", "help", {"a"})}));
        if (c.refused)
            EXPECT_THROW(r.Register(with({c.second})), RegistrationError);
        else
            EXPECT_NO_THROW(r.Register(with({c.second})));
    }
}

// The first collector is refused because it carries b twice. Had its first b been kept before the
// second one clashed, registering a single b afterwards would throw.
TEST(RegistryRegister, RefusedCollectorLeavesNoTrace)
{
    Registry r;
    auto a = NewDesc("a", "h");
    EXPECT_THROW(r.Register(with({NewDesc("b", "h"), NewDesc("b", "h")})), RegistrationError);
    EXPECT_NO_THROW(r.Register(with({NewDesc("b", "h")})));
}

TEST(RegistryGather, SortsFamiliesAndSamples)
{
    Registry r;
    auto z = NewDesc("zeta", "z", {"status", "queue"});
    auto a = NewDesc("alpha", "a");
    r.Register(with({z, a}, [=](SampleSink &s) {
        // Values follow the order in which the labels were declared: {"b", "q2"} is status b and
        // queue q2, although the text shows queue first.
        s.Gauge(z, 1, {"b", "q2"});
        s.Gauge(z, 2, {"a", "q1"});
        s.Gauge(z, 3, {"a", "q2"});
        s.Gauge(a, 4);
    }));
    std::string text;
    r.Gather().WriteText(text);
    // Labels come in name order (queue before status), samples by their values.
    EXPECT_EQ(text,
              "# HELP alpha a\n# TYPE alpha gauge\nalpha 4\n"
              "# HELP zeta z\n# TYPE zeta gauge\n"
              "zeta{queue=\"q1\",status=\"a\"} 2\n"
              "zeta{queue=\"q2\",status=\"a\"} 3\n"
              "zeta{queue=\"q2\",status=\"b\"} 1\n");
}

TEST(RegistryGather, RepeatedLabelValuesKeepTheirOwnSamples)
{
    // Per-host gauges come host by host; consecutive samples with the same
    // label values share their storage, and a change in any one value must
    // still be seen.
    Registry r;
    auto up = NewDesc("up", "u", {"host"}), load = NewDesc("load", "l", {"host"});
    auto pair = NewDesc("pair", "p", {"a", "b"}), none = NewDesc("none", "n");
    r.Register(with({up, load, pair, none}, [=](SampleSink &s) {
        for (const char *host : {"h2", "h1"}) {
            // host[1] is the digit of the name, so h1 gets up 1 and load 0.5, and h2 gets 0 and
            // 2.5. h2 is sent first, so the expected order can only come from sorting.
            s.Gauge(up, host[1] == '1' ? 1 : 0, {host});
            s.Gauge(load, host[1] == '1' ? 0.5 : 2.5, {host});
        }
        // From here one value changes at a time: y to z in the second label, then, after a sample
        // without labels, x to w in the first. Comparing only one of the two labels with the
        // previous sample would reuse the wrong storage.
        s.Gauge(pair, 1, {"x", "y"});
        s.Gauge(pair, 2, {"x", "z"});
        s.Gauge(none, 3);
        s.Gauge(pair, 3, {"w", "z"});
    }));
    std::string text;
    r.Gather().WriteText(text);
    EXPECT_EQ(text,
              "# HELP load l\n# TYPE load gauge\nload{host=\"h1\"} 0.5\nload{host=\"h2\"} 2.5\n"
              "# HELP none n\n# TYPE none gauge\nnone 3\n"
              "# HELP pair p\n# TYPE pair gauge\npair{a=\"w\",b=\"z\"} 3\npair{a=\"x\",b=\"y\"} 1\n"
              "pair{a=\"x\",b=\"z\"} 2\n"
              "# HELP up u\n# TYPE up gauge\nup{host=\"h1\"} 1\nup{host=\"h2\"} 0\n");
}

// Register must accept the collector in every case, as the faults lie in the samples alone and
// have to come out of Gather.
TEST(RegistryGather, RefusesInconsistentSamples)
{
    struct Case {
        const char *what;
        std::function<void(SampleSink &, const DescPtr &)> send;
    };
    const Case cases[] = {
        {"too few label values", [](SampleSink &s, const DescPtr &d) { s.Gauge(d, 1, {}); }},
        {"too many label values", [](SampleSink &s, const DescPtr &d) { s.Gauge(d, 1, {"a", "b"}); }},
        {"duplicate label values",
         [](SampleSink &s, const DescPtr &d) {
             s.Gauge(d, 1, {"a"});
             s.Gauge(d, 2, {"a"});
         }},
        {"duplicate label values apart",
         [](SampleSink &s, const DescPtr &d) {
             // The two equal values are not neighbours as sent, so comparing each sample with the
             // one before it, in sending order, would miss the repeat.
             s.Gauge(d, 1, {"b"});
             s.Gauge(d, 2, {"a"});
             s.Gauge(d, 3, {"b"});
         }},
        {"two types in one family",
         [](SampleSink &s, const DescPtr &d) {
             s.Gauge(d, 1, {"a"});
             // The label values differ, so only the mix of gauge and counter can cause the
             // refusal.
             s.Counter(d, 2, {"b"});
         }},
        {"invalid UTF-8", [](SampleSink &s, const DescPtr &d) { s.Gauge(d, 1, {"\xff"}); }},
        {"invalid UTF-8 after plain values",
         [](SampleSink &s, const DescPtr &d) {
             // Sixteen plain bytes and a complete two-byte character must pass. The third value
             // ends in \xC3, which starts a two-byte sequence that never finishes.
             s.Gauge(d, 1, {"abcdefghijklmnop"});
             s.Gauge(d, 2, {"qrstuvwxyz\xC3\xA9"});
             s.Gauge(d, 3, {"zz\xC3"});
         }},
        {"unregistered descriptor",
         [](SampleSink &s, const DescPtr &) {
             // This descriptor has the same help and label as the registered one and gets one
             // value, so nothing but the missing registration is at fault.
             static auto other = NewDesc("other", "h", {"l"});
             s.Gauge(other, 1, {"a"});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Registry r;
        auto d = NewDesc("m", "h", {"l"});
        // Although c is a reference, capturing by value copies the whole Case, so the collector
        // does not depend on the loop variable.
        r.Register(with({d}, [=](SampleSink &s) { c.send(s, d); }));
        EXPECT_THROW(r.Gather(), GatherError);
    }
}

TEST(RegistryGather, OrdersLabelValuesByTheirBytes)
{
    // Bytes compare unsigned, a prefix comes first, and a difference may lie
    // before, at or past the eighth byte.
    const std::vector<std::string> ordered = {
        "",          "B",         "a",           "abc",          "abcd",       "abcdd",
        "abcde",     "abcdefg",   "abcdefgh",    "abcdefghi",    "abcdefghijklmnopq", "abcdefghijklmnopr",
        "abcdefghz", "abcdefgi",  "abce",        "z",            "\xC3\xA9",   "\xC3\xA9t\xC3\xA9"};
    std::string want = "# HELP m h\n# TYPE m gauge\n";
    // Each sample's value is its rank in the list, so the correct text counts from 0 to 17 and a
    // misplaced line shows by its number.
    for (size_t i = 0; i < ordered.size(); ++i)
        want += "m{l=\"" + ordered[i] + "\"} " + std::to_string(i) + "\n";
    std::vector<size_t> sendOrder(ordered.size());
    std::iota(sendOrder.begin(), sendOrder.end(), size_t{0});
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The order carries over between rounds: sorted first, then reversed, then the reversed
        // order rotated by five, which sends 12 down to 0 and then 17 down to 13.
        if (round == 1)
            std::reverse(sendOrder.begin(), sendOrder.end());
        if (round == 2)
            std::rotate(sendOrder.begin(), sendOrder.begin() + 5, sendOrder.end());
        Registry r;
        auto d = NewDesc("m", "h", {"l"});
        // Capturing by reference is enough because the registry is gathered and destroyed within
        // the same round.
        r.Register(with({d}, [&](SampleSink &s) {
            for (size_t i : sendOrder)
                s.Gauge(d, static_cast<double>(i), {ordered[i]});
        }));
        std::string text;
        r.Gather().WriteText(text);
        EXPECT_EQ(text, want);
    }
}

TEST(RegistryGather, FamilyFedByTwoCollectors)
{
    // A collector may send samples of a descriptor another one registered:
    // the family joins both, in order, and refuses a repeat across them.
    // Each collector's label storage starts at the same place.
    struct Case {
        const char *what;
        std::vector<const char *> first, second;
        const char *lines;  // empty when refused
    };
    const Case cases[] = {
        {"in order", {"a"}, {"b", "c"}, "m{l=\"a\"} 1\nm{l=\"b\"} 2\nm{l=\"c\"} 2\n"},
        {"out of order", {"c"}, {"b", "a"}, "m{l=\"a\"} 2\nm{l=\"b\"} 2\nm{l=\"c\"} 1\n"},
        {"repeated across", {"a"}, {"a"}, ""},
        {"repeated apart", {"a", "b"}, {"c", "a"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Registry r;
        auto d = NewDesc("m", "h", {"l"});
        // Builds a collector callback. The inner lambda copies the descriptor, the values and v,
        // so it stays valid after this call has returned.
        auto send = [d](std::vector<const char *> values, double v) {
            return [=](SampleSink &s) {
                for (const char *value : values)
                    s.Gauge(d, v, {value});
            };
        };
        // The sample value tells who sent it, 1 for the first collector and 2 for the second. In
        // "out of order" the text therefore reads 2, 2, 1 for a, b, c.
        r.Register(with({d}, send(c.first, 1)));
        // This collector announces no descriptors, so its samples are accepted only because the
        // first one registered d.
        r.Register(with({}, send(c.second, 2)));
        if (*c.lines == '\0') {
            EXPECT_THROW(r.Gather(), GatherError);
            continue;
        }
        std::string text;
        r.Gather().WriteText(text);
        EXPECT_EQ(text, std::string("# HELP m h\n# TYPE m gauge\n") + c.lines);
    }
}

TEST(SampleSink, RefusesWhatItCannotHold)
{
    // Label values are kept with 32-bit offsets and lengths: a sample whose
    // values would carry the text past 4 GiB is refused before anything is
    // copied. The values lie over address space that is never touched.
    const size_t half = (size_t{1} << 31) + 1;
    // Each value is 2^31 + 1 bytes, which fits a 32-bit length, but two of them make 2^32 + 2.
    // MAP_NORESERVE asks for the address range without setting swap aside for it.
    void *space = mmap(nullptr, half, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(space, MAP_FAILED);
    const std::string_view big(static_cast<const char *>(space), half);
    auto d = NewDesc("m", "h", {"a", "b"});
    {
        SampleSink sink;
        // A good sample goes in first so that the checks after the refusal can show it is still
        // there with its labels intact.
        sink.Gauge(d, 1, {"x", "y"});
        EXPECT_THROW(sink.Gauge(d, 2, {big, big}), GatherError);
        ASSERT_EQ(sink.samples().size(), 1u);
        EXPECT_EQ(sink.labelValues(sink.samples()[0]), (std::vector<std::string>{"x", "y"}));
    }
    // The inner scope has already destroyed the sink, so it cannot refer to this range once it is
    // unmapped.
    munmap(space, half);

    // Samples name their descriptor and type by a 16-bit number.
    SampleSink sink;
    // Keeps the descriptors alive, since the sink's answers are compared with them by address.
    std::vector<DescPtr> descs;
    // 65536 descriptors, each used as a gauge, take all the numbers from 0 to 65535.
    for (int i = 0; i < 65536; ++i) {
        descs.push_back(NewDesc("m" + std::to_string(i), "h"));
        sink.Gauge(descs.back(), i);
    }
    EXPECT_EQ(sink.desc(sink.samples()[65535]), descs[65535].get());
    EXPECT_EQ(sink.desc(sink.samples()[7]), descs[7].get());
    // A descriptor and type seen before reuse their number, so this gauge still fits. The same
    // descriptor as a counter is a new pair, and there is no number left for it.
    sink.Gauge(descs[3], 1);
    EXPECT_EQ(sink.desc(sink.samples().back()), descs[3].get());
    EXPECT_THROW(sink.Counter(descs[3], 1), GatherError);
}

TEST(SampleSink, RunOfGaugesSharesOneCopyOfItsLabels)
{
    auto a = NewDesc("a", "h", {"host", "model"}), b = NewDesc("b", "h", {"host", "model"}),
         c = NewDesc("c", "h", {"host", "model"}), one = NewDesc("one", "h", {"host"});
    // The same samples, once as runs and once one by one.
    auto runs = [=](SampleSink &s) {
        s.Gauge(a, 0, {"h1", "x"});
        // A GaugeValue is built from a raw pointer. The callback captured a, b and c by value,
        // which keeps the descriptors alive while it runs.
        const SampleSink::GaugeValue first[] = {{b.get(), 1}, {c.get(), 2}};
        s.Gauges(first, {"h1", "x"});
        const SampleSink::GaugeValue second[] = {{a.get(), 3}, {b.get(), 4}, {c.get(), 5}};
        s.Gauges(second, {"h0", "x"});
        // An empty run must add nothing despite its labels: the sink is expected to hold six
        // samples, and h9 appears in none of them.
        s.Gauges({}, {"h9", "y"});
    };
    auto single = [=](SampleSink &s) {
        s.Gauge(a, 0, {"h1", "x"});
        s.Gauge(b, 1, {"h1", "x"});
        s.Gauge(c, 2, {"h1", "x"});
        s.Gauge(a, 3, {"h0", "x"});
        s.Gauge(b, 4, {"h0", "x"});
        s.Gauge(c, 5, {"h0", "x"});
    };

    SampleSink sink;
    runs(sink);
    const std::vector<Sample> &samples = sink.samples();
    ASSERT_EQ(samples.size(), 6u);
    const Desc *descs[] = {a.get(), b.get(), c.get(), a.get(), b.get(), c.get()};
    // The samples carry the values 0 to 5 in sending order, so i is both the index and the
    // expected value. The first three belong to h1, the last three to h0.
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(sink.desc(samples[i]), descs[i]) << i;
        EXPECT_EQ(samples[i].value, i);
        EXPECT_EQ(sink.labelValues(samples[i]), (std::vector<std::string>{i < 3 ? "h1" : "h0", "x"})) << i;
        // The first run shares the copy of the sample before it.
        EXPECT_EQ(samples[i].firstLabel, samples[i < 3 ? 0 : 3].firstLabel) << i;
    }
    EXPECT_NE(samples[0].firstLabel, samples[3].firstLabel);

    // Each call gathers through a registry of its own, so the two ways of sending cannot meet as
    // duplicates.
    auto text = [&](std::function<void(SampleSink &)> send) {
        Registry r;
        r.Register(with({a, b, c}, send));
        std::string out;
        r.Gather().WriteText(out);
        return out;
    };
    EXPECT_EQ(text(runs), text(single));

    // A run is checked as single gauges are: every descriptor's labels.
    Registry r;
    r.Register(with({a, one}, [=](SampleSink &s) {
        // The two values suit a but not one, which has only the host label. Checking just the
        // first entry of the run would let this through.
        const SampleSink::GaugeValue mixed[] = {{a.get(), 1}, {one.get(), 2}};
        s.Gauges(mixed, {"h1", "x"});
    }));
    EXPECT_THROW(r.Gather(), GatherError);
}

TEST(RegistryGather, RunsCollectorsAtTheSameTime)
{
    // Each collector waits for the other: only concurrent collection ends.
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    // Waiting releases the lock, so the second collector can get in and raise the count to 2. The
    // count is not reset: a second Gather would bring it to 3 and 4 and wait for ever, so this
    // registry can be gathered only once.
    auto meet = [&] {
        std::unique_lock lock(mu);
        ++arrived;
        cv.notify_all();
        // The condition covers spurious wakeups and also the collector that arrives last, which
        // finds the count at 2 and does not block.
        cv.wait(lock, [&] { return arrived == 2; });
    };
    Registry r;
    auto a = NewDesc("a", "h"), b = NewDesc("b", "h");
    r.Register(with({a}, [&](SampleSink &s) {
        meet();
        s.Gauge(a, 1);
    }));
    r.Register(with({b}, [&](SampleSink &s) {
        meet();
        s.Gauge(b, 2);
    }));
    EXPECT_EQ(r.Gather().families().size(), 2u);
}

TEST(Exposition, EscapesLabelValuesAndHelp)
{
    Registry r;
    // The help text holds a backslash and a newline, and the label value below adds a double
    // quote. All three must be escaped so that each sample and help text stays on one line and the
    // quoted value ends where it should.
    auto d = NewDesc("m", "line\\one\nline two", {"l"});
    r.Register(with({d}, [=](SampleSink &s) { s.Gauge(d, 1.5, {"a\"b\\c\nd"}); }));
    const std::string text = Exposition(r.Gather(), false);
    EXPECT_EQ(text, "# HELP m line\\\\one\\nline two\n# TYPE m gauge\nm{l=\"a\\\"b\\\\c\\nd\"} 1.5\n");
}

TEST(Exposition, ValuesReadBackExactly)
{
    // Integers in plain digits; anything else in the shortest text that reads
    // back to the same double.
    const std::pair<double, const char *> cases[] = {
        {0, "0"},
        {-42, "-42"},
        {1e6, "1000000"},
        {2e15, "2000000000000000"},
        {1e16, "1e+16"},
        {18446744073709551615.0, "1.8446744073709552e+19"},
        {1.5, "1.5"},
        {123456.7, "123456.7"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-7, "1e-07"},
        {0.0001, "0.0001"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
    };
    // The literal 18446744073709551615 is no exact double and rounds to 2^64, hence its expected
    // text. 0.1 + 0.2 needs 17 digits because 0.3 reads back as a different double.
    for (const auto &[value, want] : cases) {
        Registry r;
        auto d = NewDesc("m", "h");
        r.Register(with({d}, [=](SampleSink &s) { s.Gauge(d, value); }));
        EXPECT_EQ(Exposition(r.Gather(), false), std::string("# HELP m h\n# TYPE m gauge\nm ") + want + "\n");
    }
}

TEST(Exposition, PiecesJoinToTheWholeText)
{
    // Enough samples for many pieces, with label values that need escaping.
    Registry r;
    auto d = NewDesc("m", "h", {"job", "note"});
    r.Register(with({d}, [=](SampleSink &s) {
        // Starting at 100000 keeps the job numbers at six digits, so byte order is the sending
        // order. Every seventh note, from i = 0, holds quotes and a newline.
        for (int i = 0; i < 20000; ++i)
            s.Gauge(d, i * 0.25, {std::to_string(100000 + i), i % 7 ? "plain" : "a \"quoted\"\nline"});
    }));
    // One gathered result is written again and again below, so writing must leave it unchanged.
    const Gathered g = r.Gather();
    std::string whole;
    g.WriteText(whole);

    // Size 1 forces very small pieces, while 1 MiB is more than the whole text: 20000 lines of at
    // most 50 bytes stay under 1048576.
    for (const size_t pieceSize : {size_t{1}, size_t{1000}, size_t{1} << 20}) {
        SCOPED_TRACE(pieceSize);
        std::string joined;
        size_t pieces = 0, longest = 0;
        EXPECT_TRUE(g.WriteText(
            [&](std::string_view piece) {
                ++pieces;
                longest = std::max(longest, piece.size());
                joined.append(piece);
                return true;
            },
            pieceSize));
        EXPECT_EQ(joined, whole);
        EXPECT_LE(longest, pieceSize + 128);  // a family head and one line past the size at most
        if (pieceSize == 1000) {
            // This asks for pieces that average less than about 1100 bytes, which is stricter than
            // the limit of 1128 on the longest one.
            EXPECT_GT(pieces, whole.size() / 1100);
        }
    }

    // A receiver that fails ends the writing at once.
    size_t calls = 0;
    // The receiver accepts the first piece and refuses the second, so exactly two calls show that
    // nothing was sent after the refusal.
    EXPECT_FALSE(g.WriteText([&](std::string_view) { return ++calls < 2; }, 1000));
    EXPECT_EQ(calls, 2u);

    // Compressed in pieces, the stream unpacks to the same text.
    for (const bool gzip : {false, true}) {
        std::string joined;
        ASSERT_TRUE(WriteExposition(g, gzip, [&](std::string_view piece) {
            joined.append(piece);
            return true;
        }));
        EXPECT_EQ(gzip ? test::Gunzip(joined) : joined, whole);
        // Compressed output is compared byte for byte as well, so compressing the same gathered
        // result twice must give the same stream.
        EXPECT_EQ(Exposition(g, gzip), joined);
    }
}

TEST(ValidUtf8, Table)
{
    // Besides cut-off sequences and a stray continuation byte, the refused inputs include an
    // overlong form (C0 80), a surrogate (ED A0 80) and a code point above 10FFFF (F4 90 80 80).
    // One literal is split after \x80 because the following letters a to f would be read as more
    // hex digits.
    const std::pair<std::string, bool> cases[] = {
        {"", true}, {"abc", true}, {"\xC3\xA9", true}, {"\xF0\x9F\x98\x80", true}, {"\xC3", false},
        {"\xC0\x80", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"\x80", false},
        // Long ASCII runs before, across and after the bytes that decide.
        {"abcdefgh", true}, {"abcdefg\x80", false}, {"abcdefgh\x80", false}, {"abcdefghijklmno\xff", false},
        {"abcdefgh\xC3\xA9ijklmnop", true}, {"abcdef\xC3\xA9ijklmnop", true}, {"abcdefghijklmnopq\xC3", false},
        {"abcdefg\xF0\x9F\x98\x80" "abcdefgh", true}, {"abcdefghijklmnop\xED\xA0\x80", false}};
    for (const auto &[text, valid] : cases)
        EXPECT_EQ(ValidUtf8(text), valid) << text;
}

}  // namespace
}  // namespace qel
