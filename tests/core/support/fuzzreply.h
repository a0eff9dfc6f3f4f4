// The reply a decoder's fuzz target reads: the bytes after the input's first
// byte, whose top bit moves the reply one byte off its word alignment, in a
// private, exactly sized copy, so that a read past the reply trips the
// sanitizer; and a header of the peer's version.
#ifndef VORN_TESTS_CORE_SUPPORT_FUZZREPLY_H
#define VORN_TESTS_CORE_SUPPORT_FUZZREPLY_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/xdr_frame.h"

namespace vorn::test {

struct FuzzReply {
    // size must be at least 1.
    FuzzReply(const uint8_t *data, size_t size, unsigned version)
        : offset((data[0] & 0x80) ? 1 : 0), length(size - 1), buf(length + offset)
    {
        initVNHeader_(&hdr);
        hdr.version = static_cast<unsigned short>(version);
        if (length > 0)
            std::memcpy(buf.data() + offset, data + 1, length);
    }

    // Runs decode(&xdrs, &hdr) over a fresh stream on the reply; its result.
    template <class Decode>
    bool decode(Decode &&decode)
    {
        XDR xdrs;
        xdrmem_create(&xdrs, buf.data() + offset, static_cast<u_int>(length), XDR_DECODE);
        const bool ok = decode(&xdrs, &hdr);
        xdr_destroy(&xdrs);
        return ok;
    }

    VNHeader hdr;
    size_t offset;
    size_t length;
    std::vector<char> buf;
};

}  // namespace vorn::test

#endif
