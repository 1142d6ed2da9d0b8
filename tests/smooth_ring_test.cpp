// The smoothing ring: which MCU each output call releases, the edge copies
// and padding around the image, the region's left edge, and that a ring of
// another geometry is never indexed past its end.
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
// Smoothing ring
// ---------------------------------------------------------------------------

TEST(SmoothingRing, HorizontalSmoothingDelaysOneMcuAndPadsTheLastColumn) {
    DriverFixture f;
    f.layout({{2, 1}, {1, 1}, {1, 1}}, 17, 8);  // two MCU columns, the second 1 pixel wide
    f.make_ring();
    ASSERT_EQ(f.props->mcus_per_row, 2);

    f.fill_mcu(100);
    f.output(0, 0);
    EXPECT_TRUE(f.emitted.empty()) << "the first MCU waits for its right neighbour";
    // The sample left of the image repeats the first one.
    EXPECT_EQ(f.slot(1, 0)[64 * 2 + 8 * 3 + 7], 102);

    f.fill_mcu(200);
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) f.block(2)[8 * r + k] = static_cast<int16_t>(10 * r + k);
    f.output(1, 0);
    ASSERT_EQ(f.emitted.size(), 1u);
    EXPECT_EQ(f.emitted[0].col, 0);
    EXPECT_EQ(f.emitted[0].mcu[0], 100);
    EXPECT_EQ(f.emitted[0].mcu[64 * 2], 102);

    f.output(2, 0);  // end-of-row flush releases the last MCU
    ASSERT_EQ(f.emitted.size(), 2u);
    EXPECT_EQ(f.emitted[1].col, 1);
    // 17 mod 16 = 1 pixel: one chroma sample per row is real, the rest repeat it.
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) EXPECT_EQ(f.emitted[1].mcu[64 * 2 + 8 * r + k], 10 * r) << r << "," << k;
    // Luma (H = 2) is never padded.
    EXPECT_EQ(f.emitted[1].mcu[64 * 1], 201);
    // The sample right of the image repeats the last one.
    EXPECT_EQ(f.slot(1, 3)[64 * 2 + 8 * 5], 50);
}

TEST(SmoothingRing, BothDirectionsEmitTheMcuUpAndLeftWithEveryNeighbourInPlace) {
    DriverFixture f;
    f.layout({{2, 2}, {1, 1}, {1, 1}}, 32, 20);  // 2 x 2 MCUs, the last row 4 pixels high
    f.make_ring();
    int16_t* const first_buffer = f.ring.buffers[0];
    auto value = [](int col, int row) { return static_cast<int16_t>(100 * row + 10 * col); };
    auto chroma = [&](const int16_t* s) { return s + 64 * 4; };  // the Cb block of a slot

    std::vector<std::vector<int16_t>> above, same, below;  // Cb slot col+1 of buffers 0-2 at each emission
    std::vector<int16_t> above_left;                       // the Cb sample up and to the left
    auto step = [&](int col, int row) {
        const size_t before = f.emitted.size();
        if (col < 2 && row < 2) {
            f.fill_mcu(value(col, row));
            // Row r of the Cb block holds its row number, so edge copies are visible.
            for (int r = 0; r < 8; ++r)
                for (int k = 0; k < 8; ++k) f.block(4)[8 * r + k] = static_cast<int16_t>(value(col, row) + r);
        }
        f.output(col, row);
        if (f.emitted.size() > before) {
            const int c = f.emitted.back().col;
            above.emplace_back(chroma(f.slot(0, c + 1)), chroma(f.slot(0, c + 1)) + 64);
            same.emplace_back(chroma(f.slot(1, c + 1)), chroma(f.slot(1, c + 1)) + 64);
            below.emplace_back(chroma(f.slot(2, c + 1)), chroma(f.slot(2, c + 1)) + 64);
            above_left.push_back(chroma(f.slot(0, c))[63]);
        }
    };
    for (int row = 0; row <= 2; ++row)
        for (int col = 0; col <= 2; ++col) step(col, row);

    ASSERT_EQ(f.emitted.size(), 4u);
    const int expected[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        const int c = expected[i][0], r = expected[i][1];
        EXPECT_EQ(f.emitted[i].col, c);
        EXPECT_EQ(f.emitted[i].row, r);
        EXPECT_EQ(f.emitted[i].mcu[0], value(c, r)) << i;
        EXPECT_EQ(same[i][0], value(c, r)) << i;
    }
    // Above row 0 lies a copy of its first row; below the last row a copy of its
    // last real row (20 mod 16 = 4 pixels: chroma rows 0 and 1 are real).
    EXPECT_EQ(above[0][8 * 7], value(0, 0));
    EXPECT_EQ(below[0][0], value(0, 1));
    EXPECT_EQ(above[2][8 * 7], value(0, 0) + 7);
    EXPECT_EQ(below[2][0], value(0, 1) + 1) << "bottom edge repeats the last real chroma row";
    EXPECT_EQ(f.emitted[2].mcu[64 * 4 + 8 * 5], value(0, 1) + 1) << "rows past the image are padded";
    // Corner beside the top-left MCU: its first sample.
    EXPECT_EQ(above_left[0], value(0, 0));
    EXPECT_EQ(above_left[2], value(0, 0) + 7) << "left edge of the row above";
    // Rows move by rotating the pointers: three rotations (rows 1, 2 and the
    // flush row) leave the four quarters of the one block in a new order, and
    // the block is still found (and freed) from its lowest pointer.
    EXPECT_EQ(ring_block_start(&f.ring), reinterpret_cast<uintptr_t>(first_buffer));
    std::vector<int16_t*> quarters(f.ring.buffers, f.ring.buffers + 4);
    std::sort(quarters.begin(), quarters.end());
    EXPECT_EQ(quarters[0], first_buffer);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(quarters[i] - quarters[i - 1], quarters[1] - quarters[0]);
    EXPECT_NE(f.ring.buffers[0], first_buffer);
    EXPECT_EQ(f.ring.row, 2);
}

