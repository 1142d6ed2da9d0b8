// The 8x8 direct transform on 256-bit registers (CPUID leaf 7, EBX bit 5, with
// the operating system saving the upper register halves). Each lane does the
// arithmetic of the 128-bit bodies (idct_direct_parts.inc) in the same order,
// with the same 16-bit saturation of the row results, so the samples are the
// same for every input; the 256-bit registers hold all eight rows (or columns)
// of a frequency at once where those bodies work on two halves of four.
//
// Data layout. A 256-bit register of sixteen 16-bit values is used in "split"
// form: its low 128 bits hold lanes 0-3 of two frequencies a and b, its high
// 128 bits lanes 4-7 of the same two:
//     [ a0 a1 a2 a3 b0 b1 b2 b3 | a4 a5 a6 a7 b4 b5 b6 b7 ]
// The 256-bit unpack and pack instructions work within each 128-bit half, which
// suits this form: unpacking two split registers pairs their first (or second)
// frequencies in lane order 0-7, as pmaddwd wants them, and packing two 32-bit
// results (lanes 0-7 of frequencies a and b) gives the split form again.
// A block is four split registers: frequencies (0, 1), (2, 3), (4, 5), (6, 7).
#include "codec/decoder/x86/x86_stages.h"

#if VANTOREL_X86_BODIES
#include <immintrin.h>

VANTOREL_TARGET_BEGIN("avx2")

namespace vantorel::x86 {

namespace {

#include "codec/decoder/x86/constant_table_parts.inc"

// Eight equal 32-bit lanes: a value, or an (a, b) pair of 16-bit values for
// pmaddwd, where a multiplies the first element of each pair and b the second.
using LANES = LANES_OF<int32_t>;

constexpr LANES splat(int32_t value) { return splat_of(value); }

constexpr LANES pair_of(int a, int b) {
    return splat(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) |
                                      (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16)));
}

// Lanes 0-3 `low`, lanes 4-7 `high`: one set of factors per 128-bit half.
constexpr LANES halves(const LANES& low, const LANES& high) {
    LANES l{};
    for (int i = 0; i < 8; ++i) l.lane[i] = i < 4 ? low.lane[i] : high.lane[i];
    return l;
}

struct CONSTANTS {
    LANES f = pair_of(6393, -32138), h = pair_of(32138, 6393);
    LANES g = pair_of(27246, -18205), l = pair_of(18205, 27246);
    LANES w = pair_of(10045, 17734), b = pair_of(17734, -10045);
    LANES half = splat(2048), k5793 = splat(5793);
    LANES row_rounding = pair_of(4096, 4096), column_rounding = splat(0x100000);
    LANES level = pair_of(128, 128), top = pair_of(255, 255);

    // The transform of a block confined to its top-left 4 x 4 (sparse_transform
    // below): factors of the (x1, x3) pairs and of the (x2, x2) ones.
    LANES f_plus_g = pair_of(6393, -18205), h_plus_l = pair_of(32138, 27246);
    LANES f_minus_g = pair_of(6393, 18205), h_minus_l = pair_of(32138, -27246);
    LANES w2 = pair_of(26429, 16384), b2 = pair_of(17734, 0);
    // The same four rows in both halves, the halves giving different outputs.
    LANES t_e = halves(h_plus_l, f_plus_g), fg_pm = halves(f_minus_g, pair_of(-6393, -18205));
    LANES w_pm = halves(w2, pair_of(-26429, -16384)), b_pm = halves(b2, pair_of(-17734, 0));
};

alignas(32) constexpr CONSTANTS kConstants{};

// kConstants, its contents hidden from the optimiser (constant_table_parts.inc).
inline const CONSTANTS& constants() { return hidden(kConstants); }

// x << 15 as 32 bits, lanes 0-7 of the first frequency of a split register:
// placing x in the high half gives x << 16, and an arithmetic shift right by one
// keeps the sign.
inline __m256i first_shift15(__m256i split) {
    return _mm256_srai_epi32(_mm256_unpacklo_epi16(_mm256_setzero_si256(), split), 1);
}

