// The general writer and the colour passes: replication for any sampling (also
// ratios that are not whole numbers), the triangle filters with their neighbours,
// grey, RGB and four-channel layouts, the in-place and the deferred conversion,
// and the packed luminance/chrominance scans; at full scale through the members
// and at 1/2, 1/4 and 1/8 scale through write_scaled_mcu's routing.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/driver_fixture.h"
#include "support/output_fixture.h"

namespace vantorel {
namespace {

using test::CANARY;
using test::DriverFixture;
using test::OutputFixture;
using SAMPLING = std::vector<std::pair<int32_t, int32_t>>;

void fill_samples(OutputFixture& f, int32_t blocks, uint32_t seed) {
    for (int32_t i = 0; i < blocks * 64; ++i) {
        seed = seed * 1664525u + 1013904223u;
        f.props->mcu_buffer[i] = static_cast<int16_t>((seed >> 20) % 256);
    }
}

// The sample of component k that covers MCU pixel (x, y): the nearest one.
int32_t covering_sample(const OutputFixture& f, int32_t k, int32_t x, int32_t y) {
    int32_t offset = 0, max_h = 0, max_v = 0;
    for (int32_t i = 0; i < f.props->frame.component_count; ++i) {
        max_h = std::max(max_h, f.components[i].h_samp);
        max_v = std::max(max_v, f.components[i].v_samp);
    }
    for (int32_t i = 0; i < k; ++i) offset += f.components[i].h_samp * f.components[i].v_samp;
    const int32_t h = f.components[k].h_samp, v = f.components[k].v_samp;
    const int32_t sx = x * h / max_h, sy = y * v / max_v;
    return f.props->mcu_buffer[(offset + (sy / 8) * h + sx / 8) * 64 + (sy % 8) * 8 + sx % 8];
}

struct RGB_BYTES {
    uint8_t r, g, b;
};

RGB_BYTES general_form(int32_t y, int32_t cb, int32_t cr) {
    const pixel::RGB c = pixel::convert_in_place(y, cb, cr);
    return {c.r, c.g, c.b};
}

TEST(GeneralWriter, ConvertsAnyLayoutWithTheInPlaceGreenAndClipsToTheDib) {
    OutputFixture f;
    f.frame({{4, 1}, {1, 1}, {1, 1}}, CS_YCBCR, 29, 6);
    f.dib(CS_BGR, 3, 29, 6, 2);
    ASSERT_EQ(f.select(), 0);
    ASSERT_EQ(f.active(), &convert_general);
    fill_samples(f, 6, 3);
    ASSERT_EQ(f.write(0, 0), 0);
    for (int32_t y = 0; y < f.rows; ++y) {
        for (int32_t x = 0; x < 29; ++x) {
            const RGB_BYTES c = general_form(covering_sample(f, 0, x, y), covering_sample(f, 1, x, y),
                                             covering_sample(f, 2, x, y));
            ASSERT_EQ(f.at(x, y, 0), c.b) << x << "," << y;
            ASSERT_EQ(f.at(x, y, 1), c.g) << x << "," << y;
            ASSERT_EQ(f.at(x, y, 2), c.r) << x << "," << y;
        }
        ASSERT_EQ(f.pixels[static_cast<size_t>(y * f.row_bytes + 87)], CANARY);
        ASSERT_EQ(f.pixels[static_cast<size_t>(y * f.row_bytes + 88)], CANARY);
    }
}

TEST(GeneralWriter, GeneralGreenIsOneBelowTheKernelFormWhenTheSumIsNotWhole) {
    OutputFixture f;
    f.frame({{2, 1}, {1, 1}, {1, 1}}, CS_YCBCR, 16, 8);
    f.dib(CS_RGB, 3, 16, 8);
    f.props->upsample_filter = 1;
    ASSERT_EQ(f.select(), 0);
    ASSERT_EQ(f.active(), &convert_general);
    // Pixel 0: Y = Cb = Cr = 0; pixel 4 (chroma column 2, neighbours 128): all 128.
    for (int i = 0; i < 64 * 4; ++i) f.props->mcu_buffer[i] = 128;
    f.block(0)[0] = 0, f.block(0)[1] = 0, f.block(2)[0] = 0, f.block(3)[0] = 0;
    ASSERT_EQ(f.write(0, 0), 0);
    EXPECT_EQ(f.at(4, 0, 0), 128);
    EXPECT_EQ(f.at(4, 0, 1), 128);
    EXPECT_EQ(f.at(4, 0, 2), 128);
    // Pixel 0 sees chroma (3 * 0 + 0 + 1) >> 2 = 0 after filtering at the edge.
    EXPECT_EQ(f.at(0, 0, 0), 0);
    EXPECT_EQ(f.at(0, 0, 1), 135);
    EXPECT_EQ(f.at(0, 0, 2), 0);
}

// Whole-number ratios other than 2 are replicated by their factor; 3 against 2
// or 4 against 3 leave no pixel of the MCU undefined.
TEST(GeneralWriter, ReplicatesEveryRatioWithoutLeavingAPixelUnwritten) {
    const SAMPLING layouts[] = {
        {{3, 1}, {1, 1}, {1, 1}},
        {{4, 2}, {1, 1}, {1, 1}},
        {{3, 1}, {2, 1}, {1, 1}},
        {{4, 1}, {3, 1}, {1, 1}},
        {{2, 3}, {1, 2}, {1, 1}},
        {{4, 4}, {3, 2}, {1, 3}},
    };
    for (const SAMPLING& s : layouts) {
        OutputFixture f;
        const int32_t w = 8 * s[0].first, h = 8 * s[0].second;
        f.frame(s, CS_RGB, w, h);
        f.dib(CS_RGB, 3, w, h);
        ASSERT_EQ(f.select(), 0);
        int32_t blocks = 0;
        for (auto [sh, sv] : s) blocks += sh * sv;
        fill_samples(f, blocks, 17);
        ASSERT_EQ(f.write(0, 0), 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int32_t k = 0; k < 3; ++k)
                    ASSERT_EQ(f.at(x, y, k), covering_sample(f, k, x, y))
                        << s[0].first << "x" << s[0].second << "/" << s[1].first << "x" << s[1].second << " pixel "
                        << x << "," << y << " component " << k;
    }
}

// A 2x1 ring with `columns` MCUs of four blocks each (Y, Y, Cb, Cr).
struct Ring {
    explicit Ring(OutputFixture& f, int32_t columns) : data(4 * (columns + 2) * 4 * 64, 0) {
        ring.buffers[0] = data.data();
        for (int b = 1; b < 4; ++b) ring.buffers[b] = data.data() + b * (columns + 2) * 4 * 64;
        f.props->smooth_ring = &ring;
    }
    int16_t* slot(int32_t buffer, int32_t s) { return ring.buffers[buffer] + s * 4 * 64; }
    std::vector<int16_t> data;
    SMOOTH_RING ring{};
};

TEST(TriangleFilter, TwoByOneLeansTowardsTheNeighboursInTheRing) {
    OutputFixture f;
    f.frame({{2, 1}, {1, 1}, {1, 1}}, CS_RGB, 48, 8);
    f.dib(CS_RGB, 3, 48, 8);
    f.props->upsample_filter = 1;
    ASSERT_EQ(f.select(), 0);
    ASSERT_EQ(f.active(), &output_sequential_general);
    Ring ring(f, 3);
    // MCU column 1; its left neighbour (MCU 0, slot 1) ends its Cb rows with 10.
    for (int r = 0; r < 8; ++r) {
        ring.slot(1, 1)[2 * 64 + r * 8 + 7] = 10;
        ring.slot(1, 3)[2 * 64 + r * 8 + 0] = 200;  // right neighbour, MCU 2
        for (int k = 0; k < 8; ++k) f.block(2)[r * 8 + k] = static_cast<int16_t>(k == 0 ? 10 : 20);
    }
    ASSERT_EQ(f.write(1, 0), 0);
    EXPECT_EQ(f.at(16, 0, 1), 10);
    EXPECT_EQ(f.at(17, 0, 1), 13);
    EXPECT_EQ(f.at(18, 0, 1), 17);
    EXPECT_EQ(f.at(19, 0, 1), 20);
    EXPECT_EQ(f.at(31, 3, 1), (3 * 20 + 200 + 2) >> 2);
    // The last column has no right neighbour: the edge sample stands in for it.
    ASSERT_EQ(f.write(2, 0), 0);
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(f.at(46, r, 1), (3 * 20 + 20 + 1) >> 2);
        EXPECT_EQ(f.at(47, r, 1), 20);
    }
    // Column 0 has no left neighbour either, whatever slot 0 holds.
    ring.slot(1, 0)[2 * 64 + 7] = 255;
    ASSERT_EQ(f.write(0, 0), 0);
    EXPECT_EQ(f.at(0, 0, 1), 10);
}

TEST(TriangleFilter, TwoByTwoWeighsNineThreeThreeOneWithItsBiases) {
    OutputFixture f;
    f.frame({{2, 2}, {1, 1}, {1, 1}}, CS_RGB, 48, 48);
    f.dib(CS_RGB, 3, 48, 48);
    f.props->upsample_filter = 1;
    ASSERT_EQ(f.select(), 0);
    // Six blocks per MCU in the ring: Y x4, Cb, Cr.
    std::vector<int16_t> data(4 * 5 * 6 * 64, 0);
    SMOOTH_RING ring{};
    for (int b = 0; b < 4; ++b) ring.buffers[b] = data.data() + b * 5 * 6 * 64;
    f.props->smooth_ring = &ring;
    auto cb_of = [&](int buffer, int slot) { return ring.buffers[buffer] + (slot * 6 + 4) * 64; };
    // MCU (1, 1): Cb all 100; above 40, below 160, left 70, right 130; diagonals
    // 10 and 254, chosen so that each sum lands where the rounding bias decides.
    for (int i = 0; i < 64; ++i) {
        f.block(4)[i] = 100;
        cb_of(0, 2)[i] = 40;
        cb_of(2, 2)[i] = 160;
        cb_of(1, 1)[i] = 70;
        cb_of(1, 3)[i] = 130;
        cb_of(0, 1)[i] = 10;
        cb_of(2, 3)[i] = 254;
    }
    ASSERT_EQ(f.write(1, 1), 0);
    // Top-left pixel: 9c + 3l + 3u + ul + 8.
    EXPECT_EQ(f.at(16, 16, 1), 78);
    // Bottom-right pixel of the MCU: 9c + 3rt + 3d + dr + 7.
    EXPECT_EQ(f.at(31, 31, 1), 126);
    // Inside the block every neighbour is 100: 1600 + bias, shifted, gives 100.
    EXPECT_EQ(f.at(20, 20, 1), 100);
    // At the image corner (MCU 0, 0) the edge samples replace every neighbour.
    for (int i = 0; i < 64; ++i) f.block(4)[i] = static_cast<int16_t>(i % 8 == 0 ? 80 : 100);
    ASSERT_EQ(f.write(0, 0), 0);
    EXPECT_EQ(f.at(0, 0, 1), 80);
    EXPECT_EQ(f.at(1, 0, 1), (720 + 300 + 240 + 100 + 7) >> 4);
}

TEST(GeneralLayouts, GreyFillsEveryColourByteAndTheFourthWith255) {
    OutputFixture f;
    f.frame({{1, 1}}, CS_GRAY, 8, 8);
    f.dib(CS_QUAD, 4, 6, 5, 3);
    ASSERT_EQ(f.select(), 0);
    ASSERT_EQ(f.active(), static_cast<OutputDriverRoutine>(&copy_general));
    fill_samples(f, 1, 5);
    ASSERT_EQ(f.write(0, 0), 0);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 6; ++x) {
            const uint8_t g = static_cast<uint8_t>(f.block(0)[y * 8 + x]);
            EXPECT_EQ(f.at(x, y, 0), g);
            EXPECT_EQ(f.at(x, y, 1), g);
            EXPECT_EQ(f.at(x, y, 2), g);
            EXPECT_EQ(f.at(x, y, 3), 255);
        }
        for (int p = 24; p < 27; ++p) EXPECT_EQ(f.pixels[static_cast<size_t>(y * f.row_bytes + p)], CANARY);
    }
    OutputFixture b;
    b.frame({{1, 1}}, CS_GRAY, 8, 8);
    b.dib(CS_BGR, 3, 8, 8);
    ASSERT_EQ(b.select(), 0);
    b.block(0)[9] = 77;
    ASSERT_EQ(b.write(0, 0), 0);
    EXPECT_EQ(b.at(1, 1, 0), 77);
    EXPECT_EQ(b.at(1, 1, 1), 77);
    EXPECT_EQ(b.at(1, 1, 2), 77);
}

