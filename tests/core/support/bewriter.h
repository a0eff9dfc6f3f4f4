// A small big-endian writer that builds expected wire bytes by hand, word by
// word, independent of the codecs under test; and helpers that run a codec
// over a memory stream.
#ifndef VORN_TESTS_SUPPORT_BEWRITER_H
#define VORN_TESTS_SUPPORT_BEWRITER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/xdr_frame.h"

namespace vorn::test {

using Bytes = std::vector<uint8_t>;

class BeWriter {
public:
    BeWriter &u32(uint32_t v);
    BeWriter &i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    // An IEEE single-precision float by its bit pattern.
    BeWriter &f32(float v);
    BeWriter &f64(double v);
    // Length word, the bytes, zero padding to a multiple of 4.
    BeWriter &str(const std::string &s);
    // Raw bytes padded to a multiple of 4 (the body of a counted string).
    BeWriter &padded(const Bytes &b);
    BeWriter &raw(const Bytes &b);
    // An element behind its size prefix: the word 4 + the body's size, then
    // the body that fill writes.
    BeWriter &element(const std::function<void(BeWriter &)> &fill);

    const Bytes &bytes() const { return b_; }
    size_t size() const { return b_.size(); }

private:
    Bytes b_;
};

// A header of the given version for the codecs' gates.
VNHeader headerOf(unsigned version);

// Encodes through codec into a buffer of cap bytes; empty when it fails.
Bytes encodeWith(vnXdrCodec codec, void *record, VNHeader *hdr, size_t cap = 1 << 20, void *extra = nullptr);

// Decodes bytes through codec; the stream covers exactly the bytes.
bool decodeWith(vnXdrCodec codec, void *record, VNHeader *hdr, const Bytes &bytes, void *extra = nullptr);

// Bytes as "01 02 ..." for readable failure messages.
std::string hex(const Bytes &b);

} // namespace vorn::test

#endif
