// Reads at 1/2, 1/4 and 1/8 scale: the whole-MCU routines against a
// pixel-by-pixel model (the direct writer as it was) over every sampling,
// region, cut MCU and DIB layout they take; the general route on hand-made MCUs
// (replication, the larger chroma transform, the 2x1 filter from the ring,
// clipping, channel order, the in-place pass) and at every block size against
// the full-scale one. Whole reduced decodes are held to the reference decoder
// in conformance_test.cpp.
#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/decoder/decoder.h"
#include "codec/decoder/reduced_sizes.h"
#include "support/driver_fixture.h"
#include "support/output_fixture.h"
#include "support/reference_jpeg.h"
#include "support/reference_vantorel.h"

namespace vantorel {
namespace model {

// The direct writer of reduced YCbCr MCUs as it was, with its helpers.
constexpr int32_t PLANE_STRIDE = 32;

// output_start is image row 0: the first buffer row, or the last one of a
// bottom-up DIB (whose stride is then negative).
bool dib_ready(const JPEG_PROPERTIES* props) {
    return props->output_start != nullptr && props->dib_channels >= 1 && props->dib_width >= 1;
}

// Places an MCU of w x h output pixels; false when none of it is visible.
bool place(JPEG_PROPERTIES* props, BYTE_SOURCE* source, int32_t w, int32_t h, int32_t mcu_col, int32_t mcu_row,
           MCU_RECT* clip) {
    const MCU_RECT region{props->roi_left, props->roi_top, props->roi_right, props->roi_bottom};
    return place_mcu(&region, w, h, mcu_col, mcu_row, props->dib_channels, props->dib_stride, props->output_start,
                     props->dib_width, props->dib_height, &source->mcu_out_ptr, clip) == STATUS_SUCCESS;
}

inline uint8_t low_byte(int16_t sample) { return static_cast<uint8_t>(sample); }

inline uint8_t clamp_byte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }


// 1, 2 or 4 as a shift; -1 for any other value.
int32_t shift_of(int32_t value) {
    switch (value) {
        case 1: return 0;
        case 2: return 1;
        case 4: return 2;
        default: return -1;
    }
}

// The three colour terms of each chroma sample of one chroma row (at most 8).
struct YCC_TERMS {
    int32_t red[8], green[8], blue[8];
};

// Converts pixels left..right - 1 of one row: CHANNELS bytes per pixel, red at
// byte RED (blue opposite it, green between), and 255 in a fourth byte.
template <int32_t CHANNELS, int32_t RED>
void store_converted_row(uint8_t* row, const uint8_t* luma, const YCC_TERMS& terms, int32_t left, int32_t right,
                         int32_t chroma_shift) {
    for (int32_t x = left; x < right; ++x) {
        const int32_t c = x >> chroma_shift;
        const int32_t value = luma[x];
        uint8_t* pixel = row + static_cast<intptr_t>(x) * CHANNELS;
        pixel[RED] = clamp_byte(value + terms.red[c]);
        pixel[1] = clamp_byte(value + terms.green[c]);
        pixel[2 - RED] = clamp_byte(value + terms.blue[c]);
        if (CHANNELS == 4) pixel[3] = 255;
    }
}

// The common photographs (YCbCr with one luma component and two 1x1 chroma
// components, to three-byte BGR or RGB or four-byte RGB + 255) straight from the
// blocks into the DIB: each visible pixel takes its luma sample and the chroma
// samples that cover it and is converted at once. It gives the bytes of the
// general writer followed by the in-place conversion, which would fill the work
// plane per component, store it and read it back. False when the MCU is not of
// that kind (the caller then takes the general writers); `frame_form` takes
// the frame's components, else the scan's.
bool write_reduced_ycc_direct(JPEG_PROPERTIES* props, BYTE_SOURCE* source, const SCAN_INFO* scan, int32_t mcu_col,
                              int32_t mcu_row, int32_t n, int32_t simple_sampling, bool frame_form) {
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
    // The triangle filter needs the ring's neighbours: the general writer does it.
    if (props->upsample_filter == 1 && max_h == 2 && max_v == 1 && n > 1) return false;
    MCU_COMPONENT comps[4];
    if (describe_mcu_components(props, scan, frame_form, comps) != 3) return false;
    if (comps[0].h_samp != max_h || comps[0].v_samp != max_v || comps[0].block_count != max_h * max_v) return false;
    for (int32_t i = 1; i < 3; ++i)
        if (comps[i].h_samp != 1 || comps[i].v_samp != 1 || comps[i].block_count != 1) return false;
    if (comps[2].first_block + 1 > MAX_MCU_BLOCKS) return false;

    // Chroma blocks hold n * k samples a side and each is enlarged by what
    // remains of the ratio (max / k, a power of two like max and k).
    const int32_t k = reduced_transform_factor(props, 1, 1, n, simple_sampling);
    const int32_t rx_shift = shift_of(max_h / k);
    const int32_t ry_shift = shift_of(max_v / k);
    if (rx_shift < 0 || ry_shift < 0 || max_h % k != 0 || max_v % k != 0) return false;

    MCU_RECT clip;
    if (!place(props, source, max_h * n, max_v * n, mcu_col, mcu_row, &clip)) return true;
    uint8_t* const out = source->mcu_out_ptr;
    const int16_t* const luma = props->mcu_buffer + 64 * comps[0].first_block;
    const int16_t* const cb_block = props->mcu_buffer + 64 * comps[1].first_block;
    const int16_t* const cr_block = props->mcu_buffer + 64 * comps[2].first_block;
    // One row at a time: the row's luma samples and the chroma terms of the
    // chroma samples under it (shared by the rows one chroma row covers) go to
    // small arrays first, so the pixel loop is plain arithmetic and stores.
    const int32_t n_mask = n - 1;
    uint8_t luma_row[PLANE_STRIDE];
    YCC_TERMS terms;
    int32_t terms_row = -1;
    const int32_t first_chroma = clip.left >> rx_shift;
    const int32_t end_chroma = ((clip.right - 1) >> rx_shift) + 1;
    for (int32_t y = clip.top; y < clip.bottom; ++y) {
        const int16_t* luma_samples = luma + 64 * ((y >> n_shift) * max_h) + 8 * (y & n_mask);
        for (int32_t x = clip.left; x < clip.right; ++x)
            luma_row[x] = low_byte(luma_samples[64 * (x >> n_shift) + (x & n_mask)]);
        if ((y >> ry_shift) != terms_row) {
            terms_row = y >> ry_shift;
            for (int32_t c = first_chroma; c < end_chroma; ++c) {
                const int32_t cb = low_byte(cb_block[8 * terms_row + c]);
                const int32_t cr = low_byte(cr_block[8 * terms_row + c]);
                terms.red[c] = pixel::red_term(cr);
                terms.green[c] = pixel::green_in_place(cb, cr);
                terms.blue[c] = pixel::blue_term(cb);
            }
        }
        uint8_t* row = out + static_cast<intptr_t>(y) * props->dib_stride;
        if (channels == 4)
            store_converted_row<4, 0>(row, luma_row, terms, clip.left, clip.right, rx_shift);
        else if (dib == CS_BGR)
            store_converted_row<3, 2>(row, luma_row, terms, clip.left, clip.right, rx_shift);
        else
            store_converted_row<3, 0>(row, luma_row, terms, clip.left, clip.right, rx_shift);
    }
    return true;
}


}  // namespace model

