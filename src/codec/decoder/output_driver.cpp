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

// At reduced scale each component's blocks are transformed at the size
// reduced_transform_factor gives: a subsampled component comes out larger than
// the luma so that the writer has less to replicate (for 4:2:0 the chroma then
// covers the MCU outright). At full scale every block is 8 x 8.
bool transform_mcu(const JPEG_PROPERTIES* props, const MCU_COMPONENT* comps, int32_t count, int16_t* mcu,
                   int32_t blocks, int32_t scale_factor, int32_t simple_sampling) {
    const STAGE_TABLE* table = props->stage_table;
    if (table == nullptr) return false;
    const int32_t n = reduced_block_size(scale_factor);
    auto transform_for = [table](int32_t size) { return transform_of_size(table, size); };
    const IdctRoutine normal = transform_for(n);
    if (normal == nullptr) return false;

    int32_t done = 0;
    if (n < 8) {
        // Check every routine first, so that an MCU is either wholly transformed or untouched.
        IdctRoutine chosen[4] = {nullptr, nullptr, nullptr, nullptr};
        for (int32_t i = 0; i < count; ++i) {
            const int32_t k = reduced_transform_factor(props, comps[i].h_samp, comps[i].v_samp, n, simple_sampling);
            chosen[i] = transform_for(n * k);
            if (chosen[i] == nullptr) return false;
        }
        for (int32_t i = 0; i < count; ++i) {
            for (int32_t b = 0; b < comps[i].block_count; ++b) {
                const int32_t index = comps[i].first_block + b;
                if (index >= blocks) break;
                chosen[i](mcu + 64 * index);
            }
            const int32_t end = comps[i].first_block + comps[i].block_count;
            done = end < blocks ? end : blocks;
        }
    }
    // Every block the layout did not cover.
    for (int32_t b = done; b < blocks; ++b) normal(mcu + 64 * b);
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

// ---------------------------------------------------------------------------
// Handing an MCU on
// ---------------------------------------------------------------------------

// The MCU at `mcu` (the MCU buffer or a ring slot) goes to the routine made for
// a wholly visible MCU of its layout where there is one and the MCU is wholly
// visible, else to the general route: at full scale the installed member, at
// reduced scale the reduced writers. No member installed means no output.
void hand_on(JPEG_PROPERTIES* props, BYTE_SOURCE* source, SCAN_INFO* scan, const int16_t* mcu, int32_t blocks,
             int32_t mcu_col, int32_t mcu_row, int32_t block_size, int32_t simple_sampling,
             const SMOOTH_RING_VIEW* ring) {
    if (block_size == 8 && props->upsample_filter == 1 && write_smoothed_mcu(props, mcu_col, mcu_row, mcu, ring))
        return;
    copy_values(props->mcu_buffer, mcu, static_cast<size_t>(blocks) * 64);
    if (block_size == 8) {
        OutputDriverRoutine member = props->stage_table->active_output_driver;
        if (member != nullptr) member(props, mcu_col, mcu_row);
        return;
    }
    if (write_whole_reduced_mcu(props, source, scan, mcu_col, mcu_row, block_size, simple_sampling)) return;
    write_scaled_mcu(props, source, scan, mcu_col, mcu_row, block_size, simple_sampling);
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
// The output step
// ---------------------------------------------------------------------------

void output_mcu(JPEG_PROPERTIES* props, BYTE_SOURCE* source, SCAN_INFO* scan, int32_t mcu_col, int32_t mcu_row,
                int32_t blocks, int16_t* mcu_buffer, int32_t mcus_per_row, int32_t mcu_rows, int32_t scale_factor,
                int32_t simple_sampling) {
    if (props == nullptr || mcu_buffer == nullptr || props->stage_table == nullptr) return;
    const int32_t n = reduced_block_size(scale_factor);
    if (n == 0 || mcus_per_row < 1 || mcu_rows < 1 || mcu_col < 0 || mcu_row < 0) return;
    if (blocks < 0) blocks = 0;
    if (blocks > MAX_MCU_BLOCKS) blocks = MAX_MCU_BLOCKS;
    // A column or row one past the grid releases a delayed MCU and carries none.
    const bool flush = mcu_col >= mcus_per_row || mcu_row >= mcu_rows;

    // The component layout matters to reduced transforms and to smoothing; a
    // full-size MCU without smoothing transforms every block alike.
    MCU_COMPONENT comps[4];
    const bool smoothing = props->upsample_filter == 1 && props->smooth_ring != nullptr;
    const int32_t count =
        n < 8 || smoothing ? describe_mcu_components(props, scan, props->progressive_scans != 0, comps) : 0;
    if (!flush && !transform_mcu(props, comps, count, mcu_buffer, blocks, scale_factor, simple_sampling)) return;

    if (props->coef_output != nullptr && props->coef_output->flag != 0) {
        if (!flush) deliver_coefficients(props, scan, mcu_buffer, blocks, mcu_col, mcu_row);
        return;
    }
    // Smoothing delays the MCU in the ring; the ring step names the MCU it
    // completes, if any. A flush call carries no MCU of its own.
    const int16_t* out = mcu_buffer;
    int32_t col = mcu_col, row = mcu_row;
    SMOOTH_RING_VIEW ring{};
    const bool ring_viewed = smoothing && view_smooth_ring(props, &ring);
    if (smoothing) {
        const RING_STEP step{props, mcu_buffer, blocks, mcu_col, mcu_row, mcus_per_row, mcu_rows, scale_factor, n,
                             flush, comps, count, &ring};
        RING_RELEASE released{};
        const RING_OUTCOME outcome = step_smooth_ring(step, &released);
        if (outcome == RING_KEPT) return;
        if (outcome == RING_RELEASED) out = released.mcu, col = released.col, row = released.row;
        if (outcome == RING_NOT_TAKEN && flush) return;
    } else if (flush) {
        return;
    }
    hand_on(props, source, scan, out, blocks, col, row, n, simple_sampling, ring_viewed ? &ring : nullptr);
}

// ---------------------------------------------------------------------------
// The planned output step
// ---------------------------------------------------------------------------

namespace {

// The triangle-filter case: Y 2xV, Cb 1x1, Cr 1x1 in the scan and the frame,
// through the general member and the ring.
bool plan_smoothed(JPEG_PROPERTIES* props, const SCAN_INFO* scan, const SCAN_LAYOUT& layout, OUTPUT_PLAN* plan) {
    x86::SMOOTHED_MCU fixed{};
    const SmoothedMcuWriter writer = smoothed_writer_setup(props, &fixed);
    if (writer == nullptr) return false;
    const int32_t v = fixed.v;
    MCU_COMPONENT comps[4];
    const int32_t count = describe_mcu_components(props, scan, false, comps);
    if (count != 3 || comps[0].h_samp != 2 || comps[0].v_samp != v || comps[1].block_count != 1 ||
        comps[2].block_count != 1 || comps[1].h_samp != 1 || comps[1].v_samp != 1 || comps[2].h_samp != 1 ||
        comps[2].v_samp != 1)
        return false;
    const int32_t blocks = 2 * v + 2;
    if (layout.mcu_blocks != blocks || frame_mcu_block_count(props) != blocks) return false;
    if (props->frame.max_h_sampling != 2 || props->frame.max_v_sampling != v) return false;
    if (layout.mcus_per_row != props->mcus_per_row || layout.mcu_rows != props->mcu_rows) return false;
    // Every slot the step touches must lie inside the ring.
    SMOOTH_RING_VIEW ring;
    if (!view_smooth_ring(props, &ring) || ring.slot_values != int64_t{64} * blocks) return false;
    if (ring.slots < static_cast<int64_t>(layout.mcus_per_row) + 2) return false;
    plan->kind = PLAN_SMOOTHED;
    plan->writer = writer;
    plan->fixed = fixed;
    plan->slot_values = ring.slot_values;
    plan->blocks = blocks;
    plan->kernel.width = 16;
    plan->kernel.height = 8 * v;
    plan->kernel.bytes_per_pixel = props->dib_channels;
    return true;
}

// Reduced scales without smoothing: each block's transform as
// transform_mcu would choose it, and the reduced writers' whole-MCU routine.
bool plan_reduced(JPEG_PROPERTIES* props, const SCAN_INFO* scan, const SCAN_LAYOUT& layout, OUTPUT_PLAN* plan) {
    const int32_t n = reduced_block_size(layout.scale_factor);
    if (n != 4 && n != 2 && n != 1) return false;
    if (!reduced_whole_writer(props, scan, n, layout.simple_sampling, &plan->reduced)) return false;
    if (props->dib_channels != plan->reduced.bytes_per_pixel) return false;
    const STAGE_TABLE* table = props->stage_table;
    auto transform_for = [table](int32_t size) { return transform_of_size(table, size); };
    MCU_COMPONENT comps[4];
    const int32_t count = describe_mcu_components(props, scan, false, comps);
    const IdctRoutine normal = transform_for(n);
    if (normal == nullptr) return false;
    for (int32_t b = 0; b < layout.mcu_blocks; ++b) plan->block_idct[b] = normal;
    for (int32_t i = 0; i < count; ++i) {
        const IdctRoutine chosen =
            transform_for(n * reduced_transform_factor(props, comps[i].h_samp, comps[i].v_samp, n, layout.simple_sampling));
        if (chosen == nullptr) return false;
        for (int32_t b = 0; b < comps[i].block_count; ++b) {
            const int32_t index = comps[i].first_block + b;
            if (index >= layout.mcu_blocks) break;
            plan->block_idct[index] = chosen;
        }
    }
    plan->kind = PLAN_REDUCED;
    plan->blocks = layout.mcu_blocks;
    plan->block_size = n;
    plan->kernel.width = plan->reduced.width;
    plan->kernel.height = plan->reduced.height;
    return true;
}

// Where a wholly visible MCU (col, row) starts; null when the DIB cuts it.
uint8_t* planned_address(const OUTPUT_PLAN& plan, int32_t col, int32_t row) {
    if (col >= plan.whole_cols || row >= plan.whole_rows) return nullptr;
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(plan.props->output_start) +
                                      static_cast<uintptr_t>(col) * plan.column_bytes +
                                      static_cast<uintptr_t>(row) * plan.row_bytes);
}

void output_planned_kernel(const OUTPUT_PLAN& plan, int32_t col, int32_t row) {
    JPEG_PROPERTIES* props = plan.props;
    int16_t* mcu = plan.mcu;
    for (int32_t b = 0; b < plan.blocks; ++b) plan.idct(mcu + 64 * b);
    uint8_t* out = planned_address(plan, col, row);
    if (out == nullptr) {
        props->stage_table->active_output_driver(props, col, row);
        return;
    }
    props->source.mcu_out_ptr = out;
    const MEMBER_KERNEL& k = plan.kernel;
    const int16_t* cb = mcu + 64 * k.luma_blocks;
    if (k.three != nullptr)
        k.three(mcu, cb, cb + 64, out, plan.stride);
    else if (k.four != nullptr)
        k.four(mcu, cb, cb + 64, cb + 128, out, plan.stride);
    else
        k.gray(mcu, out, plan.stride);
}

void output_planned_reduced(const OUTPUT_PLAN& plan, int32_t col, int32_t row) {
    int16_t* mcu = plan.mcu;
    for (int32_t b = 0; b < plan.blocks; ++b) plan.block_idct[b](mcu + 64 * b);
    uint8_t* out = planned_address(plan, col, row);
    if (out == nullptr) {
        write_scaled_mcu(plan.props, plan.source, plan.scan, col, row, plan.block_size, plan.simple_sampling);
        return;
    }
    plan.source->mcu_out_ptr = out;
    const REDUCED_WHOLE_WRITER& w = plan.reduced;
    w.routine(mcu + w.luma, mcu + w.cb, mcu + w.cr, out, plan.stride);
}

// The ring slot MCU (col, row) goes into when the planned step takes it
// itself; null for the image's edge MCUs (their padding and edge copies) and
// while the ring has not reached the MCU's row, which go the general way.
int16_t* planned_slot(const OUTPUT_PLAN& plan, int32_t col, int32_t row) {
    const SMOOTH_RING* ring = plan.props->smooth_ring;
    const bool both = plan.fixed.v == 2;
    const bool inside = col >= 1 && col + 1 < plan.mcus_per_row &&
                        (!both || (row >= 1 && row + 1 < plan.mcu_rows && ring->row == row));
    return inside ? ring->buffers[both ? 2 : 1] + (col + 1) * plan.slot_values : nullptr;
}

void output_planned_smoothed(const OUTPUT_PLAN& plan, int32_t col, int32_t row, int16_t* decoded) {
    JPEG_PROPERTIES* props = plan.props;
    int16_t* const slot = planned_slot(plan, col, row);
    if (slot == nullptr) {
        output_mcu(props, plan.source, plan.scan, col, row, plan.blocks, plan.mcu, plan.mcus_per_row, plan.mcu_rows, 1,
                   plan.simple_sampling);
        return;
    }
    for (int32_t b = 0; b < plan.blocks; ++b) plan.idct(decoded + 64 * b);
    copy_values(slot, decoded, static_cast<size_t>(plan.blocks) * 64);
    const bool both = plan.fixed.v == 2;
    const int64_t step = plan.slot_values;
    int16_t* const* buffers = props->smooth_ring->buffers;

    // The delayed MCU: one column back, and one row up under 2x2 sampling.
    const int32_t c = col - 1;
    const int32_t r = both ? row - 1 : row;
    const int16_t* delayed = buffers[1] + col * step;
    uint8_t* out = planned_address(plan, c, r);
    if (out == nullptr) {
        // Cut by the DIB: handed on as output_mcu hands on a ring slot.
        SMOOTH_RING_VIEW view;
        hand_on(props, plan.source, plan.scan, delayed, plan.blocks, c, r, 8, plan.simple_sampling,
                view_smooth_ring(props, &view) ? &view : nullptr);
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
            const int16_t* slot = rows[dy] != nullptr && (dx != 0 || c > 0) ? rows[dy] + (c + dx) * step : nullptr;
            m.cb[dy][dx] = slot != nullptr ? slot + chroma : nullptr;
            m.cr[dy][dx] = slot != nullptr ? slot + chroma + 64 : nullptr;
        }
    }
    plan.writer(m);
}

}  // namespace

