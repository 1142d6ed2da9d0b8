// Progressive scans: the four block routines and the two drivers.
//
// A progressive frame sends each block's coefficients over several scans (DC
// first, then spectral bands of AC coefficients, each refined bit by bit), so
// every coefficient of the frame is kept in the whole-image store coef_buffer
// and each scan adds its part in place. The image is rendered from the store
// once every component has its DC at full precision and its last AC band has
// begun; from then on each scan renders it again as it goes.
//
// Block layout. The store keeps each block in zig-zag order, as the scans
// send it: a band is then consecutive values, a first scan writes forward, and
// a refinement scan finds its runs of zeros in a bit mask of the block
// (nonzero_positions). A block goes to natural order only on its way out.
//
// Block order. An interleaved (DC) scan walks the frame's MCUs. A scan of one
// component walks that component's own blocks row by row, which for a
// subsampled component is not the MCU order; both land in the store at the
// block's place inside its frame MCU.
#include <bit>
#include <cstring>

#include "codec/codec.h"
#include "codec/decoder/bit_reader.h"
#include "codec/decoder/decoder.h"
#include "codec/decoder/prefetch.h"
#include "codec/decoder/zigzag.h"
#include "codec/decoder/x86/x86_stages.h"

namespace vantorel {

namespace {

// Length of an end-of-band run announced by a symbol with run field r: 2^r plus
// r further bits.
inline JPEG_STATUS read_eob_run(BIT_READER& bits, int32_t r, int32_t* run) {
    uint32_t extra = 0;
    if (r > 0) {
        const JPEG_STATUS status = bits.take(r, &extra);
        if (status != STATUS_SUCCESS) return status;
    }
    *run = (1 << r) + static_cast<int32_t>(extra);
    return STATUS_SUCCESS;
}

// A correction bit for a coefficient already non-zero: a 1 adds one unit of
// this scan's precision away from zero, unless that bit is already set. The
// bits are as good as random, so this is done without a branch on them.
inline JPEG_STATUS refine_coefficient(BIT_READER& bits, int16_t* coefficient, int32_t p1) {
    uint32_t bit = 0;
    const JPEG_STATUS status = bits.take(1, &bit);
    if (status != STATUS_SUCCESS) return status;
    const int32_t c = *coefficient;
    const int32_t add = (0 - static_cast<int32_t>(bit)) & p1 & ~c;  // p1 or 0
    const int32_t sign = c < 0 ? -1 : 0;
    *coefficient = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(c + ((add ^ sign) - sign))));
    return STATUS_SUCCESS;
}

// Which MCUs of the frame get output, and in which mode.
struct OUTPUT_WINDOW {
    int32_t left, top, right, bottom;
    bool region;
};

struct PROGRESSIVE_RUN {
    BYTE_SOURCE* source;
    SCAN_INFO* scan;
    JPEG_PROPERTIES* props;
    const SCAN_LAYOUT* layout;
    OUTPUT_WINDOW window;
    bool output_enabled;
    const OUTPUT_PLAN* output;  // the output step, planned once per scan
    NONZERO_MASK nonzero_mask;  // chosen once per scan beside the variant fill
    DEZIGZAG dezigzag;          // likewise
    // A first AC scan's joined code-and-magnitude look-up, where the variant
    // fill has it (one component: AC scans have one).
    const JOINED_HUFF_TABLE* ac_joined;
};

int16_t* store_block(const PROGRESSIVE_RUN& run, int32_t col, int32_t row, int32_t frame_index, int32_t h, int32_t v) {
    const SCAN_LAYOUT& L = *run.layout;
    const COMPONENT_INFO& c = run.props->frame.components[frame_index];
    const size_t mcu = static_cast<size_t>(row) * static_cast<size_t>(L.frame_mcus_per_row) + static_cast<size_t>(col);
    const size_t block = mcu * static_cast<size_t>(L.frame_mcu_blocks) +
                         static_cast<size_t>(L.frame_block_offset[frame_index] + v * c.h_samp + h);
    return run.props->coef_buffer + block * 64;
}

// How many blocks ahead of the one being decoded a one-component walk asks
// for, and the request itself: both 64-byte halves of a 128-byte block.
// Without the requests the refinement scans of a large picture wait on memory
// for most of their time.
constexpr int32_t kPrefetchAhead = 6;

inline void prefetch_block(const int16_t* block, bool available) {
    prefetch_line(block, available);
    prefetch_line(block + 32, available);
}