namespace {


// ---------------------------------------------------------------------------
// The direct YCbCr writer of reduced MCUs
// ---------------------------------------------------------------------------

struct WriterFixture : test::OutputFixture {
    WriterFixture() {
        props->current_scan = &scan;
        scan.components = scan_components;
    }
    // Luma sampled h x v, both chroma components 1 x 1, one interleaved scan.
    void layout(int32_t h, int32_t v, int32_t width, int32_t height) {
        frame({{h, v}, {1, 1}, {1, 1}}, CS_YCBCR, width, height);
        props->frame.width = width, props->frame.height = height;
        props->frame.max_h_sampling = h, props->frame.max_v_sampling = v;
        props->mcus_per_row = props->frame.mcus_per_row = (width + 8 * h - 1) / (8 * h);
        props->mcu_rows = (height + 8 * v - 1) / (8 * v);
        scan.component_count = 3;
        scan_components[0] = SCAN_COMPONENT{0, h, v, nullptr, nullptr, nullptr};
        scan_components[1] = SCAN_COMPONENT{1, 1, 1, nullptr, nullptr, nullptr};
        scan_components[2] = SCAN_COMPONENT{2, 1, 1, nullptr, nullptr, nullptr};
        blocks = h * v + 2;
    }
    SCAN_INFO scan{};
    SCAN_COMPONENT scan_components[4]{};
    int32_t blocks = 0;
};

// A reduced MCU as the output step hands it on: to the whole-MCU routine of
// its layout where that takes it, else to the general route.
// The whole-MCU routine of the layout, where it has one and the MCU is wholly
// visible; false, having written nothing, otherwise.
bool write_whole(JPEG_PROPERTIES* p, const SCAN_INFO* scan, int32_t col, int32_t row, int32_t n, int32_t simple) {
    REDUCED_WHOLE_WRITER w;
    if (!reduced_whole_writer(p, scan, n, simple, &w)) return false;
    uint8_t* out = visible_whole_mcu(p, w.width, w.height, col, row, w.bytes_per_pixel);
    if (out == nullptr) return false;
    write_whole_reduced_mcu(p, &p->source, w, p->mcu_buffer, out, col, row);
    return true;
}

void write_as_the_step_does(JPEG_PROPERTIES* p, SCAN_INFO* scan, int32_t col, int32_t row, int32_t n,
                            int32_t simple) {
    if (!write_whole(p, scan, col, row, n, simple)) write_scaled_mcu(p, &p->source, scan, col, row, n, simple);
}

// Every configuration the writer takes, at random: luma sampling, block size,
// the simple-sampling flag, progressive or sequential, smoothing requested or
// not, the three pixel layouts, the whole image or a region, top-down or
// bottom-up with padding, and MCUs anywhere in the image, including cut ones.
TEST(ReducedOutput, YccRoutesMatchTheModel) {
    std::mt19937 rng(5u);
    auto pick = [&rng](int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(rng); };
    static constexpr int32_t kFactors[3] = {1, 2, 4};
    const struct {
        COLOR_SPACE color;
        int32_t channels;
    } targets[] = {{CS_BGR, 3}, {CS_RGB, 3}, {CS_QUAD, 4}};
    int32_t compared = 0;
    for (int32_t trial = 0; trial < 30000; ++trial) {
        const int32_t h = kFactors[pick(0, 2)], v = kFactors[pick(0, 2)], n = kFactors[pick(0, 2)];
        const int32_t simple = pick(0, 1), progressive = pick(0, 1), smooth = pick(0, 3) == 0 ? 1 : 0;
        const auto target = targets[pick(0, 2)];
        const int32_t mcu_w = h * n, mcu_h = v * n;
        const int32_t image_w = pick(1, 3 * mcu_w), image_h = pick(1, 3 * mcu_h);
        const bool use_region = pick(0, 2) == 0;
        int32_t region[4] = {0, 0, 0, 0};
        if (use_region) {
            region[0] = pick(0, image_w - 1), region[1] = pick(0, image_h - 1);
            region[2] = pick(region[0] + 1, image_w), region[3] = pick(region[1] + 1, image_h);
        }
        const int32_t dib_w = use_region ? region[2] - region[0] : image_w;
        const int32_t dib_h = use_region ? region[3] - region[1] : image_h;
        const bool bottom_up = pick(0, 1) == 1;
        const int32_t pad = pick(0, 3);
        const int32_t col = pick(0, (image_w - 1) / mcu_w), row = pick(0, (image_h - 1) / mcu_h);
        const bool subsampled = h != 1 || v != 1;

        std::vector<int16_t> samples(64 * static_cast<size_t>(h * v + 2));
        for (int16_t& value : samples) {
            const int32_t r = pick(0, 15);
            value = static_cast<int16_t>(r == 0 ? pick(-32768, 32767) : r == 1 ? pick(-40, 300) : pick(0, 255));
        }
        const std::string what = "trial " + std::to_string(trial) + " luma " + std::to_string(h) + "x" +
                                 std::to_string(v) + " n " + std::to_string(n) + " simple " +
                                 std::to_string(simple) + " progressive " + std::to_string(progressive) +
                                 " channels " + std::to_string(target.channels) + " region " +
                                 std::to_string(use_region) + " mcu " + std::to_string(col) + "," +
                                 std::to_string(row);
        SCOPED_TRACE(what);

        auto prepare = [&](WriterFixture& f) {
            f.layout(h, v, image_w, image_h);
            f.props->needs_upsampling = subsampled ? 1 : 0;
            f.props->needs_color_conversion = 1;
            f.props->progressive_scans = progressive;
            f.props->upsample_filter = smooth;
            if (use_region) f.region(region[0], region[1], region[2], region[3]);
            f.dib(target.color, target.channels, dib_w, bottom_up ? -dib_h : dib_h, pad);
            std::copy(samples.begin(), samples.end(), f.props->mcu_buffer);
        };
        WriterFixture expected;
        prepare(expected);
        const SCAN_INFO* own = subsampled && progressive == 0 ? &expected.scan : nullptr;
        const bool frame_form = subsampled ? progressive != 0 : true;
        const bool direct = model::write_reduced_ycc_direct(expected.props.get(), &expected.props->source, own, col,
                                                            row, n, simple, frame_form);
        if (!direct) continue;

        WriterFixture actual;
        prepare(actual);
        write_as_the_step_does(actual.props.get(), &actual.scan, col, row, n, simple);
        ASSERT_EQ(actual.pixels, expected.pixels);
        // The blocks are read only.
        ASSERT_TRUE(std::equal(samples.begin(), samples.end(), actual.props->mcu_buffer));
        ++compared;
    }
    EXPECT_GT(compared, 10000);
}

// The DIB of a WriterFixture moved into a buffer with guard bytes before its
// first row and after its last, so that a store past either end shows.
struct GuardedDib {
    static constexpr size_t GUARD = 64;
    explicit GuardedDib(WriterFixture& f) {
        const size_t body = static_cast<size_t>(f.row_bytes * f.rows);
        bytes.assign(GUARD + body + GUARD, test::CANARY);
        uint8_t* first = bytes.data() + GUARD;
        f.props->dib_pixels = first;
        f.props->output_start = f.props->dib_height < 0 ? first + (f.rows - 1) * f.row_bytes : first;
    }
    bool guards_intact() const {
        for (size_t i = 0; i < GUARD; ++i)
            if (bytes[i] != test::CANARY || bytes[bytes.size() - 1 - i] != test::CANARY) return false;
        return true;
    }
    std::vector<uint8_t> bytes;
};

// Wholly visible MCUs of every sampling the direct writer takes at 1/2 and 1/4
// scale (luma 1x1, 1x2, 2x1, 2x2 and the wider 4x1, 1x4, 4x2, 2x4, 4x4), with
// and without the larger chroma transform, in every pixel layout, against the
// model byte for byte. The MCUs lie anywhere in images of several MCUs, at the
// bottom-right corner of the DIB too, whose rows are top-down or bottom-up and
// padded or not, with or without a region around them; the DIB sits between
// guard bytes. Samples go well outside 0..255.
TEST(ReducedOutput, WholeMcusMatchModelInEveryLayout) {
    std::mt19937 rng(6u);
    auto pick = [&rng](int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(rng); };
    static constexpr int32_t kSamplings[][2] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {4, 1}, {1, 4}, {4, 2}, {2, 4}, {4, 4}};
    const struct {
        COLOR_SPACE color;
        int32_t channels;
    } targets[] = {{CS_BGR, 3}, {CS_RGB, 3}, {CS_QUAD, 4}};
    int32_t compared = 0;
    for (const auto& sampling : kSamplings)
        for (const int32_t n : {2, 4})
            for (const int32_t simple : {0, 1})
                for (const auto& target : targets)
                    for (int32_t round = 0; round < 150; ++round) {
                        const int32_t h = sampling[0], v = sampling[1];
                        const int32_t progressive = pick(0, 1);
                        const int32_t mcu_w = h * n, mcu_h = v * n;
                        const int32_t cols = pick(1, 3), rows = pick(1, 3);
                        // Whole MCUs only: the image may end inside the next one.
                        const int32_t image_w = cols * mcu_w + (pick(0, 1) ? pick(0, mcu_w - 1) : 0);
                        const int32_t image_h = rows * mcu_h + (pick(0, 1) ? pick(0, mcu_h - 1) : 0);
                        const int32_t col = round % 4 == 0 ? cols - 1 : pick(0, cols - 1);
                        const int32_t row = round % 4 == 0 ? rows - 1 : pick(0, rows - 1);
                        // A region, when there is one, covers the MCU.
                        const bool use_region = pick(0, 2) == 0;
                        int32_t region[4] = {0, 0, image_w, image_h};
                        if (use_region) {
                            region[0] = pick(0, col * mcu_w), region[1] = pick(0, row * mcu_h);
                            region[2] = pick((col + 1) * mcu_w, image_w);
                            region[3] = pick((row + 1) * mcu_h, image_h);
                        }
                        const int32_t dib_w = region[2] - region[0], dib_h = region[3] - region[1];
                        const bool bottom_up = pick(0, 1) == 1;
                        const int32_t pad = pick(0, 1) ? 0 : pick(1, 3);

                        std::vector<int16_t> samples(64 * static_cast<size_t>(h * v + 2));
                        for (int16_t& value : samples) {
                            const int32_t r = pick(0, 7);
                            value = static_cast<int16_t>(r == 0   ? pick(-32768, 32767)
                                                         : r == 1 ? pick(-300, 600)
                                                         : r == 2 ? (pick(0, 1) ? 0 : 255)
                                                                  : pick(0, 255));
                        }
                        SCOPED_TRACE("luma " + std::to_string(h) + "x" + std::to_string(v) + " n " +
                                     std::to_string(n) + " simple " + std::to_string(simple) + " progressive " +
                                     std::to_string(progressive) + " channels " + std::to_string(target.channels) +
                                     " colour " + std::to_string(target.color) + " round " + std::to_string(round));

                        const bool subsampled = h != 1 || v != 1;
                        auto prepare = [&](WriterFixture& f) {
                            f.layout(h, v, image_w, image_h);
                            f.props->needs_upsampling = subsampled ? 1 : 0;
                            f.props->needs_color_conversion = 1;
                            f.props->progressive_scans = progressive;
                            if (use_region) f.region(region[0], region[1], region[2], region[3]);
                            f.dib(target.color, target.channels, dib_w, bottom_up ? -dib_h : dib_h, pad);
                            std::copy(samples.begin(), samples.end(), f.props->mcu_buffer);
                        };
                        WriterFixture expected;
                        prepare(expected);
                        GuardedDib expected_dib(expected);
                        const SCAN_INFO* own = subsampled && progressive == 0 ? &expected.scan : nullptr;
                        const bool frame_form = subsampled ? progressive != 0 : true;
                        if (!model::write_reduced_ycc_direct(expected.props.get(), &expected.props->source, own,
                                                             col, row, n, simple, frame_form))
                            continue;

                        WriterFixture actual;
                        prepare(actual);
                        GuardedDib actual_dib(actual);
                        write_as_the_step_does(actual.props.get(), &actual.scan, col, row, n,
                                         simple);
                        ASSERT_TRUE(actual_dib.guards_intact());
                        ASSERT_EQ(actual_dib.bytes, expected_dib.bytes);
                        // The MCU's address is left as the general writer leaves it.
                        ASSERT_EQ(actual.props->source.mcu_out_ptr - actual_dib.bytes.data(),
                                  expected.props->source.mcu_out_ptr - expected_dib.bytes.data());
                        ASSERT_TRUE(std::equal(samples.begin(), samples.end(), actual.props->mcu_buffer));
                        ++compared;
                    }
    // Every configuration above is one the direct writer takes.
    EXPECT_EQ(compared, 9 * 2 * 2 * 3 * 150);
}