TEST(GeneralLayouts, RgbStreamToBgrReversesTheBytes) {
    OutputFixture f;
    f.frame({{1, 1}, {1, 1}, {1, 1}}, CS_RGB, 8, 8);
    f.dib(CS_BGR, 3, 8, 8);
    ASSERT_EQ(f.select(), 0);
    f.block(0)[0] = 1, f.block(1)[0] = 2, f.block(2)[0] = 3;
    ASSERT_EQ(f.write(0, 0), 0);
    EXPECT_EQ(f.at(0, 0, 0), 3);
    EXPECT_EQ(f.at(0, 0, 1), 2);
    EXPECT_EQ(f.at(0, 0, 2), 1);
    // The same through the general writer (subsampled RGB).
    OutputFixture g;
    g.frame({{2, 1}, {1, 1}, {1, 1}}, CS_RGB, 16, 8);
    g.dib(CS_BGR, 3, 16, 8);
    ASSERT_EQ(g.select(), 0);
    g.block(0)[1] = 1, g.block(2)[0] = 2, g.block(3)[0] = 3;
    ASSERT_EQ(g.write(0, 0), 0);
    EXPECT_EQ(g.at(1, 0, 0), 3);
    EXPECT_EQ(g.at(1, 0, 1), 2);
    EXPECT_EQ(g.at(1, 0, 2), 1);
}