// Sends one MCU of the store on: into the caller's planes as stored, or
// dequantised through the output step.
void output_store_mcu(const PROGRESSIVE_RUN& run, int32_t col, int32_t row) {
    const SCAN_LAYOUT& L = *run.layout;
    JPEG_PROPERTIES* props = run.props;
    const int16_t* mcu = store_block(run, col, row, 0, 0, 0);
    const int32_t nf = props->frame.component_count;
    // The store keeps the quantised values in zig-zag order for later scans;
    // the output works on a copy in natural order.
    int16_t* const copy = props->mcu_buffer;
    for (int32_t b = 0; b < L.frame_mcu_blocks; ++b) run.dezigzag(copy + b * 64, mcu + b * 64);
    if (L.coefficient_mode) {
        for (int32_t fi = 0; fi < nf; ++fi) {
            const COMPONENT_INFO& c = props->frame.components[fi];
            for (int32_t v = 0; v < c.v_samp; ++v)
                for (int32_t h = 0; h < c.h_samp; ++h)
                    store_block_in_plane(props, &L, fi, col * c.h_samp + h, row * c.v_samp + v,
                                         copy + (L.frame_block_offset[fi] + v * c.h_samp + h) * 64);
        }
        return;
    }
    int16_t* block = copy;
    for (int32_t fi = 0; fi < nf; ++fi) {
        const COMPONENT_INFO& c = props->frame.components[fi];
        const QUANT_VALUE* values = props->quant_tables[c.quant_selector].quant_values;
        for (int32_t b = 0; b < c.h_samp * c.v_samp; ++b, block += 64)
            props->stage_table->active_dequantize(block, values);
    }
    output_mcu(*run.output, col, row, copy);
}

void flush_call(const PROGRESSIVE_RUN& run, int32_t col, int32_t row) {
    output_mcu(*run.output, col, row, run.props->mcu_buffer);
}

bool row_in_window(const PROGRESSIVE_RUN& run, int32_t row) {
    return row >= run.window.top && row < run.window.bottom;
}

void point_at_region_row(const PROGRESSIVE_RUN& run, int32_t row, int32_t first_col) {
    JPEG_PROPERTIES* props = run.props;
    if (!run.window.region || props->dib_pixels == nullptr || run.layout->coefficient_mode) return;
    const SCAN_LAYOUT& L = *run.layout;
    const int32_t skip = first_col - run.window.left > 0 ? first_col - run.window.left : 0;
    // A hint only (the writers place each MCU themselves): wrapping unsigned
    // arithmetic, never pointer arithmetic outside the DIB.
    const uintptr_t across =
        static_cast<uintptr_t>(skip) * static_cast<uintptr_t>(props->dib_channels) * static_cast<uintptr_t>(L.max_h);
    const uintptr_t down = static_cast<uintptr_t>(row - run.window.top) * static_cast<uintptr_t>(L.max_v) *
                           static_cast<uintptr_t>(props->dib_stride);
    const uintptr_t offset = (across + down) * 8u / static_cast<uintptr_t>(L.scale_factor);
    run.source->mcu_out_ptr = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(props->dib_pixels) + offset);
}

// Output of a whole MCU row after a band walk (AC scans, one-component DC scans).
void output_mcu_row(const PROGRESSIVE_RUN& run, int32_t row) {
    if (!run.output_enabled) return;
    const SCAN_LAYOUT& L = *run.layout;
    if (!row_in_window(run, row)) return;
    point_at_region_row(run, row, 0);
    for (int32_t col = run.window.left; col < run.window.right; ++col) output_store_mcu(run, col, row);
    // The delayed MCU at the right edge; a region ending earlier owes none.
    if (L.lag_h && L.output_step && run.window.right == L.frame_mcus_per_row)
        flush_call(run, L.frame_mcus_per_row, row);
}

// The final flush row that releases the last MCU row with vertical smoothing.
void output_flush_row(const PROGRESSIVE_RUN& run, int32_t first_col) {
    const SCAN_LAYOUT& L = *run.layout;
    if (!run.output_enabled || !L.lag_v || !L.output_step) return;
    if (run.window.bottom != L.frame_mcu_rows) return;
    const int32_t from = first_col > run.window.left ? first_col : run.window.left;
    for (int32_t col = from; col < run.window.right + L.lag_h; ++col) flush_call(run, col, L.frame_mcu_rows);
}

// A memory stream that ends inside a scan's data: the reader lends zero bits
// past the end, and the count of bits held turns negative once an MCU has taken
// some. That MCU is finished on them; every later one would be made of zeros
// alone, so the rest of the scan keeps what the earlier scans stored, as when a
// marker cuts a scan short.
inline bool data_spent(const BYTE_SOURCE* source) {
    return source->file == nullptr && source->avail == 0 && source->pending_marker == 0 && source->bit_count < 0;
}

