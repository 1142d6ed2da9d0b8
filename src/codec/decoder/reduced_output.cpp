// The writers of reads at 1/2, 1/4 and 1/8 scale. The inverse transform has
// already shrunk every block to n x n samples (n = 4, 2, 1), so an MCU is
// written the way a full-scale one is, only smaller: write_scaled_mcu routes it
// to the general writer, the plain copy and the in-place colour pass of
// colour.cpp with blocks of n x n samples.
//
// Beside the routing, this file keeps the routines for wholly visible MCUs of
// the common photographs (YCbCr, one luma component, two 1x1 chroma
// components, to three-byte BGR or RGB or four-byte RGB + 255): each pixel
// takes its luma sample and the chroma samples that cover it and is converted
// at once, with the in-place green form, giving the bytes of the general writer
// followed by the in-place pass. The output step hands them whole MCUs; cut
// ones take the general route.
// The 32-bit x86 build compiles the vector form below for SSE2 alone, while
// the folded colour forms of pixel_arithmetic.h keep the baseline flags; the
// compiler notes that their vector forms would return vectors differently
// there. They are always inlined into the SSE2 bodies, so the note is beside
// the point and quietened for this file.
#if defined(__i386__) && !defined(__SSE2__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#include <cstring>
#include <utility>

#include "codec/codec.h"
#include "codec/decoder/decoder.h"
#include "codec/decoder/pixel_arithmetic.h"
#include "codec/decoder/reduced_sizes.h"
#include "codec/decoder/x86/x86_stages.h"