TEST(GeneralLayouts, YccQuadIsInvertedAndKeepsItsFourthComponent) {
    OutputFixture f;
    f.frame({{2, 2}, {1, 1}, {1, 1}, {2, 2}}, CS_YCC_QUAD, 16, 16);
    f.dib(CS_QUAD, 4, 16, 16);
    f.props->upsample_filter = 1;
    ASSERT_EQ(f.select(), 0);
    ASSERT_EQ(f.active(), &convert_general);
    fill_samples(f, 10, 9);
    f.props->upsample_filter = 0;
    f.pixels.assign(f.pixels.size(), CANARY);
    f.props->stage_table->active_output_driver = &convert_general;
    ASSERT_EQ(f.write(0, 0), 0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const RGB_BYTES c = general_form(covering_sample(f, 0, x, y), covering_sample(f, 1, x, y),
                                             covering_sample(f, 2, x, y));
            ASSERT_EQ(f.at(x, y, 0), 255 - c.r);
            ASSERT_EQ(f.at(x, y, 1), 255 - c.g);
            ASSERT_EQ(f.at(x, y, 2), 255 - c.b);
            ASSERT_EQ(f.at(x, y, 3), static_cast<uint8_t>(covering_sample(f, 3, x, y)));
        }
    }
}

TEST(DeferredConversion, ConvertsTheFinishedBottomUpDibWithinItsRows) {
    OutputFixture f;
    f.frame({{1, 1}, {1, 1}, {1, 1}}, CS_YCBCR, 5, 3);
    f.dib(CS_QUAD, 4, 5, -3, 2);
    f.props->needs_color_conversion = 1;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) f.at(x, y, 0) = 0, f.at(x, y, 1) = 0, f.at(x, y, 2) = 0, f.at(x, y, 3) = 9;
    // A region taller than the DIB must not take the pass past the buffer.
    f.region(0, 0, 5, 40);
    apply_deferred_color_conversion(f.props.get());
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(f.at(x, y, 0), 0);
            EXPECT_EQ(f.at(x, y, 1), 135);
            EXPECT_EQ(f.at(x, y, 2), 0);
            EXPECT_EQ(f.at(x, y, 3), 255);
        }
        EXPECT_EQ(f.pixels[static_cast<size_t>(y * f.row_bytes + 20)], CANARY);
    }
    // Four-channel YCC: inverted, fourth byte kept.
    f.props->jpeg_color = CS_YCC_QUAD;
    f.at(0, 0, 0) = 128, f.at(0, 0, 1) = 128, f.at(0, 0, 2) = 128, f.at(0, 0, 3) = 7;
    f.region(0, 0, 0, 0);
    apply_deferred_color_conversion(f.props.get());
    EXPECT_EQ(f.at(0, 0, 0), 127);
    EXPECT_EQ(f.at(0, 0, 1), 127);
    EXPECT_EQ(f.at(0, 0, 3), 7);
}

