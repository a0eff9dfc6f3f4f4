// Parsers of the process-information daemon's process and container files.
#include "exec/psfile.h"

#include <algorithm>
#include <charconv>

#include "exec/textlines.h"
#include "vorn/psinfo.h"

namespace vorn {

namespace {

// Turns the text of the daemon's process and container files into records. The text is cut by
// psData, split into lines, and each line is read word by word through Words. readPSBuf keeps the
// lines that parsePsLine accepts, while in readCInfoBuf a line with a colon opens a container and
// the number lines after it add to that container. No state outlives a call except the caller's
// output, and the words are views into the caller's text.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// Walks the blank-separated words of one line.
class Words {
public:
    explicit Words(std::string_view line) : rest_(line) {}

    // The next word; empty at the end.
    std::string_view next()
    {
        std::size_t i = 0;
        while (i < rest_.size() && isBlank(rest_[i]))
            ++i;
        std::size_t j = i;
        while (j < rest_.size() && !isBlank(rest_[j]))
            ++j;
        std::string_view word = rest_.substr(i, j - i);
        rest_.remove_prefix(j);
        return word;
    }

    // The next word as a whole int; false when it is missing or not one.
    bool number(int &v)
    {
        const std::string_view w = next();
        if (w.empty())
            return false;
        const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
        // The number must fill the whole word: "12x" stops early and is refused, and a value
        // beyond int sets ec.
        return ec == std::errc() && end == w.data() + w.size();
    }

private:
    std::string_view rest_;
};

}  // namespace

std::string_view psData(std::string_view text)
{
    // The length is passed explicitly because the set starts with a NUL, which would otherwise end
    // the literal at once.
    const std::size_t end = text.find_first_of(std::string_view("\0\xff", 2));
    return end == std::string_view::npos ? text : text.substr(0, end);
}

bool psPortOf(std::string_view text, int &port)
{
    text = psData(text);
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
    // What follows the digits is not examined, so "6400\n17 1" gives 6400. port is written on
    // success alone.
    if (ec != std::errc() || end == text.data() + i || v < 1 || v > 65535)
        return false;
    port = v;
    return true;
}

bool parsePsLine(std::string_view line, lsPidInfo &out)
{
    if (line.size() > PS_LINE_MAX)
        return false;
    Words w(line);
    lsPidInfo &p = out;
    // The order of this table is the order of the columns in the line.
    int *const fields[] = {&p.pid, &p.ppid, &p.pgid, &p.jobid, &p.utime, &p.stime,
                           &p.cutime, &p.cstime, &p.proc_size, &p.resident_size,
                           &p.stack_size, &p.status, &p.nthreads, &p.diskread,
                           &p.diskwrite, &p.ngpus};
    for (int *f : fields) {
        if (!w.number(*f))
            return false;
    }
    if (p.ngpus < 0)
        return false;
    // Each GPU takes at least ten characters of a bounded line, so the
    // count is bounded before anything is reserved.
    p.gpus.clear();
    if (p.ngpus > 0)
        p.gpus.reserve(static_cast<std::size_t>(std::min(p.ngpus, VN_PS_MAXGPUS)));
    // Groups past VN_PS_MAXGPUS are still read, though not stored, since the command word comes
    // after them.
    for (int g = 0; g < p.ngpus; ++g) {
        PsGpu gpu;
        if (!w.number(gpu.gpuid) || !w.number(gpu.gmem) || !w.number(gpu.gut) ||
            !w.number(gpu.gmut) || !w.number(gpu.gmaxmem))
            return false;
        if (g < VN_PS_MAXGPUS)
            p.gpus.push_back(gpu);
    }
    p.command.assign(w.next());
    return true;
}

bool readPSBuf(std::string_view text, std::vector<lsPidInfo> &procs,
               void (*lineFn)(std::string_view line))
{
    text = psData(text);
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos)
        return false;
    text.remove_prefix(nl + 1);
    // Records of the previous list are parsed into again, so a refresh of
    // an unchanged host allocates nothing.
    std::size_t count = 0;
    forEachLine(text, [&](std::string_view line) {
        if (lineFn != nullptr)
            lineFn(line);
        // A rejected line does not advance count, so the next line is parsed into the same slot.
        // Good, bad, good fills slot 0, then slot 1 twice, and ends with count 2.
        if (count == procs.size())
            procs.emplace_back();
        if (parsePsLine(line, procs[count]))
            ++count;
        return true;
    });
    // Cuts off records left from a longer previous list and a last slot that a bad line had
    // filled.
    procs.resize(count);
    return true;
}

bool readCInfoBuf(std::string_view text, std::vector<crusage> &list, std::string *badFirst)
{
    list.clear();
    text = psData(text);
    if (text.empty()) {
        if (badFirst != nullptr)
            badFirst->clear();
        return false;
    }
    bool first = true;
    bool ok = true;
    forEachLine(text, [&](std::string_view line) {
        if (line.size() > PS_CLINE_MAX) {
            if (first) {
                ok = false;
                if (badFirst != nullptr)
                    badFirst->clear();
                return false;
            }
            return true;
        }
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The first colon splits the line: "web:ab:1" gives name "web" and id "ab:1".
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            crusage c;
            c.name = std::string(line.substr(0, colon));
            c.id = std::string(line.substr(colon + 1));
            list.push_back(std::move(c));
        } else if (first) {
            ok = false;
            if (badFirst != nullptr)
                *badFirst = std::string(line);
            return false;
        } else {
            Words w(line);
            int v[5];
            bool five = true;
            for (int &x : v)
                five = five && w.number(x);
            // Exactly five numbers count; a sixth word drops the line. "120 5 3 64 80" records pid
            // 120 and adds 5 to utime, 3 to stime, 64 to mem and 80 to swap.
            if (five && w.next().empty()) {
                crusage &c = list.back();
                c.pids.push_back(v[0]);
                c.utime += v[1];
                c.stime += v[2];
                c.mem += v[3];
                c.swap += v[4];
            }
        }
        first = false;
        return true;
    });
    return ok;
}

}  // namespace vorn