// The 32-bit build has eight vector registers, the 64-bit one sixteen. Each
// build has its own order of the transform's work (same values, same results):
// the 64-bit one makes all eight outputs before it uses any, the 32-bit one
// makes and uses them in two groups so that fewer values are live at once; on
// eight registers the first form spills most of its values to the stack, and
// on sixteen the second one is slower. (The tests also build the second form
// for 64 bits, under another name, with VANTOREL_FEW_VECTOR_REGISTERS.)
#if defined(__x86_64__) && !defined(VANTOREL_FEW_VECTOR_REGISTERS)
constexpr bool kFewRegisters = false;
#else
constexpr bool kFewRegisters = true;
#endif

// Outputs 0-7 to `finish` in pairs, in order.
template <typename FINISH>
inline void finish_all(FINISH& finish, __m256i o0, __m256i o1, __m256i o2, __m256i o3, __m256i o4, __m256i o5,
                       __m256i o6, __m256i o7) {
    finish(0, o0, o1);
    finish(2, o2, o3);
    finish(4, o4, o5);
    finish(6, o6, o7);
}

// The eight-point transform of eight lanes, before the pass's rounding shift.
// f01, f23, f45, f67 hold the frequencies in split form. Same terms as the
// 128-bit bodies. `s0` is input 0 shifted left by 15 with the pass's rounding
// term already added: every output takes it exactly once (through u or r), and
// the sums wrap modulo 2^32 as the generic ones do, so adding it there gives
// the same 32-bit results as adding it to each output; for the same reason the
// odd terms may be paired as (h + l, h - l, f + g, f - g).
//
// The outputs go to `finish` two at a time, finish(k, out k, out k + 1). With
// few registers they come in two groups: 0 1 6 7 take uw, rb, t and a, then
// 2 3 4 5 take u_w, r_b, e and c, each group used up before the other is made.
template <typename FINISH>
inline void transform(const CONSTANTS& k, __m256i s0, __m256i f01, __m256i f23, __m256i f45, __m256i f67,
                      FINISH&& finish) {
    if constexpr (!kFewRegisters) {
        // Sixteen registers hold every value: all eight outputs first, which
        // leaves the long products e and t the most time.
        const __m256i p17 = _mm256_unpackhi_epi16(f01, f67);
        const __m256i p53 = _mm256_unpackhi_epi16(f45, f23);
        const __m256i p26 = _mm256_unpacklo_epi16(f23, f67);

        const __m256i f = _mm256_madd_epi16(p17, lanes(k.f));
        const __m256i h = _mm256_madd_epi16(p17, lanes(k.h));
        const __m256i g = _mm256_madd_epi16(p53, lanes(k.g));
        const __m256i l = _mm256_madd_epi16(p53, lanes(k.l));

        const __m256i half = lanes(k.half);
        const __m256i k5793 = lanes(k.k5793);
        const __m256i e =
            _mm256_mullo_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(f, g), half), 12), k5793);
        const __m256i t =
            _mm256_mullo_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(h, l), half), 12), k5793);
        const __m256i a = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_add_epi32(h, f), l), g);
        const __m256i c = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_add_epi32(h, g), l), f);

        const __m256i s4 = first_shift15(f45);
        const __m256i u = _mm256_add_epi32(s0, s4);
        const __m256i r = _mm256_sub_epi32(s0, s4);
        const __m256i w = _mm256_add_epi32(_mm256_madd_epi16(p26, lanes(k.w)), first_shift15(f23));
        const __m256i b = _mm256_sub_epi32(_mm256_madd_epi16(p26, lanes(k.b)), first_shift15(f67));

        const __m256i uw = _mm256_add_epi32(u, w);
        const __m256i u_w = _mm256_sub_epi32(u, w);
        const __m256i rb = _mm256_add_epi32(r, b);
        const __m256i r_b = _mm256_sub_epi32(r, b);
        finish_all(finish, _mm256_add_epi32(uw, t), _mm256_add_epi32(rb, a), _mm256_add_epi32(r_b, c),
                   _mm256_add_epi32(u_w, e), _mm256_sub_epi32(u_w, e), _mm256_sub_epi32(r_b, c),
                   _mm256_sub_epi32(rb, a), _mm256_sub_epi32(uw, t));
        return;
    }
    const __m256i s4 = first_shift15(f45);
    const __m256i u = _mm256_add_epi32(s0, s4);
    const __m256i r = _mm256_sub_epi32(s0, s4);
    const __m256i p26 = _mm256_unpacklo_epi16(f23, f67);
    const __m256i w = _mm256_add_epi32(_mm256_madd_epi16(p26, lanes(k.w)), first_shift15(f23));
    const __m256i b = _mm256_sub_epi32(_mm256_madd_epi16(p26, lanes(k.b)), first_shift15(f67));
    const __m256i uw = _mm256_add_epi32(u, w);
    const __m256i u_w = _mm256_sub_epi32(u, w);
    const __m256i rb = _mm256_add_epi32(r, b);
    const __m256i r_b = _mm256_sub_epi32(r, b);

    const __m256i p17 = _mm256_unpackhi_epi16(f01, f67);
    const __m256i p53 = _mm256_unpackhi_epi16(f45, f23);
    const __m256i f = _mm256_madd_epi16(p17, lanes(k.f));
    const __m256i g = _mm256_madd_epi16(p53, lanes(k.g));
    const __m256i fg = _mm256_add_epi32(f, g);
    const __m256i f_g = _mm256_sub_epi32(f, g);
    const __m256i h = _mm256_madd_epi16(p17, lanes(k.h));
    const __m256i l = _mm256_madd_epi16(p53, lanes(k.l));
    const __m256i hl = _mm256_add_epi32(h, l);
    const __m256i h_l = _mm256_sub_epi32(h, l);

    const __m256i half = lanes(k.half);
    const __m256i t = _mm256_mullo_epi32(_mm256_srai_epi32(_mm256_add_epi32(hl, half), 12), lanes(k.k5793));
    const __m256i a = _mm256_add_epi32(h_l, f_g);
    finish(0, _mm256_add_epi32(uw, t), _mm256_add_epi32(rb, a));
    finish(6, _mm256_sub_epi32(rb, a), _mm256_sub_epi32(uw, t));
    const __m256i e = _mm256_mullo_epi32(_mm256_srai_epi32(_mm256_add_epi32(fg, half), 12), lanes(k.k5793));
    const __m256i c = _mm256_sub_epi32(h_l, f_g);
    finish(2, _mm256_add_epi32(r_b, c), _mm256_add_epi32(u_w, e));
    finish(4, _mm256_sub_epi32(u_w, e), _mm256_sub_epi32(r_b, c));
}

