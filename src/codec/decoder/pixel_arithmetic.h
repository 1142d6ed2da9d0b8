// The output half's pixel arithmetic, in one place: the YCbCr to RGB terms in
// both green forms, the clamp, the triangle-filter weights, and every folded
// form a fast writer computes instead of the plain formula. colour.cpp proves
// each folded form equal to its plain formula over every input it can meet
// (samples 0..255); the packed bodies in x86/ name the form they implement.
//
// Colour (fixed point, 8 fraction bits; >> is an arithmetic shift, a floor):
//   red term   (359 Cr - 45813) >> 8          359/256 = 1.40234
//   green term (88 Cb + 183 Cr - 34806) >> 8  88/256 = 0.34375, 183/256 = 0.71484
//   blue term  (454 Cb - 57937) >> 8          454/256 = 1.77344
// The offsets are exactly 45813, 34806 and 57937 (not 128 x weight + 1/2).
// R = Y + red, B = Y + blue, each clamped to 0..255. Green has two forms:
//   kernel form    G = Y - ((88 Cb + 183 Cr - 34806) >> 8)   (the fixed members)
//   in-place form  G = Y + ((34806 - 88 Cb - 183 Cr) >> 8)   (the passes over
//                  placed pixels and every writer that gives their bytes)
// The in-place G is one lower whenever 88 Cb + 183 Cr - 34806 is not a multiple
// of 256; both are kept on purpose.
#pragma once

#include <cstdint>