TEST(MultiScan, EachScanFillsItsComponentsChannelAndTheLastComponentTheFourth) {
    OutputFixture f;
    f.frame({{2, 1}, {1, 1}, {1, 1}}, CS_YCBCR, 20, 8);
    f.dib(CS_QUAD, 4, 20, 8);
    f.props->multi_scan = 1;
    ASSERT_EQ(f.select(), 0);
    ASSERT_EQ(f.active(), &output_sequential_general);
    SCAN_COMPONENT sc{};
    SCAN_INFO scan{};
    scan.component_count = 1;
    scan.components = &sc;
    f.props->current_scan = &scan;
    // The scans come Cr first, then luma, then Cb: each writes the channel of its
    // component, whatever came before it.
    // Cr scan: one block covers 16 x 8 pixels; the frame's last component also
    // fills the fourth channel.
    sc.frame_index = 2, sc.h_samp = 1, sc.v_samp = 1;
    for (int i = 0; i < 64; ++i) f.block(0)[i] = static_cast<int16_t>(i % 8);
    for (int col = 0; col < 2; ++col) ASSERT_EQ(f.write(col, 0), 0);
    EXPECT_EQ(f.at(5, 3, 2), 2);
    EXPECT_EQ(f.at(19, 7, 3), 255);
    EXPECT_EQ(f.at(19, 7, 0), CANARY);
    EXPECT_EQ(f.at(19, 7, 1), CANARY);
    // Luma scan: one block per 8x8 MCU, column 2 is cut to 4 pixels.
    f.props->decoded_components = 1;
    sc.frame_index = 0, sc.h_samp = 2, sc.v_samp = 1;
    for (int i = 0; i < 64; ++i) f.block(0)[i] = 50;
    for (int col = 0; col < 3; ++col) ASSERT_EQ(f.write(col, 0), 0);
    EXPECT_EQ(f.at(19, 7, 0), 50);
    EXPECT_EQ(f.at(5, 3, 2), 2);
    // Cb scan.
    f.props->decoded_components = 2;
    sc.frame_index = 1, sc.h_samp = 1, sc.v_samp = 1;
    for (int i = 0; i < 64; ++i) f.block(0)[i] = static_cast<int16_t>(10 + i % 8);
    for (int col = 0; col < 2; ++col) ASSERT_EQ(f.write(col, 0), 0);
    EXPECT_EQ(f.at(19, 7, 1), 11);
    EXPECT_EQ(f.at(16, 0, 1), 10);
    EXPECT_EQ(f.at(19, 7, 0), 50);
    EXPECT_EQ(f.at(5, 3, 2), 2);
    f.props->current_scan = nullptr;
}