// Input 0 of the row pass as (x << 15) + 2048, the row rounding term: the low
// 16 bits of each 32-bit lane take 4096 instead of zero before the arithmetic
// shift by one, which costs nothing extra.
inline __m256i first_shift15_row_rounded(const CONSTANTS& k, __m256i split) {
    return _mm256_srai_epi32(_mm256_unpacklo_epi16(lanes(k.row_rounding), split), 1);
}

// Input 0 of the column pass with the column rounding term 2^20 added.
inline __m256i first_shift15_column_rounded(const CONSTANTS& k, __m256i split) {
    return _mm256_add_epi32(first_shift15(split), lanes(k.column_rounding));
}

// The transform of a block whose coefficients all lie in its top-left 4 x 4.
// Inputs 4-7 of both passes are then zero: the rows' because columns 4-7 are
// empty, the columns' because rows 4-7 give zero row results. The terms the
// full transform takes from them are zero, so leaving them out changes no sum,
// and what remains regroups into fewer products. With x1..x3 the inputs
// (written for one lane; the sums wrap modulo 2^32 like the full ones, and each
// product and pair sum here is exact in 32 bits):
//     f + g = 6393 x1 - 18205 x3        h + l = 32138 x1 + 27246 x3
//     f - g = 6393 x1 + 18205 x3        h - l = 32138 x1 - 27246 x3
//     a = (h - l) + (f - g)             c = (h - l) - (f - g)
//     w = 10045 x2 + (x2 << 15) = 26429 x2 + 16384 x2,    b = 17734 x2
// and u = r = s0. The shifted terms e and t take exactly the values of the
// full transform, so every output is the same 32-bit value.
//
// The row pass has only four rows, half a register of lanes: each register
// holds them twice, and the two halves compute different outputs, [t | e] and
// [a | c] against [uw | u_w] and [rb | r_b], so that one 256-bit instruction
// does what two 128-bit ones would. The outputs come out as
// [o0 | o3], [o7 | o4], [o1 | o2], [o6 | o5], each half the four rows of one
// output. The column pass has all eight columns as lanes, in split form like
// the full one, and hands its outputs to `finish` in the full one's groups.
template <typename FINISH>
inline void sparse_transform(const CONSTANTS& k, const int16_t* block, FINISH&& finish) {
    // Row r of the block (its columns 0-7, 4-7 empty) in both halves.
    const auto row = [block](int r) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r)));
    };
    const __m256i a0 = _mm256_unpacklo_epi16(row(0), row(1));  // x00 x10 x01 x11 x02 x12 x03 x13
    const __m256i a2 = _mm256_unpacklo_epi16(row(2), row(3));
    const __m256i f01 = _mm256_unpacklo_epi32(a0, a2);  // input 0 of rows 0-3, input 1 of rows 0-3
    const __m256i f23 = _mm256_unpackhi_epi32(a0, a2);  // inputs 2 and 3
    const __m256i p13 = _mm256_unpackhi_epi16(f01, f23);
    const __m256i p22 = _mm256_unpacklo_epi16(f23, f23);
    const __m256i s0 = first_shift15_row_rounded(k, f01);
    const __m256i half = lanes(k.half);
    const __m256i k5793 = lanes(k.k5793);

    const __m256i te = _mm256_mullo_epi32(
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(p13, lanes(k.t_e)), half), 12), k5793);
    const __m256i ac = _mm256_add_epi32(_mm256_madd_epi16(p13, lanes(k.h_minus_l)), _mm256_madd_epi16(p13, lanes(k.fg_pm)));
    const __m256i x03 = _mm256_add_epi32(s0, _mm256_madd_epi16(p22, lanes(k.w_pm)));  // [uw | u_w]
    const __m256i x12 = _mm256_add_epi32(s0, _mm256_madd_epi16(p22, lanes(k.b_pm)));  // [rb | r_b]

    // The row results, saturated to 16 bits, four rows of one column per
    // quadword: A = columns 0 1 | 3 2, B = columns 7 6 | 4 5.
    const __m256i A = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(x03, te), 12),
                                         _mm256_srai_epi32(_mm256_add_epi32(x12, ac), 12));
    const __m256i B = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_sub_epi32(x03, te), 12),
                                         _mm256_srai_epi32(_mm256_sub_epi32(x12, ac), 12));
    const __m256i top_a = _mm256_blend_epi32(A, B, 0xF0);                            // columns 0 1 | 4 5
    const __m256i top_b = _mm256_permute4x64_epi64(_mm256_blend_epi32(A, B, 0x0F), 0x1B);  // columns 2 3 | 6 7

    // Rows of row results as frequencies, columns as lanes (split form), as in
    // the full transform.
    const __m256i t0 = _mm256_unpacklo_epi16(top_a, top_b);
    const __m256i t1 = _mm256_unpackhi_epi16(top_a, top_b);
    const __m256i c01 = _mm256_unpacklo_epi16(t0, t1);
    const __m256i c23 = _mm256_unpackhi_epi16(t0, t1);
    const __m256i q13 = _mm256_unpackhi_epi16(c01, c23);
    const __m256i q22 = _mm256_unpacklo_epi16(c23, c23);
    const __m256i z0 = first_shift15_column_rounded(k, c01);

    if constexpr (!kFewRegisters) {
        const __m256i e = _mm256_mullo_epi32(
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(q13, lanes(k.f_plus_g)), half), 12), k5793);
        const __m256i t = _mm256_mullo_epi32(
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(q13, lanes(k.h_plus_l)), half), 12), k5793);
        const __m256i h_l = _mm256_madd_epi16(q13, lanes(k.h_minus_l));
        const __m256i f_g = _mm256_madd_epi16(q13, lanes(k.f_minus_g));
        const __m256i a = _mm256_add_epi32(h_l, f_g);
        const __m256i c = _mm256_sub_epi32(h_l, f_g);
        const __m256i w = _mm256_madd_epi16(q22, lanes(k.w2));
        const __m256i b = _mm256_madd_epi16(q22, lanes(k.b2));
        const __m256i uw = _mm256_add_epi32(z0, w);
        const __m256i u_w = _mm256_sub_epi32(z0, w);
        const __m256i rb = _mm256_add_epi32(z0, b);
        const __m256i r_b = _mm256_sub_epi32(z0, b);
        finish_all(finish, _mm256_add_epi32(uw, t), _mm256_add_epi32(rb, a), _mm256_add_epi32(r_b, c),
                   _mm256_add_epi32(u_w, e), _mm256_sub_epi32(u_w, e), _mm256_sub_epi32(r_b, c),
                   _mm256_sub_epi32(rb, a), _mm256_sub_epi32(uw, t));
        return;
    }
    const __m256i w = _mm256_madd_epi16(q22, lanes(k.w2));
    const __m256i b = _mm256_madd_epi16(q22, lanes(k.b2));
    const __m256i uw = _mm256_add_epi32(z0, w);
    const __m256i u_w = _mm256_sub_epi32(z0, w);
    const __m256i rb = _mm256_add_epi32(z0, b);
    const __m256i r_b = _mm256_sub_epi32(z0, b);
    const __m256i h_l = _mm256_madd_epi16(q13, lanes(k.h_minus_l));
    const __m256i f_g = _mm256_madd_epi16(q13, lanes(k.f_minus_g));

    const __m256i t = _mm256_mullo_epi32(
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(q13, lanes(k.h_plus_l)), half), 12), k5793);
    const __m256i a = _mm256_add_epi32(h_l, f_g);
    finish(0, _mm256_add_epi32(uw, t), _mm256_add_epi32(rb, a));
    finish(6, _mm256_sub_epi32(rb, a), _mm256_sub_epi32(uw, t));
    const __m256i e = _mm256_mullo_epi32(
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(q13, lanes(k.f_plus_g)), half), 12), k5793);
    const __m256i c = _mm256_sub_epi32(h_l, f_g);
    finish(2, _mm256_add_epi32(r_b, c), _mm256_add_epi32(u_w, e));
    finish(4, _mm256_sub_epi32(u_w, e), _mm256_sub_epi32(r_b, c));
}

