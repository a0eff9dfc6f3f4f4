// Whether the program runs under a sanitizer, for the tests that measure
// memory: each sanitizer's runtime maps shadow memory of its own and serves
// allocations from an allocator the C library's figures do not see
// (AddressSanitizer's keeps what is freed in quarantine besides), so resident
// sizes and address-space limits are not the program's own there.
#ifndef VORN_TESTS_CORE_SUPPORT_SANITIZER_H
#define VORN_TESTS_CORE_SUPPORT_SANITIZER_H

namespace vorn::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace vorn::test

#endif