TEST(MultiScan, PackedScansInAnyGroupingNeverWritePastAnOddWidthRow) {
    OutputFixture f;
    f.frame({{2, 1}, {1, 1}, {1, 1}}, CS_YCBCR, 17, 2);
    f.dib(CS_YCBCR, 2, 17, 2);
    f.props->multi_scan = 1;
    ASSERT_EQ(f.select(), 0);
    ASSERT_EQ(f.active(), &output_ycc_scan);
    SCAN_COMPONENT sc[2]{};
    SCAN_INFO scan{};
    scan.components = sc;
    f.props->current_scan = &scan;
    // Cr alone first: 16 x 8 pixels a block.
    scan.component_count = 1;
    sc[0] = SCAN_COMPONENT{2, 1, 1, nullptr, nullptr, nullptr};
    for (int i = 0; i < 64; ++i) f.block(0)[i] = static_cast<int16_t>(200 + i);
    for (int col = 0; col < 2; ++col) ASSERT_EQ(f.write(col, 0), 0);
    // Then luma and Cb interleaved: two luma blocks and a Cb block per 16 x 8 MCU.
    f.props->decoded_components = 1;
    scan.component_count = 2;
    sc[0] = SCAN_COMPONENT{0, 2, 1, nullptr, nullptr, nullptr};
    sc[1] = SCAN_COMPONENT{1, 1, 1, nullptr, nullptr, nullptr};
    for (int i = 0; i < 64; ++i) {
        f.block(0)[i] = static_cast<int16_t>(i);
        f.block(1)[i] = static_cast<int16_t>(64 + i);
        f.block(2)[i] = static_cast<int16_t>(100 + i);
    }
    for (int col = 0; col < 2; ++col) ASSERT_EQ(f.write(col, 0), 0);
    // Y, Cb, Y, Cr per pixel pair.
    EXPECT_EQ(f.at(0, 1, 0), 8);
    EXPECT_EQ(f.at(0, 1, 1), 108);
    EXPECT_EQ(f.at(1, 1, 0), 9);
    EXPECT_EQ(f.at(1, 1, 1), 208);
    EXPECT_EQ(f.at(9, 0, 0), 65);
    EXPECT_EQ(f.at(9, 0, 1), 204);
    EXPECT_EQ(f.at(16, 0, 0), 0);
    EXPECT_EQ(f.at(16, 0, 1), 100);
    ASSERT_EQ(f.pixels.size(), 68u);
    f.props->current_scan = nullptr;
}

TEST(GeneralWriter, McuOutsideTheRegionLeavesTheDibUntouched) {
    OutputFixture f;
    f.frame({{2, 2}, {1, 1}, {1, 1}}, CS_YCBCR, 64, 64);
    f.dib(CS_BGR, 3, 8, 8);
    f.props->upsample_filter = 1;
    f.region(32, 32, 40, 40);
    ASSERT_EQ(f.select(), 0);
    fill_samples(f, 6, 1);
    EXPECT_EQ(f.write(0, 0), STATUS_INVALID_PROPERTIES);
    EXPECT_EQ(f.write(3, 1), STATUS_INVALID_PROPERTIES);
    for (uint8_t b : f.pixels) ASSERT_EQ(b, CANARY);
    EXPECT_EQ(f.write(2, 2), 0);
}

// ---------------------------------------------------------------------------
// The general route at reduced scale (write_scaled_mcu)
// ---------------------------------------------------------------------------

struct ReducedFixture : DriverFixture {
    void write(int32_t col, int32_t row, int32_t n, int32_t simple = 0) {
        write_scaled_mcu(props.get(), &props->source, &scan, col, row, n, simple);
    }
    void flags(uint32_t upsampling, uint32_t conversion) {
        props->needs_upsampling = upsampling;
        props->needs_color_conversion = conversion;
    }
};

