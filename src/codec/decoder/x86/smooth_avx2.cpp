// The triangle-filtered MCU writer of smooth_ssse3.cpp on 256-bit registers:
// two output rows at once, the upper one in the low 128-bit lane and the lower
// one in the high lane, with the 128-bit body's bytes. Under 2x1 luma the two
// rows are neighbours; under 2x2 they are two apart (rows 4j and 4j + 2, or
// 4j + 1 and 4j + 3), the pairing that lets the vertical filter reuse its
// terms with the fewest lane permutes. The horizontal 3:1 sums come straight
// out in pixel order from one byte shuffle and one byte multiply-add per half
// row (see row_sums). The chroma leaves the filter less fixed offsets and the
// colour formulas are rewritten around them (see red_of), for fewer operations
// per pixel with the same 16-bit results. The same body serves the 32-bit
// build, with eight vector registers: the filter takes one component at a
// time and the writer forms one colour at a time, so that few values are live.
#include "codec/decoder/pixel_arithmetic.h"
#include "codec/decoder/x86/x86_stages.h"

#if VANTOREL_X86_BODIES
#include <immintrin.h>

VANTOREL_TARGET_BEGIN("avx2")

namespace vantorel::x86 {

namespace {

#include "codec/decoder/x86/constant_table_parts.inc"
#include "codec/decoder/x86/smooth_parts.inc"

// Two 128-bit rows as the lanes of one register: `upper` low, `lower` high.
inline __m256i pair(__m128i upper, __m128i lower) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(upper), lower, 1);
}

// The filtered chroma samples leave the filter less these offsets, around
// which the colour formulas' constants are folded: they put each formula's
// rounding where one rounding multiply reproduces it (see red_of).
constexpr int kCrOffset = pixel::CENTRE_CR, kCbOffset = pixel::CENTRE_CB;

// Sixteen equal 16-bit lanes.
using LANES = LANES_OF<int16_t>;

constexpr LANES splat(int value) { return splat_of(static_cast<int16_t>(value)); }

// `even` in the lanes of even pixels, `odd` in those of odd ones.
constexpr LANES alternate(int even, int odd) {
    LANES l{};
    for (int i = 0; i < 16; ++i) l.lane[i] = static_cast<int16_t>(i % 2 == 0 ? even : odd);
    return l;
}

using BYTES = LANES_OF<int8_t>;

// 3 and 1 in turn: the weights of a sample and its neighbour for the signed
// byte operand of the byte multiply-add.
constexpr BYTES weight_pairs() {
    BYTES b{};
    for (int i = 0; i < 32; ++i) b.lane[i] = static_cast<int8_t>(i % 2 == 0 ? 3 : 1);
    return b;
}

// The shuffle that gives, for each of eight pixels of a row, the low bytes of
// its sample and of the neighbour on its side, from eight 16-bit samples:
// HALF 0 takes pixels 0-7 from s[-1..6], HALF 1 pixels 8-15 from s[1..8].
// Pixel 2k leans on s[k - 1], pixel 2k + 1 on s[k + 1].
constexpr BYTES sample_pairs(int half) {
    BYTES b{};
    for (int i = 0; i < 32; ++i) {
        const int pixel = 8 * half + i % 16 / 2, k = pixel / 2;
        const int sample = i % 2 == 0 ? k : pixel % 2 == 0 ? k - 1 : k + 1;
        const int first = half == 0 ? -1 : 1;  // the sample in lane 0 of the source
        b.lane[i] = static_cast<int8_t>(2 * (sample - first));
    }
    return b;
}

