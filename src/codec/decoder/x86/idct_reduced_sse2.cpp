// The 4x4 and 2x2 inverse transforms of the direct family (the 1/2 and 1/4
// scale reads) on 128-bit registers, with the bytes of the generic
// idct_direct_4x4 and idct_direct_2x2 for every block.
//
// The 4x4 form:
// Columns first, one register per coefficient row holding all eight columns:
// each column result is a sum of products of 16-bit coefficients and 16-bit
// weights, formed by pmaddwd on (row a, row b) pairs; pmaddwd adds each pair
// exactly and the further additions wrap like the generic 32-bit sums. The
// column results are then packed to 16 bits as (column j, column j + 4) pairs
// and turned so that one register holds pair j of the four rows, and the row
// pass forms the four results of all rows at once with pmaddwd as well.
// That needs 16-bit column results: with every coefficient within +-1700 a
// column result stays within +-32337 (the largest weight sum, 77910 / 2^12,
// times 1700), and blocks with larger values (only a stream's extreme
// coefficients give them) go to the generic routine. With 16-bit inputs the
// row pass's DC-only form sar(w0 + 16, 5) equals the full formula, so no row
// needs its own test.
#include "codec/decoder/decoder.h"
#include "codec/decoder/x86/x86_stages.h"

#if VANTOREL_X86_BODIES
#include <emmintrin.h>

VANTOREL_TARGET_BEGIN("sse2")

namespace vantorel::x86 {

namespace {

// Pairs of 16-bit weights, the first for the lower lane of each pair.
inline __m128i weights(int16_t a, int16_t b) {
    return _mm_set_epi16(b, a, b, a, b, a, b, a);
}

// The four results of four columns (or rows) as 32-bit lanes: the column
// pass rounds them back by 2^12.
struct COLUMN_RESULTS {
    __m128i r0, r1, r2, r3;
};

// The four-point sums both passes share, before their rounding shift: `base`
// is input 0 scaled with the pass's rounding term, x26 the (2, 6) pairs, x15
// and x37 the (1, 5) and (3, 7) pairs.
inline COLUMN_RESULTS four_point_sums(__m128i base, __m128i x15, __m128i x37, __m128i x26) {
    const __m128i even = _mm_madd_epi16(x26, weights(15137, -6270));
    const __m128i t10 = _mm_add_epi32(base, even);
    const __m128i t12 = _mm_sub_epi32(base, even);
    const __m128i t0 = _mm_add_epi32(_mm_madd_epi16(x15, weights(8697, 11893)),
                                     _mm_madd_epi16(x37, weights(-17799, -1730)));
    const __m128i t2 = _mm_add_epi32(_mm_madd_epi16(x15, weights(20995, -4926)),
                                     _mm_madd_epi16(x37, weights(7373, -4176)));
    return COLUMN_RESULTS{_mm_add_epi32(t10, t2), _mm_add_epi32(t12, t0), _mm_sub_epi32(t12, t0),
                          _mm_sub_epi32(t10, t2)};
}

inline COLUMN_RESULTS column_pass(__m128i x0, __m128i x15, __m128i x37, __m128i x26) {
    // x0: (0, x0) pairs as 32-bit lanes holding x0 << 16; shifted back to x0 << 14.
    const __m128i base = _mm_add_epi32(_mm_srai_epi32(x0, 2), _mm_set1_epi32(2048));
    const COLUMN_RESULTS t = four_point_sums(base, x15, x37, x26);
    return COLUMN_RESULTS{_mm_srai_epi32(t.r0, 12), _mm_srai_epi32(t.r1, 12), _mm_srai_epi32(t.r2, 12),
                          _mm_srai_epi32(t.r3, 12)};
}

inline __m128i load_row(const int16_t* block, int r) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
}

// One row's column results as (column j, column j + 4) pairs of 16-bit values,
// pair j in 32-bit lane j.
inline __m128i pairs(__m128i l, __m128i h) {
    return _mm_packs_epi32(_mm_unpacklo_epi32(l, h), _mm_unpackhi_epi32(l, h));
}

// The 2x2 form's column pass of four columns from their (0, x0) pairs and the
// (x1, x3) and (x5, x7) pairs: rows 0 and 1, rounded back by 2^13.
inline void column_pass_2(__m128i x0, __m128i x13, __m128i x57, __m128i (&out)[2]) {
    const __m128i base = _mm_add_epi32(_mm_srai_epi32(x0, 1), _mm_set1_epi32(4096));
    const __m128i z = _mm_add_epi32(_mm_madd_epi16(x13, weights(29692, -10426)),
                                    _mm_madd_epi16(x57, weights(6967, -5906)));
    out[0] = _mm_srai_epi32(_mm_add_epi32(base, z), 13);
    out[1] = _mm_srai_epi32(_mm_sub_epi32(base, z), 13);
}

}  // namespace