// Decodes one block of the scan's component i in place in the store.
JPEG_STATUS decode_store_block(const PROGRESSIVE_RUN& run, int32_t i, int16_t* block) {
    SCAN_INFO* scan = run.scan;
    const SCAN_COMPONENT& comp = scan->components[i];
    BYTE_SOURCE* source = run.source;
    if (scan->ss == 0) {
        if (scan->ah != 0) return decode_dc_refine(source, block, scan->al);
        clear_block(block);
        int16_t predictor = static_cast<int16_t>(scan->dc_predictors[i]);
        const JPEG_STATUS status = decode_dc_first(source, comp.dc_table, block, &predictor, scan->al);
        scan->dc_predictors[i] = predictor;
        return status;
    }
    if (scan->ah != 0)
        return decode_ac_refine(source, block, comp.ac_table, scan->ss, scan->se, scan->al, run.nonzero_mask);
    return decode_ac_first(source, block, comp.ac_table, run.ac_joined, scan->ss, scan->se, scan->al);
}

// Walks the frame's MCUs: interleaved DC scans and DC scans of a component with
// one block per MCU.
JPEG_STATUS walk_mcus(const PROGRESSIVE_RUN& run) {
    const SCAN_LAYOUT& L = *run.layout;
    SCAN_INFO* scan = run.scan;
    JPEG_PROPERTIES* props = run.props;
    const int32_t mpr = L.frame_mcus_per_row, rows = L.frame_mcu_rows;
    const int32_t lag_h = L.lag_h, lag_v = L.lag_v;
    const bool region = run.window.region;
    const bool outputs = run.output_enabled;
    const int32_t resume_col = scan->resume_state[0] > 0 ? scan->resume_state[0] : 0;
    const int32_t resume_row = scan->resume_state[1] > 0 ? scan->resume_state[1] : 0;

    // Interrupt check after MCU (col, row). A region wraps at the grid itself
    // and finishes without the flush row; the whole image follows the common
    // protocol. With the horizontal lag a region row is not left before the
    // delayed MCU at its right edge is out: the check of its last column comes
    // after that flush, as column mpr. Returns -1 to go on, -2 when a region
    // scan is complete.
    auto interrupt = [&](int32_t col, int32_t row) -> JPEG_STATUS {
        if (!region) return check_interrupt(props, scan, col, row, mpr, rows, outputs ? lag_h : 0, outputs ? lag_v : 0);
        if (props->interrupt_request == 0) return -1;
        if (lag_h && (col == 0 || col == mpr - 1)) return -1;
        if (lag_v && row == 0) return -1;
        const int32_t next_col = col + 1 >= mpr ? 0 : col + 1;
        if (next_col == 0 && row + 1 >= rows) return -2;
        scan->resume_state[0] = next_col;
        scan->resume_state[1] = next_col == 0 ? row + 1 : row;
        props->roi_left = props->roi_right = col - lag_h;
        props->roi_top = props->roi_bottom = row - lag_v;
        return STATUS_INTERRUPT_SUCCESS;
    };

    bool complete = false;  // a region scan whose interrupt check found it finished
    for (int32_t row = resume_row; row < rows && !complete; ++row) {
        const int32_t first = row == resume_row ? resume_col : 0;
        const bool out_row = outputs && row_in_window(run, row);
        if (out_row) point_at_region_row(run, row, first);
        for (int32_t col = first; col < mpr; ++col) {
            const int32_t decoded = data_spent(run.source) ? 0 : L.component_count;
            for (int32_t i = 0; i < decoded; ++i) {
                const int32_t fi = L.frame_index[i];
                const COMPONENT_INFO& c = props->frame.components[fi];
                const int32_t h_count = L.component_count == 1 ? 1 : c.h_samp;
                const int32_t v_count = L.component_count == 1 ? 1 : c.v_samp;
                for (int32_t v = 0; v < v_count; ++v) {
                    for (int32_t h = 0; h < h_count; ++h) {
                        const JPEG_STATUS status = decode_store_block(run, i, store_block(run, col, row, fi, h, v));
                        if (status < 0) return status;
                    }
                }
            }
            if (process_restart(run.source, scan, mpr, rows, col, row) != 0) return STATUS_BAD_RST_MARKER;
            if (out_row && col >= run.window.left && col < run.window.right) output_store_mcu(run, col, row);
            const JPEG_STATUS status = interrupt(col, row);
            if (status == -2) {
                complete = true;
                break;
            }
            if (status >= 0) return status;
        }
        if (region && lag_h) {
            if (out_row && L.output_step && run.window.right == mpr) flush_call(run, mpr, row);
            const JPEG_STATUS status = interrupt(mpr, row);
            if (status == -2) break;
            if (status >= 0) return status;
        } else if (lag_h && out_row && L.output_step) {
            flush_call(run, mpr, row);
            const JPEG_STATUS status = check_interrupt(props, scan, mpr, row, mpr, rows, lag_h, lag_v);
            if (status >= 0) return status;
        }
    }
    if (!region && outputs && lag_v && L.output_step) {
        for (int32_t col = resume_row == rows ? resume_col : 0; col < mpr + lag_h; ++col) {
            flush_call(run, col, rows);
            const JPEG_STATUS status = check_interrupt(props, scan, col, rows, mpr, rows, lag_h, lag_v);
            if (status >= 0) return status;
        }
    } else if (region) {
        output_flush_row(run, 0);
    }
    scan->resume_state[0] = 0;
    scan->resume_state[1] = 0;
    return STATUS_SUCCESS;
}