// The writer's constants, read from memory through a pointer the compiler
// cannot see into (see constants()).
struct CONSTANTS {
    LANES low_byte = splat(0xFF), three = splat(3);
    // The filter biases in pixel order, less 16 (2x2) or 4 (2x1) times each
    // offset: 8 and 7 for even and odd pixels under 2x2 luma, 1 and 2 under 2x1.
    LANES cb_bias_2x2 = alternate(pixel::LEFT_BIAS - 16 * kCbOffset, pixel::RIGHT_BIAS - 16 * kCbOffset);
    LANES cr_bias_2x2 = alternate(pixel::LEFT_BIAS - 16 * kCrOffset, pixel::RIGHT_BIAS - 16 * kCrOffset);
    LANES cb_bias_2x1 = alternate(pixel::EVEN_BIAS - 4 * kCbOffset, pixel::ODD_BIAS - 4 * kCbOffset);
    LANES cr_bias_2x1 = alternate(pixel::EVEN_BIAS - 4 * kCrOffset, pixel::ODD_BIAS - 4 * kCrOffset);
    // The horizontal 3:1 weights as byte pairs, and the shuffles that pair the
    // samples for them (see row_sums).
    BYTES weights = weight_pairs(), pair_before = sample_pairs(0), pair_after = sample_pairs(1);
    // The colour formulas' (see red_of).
    LANES red_y = splat(pixel::CENTRED_RED_Y), red_x = splat(pixel::CENTRED_RED_K);
    LANES green_x = splat(pixel::SPLIT_GREEN_CR), green_w = splat(-pixel::GREEN_CB);
    LANES green_bias = splat(pixel::CENTRED_GREEN_BIAS);
    LANES blue_y = splat(pixel::CENTRED_BLUE_Y), blue_w = splat(pixel::CENTRED_BLUE_K);
};

alignas(32) constexpr CONSTANTS kConstants{};

// kConstants, its contents hidden from the optimiser (constant_table_parts.inc).
inline const CONSTANTS& constants() { return hidden(kConstants); }

// One pair of filtered chroma rows in pixel order: pixels 0-7 and 8-15 of both.
struct ROWS {
    __m256i low, high;
};

