// The per-MCU output step. Every scan driver hands each finished, dequantised
// MCU to output_mcu, which reads: transform, ring step, then the routine for a
// wholly visible MCU of the layout or the general route.
//
// - The transform: each block inverse-transformed at the requested reduction.
// - The ring step (smooth_ring.cpp): with smoothing, the MCU waits in the ring
//   until its neighbours are known, and an MCU decoded earlier comes out.
// - The whole-MCU routine: the triangle-filtered writer at full scale, the
//   reduced writers' whole-MCU routines at 1/2, 1/4 and 1/8 scale.
// - The general route: the member the selector installed at full scale (its own
//   kernel takes whole MCUs), write_scaled_mcu at reduced scale.
//
// A coefficient request with a non-zero flag stops after the transform: the
// samples go into the caller's planes instead of the DIB. A whole-image
// sequential scan may plan its output once (plan_output) and skip the per-MCU
// questions; it leaves the DIB, the ring and the MCU buffer as output_mcu would.
#include <algorithm>
#include <cstring>

#include "codec/codec.h"
#include "codec/decoder/decoder.h"
#include "codec/decoder/reduced_sizes.h"

namespace vantorel {

void copy_values(int16_t* destination, const int16_t* source, size_t count) {
    if (count == 0 || destination == source) return;
    if (g_copy_bytes != nullptr)
        g_copy_bytes(destination, source, count * sizeof(int16_t));
    else
        std::memcpy(destination, source, count * sizeof(int16_t));
}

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

// ---------------------------------------------------------------------------
// Coefficient output
// ---------------------------------------------------------------------------

// Copies the transformed blocks into the caller's component planes, each plane
// an image of 16-bit values with MCUs-per-row x H x 8 values per line. Blocks
// that would fall outside the frame's block grid are not stored, so a plane of
// the documented size is never overrun.
void deliver_coefficients(const JPEG_PROPERTIES* props, const SCAN_INFO* scan, const int16_t* mcu, int32_t blocks,
                          int32_t mcu_col, int32_t mcu_row) {
    const COEF_OUTPUT* out = props->coef_output;
    const bool frame_form = props->progressive_scans != 0;
    MCU_COMPONENT comps[4];
    const int32_t count = describe_mcu_components(props, scan, frame_form, comps);
    const bool one_block = !frame_form && scan != nullptr && scan->component_count == 1;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t fi = comps[i].frame_index;
        int16_t* plane = out->planes[fi];
        if (plane == nullptr) continue;
        const int32_t h = comps[i].h_samp;
        const int32_t v = comps[i].v_samp;
        const int64_t line = static_cast<int64_t>(props->mcus_per_row) * h * 8;
        const int64_t block_cols = static_cast<int64_t>(props->mcus_per_row) * h;
        const int64_t block_rows = static_cast<int64_t>(props->mcu_rows) * v;
        for (int32_t b = 0; b < comps[i].block_count; ++b) {
            const int32_t index = comps[i].first_block + b;
            if (index >= blocks) return;
            // A one-component scan's MCU is a single block of the component's own grid.
            const int64_t bx = one_block ? mcu_col : static_cast<int64_t>(mcu_col) * h + b % h;
            const int64_t by = one_block ? mcu_row : static_cast<int64_t>(mcu_row) * v + b / h;
            if (bx < 0 || by < 0 || bx >= block_cols || by >= block_rows) continue;
            int16_t* dst = plane + by * 8 * line + bx * 8;
            const int16_t* src = mcu + 64 * index;
            for (int32_t r = 0; r < 8; ++r) copy_values(dst + r * line, src + 8 * r, 8);
        }
    }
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
// by fixed steps, when every slot the step touches lies inside the ring.
bool plan_slots(const JPEG_PROPERTIES* props, const SCAN_LAYOUT& layout, const OUTPUT_PLAN& plan) {
    if (!plan.grid || plan.whole != WHOLE_SMOOTHED || !plan.smoothing) return false;
    const int32_t v = plan.fixed.v;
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
    plan->smoothing = props->upsample_filter == 1 && props->smooth_ring != nullptr;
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

// ---------------------------------------------------------------------------
// The output step
// ---------------------------------------------------------------------------

namespace {

// Where the wholly visible MCU (col, row) starts; null when the DIB or the
// region cuts it.
uint8_t* whole_address(const OUTPUT_PLAN& plan, int32_t col, int32_t row) {
    if (!plan.grid) return visible_whole_mcu(plan.props, plan.whole_w, plan.whole_h, col, row, plan.bytes_per_pixel);
    if (col >= plan.whole_cols || row >= plan.whole_rows) return nullptr;
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(plan.props->output_start) +
                                      static_cast<uintptr_t>(col) * plan.column_bytes +
                                      static_cast<uintptr_t>(row) * plan.row_bytes);
}

// The MCU at `mcu` (the MCU buffer or a ring slot) goes to the whole-MCU
// routine when it is wholly visible, else to the general route: at full scale
// the installed member, at reduced scale the reduced writers. No member
// installed means no output.
void hand_on(const OUTPUT_PLAN& plan, const int16_t* mcu, int32_t col, int32_t row, const SMOOTH_RING_VIEW* ring) {
    JPEG_PROPERTIES* props = plan.props;
    uint8_t* const out = plan.whole != WHOLE_NONE ? whole_address(plan, col, row) : nullptr;
    if (out != nullptr && plan.whole == WHOLE_SMOOTHED) {
        props->source.mcu_out_ptr = out;
        write_smoothed_mcu(props, plan.writer, plan.fixed, col, row, mcu, ring, out);
        return;
    }
    int16_t* const buffer = props->mcu_buffer;
    copy_values(buffer, mcu, static_cast<size_t>(plan.blocks) * 64);
    if (out != nullptr && plan.whole == WHOLE_REDUCED) {
        write_whole_reduced_mcu(props, plan.source, plan.reduced, out);
    } else if (out != nullptr) {
        props->source.mcu_out_ptr = out;
        const MEMBER_KERNEL& k = plan.kernel;
        const int16_t* cb = buffer + 64 * k.luma_blocks;
        if (k.three != nullptr)
            k.three(buffer, cb, cb + 64, out, props->dib_stride);
        else if (k.four != nullptr)
            k.four(buffer, cb, cb + 64, cb + 128, out, props->dib_stride);
        else
            k.gray(buffer, out, props->dib_stride);
    } else if (plan.block_size == 8) {
        const OutputDriverRoutine member = props->stage_table->active_output_driver;
        if (member != nullptr) member(props, col, row);
    } else {
        write_scaled_mcu(props, plan.source, plan.scan, col, row, plan.block_size, plan.simple_sampling);
    }
}

// The ring slot MCU (col, row) goes into when the step takes it by fixed
// steps; null for the image's edge MCUs (their padding and edge copies) and
// while the ring has not reached the MCU's row, which take the ring step.
int16_t* fixed_slot(const OUTPUT_PLAN& plan, int32_t col, int32_t row) {
    if (!plan.slots) return nullptr;
    const SMOOTH_RING* ring = plan.props->smooth_ring;
    const bool both = plan.fixed.v == 2;
    const bool inside = col >= 1 && col + 1 < plan.mcus_per_row &&
                        (!both || (row >= 1 && row + 1 < plan.mcu_rows && ring->row == row));
    return inside ? ring->buffers[both ? 2 : 1] + (col + 1) * plan.slot_values : nullptr;
}

// The ring step of an interior MCU by fixed steps: the MCU into its slot, and
// the delayed MCU (one column back, one row up under 2x2 sampling) out with
// its neighbours read straight from the ring.
void step_by_slots(const OUTPUT_PLAN& plan, int16_t* slot, const int16_t* decoded, int32_t col, int32_t row) {
    JPEG_PROPERTIES* props = plan.props;
    copy_values(slot, decoded, static_cast<size_t>(plan.blocks) * 64);
    const bool both = plan.fixed.v == 2;
    const int64_t step = plan.slot_values;
    int16_t* const* buffers = props->smooth_ring->buffers;
    const int32_t c = col - 1;
    const int32_t r = both ? row - 1 : row;
    const int16_t* delayed = buffers[1] + col * step;
    uint8_t* out = whole_address(plan, c, r);
    if (out == nullptr) {
        SMOOTH_RING_VIEW view;
        hand_on(plan, delayed, c, r, view_smooth_ring(props, &view) ? &view : nullptr);
        return;
    }
    props->source.mcu_out_ptr = out;
    x86::SMOOTHED_MCU m = plan.fixed;
    m.luma = delayed;
    m.out = out;
    // Slot s holds MCU column s - 1; the row above exists unless r is the first.
    const int16_t* rows[3] = {both && r > 0 ? buffers[0] : nullptr, buffers[1], both ? buffers[2] : nullptr};
    const int64_t chroma = 64 * static_cast<int64_t>(plan.blocks - 2);
    for (int32_t dy = 0; dy < 3; ++dy) {
        for (int32_t dx = 0; dx < 3; ++dx) {
            const int16_t* s = rows[dy] != nullptr && (dx != 0 || c > 0) ? rows[dy] + (c + dx) * step : nullptr;
            m.cb[dy][dx] = s != nullptr ? s + chroma : nullptr;
            m.cr[dy][dx] = s != nullptr ? s + chroma + 64 : nullptr;
        }
    }
    plan.writer(m);
}

}  // namespace

int16_t* output_destination(const OUTPUT_PLAN& plan, int32_t col, int32_t row) {
    int16_t* slot = fixed_slot(plan, col, row);
    return slot != nullptr ? slot : plan.props->mcu_buffer;
}

void output_mcu(const OUTPUT_PLAN& plan, int32_t mcu_col, int32_t mcu_row, int16_t* mcu) {
    if (!plan.active || mcu == nullptr || mcu_col < 0 || mcu_row < 0) return;
    JPEG_PROPERTIES* props = plan.props;
    // A column or row one past the grid releases a delayed MCU and carries none.
    const bool flush = mcu_col >= plan.mcus_per_row || mcu_row >= plan.mcu_rows;
    if (!flush) {
        if (!plan.transforms) return;
        for (int32_t b = 0; b < plan.blocks; ++b) plan.block_idct[b](mcu + 64 * b);
    }
    if (plan.coefficients) {
        if (!flush) deliver_coefficients(props, plan.scan, mcu, plan.blocks, mcu_col, mcu_row);
        return;
    }
    if (!plan.smoothing) {
        if (!flush) hand_on(plan, mcu, mcu_col, mcu_row, nullptr);
        return;
    }
    // Smoothing delays the MCU in the ring; the ring step names the MCU it
    // completes, if any. A flush call carries no MCU of its own.
    if (!flush)
        if (int16_t* slot = fixed_slot(plan, mcu_col, mcu_row)) return step_by_slots(plan, slot, mcu, mcu_col, mcu_row);
    SMOOTH_RING_VIEW ring{};
    const bool ring_viewed = view_smooth_ring(props, &ring);
    const RING_STEP step{props, mcu, plan.blocks, mcu_col, mcu_row, plan.mcus_per_row, plan.mcu_rows,
                         plan.scale_factor, plan.block_size, flush, plan.comps, plan.count, &ring};
    RING_RELEASE released{};
    const RING_OUTCOME outcome = step_smooth_ring(step, &released);
    if (outcome == RING_KEPT || (outcome == RING_NOT_TAKEN && flush)) return;
    if (outcome == RING_RELEASED)
        hand_on(plan, released.mcu, released.col, released.row, ring_viewed ? &ring : nullptr);
    else
        hand_on(plan, mcu, mcu_col, mcu_row, ring_viewed ? &ring : nullptr);
}

}  // namespace vantorel