// Walks the blocks of a one-component scan in the component's own raster
// order, MCU row by MCU row of the frame, outputting each MCU row once its
// blocks are all in.
JPEG_STATUS walk_component_blocks(const PROGRESSIVE_RUN& run) {
    const SCAN_LAYOUT& L = *run.layout;
    SCAN_INFO* scan = run.scan;
    JPEG_PROPERTIES* props = run.props;
    const int32_t fi = L.frame_index[0];
    const int32_t h_samp = L.h_samp[0], v_samp = L.v_samp[0];
    const int32_t blocks_across = L.mcus_per_row, blocks_down = L.mcu_rows;
    const int32_t rows = L.frame_mcu_rows;
    const int32_t lag_v = L.lag_v;
    const bool region = run.window.region;
    const int32_t resume_row = scan->resume_state[1] > 0 ? scan->resume_state[1] : 0;
    const bool prefetch = prefetch_available();

    // Blocks of a line lie h_samp apart within an MCU and an MCU apart
    // between MCUs: the walk steps through them by offsets from the line's
    // first block, with no division per block.
    const size_t mcu_step = static_cast<size_t>(L.frame_mcu_blocks) * 64;
    const size_t ahead_start = static_cast<size_t>(kPrefetchAhead / h_samp) * mcu_step +
                               static_cast<size_t>(kPrefetchAhead % h_samp) * 64;
    const bool restarts = scan->restart_interval > 0;
    for (int32_t row = resume_row; row < rows; ++row) {
        for (int32_t v = 0; v < v_samp; ++v) {
            const int32_t by = row * v_samp + v;
            if (by >= blocks_down) break;
            int16_t* const line = store_block(run, 0, row, fi, 0, v);
            size_t at = 0, ahead = ahead_start;
            int32_t h = 0, ahead_h = kPrefetchAhead % h_samp;
            for (int32_t bx = 0; bx < blocks_across; ++bx) {
                // The store is far larger than the caches, and a subsampled
                // component's blocks lie an MCU apart in it, a stride the
                // hardware does not foresee: ask for a block some way ahead.
                if (bx + kPrefetchAhead < blocks_across) prefetch_block(line + ahead, prefetch);
                if (!data_spent(run.source)) {
                    const JPEG_STATUS status = decode_store_block(run, 0, line + at);
                    if (status < 0) return status;
                }
                if (restarts && process_restart(run.source, scan, blocks_across, blocks_down, bx, by) != 0)
                    return STATUS_BAD_RST_MARKER;
                if (++h == h_samp) {
                    h = 0;
                    at += mcu_step - static_cast<size_t>(h_samp - 1) * 64;
                } else {
                    at += 64;
                }
                if (++ahead_h == h_samp) {
                    ahead_h = 0;
                    ahead += mcu_step - static_cast<size_t>(h_samp - 1) * 64;
                } else {
                    ahead += 64;
                }
            }
        }
        output_mcu_row(run, row);
        if (props->interrupt_request != 0) {
            scan->resume_state[0] = 0;
            scan->resume_state[1] = row + 1;
            if (row + 1 == rows + lag_v) {
                scan->resume_state[1] = 0;
                if (region) break;
                return STATUS_SUCCESS;
            }
            props->roi_left = props->roi_right = L.frame_mcus_per_row - 1;
            props->roi_top = props->roi_bottom = region ? row - lag_v : row;
            return STATUS_INTERRUPT_SUCCESS;
        }
    }
    if (region) {
        output_flush_row(run, 0);
    } else if (run.output_enabled && lag_v && L.output_step) {
        for (int32_t col = 0; col < L.frame_mcus_per_row + L.lag_h; ++col) flush_call(run, col, rows);
    }
    scan->resume_state[0] = 0;
    scan->resume_state[1] = 0;
    return STATUS_SUCCESS;
}

