/* IPv4 address texts: dotted addresses to and from their 32-bit form, the
 * CIDR membership test and the text of a socket address. Library-internal. */
#ifndef VORN_CORE_HOSTADDR_H
#define VORN_CORE_HOSTADDR_H

#include <netinet/in.h>

#include <string_view>

extern "C" {

/* The network-order address of a dotted text: four decimal numbers separated
 * by ".", the first from 1 to 255, the others from 0 to 255. 0 for anything
 * else, null included. */
in_addr_t str2addr(const char *str);

/* "%u.%u.%u.%u" of the four bytes of a network-order address, in a static
 * buffer overwritten by the next call. */
char *addr2str(in_addr_t addr);

/* 1 when the network-order address lies in one of the ncidrs texts
 * "a.b.c.d/len" (the leading len bits compared; len 0 matches every
 * address), else 0. Texts that do not parse, null entries and lengths above
 * 32 are skipped; a null list or a count of 0 gives 0. */
int is_in_cidr(in_addr_t addr, char **cidrs, int ncidrs);

/* "%s:%hu" of an IPv4 socket address and its port, in a static buffer
 * overwritten by the next call. */
char *sockAdd2Str_(const struct sockaddr_in *from);

}  // extern "C"

namespace vorn {

/* True when text is exactly four unsigned decimal numbers (digits only, each
 * within 32 bits) separated by sep; they go to values. */
bool parseFourNumbers(std::string_view text, char sep, unsigned values[4]);

/* True when text is exactly four decimal numbers of 0 to 255 separated by
 * "."; their bytes, first number first, go to addr. */
bool parseDottedIPv4(std::string_view text, unsigned char addr[4]);

}  // namespace vorn

#endif
