/* IPv4 address texts: the dotted form, CIDR membership and socket address
 * texts that host lists, access checks and log lines use. */
#include "core/hostaddr.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vorn {

// Turns IPv4 texts into addresses and back, and tests addresses against CIDR lists. This scanner
// checks only the shape of the text; parseDottedIPv4 adds the limit of 255, and str2addr also
// refuses a first number of 0. An in_addr_t holds its bytes in the order of the text, so they are
// copied with memcpy, while is_in_cidr converts to host order for its masks.
bool parseFourNumbers(std::string_view text, char sep, unsigned values[4])
{
    const char *p = text.data();
    const char *const end = p + text.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (p == end || *p != sep)
                return false;
            ++p;
        }
        // from_chars would take a sign; a field is digits only.
        if (p == end || *p < '0' || *p > '9')
            return false;
        const auto [next, ec] = std::from_chars(p, end, values[i]);
        // A number too large for 32 bits ends here as out of range.
        if (ec != std::errc())
            return false;
        p = next;
    }
    return p == end;
}

bool parseDottedIPv4(std::string_view text, unsigned char addr[4])
{
    unsigned values[4];
    if (!parseFourNumbers(text, '.', values))
        return false;
    for (unsigned v : values) {
        // Checked before the narrowing below, which would turn 256 into 0.
        if (v > 255)
            return false;
    }
    for (int i = 0; i < 4; ++i)
        addr[i] = static_cast<unsigned char>(values[i]);
    return true;
}

}  // namespace vorn

extern "C" {

in_addr_t str2addr(const char *str)
{
    unsigned char bytes[4];
    if (str == nullptr || !vorn::parseDottedIPv4(str, bytes) || bytes[0] == 0)
        return 0;
    in_addr_t addr;
    std::memcpy(&addr, bytes, sizeof addr);
    return addr;
}

char *addr2str(in_addr_t addr)
{
    static char text[16];
    unsigned char b[4];
    std::memcpy(b, &addr, sizeof b);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

int is_in_cidr(in_addr_t addr, char **cidrs, int ncidrs)
{
    if (cidrs == nullptr)
        return 0;
    const std::uint32_t host = ntohl(addr);
    for (int i = 0; i < ncidrs; ++i) {
        if (cidrs[i] == nullptr)
            continue;
        unsigned char b[4];
        unsigned prefix;
        // All five fields are required, so an address without "/len" converts four and is skipped.
        if (std::sscanf(cidrs[i], "%hhu.%hhu.%hhu.%hhu/%u", &b[0], &b[1], &b[2], &b[3], &prefix) != 5)
            continue;
        // Answered apart, since length 0 would shift the mask by 32.
        if (prefix == 0)
            return 1;
        // A shift by 32 or more is undefined; such a length is no network.
        if (prefix > 32)
            continue;
        const std::uint32_t net = std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 |
                                  std::uint32_t(b[2]) << 8 | std::uint32_t(b[3]);
        const std::uint32_t mask = ~std::uint32_t(0) << (32 - prefix);
        if ((host & mask) == (net & mask))
            return 1;
    }
    return 0;
}

char *sockAdd2Str_(const struct sockaddr_in *from)
{
    static char text[32];
    if (from == nullptr) {
        text[0] = '\0';
        return text;
    }
    // This also overwrites the buffer of addr2str, so an earlier result of that function is lost.
    std::snprintf(text, sizeof text, "%s:%hu", addr2str(from->sin_addr.s_addr), ntohs(from->sin_port));
    return text;
}

}  // extern "C"