// The store pass: every MCU of the window from the store as it stands, with the
// flush calls that release the delayed ones, and no data read. It draws only
// when a render is owed (a kept pass serving a new request always owes one).
JPEG_STATUS render_store(const PROGRESSIVE_RUN& run) {
    JPEG_PROPERTIES* props = run.props;
    if (props->progressive_render_owed != 0) {
        for (int32_t row = run.window.top; row < run.window.bottom; ++row) output_mcu_row(run, row);
        output_flush_row(run, 0);
        props->progressive_render_owed = 0;
    }
    run.scan->resume_state[0] = 0;
    run.scan->resume_state[1] = 0;
    return run.window.region ? STATUS_ROI_SUCCESS : STATUS_SUCCESS;
}

}  // namespace

JPEG_STATUS decode_progressive_scan(BYTE_SOURCE* source, SCAN_INFO* scan, JPEG_PROPERTIES* props,
                                    const SCAN_LAYOUT& layout, bool region) {
    // The dispatcher makes the store, zero-filled, for the current frame at the
    // first progressive scan (and anew whenever the frame's shape changes).
    if (props->coef_buffer == nullptr) return STATUS_MEMORY_ERROR;

    OUTPUT_PLAN plan;
    plan_output(props, source, scan, layout, false, &plan);
    PROGRESSIVE_RUN run{source,
                        scan,
                        props,
                        &layout,
                        {0, 0, layout.frame_mcus_per_row, layout.frame_mcu_rows, false},
                        false,
                        &plan,
                        choose_nonzero_mask(props->processor_variant),
                        choose_dezigzag(props->processor_variant),
                        nullptr};
    JOINED_HUFF_TABLE joined;
    if (scan->ss != 0 && scan->ah == 0 && layout.component_count == 1 && scan->components[0].ac_table != nullptr &&
        choose_joined_decode(props->processor_variant)) {
        build_joined_table(scan->components[0].ac_table, &joined);
        run.ac_joined = &joined;
    }
    const int32_t nf = props->frame.component_count;
    run.output_enabled = props->dc_components_done >= nf && props->components_done >= nf;
    if (region) {
        const int32_t scale = layout.scale_factor > 0 ? layout.scale_factor : 1;
        int32_t mcu_w = 8 * layout.max_h / scale, mcu_h = 8 * layout.max_v / scale;
        region_in_mcus(props, mcu_w, mcu_h, layout.frame_mcus_per_row, layout.frame_mcu_rows, layout.lag_h,
                       layout.lag_v, &run.window.left, &run.window.top, &run.window.right, &run.window.bottom);
        run.window.region = true;
    }
    if (is_store_pass(scan)) {
        run.output_enabled = true;
        return render_store(run);
    }
    // One-component scans follow the component's block order; only when the
    // component has a single block per MCU is that the MCU order as well.
    const bool by_blocks = layout.component_count == 1 && layout.h_samp[0] * layout.v_samp[0] > 1;
    const JPEG_STATUS status = scan->ss == 0 && !by_blocks ? walk_mcus(run) : walk_component_blocks(run);
    // A rendering scan that has run to its end has output every MCU of the
    // window after changing it: the picture is the store's as it now stands.
    if (status == STATUS_SUCCESS && run.output_enabled) props->progressive_render_owed = 0;
    return status;
}

// ---------------------------------------------------------------------------
// Block routines
// ---------------------------------------------------------------------------