// Sample rows `first` and first + 1 from the column pass's outputs x and y
// (columns as lanes, split form) into the block. Packing them gives the split
// form; the quadword permute puts each row's eight samples together.
// Saturation keeps the sign, so the clamp to 0..255 after the level shift is
// the same as on the 32-bit value.
inline void store_rows(const CONSTANTS& k, int16_t* block, int first, __m256i x, __m256i y) {
    __m256i s = _mm256_packs_epi32(_mm256_srai_epi32(x, 21), _mm256_srai_epi32(y, 21));
    s = _mm256_min_epi16(_mm256_max_epi16(_mm256_adds_epi16(s, lanes(k.level)), _mm256_setzero_si256()), lanes(k.top));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * first), _mm256_permute4x64_epi64(s, 0xD8));
}

}  // namespace

// Rows r and r + 4 of the block go into the two halves of one register, so that
// within each half the first transpose is a 4 x 8 one, done with unpacks only.
VANTOREL_REALIGN
void idct_direct_8x8_avx2(int16_t* block) {
    const auto rows = [block](int r) {
        return _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r + 32)), 1);
    };
    const __m256i r04 = rows(0);
    const __m256i r15 = rows(1);
    const __m256i r26 = rows(2);
    const __m256i r37 = rows(3);

    // A block with nothing but its DC value gives one sample everywhere: the row
    // pass gives 8 x DC (saturated to 16 bits like every row result) in row 0,
    // and the column pass (that + 32) >> 6. The full passes give the same.
    const __m256i ac = _mm256_or_si256(
        _mm256_or_si256(
            _mm256_and_si256(r04, _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
            r15),
        _mm256_or_si256(r26, r37));
    if (_mm256_testz_si256(ac, ac)) {
        const int32_t dc = block[0];
        int32_t row = dc * 8;
        row = row > 32767 ? 32767 : row < -32768 ? -32768 : row;
        const int32_t x = (row + 32) >> 6;
        const __m256i fill = _mm256_set1_epi16(static_cast<int16_t>(x < -128 ? 0 : x >= 128 ? 255 : x + 128));
        for (int k = 0; k < 4; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 16 * k), fill);
        return;
    }

    // Most blocks of photographs hold coefficients only in their top-left 4 x 4
    // (zig-zag positions 0-9 and a few more): rows 4-7 empty, and columns 4-7
    // of rows 0-3 too.
    const CONSTANTS& k = constants();
    const auto store = [&k, block](int first, __m256i x, __m256i y) { store_rows(k, block, first, x, y); };
    const __m256i outside = _mm256_setr_epi16(0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    if (_mm256_testz_si256(ac, outside)) {
        sparse_transform(k, block, store);
        return;
    }

    // First transpose: in each half, rows 0-3 (4-7) become frequencies in split
    // form. A rows-4-7-empty shortcut alone would save nothing here: all eight
    // rows go through the row pass at once, and rows of zeros give zero results.
    const __m256i a0 = _mm256_unpacklo_epi16(r04, r15);
    const __m256i a1 = _mm256_unpackhi_epi16(r04, r15);
    const __m256i a2 = _mm256_unpacklo_epi16(r26, r37);
    const __m256i a3 = _mm256_unpackhi_epi16(r26, r37);
    const __m256i f01 = _mm256_unpacklo_epi32(a0, a2);
    // The row results, saturated to 16 bits: m[0] holds columns 0 and 1 of
    // rows 0-3 in its low half and of rows 4-7 in its high half, m[1] columns
    // 2 and 3, and so on.
    __m256i m[4];
    transform(k, first_shift15_row_rounded(k, f01), f01, _mm256_unpackhi_epi32(a0, a2), _mm256_unpacklo_epi32(a1, a3),
              _mm256_unpackhi_epi32(a1, a3), [&m](int first, __m256i x, __m256i y) {
                  m[first / 2] = _mm256_packs_epi32(_mm256_srai_epi32(x, 12), _mm256_srai_epi32(y, 12));
              });

    // Second transpose: rows of row results as frequencies, columns as lanes.
    // First gather columns 0-3 into the low halves and 4-7 into the high ones,
    // then a 4 x 4 transpose within each half.
    const __m256i top_a = _mm256_permute2x128_si256(m[0], m[2], 0x20);     // rows 0-3, columns 0 1 | 4 5
    const __m256i top_b = _mm256_permute2x128_si256(m[1], m[3], 0x20);     // rows 0-3, columns 2 3 | 6 7
    const __m256i bottom_a = _mm256_permute2x128_si256(m[0], m[2], 0x31);  // rows 4-7, columns 0 1 | 4 5
    const __m256i bottom_b = _mm256_permute2x128_si256(m[1], m[3], 0x31);  // rows 4-7, columns 2 3 | 6 7
    const __m256i t0 = _mm256_unpacklo_epi16(top_a, top_b);
    const __m256i t1 = _mm256_unpackhi_epi16(top_a, top_b);
    const __m256i b0 = _mm256_unpacklo_epi16(bottom_a, bottom_b);
    const __m256i b1 = _mm256_unpackhi_epi16(bottom_a, bottom_b);
    const __m256i c01 = _mm256_unpacklo_epi16(t0, t1);
    // Output k is sample row k, columns as lanes.
    transform(k, first_shift15_column_rounded(k, c01), c01, _mm256_unpackhi_epi16(t0, t1), _mm256_unpacklo_epi16(b0, b1),
              _mm256_unpackhi_epi16(b0, b1), store);
}

}  // namespace vantorel::x86

VANTOREL_TARGET_END

#endif
