// Finding the field and line separators of a command's output: the hot loop
// of reading it, shared by the parse and the benchmark of its floor.
#ifndef QEL_EXPORTER_SEPARATORS_H
#define QEL_EXPORTER_SEPARATORS_H

#include <cstddef>
#include <string_view>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qel {

// Calls f(pos) for the position of every '|' and newline in text, in order.
// They are found 16 bytes at a time where the machine can.
template <typename F>
void ForEachSeparator(std::string_view text, F &&f)
{
    const char *const base = text.data();
    const size_t len = text.size();
    size_t i = 0;
#ifdef __SSE2__
    const __m128i bar = _mm_set1_epi8('|'), newline = _mm_set1_epi8('\n');
    for (; i + 16 <= len; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + i));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, bar), _mm_cmpeq_epi8(v, newline))));
        for (; mask != 0; mask &= mask - 1)
            f(i + static_cast<size_t>(__builtin_ctz(mask)));
    }
#endif
    for (; i < len; ++i)
        if (base[i] == '|' || base[i] == '\n')
            f(i);
}

}  // namespace qel

#endif