// Every pair of chroma bytes (with luma spanning 0..255 and beyond) through
// wholly visible 4:4:4 and 4:2:0 MCUs: the colour terms are worked in a split
// form on the whole-MCU path, and each term must equal its formula everywhere.
TEST(ReducedOutput, WholeMcusConvertEveryChromaPair) {
    const struct {
        COLOR_SPACE color;
        int32_t channels;
    } targets[] = {{CS_BGR, 3}, {CS_RGB, 3}, {CS_QUAD, 4}};
    for (const int32_t h : {1, 2}) {
        // 4:4:4 at 1/2: 16 pairs per MCU; 4:2:0 at 1/2 with the larger chroma
        // transform: 64 pairs per MCU.
        const int32_t pairs_per_mcu = h == 1 ? 16 : 64;
        for (const auto& target : targets) {
            int32_t pair = 0;
            while (pair < 65536) {
                WriterFixture expected, actual;
                auto prepare = [&](WriterFixture& f) {
                    f.layout(h, h, 4 * h, 4 * h);
                    f.props->needs_upsampling = h == 1 ? 0 : 1;
                    f.props->needs_color_conversion = 1;
                    f.dib(target.color, target.channels, 4 * h, 4 * h);
                    int16_t* luma = f.block(0);
                    for (int32_t b = 0; b < h * h; ++b)
                        for (int32_t i = 0; i < 64; ++i)
                            luma[64 * b + i] = static_cast<int16_t>((pair / 7 + 37 * b + 11 * i) % 300 - 20);
                    int16_t* cb = f.block(h * h);
                    int16_t* cr = f.block(h * h + 1);
                    for (int32_t s = 0; s < pairs_per_mcu; ++s) {
                        const int32_t at = h == 1 ? 8 * (s / 4) + s % 4 : s;
                        const int32_t p = pair + s;
                        // Past 0..255 the low byte counts: add a multiple of 256 now and then.
                        cb[at] = static_cast<int16_t>((p & 0xFF) + ((p >> 3) % 3 - 1) * 256);
                        cr[at] = static_cast<int16_t>(((p >> 8) & 0xFF) + ((p >> 5) % 3 - 1) * 512);
                    }
                };
                prepare(expected);
                prepare(actual);
                const SCAN_INFO* own = h == 1 ? nullptr : &expected.scan;
                ASSERT_TRUE(model::write_reduced_ycc_direct(expected.props.get(), &expected.props->source, own, 0,
                                                            0, 4, 1, h == 1));
                write_as_the_step_does(actual.props.get(), &actual.scan, 0, 0, 4, 1);
                ASSERT_EQ(actual.pixels, expected.pixels) << "pairs from " << pair;
                pair += pairs_per_mcu;
            }
        }
    }
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

using test::CANARY;
using test::DriverFixture;
using test::Emitted;
using test::OutputFixture;
using test::keep_block;
using test::mark_1x1;
using test::mark_2x2;
using test::mark_4x4;
using test::mark_8x8;
using test::record_output;

struct ReducedFixture : DriverFixture {
    void write(int32_t col, int32_t row, int32_t n, int32_t simple = 0) {
        write_scaled_mcu(props.get(), &props->source, &scan, col, row, n, simple);
    }
    void flags(uint32_t upsampling, uint32_t conversion) {
        props->needs_upsampling = upsampling;
        props->needs_color_conversion = conversion;
    }
};

TEST(ReducedWriters, WholeMcuRoutinesGiveTheBytesOfThePlaneWriterAndConversion) {
    // The output step offers an MCU to the whole-MCU routine of its layout
    // first and leaves it to the general route when there is none or the MCU
    // is cut; every case here must give the bytes of the plane writer followed
    // by the in-place conversion, which the test calls itself.
    const std::vector<std::vector<std::pair<int32_t, int32_t>>> layouts = {
        {{1, 1}, {1, 1}, {1, 1}}, {{2, 1}, {1, 1}, {1, 1}}, {{1, 2}, {1, 1}, {1, 1}}, {{2, 2}, {1, 1}, {1, 1}},
        {{4, 1}, {1, 1}, {1, 1}}, {{4, 2}, {1, 1}, {1, 1}}, {{4, 4}, {1, 1}, {1, 1}}, {{3, 1}, {1, 1}, {1, 1}},
        {{2, 2}, {2, 1}, {1, 1}}};
    struct Target {
        COLOR_SPACE color;
        int32_t channels;
    };
    const Target targets[] = {{CS_BGR, 3}, {CS_RGB, 3}, {CS_QUAD, 4}};
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int16_t>(static_cast<int32_t>((seed >> 8) % 320) - 32);  // a few out of 0..255
    };
    int compared = 0, whole_mcus = 0;
    for (const auto& sampling : layouts) {
        for (int32_t n : {1, 2, 4}) {
            for (int32_t simple : {0, 1}) {
                for (int32_t progressive : {0, 1}) {
                    for (int32_t smooth : {0, 1}) {
                        for (const Target& t : targets) {
                            for (int32_t shape = 0; shape < 3; ++shape) {
                                ReducedFixture f;
                                f.layout(sampling, 64, 64);
                                const int32_t w = f.props->frame.max_h_sampling * n;
                                const int32_t h = f.props->frame.max_v_sampling * n;
                                const bool subsampled = w != n || h != n;
                                f.flags(subsampled ? 1 : 0, 1);
                                f.props->progressive_scans = progressive;
                                f.props->upsample_filter = smooth;
                                const std::string what = "layout " + std::to_string(sampling[0].first) + "x" +
                                                         std::to_string(sampling[0].second) + "/" +
                                                         std::to_string(sampling[1].first) + " n " +
                                                         std::to_string(n) + " simple " + std::to_string(simple) +
                                                         " progressive " + std::to_string(progressive) +
                                                         " smooth " + std::to_string(smooth) + " channels " +
                                                         std::to_string(t.channels) + " shape " +
                                                         std::to_string(shape);
                                SCOPED_TRACE(what);
                                // 0: whole DIB; 1: a region cutting the MCU at (1, 1); 2: bottom-up, cut short.
                                auto prepare = [&] {
                                    f.region(0, 0, 0, 0);
                                    if (shape == 0) {
                                        f.dib(t.color, t.channels, 2 * w, 2 * h, 1);
                                    } else if (shape == 1) {
                                        const int32_t l = w > 1 ? w - 1 : w, top = h / 2 + 1;
                                        f.region(l, top, 2 * w - 1 > l ? 2 * w - 1 : l + 1, 2 * h);
                                        f.dib(t.color, t.channels, f.props->roi_right - l, 2 * h - top, 2);
                                    } else {
                                        f.dib(t.color, t.channels, 2 * w - 1, -(2 * h - 1));
                                    }
                                };
                                std::vector<int16_t> samples(64 * static_cast<size_t>(f.blocks));
                                for (int16_t& v : samples) v = next();
                                auto load = [&] { std::copy(samples.begin(), samples.end(), f.props->mcu_buffer); };

                                prepare();
                                load();
                                int whole = 0;
                                for (int32_t at : {1, 0}) {
                                    if (write_whole(f.props.get(), &f.scan, at, at, n, simple))
                                        ++whole;
                                    else
                                        f.write(at, at, n, simple);
                                }
                                whole_mcus += whole;
                                const std::vector<uint8_t> fast = f.pixels;

                                prepare();
                                load();
                                for (int32_t at : {1, 0}) {
                                    if (subsampled) {
                                        if (progressive != 0)
                                            write_reduced_progressive(f.props.get(), &f.props->source, at, at, n,
                                                                      simple);
                                        else
                                            write_reduced_sequential(f.props.get(), &f.props->source, &f.scan, at,
                                                                     at, n, simple);
                                    } else {
                                        write_mcu_direct(f.props.get(), &f.props->source, at, at, n);
                                    }
                                    convert_reduced_mcu(f.props.get(), &f.props->source, at, at, n);
                                }
                                ASSERT_EQ(fast, f.pixels);
                                ++compared;
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 1000);
    EXPECT_GT(whole_mcus, 500);  // the routines took their share
}

// A grey frame's whole MCUs at 1/2, 1/4 and 1/8 scale give the bytes of the
// plain copy into grey, three-byte and four-byte pixels, the low byte of
// samples out of 0..255 included, sequential and progressive, and the plain
// copy still serves MCUs the DIB cuts.
TEST(ReducedWriters, GreyWholeMcusGiveTheBytesOfThePlainCopy) {
    struct Target {
        COLOR_SPACE color;
        int32_t channels;
    };
    const Target targets[] = {{CS_GRAY, 1}, {CS_BGR, 3}, {CS_RGB, 3}, {CS_QUAD, 4}};
    std::mt19937 rng(77);
    int whole = 0, compared = 0;
    for (int32_t n : {1, 2, 4}) {
        for (int32_t progressive : {0, 1}) {
            for (const Target& t : targets) {
                for (int32_t cut = 0; cut < 2; ++cut) {
                    SCOPED_TRACE("n " + std::to_string(n) + " progressive " + std::to_string(progressive) +
                                 " channels " + std::to_string(t.channels) + " cut " + std::to_string(cut));
                    std::vector<int16_t> samples(64);
                    for (int16_t& v : samples) v = static_cast<int16_t>(static_cast<int32_t>(rng() % 400) - 70);
                    auto prepare = [&](ReducedFixture& f) {
                        f.layout({{1, 1}}, 64, 64);
                        f.props->jpeg_color = CS_GRAY;
                        f.flags(0, 0);
                        f.props->progressive_scans = progressive;
                        f.dib(t.color, t.channels, 2 * n - cut, 2 * n - cut, 1);
                        std::copy(samples.begin(), samples.end(), f.props->mcu_buffer);
                    };
                    ReducedFixture fast;
                    prepare(fast);
                    for (int32_t at : {0, 1}) {
                        if (write_whole(fast.props.get(), &fast.scan, at, at, n, 0))
                            ++whole;
                        else
                            fast.write(at, at, n);
                    }
                    ReducedFixture copy;
                    prepare(copy);
                    for (int32_t at : {0, 1}) write_mcu_direct(copy.props.get(), &copy.props->source, at, at, n);
                    ASSERT_EQ(fast.pixels, copy.pixels);
                    ++compared;
                }
            }
        }
    }
    EXPECT_EQ(compared, 3 * 2 * 4 * 2);
    // Both MCUs of a whole DIB, the first of a cut one.
    EXPECT_EQ(whole, 3 * 2 * 4 * 3);
}

// With the triangle filter a 2x1 MCU's chroma leans towards the neighbouring
// MCUs' samples, which the ring keeps. The whole-MCU routine must give the
// bytes of the filtering general writer and the in-place pass for the first,
// a middle and the last MCU of a row (no left or right neighbour at the ends),
// with neighbours holding any values, at 1/2 and 1/4 scale, sequential and
// progressive, in every pixel layout.
TEST(ReducedWriters, SmoothedTwoByOneWholeMcusGiveTheBytesOfTheFilteringGeneralWriter) {
    struct Target {
        COLOR_SPACE color;
        int32_t channels;
    };
    const Target targets[] = {{CS_BGR, 3}, {CS_RGB, 3}, {CS_QUAD, 4}};
    std::mt19937 rng(2121);
    auto sample = [&rng] {
        const uint32_t r = rng();
        return static_cast<int16_t>(r % 8 == 0 ? static_cast<int32_t>(r >> 16) - 32768 : static_cast<int32_t>(r >> 8) % 256);
    };
    int whole = 0;
    for (int32_t n : {2, 4}) {
        for (int32_t progressive : {0, 1}) {
            for (const Target& t : targets) {
                for (int32_t round = 0; round < 4; ++round) {
                    std::vector<int16_t> ring_values, samples;
                    for (int32_t col = 0; col < 3; ++col) {
                        SCOPED_TRACE("n " + std::to_string(n) + " progressive " + std::to_string(progressive) +
                                     " channels " + std::to_string(t.channels) + " round " + std::to_string(round) +
                                     " column " + std::to_string(col));
                        auto prepare = [&](ReducedFixture& f) {
                            f.layout({{2, 1}, {1, 1}, {1, 1}}, 48, 8);
                            f.make_ring();
                            if (ring_values.empty()) {
                                ring_values.resize(f.ring_data.size());
                                for (int16_t& v : ring_values) v = sample();
                                samples.resize(64 * static_cast<size_t>(f.blocks));
                                for (int16_t& v : samples) v = sample();
                            }
                            std::copy(ring_values.begin(), ring_values.end(), f.ring_data.begin());
                            std::copy(samples.begin(), samples.end(), f.props->mcu_buffer);
                            f.flags(1, 1);
                            f.props->progressive_scans = progressive;
                            f.dib(t.color, t.channels, 3 * 2 * n, n);
                        };
                        ReducedFixture fast;
                        prepare(fast);
                        ASSERT_TRUE(write_whole(fast.props.get(), &fast.scan, col, 0, n, 0));
                        ++whole;
                        ReducedFixture general;
                        prepare(general);
                        if (progressive != 0)
                            write_reduced_progressive(general.props.get(), &general.props->source, col, 0, n, 0);
                        else
                            write_reduced_sequential(general.props.get(), &general.props->source, &general.scan, col,
                                                     0, n, 0);
                        convert_reduced_mcu(general.props.get(), &general.props->source, col, 0, n);
                        ASSERT_EQ(fast.pixels, general.pixels);
                        // The ring is read only.
                        ASSERT_TRUE(std::equal(ring_values.begin(), ring_values.end(), fast.ring_data.begin()));
                    }
                }
            }
        }
    }
    EXPECT_EQ(whole, 2 * 2 * 3 * 4 * 3);
}

// The general writer, the plain copy and the in-place pass are one routine for
// every block size: an MCU whose n x n samples are each repeated over
// (8 / n) x (8 / n) samples at full scale must give, at every (8 / n)-th pixel,
// exactly the bytes the same routines give with blocks of n x n samples.
TEST(ReducedOutput, GeneralRoutesAtEveryBlockSizeAreTheFullScaleOnesSampled) {
    using SAMPLING = std::vector<std::pair<int32_t, int32_t>>;
    struct CASE {
        SAMPLING sampling;
        COLOR_SPACE jpeg, dib;
        int32_t channels;
        bool upsampled;  // the general writer (else the plain copy)
    };
    const std::vector<CASE> cases = {
        {{{1, 1}, {1, 1}, {1, 1}}, CS_YCBCR, CS_BGR, 3, true},
        {{{2, 1}, {1, 1}, {1, 1}}, CS_YCBCR, CS_RGB, 3, true},
        {{{2, 2}, {1, 1}, {1, 1}}, CS_YCBCR, CS_QUAD, 4, true},
        {{{1, 2}, {1, 1}, {1, 1}}, CS_YCBCR, CS_BGR, 3, true},
        {{{2, 2}, {1, 1}, {1, 1}}, CS_RGB, CS_BGR, 3, true},
        {{{2, 2}, {1, 1}, {1, 1}, {2, 2}}, CS_YCC_QUAD, CS_QUAD, 4, true},
        {{{1, 1}}, CS_GRAY, CS_QUAD, 4, false},
        {{{1, 1}, {1, 1}, {1, 1}}, CS_RGB, CS_BGR, 3, false},
        {{{1, 1}, {1, 1}, {1, 1}}, CS_YCBCR, CS_QUAD, 4, false},
    };
    std::mt19937 rng(33u);
    for (const CASE& c : cases) {
        for (int32_t n : {4, 2, 1}) {
            const int32_t f8 = 8 / n;
            int32_t max_h = 1, max_v = 1, blocks = 0;
            for (auto [h, v] : c.sampling) max_h = std::max(max_h, h), max_v = std::max(max_v, v), blocks += h * v;
            OutputFixture full, reduced;
            // Two MCUs each way; the one written is MCU (1, 1).
            full.frame(c.sampling, c.jpeg, 16 * max_h, 16 * max_v);
            reduced.frame(c.sampling, c.jpeg, 2 * n * max_h, 2 * n * max_v);
            full.dib(c.dib, c.channels, 16 * max_h, 16 * max_v, 1);
            reduced.dib(c.dib, c.channels, 2 * n * max_h, 2 * n * max_v, 1);
            ASSERT_EQ(full.select(), 0);
            ASSERT_EQ(reduced.select(), 0);
            for (int32_t b = 0; b < blocks; ++b)
                for (int32_t y = 0; y < n; ++y)
                    for (int32_t x = 0; x < n; ++x) {
                        const auto s = static_cast<int16_t>(rng() & 0xFF);
                        reduced.block(b)[8 * y + x] = s;
                        for (int32_t dy = 0; dy < f8; ++dy)
                            for (int32_t dx = 0; dx < f8; ++dx) full.block(b)[8 * (y * f8 + dy) + x * f8 + dx] = s;
                    }
            auto run = [&](OutputFixture& f, int32_t size) {
                JPEG_PROPERTIES* p = f.props.get();
                if (c.upsampled)
                    EXPECT_EQ(write_general(p, &p->source, nullptr, 1, 1, size, 0, true), 0);
                else
                    EXPECT_EQ(copy_general(p, &p->source, 1, 1, size), 0);
                EXPECT_EQ(convert_in_place(p, &p->source, 1, 1, size), 0);
            };
            run(full, 8);
            run(reduced, n);
            for (int32_t y = 0; y < 2 * n * max_v; ++y)
                for (int32_t x = 0; x < 2 * n * max_h; ++x)
                    for (int32_t byte = 0; byte < c.channels; ++byte)
                        ASSERT_EQ(reduced.at(x, y, byte), full.at(x * f8, y * f8, byte))
                            << "n " << n << " jpeg " << c.jpeg << " dib " << c.dib << " pixel " << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace vantorel