inline __m256i load16(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The horizontal 3:1 sums of two tile rows at once, in pixel order (pixels 0-7
// in `low`, 8-15 in `high`), the upper row in the low lane and the lower one in
// the high lane. `s` holds the rows' samples, lane 7 of `left` the sample left
// of each row and lane 0 of `right` the one right of it. The byte shuffle
// takes each pixel's sample and its neighbour's as a byte pair (their low
// bytes, as the general writer takes them) and the byte multiply-add weighs
// them 3:1, so the sums come out in pixel order, none above 1020.
inline ROWS row_sums(const CONSTANTS& k, __m256i s, __m256i left, __m256i right) {
    const __m256i before = _mm256_alignr_epi8(s, left, 14);  // s[-1..6]
    const __m256i after = _mm256_alignr_epi8(right, s, 2);   // s[1..8]
    const __m256i weights = lanes(k.weights);
    return {_mm256_maddubs_epi16(_mm256_shuffle_epi8(before, lanes(k.pair_before)), weights),
            _mm256_maddubs_epi16(_mm256_shuffle_epi8(after, lanes(k.pair_after)), weights)};
}

// Rows r and r + 1 of a band's middle block, with the samples beside them from
// the neighbour blocks or, where one is missing, the rows' own end samples.
// The rows are adjacent in memory, and so are those of the neighbour blocks.
inline ROWS tile_rows(const CONSTANTS& k, const int16_t* const band[3], int32_t r) {
    const __m256i s = load16(band[1] + 8 * r);
    const __m256i left = band[0] != nullptr ? load16(band[0] + 8 * r) : _mm256_bslli_epi128(s, 14);
    const __m256i right = band[2] != nullptr ? load16(band[2] + 8 * r) : _mm256_bsrli_epi128(s, 14);
    return row_sums(k, s, left, right);
}

// One tile row as a 128-bit lane, with the samples beside it as tile_rows takes them.
struct ROW_PARTS {
    __m128i s, left, right;
};

inline ROW_PARTS row_parts(const int16_t* const band[3], int32_t r) {
    const __m128i s = load8(band[1] + 8 * r);
    return {s, band[0] != nullptr ? load8(band[0] + 8 * r) : _mm_slli_si128(s, 14),
            band[2] != nullptr ? load8(band[2] + 8 * r) : _mm_srli_si128(s, 14)};
}

// The filtered rows of one chroma component under 2x2 luma, less its offset
// (which `bias` carries), in four steps. Output rows 2r and 2r + 1 weigh the
// horizontal sums of block row r three times with those of the block row above
// it and of the one below it (from the blocks there, or the block's own first
// and last rows where one is missing): (3 centre + other + bias) >> 4. With
// block rows (2j, 2j + 1) in the lanes of `centre`, the rows above them are
// (2j - 1, 2j) and those below (2j + 1, 2j + 2), which are the next step's rows
// above; so step j gives output rows (4j, 4j + 2), then (4j + 1, 4j + 3), for
// one lane permute per half, with 3 centre + bias formed once for both. The
// sums of the two edge rows (the one above the block and the one below it)
// are formed together, one in each lane. The block pointers are copied in, as
// the output stores may alias the record's.
class CHROMA_2X2 {
public:
    CHROMA_2X2(const CONSTANTS& k, const int16_t* const (*n)[3], const LANES& bias)
        : k_(k), middle_{n[1][0], n[1][1], n[1][2]}, bias_(bias), centre_(tile_rows(k, middle_, 0)) {
        const bool up = n[0][1] != nullptr, down = n[2][1] != nullptr;
        const ROW_PARTS top = up ? row_parts(n[0], 7) : row_parts(middle_, 0);
        const ROW_PARTS bottom = down ? row_parts(n[2], 0) : row_parts(middle_, 7);
        edge_ = row_sums(k, pair(top.s, bottom.s), pair(top.left, bottom.left), pair(top.right, bottom.right));
        above_ = {_mm256_permute2x128_si256(edge_.low, centre_.low, 0x20),
                  _mm256_permute2x128_si256(edge_.high, centre_.high, 0x20)};
    }

    // Output rows (4j, 4j + 2) in `upper` and (4j + 1, 4j + 3) in `lower`;
    // then on to step j + 1.
    template <int32_t J>
    void step(ROWS& upper, ROWS& lower) {
        ROWS below, next{};
        if constexpr (J < 3) {
            next = tile_rows(k_, middle_, 2 * J + 2);
            below = {_mm256_permute2x128_si256(centre_.low, next.low, 0x21),
                     _mm256_permute2x128_si256(centre_.high, next.high, 0x21)};
        } else {
            below = {_mm256_permute2x128_si256(centre_.low, edge_.low, 0x31),
                     _mm256_permute2x128_si256(centre_.high, edge_.high, 0x31)};
        }
        const __m256i three = lanes(k_.three), bias = lanes(bias_);
        const __m256i low = _mm256_add_epi16(_mm256_mullo_epi16(centre_.low, three), bias);
        const __m256i high = _mm256_add_epi16(_mm256_mullo_epi16(centre_.high, three), bias);
        upper = {_mm256_srai_epi16(_mm256_add_epi16(low, above_.low), 4),
                 _mm256_srai_epi16(_mm256_add_epi16(high, above_.high), 4)};
        lower = {_mm256_srai_epi16(_mm256_add_epi16(low, below.low), 4),
                 _mm256_srai_epi16(_mm256_add_epi16(high, below.high), 4)};
        above_ = below;
        centre_ = next;
    }

private:
    const CONSTANTS& k_;
    const int16_t* middle_[3];  // the block's band
    const LANES& bias_;
    ROWS centre_, above_, edge_;
};

// Rows 2r and 2r + 1 of one chroma component under 2x1 luma, less its offset:
// the horizontal sums alone, (sum + bias) >> 2.
inline ROWS chroma_2x1(const CONSTANTS& k, const int16_t* const band[3], int32_t r, const LANES& bias) {
    const ROWS sums = tile_rows(k, band, 2 * r);
    return {_mm256_srai_epi16(_mm256_add_epi16(sums.low, lanes(bias)), 2),
            _mm256_srai_epi16(_mm256_add_epi16(sums.high, lanes(bias)), 2)};
}

// The in-place colour form on centred chroma, x = Cr - 108 and w = Cb - 67:
// red_term_centred, green_in_place_centred and blue_term_centred of
// pixel_arithmetic.h, proved there equal to the plain terms for every sample
// (the 73 x - 88 w + 9146 sum stays within -15282..25773). Each colour is its
// own function so that a writer can form one at a time.
inline __m256i red_of(const CONSTANTS& k, __m256i y, __m256i x) {
    return _mm256_add_epi16(_mm256_add_epi16(y, lanes(k.red_y)),
                            _mm256_add_epi16(x, _mm256_mulhrs_epi16(x, lanes(k.red_x))));
}

inline __m256i green_of(const CONSTANTS& k, __m256i y, __m256i w, __m256i x) {
    const __m256i sum = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(x, lanes(k.green_x)), _mm256_mullo_epi16(w, lanes(k.green_w))),
        lanes(k.green_bias));
    return _mm256_sub_epi16(_mm256_add_epi16(y, _mm256_srai_epi16(sum, 8)), x);
}