namespace vantorel::pixel {

inline constexpr int32_t RED_CR = 359, RED_OFFSET = 45813;
inline constexpr int32_t GREEN_CB = 88, GREEN_CR = 183, GREEN_OFFSET = 34806;
inline constexpr int32_t BLUE_CB = 454, BLUE_OFFSET = 57937;

// A sample's byte: the transforms deliver 0..255 in 16-bit cells and writers
// store the low byte whatever the cell holds.
constexpr uint8_t low_byte(int32_t sample) { return static_cast<uint8_t>(sample); }
constexpr uint8_t clamp_byte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

constexpr int32_t red_term(int32_t cr) { return (RED_CR * cr - RED_OFFSET) >> 8; }
constexpr int32_t blue_term(int32_t cb) { return (BLUE_CB * cb - BLUE_OFFSET) >> 8; }
// Subtracted from Y in the kernel form.
constexpr int32_t green_term(int32_t cb, int32_t cr) { return (GREEN_CB * cb + GREEN_CR * cr - GREEN_OFFSET) >> 8; }
// Added to Y in the in-place form.
constexpr int32_t green_in_place(int32_t cb, int32_t cr) {
    return (GREEN_OFFSET - GREEN_CB * cb - GREEN_CR * cr) >> 8;
}

struct RGB {
    uint8_t r, g, b;
};
constexpr RGB convert_kernel_form(int32_t y, int32_t cb, int32_t cr) {
    return RGB{clamp_byte(y + red_term(cr)), clamp_byte(y - green_term(cb, cr)), clamp_byte(y + blue_term(cb))};
}
constexpr RGB convert_in_place(int32_t y, int32_t cb, int32_t cr) {
    return RGB{clamp_byte(y + red_term(cr)), clamp_byte(y + green_in_place(cb, cr)), clamp_byte(y + blue_term(cb))};
}

// --- triangle filter ----------------------------------------------------------
// 2 x 1: sample s gives pixels 2k and 2k + 1, each leaning a quarter towards the
// neighbour on its side.
inline constexpr int32_t EVEN_BIAS = 1, ODD_BIAS = 2;
constexpr int32_t triangle_even(int32_t s, int32_t left) { return (3 * s + left + EVEN_BIAS) >> 2; }
constexpr int32_t triangle_odd(int32_t s, int32_t right) { return (3 * s + right + ODD_BIAS) >> 2; }
// 2 x 2: weights 9, 3, 3, 1 over the sample, its neighbour across on the pixel's
// side, its neighbour up or down and the diagonal one; the left pixel of each
// pair rounds with 8, the right one with 7. Written as 3 x (3 c + side) plus
// (3 v + diagonal), the row sums the fast writers build once per tile row.
inline constexpr int32_t LEFT_BIAS = 8, RIGHT_BIAS = 7;
constexpr int32_t triangle_2x2(int32_t c, int32_t side, int32_t vertical, int32_t diagonal, int32_t bias) {
    return (9 * c + 3 * side + 3 * vertical + diagonal + bias) >> 4;
}

// --- folded forms --------------------------------------------------------------
// Each moves a multiple of 256 out of the floor so that every intermediate of
// samples 0..255 fits a signed 16-bit lane. T is int16_t, int32_t or a vector
// of 16-bit lanes; the operators alone are used. Always inlined, so that a
// vector form takes the instruction set of the body it serves (the 32-bit
// build compiles its vector bodies for SSE2 alone) and no out-of-line copy of
// a vector form exists.
//   red    Cr - 179 + ((103 Cr + 11) >> 8)            = red_term(Cr)
//   green  Cr - 136 + ((88 Cb - 73 Cr + 10) >> 8)     = green_term(Cb, Cr)
//   green  136 - Cr + ((73 Cr - 88 Cb - 10) >> 8)     = green_in_place(Cb, Cr)
//   blue   2 Cb - 227 + ((175 - 58 Cb) >> 8)          = blue_term(Cb)
inline constexpr int32_t SPLIT_RED_CR = 103, SPLIT_RED_ROUND = 11, SPLIT_RED_BIAS = 179;
inline constexpr int32_t SPLIT_GREEN_CR = 73, SPLIT_GREEN_ROUND = 10, SPLIT_GREEN_BIAS = 136;
inline constexpr int32_t SPLIT_BLUE_CB = 58, SPLIT_BLUE_ROUND = 175, SPLIT_BLUE_BIAS = 227;
template <typename T>
[[gnu::always_inline]] constexpr T red_term_16(T cr) {
    return T(cr - SPLIT_RED_BIAS + T(T(cr * SPLIT_RED_CR + SPLIT_RED_ROUND) >> 8));
}
template <typename T>
[[gnu::always_inline]] constexpr T green_term_16(T cb, T cr) {
    return T(cr - SPLIT_GREEN_BIAS + T(T(cb * GREEN_CB - cr * SPLIT_GREEN_CR + SPLIT_GREEN_ROUND) >> 8));
}
template <typename T>
[[gnu::always_inline]] constexpr T green_in_place_16(T cb, T cr) {
    return T(SPLIT_GREEN_BIAS - cr + T(T(cr * SPLIT_GREEN_CR - cb * GREEN_CB - SPLIT_GREEN_ROUND) >> 8));
}
template <typename T>
[[gnu::always_inline]] constexpr T blue_term_16(T cb) {
    return T(cb + cb - SPLIT_BLUE_BIAS + T(T(SPLIT_BLUE_ROUND - cb * SPLIT_BLUE_CB) >> 8));
}
// Y (0..255) plus a term clamped to 0..255 in the same lanes: the sum stays
// within -256..511.
template <typename T>
[[gnu::always_inline]] constexpr T clamp_16(T v) {
    v = v < 0 ? T{} : v;
    return v > 255 ? T(T{} + 255) : v;
}

// The in-place forms as unsigned 16-bit sums with Y, for lanes that clamp with
// one signed compare: every sum is below 2^15 and the sum less its bias is Y
// plus the in-place term (the triangle-filtered writers).
//   red    Y + Cr + ((103 Cr + 11) >> 8)                   less 179
//   green  Y + ((22774 - 88 Cb + 73 Cr) >> 8) + 302 - Cr   less 255
//   blue   Y + 2 Cb + ((15023 - 58 Cb) >> 8)               less 285
inline constexpr int32_t RED_SUM_BIAS = SPLIT_RED_BIAS, GREEN_SUM_BIAS = 255, BLUE_SUM_BIAS = 285;
inline constexpr int32_t GREEN_SUM_OFFSET = 22774, GREEN_SUM_EXCESS = 302, BLUE_SUM_OFFSET = 15023;
constexpr uint16_t red_sum(uint16_t y, uint16_t cr) {
    return static_cast<uint16_t>(y + cr + (static_cast<uint16_t>(SPLIT_RED_CR * cr + SPLIT_RED_ROUND) >> 8));
}
constexpr uint16_t green_sum(uint16_t y, uint16_t cb, uint16_t cr) {
    return static_cast<uint16_t>(
        y + (static_cast<uint16_t>(GREEN_SUM_OFFSET - GREEN_CB * cb + SPLIT_GREEN_CR * cr) >> 8) + GREEN_SUM_EXCESS - cr);
}
constexpr uint16_t blue_sum(uint16_t y, uint16_t cb) {
    return static_cast<uint16_t>(y + 2 * cb + (static_cast<uint16_t>(BLUE_SUM_OFFSET - SPLIT_BLUE_CB * cb) >> 8));
}
// sum - BIAS clamped to 0..255, for sums below 2^15.
template <int32_t BIAS>
constexpr uint16_t clamp_less(uint16_t sum) {
    const auto s = static_cast<int16_t>(static_cast<int16_t>(sum) - BIAS);
    return static_cast<uint16_t>(s < 0 ? 0 : s > 255 ? 255 : s);
}

// The red and blue terms as the high half of one 16-bit product (the packed
// kernels' multiply-high): 32 x 2872 = 359 x 256 and 256 x 454, with offsets
// that floor like the plain ones for every sample.
inline constexpr int32_t HIGH_RED_SHIFT = 5, HIGH_RED_ROUND = 1, HIGH_RED_FACTOR = 2872;
inline constexpr int32_t HIGH_BLUE_SHIFT = 8, HIGH_BLUE_ROUND = 99;
static_assert(HIGH_RED_FACTOR << HIGH_RED_SHIFT == RED_CR << 8);
constexpr int32_t red_term_high_half(int32_t cr) {
    return ((((cr << HIGH_RED_SHIFT) + HIGH_RED_ROUND) * HIGH_RED_FACTOR) >> 16) - SPLIT_RED_BIAS;
}
constexpr int32_t blue_term_high_half(int32_t cb) {  // unsigned product
    return static_cast<int32_t>((static_cast<uint32_t>((cb << HIGH_BLUE_SHIFT) + HIGH_BLUE_ROUND) *
                                 static_cast<uint32_t>(BLUE_CB)) >> 16) - SPLIT_BLUE_BIAS;
}

// The in-place forms on centred chroma, x = Cr - 108 (-108..147) and
// w = Cb - 67 (-67..188), with the rounding multiply-high (v K + 2^14) >> 15
// standing for (103 x + 127) >> 8 and (198 w + 129) >> 8 (the 256-bit
// triangle-filtered writer):
//   red    Y - 28 + x + ((x 13182 + 2^14) >> 15)
//   green  Y - x + ((73 x - 88 w + 9146) >> 8)
//   blue   Y - 108 + w + ((w 25344 + 2^14) >> 15)
inline constexpr int32_t CENTRE_CR = 108, CENTRE_CB = 67;
inline constexpr int32_t CENTRED_RED_Y = -28, CENTRED_RED_K = 13182;
inline constexpr int32_t CENTRED_GREEN_BIAS = 9146;
inline constexpr int32_t CENTRED_BLUE_Y = -108, CENTRED_BLUE_K = 25344;
constexpr int32_t rounded_high(int32_t v, int32_t k) { return (v * k + (1 << 14)) >> 15; }
constexpr int32_t red_term_centred(int32_t x) { return CENTRED_RED_Y + x + rounded_high(x, CENTRED_RED_K); }
constexpr int32_t green_in_place_centred(int32_t w, int32_t x) {
    return -x + ((SPLIT_GREEN_CR * x - GREEN_CB * w + CENTRED_GREEN_BIAS) >> 8);
}
constexpr int32_t blue_term_centred(int32_t w) { return CENTRED_BLUE_Y + w + rounded_high(w, CENTRED_BLUE_K); }

// --- the proofs (run by static_assert in colour.cpp) ----------------------------
// Every folded red and blue term against the plain one, for every sample.
constexpr bool red_and_blue_forms_hold() {
    for (int32_t c = 0; c < 256; ++c) {
        if (red_term_16<int32_t>(c) != red_term(c) || blue_term_16<int32_t>(c) != blue_term(c)) return false;
        if (red_term_high_half(c) != red_term(c) || blue_term_high_half(c) != blue_term(c)) return false;
        if (red_term_centred(c - CENTRE_CR) != red_term(c) || blue_term_centred(c - CENTRE_CB) != blue_term(c)) return false;
        const auto v = static_cast<uint16_t>(c);
        for (int32_t y = 0; y <= 255; y += 255) {
            const auto l = static_cast<uint16_t>(y);
            if (red_sum(l, v) - RED_SUM_BIAS != y + red_term(c) || red_sum(l, v) >= 32768) return false;
            if (blue_sum(l, v) - BLUE_SUM_BIAS != y + blue_term(c) || blue_sum(l, v) >= 32768) return false;
        }
    }
    return true;
}
// Every folded green term against the plain one, for Cb in [first, end) and
// every Cr (split so that no one check exceeds a compiler's evaluation budget).
// A sum that holds for Y = 0 and Y = 255 holds between them: it grows with Y one
// for one.
constexpr bool green_forms_hold(int32_t first, int32_t end) {
    for (int32_t cb = first; cb < end; ++cb)
        for (int32_t cr = 0; cr < 256; ++cr) {
            const int32_t kernel = green_term(cb, cr), in_place = green_in_place(cb, cr);
            if (green_term_16<int32_t>(cb, cr) != kernel || green_in_place_16<int32_t>(cb, cr) != in_place) return false;
            if (green_in_place_centred(cb - CENTRE_CB, cr - CENTRE_CR) != in_place) return false;
            const auto b = static_cast<uint16_t>(cb), r = static_cast<uint16_t>(cr);
            if (green_sum(0, b, r) - GREEN_SUM_BIAS != in_place) return false;
            if (green_sum(255, b, r) != green_sum(0, b, r) + 255 || green_sum(255, b, r) >= 32768) return false;
        }
    return true;
}

}  // namespace vantorel::pixel
