// The output step (output_mcu): the transform of each block at the request's
// scale, coefficient output, flush calls, and what reaches the member.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/driver_fixture.h"
#include "support/output_fixture.h"
#include "support/reference_jpeg.h"
#include "support/reference_vantorel.h"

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

// ---------------------------------------------------------------------------
// The output step
// ---------------------------------------------------------------------------

TEST(OutputStep, FlushCallsWithNothingDelayedOutputNothing) {
    DriverFixture f;
    f.layout({{2, 2}, {1, 1}, {1, 1}}, 32, 32);
    f.output(2, 0);  // column one past the row
    f.output(0, 2);  // row one past the image
    f.output(2, 2);
    EXPECT_TRUE(f.emitted.empty());
    f.output(1, 1);
    ASSERT_EQ(f.emitted.size(), 1u);
}

TEST(OutputStep, NoInstalledMemberOrUnknownScaleWritesNothing) {
    DriverFixture f;
    f.layout({{1, 1}, {1, 1}, {1, 1}}, 8, 8);
    f.table.active_output_driver = nullptr;
    f.output(0, 0);  // must not call through the empty word
    f.table.active_output_driver = &record_output;
    f.output(0, 0, 3);
    f.table.active_idct_8x8 = nullptr;
    f.output(0, 0);
    EXPECT_TRUE(f.emitted.empty());
}

TEST(OutputStep, SimpleSamplingTransformsOneByOneComponentsOneSizeLarger) {
    DriverFixture f;
    f.layout({{2, 2}, {1, 1}, {1, 1}}, 16, 16);
    f.table.active_idct_8x8 = &mark_8x8;
    f.table.active_idct_4x4 = &mark_4x4;
    f.table.active_idct_2x2 = &mark_2x2;
    f.table.active_idct_1x1 = &mark_1x1;
    f.props->output_start = nullptr;  // no DIB: only the transforms matter here
    const struct {
        int32_t scale, simple, luma, chroma;
    } cases[] = {{1, 1, 8, 8}, {2, 0, 4, 4}, {2, 1, 4, 8}, {4, 1, 2, 4}, {8, 1, 1, 2}, {8, 0, 1, 1}};
    for (const auto& c : cases) {
        f.fill_mcu(0);
        f.output(0, 0, c.scale, c.simple);
        for (int b = 0; b < 4; ++b) EXPECT_EQ(f.block(b)[0], c.luma) << "scale " << c.scale << " block " << b;
        EXPECT_EQ(f.block(4)[0], c.chroma) << "scale " << c.scale << " simple " << c.simple;
        EXPECT_EQ(f.block(5)[0], c.chroma) << "scale " << c.scale << " simple " << c.simple;
    }
}

TEST(OutputStep, SubsampledComponentsAreTransformedAtTheLargestSizeTheirShareAllows) {
    DriverFixture f;
    f.table.active_idct_8x8 = &mark_8x8;
    f.table.active_idct_4x4 = &mark_4x4;
    f.table.active_idct_2x2 = &mark_2x2;
    f.table.active_idct_1x1 = &mark_1x1;
    f.props->output_start = nullptr;  // no DIB: only the transforms matter here
    // A component keeps the size of its blocks' output share: it grows by the
    // largest power of two that divides both its enlargements, up to 8 samples.
    const struct {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> sampling;
        int32_t scale, simple;
        std::vector<int32_t> sizes;  // per component
    } cases[] = {
        {"4x2 at 1/2", {{4, 2}, {1, 1}, {1, 1}}, 2, 0, {4, 8, 8}},
        {"4x2 at 1/4", {{4, 2}, {1, 1}, {1, 1}}, 4, 0, {2, 4, 4}},
        {"4x2 at 1/8", {{4, 2}, {1, 1}, {1, 1}}, 8, 0, {1, 2, 2}},
        {"4x2 at full scale", {{4, 2}, {1, 1}, {1, 1}}, 1, 0, {8, 8, 8}},
        {"2x1 chroma under 4x2 luma", {{4, 2}, {2, 1}, {1, 1}}, 4, 0, {2, 4, 4}},
        {"4x4 at 1/2", {{4, 4}, {2, 2}, {1, 1}}, 2, 0, {4, 8, 8}},
        {"4x4 at 1/8", {{4, 4}, {2, 2}, {1, 1}}, 8, 0, {1, 2, 4}},
        {"4x1: no vertical share", {{4, 1}, {1, 1}, {1, 1}}, 2, 0, {4, 4, 4}},
        {"1x2: no horizontal share", {{1, 2}, {1, 1}, {1, 1}}, 4, 0, {2, 2, 2}},
        {"3x1: no vertical share", {{3, 1}, {1, 1}, {1, 1}}, 8, 0, {1, 1, 1}},
        {"ratio 4 / 3 is not whole", {{4, 2}, {3, 1}, {1, 1}}, 4, 0, {2, 2, 4}},
        {"2x1 with the simple flag set", {{2, 1}, {1, 1}, {1, 1}}, 2, 1, {4, 4, 4}},
        {"1x1 with the simple flag set", {{1, 1}, {1, 1}, {1, 1}}, 2, 1, {4, 4, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.layout(c.sampling, 64, 32);
        f.fill_mcu(0);
        f.output(0, 0, c.scale, c.simple);
        int32_t b = 0;
        for (size_t i = 0; i < c.sampling.size(); ++i)
            for (int32_t k = 0; k < c.sampling[i].first * c.sampling[i].second; ++k, ++b)
                EXPECT_EQ(f.block(b)[0], c.sizes[i]) << "component " << i << " block " << k;
    }

    // A component alone in its scan (one block per MCU) is sized the same way.
    f.layout({{4, 2}, {1, 1}, {1, 1}}, 64, 32);
    f.scan.component_count = 1;
    f.scan_components[0] = SCAN_COMPONENT{2, 1, 1, nullptr, nullptr, nullptr};
    f.blocks = 1;
    f.fill_mcu(0);
    f.output(0, 0, 2);
    EXPECT_EQ(f.block(0)[0], 8);
}

TEST(OutputStep, CoefficientRequestFillsThePlanesAndNoPixels) {
    DriverFixture f;
    f.layout({{2, 1}, {1, 1}, {1, 1}}, 32, 16);  // 2 x 2 MCUs
    COEF_OUTPUT request{};
    request.flag = 1;
    // Planes of exactly the documented size: MCUs-per-row x H x 8 values per line.
    std::vector<int16_t> luma(2 * 2 * 8 * 2 * 8, -1), cb(2 * 8 * 2 * 8, -1), cr(2 * 8 * 2 * 8, -1);
    request.planes[0] = luma.data(), request.planes[1] = cb.data(), request.planes[2] = cr.data();
    f.props->coef_output = &request;
    f.make_ring();  // smoothing must not delay coefficient output
    for (int row = 0; row <= 2; ++row)
        for (int col = 0; col <= 2; ++col) {
            f.fill_mcu(static_cast<int16_t>(10 * (10 * row + col)));
            f.output(col, row);
        }
    EXPECT_TRUE(f.emitted.empty());
    // Luma block (3, 1) is the second block of MCU (1, 1); Cb of MCU (1, 0) at (1, 0).
    EXPECT_EQ(luma[(8 * 1 + 2) * 32 + 8 * 3 + 5], 110 + 1);
    EXPECT_EQ(cb[(8 * 0 + 7) * 16 + 8 * 1], 10 + 2);
    EXPECT_EQ(cr[(8 * 1 + 0) * 16], 100 + 3);
    for (int16_t v : luma) EXPECT_NE(v, -1);
}


}  // namespace
}  // namespace vantorel
