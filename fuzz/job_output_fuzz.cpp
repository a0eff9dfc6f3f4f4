// Feeds arbitrary text to the job collector as the output of vjobs and
// vqueues and gathers and writes the scrape. Input layout:
//   byte 0   the max_run_jobs setting: -1, 0 or a small n (1 to 4)
//   byte 1   seeds the sizes of the pieces the outputs arrive in, and the
//            longest line read (16 to 4096 bytes, so that inputs of a few
//            kilobytes reach lines past it)
//   then     vjobs' output up to the first 0x00 byte, vqueues' output after it
// A gathering error or an exposition that depends on how the output was cut
// is a fault of the collector: the target aborts so that the fuzzer reports it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job_collector.h"
#include "registry.h"

namespace {

// Piece sizes from a seed: mostly a few bytes, so lines are cut everywhere,
// now and then a few kilobytes; an empty piece now and then too.
class PieceSizes {
public:
    explicit PieceSizes(uint8_t seed) : state_(0x9E3779B9u ^ (uint32_t{seed} * 0x01000193u)) {}
    size_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return (state_ & 0x700) == 0 ? state_ % 4096 : state_ % 24;
    }

private:
    uint32_t state_;
};

// Hands text to sink in pieces whose sizes come from seed; a whole output
// when there is no seed.
void sendInPieces(std::string_view text, std::optional<uint8_t> seed, const qel::OutputSink &sink)
{
    if (!seed) {
        if (!text.empty())
            sink(text);
        return;
    }
    PieceSizes sizes(*seed);
    while (!text.empty()) {
        const size_t n = std::min(sizes.next(), text.size());
        sink(text.substr(0, n));
        text.remove_prefix(n);
    }
}

[[noreturn]] void fault(const char *what, const std::string &detail)
{
    fprintf(stderr, "job_output_fuzz: %s: %s\n", what, detail.c_str());
    abort();
}

// One scrape of the two outputs, cut as seed says (whole without one); the
// exposition text, written whole and in pieces of pieceSize bytes (which
// must agree).
std::string scrape(std::string_view vjobs, std::string_view vqueues, long long setting, size_t maxLine,
                   std::optional<uint8_t> seed, size_t pieceSize)
{
    // Each command cuts its output by sizes of its own, so where vqueues'
    // output is cut does not hang on the length of vjobs'.
    auto runner = [&](const std::string &program, const std::vector<std::string> &, const qel::OutputSink &sink,
                      qel::Deadline) {
        const bool jobs = program == "vjobs";
        sendInPieces(jobs ? vjobs : vqueues, seed ? std::optional<uint8_t>(*seed ^ (jobs ? 0 : 0xA5)) : std::nullopt,
                     sink);
        qel::CommandResult r;
        // A failing vqueues ends the process: always report success.
        r.started = true;
        r.status = 0;
        return r;
    };
    qel::Registry registry;
    registry.Register(std::make_shared<qel::JobCollector>(qel::DeadlineRunner(runner), [setting] { return setting; },
                                                          maxLine));
    std::string whole, pieces;
    try {
        const qel::Gathered gathered = registry.Gather();
        gathered.WriteText(whole);
        gathered.WriteText(
            [&](std::string_view piece) {
                pieces.append(piece);
                return true;
            },
            pieceSize);
    } catch (const qel::GatherError &e) {
        fault("gathering failed", e.what());
    }
    if (whole != pieces)
        fault("the exposition written in pieces differs from the whole", "");
    return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const long long settings[] = {-1, 0, 1 + (data[0] / 3) % 4};
    const long long setting = settings[data[0] % 3];
    const uint8_t seed = data[1];
    const std::string_view rest(reinterpret_cast<const char *>(data + 2), size - 2);
    const size_t nul = rest.find('\0');
    const std::string_view vjobs = rest.substr(0, nul);
    const std::string_view vqueues = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

    const size_t maxLine = 16 * (1 + seed);
    const std::string cut = scrape(vjobs, vqueues, setting, maxLine, seed, 1 + seed % 64);
    const std::string uncut = scrape(vjobs, vqueues, setting, maxLine, std::nullopt, 4096);
    if (cut != uncut)
        fault("the scrape depends on how the output was cut", "");
    return 0;
}