bool plan_output(JPEG_PROPERTIES* props, BYTE_SOURCE* source, SCAN_INFO* scan, const SCAN_LAYOUT& layout,
                 OUTPUT_PLAN* plan) {
    *plan = OUTPUT_PLAN{};
    if (props == nullptr || scan == nullptr || props->stage_table == nullptr) return false;
    if (!layout.output_step || layout.coefficient_mode) return false;
    if (props->progressive_scans != 0 || scan != props->current_scan) return false;
    if (props->coef_output != nullptr && props->coef_output->flag != 0) return false;
    const STAGE_TABLE* table = props->stage_table;
    if (table->active_output_driver == nullptr || table->active_idct_8x8 == nullptr) return false;
    if (layout.mcus_per_row < 1 || layout.mcu_rows < 1 || layout.mcu_blocks < 1 ||
        layout.mcu_blocks > MAX_MCU_BLOCKS)
        return false;
    // The whole image, with every pixel of a whole MCU visible.
    if (props->roi_left != 0 || props->roi_top != 0 || props->roi_right != 0 || props->roi_bottom != 0) return false;
    if (props->output_start == nullptr) return false;

    const bool smoothing = props->upsample_filter == 1 && props->smooth_ring != nullptr;
    if (layout.scale_factor != 1) {
        if (smoothing || !plan_reduced(props, scan, layout, plan)) return false;
    } else if (smoothing) {
        if (!plan_smoothed(props, scan, layout, plan)) return false;
    } else {
        if (!member_kernel(props, &plan->kernel) || props->dib_channels != plan->kernel.bytes_per_pixel) return false;
        plan->kind = PLAN_KERNEL;
        plan->blocks = layout.mcu_blocks;
    }
    const int64_t rows = props->dib_height < 0 ? -static_cast<int64_t>(props->dib_height) : props->dib_height;
    const int64_t columns = props->dib_width > 0 ? props->dib_width : 0;
    const int32_t w = plan->kernel.width, h = plan->kernel.height;
    plan->props = props;
    plan->source = source;
    plan->scan = scan;
    plan->mcu = props->mcu_buffer;
    plan->idct = table->active_idct_8x8;
    plan->mcus_per_row = layout.mcus_per_row;
    plan->mcu_rows = layout.mcu_rows;
    plan->simple_sampling = layout.simple_sampling;
    plan->whole_cols = static_cast<int32_t>(std::min<int64_t>(columns / w, layout.mcus_per_row));
    plan->whole_rows = static_cast<int32_t>(std::min<int64_t>(rows / h, layout.mcu_rows));
    plan->column_bytes = static_cast<uintptr_t>(w) * static_cast<uintptr_t>(props->dib_channels);
    plan->row_bytes = static_cast<uintptr_t>(h) * static_cast<uintptr_t>(props->dib_stride);
    plan->stride = props->dib_stride;
    return true;
}

int16_t* planned_destination(const OUTPUT_PLAN& plan, int32_t col, int32_t row) {
    if (plan.kind == PLAN_SMOOTHED)
        if (int16_t* slot = planned_slot(plan, col, row)) return slot;
    return plan.mcu;
}

void output_planned_mcu(const OUTPUT_PLAN& plan, int32_t col, int32_t row, int16_t* decoded) {
    if (plan.kind == PLAN_KERNEL)
        output_planned_kernel(plan, col, row);
    else if (plan.kind == PLAN_REDUCED)
        output_planned_reduced(plan, col, row);
    else
        output_planned_smoothed(plan, col, row, decoded);
}

}  // namespace vantorel