VANTOREL_SSE2_ENTRY void idct_direct_4x4_sse2(int16_t* block) {
    const __m128i y0 = load_row(block, 0), y1 = load_row(block, 1), y2 = load_row(block, 2);
    const __m128i y3 = load_row(block, 3), y5 = load_row(block, 5), y6 = load_row(block, 6);
    const __m128i y7 = load_row(block, 7);

    // The coefficients the transform reads beside the DC: rows 1-3 and 5-7 and
    // row 0, without column 4 (and the DC itself).
    const __m128i no_column_4 = _mm_set_epi16(-1, -1, -1, 0, -1, -1, -1, -1);
    const __m128i rest = _mm_or_si128(_mm_or_si128(_mm_or_si128(y1, y2), _mm_or_si128(y3, y5)), _mm_or_si128(y6, y7));
    const __m128i ac = _mm_or_si128(_mm_and_si128(rest, no_column_4),
                                    _mm_and_si128(y0, _mm_set_epi16(-1, -1, -1, 0, -1, -1, -1, 0)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(ac, _mm_setzero_si128())) == 0xFFFF) {
        const int32_t level = ((block[0] * 4 + 16) >> 5);
        const int16_t s = static_cast<int16_t>(level < -128 ? 0 : level >= 128 ? 255 : level + 128);
        const __m128i samples = _mm_set1_epi16(s);
        for (int r = 0; r < 4; ++r) _mm_storel_epi64(reinterpret_cast<__m128i*>(block + 8 * r), samples);
        return;
    }

    // Every coefficient within +-1700, column 4 and row 4 included.
    const __m128i top = _mm_max_epi16(_mm_max_epi16(_mm_max_epi16(y0, y1), _mm_max_epi16(y2, y3)),
                                      _mm_max_epi16(_mm_max_epi16(y5, y6), y7));
    const __m128i bottom = _mm_min_epi16(_mm_min_epi16(_mm_min_epi16(y0, y1), _mm_min_epi16(y2, y3)),
                                         _mm_min_epi16(_mm_min_epi16(y5, y6), y7));
    const __m128i beyond = _mm_or_si128(_mm_cmpgt_epi16(top, _mm_set1_epi16(1700)),
                                        _mm_cmplt_epi16(bottom, _mm_set1_epi16(-1700)));
    if (_mm_movemask_epi8(beyond) != 0) {
        idct_direct_4x4(block);
        return;
    }

    const __m128i zero = _mm_setzero_si128();
    const COLUMN_RESULTS lo = column_pass(_mm_unpacklo_epi16(zero, y0), _mm_unpacklo_epi16(y1, y5),
                                          _mm_unpacklo_epi16(y3, y7), _mm_unpacklo_epi16(y2, y6));
    const COLUMN_RESULTS hi = column_pass(_mm_unpackhi_epi16(zero, y0), _mm_unpackhi_epi16(y1, y5),
                                          _mm_unpackhi_epi16(y3, y7), _mm_unpackhi_epi16(y2, y6));
    const __m128i p0 = pairs(lo.r0, hi.r0), p1 = pairs(lo.r1, hi.r1);
    const __m128i p2 = pairs(lo.r2, hi.r2), p3 = pairs(lo.r3, hi.r3);
    // Turned: q_j holds pair j of rows 0-3.
    const __m128i a01 = _mm_unpacklo_epi32(p0, p1), a23 = _mm_unpacklo_epi32(p2, p3);
    const __m128i b01 = _mm_unpackhi_epi32(p0, p1), b23 = _mm_unpackhi_epi32(p2, p3);
    const __m128i q0 = _mm_unpacklo_epi64(a01, a23), q1 = _mm_unpackhi_epi64(a01, a23);
    const __m128i q2 = _mm_unpacklo_epi64(b01, b23), q3 = _mm_unpackhi_epi64(b01, b23);

    // The row pass, lane r = row r; column 4 takes weight 0.
    const __m128i base = _mm_add_epi32(_mm_madd_epi16(q0, weights(16384, 0)), _mm_set1_epi32(0x40000));
    const COLUMN_RESULTS t = four_point_sums(base, q1, q3, q2);
    // Results k of rows 0-3, clamped to -128..127 (the saturating pack keeps
    // the side of each value) and level shifted.
    const __m128i r01 = _mm_packs_epi32(_mm_srai_epi32(t.r0, 19), _mm_srai_epi32(t.r1, 19));
    const __m128i r23 = _mm_packs_epi32(_mm_srai_epi32(t.r2, 19), _mm_srai_epi32(t.r3, 19));
    const __m128i low = _mm_set1_epi16(-128), high = _mm_set1_epi16(127), shift = _mm_set1_epi16(128);
    const __m128i c01 = _mm_add_epi16(_mm_min_epi16(_mm_max_epi16(r01, low), high), shift);
    const __m128i c23 = _mm_add_epi16(_mm_min_epi16(_mm_max_epi16(r23, low), high), shift);
    // c01: result 0 of rows 0-3, then result 1; c23: results 2 and 3. Turned
    // into rows of four samples.
    const __m128i a = _mm_unpacklo_epi16(c01, c23);  // r0: k0 k2, r1: k0 k2, ...
    const __m128i b = _mm_unpackhi_epi16(c01, c23);  // r0: k1 k3, ...
    const __m128i rows01 = _mm_unpacklo_epi16(a, b);
    const __m128i rows23 = _mm_unpackhi_epi16(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(block), rows01);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(block + 8), _mm_unpackhi_epi64(rows01, rows01));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(block + 16), rows23);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(block + 24), _mm_unpackhi_epi64(rows23, rows23));
}

