// A record set up for the output step itself: transforms that leave the
// samples as they are (or mark the block with its size), a member that records
// every MCU handed to it, one interleaved scan over a frame of given sampling,
// and a smoothing ring made as the marker code makes it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "support/output_fixture.h"

namespace vantorel::test {

// Leaves the samples as they are, so that tests see exactly what they put in.
inline void keep_block(int16_t*) {}
inline void mark_8x8(int16_t* b) { b[0] = 8; }
inline void mark_4x4(int16_t* b) { b[0] = 4; }
inline void mark_2x2(int16_t* b) { b[0] = 2; }
inline void mark_1x1(int16_t* b) { b[0] = 1; }

struct Emitted {
    int32_t col, row;
    std::vector<int16_t> mcu;
};
inline std::vector<Emitted>* g_emitted = nullptr;
inline int32_t g_emitted_blocks = 0;

inline JPEG_STATUS record_output(JPEG_PROPERTIES* props, int32_t col, int32_t row) {
    g_emitted->push_back(Emitted{col, row, std::vector<int16_t>(props->mcu_buffer,
                                                                 props->mcu_buffer + 64 * g_emitted_blocks)});
    return STATUS_SUCCESS;
}

struct DriverFixture : OutputFixture {
    DriverFixture() {
        table.active_idct_8x8 = table.active_idct_4x4 = table.active_idct_2x2 = table.active_idct_1x1 = &keep_block;
        table.active_output_driver = &record_output;
        g_emitted = &emitted;
        props->current_scan = &scan;
        scan.components = scan_components;
    }
    ~DriverFixture() { g_emitted = nullptr; }

    // A frame of one interleaved scan carrying every component.
    void layout(std::vector<std::pair<int32_t, int32_t>> sampling, int32_t width, int32_t height) {
        frame(sampling, CS_YCBCR, width, height);
        int32_t max_h = 1, max_v = 1;
        blocks = 0;
        for (auto [h, v] : sampling) {
            max_h = std::max(max_h, h), max_v = std::max(max_v, v);
            blocks += h * v;
        }
        props->frame.width = width, props->frame.height = height;
        props->frame.max_h_sampling = max_h, props->frame.max_v_sampling = max_v;
        props->mcus_per_row = props->frame.mcus_per_row = (width + 8 * max_h - 1) / (8 * max_h);
        props->mcu_rows = (height + 8 * max_v - 1) / (8 * max_v);
        scan.component_count = static_cast<int32_t>(sampling.size());
        for (size_t i = 0; i < sampling.size(); ++i)
            scan_components[i] = SCAN_COMPONENT{static_cast<int32_t>(i), sampling[i].first, sampling[i].second,
                                                nullptr, nullptr, nullptr};
        g_emitted_blocks = blocks;
    }

    // The ring as the marker code makes it: one zeroed block in four quarters.
    void make_ring() {
        quarter = static_cast<size_t>(blocks) * 64 * (props->mcus_per_row + 2);
        ring_data.assign(4 * quarter, 0);
        for (int i = 0; i < 4; ++i) ring.buffers[i] = ring_data.data() + i * quarter;
        ring.row = 0;
        props->smooth_ring = &ring;
        props->upsample_filter = 1;
    }

    int16_t* slot(int buffer, int s) { return ring.buffers[buffer] + static_cast<size_t>(s) * blocks * 64; }

    // Every sample of block b of the MCU becomes base + b.
    void fill_mcu(int16_t base) {
        for (int32_t b = 0; b < blocks; ++b)
            for (int i = 0; i < 64; ++i) block(b)[i] = static_cast<int16_t>(base + b);
    }

    // The output step for one MCU, planned as a region walk plans it (the
    // record's settings as they stand now).
    void output(int32_t col, int32_t row, int32_t scale = 1, int32_t simple = 0) {
        SCAN_LAYOUT layout{};
        layout.mcu_blocks = layout.frame_mcu_blocks = blocks;
        layout.mcus_per_row = layout.frame_mcus_per_row = props->mcus_per_row;
        layout.mcu_rows = layout.frame_mcu_rows = props->mcu_rows;
        layout.scale_factor = scale;
        layout.simple_sampling = simple;
        OUTPUT_PLAN plan;
        plan_output(props.get(), &props->source, &scan, layout, false, &plan);
        output_mcu(plan, col, row, props->mcu_buffer);
    }

    SCAN_INFO scan{};
    SCAN_COMPONENT scan_components[4]{};
    SMOOTH_RING ring{};
    std::vector<int16_t> ring_data;
    size_t quarter = 0;
    int32_t blocks = 0;
    std::vector<Emitted> emitted;
};

}  // namespace vantorel::test
