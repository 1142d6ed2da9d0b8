// The non-zero positions of a stored block on 128-bit registers: sixteen
// coefficients compared with zero and packed to one byte each per step, their
// top bits gathered into sixteen bits of the mask.
#include "codec/decoder/x86/x86_stages.h"

#if VANTOREL_X86_BODIES
#include <emmintrin.h>

namespace vantorel::x86 {

VANTOREL_SSE2_ENTRY uint64_t nonzero_positions_sse2(const int16_t* block) {
    const __m128i zero = _mm_setzero_si128();
    uint32_t zeros[4];
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
        const __m128i packed = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        zeros[i] = static_cast<uint32_t>(_mm_movemask_epi8(packed));
    }
    const uint32_t low = ~(zeros[0] | (zeros[1] << 16));
    const uint32_t high = ~(zeros[2] | (zeros[3] << 16));
    return (static_cast<uint64_t>(high) << 32) | low;
}

}  // namespace vantorel::x86

#endif