// The 2x2 form reads rows and columns 0, 1, 3, 5 and 7. The column pass runs
// on all eight columns as the 4x4 one does, with pmaddwd on the (row 1,
// row 3) and (row 5, row 7) pairs; with every coefficient read within +-1700
// its results stay within +-17800 (the weights' sum, 85759 / 2^13, times 1700)
// and are packed to 16 bits, so the row pass's odd sum of each row is one
// pmaddwd and a sum of lanes, exact in 32 bits, and the DC-only form of a row
// equals the full formula. Other blocks go to the generic routine.
VANTOREL_SSE2_ENTRY void idct_direct_2x2_sse2(int16_t* block) {
    const __m128i y0 = load_row(block, 0), y1 = load_row(block, 1), y3 = load_row(block, 3);
    const __m128i y5 = load_row(block, 5), y7 = load_row(block, 7);

    // The coefficients read beside the DC: rows 1, 3, 5 and 7 in columns 0, 1,
    // 3, 5 and 7, and those columns of row 0.
    const __m128i odd_rows = _mm_or_si128(_mm_or_si128(y1, y3), _mm_or_si128(y5, y7));
    const __m128i ac = _mm_or_si128(_mm_and_si128(odd_rows, _mm_set_epi16(-1, 0, -1, 0, -1, 0, -1, -1)),
                                    _mm_and_si128(y0, _mm_set_epi16(-1, 0, -1, 0, -1, 0, -1, 0)));
    const __m128i zero = _mm_setzero_si128();
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(ac, zero)) == 0xFFFF) {
        const int32_t level = ((block[0] * 4 + 16) >> 5);
        const int16_t s = static_cast<int16_t>(level < -128 ? 0 : level >= 128 ? 255 : level + 128);
        block[0] = block[1] = block[8] = block[9] = s;
        return;
    }
    const __m128i top = _mm_max_epi16(_mm_max_epi16(_mm_max_epi16(y0, y1), _mm_max_epi16(y3, y5)), y7);
    const __m128i bottom = _mm_min_epi16(_mm_min_epi16(_mm_min_epi16(y0, y1), _mm_min_epi16(y3, y5)), y7);
    const __m128i beyond = _mm_or_si128(_mm_cmpgt_epi16(top, _mm_set1_epi16(1700)),
                                        _mm_cmplt_epi16(bottom, _mm_set1_epi16(-1700)));
    if (_mm_movemask_epi8(beyond) != 0) {
        idct_direct_2x2(block);
        return;
    }

    // Column pass: rows 0 and 1 of every column.
    __m128i lo[2], hi[2];
    column_pass_2(_mm_unpacklo_epi16(zero, y0), _mm_unpacklo_epi16(y1, y3), _mm_unpacklo_epi16(y5, y7), lo);
    column_pass_2(_mm_unpackhi_epi16(zero, y0), _mm_unpackhi_epi16(y1, y3), _mm_unpackhi_epi16(y5, y7), hi);
    // Row pass: the odd sum of each row, one pmaddwd on its eight columns.
    const __m128i k = _mm_set_epi16(-5906, 0, 6967, 0, -10426, 0, 29692, 0);
    const __m128i m0 = _mm_madd_epi16(_mm_packs_epi32(lo[0], hi[0]), k);
    const __m128i m1 = _mm_madd_epi16(_mm_packs_epi32(lo[1], hi[1]), k);
    const __m128i a = _mm_add_epi32(_mm_unpacklo_epi32(m0, m1), _mm_unpackhi_epi32(m0, m1));
    const __m128i z = _mm_add_epi32(a, _mm_unpackhi_epi64(a, a));  // lanes 0, 1: rows 0, 1
    // Column 0 of both rows, << 15, with the rounding term.
    const __m128i base =
        _mm_add_epi32(_mm_slli_epi32(_mm_unpacklo_epi32(lo[0], lo[1]), 15), _mm_set1_epi32(0x80000));
    // Lanes: row 0 left, row 1 left, row 0 right, row 1 right.
    const __m128i sums = _mm_unpacklo_epi64(_mm_add_epi32(base, z), _mm_sub_epi32(base, z));
    const __m128i levels = _mm_packs_epi32(_mm_srai_epi32(sums, 20), zero);
    const __m128i samples = _mm_add_epi16(
        _mm_min_epi16(_mm_max_epi16(levels, _mm_set1_epi16(-128)), _mm_set1_epi16(127)), _mm_set1_epi16(128));
    const int32_t left = _mm_cvtsi128_si32(samples), right = _mm_cvtsi128_si32(_mm_srli_si128(samples, 4));
    block[0] = static_cast<int16_t>(left);
    block[8] = static_cast<int16_t>(left >> 16);
    block[1] = static_cast<int16_t>(right);
    block[9] = static_cast<int16_t>(right >> 16);
}

}  // namespace vantorel::x86

VANTOREL_TARGET_END

#endif
