// The smoothing ring: the MCU rows the triangle filter needs around the MCU it
// writes. Each of its four buffers holds one MCU row, as MCUs-per-row + 2
// slots of one frame MCU each (slot s holds MCU column s - 1; slots 0 and
// MCUs-per-row + 1 hold copies of the image edge), and the four are the four
// quarters of one allocation, rotated per MCU row.
//
// With 2 x 1 sampling an MCU goes into buffer 1 and the MCU to its left comes
// out, its neighbours on both sides now known. With 2 x 2 sampling (full scale
// only) buffers 0, 1 and 2 hold the rows above, at and below the row written
// and buffer 3 the copy of the bottom edge; the MCU up and to the left of the
// one just decoded comes out. Either way the scan drivers' flush calls release
// the last delayed MCUs of a row and of the image.
#include <algorithm>

#include "codec/decoder/decoder.h"

namespace vantorel {

namespace {

// The MCU holds a component that the triangle filter enlarges: H = 1 for 2x1
// smoothing, H = V = 1 for 2x2 smoothing. Other MCUs (for instance a luma-only
// scan of a multi-scan image) need no neighbours and bypass the ring.
bool has_filtered_component(const MCU_COMPONENT* comps, int32_t count, bool vertical) {
    for (int32_t i = 0; i < count; ++i)
        if (comps[i].h_samp == 1 && (!vertical || comps[i].v_samp == 1)) return true;
    return false;
}

// Repeats value m - 1 of every row into values m..7 in the blocks of components
// with H = 1: samples past the right image edge then equal the last real one.
void pad_right(int16_t* mcu, int32_t blocks, const MCU_COMPONENT* comps, int32_t count, int32_t m) {
    if (m < 1 || m > 7) return;
    for (int32_t i = 0; i < count; ++i) {
        if (comps[i].h_samp != 1) continue;
        for (int32_t b = 0; b < comps[i].block_count; ++b) {
            const int32_t index = comps[i].first_block + b;
            if (index >= blocks) break;
            int16_t* block = mcu + 64 * index;
            for (int32_t r = 0; r < 8; ++r)
                for (int32_t k = m; k < 8; ++k) block[8 * r + k] = block[8 * r + m - 1];
        }
    }
}

// Repeats row m - 1 into rows m..7 in the blocks of components with V = 1.
void pad_bottom(int16_t* mcu, int32_t blocks, const MCU_COMPONENT* comps, int32_t count, int32_t m) {
    if (m < 1 || m > 7) return;
    for (int32_t i = 0; i < count; ++i) {
        if (comps[i].v_samp != 1) continue;
        for (int32_t b = 0; b < comps[i].block_count; ++b) {
            const int32_t index = comps[i].first_block + b;
            if (index >= blocks) break;
            int16_t* block = mcu + 64 * index;
            for (int32_t r = m; r < 8; ++r) copy_values(block + 8 * r, block + 8 * (m - 1), 8);
        }
    }
}

// Slot `slot` of ring buffer `buffer`, as smooth_ring_slot gives it.
int16_t* ring_slot(const RING_STEP& s, int32_t buffer, int32_t slot) {
    return ring_view_slot(*s.ring, buffer, slot);
}

// Horizontal smoothing (Hmax 2, Vmax 1): ring buffer 1 keeps the current MCU
// row; the MCU to the left of the one just decoded is written, with its left
// neighbour in the slot before it and its right neighbour in the slot after.
RING_OUTCOME smooth_horizontal(const RING_STEP& s, RING_RELEASE* out) {
    JPEG_PROPERTIES* props = s.props;
    const int32_t n = s.block_size;
    int16_t* previous = ring_slot(s, 1, s.mcu_col);
    if (!s.flush) {
        int16_t* current = ring_slot(s, 1, s.mcu_col + 1);
        // The ring was made for another geometry: the MCU goes on as it is.
        if (current == nullptr || (previous == nullptr && s.mcu_col > 0)) return RING_NOT_TAKEN;
        const int32_t rest = props->frame.width % 16;
        if (s.mcu_col == s.mcus_per_row - 1 && rest != 0) {
            const int32_t m = (rest + 2 * s.scale_factor - 1) / (2 * s.scale_factor);
            pad_right(s.mcu, s.blocks, s.comps, s.count, m);
        }
        copy_values(current, s.mcu, static_cast<size_t>(s.blocks) * 64);
        if (s.mcu_col == 0 && previous != nullptr) {
            // The left image edge: the sample beyond it repeats the first one.
            for (int32_t b = 0; b < s.blocks; ++b)
                for (int32_t r = 0; r < 8; ++r) previous[64 * b + 8 * r + n - 1] = s.mcu[64 * b + 8 * r];
        }
        if (s.mcu_col == s.mcus_per_row - 1) {
            // The right image edge likewise, so the last sample never meets a stale slot.
            int16_t* beyond = ring_slot(s, 1, s.mcu_col + 2);
            if (beyond != nullptr)
                for (int32_t b = 0; b < s.blocks; ++b)
                    for (int32_t r = 0; r < 8; ++r) beyond[64 * b + 8 * r] = s.mcu[64 * b + 8 * r + n - 1];
        }
    }
    if (s.mcu_col <= props->roi_left / (2 * n) || previous == nullptr) return RING_KEPT;
    *out = RING_RELEASE{previous, s.mcu_col - 1, s.mcu_row};
    return RING_RELEASED;
}

// Moves the ring on by one MCU row: buffer 0 takes buffer 1, buffer 1 takes
// buffer 2 and buffer 2 the old buffer 0, whose row is no longer needed; at
// the flush row buffer 2 takes the bottom-edge copy in buffer 3 and buffer 3
// the old buffer 0. Only the pointers move, so the four stay the four quarters
// of the ring's one block in some order.
void rotate_ring(const RING_STEP& s, bool flush_row) {
    SMOOTH_RING* ring = s.props->smooth_ring;
    if (s.ring == nullptr || s.ring->slots < 1) return;
    int16_t* reused = ring->buffers[0];
    ring->buffers[0] = ring->buffers[1];
    ring->buffers[1] = ring->buffers[2];
    if (flush_row) {
        ring->buffers[2] = ring->buffers[3];
        ring->buffers[3] = reused;
    } else {
        ring->buffers[2] = reused;
    }
    for (int32_t i = 0; i < 4; ++i) s.ring->buffers[i] = ring->buffers[i];
}

// Smoothing in both directions (Hmax = Vmax = 2, full scale): buffers 0, 1, 2
// hold the MCU rows above, at and below the row written, buffer 3 the copy of the
// bottom image edge. The MCU up and to the left of the one just decoded is
// written, so all eight of its neighbours are known.
RING_OUTCOME smooth_both(const RING_STEP& s, RING_RELEASE* out) {
    JPEG_PROPERTIES* props = s.props;
    SMOOTH_RING* ring = props->smooth_ring;
    const int32_t col = s.mcu_col;
    const int32_t last_col = s.mcus_per_row - 1;
    if (s.mcu_row != ring->row) {
        rotate_ring(s, s.mcu_row >= s.mcu_rows);
        ring->row = s.mcu_row;
    }
    if (!s.flush) {
        int16_t* current = ring_slot(s, 2, col + 1);
        if (current == nullptr) return RING_NOT_TAKEN;
        const int32_t rest_w = props->frame.width % 16;
        const int32_t rest_h = props->frame.height % 16;
        if (col == last_col && rest_w != 0) pad_right(s.mcu, s.blocks, s.comps, s.count, (rest_w + 1) / 2);
        if (s.mcu_row == s.mcu_rows - 1 && rest_h != 0)
            pad_bottom(s.mcu, s.blocks, s.comps, s.count, (rest_h + 1) / 2);
        copy_values(current, s.mcu, static_cast<size_t>(s.blocks) * 64);

        int16_t* left = col == 0 ? ring_slot(s, 2, 0) : nullptr;
        int16_t* right = col == last_col ? ring_slot(s, 2, col + 2) : nullptr;
        if (left != nullptr || right != nullptr) {
            for (int32_t b = 0; b < s.blocks; ++b) {
                const int16_t* block = s.mcu + 64 * b;
                for (int32_t r = 0; r < 8; ++r) {
                    if (left != nullptr) left[64 * b + 8 * r + 7] = block[8 * r];
                    if (right != nullptr) right[64 * b + 8 * r] = block[8 * r + 7];
                }
            }
        }
        // Top and bottom image edges: the row beyond repeats the first (last) row,
        // with the corner samples beside it at the first and last column.
        if (s.mcu_row == 0 || s.mcu_row == s.mcu_rows - 1) {
            const struct {
                bool active;
                int32_t buffer, from_row, to_row;
            } edges[2] = {{s.mcu_row == 0, 1, 0, 7}, {s.mcu_row == s.mcu_rows - 1, 3, 7, 0}};
            for (const auto& e : edges) {
                if (!e.active) continue;
                int16_t* same = ring_slot(s, e.buffer, col + 1);
                int16_t* corner_left = col == 0 ? ring_slot(s, e.buffer, 0) : nullptr;
                int16_t* corner_right = col == last_col ? ring_slot(s, e.buffer, col + 2) : nullptr;
                for (int32_t b = 0; b < s.blocks; ++b) {
                    const int16_t* block = s.mcu + 64 * b;
                    if (same != nullptr) copy_values(same + 64 * b + 8 * e.to_row, block + 8 * e.from_row, 8);
                    if (corner_left != nullptr) corner_left[64 * b + 8 * e.to_row + 7] = block[8 * e.from_row];
                    if (corner_right != nullptr) corner_right[64 * b + 8 * e.to_row] = block[8 * e.from_row + 7];
                }
            }
        }
    }
    if (col <= props->roi_left / 16 || s.mcu_row <= props->roi_top / 16) return RING_KEPT;
    const int16_t* delayed = ring_slot(s, 1, col);
    if (delayed == nullptr) return RING_KEPT;
    *out = RING_RELEASE{delayed, col - 1, s.mcu_row - 1};
    return RING_RELEASED;
}

}  // namespace

// The ring's buffers are the four quarters of one block, each of (MCUs per row
// + 2) slots of one frame MCU, in the order the row rotation has left them. The
// quarter size is read back from the buffer addresses, so a slot is handed out
// only if it lies wholly inside its quarter, whatever geometry the current scan
// has.
bool view_smooth_ring(const JPEG_PROPERTIES* props, SMOOTH_RING_VIEW* view) {
    *view = SMOOTH_RING_VIEW{};
    const SMOOTH_RING* ring = props->smooth_ring;
    if (ring == nullptr) return false;
    const int32_t frame_blocks = frame_mcu_block_count(props);
    if (frame_blocks == 0) return false;
    const int64_t slot_values = static_cast<int64_t>(frame_blocks) * 64;
    const uintptr_t base = ring_block_start(ring);
    if (base == 0) return false;
    uintptr_t highest = 0;
    for (int32_t i = 0; i < 4; ++i) highest = std::max(highest, reinterpret_cast<uintptr_t>(ring->buffers[i]));
    // The usual ring has one slot per MCU column of the frame and two more; its
    // geometry then needs no division.
    const uint64_t columns = props->mcus_per_row > 0 ? static_cast<uint64_t>(props->mcus_per_row) + 2 : 0;
    const uint64_t usual_quarter = static_cast<uint64_t>(slot_values) * sizeof(int16_t) * columns;
    const uint64_t span = static_cast<uint64_t>(highest - base);
    const bool usual = columns != 0 && span == 3 * usual_quarter;
    const uintptr_t quarter_bytes = usual ? static_cast<uintptr_t>(usual_quarter) : static_cast<uintptr_t>(span / 3);
    if (quarter_bytes == 0 || static_cast<uint64_t>(quarter_bytes) > (uint64_t{1} << 40)) return false;
    // Each buffer must be a different quarter of the block.
    uint32_t seen = 0;
    for (int32_t i = 0; i < 4; ++i) {
        const uintptr_t offset = reinterpret_cast<uintptr_t>(ring->buffers[i]) - base;
        uint32_t quarter_index = 4;
        for (uint32_t q = 0; q < 4; ++q)
            if (offset == q * quarter_bytes) quarter_index = q;
        if (quarter_index == 4) return false;
        seen |= 1u << quarter_index;
    }
    if (seen != 15) return false;
    const int64_t quarter = static_cast<int64_t>(quarter_bytes / sizeof(int16_t));
    const int64_t slots = usual ? static_cast<int64_t>(columns) : quarter / slot_values;
    if (slots < 1) return false;
    for (int32_t i = 0; i < 4; ++i) view->buffers[i] = ring->buffers[i];
    view->slot_values = slot_values;
    view->slots = slots;
    return true;
}

int16_t* smooth_ring_slot(const JPEG_PROPERTIES* props, int32_t buffer, int32_t slot) {
    SMOOTH_RING_VIEW view;
    if (!view_smooth_ring(props, &view)) return nullptr;
    return ring_view_slot(view, buffer, slot);
}

NEIGHBOURS find_neighbours(const JPEG_PROPERTIES* props, const SMOOTH_RING_VIEW* ring, const int16_t* self,
                           int32_t block, int32_t col, int32_t row, bool vertical) {
    // Every entry is assigned once (clearing the record first costs a string
    // store as long as the rest of the look-up). The ring's row buffers and the
    // usable columns are worked out first, so each entry is one test.
    const bool usable = ring != nullptr && block >= 0 && block < ring->slot_values / 64;
    const int16_t* rows[3] = {nullptr, nullptr, nullptr};
    if (usable) {
        for (int32_t dy = -1; dy <= 1; ++dy)
            if ((dy == 0 || vertical) && row + dy >= 0 && row + dy < props->mcu_rows) rows[dy + 1] = ring->buffers[1 + dy];
    }
    // Slot s holds MCU column s - 1; the slot must exist in the ring too.
    const int64_t limit = usable ? ring->slots - 1 : 0;
    bool column_usable[3];
    for (int32_t dx = -1; dx <= 1; ++dx)
        column_usable[dx + 1] = col + dx >= 0 && col + dx < props->mcus_per_row && col + dx < limit;
    const int64_t step = usable ? ring->slot_values : 0;
    const int64_t offset = static_cast<int64_t>(block) * 64;
    NEIGHBOURS n;
    for (int32_t dy = 0; dy < 3; ++dy)
        for (int32_t dx = 0; dx < 3; ++dx)
            n.block[dy][dx] = dy == 1 && dx == 1                       ? self
                              : rows[dy] != nullptr && column_usable[dx] ? rows[dy] + (col + dx) * step + offset
                                                                         : nullptr;
    return n;
}

RING_OUTCOME step_smooth_ring(const RING_STEP& s, RING_RELEASE* released) {
    // A ring slot holds one frame MCU; an MCU with more blocks cannot be delayed.
    const int32_t frame_blocks = s.ring->slots > 0 ? static_cast<int32_t>(s.ring->slot_values / 64)
                                                   : frame_mcu_block_count(s.props);
    if (s.count <= 0 || s.blocks > frame_blocks) return RING_NOT_TAKEN;
    const int32_t max_h = s.props->frame.max_h_sampling;
    const int32_t max_v = s.props->frame.max_v_sampling;
    if (max_h == 2 && max_v == 1 && has_filtered_component(s.comps, s.count, false))
        return smooth_horizontal(s, released);
    if (max_h == 2 && max_v == 2 && s.scale_factor == 1 && has_filtered_component(s.comps, s.count, true))
        return smooth_both(s, released);
    return RING_NOT_TAKEN;
}

}  // namespace vantorel