namespace vantorel {

namespace {

// output_start is image row 0: the first buffer row, or the last one of a
// bottom-up DIB (whose stride is then negative).
bool dib_ready(const JPEG_PROPERTIES* props) {
    return props->output_start != nullptr && props->dib_channels >= 1 && props->dib_width >= 1;
}

// 1, 2 or 4 as a shift; -1 for any other value.
int32_t shift_of(int32_t value) {
    switch (value) {
        case 1: return 0;
        case 2: return 1;
        case 4: return 2;
        default: return -1;
    }
}

// ---------------------------------------------------------------------------
// Whole MCUs of the common samplings
// ---------------------------------------------------------------------------
// An MCU that is wholly visible, with luma sampled 1x1, 1x2, 2x1 or 2x2 and
// blocks of 4 or 2 samples a side, is 4 or 8 pixels wide. Where the processor
// packs them it is worked eight pixels at a time (one row of 8, or two rows of
// 4) in vectors of the compiler, with the sampling fixed at compile time so
// that every gather, spread and store is a constant move; the colour terms are
// worked once per chroma sample row. x86-64 has SSE2 throughout. The 32-bit
// x86 build's baseline processor has no packed registers, where the compiler
// would work the vectors lane by lane, slower than the pixel loop below: there
// the vector form is compiled for SSE2 and taken where choose_reduced_lanes
// says the processor has it, and the pixel loop serves those samplings
// elsewhere (and on every other processor).
#if defined(__x86_64__) && defined(__SSE2__)
#define VANTOREL_WHOLE_MCU_LANES 1
#define VANTOREL_LANES_COMPILED_FOR_SSE2 0
#elif defined(__i386__) && (defined(__GNUC__) || defined(__clang__))
#define VANTOREL_WHOLE_MCU_LANES 1
#if defined(__SSE2__)
#define VANTOREL_LANES_COMPILED_FOR_SSE2 0
#else
#define VANTOREL_LANES_COMPILED_FOR_SSE2 1
#endif
#else
#define VANTOREL_WHOLE_MCU_LANES 0
#define VANTOREL_LANES_COMPILED_FOR_SSE2 0
#endif

using WholeMcuWriter = void (*)(const int16_t* luma, const int16_t* cb, const int16_t* cr, uint8_t* out,
                                intptr_t stride);

#if VANTOREL_WHOLE_MCU_LANES
#if VANTOREL_LANES_COMPILED_FOR_SSE2
VANTOREL_TARGET_BEGIN("sse2")
#endif
using Lanes16 = int16_t __attribute__((vector_size(16)));
using Words = uint32_t __attribute__((vector_size(16)));
using Pairs = uint64_t __attribute__((vector_size(16)));

// The same sixteen bytes as another lane type.
template <typename TO, typename FROM>
inline TO lanes_as(FROM v) {
    static_assert(sizeof(TO) == sizeof(FROM), "same width");
    return (TO)v;
}

struct TERM_LANES {
    Lanes16 red, green, blue;
};

// The terms of eight chroma samples, each taken as its low byte, in the 16-bit
// folded forms of pixel_arithmetic.h.
inline TERM_LANES term_lanes(Lanes16 cb, Lanes16 cr) {
    cb &= 0xFF;
    cr &= 0xFF;
    return TERM_LANES{pixel::red_term_16(cr), pixel::green_in_place_16(cb, cr), pixel::blue_term_16(cb)};
}

// The low byte of luma plus a term, clamped to 0..255 (the sum fits 16 bits).
inline Lanes16 clamped_lanes(Lanes16 luma, Lanes16 term) { return pixel::clamp_16(luma + term); }

inline uint64_t load_u64(const int16_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t load_u32(const int16_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <int32_t MAX_H, int32_t MAX_V, int32_t N, int32_t RX, int32_t RY>
struct WHOLE_MCU {
    static constexpr int32_t WIDTH = MAX_H * N;
    static constexpr int32_t HEIGHT = MAX_V * N;
    static_assert(WIDTH == 4 || WIDTH == 8, "eight pixels make whole rows");
    static constexpr int32_t VECTORS = WIDTH * HEIGHT / 8;
    // Chroma rows per term vector: two rows of four samples when the rows of
    // a pixel vector take different chroma rows, else one row of eight.
    static constexpr int32_t CHROMA_ROWS = (WIDTH == 4 && RY == 0) ? 2 : 1;
    static constexpr int32_t TERM_VECTORS = (HEIGHT >> RY) / CHROMA_ROWS;
    static_assert((WIDTH >> RX) * CHROMA_ROWS <= 8, "a term vector holds the samples of its rows");

    // Pixel `lane` of pixel vector v: its position in the MCU, and the term
    // vector and lane of the chroma sample that covers it.
    static constexpr int32_t x_of(int32_t v, int32_t lane) { return (8 * v + lane) % WIDTH; }
    static constexpr int32_t y_of(int32_t v, int32_t lane) { return (8 * v + lane) / WIDTH; }
    static constexpr int32_t term_vector(int32_t v) { return (y_of(v, 0) >> RY) / CHROMA_ROWS; }
    static constexpr int32_t term_lane(int32_t v, int32_t lane) {
        return ((y_of(v, lane) >> RY) % CHROMA_ROWS) * 4 + (x_of(v, lane) >> RX);
    }
    static constexpr bool one_term_vector(int32_t v) {
        for (int32_t lane = 0; lane < 8; ++lane)
            if (((y_of(v, lane) >> RY) / CHROMA_ROWS) != term_vector(v)) return false;
        return true;
    }

    // The start of the N luma samples of pixel (x, y), a multiple of N across.
    static constexpr int32_t luma_at(int32_t x, int32_t y) {
        return 64 * ((y / N) * MAX_H + x / N) + 8 * (y % N);
    }

    template <int32_t V>
    static Lanes16 luma_lanes(const int16_t* luma) {
        if constexpr (N == 4) {
            const Pairs p{load_u64(luma + luma_at(x_of(V, 0), y_of(V, 0))),
                          load_u64(luma + luma_at(x_of(V, 4), y_of(V, 4)))};
            return lanes_as<Lanes16>(p);
        } else {
            const Words w{load_u32(luma + luma_at(x_of(V, 0), y_of(V, 0))),
                          load_u32(luma + luma_at(x_of(V, 2), y_of(V, 2))),
                          load_u32(luma + luma_at(x_of(V, 4), y_of(V, 4))),
                          load_u32(luma + luma_at(x_of(V, 6), y_of(V, 6)))};
            return lanes_as<Lanes16>(w);
        }
    }

    // Chroma samples of term vector j: chroma row j, or the first four samples
    // of rows 2j and 2j + 1.
    static Lanes16 chroma_lanes(const int16_t* block, int32_t j) {
        if constexpr (CHROMA_ROWS == 1) {
            Lanes16 v;
            std::memcpy(&v, block + 8 * j, sizeof v);
            return v;
        } else {
            const Pairs p{load_u64(block + 16 * j), load_u64(block + 16 * j + 8)};
            return lanes_as<Lanes16>(p);
        }
    }

    template <int32_t V>
    static Lanes16 spread(Lanes16 terms) {
        static_assert(one_term_vector(V), "a pixel vector takes one term vector");
        return __builtin_shufflevector(terms, terms, term_lane(V, 0), term_lane(V, 1), term_lane(V, 2),
                                       term_lane(V, 3), term_lane(V, 4), term_lane(V, 5), term_lane(V, 6),
                                       term_lane(V, 7));
    }
};

// Four converted pixels, byte 0 lowest (255 in byte 3 for four-byte pixels),
// to `to`. Three-byte pixels go as two 8-byte stores of two pixels each, the
// second one's last two bytes falling on the next pixel, which is stored
// after it; when these are the last pixels of the row the second pair is
// stored as exactly its six bytes.
template <int32_t CHANNELS, bool LAST>
inline void store_four(uint8_t* to, Words words) {
    if constexpr (CHANNELS == 4) {
        std::memcpy(to, &words, sizeof words);
    } else {
        const Pairs p = lanes_as<Pairs>(words);
        const Pairs packed = (p & 0xFFFFFFu) | ((p >> 8) & 0xFFFFFF000000u);
        const uint64_t first = packed[0], second = packed[1];
        std::memcpy(to, &first, 8);
        if constexpr (LAST) {
            const auto low = static_cast<uint32_t>(second);
            const auto high = static_cast<uint16_t>(second >> 32);
            std::memcpy(to + 6, &low, 4);
            std::memcpy(to + 10, &high, 2);
        } else {
            std::memcpy(to + 6, &second, 8);
        }
    }
}

// Eight pixels from their luma samples (the low bytes are taken) and the
// colour terms that go with them: one row of eight at `row` (WIDE), or two
// rows of four, the second `stride` further on. Nothing is stored past the
// eighth pixel of a row of eight or the fourth of a row of four.
template <int32_t CHANNELS, int32_t RED, bool WIDE>
inline void store_eight(Lanes16 luma, Lanes16 red, Lanes16 green, Lanes16 blue, uint8_t* row, intptr_t stride) {
    const Lanes16 y = luma & 0xFF;
    const Lanes16 r = clamped_lanes(y, red);
    const Lanes16 g = clamped_lanes(y, green);
    const Lanes16 b = clamped_lanes(y, blue);
    const Lanes16 low = (RED == 0 ? r : b) | g << 8;
    const Lanes16 high = (RED == 0 ? b : r) | (CHANNELS == 4 ? int16_t(0xFF00) : int16_t(0));
    const Lanes16 first = __builtin_shufflevector(low, high, 0, 8, 1, 9, 2, 10, 3, 11);
    const Lanes16 second = __builtin_shufflevector(low, high, 4, 12, 5, 13, 6, 14, 7, 15);
    if constexpr (WIDE) {
        store_four<CHANNELS, false>(row, lanes_as<Words>(first));
        store_four<CHANNELS, true>(row + 4 * CHANNELS, lanes_as<Words>(second));
    } else {
        store_four<CHANNELS, true>(row, lanes_as<Words>(first));
        store_four<CHANNELS, true>(row + stride, lanes_as<Words>(second));
    }
}

template <typename MCU, int32_t CHANNELS, int32_t RED, int32_t V>
inline void convert_vector(const int16_t* luma, const TERM_LANES* terms, uint8_t* out, intptr_t stride) {
    const TERM_LANES& t = terms[MCU::term_vector(V)];
    const int32_t x = MCU::x_of(V, 0), y0 = MCU::y_of(V, 0);
    store_eight<CHANNELS, RED, MCU::WIDTH == 8>(MCU::template luma_lanes<V>(luma), MCU::template spread<V>(t.red),
                                                 MCU::template spread<V>(t.green), MCU::template spread<V>(t.blue),
                                                 out + static_cast<intptr_t>(y0) * stride + CHANNELS * x, stride);
}

template <typename MCU, int32_t CHANNELS, int32_t RED, int32_t... V>
inline void convert_vectors(const int16_t* luma, const TERM_LANES* terms, uint8_t* out, intptr_t stride,
                            std::integer_sequence<int32_t, V...>) {
    (convert_vector<MCU, CHANNELS, RED, V>(luma, terms, out, stride), ...);
}

// Writes a wholly visible MCU whose top-left pixel is at `out`. Called through
// a pointer from code of the baseline flags: a 32-bit caller may hand over a
// stack aligned to 4 bytes only, so there it realigns its frame.
template <typename MCU, int32_t CHANNELS, int32_t RED>
VANTOREL_REALIGN void write_whole_mcu(const int16_t* luma, const int16_t* cb, const int16_t* cr, uint8_t* out, intptr_t stride) {
    TERM_LANES terms[MCU::TERM_VECTORS];
    for (int32_t j = 0; j < MCU::TERM_VECTORS; ++j)
        terms[j] = term_lanes(MCU::chroma_lanes(cb, j), MCU::chroma_lanes(cr, j));
    convert_vectors<MCU, CHANNELS, RED>(luma, terms, out, stride,
                                        std::make_integer_sequence<int32_t, MCU::VECTORS>{});
}

template <typename MCU>
WholeMcuWriter whole_mcu_writer_for(int32_t channels, COLOR_SPACE dib) {
    if (channels == 4) return write_whole_mcu<MCU, 4, 0>;
    return dib == CS_BGR ? write_whole_mcu<MCU, 3, 2> : write_whole_mcu<MCU, 3, 0>;
}

// The triangle filter of eight pixels: `cur` holds the sample of each pixel,
// `side` the one on its side (left for even pixels, right for odd ones).
inline Lanes16 filtered_lanes(Lanes16 cur, Lanes16 side) {
    const Lanes16 bias{pixel::EVEN_BIAS, pixel::ODD_BIAS, pixel::EVEN_BIAS, pixel::ODD_BIAS,
                       pixel::EVEN_BIAS, pixel::ODD_BIAS, pixel::EVEN_BIAS, pixel::ODD_BIAS};
    return (cur * 3 + side + bias) >> 2;
}

// The samples of one component of a 2x1 MCU at 1/2 scale, row y, filtered
// into eight pixels; the neighbours' samples past the ends, or the row's own
// end samples.
inline Lanes16 filtered_row_of_4(const int16_t* const (&c)[3], int32_t y) {
    const Lanes16 s = lanes_as<Lanes16>(Pairs{load_u64(c[1] + 8 * y), 0}) & 0xFF;
    const Lanes16 ends{static_cast<int16_t>(c[0] != nullptr ? c[0][8 * y + 3] & 0xFF : s[0]),
                       static_cast<int16_t>(c[2] != nullptr ? c[2][8 * y] & 0xFF : s[3])};
    return filtered_lanes(__builtin_shufflevector(s, s, 0, 0, 1, 1, 2, 2, 3, 3),
                          __builtin_shufflevector(s, ends, 8, 1, 0, 2, 1, 3, 2, 9));
}

// The same at 1/4 scale for rows y and y + 1, four pixels each.
inline Lanes16 filtered_rows_of_2(const int16_t* const (&c)[3], int32_t y) {
    const Lanes16 s = lanes_as<Lanes16>(Words{load_u32(c[1] + 8 * y), load_u32(c[1] + 8 * y + 8), 0, 0}) & 0xFF;
    const Lanes16 ends{static_cast<int16_t>(c[0] != nullptr ? c[0][8 * y + 1] & 0xFF : s[0]),
                       static_cast<int16_t>(c[2] != nullptr ? c[2][8 * y] & 0xFF : s[1]),
                       static_cast<int16_t>(c[0] != nullptr ? c[0][8 * y + 9] & 0xFF : s[2]),
                       static_cast<int16_t>(c[2] != nullptr ? c[2][8 * y + 8] & 0xFF : s[3])};
    return filtered_lanes(__builtin_shufflevector(s, s, 0, 0, 1, 1, 2, 2, 3, 3),
                          __builtin_shufflevector(s, ends, 8, 1, 0, 9, 10, 3, 2, 11));
}

// write_smoothed_pixels_mcu's bytes eight pixels at a time: a row of eight at
// 1/2 scale, two rows of four at 1/4.
template <int32_t N, int32_t CHANNELS, int32_t RED>
VANTOREL_REALIGN void write_smoothed_lanes_mcu(const int16_t* luma, const int16_t* const (&cb)[3],
                                               const int16_t* const (&cr)[3], uint8_t* out, intptr_t stride) {
    static_assert(N == 4 || N == 2, "a 2x1 MCU of 8 or 4 pixels a row");
    for (int32_t y = 0; y < N; y += 8 / (2 * N)) {
        Lanes16 b, r, l;
        if constexpr (N == 4) {
            b = filtered_row_of_4(cb, y);
            r = filtered_row_of_4(cr, y);
            l = lanes_as<Lanes16>(Pairs{load_u64(luma + 8 * y), load_u64(luma + 64 + 8 * y)});
        } else {
            b = filtered_rows_of_2(cb, y);
            r = filtered_rows_of_2(cr, y);
            l = lanes_as<Lanes16>(Words{load_u32(luma + 8 * y), load_u32(luma + 64 + 8 * y),
                                        load_u32(luma + 8 * y + 8), load_u32(luma + 64 + 8 * y + 8)});
        }
        store_eight<CHANNELS, RED, N == 4>(l, pixel::red_term_16(r), pixel::green_in_place_16(b, r),
                                           pixel::blue_term_16(b), out + static_cast<intptr_t>(y) * stride, stride);
    }
}

template <int32_t N>
ReducedSmoothedRoutine smoothed_lanes_writer_for(int32_t channels, COLOR_SPACE dib) {
    if (channels == 4) return write_smoothed_lanes_mcu<N, 4, 0>;
    return dib == CS_BGR ? write_smoothed_lanes_mcu<N, 3, 2> : write_smoothed_lanes_mcu<N, 3, 0>;
}
#if VANTOREL_LANES_COMPILED_FOR_SSE2
VANTOREL_TARGET_END
#endif
#endif  // VANTOREL_WHOLE_MCU_LANES

// Luma plus term, clamped to 0..255: the luma byte is 0..255 and a term lies
// within +-256, so the sum and the clamp stay in 16 bits.
inline uint32_t clamped(int16_t luma, int16_t term) {
    return static_cast<uint32_t>(pixel::clamp_16(static_cast<int16_t>((luma & 0xFF) + term)));
}

// One pixel from its luma sample and the chroma bytes that cover it.
template <int32_t CHANNELS, int32_t RED>
inline void store_ycc_pixel(uint8_t* at, int16_t luma, int32_t cb, int32_t cr) {
    at[RED] = static_cast<uint8_t>(clamped(luma, static_cast<int16_t>(pixel::red_term(cr))));
    at[1] = static_cast<uint8_t>(clamped(luma, static_cast<int16_t>(pixel::green_in_place(cb, cr))));
    at[2 - RED] = static_cast<uint8_t>(clamped(luma, static_cast<int16_t>(pixel::blue_term(cb))));
    if (CHANNELS == 4) at[3] = 255;
}

// Writes a wholly visible MCU of MAX_H x MAX_V blocks of N x N samples pixel by
// pixel, the sampling fixed at compile time: pixel (x, y) takes sample
// (x % N, y % N) of luma block (y / N) * MAX_H + x / N and chroma sample
// (x >> RX, y >> RY). At 1/8 scale an MCU has 1 to 16 pixels, at 1/4 scale a
// 1 x MAX_V one two pixels a row: too few for the vectors.
template <int32_t MAX_H, int32_t MAX_V, int32_t N, int32_t RX, int32_t RY, int32_t CHANNELS, int32_t RED>
void write_pixels_mcu(const int16_t* luma, const int16_t* cb, const int16_t* cr, uint8_t* out, intptr_t stride) {
    for (int32_t y = 0; y < MAX_V * N; ++y)
        for (int32_t x = 0; x < MAX_H * N; ++x) {
            const int32_t i = 8 * (y >> RY) + (x >> RX);
            store_ycc_pixel<CHANNELS, RED>(out + static_cast<intptr_t>(y) * stride + CHANNELS * x,
                                           luma[64 * ((y / N) * MAX_H + x / N) + 8 * (y % N) + x % N], cb[i] & 0xFF,
                                           cr[i] & 0xFF);
        }
}

// Writes a wholly visible 2x1 MCU of blocks of N x N samples whose chroma the
// triangle filter widens: pixel x of a row takes chroma sample x / 2 leaning a
// quarter towards the sample on its side, which past the block's ends is the
// last sample of the left neighbour's row or the first of the right one's, or
// the block's own end sample where there is no neighbour (the general
// writer's triangle_2x1, then the in-place pass, in one step).
template <int32_t N, int32_t CHANNELS, int32_t RED>
void write_smoothed_pixels_mcu(const int16_t* luma, const int16_t* const (&cb)[3], const int16_t* const (&cr)[3],
                               uint8_t* out, intptr_t stride) {
    for (int32_t y = 0; y < N; ++y) {
        int32_t b[N + 2], r[N + 2];
        for (int32_t k = 0; k < N; ++k) {
            b[k + 1] = cb[1][8 * y + k] & 0xFF;
            r[k + 1] = cr[1][8 * y + k] & 0xFF;
        }
        b[0] = cb[0] != nullptr ? cb[0][8 * y + N - 1] & 0xFF : b[1];
        r[0] = cr[0] != nullptr ? cr[0][8 * y + N - 1] & 0xFF : r[1];
        b[N + 1] = cb[2] != nullptr ? cb[2][8 * y] & 0xFF : b[N];
        r[N + 1] = cr[2] != nullptr ? cr[2][8 * y] & 0xFF : r[N];
        uint8_t* row = out + static_cast<intptr_t>(y) * stride;
        for (int32_t k = 0; k < N; ++k) {
            const int16_t* left = luma + 64 * ((2 * k) / N) + 8 * y + (2 * k) % N;
            store_ycc_pixel<CHANNELS, RED>(row + CHANNELS * 2 * k, left[0], pixel::triangle_even(b[k + 1], b[k]),
                                           pixel::triangle_even(r[k + 1], r[k]));
            store_ycc_pixel<CHANNELS, RED>(row + CHANNELS * (2 * k + 1), left[1],
                                           pixel::triangle_odd(b[k + 1], b[k + 2]),
                                           pixel::triangle_odd(r[k + 1], r[k + 2]));
        }
    }
}

ReducedSmoothedRoutine smoothed_mcu_writer(int32_t n, int32_t channels, COLOR_SPACE dib, bool lanes) {
#if VANTOREL_WHOLE_MCU_LANES
    if (lanes && n == 4) return smoothed_lanes_writer_for<4>(channels, dib);
    if (lanes && n == 2) return smoothed_lanes_writer_for<2>(channels, dib);
#else
    (void)lanes;
#endif
    if (n == 4) {
        if (channels == 4) return write_smoothed_pixels_mcu<4, 4, 0>;
        return dib == CS_BGR ? write_smoothed_pixels_mcu<4, 3, 2> : write_smoothed_pixels_mcu<4, 3, 0>;
    }
    if (n == 2) {
        if (channels == 4) return write_smoothed_pixels_mcu<2, 4, 0>;
        return dib == CS_BGR ? write_smoothed_pixels_mcu<2, 3, 2> : write_smoothed_pixels_mcu<2, 3, 0>;
    }
    return nullptr;
}

template <int32_t MAX_H, int32_t MAX_V, int32_t N, int32_t RX, int32_t RY>
WholeMcuWriter pixels_mcu_writer_for(int32_t channels, COLOR_SPACE dib) {
    if (channels == 4) return write_pixels_mcu<MAX_H, MAX_V, N, RX, RY, 4, 0>;
    return dib == CS_BGR ? write_pixels_mcu<MAX_H, MAX_V, N, RX, RY, 3, 2> : write_pixels_mcu<MAX_H, MAX_V, N, RX, RY, 3, 0>;
}

#if VANTOREL_WHOLE_MCU_LANES
#define VANTOREL_LANES_OR_PIXELS(MAX_H, MAX_V, N, RX, RY)                                \
    (lanes ? whole_mcu_writer_for<WHOLE_MCU<MAX_H, MAX_V, N, RX, RY>>(channels, dib) \
           : pixels_mcu_writer_for<MAX_H, MAX_V, N, RX, RY>(channels, dib))
#else
#define VANTOREL_LANES_OR_PIXELS(MAX_H, MAX_V, N, RX, RY) pixels_mcu_writer_for<MAX_H, MAX_V, N, RX, RY>(channels, dib)
#endif

// The writer for wholly visible MCUs of this sampling, or null for samplings
// that only the general route takes; `lanes`: the vector form may be taken.
WholeMcuWriter whole_mcu_writer(int32_t max_h, int32_t max_v, int32_t n, int32_t rx_shift, int32_t ry_shift,
                                int32_t channels, COLOR_SPACE dib, bool lanes) {
    (void)lanes;
    const int32_t key = (max_h << 12) | (max_v << 8) | (n << 4) | (rx_shift << 2) | ry_shift;
    switch (key) {
        case 0x1110: return pixels_mcu_writer_for<1, 1, 1, 0, 0>(channels, dib);
        case 0x2110: return pixels_mcu_writer_for<2, 1, 1, 0, 0>(channels, dib);
        case 0x2114: return pixels_mcu_writer_for<2, 1, 1, 1, 0>(channels, dib);
        case 0x1210: return pixels_mcu_writer_for<1, 2, 1, 0, 0>(channels, dib);
        case 0x1211: return pixels_mcu_writer_for<1, 2, 1, 0, 1>(channels, dib);
        case 0x2210: return pixels_mcu_writer_for<2, 2, 1, 0, 0>(channels, dib);
        case 0x2215: return pixels_mcu_writer_for<2, 2, 1, 1, 1>(channels, dib);
        case 0x1120: return pixels_mcu_writer_for<1, 1, 2, 0, 0>(channels, dib);
        case 0x1221: return pixels_mcu_writer_for<1, 2, 2, 0, 1>(channels, dib);
        case 0x1140: return VANTOREL_LANES_OR_PIXELS(1, 1, 4, 0, 0);
        case 0x1241: return VANTOREL_LANES_OR_PIXELS(1, 2, 4, 0, 1);
        case 0x2144: return VANTOREL_LANES_OR_PIXELS(2, 1, 4, 1, 0);
        case 0x2124: return VANTOREL_LANES_OR_PIXELS(2, 1, 2, 1, 0);
        case 0x2240: return VANTOREL_LANES_OR_PIXELS(2, 2, 4, 0, 0);
        case 0x2245: return VANTOREL_LANES_OR_PIXELS(2, 2, 4, 1, 1);
        case 0x2220: return VANTOREL_LANES_OR_PIXELS(2, 2, 2, 0, 0);
        case 0x2225: return VANTOREL_LANES_OR_PIXELS(2, 2, 2, 1, 1);
        default: return nullptr;
    }
}
#undef VANTOREL_LANES_OR_PIXELS

// What the whole-MCU writers settle before they look at any one MCU; false
// when the MCUs are not of their kind. `frame_form` takes the frame's
// components (progressive MCUs), else the scan's.
struct YCC_DIRECT_FORM {
    int32_t mcu_w, mcu_h;
    int32_t luma, cb, cr;  // first values of the components in the MCU buffer
    int32_t channels;
    COLOR_SPACE dib;
    WholeMcuWriter whole_writer;  // null: none for this layout
    ReducedSmoothedRoutine smoothed_writer;  // the 2x1 layout with the triangle filter
};

bool ycc_direct_form(const JPEG_PROPERTIES* props, const SCAN_INFO* scan, int32_t n, int32_t simple_sampling,
                     bool frame_form, YCC_DIRECT_FORM* f) {
    if (!dib_ready(props) || props->jpeg_color != CS_YCBCR || props->frame.component_count != 3) return false;
    // A later scan of the same components would write shifted channels.
    if (props->decoded_components != 0) return false;
    const COLOR_SPACE dib = props->dib_color;
    const int32_t channels = props->dib_channels;
    if (!((channels == 3 && (dib == CS_BGR || dib == CS_RGB)) || (channels == 4 && dib == CS_QUAD))) return false;
    const int32_t max_h = props->frame.max_h_sampling;
    const int32_t max_v = props->frame.max_v_sampling;
    const int32_t n_shift = shift_of(n);
    if (shift_of(max_h) < 0 || shift_of(max_v) < 0 || n_shift < 0) return false;
    // The triangle filter widens the chroma of a 2x1 MCU from its neighbours
    // across the MCU's sides; the writer takes them from the ring.
    const bool filtered = props->upsample_filter == 1 && max_h == 2 && max_v == 1 && n > 1;
    MCU_COMPONENT comps[4];
    if (describe_mcu_components(props, scan, frame_form, comps) != 3) return false;
    if (comps[0].h_samp != max_h || comps[0].v_samp != max_v || comps[0].block_count != max_h * max_v) return false;
    for (int32_t i = 1; i < 3; ++i)
        if (comps[i].h_samp != 1 || comps[i].v_samp != 1 || comps[i].block_count != 1) return false;
    if (comps[2].first_block + 1 > MAX_MCU_BLOCKS) return false;

    // Chroma blocks hold n * k samples a side and each is enlarged by what
    // remains of the ratio (max / k, a power of two like max and k).
    // k, max_h and max_v are 1, 2 or 4: shifts and masks do the divisions.
    const int32_t k = reduced_transform_factor(props, 1, 1, n, simple_sampling);
    const int32_t k_shift = shift_of(k);
    if (k_shift < 0 || (max_h & (k - 1)) != 0 || (max_v & (k - 1)) != 0) return false;
    const int32_t rx_shift = shift_of(max_h >> k_shift);
    const int32_t ry_shift = shift_of(max_v >> k_shift);
    if (rx_shift < 0 || ry_shift < 0) return false;

    *f = YCC_DIRECT_FORM{max_h * n,
                         max_v * n,
                         64 * comps[0].first_block,
                         64 * comps[1].first_block,
                         64 * comps[2].first_block,
                         channels,
                         dib,
                         filtered ? nullptr
                                  : whole_mcu_writer(max_h, max_v, n, rx_shift, ry_shift, channels, dib,
                                                     choose_reduced_lanes(props->processor_variant)),
                         nullptr};
    // The filter widens chroma blocks of n x n samples (k = 1) by two across.
    if (filtered)
        f->smoothed_writer = k == 1 && rx_shift == 1 && ry_shift == 0
                                 ? smoothed_mcu_writer(n, channels, dib, choose_reduced_lanes(props->processor_variant))
                                 : nullptr;
    return true;
}

// The direct form write_scaled_mcu gives a sequential or progressive MCU at
// block size n, if any; the routing is that of write_scaled_mcu.
bool scaled_direct_form(const JPEG_PROPERTIES* props, const SCAN_INFO* scan, int32_t n, int32_t simple_sampling,
                        YCC_DIRECT_FORM* f) {
    const bool progressive = props->progressive_scans != 0;
    if (props->multi_scan == 1 && !progressive) return false;
    const bool upsampling = props->needs_upsampling != 0;
    const bool conversion = props->needs_color_conversion != 0;
    if (upsampling && conversion) {
        const SCAN_INFO* own = progressive ? nullptr : scan != nullptr ? scan : props->current_scan;
        return ycc_direct_form(props, own, n, simple_sampling, progressive, f);
    }
    // The direct writer takes the frame's components and an n x n MCU.
    return conversion && props->frame.max_h_sampling == 1 && props->frame.max_v_sampling == 1 &&
           ycc_direct_form(props, nullptr, n, simple_sampling, true, f);
}

// A wholly visible MCU of a grey frame, N x N samples: each pixel takes the
// sample's low byte in its colour bytes and 255 in a fourth byte (the bytes
// copy_general gives).
template <int32_t N, int32_t CHANNELS>
void write_grey_mcu(const int16_t* luma, const int16_t*, const int16_t*, uint8_t* out, intptr_t stride) {
    for (int32_t y = 0; y < N; ++y) {
        uint8_t* row = out + static_cast<intptr_t>(y) * stride;
        for (int32_t x = 0; x < N; ++x) {
            const auto v = static_cast<uint8_t>(luma[8 * y + x]);
            uint8_t* p = row + CHANNELS * x;
            p[0] = v;
            if (CHANNELS >= 3) p[1] = p[2] = v;
            if (CHANNELS == 4) p[3] = 255;
        }
    }
}

template <int32_t N>
WholeMcuWriter grey_mcu_writer_for(int32_t channels) {
    switch (channels) {
        case 1: return write_grey_mcu<N, 1>;
        case 3: return write_grey_mcu<N, 3>;
        case 4: return write_grey_mcu<N, 4>;
        default: return nullptr;
    }
}

// The whole-MCU routine of a one-component grey frame, which write_scaled_mcu
// hands to the plain copy: into grey, three-byte or four-byte pixels.
bool grey_direct_form(const JPEG_PROPERTIES* props, int32_t n, YCC_DIRECT_FORM* f) {
    if (!dib_ready(props) || props->jpeg_color != CS_GRAY || props->frame.component_count != 1) return false;
    if (props->multi_scan == 1 && props->progressive_scans == 0) return false;
    if (props->needs_upsampling != 0 || props->needs_color_conversion != 0) return false;
    const COLOR_SPACE dib = props->dib_color;
    const int32_t channels = props->dib_channels;
    if (!((channels == 1 && dib == CS_GRAY) || (channels == 3 && (dib == CS_BGR || dib == CS_RGB)) ||
          (channels == 4 && dib == CS_QUAD)))
        return false;
    WholeMcuWriter writer = nullptr;
    switch (n) {
        case 4: writer = grey_mcu_writer_for<4>(channels); break;
        case 2: writer = grey_mcu_writer_for<2>(channels); break;
        case 1: writer = grey_mcu_writer_for<1>(channels); break;
        default: return false;
    }
    *f = YCC_DIRECT_FORM{n, n, 0, 0, 0, channels, dib, writer, nullptr};
    return writer != nullptr;
}

}  // namespace

bool reduced_whole_writer(const JPEG_PROPERTIES* props, const SCAN_INFO* scan, int32_t block_size,
                          int32_t simple_sampling, REDUCED_WHOLE_WRITER* out) {
    *out = REDUCED_WHOLE_WRITER{};
    YCC_DIRECT_FORM f;
    if (props == nullptr) return false;
    if (!grey_direct_form(props, block_size, &f) && !scaled_direct_form(props, scan, block_size, simple_sampling, &f))
        return false;
    if (f.whole_writer == nullptr && f.smoothed_writer == nullptr) return false;
    *out = REDUCED_WHOLE_WRITER{f.whole_writer, f.mcu_w, f.mcu_h, f.channels, f.luma, f.cb, f.cr, f.smoothed_writer};
    return true;
}

void write_whole_reduced_mcu(JPEG_PROPERTIES* props, BYTE_SOURCE* source, const REDUCED_WHOLE_WRITER& w,
                             const int16_t* mcu, uint8_t* out, int32_t mcu_col, int32_t mcu_row) {
    source->mcu_out_ptr = out;
    if (w.routine != nullptr) {
        w.routine(mcu + w.luma, mcu + w.cb, mcu + w.cr, out, props->dib_stride);
        return;
    }
    // The neighbours as the general writer finds them.
    SMOOTH_RING_VIEW view;
    const SMOOTH_RING_VIEW* ring = view_smooth_ring(props, &view) ? &view : nullptr;
    const NEIGHBOURS nb = find_neighbours(props, ring, mcu + w.cb, w.cb / 64, mcu_col, mcu_row, false);
    const NEIGHBOURS nr = find_neighbours(props, ring, mcu + w.cr, w.cr / 64, mcu_col, mcu_row, false);
    const int16_t* const cb[3] = {nb.block[1][0], nb.block[1][1], nb.block[1][2]};
    const int16_t* const cr[3] = {nr.block[1][0], nr.block[1][1], nr.block[1][2]};
    w.smoothed(mcu + w.luma, cb, cr, out, props->dib_stride);
}

// The reduced forms of the general members: the general writer, the plain copy
// and the in-place pass with blocks of n x n samples.
void write_reduced_sequential(JPEG_PROPERTIES* props, BYTE_SOURCE* source, SCAN_INFO* scan, int32_t mcu_col,
                              int32_t mcu_row, int32_t block_size, int32_t simple_sampling) {
    if (scan == nullptr) scan = props->current_scan;
    if (scan != nullptr)
        write_general(props, source, scan, mcu_col, mcu_row, block_size, simple_sampling, false);
}

void write_reduced_progressive(JPEG_PROPERTIES* props, BYTE_SOURCE* source, int32_t mcu_col, int32_t mcu_row,
                               int32_t block_size, int32_t simple_sampling) {
    write_general(props, source, nullptr, mcu_col, mcu_row, block_size, simple_sampling, true);
}

void write_mcu_direct(JPEG_PROPERTIES* props, BYTE_SOURCE* source, int32_t mcu_col, int32_t mcu_row,
                      int32_t block_size) {
    copy_general(props, source, mcu_col, mcu_row, block_size);
}

void convert_reduced_mcu(JPEG_PROPERTIES* props, BYTE_SOURCE* source, int32_t mcu_col, int32_t mcu_row,
                         int32_t block_size) {
    convert_in_place(props, source, mcu_col, mcu_row, block_size);
}

// Chooses the writers for a reduced MCU from the two conversion flags. A
// progressive MCU always carries the whole frame, so it is read in the frame's
// layout; a sequential one in its scan's.
void write_scaled_mcu(JPEG_PROPERTIES* props, BYTE_SOURCE* source, SCAN_INFO* scan, int32_t mcu_col, int32_t mcu_row,
                      int32_t block_size, int32_t simple_sampling) {
    if (props == nullptr || source == nullptr) return;
    if (block_size != 1 && block_size != 2 && block_size != 4 && block_size != 8) return;
    const bool progressive = props->progressive_scans != 0;
    auto general = [&] {
        if (progressive)
            write_reduced_progressive(props, source, mcu_col, mcu_row, block_size, simple_sampling);
        else
            write_reduced_sequential(props, source, scan, mcu_col, mcu_row, block_size, simple_sampling);
    };
    if (props->multi_scan == 1 && !progressive) {
        write_reduced_sequential(props, source, scan, mcu_col, mcu_row, block_size, simple_sampling);
        return;
    }
    const bool upsampling = props->needs_upsampling != 0;
    const bool conversion = props->needs_color_conversion != 0;
    if (upsampling && conversion) {
        general();
        convert_reduced_mcu(props, source, mcu_col, mcu_row, block_size);
    } else if (conversion) {
        write_mcu_direct(props, source, mcu_col, mcu_row, block_size);
        convert_reduced_mcu(props, source, mcu_col, mcu_row, block_size);
    } else if (!upsampling && props->dib_color != CS_YCBCR) {
        write_mcu_direct(props, source, mcu_col, mcu_row, block_size);
    } else if (!upsampling) {
        // A YCbCr DIB keeps its samples: the conversion pass leaves it unchanged.
        general();
        convert_reduced_mcu(props, source, mcu_col, mcu_row, block_size);
    } else {
        general();
    }
}

}  // namespace vantorel