TEST(SmoothingRing, McusLeftOfTheRegionAreNotEmitted) {
    DriverFixture f;
    f.layout({{2, 2}, {1, 1}, {1, 1}}, 48, 16);
    f.make_ring();
    f.region(20, 0, 48, 16);
    f.fill_mcu(7);
    for (int row = 0; row <= 1; ++row)
        for (int col = 0; col <= 3; ++col) f.output(col, row);
    // MCU 0 lies wholly left of x = 20 and is skipped.
    ASSERT_EQ(f.emitted.size(), 2u);
    EXPECT_EQ(f.emitted[0].col, 1);
    EXPECT_EQ(f.emitted[1].col, 2);
}

TEST(SmoothingRing, RingOfAnotherGeometryIsNeverIndexedPastItsEnd) {
    DriverFixture f;
    f.layout({{2, 1}, {1, 1}, {1, 1}}, 16, 8);  // ring for one MCU column
    f.make_ring();
    f.layout({{2, 1}, {1, 1}, {1, 1}}, 64, 8);  // then four columns arrive
    f.fill_mcu(1);
    for (int col = 0; col <= 4; ++col) f.output(col, 0);
    // Whatever could not be delayed was written directly; nothing touched memory
    // outside the ring (the sanitizer build checks), and each MCU left once.
    EXPECT_LE(f.emitted.size(), 4u);
    EXPECT_NE(smooth_ring_slot(f.props.get(), 3, 2), nullptr);
    EXPECT_EQ(smooth_ring_slot(f.props.get(), 3, 3), nullptr);
}

TEST(SmoothingRing, OnlyFourDistinctQuartersOfOneBlockMakeARing) {
    // Rotated in any order the four buffers still form a ring; two buffers on
    // one quarter, or a buffer off the quarter grid, never hand out a slot.
    DriverFixture f;
    f.layout({{2, 2}, {1, 1}, {1, 1}}, 32, 32);
    f.make_ring();
    int16_t* const quarters[4] = {f.ring.buffers[0], f.ring.buffers[1], f.ring.buffers[2], f.ring.buffers[3]};
    const int order[][4] = {{0, 1, 2, 3}, {1, 2, 0, 3}, {3, 0, 1, 2}, {2, 3, 1, 0}};
    for (const auto& o : order) {
        for (int i = 0; i < 4; ++i) f.ring.buffers[i] = quarters[o[i]];
        SMOOTH_RING_VIEW view;
        ASSERT_TRUE(view_smooth_ring(f.props.get(), &view));
        EXPECT_EQ(view.slots, f.props->mcus_per_row + 2);
        EXPECT_EQ(smooth_ring_slot(f.props.get(), 1, 0), quarters[o[1]]);
    }
    for (int i = 0; i < 4; ++i) f.ring.buffers[i] = quarters[i];
    f.ring.buffers[2] = quarters[1];
    EXPECT_EQ(smooth_ring_slot(f.props.get(), 0, 0), nullptr) << "a quarter used twice";
    f.ring.buffers[2] = quarters[2] + 1;
    EXPECT_EQ(smooth_ring_slot(f.props.get(), 0, 0), nullptr) << "a buffer between quarters";
    for (int i = 0; i < 4; ++i) f.ring.buffers[i] = quarters[i];
}


}  // namespace
}  // namespace vantorel
