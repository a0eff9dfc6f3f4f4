// Job-information records for the codec tests, the benchmark and the fuzz
// seeds: an entry with every carried field set, built as a daemon would.
#ifndef VORN_TESTS_BATCH_SUPPORT_JOBINFOFIXTURE_H
#define VORN_TESTS_BATCH_SUPPORT_JOBINFOFIXTURE_H

#include "vorn/batch_codecs.h"

namespace vorn::test {

constexpr VN_LONG_INT kEntJobId = (VN_LONG_INT{5} << 32) | 77;

// Fills a zeroed entry with owned values: two execution hosts, two load
// indices, one reason, one task, one resource use and a message. The
// submission parameters are decoded from submitWire(0, 0). Release it with
// xdr_jobInfoEnt in free mode.
void fillJobInfoEnt(jobInfoEnt *j);

} // namespace vorn::test

#endif
