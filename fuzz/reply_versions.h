// The peer versions each reply fuzzer decodes at and its seed writer encodes
// at, one table per decoder so that a seed's selector byte names the version
// it was written at: each release where the record gains or loses a field,
// seen from both sides.
#ifndef VORN_FUZZ_REPLY_VERSIONS_H
#define VORN_FUZZ_REPLY_VERSIONS_H

#include "vorn/wire.h"

namespace vorn::fuzz {

// The job-information reply and entry. The fuzzer picks one by the low four
// bits of its first byte, so there are sixteen.
inline constexpr unsigned JOBINFO_VERSIONS[] = {
    VN_RELEASE_19,     VN_RELEASE_20,    VN_RELEASE_40,     VN_RELEASE_40 + 1,
    VN_RELEASE_80 - 1, VN_RELEASE_80,    VN_RELEASE_90 - 1, VN_RELEASE_90,
    VN_RELEASE_9210,   VN_RELEASE_9211,  VN_RELEASE_9212,   VN_RELEASE_9221,
    VN_RELEASE_9231,   VN_RELEASE_10250, VN_RELEASE_10251,  VN_PROTO_VERSION,
};
static_assert(sizeof JOBINFO_VERSIONS / sizeof JOBINFO_VERSIONS[0] == 16);

// The scheduler's batch host record, whose gates lie at 50, 60, 9211, 9212,
// 10240 and 10241.
inline constexpr unsigned HOST_DATA_VERSIONS[] = {
    VN_RELEASE_50,    VN_RELEASE_50 + 1,    VN_RELEASE_60,   VN_RELEASE_60 + 1,
    VN_RELEASE_9211,  VN_RELEASE_9212,      VN_RELEASE_9212 + 1, VN_RELEASE_10240,
    VN_RELEASE_10241, VN_RELEASE_10241 + 1, VN_PROTO_VERSION,
};

// The cluster-information host record.
inline constexpr unsigned HOST_INFO_VERSIONS[] = {
    VN_RELEASE_920,      VN_RELEASE_920 + 1, VN_RELEASE_9220, VN_RELEASE_9221,
    VN_RELEASE_9221 + 1, VN_RELEASE_9229,    VN_RELEASE_9230, VN_RELEASE_9230 + 1,
    VN_RELEASE_10240,    VN_PROTO_VERSION,
};

}  // namespace vorn::fuzz

#endif
