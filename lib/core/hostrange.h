/* Library-internal state of the host range expansion of the YAML
 * configuration. */
#ifndef VORN_CORE_HOSTRANGE_H
#define VORN_CORE_HOSTRANGE_H

#include <cstddef>

#include "vorn/yamlconf.h"

namespace vorn {

// Longest host list, and longest host word, that expansion handles.
constexpr std::size_t HOST_LIST_MAX = 262143;
constexpr std::size_t HOST_WORD_MAX = 1023;

// Set when an expansion was refused (too long a result, or no memory); the
// loader then refuses the whole configuration. Never cleared by the
// expanders themselves.
extern bool hostRangeRefused;

}  // namespace vorn

#endif