namespace {

// The steps of the four block routines on the bit reader's locals; each
// public routine loads the reader, runs its steps and stores it again, so a
// marker or failure met on the way leaves the byte source as the steps left it.
[[gnu::always_inline]] inline JPEG_STATUS ac_first_steps(BIT_READER& bits, int16_t* block, const HUFF_DECODE_TABLE* ac_table,
                                  const JOINED_HUFF_TABLE* joined, int32_t ss, int32_t se, int32_t al) {
    constexpr int32_t B = JOINED_HUFF_TABLE::BITS;
    for (int32_t k = ss; k <= se;) {
        if (joined != nullptr) {
            // A code and its magnitude bits in one look-up, taken only where
            // the plain steps would take the same bits without a refill: at
            // least 8 bits held for the code, and all of them among those held.
            // Ends of band go the plain way, which reads their run length.
            const uint32_t entry = joined->entry[bits.acc >> (kWordBits - B)];
            const uint32_t total = entry & JOINED_HUFF_TABLE::TOTAL;
            if (bits.count >= 8 && total - 1u < static_cast<uint32_t>(bits.count) &&
                (entry & JOINED_HUFF_TABLE::END) == 0) {
                bits.acc <<= total;
                bits.count -= static_cast<int32_t>(total);
                if ((entry & JOINED_HUFF_TABLE::SKIP) != 0) {
                    k += 16;
                    continue;
                }
                k += static_cast<int32_t>((entry >> 8) & 15);
                const uint32_t value =
                    static_cast<uint32_t>(static_cast<int32_t>(entry) >> JOINED_HUFF_TABLE::VALUE_SHIFT);
                block[k < 64 ? k : 63] = static_cast<int16_t>(static_cast<uint16_t>(value << al));
                ++k;
                continue;
            }
        }
        int32_t symbol = 0;
        JPEG_STATUS status = bits.symbol(ac_table, &symbol);
        if (status != STATUS_SUCCESS) return status;
        const int32_t r = symbol >> 4, s = symbol & 15;
        if (s == 0) {
            if (r < 15) {
                int32_t run = 0;
                status = read_eob_run(bits, r, &run);
                if (status != STATUS_SUCCESS) return status;
                bits.source->eob_run = run - 1;  // this block is the first of the run
                break;
            }
            k += 16;
            continue;
        }
        // k <= 63 and r <= 15 here: a run that overshoots the band lands on
        // the block's last value, never outside it.
        k += r;
        int32_t value = 0;
        status = bits.value(s, &value);
        if (status != STATUS_SUCCESS) return status;
        block[k < 64 ? k : 63] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) << al));
        ++k;
    }
    return STATUS_SUCCESS;
}

// The refinement walk works on the mask in words the processor holds in one
// register: the 32-bit build takes it in two halves, one after the other,
// since a 64-bit mask there ties up register pairs the bit reader needs.
#if defined(__i386__) || defined(_M_IX86)
using MASK_WORD = uint32_t;
#else
using MASK_WORD = uint64_t;
#endif
constexpr int32_t kMaskBits = static_cast<int32_t>(sizeof(MASK_WORD) * 8);
constexpr int32_t kWords = 64 / kMaskBits;

// For each byte value, the positions of its set bits, lowest first.
struct SET_BIT_POSITIONS {
    uint8_t at[256][8];
};

constexpr SET_BIT_POSITIONS make_set_bit_positions() {
    SET_BIT_POSITIONS t{};
    for (int byte = 0; byte < 256; ++byte) {
        int n = 0;
        for (int bit = 0; bit < 8; ++bit)
            if ((byte >> bit & 1) != 0) t.at[byte][n++] = static_cast<uint8_t>(bit);
    }
    return t;
}

constexpr SET_BIT_POSITIONS kSetBitPositions = make_set_bit_positions();

// `x` without its r lowest set bits, r then 0; or, where x has no more than r,
// none, r less the bits it had. Without a loop over the bits: a run's length
// is as good as random, and a loop's exit was mispredicted once a run. The
// bytes' bit counts are summed from the lowest byte up; the first sum above r
// names the byte the bit after the run lies in, and the table its place there.
inline MASK_WORD drop_lowest_set_bits(MASK_WORD x, int32_t& r) {
    constexpr MASK_WORD ones = ~MASK_WORD{0} / 0xFF;  // 0x01 in every byte
    constexpr MASK_WORD tops = ones << 7;
    MASK_WORD counts = x - ((x >> 1) & (ones * 0x55));
    counts = (counts & (ones * 0x33)) + ((counts >> 2) & (ones * 0x33));
    counts = (counts + (counts >> 4)) & (ones * 0x0F);
    const MASK_WORD sums = counts * ones;  // byte i: the set bits of bytes 0 to i (at most 64)
    // Top bit of each byte whose sum is above r (r is at most 15: no borrows).
    const MASK_WORD above = ((sums | tops) - static_cast<MASK_WORD>(r + 1) * ones) & tops;
    if (above == 0) {
        r -= static_cast<int32_t>(sums >> (kMaskBits - 8));
        return 0;
    }
    const int32_t byte = std::countr_zero(above) >> 3;
    const int32_t below = static_cast<int32_t>(((sums << 8) >> (8 * byte)) & 0xFF);  // the sum of the bytes before
    const uint32_t bits = static_cast<uint32_t>(x >> (8 * byte)) & 0xFFu;
    const int32_t at = 8 * byte + kSetBitPositions.at[bits][r - below];
    r = 0;
    return x & (~MASK_WORD{0} << at);
}

