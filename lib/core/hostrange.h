/* Library-internal state of the host range expansion of the YAML
 * configuration. */
#ifndef VORN_CORE_HOSTRANGE_H
#define VORN_CORE_HOSTRANGE_H

#include <cstddef>
#include <functional>
#include <string_view>

#include "vorn/yamlconf.h"

namespace vorn {

// Longest host list, and longest host word, that expansion handles.
constexpr std::size_t HOST_LIST_MAX = 262143;
constexpr std::size_t HOST_WORD_MAX = 1023;

// Set when an expansion was refused (too long a result, or no memory); the
// loader then refuses the whole configuration. Never cleared by the
// expanders themselves.
extern bool hostRangeRefused;

// Calls emit with every name that one word stands for, in ascending order: a
// word prefix[first-last]suffix gives one name per number, zero-padded to the
// bounds' common width; any other word gives itself. False, without a call,
// when the names joined by blanks would pass HOST_LIST_MAX characters.
bool forEachRangeName(std::string_view word, const std::function<void(std::string_view)> &emit);

}  // namespace vorn

#endif