TEST(ReducedWriters, ReplicateSubsampledComponentsOrTakeTheLargerTransformAsIs) {
    ReducedFixture f;
    f.layout({{2, 2}, {1, 1}, {1, 1}}, 16, 16);
    f.props->jpeg_color = CS_RGB;  // no conversion: the DIB shows the samples
    f.flags(1, 0);
    f.dib(CS_RGB, 3, 4, 4);
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 64; ++i) f.block(b)[i] = static_cast<int16_t>(10 * b + i);
    for (int i = 0; i < 64; ++i) f.block(4)[i] = static_cast<int16_t>(100 + i), f.block(5)[i] = 200;
    f.write(0, 0, 2);  // 1/4 scale: 2 x 2 samples per luma block, 4 x 4 pixels
    EXPECT_EQ(f.at(0, 0, 0), 0);
    EXPECT_EQ(f.at(1, 1, 0), 9);
    EXPECT_EQ(f.at(2, 0, 0), 10);
    EXPECT_EQ(f.at(3, 3, 0), 39);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(f.at(x, y, 1), 100 + 8 * (y / 2) + x / 2) << x << "," << y;

    f.write(0, 0, 2, 1);  // simple sampling: the chroma block already holds 4 x 4 samples
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(f.at(x, y, 1), 100 + 8 * y + x) << x << "," << y;
    EXPECT_EQ(f.at(3, 3, 2), 200);
}

TEST(ReducedWriters, LargerChromaTransformIsEnlargedOnlyByWhatRemainsOfItsRatio) {
    ReducedFixture f;
    f.layout({{4, 2}, {1, 1}, {1, 1}}, 32, 16);
    f.props->jpeg_color = CS_RGB;  // no conversion: the DIB shows the samples
    f.flags(1, 0);
    for (int32_t n : {1, 2, 4}) {
        SCOPED_TRACE("block size " + std::to_string(n));
        // At 1/8 scale the MCU is 4 x 2 pixels and each chroma block holds 2 x 2
        // samples, at 1/4 8 x 4 pixels over 4 x 4 samples, at 1/2 16 x 8 over 8 x 8.
        f.dib(CS_RGB, 3, 4 * n, 2 * n);
        for (int b = 0; b < 8; ++b)
            for (int i = 0; i < 64; ++i) f.block(b)[i] = static_cast<int16_t>(b);
        for (int i = 0; i < 64; ++i) f.block(8)[i] = static_cast<int16_t>(100 + i), f.block(9)[i] = 50 + i;
        f.write(0, 0, n);
        for (int y = 0; y < 2 * n; ++y)
            for (int x = 0; x < 4 * n; ++x) {
                EXPECT_EQ(f.at(x, y, 0), (y / n) * 4 + x / n) << x << "," << y;
                EXPECT_EQ(f.at(x, y, 1), 100 + 8 * y + x / 2) << x << "," << y;
                EXPECT_EQ(f.at(x, y, 2), 50 + 8 * y + x / 2) << x << "," << y;
            }
    }
    // A chroma scan of its own covers the same 4 x 2 share of the frame's MCU.
    f.props->multi_scan = 1;
    f.props->decoded_components = 1;
    f.scan.component_count = 1;
    f.scan_components[0] = SCAN_COMPONENT{1, 1, 1, nullptr, nullptr, nullptr};
    f.dib(CS_RGB, 3, 8, 4);
    for (int i = 0; i < 64; ++i) f.block(0)[i] = static_cast<int16_t>(i);
    f.write(0, 0, 2);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(f.at(x, y, 1), 8 * y + x / 2) << x << "," << y;
            EXPECT_EQ(f.at(x, y, 0), CANARY) << "a later scan writes only its own channel";
        }
}

TEST(ReducedWriters, HorizontalTriangleFilterTakesNeighboursFromTheRing) {
    ReducedFixture f;
    f.layout({{2, 1}, {1, 1}, {1, 1}}, 48, 8);
    f.props->jpeg_color = CS_RGB;
    f.flags(1, 0);
    f.make_ring();
    f.dib(CS_RGB, 3, 24, 4);
    f.fill_mcu(0);
    const int16_t row[4] = {10, 20, 20, 20};
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) f.block(2)[8 * r + k] = row[k];
    f.slot(1, 1)[64 * 2 + 3] = 10;  // last sample of row 0 of the MCU to the left
    f.slot(1, 3)[64 * 2] = 40;      // first sample of row 0 of the MCU to the right
    f.write(1, 0, 4);
    const int want[8] = {10, 13, 17, 20, 20, 20, 20, 25};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(f.at(8 + x, 0, 1), want[x]) << x;
    // Without the ring the block's own edge samples stand in.
    f.props->smooth_ring = nullptr;
    f.write(1, 0, 4);
    EXPECT_EQ(f.at(8, 0, 1), 10);
    EXPECT_EQ(f.at(15, 0, 1), 20);
}