inline __m256i blue_of(const CONSTANTS& k, __m256i y, __m256i w) {
    return _mm256_add_epi16(_mm256_add_epi16(y, lanes(k.blue_y)),
                            _mm256_add_epi16(w, _mm256_mulhrs_epi16(w, lanes(k.blue_w))));
}

// The first and third bytes of the format's pixels (red and blue, or blue and red).
template <int32_t FORMAT>
inline __m256i first_of(const CONSTANTS& k, __m256i y, __m256i w, __m256i x) {
    return FORMAT == SMOOTH_BGR ? blue_of(k, y, w) : red_of(k, y, x);
}

template <int32_t FORMAT>
inline __m256i third_of(const CONSTANTS& k, __m256i y, __m256i w, __m256i x) {
    return FORMAT == SMOOTH_BGR ? red_of(k, y, x) : blue_of(k, y, w);
}

inline void store_lanes(__m256i v, uint8_t* upper, uint8_t* lower) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(upper), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lower), _mm256_extracti128_si256(v, 1));
}

// Shuffle controls that interleave the three colour planes of sixteen pixels
// into 48 bytes, from the packs
//   P0 = first 0-7, green 0-7;  P1 = third 0-7, first 8-15;  P2 = green 8-15, third 8-15
// (first and third being red and blue in the format's order): control
// [chunk][pack] picks, for each byte of output chunk `chunk`, the byte of pack
// `pack` that belongs there, or zero (0x80). Chunk 0 needs P0 and P1 only,
// chunk 2 P1 and P2 only. Repeated in both 128-bit lanes. A plain array: the
// standard containers' accessors are not inlined into this body everywhere
// (the 32-bit Windows compiler called them in the store loop).
struct PACK_CONTROLS {
    alignas(32) int8_t control[3][3][32];
};

constexpr PACK_CONTROLS make_pack_interleave() {
    PACK_CONTROLS c{};
    for (int chunk = 0; chunk < 3; ++chunk)
        for (int pack = 0; pack < 3; ++pack)
            for (int i = 0; i < 32; ++i) {
                const int at = 16 * chunk + i % 16, pixel = at / 3, plane = at % 3;
                const int low = pixel < 8 ? 0 : 1, index = pixel % 8;
                // Where the plane's pixel is: {pack, byte}.
                int from = -1, byte = 0;
                if (plane == 0) from = low == 0 ? 0 : 1, byte = low == 0 ? index : 8 + index;
                if (plane == 1) from = low == 0 ? 0 : 2, byte = low == 0 ? 8 + index : index;
                if (plane == 2) from = low == 0 ? 1 : 2, byte = low == 0 ? index : 8 + index;
                c.control[chunk][pack][i] = from == pack ? static_cast<int8_t>(byte) : static_cast<int8_t>(-128);
            }
    return c;
}

constexpr PACK_CONTROLS kPackInterleave = make_pack_interleave();

inline __m256i pack_control(int chunk, int pack) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(kPackInterleave.control[chunk][pack]));
}