// A correction bit for each value of `block` at the positions set in
// `positions`, lowest first.
inline JPEG_STATUS refine_positions(BIT_READER& bits, int16_t* block, MASK_WORD positions, int32_t p1) {
    while (positions != 0) {
        const int32_t k = std::countr_zero(positions);
        positions &= positions - 1;
        const JPEG_STATUS status = refine_coefficient(bits, &block[k], p1);
        if (status != STATUS_SUCCESS) return status;
    }
    return STATUS_SUCCESS;
}

// A refinement scan on the block's non-zero mask. `rest` holds the positions of
// the band not yet passed, word by word; `w` is the word of the next one. A run
// of r zeros passes the first r zeros of `rest` (the values met on the way take
// their correction bits) and stops at the next zero, where a new value goes.
// The mask is taken before the first symbol and stays right for every position
// still ahead: new values go only to positions already passed, and a
// correction never makes a value zero.
[[gnu::always_inline]] inline JPEG_STATUS ac_refine_steps(BIT_READER& bits, int16_t* block, const HUFF_DECODE_TABLE* ac_table, int32_t ss,
                                   int32_t se, int32_t al, uint64_t nonzero) {
    BYTE_SOURCE* source = bits.source;
    const int32_t p1 = 1 << al;
    // The scan header check keeps 1 <= ss <= se <= 63; any other band is empty.
    const uint64_t band = ss >= 0 && ss <= se && se <= 63 ? (~uint64_t{0} << ss) & (~uint64_t{0} >> (63 - se)) : 0;
    MASK_WORD rest[kWords], values[kWords];
    for (int32_t i = 0; i < kWords; ++i) {
        rest[i] = static_cast<MASK_WORD>(band >> (i * kMaskBits));
        values[i] = static_cast<MASK_WORD>(nonzero >> (i * kMaskBits));
    }
    // A run past the band's end puts its value just after it (the block's
    // last value at most).
    const int32_t past = se < 63 ? se + 1 : 63;
    int32_t w = 0;
    while (w < kWords && rest[w] == 0) ++w;
    JPEG_STATUS status = STATUS_SUCCESS;
    if (source->eob_run == 0) {
        while (w < kWords) {
            int32_t symbol = 0;
            status = bits.symbol(ac_table, &symbol);
            if (status != STATUS_SUCCESS) return status;
            int32_t r = symbol >> 4;
            const int32_t s = symbol & 15;
            if (s == 0 && r < 15) {
                int32_t run = 0;
                status = read_eob_run(bits, r, &run);
                if (status != STATUS_SUCCESS) return status;
                source->eob_run = run;
                break;  // the rest of this band is refined as part of the run
            }
            int16_t value = 0;
            if (s != 0) {
                uint32_t bit = 0;
                status = bits.take(1, &bit);
                if (status != STATUS_SUCCESS) return status;
                value = static_cast<int16_t>((2 * static_cast<int32_t>(bit) - 1) * p1);  // as likely + as -
            }
            for (;;) {
                const MASK_WORD here = rest[w];
                // Past the run's zeros in this word; what is left of the run
                // goes on in the next word.
                const MASK_WORD zeros = drop_lowest_set_bits(here & ~values[w], r);
                // The zero after the run, or none in this word.
                const MASK_WORD stop = zeros & (0 - zeros);
                const MASK_WORD passed = here & (stop - 1);
                status = refine_positions(bits, block + w * kMaskBits, passed & values[w], p1);
                if (status != STATUS_SUCCESS) return status;
                rest[w] = here & ~(passed | stop);
                if (stop != 0) {
                    if (s != 0) block[w * kMaskBits + std::countr_zero(stop)] = value;
                    break;
                }
                if (++w == kWords) {  // past the band
                    if (s != 0) block[past] = value;
                    break;
                }
            }
            while (w < kWords && rest[w] == 0) ++w;
        }
    }
    if (source->eob_run > 0) {
        // Only values already non-zero take a correction bit here.
        for (; w < kWords; ++w) {
            status = refine_positions(bits, block + w * kMaskBits, rest[w] & values[w], p1);
            if (status != STATUS_SUCCESS) return status;
        }
        --source->eob_run;
    }
    return STATUS_SUCCESS;
}

}  // namespace