TEST(ReducedWriters, McuCutByTheDibEdgeWritesOnlyVisiblePixels) {
    ReducedFixture f;
    f.layout({{2, 2}, {1, 1}, {1, 1}}, 10, 6);
    f.flags(1, 1);
    f.dib(CS_BGR, 3, 5, 3, 2);  // 1/2 scale of 10 x 6, two pad bytes per row
    for (int b = 0; b < 6; ++b)
        for (int i = 0; i < 64; ++i) f.block(b)[i] = 128;
    f.write(0, 0, 4);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x)
            for (int b = 0; b < 3; ++b) EXPECT_EQ(f.at(x, y, b), 128) << x << "," << y;
        EXPECT_EQ(f.pixels[y * f.row_bytes + 15], CANARY);
        EXPECT_EQ(f.pixels[y * f.row_bytes + 16], CANARY);
    }
    // An MCU wholly past the image (a flush call's position) touches nothing.
    f.pixels.assign(f.pixels.size(), CANARY);
    f.write(1, 0, 4);
    f.write(0, 1, 4);
    for (uint8_t v : f.pixels) EXPECT_EQ(v, CANARY);
}

TEST(ReducedWriters, RegionStartingInsideAnMcuWritesNothingBeforeIt) {
    ReducedFixture f;
    f.layout({{1, 1}, {1, 1}, {1, 1}}, 16, 16);
    f.props->jpeg_color = CS_RGB;
    f.flags(0, 0);
    f.region(3, 1, 8, 4);
    f.dib(CS_RGB, 3, 5, 3);
    f.fill_mcu(50);
    f.write(0, 0, 4);  // MCU (0, 0) covers pixels 0-3; the region starts at x = 3
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(f.at(0, y, 0), 50);
        for (int x = 1; x < 5; ++x) EXPECT_EQ(f.at(x, y, 0), CANARY) << x << "," << y;
    }
}

TEST(ReducedWriters, SamplingRatiosThatAreNotWholeFillEveryPixel) {
    ReducedFixture f;
    // Hmax 4: the second component (H = 3) enlarges by 4 / 3 = 1 and covers 3 of
    // the 4 columns; the fourth repeats the third.
    f.layout({{4, 1}, {3, 1}, {1, 1}}, 32, 8);
    f.props->jpeg_color = CS_RGB;
    f.flags(1, 0);
    f.dib(CS_RGB, 3, 4, 1);
    for (int b = 0; b < 8; ++b) f.block(b)[0] = static_cast<int16_t>(10 + b);
    f.write(0, 0, 1);
    const int want[4] = {14, 15, 16, 16};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(f.at(x, 0, 0), 10 + x);
        EXPECT_EQ(f.at(x, 0, 1), want[x]) << x;
        EXPECT_EQ(f.at(x, 0, 2), 17);
    }
}

TEST(ReducedWriters, BottomUpDibGetsTheFirstImageRowLast) {
    ReducedFixture f;
    f.layout({{1, 1}, {1, 1}, {1, 1}}, 8, 8);
    f.props->jpeg_color = CS_RGB;
    f.flags(0, 0);
    f.dib(CS_RGB, 3, 2, -2);
    for (int i = 0; i < 64; ++i) f.block(0)[i] = static_cast<int16_t>(i);
    f.write(0, 0, 2);
    EXPECT_EQ(f.pixels[f.row_bytes], 0) << "image row 0 is the last buffer row";
    EXPECT_EQ(f.pixels[0], 8);
}

TEST(ReducedWriters, GreyImageFillsEveryChannelWithoutOverrunningThePixel) {
    ReducedFixture f;
    f.layout({{2, 2}}, 16, 16);  // a 2x2-sampled grey frame in a one-component scan
    f.props->jpeg_color = CS_GRAY;
    f.flags(1, 0);
    f.dib(CS_BGR, 3, 2, 2);  // no pad: the last pixel ends the buffer
    f.block(0)[0] = 77, f.block(0)[1] = 78, f.block(0)[8] = 79, f.block(0)[9] = 80;
    f.write(0, 0, 2);
    const int want[4] = {77, 78, 79, 80};
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 3; ++b) EXPECT_EQ(f.at(i % 2, i / 2, b), want[i]) << i << " byte " << b;
}

TEST(ReducedWriters, LaterScanOfAMultiScanImageWritesOnlyItsChannel) {
    ReducedFixture f;
    f.layout({{2, 2}, {1, 1}, {1, 1}}, 16, 16);
    f.props->multi_scan = 1;
    f.props->decoded_components = 1;
    f.scan.component_count = 1;
    f.scan_components[0] = SCAN_COMPONENT{1, 1, 1, nullptr, nullptr, nullptr};
    f.dib(CS_QUAD, 4, 8, 8);
    for (int i = 0; i < 64; ++i) f.block(0)[i] = 90;
    f.write(0, 0, 4);  // the Cb block covers the whole 8 x 8 reduced MCU
    EXPECT_EQ(f.at(7, 7, 1), 90);
    EXPECT_EQ(f.at(7, 7, 0), CANARY);
    EXPECT_EQ(f.at(7, 7, 3), CANARY) << "the fourth channel waits for the last component";
    f.props->decoded_components = 2;
    f.scan_components[0] = SCAN_COMPONENT{2, 1, 1, nullptr, nullptr, nullptr};
    f.write(0, 0, 4);
    EXPECT_EQ(f.at(0, 0, 2), 90);
    EXPECT_EQ(f.at(0, 0, 3), 255);
}