// Converts and stores two output rows: `left` and `right` are the luma block
// rows of the upper output row, BELOW samples on those of the lower one. The
// colours are formed in the order the three 16-byte chunks of each row take
// them, and each chunk is stored once whole, so that few registers are live at
// any point: the 32-bit build has eight.
template <int32_t FORMAT, int32_t BELOW>
inline void store_rows(const CONSTANTS& k, const int16_t* left, const int16_t* right, const ROWS& cb, const ROWS& cr,
                       uint8_t* upper, uint8_t* lower) {
    const auto luma = [&k](const int16_t* p) {
        if constexpr (BELOW == 8) return _mm256_and_si256(load16(p), lanes(k.low_byte));
        return _mm256_and_si256(pair(load8(p), load8(p + BELOW)), lanes(k.low_byte));
    };
    // Pixels 0-7 (a) and 8-15 (b) of each row.
    const __m256i y_a = luma(left);
    if constexpr (FORMAT == SMOOTH_QUAD) {
        const __m256i y_b = luma(right);
        const __m256i first =
            _mm256_packus_epi16(first_of<FORMAT>(k, y_a, cb.low, cr.low), first_of<FORMAT>(k, y_b, cb.high, cr.high));
        const __m256i green = _mm256_packus_epi16(green_of(k, y_a, cb.low, cr.low), green_of(k, y_b, cb.high, cr.high));
        const __m256i front_low = _mm256_unpacklo_epi8(first, green), front_high = _mm256_unpackhi_epi8(first, green);
        const __m256i third =
            _mm256_packus_epi16(third_of<FORMAT>(k, y_a, cb.low, cr.low), third_of<FORMAT>(k, y_b, cb.high, cr.high));
        const __m256i opaque = _mm256_set1_epi8(-1);
        const __m256i back_low = _mm256_unpacklo_epi8(third, opaque), back_high = _mm256_unpackhi_epi8(third, opaque);
        store_lanes(_mm256_unpacklo_epi16(front_low, back_low), upper, lower);
        store_lanes(_mm256_unpackhi_epi16(front_low, back_low), upper + 16, lower + 16);
        store_lanes(_mm256_unpacklo_epi16(front_high, back_high), upper + 32, lower + 32);
        store_lanes(_mm256_unpackhi_epi16(front_high, back_high), upper + 48, lower + 48);
    } else {
        // The packs P0 = first a, green a; P1 = third a, first b; P2 = green b, third b.
        const __m256i p0 =
            _mm256_packus_epi16(first_of<FORMAT>(k, y_a, cb.low, cr.low), green_of(k, y_a, cb.low, cr.low));
        __m256i chunk0 = _mm256_shuffle_epi8(p0, pack_control(0, 0));
        __m256i chunk1 = _mm256_shuffle_epi8(p0, pack_control(1, 0));
        const __m256i y_b = luma(right);
        const __m256i p1 =
            _mm256_packus_epi16(third_of<FORMAT>(k, y_a, cb.low, cr.low), first_of<FORMAT>(k, y_b, cb.high, cr.high));
        chunk0 = _mm256_or_si256(chunk0, _mm256_shuffle_epi8(p1, pack_control(0, 1)));
        store_lanes(chunk0, upper, lower);
        chunk1 = _mm256_or_si256(chunk1, _mm256_shuffle_epi8(p1, pack_control(1, 1)));
        __m256i chunk2 = _mm256_shuffle_epi8(p1, pack_control(2, 1));
        const __m256i p2 =
            _mm256_packus_epi16(green_of(k, y_b, cb.high, cr.high), third_of<FORMAT>(k, y_b, cb.high, cr.high));
        chunk1 = _mm256_or_si256(chunk1, _mm256_shuffle_epi8(p2, pack_control(1, 2)));
        store_lanes(chunk1, upper + 16, lower + 16);
        chunk2 = _mm256_or_si256(chunk2, _mm256_shuffle_epi8(p2, pack_control(2, 2)));
        store_lanes(chunk2, upper + 32, lower + 32);
    }
}

// The record's luma and output, copied out of it: the output stores may alias it.
struct TARGET {
    const int16_t* luma;
    uint8_t* out;
    intptr_t stride;

