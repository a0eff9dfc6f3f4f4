/* Field-order access to the portable resource-usage record, shared by its
 * codec and its conversions. */
#ifndef VORN_CORE_RUSAGE_H
#define VORN_CORE_RUSAGE_H

#include "vorn/rusage.h"

namespace vorn {

constexpr int kRusageFields = 19;

// Stores the addresses of ru's figures in wire and text order.
void rusageFields(vnRusage *ru, double *out[kRusageFields]);

} // namespace vorn

#endif