TEST(ReducedWriters, DirectWriterChannelOrderAndFillers) {
    ReducedFixture f;
    f.layout({{1, 1}, {1, 1}, {1, 1}}, 8, 8);
    f.flags(0, 0);
    f.block(0)[0] = 1, f.block(1)[0] = 2, f.block(2)[0] = 3;
    f.props->jpeg_color = CS_RGB;
    f.dib(CS_BGR, 3, 1, 1);
    f.write(0, 0, 1);
    EXPECT_EQ(f.at(0, 0, 0), 3);
    EXPECT_EQ(f.at(0, 0, 2), 1);
    f.dib(CS_QUAD, 4, 1, 1);
    f.write(0, 0, 1);
    EXPECT_EQ(f.at(0, 0, 3), 255);

    f.layout({{1, 1}}, 8, 8);
    f.props->jpeg_color = CS_GRAY;
    f.dib(CS_QUAD, 4, 1, 1);
    f.block(0)[0] = 60;
    f.write(0, 0, 1);
    EXPECT_EQ(f.at(0, 0, 0), 60);
    EXPECT_EQ(f.at(0, 0, 2), 60);
    EXPECT_EQ(f.at(0, 0, 3), 255);
}

TEST(ReducedWriters, GreyToOneChannelCopiesLowBytesOfTheVisiblePixelsOnly) {
    ReducedFixture f;
    f.layout({{1, 1}}, 16, 16);
    f.props->jpeg_color = CS_GRAY;
    f.flags(0, 0);
    // The region starts inside MCU (1, 1) of 4 x 4 pixels and ends inside it.
    f.region(5, 6, 7, 8);
    f.dib(CS_GRAY, 1, 2, 2, 3);
    for (int i = 0; i < 64; ++i) f.block(0)[i] = static_cast<int16_t>(i * 11 - 40);  // some outside 0..255
    f.write(1, 1, 4);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            const int sx = x + 1, sy = y + 2;  // the sample under region pixel (x, y)
            EXPECT_EQ(f.at(x, y), static_cast<uint8_t>((8 * sy + sx) * 11 - 40)) << x << "," << y;
        }
    for (int y = 0; y < 2; ++y)
        for (int p = 2; p < 5; ++p) EXPECT_EQ(f.pixels[static_cast<size_t>(y) * 5 + p], CANARY) << "pad byte";
    // A one-byte BGR pixel of an RGB picture has no byte for its red channel.
    f.props->jpeg_color = CS_RGB;
    f.dib(CS_BGR, 1, 2, 2);
    f.write(1, 1, 4);
    for (uint8_t byte : f.pixels) EXPECT_EQ(byte, CANARY);
}

TEST(ReducedWriters, ColourConversionInPlace) {
    ReducedFixture f;
    f.layout({{1, 1}, {1, 1}, {1, 1}}, 8, 8);
    f.flags(0, 1);
    f.dib(CS_BGR, 3, 1, 1);
    // Y = 0, Cb = Cr = 0: red and blue clamp to 0, the general green is 135.
    f.write(0, 0, 1);
    EXPECT_EQ(f.at(0, 0, 0), 0);
    EXPECT_EQ(f.at(0, 0, 1), 135);
    EXPECT_EQ(f.at(0, 0, 2), 0);
    f.block(0)[0] = 128, f.block(1)[0] = 128, f.block(2)[0] = 128;
    f.write(0, 0, 1);
    EXPECT_EQ(f.at(0, 0, 0), 128);
    EXPECT_EQ(f.at(0, 0, 2), 128);
    // A four-channel YCCK-style image stores the complement and keeps byte 3.
    f.layout({{1, 1}, {1, 1}, {1, 1}, {1, 1}}, 8, 8);
    f.props->jpeg_color = CS_YCC_QUAD;
    f.dib(CS_QUAD, 4, 1, 1);
    f.block(0)[0] = 128, f.block(1)[0] = 128, f.block(2)[0] = 128, f.block(3)[0] = 9;
    f.write(0, 0, 1);
    EXPECT_EQ(f.at(0, 0, 0), 127);
    EXPECT_EQ(f.at(0, 0, 3), 9);
    // A pixel narrower than three bytes holds no YCbCr and is left alone.
    f.layout({{1, 1}, {1, 1}, {1, 1}}, 8, 8);
    f.props->jpeg_color = CS_YCBCR;
    f.dib(CS_RGB, 1, 1, 1);
    convert_reduced_mcu(f.props.get(), &f.props->source, 0, 0, 1);
    EXPECT_EQ(f.at(0, 0, 0), CANARY);
}

}  // namespace
}  // namespace vantorel
