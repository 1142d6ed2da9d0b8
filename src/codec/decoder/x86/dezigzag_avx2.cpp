// A stored block put in natural order on 256-bit registers: two output rows a
// register (the upper row in the low 128-bit lane, the lower one in the high
// lane), each gathered from the zig-zag rows it draws on. A zig-zag row of
// eight values is loaded into both lanes, and a byte shuffle picks, for each
// output value that comes from it, its two bytes (zero elsewhere); the picks
// of the two to six rows a pair of output rows draws on are or-ed together.
// The same values as dezigzag_block, for every block.
#include "codec/decoder/x86/x86_stages.h"

#if VANTOREL_X86_BODIES
#include <immintrin.h>

#include <utility>

#include "codec/decoder/zigzag.h"

VANTOREL_TARGET_BEGIN("avx2")

namespace vantorel::x86 {

namespace {

// control[pair][row]: the shuffle that takes, from zig-zag row `row` loaded
// into both lanes, the values of output rows 2 pair and 2 pair + 1 it holds;
// used[pair][row] says whether there are any.
struct DEZIGZAG_CONTROLS {
    alignas(32) int8_t control[4][8][32];
    bool used[4][8];
};

constexpr DEZIGZAG_CONTROLS make_controls() {
    DEZIGZAG_CONTROLS c{};
    int8_t zigzag_of[64] = {};
    for (int k = 0; k < 64; ++k) zigzag_of[kNatural.of[k]] = static_cast<int8_t>(k);
    for (int pair = 0; pair < 4; ++pair)
        for (int row = 0; row < 8; ++row)
            for (int i = 0; i < 32; ++i) {
                const int natural = 16 * pair + i / 2;  // lane half i / 16 holds output row 2 pair + i / 16
                const int k = zigzag_of[natural];
                if (k / 8 == row) {
                    c.control[pair][row][i] = static_cast<int8_t>(2 * (k % 8) + i % 2);
                    c.used[pair][row] = true;
                } else {
                    c.control[pair][row][i] = -128;
                }
            }
    return c;
}

constexpr DEZIGZAG_CONTROLS kControls = make_controls();

template <int PAIR, int ROW>
inline __m256i pick(const int16_t* zigzag, __m256i gathered) {
    if constexpr (!kControls.used[PAIR][ROW]) {
        return gathered;
    } else {
        const __m256i row =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(zigzag + 8 * ROW)));
        const __m256i control = _mm256_load_si256(reinterpret_cast<const __m256i*>(kControls.control[PAIR][ROW]));
        return _mm256_or_si256(gathered, _mm256_shuffle_epi8(row, control));
    }
}

template <int PAIR, int... ROW>
inline void store_pair(int16_t* natural, const int16_t* zigzag, std::integer_sequence<int, ROW...>) {
    __m256i gathered = _mm256_setzero_si256();
    ((gathered = pick<PAIR, ROW>(zigzag, gathered)), ...);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(natural + 16 * PAIR), gathered);
}

}  // namespace

VANTOREL_REALIGN void dezigzag_block_avx2(int16_t* natural, const int16_t* zigzag) {
    const auto rows = std::make_integer_sequence<int, 8>{};
    store_pair<0>(natural, zigzag, rows);
    store_pair<1>(natural, zigzag, rows);
    store_pair<2>(natural, zigzag, rows);
    store_pair<3>(natural, zigzag, rows);
}

}  // namespace vantorel::x86

VANTOREL_TARGET_END

#endif