JPEG_STATUS decode_dc_first(BYTE_SOURCE* source, const HUFF_DECODE_TABLE* dc_table, int16_t* block, int16_t* predictor,
                            int32_t al) {
    BIT_READER bits(source);
    const JPEG_STATUS status = decode_dc_difference(bits, dc_table, predictor);
    bits.store();
    if (status == STATUS_SUCCESS)
        block[0] = static_cast<int16_t>(
            static_cast<uint16_t>(static_cast<uint32_t>(static_cast<uint16_t>(*predictor)) << al));
    return block_result(status);
}

JPEG_STATUS decode_dc_refine(BYTE_SOURCE* source, int16_t* block, int32_t al) {
    BIT_READER bits(source);
    uint32_t bit = 0;
    const JPEG_STATUS status = bits.take(1, &bit);
    bits.store();
    if (status == STATUS_SUCCESS && bit != 0)
        block[0] = static_cast<int16_t>(static_cast<uint16_t>(block[0]) | (1u << al));
    return block_result(status);
}

JPEG_STATUS decode_ac_first(BYTE_SOURCE* source, int16_t* block, const HUFF_DECODE_TABLE* ac_table,
                            const JOINED_HUFF_TABLE* ac_joined, int32_t ss, int32_t se, int32_t al) {
    if (source->eob_run > 0) {
        --source->eob_run;
        return STATUS_SUCCESS;
    }
    BIT_READER bits(source);
    const JPEG_STATUS status = ac_first_steps(bits, block, ac_table, ac_joined, ss, se, al);
    bits.store();
    return block_result(status);
}

JPEG_STATUS decode_ac_refine(BYTE_SOURCE* source, int16_t* block, const HUFF_DECODE_TABLE* ac_table, int32_t ss,
                             int32_t se, int32_t al, NONZERO_MASK nonzero_mask) {
    const uint64_t nonzero = nonzero_mask(block);
    BIT_READER bits(source);
    const JPEG_STATUS status = ac_refine_steps(bits, block, ac_table, ss, se, al, nonzero);
    bits.store();
    return block_result(status);
}

uint64_t nonzero_positions(const int16_t* block) {
    // Two 32-bit halves: the 32-bit build keeps each in one register.
    uint32_t low = 0, high = 0;
    for (int32_t k = 0; k < 32; ++k) {
        low |= static_cast<uint32_t>(block[k] != 0) << k;
        high |= static_cast<uint32_t>(block[k + 32] != 0) << k;
    }
    return (static_cast<uint64_t>(high) << 32) | low;
}

void dezigzag_block(int16_t* natural, const int16_t* zigzag) {
#pragma GCC unroll 64
    for (int32_t k = 0; k < 64; ++k) natural[kNatural.of[k]] = zigzag[k];
}

// ---------------------------------------------------------------------------
// The store pass
// ---------------------------------------------------------------------------

namespace {

// Marks a SCAN_INFO as a store pass in the word the stream parser never writes.
constexpr int32_t kStorePass = 0x53544F52;

}  // namespace

SCAN_INFO* new_store_pass(const JPEG_PROPERTIES* props) {
    const FRAME_INFO& frame = props->frame;
    const int32_t nf = frame.component_count;
    if (frame.components == nullptr || nf < 1 || nf > 4) return nullptr;
    auto* pass = static_cast<SCAN_INFO*>(codec_alloc(sizeof(SCAN_INFO)));
    if (pass == nullptr) return nullptr;
    g_zero_bytes(pass, sizeof *pass);
    auto* components = static_cast<SCAN_COMPONENT*>(codec_alloc(sizeof(SCAN_COMPONENT) * static_cast<size_t>(nf)));
    if (components == nullptr) {
        codec_free(pass);
        return nullptr;
    }
    // Shaped like an interleaved DC scan of every frame component, so that the
    // scan checks and the region test treat it as any other scan. Its entropy
    // tables are never consulted; the quantisation tables are the frame's.
    for (int32_t i = 0; i < nf; ++i) {
        const COMPONENT_INFO& c = frame.components[i];
        components[i] = SCAN_COMPONENT{i,
                                       c.h_samp,
                                       c.v_samp,
                                       &props->huff_tables[4],
                                       &props->huff_tables[0],
                                       &props->quant_tables[c.quant_selector & 3]};
    }
    pass->component_count = nf;
    pass->reserved = kStorePass;
    pass->components = components;
    return pass;
}

bool is_store_pass(const SCAN_INFO* scan) { return scan != nullptr && scan->reserved == kStorePass; }

}  // namespace vantorel
