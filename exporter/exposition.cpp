// The text exposition format (version 0.0.4) of a gathered scrape, whole or
// in pieces, plain or gzip-compressed: what the HTTP handler sends, and what
// the benchmarks and fuzz targets write.
#include "exposition.h"

#include <charconv>
#include <cmath>

#include <zlib.h>

namespace qel {

namespace {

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

// Writes the families into out, calling full() after every line; full()
// may empty out, and stops the writing when it returns false.
template <typename Full>
bool writeFamilies(const Gathered &gathered, std::string &out, Full &&full)
{
    for (const GatheredFamily &f : gathered.families()) {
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
                    appendEscaped(out, gathered.label(r, f.labelOrder[i]), true);
                }
                out += "\"}";
            }
            out += ' ';
            appendValue(out, gathered.sample(r).value);
            out += '\n';
            if (!full())
                return false;
        }
    }
    return true;
}

// A gzip stream (windowBits 15 + 16: a gzip wrapper around the deflate
// stream) that hands its output on in pieces.
class GzipPieces {
public:
    GzipPieces(const std::function<bool(std::string_view)> &send, size_t pieceSize) : send_(send), out_(pieceSize, '\0')
    {
        // The fastest level: the exposition is very repetitive text that it
        // already shrinks many times over, at a fraction of the default
        // level's time.
        ok_ = deflateInit2(&zs_, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        started_ = ok_;
    }
    ~GzipPieces()
    {
        if (started_)
            deflateEnd(&zs_);
    }
    GzipPieces(const GzipPieces &) = delete;
    GzipPieces &operator=(const GzipPieces &) = delete;

    bool Write(std::string_view text) { return pump(text, Z_NO_FLUSH); }
    bool Finish() { return pump({}, Z_FINISH); }

private:
    bool pump(std::string_view text, int flush)
    {
        if (!ok_)
            return false;
        zs_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
        zs_.avail_in = static_cast<uInt>(text.size());
        for (;;) {
            zs_.next_out = reinterpret_cast<Bytef *>(out_.data());
            zs_.avail_out = static_cast<uInt>(out_.size());
            const int rc = deflate(&zs_, flush);
            const size_t produced = out_.size() - zs_.avail_out;
            if (rc == Z_STREAM_ERROR || (produced > 0 && !send_(std::string_view(out_.data(), produced))))
                return ok_ = false;
            if (flush == Z_FINISH ? rc == Z_STREAM_END : zs_.avail_out != 0)
                return true;
        }
    }

    const std::function<bool(std::string_view)> &send_;
    std::string out_;
    z_stream zs_{};
    bool ok_ = false, started_ = false;
};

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
            for (uint32_t i = 0; i < f.labelOrder.size(); ++i)
                room += label(r, i).size();
    }
    out.reserve(room);
    writeFamilies(*this, out, [] { return true; });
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
    if (!writeFamilies(*this, buffer, full))
        return false;
    return buffer.empty() || send(buffer);
}

bool WriteExposition(const Gathered &gathered, bool gzip, const std::function<bool(std::string_view)> &send)
{
    constexpr size_t kPiece = 256 * 1024;
    if (!gzip)
        return gathered.WriteText(send, kPiece);
    GzipPieces packer(send, kPiece);
    return gathered.WriteText([&](std::string_view text) { return packer.Write(text); }, kPiece) && packer.Finish();
}

std::string Exposition(const Gathered &gathered, bool gzip)
{
    std::string body;
    if (!gzip) {
        gathered.WriteText(body);
        return body;
    }
    if (!WriteExposition(gathered, true, [&](std::string_view piece) {
            body.append(piece);
            return true;
        }))
        body.clear();
    return body;
}

}  // namespace qel
