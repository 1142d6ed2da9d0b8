// The output plan: everything the output step settles once per scan (or per
// render of the progressive store) before its first MCU. The transform of
// each block, the component layout the ring reads, the routine for a wholly
// visible MCU of the layout and, for a whole sequential image, the grid of
// whole MCUs and the ring-slot route. output_driver.cpp runs the plan.
#include <algorithm>

#include "codec/codec.h"
#include "codec/decoder/decoder.h"
#include "codec/decoder/prefetch.h"
#include "codec/decoder/reduced_sizes.h"

namespace vantorel {

namespace {

bool sampling_factor_ok(int32_t f) { return f >= 1 && f <= 4; }

}  // namespace

int32_t reduced_block_size(int32_t scale_factor) {
    switch (scale_factor) {
        case 1: return 8;
        case 2: return 4;
        case 4: return 2;
        case 8: return 1;
        default: return 0;
    }
}

int32_t frame_mcu_block_count(const JPEG_PROPERTIES* props) {
    const FRAME_INFO& frame = props->frame;
    if (frame.components == nullptr || frame.component_count < 1 || frame.component_count > 4) return 0;
    int32_t blocks = 0;
    for (int32_t i = 0; i < frame.component_count; ++i) {
        const int32_t h = frame.components[i].h_samp;
        const int32_t v = frame.components[i].v_samp;
        if (!sampling_factor_ok(h) || !sampling_factor_ok(v)) return 0;
        blocks += h * v;
    }
    return blocks <= MAX_MCU_BLOCKS ? blocks : 0;
}

namespace {

// ---------------------------------------------------------------------------
// Inverse transform of the MCU's blocks
// ---------------------------------------------------------------------------

// The active transform for blocks of size x size samples; null for other sizes.
IdctRoutine transform_of_size(const STAGE_TABLE* table, int32_t size) {
    switch (size) {
        case 8: return table->active_idct_8x8;
        case 4: return table->active_idct_4x4;
        case 2: return table->active_idct_2x2;
        case 1: return table->active_idct_1x1;
        default: return nullptr;
    }
}

// Each block's transform as the scan's MCUs need it. At reduced scale each
// component's blocks are transformed at the size reduced_transform_factor
// gives: a subsampled component comes out larger than the luma so that the
// writer has less to replicate (for 4:2:0 the chroma then covers the MCU
// outright). At full scale every block is 8 x 8. False when a size has no
// routine: the scan's MCUs are then left untouched.
bool plan_transforms(const JPEG_PROPERTIES* props, OUTPUT_PLAN* plan) {
    const STAGE_TABLE* table = props->stage_table;
    const int32_t n = plan->block_size;
    const IdctRoutine normal = transform_of_size(table, n);
    if (normal == nullptr) return false;
    for (int32_t b = 0; b < plan->blocks; ++b) plan->block_idct[b] = normal;
    if (n == 8) return true;
    for (int32_t i = 0; i < plan->count; ++i) {
        const MCU_COMPONENT& c = plan->comps[i];
        const int32_t k = reduced_transform_factor(props, c.h_samp, c.v_samp, n, plan->simple_sampling);
        const IdctRoutine chosen = transform_of_size(table, n * k);
        if (chosen == nullptr) return false;
        for (int32_t b = c.first_block; b < c.first_block + c.block_count && b < plan->blocks; ++b)
            plan->block_idct[b] = chosen;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared with the reduced writers
// ---------------------------------------------------------------------------

int32_t describe_mcu_components(const JPEG_PROPERTIES* props, const SCAN_INFO* scan, bool frame_components,
                                MCU_COMPONENT out[4]) {
    int32_t count = 0;
    int32_t next_block = 0;
    if (frame_components) {
        const FRAME_INFO& frame = props->frame;
        if (frame.components == nullptr || frame.component_count < 1 || frame.component_count > 4) return 0;
        for (int32_t i = 0; i < frame.component_count; ++i) {
            const int32_t h = frame.components[i].h_samp;
            const int32_t v = frame.components[i].v_samp;
            if (!sampling_factor_ok(h) || !sampling_factor_ok(v)) return 0;
            out[count++] = MCU_COMPONENT{i, h, v, next_block, h * v};
            next_block += h * v;
        }
    } else {
        if (scan == nullptr || scan->components == nullptr || scan->component_count < 1 ||
            scan->component_count > 4)
            return 0;
        for (int32_t i = 0; i < scan->component_count; ++i) {
            const SCAN_COMPONENT& sc = scan->components[i];
            if (!sampling_factor_ok(sc.h_samp) || !sampling_factor_ok(sc.v_samp)) return 0;
            if (sc.frame_index < 0 || sc.frame_index > 3) return 0;
            // A one-component scan carries one block per MCU whatever its sampling.
            const int32_t blocks = scan->component_count == 1 ? 1 : sc.h_samp * sc.v_samp;
            out[count++] = MCU_COMPONENT{sc.frame_index, sc.h_samp, sc.v_samp, next_block, blocks};
            next_block += blocks;
        }
    }
    return next_block <= MAX_MCU_BLOCKS ? count : 0;
}

// ---------------------------------------------------------------------------
// The output plan
// ---------------------------------------------------------------------------

uint8_t* visible_whole_mcu(const JPEG_PROPERTIES* props, int32_t mcu_w, int32_t mcu_h, int32_t mcu_col,
                           int32_t mcu_row, int32_t bytes_per_pixel) {
    if (props->output_start == nullptr) return nullptr;
    uint8_t* out = whole_mcu_address(props, mcu_w, mcu_h, mcu_col, mcu_row, bytes_per_pixel);
    if (out != nullptr) return out;
    const MCU_RECT region{props->roi_left, props->roi_top, props->roi_right, props->roi_bottom};
    MCU_RECT clip{};
    if (place_mcu(&region, mcu_w, mcu_h, mcu_col, mcu_row, bytes_per_pixel, props->dib_stride, props->output_start,
                  props->dib_width, props->dib_height, &out, &clip) != STATUS_SUCCESS)
        return nullptr;
    return rects_equal(clip, MCU_RECT{0, 0, mcu_w, mcu_h}) ? out : nullptr;
}

namespace {

// The routine for a wholly visible MCU: the triangle-filtered writer at full
// scale with smoothing, the reduced writers' whole-MCU routine at 1/2, 1/4 and
// 1/8 scale, and on the whole image's grid the installed member's own kernel.
void plan_whole_routine(JPEG_PROPERTIES* props, OUTPUT_PLAN* plan) {
    const int32_t n = plan->block_size;
    plan->bytes_per_pixel = props->dib_channels;
    plan->prefetch = prefetch_available();
    if (n == 8 && props->upsample_filter == 1 &&
        (plan->writer = smoothed_writer_setup(props, &plan->fixed)) != nullptr) {
        plan->whole = WHOLE_SMOOTHED;
        plan->whole_w = 16;
        plan->whole_h = 8 * plan->fixed.v;
    } else if (n < 8 && reduced_whole_writer(props, plan->scan, n, plan->simple_sampling, &plan->reduced)) {
        plan->whole = WHOLE_REDUCED;
        plan->whole_w = plan->reduced.width;
        plan->whole_h = plan->reduced.height;
        plan->bytes_per_pixel = plan->reduced.bytes_per_pixel;
    } else if (n == 8 && plan->grid && !plan->smoothing && member_kernel(props, &plan->kernel) &&
               props->dib_channels == plan->kernel.bytes_per_pixel) {
        // Off the grid the member finds its whole MCUs itself.
        plan->whole = WHOLE_KERNEL;
        plan->whole_w = plan->kernel.width;
        plan->whole_h = plan->kernel.height;
    }
}

// The whole image's grid: which MCUs lie wholly inside the DIB, and where.
void plan_grid(const JPEG_PROPERTIES* props, OUTPUT_PLAN* plan) {
    if (plan->whole == WHOLE_NONE || plan->whole_w < 1 || plan->whole_h < 1) {
        plan->grid = false;
        return;
    }
    const int64_t rows = props->dib_height < 0 ? -static_cast<int64_t>(props->dib_height) : props->dib_height;
    const int64_t columns = props->dib_width > 0 ? props->dib_width : 0;
    plan->whole_cols = static_cast<int32_t>(std::min<int64_t>(columns / plan->whole_w, plan->mcus_per_row));
    plan->whole_rows = static_cast<int32_t>(std::min<int64_t>(rows / plan->whole_h, plan->mcu_rows));
    plan->column_bytes = static_cast<uintptr_t>(plan->whole_w) * static_cast<uintptr_t>(props->dib_channels);
    plan->row_bytes = static_cast<uintptr_t>(plan->whole_h) * static_cast<uintptr_t>(props->dib_stride);
}

// Interior MCUs of a sequential Y 2xV, Cb 1x1, Cr 1x1 scan decode straight
// into their ring slots, and their delayed neighbours are read from the ring
// by fixed steps, when every slot the step touches lies inside the ring: at
// full scale for the triangle-filtered writer, at reduced scales (2x1 only)
// for the reduced writers' whole-MCU routines (filtered above 1/8).
bool plan_slots(const JPEG_PROPERTIES* props, const SCAN_LAYOUT& layout, const OUTPUT_PLAN& plan) {
    if (!plan.grid || !plan.smoothing) return false;
    int32_t v = 0;
    if (plan.whole == WHOLE_SMOOTHED)
        v = plan.fixed.v;
    else if (plan.whole == WHOLE_REDUCED && (plan.reduced.routine != nullptr || plan.reduced.smoothed != nullptr))
        v = 1;
    else
        return false;
    const MCU_COMPONENT* c = plan.comps;
    if (plan.count != 3 || c[0].h_samp != 2 || c[0].v_samp != v || c[1].block_count != 1 ||
        c[2].block_count != 1 || c[1].h_samp != 1 || c[1].v_samp != 1 || c[2].h_samp != 1 || c[2].v_samp != 1)
        return false;
    const int32_t blocks = 2 * v + 2;
    if (layout.mcu_blocks != blocks || frame_mcu_block_count(props) != blocks) return false;
    if (props->frame.max_h_sampling != 2 || props->frame.max_v_sampling != v) return false;
    if (layout.mcus_per_row != props->mcus_per_row || layout.mcu_rows != props->mcu_rows) return false;
    SMOOTH_RING_VIEW ring;
    if (!view_smooth_ring(props, &ring) || ring.slot_values != int64_t{64} * blocks) return false;
    return ring.slots >= static_cast<int64_t>(layout.mcus_per_row) + 2;
}

}  // namespace

void plan_output(JPEG_PROPERTIES* props, BYTE_SOURCE* source, SCAN_INFO* scan, const SCAN_LAYOUT& layout,
                 bool whole_image, OUTPUT_PLAN* plan) {
    *plan = OUTPUT_PLAN{};
    if (props == nullptr || props->stage_table == nullptr) return;
    const bool progressive = props->progressive_scans != 0;
    plan->props = props;
    plan->source = source;
    plan->scan = scan;
    plan->blocks = std::clamp(progressive ? layout.frame_mcu_blocks : layout.mcu_blocks, 0, MAX_MCU_BLOCKS);
    plan->mcus_per_row = progressive ? layout.frame_mcus_per_row : layout.mcus_per_row;
    plan->mcu_rows = progressive ? layout.frame_mcu_rows : layout.mcu_rows;
    plan->scale_factor = layout.scale_factor;
    plan->block_size = reduced_block_size(layout.scale_factor);
    plan->simple_sampling = layout.simple_sampling;
    if (plan->block_size == 0 || plan->mcus_per_row < 1 || plan->mcu_rows < 1) return;
    plan->active = true;
    plan->count = describe_mcu_components(props, scan, progressive, plan->comps);
    plan->transforms = plan_transforms(props, plan);
    plan->coefficients = props->coef_output != nullptr && props->coef_output->flag != 0;
    // The ring delays MCUs only where the triangle filter widens chroma from
    // their neighbours: Hmax 2, with Vmax 1, or Vmax 2 at full scale. Any other
    // frame or scale (4:4:4, 4:2:0 at 1/2) writes the same bytes without it,
    // and its whole MCUs may take the member's own kernel.
    const int32_t max_v = props->frame.max_v_sampling;
    plan->smoothing = props->upsample_filter == 1 && props->smooth_ring != nullptr &&
                      props->frame.max_h_sampling == 2 && (max_v == 1 || (max_v == 2 && layout.scale_factor == 1));
    // A whole sequential image with no region: its MCUs sit on a fixed grid of
    // the DIB.
    plan->grid = whole_image && !progressive && scan == props->current_scan && props->output_start != nullptr &&
                 props->roi_left == 0 && props->roi_top == 0 && props->roi_right == 0 && props->roi_bottom == 0;
    plan_whole_routine(props, plan);
    plan_grid(props, plan);
    plan->slots = !plan->coefficients && plan_slots(props, layout, *plan);
    if (plan->slots) {
        SMOOTH_RING_VIEW ring;
        view_smooth_ring(props, &ring);
        plan->slot_values = ring.slot_values;
    }
}

}  // namespace vantorel
