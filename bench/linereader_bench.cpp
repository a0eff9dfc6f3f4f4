// Throughput of the line and word reader over a generated 100 MB file shaped
// like the cluster's configuration files: sections, keyword lines, bracketed
// values, quoted texts, comments and continued lines.
#include "core/linereader.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

namespace {

// 100u << 20 is 104,857,600 bytes; it is a lower bound for the generated text, not its exact
// length.
constexpr std::size_t FILE_SIZE = 100u << 20;

std::string makeContent()
{
    std::string text;
    // The last pass starts below FILE_SIZE and adds one block of well under 4096 bytes, so the
    // string never has to reallocate and copy itself.
    text.reserve(FILE_SIZE + 4096);
    // The size is tested only between blocks, so the text always ends with a complete block and
    // slightly overshoots FILE_SIZE.
    for (unsigned n = 0; text.size() < FILE_SIZE; ++n) {
        std::string id = std::to_string(n);
        text += "# host block " + id + "\n";
        text += "Begin Host\n";
        text += "HOST_NAME   MODEL    TYPE    server  r1m  mem  RESOURCES    # columns\n";
        text += "node" + id + "      IntelI5  X86_64  1       3.5  ()   (linux bigmem gpu" + id + ")\n";
        text += "node" + id + "a     AMD      X86_64  0       ()   2G   (linux)\n";
        text += "End Host\n";
        text += "\n";
        text += "VN_CONF_KEY_" + id + " = \"value with # inside\"   # trailing comment\n";
        // The escapes put a backslash and a newline inside the brackets, so this one value spans
        // two physical lines.
        text += "VN_LIST_" + id + "= (alpha beta \\\n        gamma delta)\n";
        text += "\t \t\n";
    }
    return text;
}

// The generated file, made once for all benchmarks and removed at exit.
class ConfigFile {
public:
    ConfigFile()
    {
        std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
        path_ = dir + "/linereaderbenchXXXXXX";
        // mkstemp replaces the six X characters in place, so path_ holds the real file name from
        // here on.
        int fd = mkstemp(path_.data());
        if (fd < 0) {
            std::perror("mkstemp");
            std::exit(1);
        }
        std::string text = makeContent();
        size_ = text.size();
        // write may accept fewer bytes than asked, so each pass resumes at off until the whole
        // text is out.
        for (std::size_t off = 0; off < text.size();) {
            ssize_t n = write(fd, text.data() + off, text.size() - off);
            if (n <= 0) {
                std::perror("write");
                std::exit(1);
            }
            off += static_cast<std::size_t>(n);
        }
        close(fd);
    }
    ~ConfigFile() { unlink(path_.c_str()); }

    const std::string &path() const { return path_; }
    std::size_t size() const { return size_; }

private:
    std::string path_;
    std::size_t size_ = 0;
};

const ConfigFile &configFile()
{
    // Built on the first call and destroyed at normal exit, which unlinks the file.
    static ConfigFile file;
    return file;
}

// Reads every logical line and splits it into words and bracketed values, as
// the section readers do.
void readAll(benchmark::State &state, int confFormat)
{
    // Fetched ahead of the timed loop, so that generating and writing the file does not count
    // towards the first benchmark's time.
    const ConfigFile &file = configFile();
    long lines = 0;
    long words = 0;
    for (auto _ : state) {
        FILE *fp = std::fopen(file.path().c_str(), "r");
        if (fp == nullptr) {
            state.SkipWithError("cannot open the generated file");
            return;
        }
        reset_mygetc();
        int lineCount = 0;
        while (char *line = getNextLineC_(fp, &lineCount, confFormat)) {
            ++lines;
            char *rest = line;
            // The call moves rest past each word it returns; null ends the line.
            while (char *word = getNextValueQ_(&rest, '(', ')')) {
                benchmark::DoNotOptimize(word);
                ++words;
            }
        }
        std::fclose(fp);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
    // lines and words add up over all iterations, so the division gives the count for one pass
    // over the file.
    state.counters["lines/iter"] = static_cast<double>(lines) / state.iterations();
    state.counters["words/iter"] = static_cast<double>(words) / state.iterations();
}

void BM_ConfigLines_Stream(benchmark::State &state)
{
    readAll(state, 1);
}

void BM_ConfigLines_BlockReader(benchmark::State &state)
{
    readAll(state, 0);
}

BENCHMARK(BM_ConfigLines_Stream)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ConfigLines_BlockReader)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
