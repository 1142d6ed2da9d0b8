// The per-MCU output step. Every scan driver plans its output once per scan
// (output_plan.cpp) and hands each finished, dequantised MCU to output_mcu,
// which reads: transform, ring step, then the routine for a wholly visible MCU
// of the layout or the general route, each as the plan settled it.
//
// - The transform: each block inverse-transformed at the requested reduction.
// - The ring step (smooth_ring.cpp): with smoothing, the MCU waits in the ring
//   until its neighbours are known, and an MCU decoded earlier comes out. On a
//   whole image's interior a 2xV scan's MCUs go straight into their slots.
// - The whole-MCU routine: the triangle-filtered writer at full scale, the
//   reduced writers' whole-MCU routines at 1/2, 1/4 and 1/8 scale, the
//   installed member's kernel on a whole image's grid.
// - The general route: the member the selector installed at full scale,
//   write_scaled_mcu at reduced scale.
//
// A coefficient request with a non-zero flag stops after the transform: the
// samples go into the caller's planes instead of the DIB.
#include <cstring>

#include "codec/codec.h"
#include "codec/decoder/decoder.h"
#include "codec/decoder/prefetch.h"

namespace vantorel {

void copy_values(int16_t* destination, const int16_t* source, size_t count) {
    if (count == 0 || destination == source) return;
    if (g_copy_bytes != nullptr)
        g_copy_bytes(destination, source, count * sizeof(int16_t));
    else
        std::memcpy(destination, source, count * sizeof(int16_t));
}

namespace {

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
// The output step
// ---------------------------------------------------------------------------

// Where the wholly visible MCU (col, row) starts; null when the DIB or the
// region cuts it.
uint8_t* whole_address(const OUTPUT_PLAN& plan, int32_t col, int32_t row) {
    if (!plan.grid) return visible_whole_mcu(plan.props, plan.whole_w, plan.whole_h, col, row, plan.bytes_per_pixel);
    if (col >= plan.whole_cols || row >= plan.whole_rows) return nullptr;
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(plan.props->output_start) +
                                      static_cast<uintptr_t>(col) * plan.column_bytes +
                                      static_cast<uintptr_t>(row) * plan.row_bytes);
}

// On the whole image's grid, for the member's kernel: asks for the DIB lines
// the rows of the MCU right of (col, row) will be stored in, when that MCU is
// whole. In a large image each row of an MCU reaches a line no earlier store
// has brought in (the last byte of each row of the next MCU lies in that new
// line), and the kernel's stores would wait for it; asked for one MCU ahead,
// the lines come in while this MCU is written. The smoothed writer asks row by
// row as it stores, which measured better for it (SMOOTHED_MCU::next); the
// reduced writers' smaller MCUs measured no gain.
void ask_for_next_mcu(const OUTPUT_PLAN& plan, int32_t col, int32_t row) {
    const uint8_t* next = plan.grid ? whole_address(plan, col + 1, row) : nullptr;
    if (next == nullptr) return;
    const uintptr_t last = reinterpret_cast<uintptr_t>(next) + plan.column_bytes - 1;
    const uintptr_t stride = static_cast<uintptr_t>(plan.props->dib_stride);
    for (int32_t y = 0; y < plan.whole_h; ++y)
        prefetch_line(reinterpret_cast<const void*>(last + stride * static_cast<uintptr_t>(y)), plan.prefetch);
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
    if (out != nullptr && plan.whole == WHOLE_REDUCED) {
        write_whole_reduced_mcu(props, plan.source, plan.reduced, mcu, out, col, row);
        return;
    }
    int16_t* const buffer = props->mcu_buffer;
    copy_values(buffer, mcu, static_cast<size_t>(plan.blocks) * 64);
    if (out != nullptr) {
        props->source.mcu_out_ptr = out;
        ask_for_next_mcu(plan, col, row);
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

// Slots in three MCU rows (2x2 sampling at full scale) or in one (2x1).
bool slots_in_both_directions(const OUTPUT_PLAN& plan) {
    return plan.whole == WHOLE_SMOOTHED && plan.fixed.v == 2;
}

// The ring slot MCU (col, row) goes into when the step takes it by fixed
// steps; null for the image's edge MCUs (their padding and edge copies) and
// while the ring has not reached the MCU's row, which take the ring step.
int16_t* fixed_slot(const OUTPUT_PLAN& plan, int32_t col, int32_t row) {
    if (!plan.slots) return nullptr;
    const SMOOTH_RING* ring = plan.props->smooth_ring;
    const bool both = slots_in_both_directions(plan);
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
    const bool both = slots_in_both_directions(plan);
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
    if (plan.whole == WHOLE_REDUCED) {
        const REDUCED_WHOLE_WRITER& w = plan.reduced;
        plan.source->mcu_out_ptr = out;
        if (w.routine != nullptr) {
            // 1/8 scale: nothing to filter, only the ring's delay to keep.
            w.routine(delayed + w.luma, delayed + w.cb, delayed + w.cr, out, props->dib_stride);
            return;
        }
        // 2x1 at 1/2 and 1/4 scale: the chroma neighbours across the MCU's sides,
        // in the slots either side of its own (none left of the first column).
        const int16_t* left = c > 0 ? delayed - step : nullptr;
        const int16_t* right = delayed + step;
        const int16_t* const cb[3] = {left != nullptr ? left + w.cb : nullptr, delayed + w.cb, right + w.cb};
        const int16_t* const cr[3] = {left != nullptr ? left + w.cr : nullptr, delayed + w.cr, right + w.cr};
        w.smoothed(delayed + w.luma, cb, cr, out, props->dib_stride);
        return;
    }
    props->source.mcu_out_ptr = out;
    // Every field set one by one: a copy of the plan's whole record became a
    // string move in the 32-bit build, whose start-up cost the writer felt.
    x86::SMOOTHED_MCU m;
    m.v = plan.fixed.v;
    m.format = plan.fixed.format;
    m.stride = plan.fixed.stride;
    m.luma = delayed;
    m.out = out;
    // The MCU written after this one, when whole: the writer brings its rows'
    // cache lines in while it works on this one.
    m.next = whole_address(plan, c + 1, r);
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
