// The hand-written big-endian writer and the codec runners of the tests.
#include "core/support/bewriter.h"

#include <cstdio>
#include <cstring>

namespace vorn::test {

BeWriter &BeWriter::u32(uint32_t v)
{
    // Shifts pick the bytes by value, so host byte order plays no part: 0x01020304 is appended as
    // 01 02 03 04.
    b_.push_back(static_cast<uint8_t>(v >> 24));
    b_.push_back(static_cast<uint8_t>(v >> 16));
    b_.push_back(static_cast<uint8_t>(v >> 8));
    b_.push_back(static_cast<uint8_t>(v));
    return *this;
}

BeWriter &BeWriter::f32(float v)
{
    uint32_t bits;
    // Copies the bits without converting the value: 1.0f becomes the word 0x3f800000.
    std::memcpy(&bits, &v, sizeof(bits));
    return u32(bits);
}

BeWriter &BeWriter::f64(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    // The high word goes first: 1.0 is written as 3f f0 00 00, then four zero bytes.
    u32(static_cast<uint32_t>(bits >> 32));
    return u32(static_cast<uint32_t>(bits));
}

BeWriter &BeWriter::str(const std::string &s)
{
    // The length leaves out the padding: "abc" gives 00 00 00 03 61 62 63 00.
    u32(static_cast<uint32_t>(s.size()));
    return padded(Bytes(s.begin(), s.end()));
}

BeWriter &BeWriter::padded(const Bytes &b)
{
    raw(b);
    // Counts the whole buffer, not b alone, so b must start at a multiple of 4 for its own length
    // to decide the padding.
    while (b_.size() % 4 != 0)
        b_.push_back(0);
    return *this;
}

BeWriter &BeWriter::raw(const Bytes &b)
{
    b_.insert(b_.end(), b.begin(), b.end());
    return *this;
}

BeWriter &BeWriter::element(const std::function<void(BeWriter &)> &fill)
{
    // The size is known only once fill has run, so the body gets a writer of its own. The prefix
    // counts itself: a body of 8 bytes follows the word 12.
    BeWriter body;
    fill(body);
    u32(static_cast<uint32_t>(4 + body.size()));
    return raw(body.bytes());
}

VNHeader headerOf(unsigned version)
{
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.version = static_cast<unsigned short>(version);
    return hdr;
}

Bytes encodeWith(vnXdrCodec codec, void *record, VNHeader *hdr, size_t cap, void *extra)
{
    Bytes buf(cap);
    XDR xdrs;
    xdrmem_create(&xdrs, reinterpret_cast<char *>(buf.data()), static_cast<u_int>(cap), XDR_ENCODE);
    bool ok = codec(&xdrs, record, hdr, extra);
    // The position must be read before the stream is destroyed; it tells how much of the cap bytes
    // was used.
    size_t used = XDR_GETPOS(&xdrs);
    xdr_destroy(&xdrs);
    if (!ok)
        return {};
    buf.resize(used);
    return buf;
}

bool decodeWith(vnXdrCodec codec, void *record, VNHeader *hdr, const Bytes &bytes, void *extra)
{
    // A private copy, so that a decoder reading past the end trips the
    // sanitizer instead of reading a neighbour.
    Bytes copy(bytes);
    XDR xdrs;
    xdrmem_create(&xdrs, reinterpret_cast<char *>(copy.data()), static_cast<u_int>(copy.size()), XDR_DECODE);
    bool ok = codec(&xdrs, record, hdr, extra);
    xdr_destroy(&xdrs);
    return ok;
}

std::string hex(const Bytes &b)
{
    std::string out;
    char word[4];
    for (size_t i = 0; i < b.size(); i++) {
        snprintf(word, sizeof(word), "%02x", b[i]);
        out += word;
        // Two spaces set off each group of four bytes; the last separator stays at the end of the
        // text.
        out += (i % 4 == 3) ? "  " : " ";
    }
    return out;
}

} // namespace vorn::test