    // Output row `y`.
    uint8_t* row(int32_t y) const {
        return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(out) +
                                          static_cast<uintptr_t>(stride) * static_cast<uintptr_t>(y));
    }
};

// The chroma of the whole MCU is filtered before the first store, so that all
// the filter's loads issue ahead of the output stores. Within whole decodes
// this measured faster than filtering step by step between the stores (and no
// slower with everything in cache), for the price of keeping the filtered rows
// on the stack. The 32-bit build unrolls the store loops, so that the filtered
// rows are read at fixed stack offsets straight into the colour arithmetic
// (rolled, it copied each one to another stack slot first); the 64-bit build
// keeps them rolled, as the unrolled writer measured slower within whole
// decodes (its code crowds the entropy decoder's and the transform's).
#if defined(__i386__)
#define VANTOREL_STORE_LOOP _Pragma("GCC unroll 4")
#else
#define VANTOREL_STORE_LOOP
#endif
template <int32_t V, int32_t FORMAT>
void write(const SMOOTHED_MCU& m) {
    const CONSTANTS& k = constants();
    const TARGET t{m.luma, m.out, m.stride};
    const AHEAD ahead = ahead_of(m);
    ROWS cb[4 * V], cr[4 * V];
    if constexpr (V == 2) {
        // cb[2j] and cb[2j + 1]: output rows (4j, 4j + 2) and (4j + 1, 4j + 3).
        // One component after the other, so that only one filter's rows are live.
        {
            CHROMA_2X2 cb_filter(k, m.cb, k.cb_bias_2x2);
            cb_filter.step<0>(cb[0], cb[1]);
            cb_filter.step<1>(cb[2], cb[3]);
            cb_filter.step<2>(cb[4], cb[5]);
            cb_filter.step<3>(cb[6], cb[7]);
        }
        {
            CHROMA_2X2 cr_filter(k, m.cr, k.cr_bias_2x2);
            cr_filter.step<0>(cr[0], cr[1]);
            cr_filter.step<1>(cr[2], cr[3]);
            cr_filter.step<2>(cr[4], cr[5]);
            cr_filter.step<3>(cr[6], cr[7]);
        }
        VANTOREL_STORE_LOOP
        for (int32_t j = 0; j < 4; ++j) {
            for (int32_t y = 4 * j; y < 4 * j + 4; ++y) ahead.row(y);
            // Luma rows of the top (j < 2) or bottom pair of blocks.
            const int16_t* left = t.luma + (j / 2) * 128 + (j % 2) * 32;
            store_rows<FORMAT, 16>(k, left, left + 64, cb[2 * j], cr[2 * j], t.row(4 * j), t.row(4 * j + 2));
            store_rows<FORMAT, 16>(k, left + 8, left + 72, cb[2 * j + 1], cr[2 * j + 1], t.row(4 * j + 1),
                                   t.row(4 * j + 3));
        }
    } else {
        const int16_t* const cb_band[3] = {m.cb[1][0], m.cb[1][1], m.cb[1][2]};
        const int16_t* const cr_band[3] = {m.cr[1][0], m.cr[1][1], m.cr[1][2]};
        for (int32_t r = 0; r < 4; ++r) {
            cb[r] = chroma_2x1(k, cb_band, r, k.cb_bias_2x1);
            cr[r] = chroma_2x1(k, cr_band, r, k.cr_bias_2x1);
        }
        VANTOREL_STORE_LOOP
        for (int32_t r = 0; r < 4; ++r) {
            ahead.row(2 * r);
            ahead.row(2 * r + 1);
            const int16_t* left = t.luma + 16 * r;
            store_rows<FORMAT, 8>(k, left, left + 64, cb[r], cr[r], t.row(2 * r), t.row(2 * r + 1));
        }
    }
}

}  // namespace

#undef VANTOREL_STORE_LOOP

VANTOREL_SMOOTHED_ENTRY(write_smoothed_avx2)

}  // namespace vantorel::x86

VANTOREL_TARGET_END

#endif
