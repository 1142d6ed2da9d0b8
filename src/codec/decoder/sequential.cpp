// Scan dispatch and the sequential scan drivers.
//
// decode_scan is called by the marker dispatcher for every scan (and again for
// an interrupted one). It chooses the transform family, settles whether the
// caller wants a region, and hands the scan to one of four drivers: sequential
// or progressive, whole image or region. The sequential drivers live here,
// together with what every driver shares: the scan checks and geometry, the
// restart handling, the interrupt protocol, and the copy of blocks into caller
// planes. The MCU-row index that lets a region read seek instead of decode is
// in row_index.cpp.
#include "codec/codec.h"
#include "codec/decoder/decoder.h"
#include "codec/request_kind.h"

namespace vantorel {

namespace {

int32_t ceil_div(int32_t a, int32_t b) { return b > 0 ? (a + b - 1) / b : 0; }

// Passes over one MCU keeping only the DC predictors in step.
JPEG_STATUS skip_sequential_mcu(BYTE_SOURCE* source, SCAN_INFO* scan, JPEG_PROPERTIES* props,
                                const SCAN_LAYOUT& layout) {
    STAGE_TABLE* table = props->stage_table;
    int16_t* scratch = props->mcu_buffer;
    for (int32_t i = 0; i < layout.component_count; ++i) {
        const SCAN_COMPONENT& comp = scan->components[i];
        for (int32_t b = 0; b < layout.blocks[i]; ++b) {
            int16_t predictor = static_cast<int16_t>(scan->dc_predictors[i]);
            const JPEG_STATUS status =
                table->decode_block_dc_only(source, comp.dc_table, comp.ac_table, &predictor, scratch);
            scan->dc_predictors[i] = predictor;
            if (status < 0) return status;
        }
    }
    return STATUS_SUCCESS;
}

// Skips MCUs [from, to) of one row with the DC-only decoder. Block and restart
// failures are reported as the region driver's own statuses.
JPEG_STATUS skip_columns(BYTE_SOURCE* source, SCAN_INFO* scan, JPEG_PROPERTIES* props, const SCAN_LAYOUT& layout,
                         int32_t row, int32_t from, int32_t to) {
    for (int32_t col = from; col < to; ++col) {
        if (skip_sequential_mcu(source, scan, props, layout) < 0) return STATUS_DATA_ERROR;
        if (process_restart(source, scan, layout.mcus_per_row, layout.mcu_rows, col, row) != 0)
            return STATUS_BAD_RST_MARKER;
    }
    return STATUS_SUCCESS;
}

// Points mcu_out_ptr at the first MCU a region row outputs: row_in_region MCU
// rows of mcu_lines lines down, skip MCUs of mcu_w pixels across. It is only a
// hint for the writers (they place every MCU themselves), so it is computed in
// wrapping unsigned arithmetic: no overflow, and no address outside the DIB is
// ever formed by pointer arithmetic.
void set_out_pointer(JPEG_PROPERTIES* props, int32_t row_in_region, int32_t mcu_lines, int32_t skip, int32_t mcu_w) {
    if (props->dib_pixels == nullptr) return;
    const uintptr_t base = reinterpret_cast<uintptr_t>(props->dib_pixels);
    const uintptr_t down = static_cast<uintptr_t>(row_in_region) * static_cast<uintptr_t>(mcu_lines) *
                           static_cast<uintptr_t>(props->dib_stride);
    const uintptr_t across = static_cast<uintptr_t>(skip) * static_cast<uintptr_t>(props->dib_channels) *
                             static_cast<uintptr_t>(mcu_w);
    props->source.mcu_out_ptr = reinterpret_cast<uint8_t*>(base + down + across);
}

// The caller sizes coefficient planes from the frame it was told about. A
// stream may carry a second, different frame header; pixels are clipped to the
// DIB, but planes have no size of their own, so a target keeps the frame shape
// of its first scan and any other shape is refused for it. A new target (or
// new planes) starts afresh.
JPEG_STATUS check_coefficient_target(JPEG_PROPERTIES* props) {
    const COEF_OUTPUT* target = props->coef_output;
    if (target == nullptr) {
        props->coef_target_key = 0;
        return STATUS_SUCCESS;
    }
    uintptr_t key = reinterpret_cast<uintptr_t>(target) * 31u + 1u;
    for (int16_t* plane : target->planes) key = key * 31u + reinterpret_cast<uintptr_t>(plane);
    const FRAME_INFO& frame = props->frame;
    uint32_t sampling = static_cast<uint32_t>(frame.component_count);
    for (int32_t i = 0; i < frame.component_count && i < 4; ++i)
        sampling = sampling * 256u + static_cast<uint32_t>(frame.components[i].h_samp * 16 + frame.components[i].v_samp);
    const int32_t shape[3] = {frame.width, frame.height, static_cast<int32_t>(sampling)};
    if (props->coef_target_key != key) {
        props->coef_target_key = key;
        for (int32_t i = 0; i < 3; ++i) props->coef_target_shape[i] = shape[i];
        return STATUS_SUCCESS;
    }
    for (int32_t i = 0; i < 3; ++i)
        if (props->coef_target_shape[i] != shape[i]) return STATUS_DATA_ERROR;
    return STATUS_SUCCESS;
}

// Finds the next marker in the input and takes its code, passing over any
// bytes before it. Fails only when the input ends first.
JPEG_STATUS take_next_marker(BYTE_SOURCE* source, int32_t* code) {
    JPEG_STATUS status = seek_next_marker(source);
    if (status != STATUS_SUCCESS) return status;
    const uint8_t* byte = nullptr;
    status = take_bytes(source, 1, &byte);
    if (status != STATUS_SUCCESS) return status;
    *code = *byte;
    return STATUS_SUCCESS;
}

// Decides what the marker met at a restart point means, expecting `expected`
// (RST0-RST7). A marker code can be damaged, and markers can go missing or
// appear where none belongs, so the number found is weighed against the one
// expected, counting forward modulo 8:
// - the expected number: the interval ends here; decoding goes on after it.
// - one or two ahead: the markers between were lost, and the intervals they
//   ended with them. The marker stays pending, so those intervals come out as
//   blocks with no data (flat), and at the restart point whose number it
//   carries it is taken: the intervals after it land at their own places.
// - three to five ahead: too far for lost intervals to be likely. Standing
//   exactly where this interval's data ends, it is this interval's marker with
//   its code damaged; met anywhere else it is stray.
// - behind (six or seven ahead): an earlier marker again, or a spurious one:
//   stray.
// A stray marker is passed over and the next marker decides. A marker other
// than RSTn that may follow a scan (a table, frame or scan header, EOI, an
// application segment...) means that the scan's data ends here: it stays
// pending for the marker dispatcher and the rest of the scan comes out as
// blocks with no data. So does the end of the input (INPUT_ENDED), which the
// dispatcher then meets and reports, as it does for a stream without restarts
// cut at the same place. Codes below 0xC0 (TEM and the reserved ones) never
// follow a scan and are taken as stray. Every pass consumes a marker, so the
// search ends at the latest with the input.
void resynchronise(BYTE_SOURCE* source, int32_t expected, int32_t code, bool placed) {
    for (;;) {
        if (code >= 0xD0 && code <= 0xD7) {
            const int32_t ahead = (code - expected) & 7;
            if (ahead == 0 || (placed && ahead >= 3 && ahead <= 5)) return;
            if (ahead <= 2) {
                source->pending_marker = static_cast<uint8_t>(code);
                return;
            }
        } else if (code >= 0xC0) {
            source->pending_marker = static_cast<uint8_t>(code);
            return;
        }
        placed = false;
        if (take_next_marker(source, &code) != STATUS_SUCCESS) code = INPUT_ENDED;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared by all drivers
// ---------------------------------------------------------------------------

JPEG_STATUS describe_scan(const SCAN_INFO* scan, const JPEG_PROPERTIES* props, int32_t scale_factor,
                          SCAN_LAYOUT* layout) {
    g_zero_bytes(layout, sizeof *layout);
    const FRAME_INFO& frame = props->frame;
    const int32_t nf = frame.component_count;
    if (frame.components == nullptr || nf < 1 || nf > 4 || frame.width < 1 || frame.height < 1)
        return STATUS_DATA_ERROR;
    // Sampling factors are 1 to 4; with at most four components a frame MCU then
    // never holds more blocks than mcu_buffer can take.
    int32_t max_h = 1, max_v = 1, frame_blocks = 0;
    bool simple = true;
    for (int32_t i = 0; i < nf; ++i) {
        const COMPONENT_INFO& c = frame.components[i];
        if (c.h_samp < 1 || c.h_samp > 4 || c.v_samp < 1 || c.v_samp > 4) return STATUS_DATA_ERROR;
        if (c.quant_selector < 0 || c.quant_selector > 3) return STATUS_DATA_ERROR;
        layout->frame_block_offset[i] = frame_blocks;
        frame_blocks += c.h_samp * c.v_samp;
        if (c.h_samp > max_h) max_h = c.h_samp;
        if (c.v_samp > max_v) max_v = c.v_samp;
        if (c.h_samp != c.v_samp || c.h_samp > 2) simple = false;
    }
    if (frame_blocks > MAX_MCU_BLOCKS) return STATUS_DATA_ERROR;

    const int32_t ns = scan->component_count;
    // A scan names one to four distinct frame components, in frame order.
    if (scan->components == nullptr || ns < 1 || ns > 4 || ns > nf) return STATUS_DATA_ERROR;
    layout->component_count = ns;
    int32_t previous = -1, scan_blocks = 0;
    for (int32_t i = 0; i < ns; ++i) {
        const SCAN_COMPONENT& sc = scan->components[i];
        if (sc.frame_index <= previous || sc.frame_index >= nf) return STATUS_DATA_ERROR;
        if (sc.dc_table == nullptr || sc.ac_table == nullptr || sc.quant_table == nullptr ||
            sc.quant_table->quant_values == nullptr)
            return STATUS_DATA_ERROR;
        previous = sc.frame_index;
        const COMPONENT_INFO& c = frame.components[sc.frame_index];
        layout->frame_index[i] = sc.frame_index;
        layout->h_samp[i] = c.h_samp;
        layout->v_samp[i] = c.v_samp;
        layout->blocks[i] = ns == 1 ? 1 : c.h_samp * c.v_samp;
        scan_blocks += layout->blocks[i];
    }
    if (scan_blocks > MAX_MCU_BLOCKS) return STATUS_DATA_ERROR;
    layout->mcu_blocks = scan_blocks;

    if (props->progressive_scans != 0) {
        // Bands beyond coefficient 63, empty bands and point transforms wider
        // than a coefficient would index outside a block or the store; a band of
        // AC coefficients belongs to one component only.
        if (scan->ss < 0 || scan->ss > scan->se || scan->se > 63) return STATUS_DATA_ERROR;
        if (scan->al < 0 || scan->al > 13 || scan->ah < 0 || scan->ah > 13) return STATUS_DATA_ERROR;
        if (scan->ss > 0 && ns != 1) return STATUS_DATA_ERROR;
    }

    layout->max_h = max_h;
    layout->max_v = max_v;
    layout->width = frame.width;
    layout->height = frame.height;
    layout->frame_mcus_per_row = ceil_div(frame.width, 8 * max_h);
    layout->frame_mcu_rows = ceil_div(frame.height, 8 * max_v);
    layout->frame_mcu_blocks = frame_blocks;
    if (ns == 1) {
        // A one-component scan is not interleaved: its MCU is one block, and the
        // component covers ceil(X * H / Hmax) samples per line.
        layout->mcus_per_row = ceil_div(frame.width * layout->h_samp[0], 8 * max_h);
        layout->mcu_rows = ceil_div(frame.height * layout->v_samp[0], 8 * max_v);
    } else {
        layout->mcus_per_row = layout->frame_mcus_per_row;
        layout->mcu_rows = layout->frame_mcu_rows;
    }
    layout->scale_factor = scale_factor;
    layout->simple_sampling = (max_h == 1 && max_v == 1) ? 0 : (simple ? 1 : 0);

    const COEF_OUTPUT* target = props->coef_output;
    layout->coefficient_mode = target != nullptr && target->flag == 0;
    layout->output_step = !layout->coefficient_mode;
    if (target != nullptr) {
        for (int32_t i = 0; i < nf; ++i)
            if (target->planes[i] == nullptr) return STATUS_INVALID_PROPERTIES;
    }
    // The smoothing lag only concerns pixels; with a plane target every MCU is
    // delivered in place, so no delayed (flush) call is ever made.
    if (props->upsample_filter == 1 && max_h == 2 && target == nullptr) {
        layout->lag_h = (max_v == 1 || max_v == 2) ? 1 : 0;
        layout->lag_v = max_v == 2 ? 1 : 0;
    }
    return STATUS_SUCCESS;
}

void store_block_in_plane(const JPEG_PROPERTIES* props, const SCAN_LAYOUT* layout, int32_t frame_index,
                          int32_t block_col, int32_t block_row, const int16_t* block) {
    const COEF_OUTPUT* target = props->coef_output;
    if (target == nullptr || frame_index < 0 || frame_index > 3) return;
    int16_t* plane = target->planes[frame_index];
    const COMPONENT_INFO& c = props->frame.components[frame_index];
    // The plane is MCUs-per-row x H blocks wide and MCU-rows x V blocks high.
    const int32_t blocks_across = layout->frame_mcus_per_row * c.h_samp;
    const int32_t blocks_down = layout->frame_mcu_rows * c.v_samp;
    if (plane == nullptr || block_col < 0 || block_row < 0 || block_col >= blocks_across || block_row >= blocks_down)
        return;
    const size_t stride = static_cast<size_t>(blocks_across) * 8;
    int16_t* dest = plane + static_cast<size_t>(block_row) * 8 * stride + static_cast<size_t>(block_col) * 8;
    for (int32_t line = 0; line < 8; ++line) g_copy_bytes(dest + line * stride, block + line * 8, 16);
}

JPEG_STATUS check_interrupt(JPEG_PROPERTIES* props, SCAN_INFO* scan, int32_t mcu_col, int32_t mcu_row,
                            int32_t mcus_per_row, int32_t mcu_rows, int32_t lag_h, int32_t lag_v) {
    if (props->interrupt_request == 0) return -1;
    // With an output lag the first column (or row) produces no pixels yet.
    if (lag_h && mcu_col == 0) return -1;
    if (lag_v && mcu_row == 0) return -1;
    const int32_t next_col = (mcu_col + 1) % (mcus_per_row + lag_h);
    if (next_col == 0) {
        if (mcu_row + 1 == mcu_rows + lag_v) {
            scan->resume_state[0] = 0;
            scan->resume_state[1] = 0;
            return STATUS_SUCCESS;
        }
        scan->resume_state[1] = mcu_row + 1;
    } else {
        scan->resume_state[1] = mcu_row;
    }
    scan->resume_state[0] = next_col;
    // Report the MCU just output; the read operation turns right and bottom
    // into the pixel extent reached.
    props->roi_left = props->roi_right = mcu_col - lag_h;
    props->roi_top = props->roi_bottom = mcu_row - lag_v;
    return STATUS_INTERRUPT_SUCCESS;
}

void region_in_mcus(const JPEG_PROPERTIES* props, int32_t mcu_w, int32_t mcu_h, int32_t mcus_per_row,
                    int32_t mcu_rows, int32_t lag_h, int32_t lag_v, int32_t* left, int32_t* top,
                    int32_t* right, int32_t* bottom) {
    if (mcu_w < 1) mcu_w = 1;
    if (mcu_h < 1) mcu_h = 1;
    int32_t l = props->roi_left / mcu_w;
    int32_t t = props->roi_top / mcu_h;
    int32_t r = ceil_div(props->roi_right, mcu_w);
    int32_t b = ceil_div(props->roi_bottom, mcu_h);
    if (l > 0) l -= lag_h;
    if (t > 0) t -= lag_v;
    if (r < mcus_per_row) r += lag_h;
    if (b < mcu_rows) b += lag_v;
    // The region is given in output pixels but clamped to the full-size image,
    // so at a reduced scale it can reach past the grid: keep it inside.
    if (r > mcus_per_row) r = mcus_per_row;
    if (b > mcu_rows) b = mcu_rows;
    if (r < 0) r = 0;
    if (b < 0) b = 0;
    if (l > r) l = r;
    if (t > b) t = b;
    if (l < 0) l = 0;
    if (t < 0) t = 0;
    *left = l;
    *top = t;
    *right = r;
    *bottom = b;
}

JPEG_STATUS process_restart(BYTE_SOURCE* source, SCAN_INFO* scan, int32_t mcus_per_row, int32_t mcu_rows,
                            int32_t mcu_col, int32_t mcu_row) {
    const int32_t interval = scan->restart_interval;
    if (interval <= 0) return STATUS_SUCCESS;
    const int64_t done = static_cast<int64_t>(mcu_row) * mcus_per_row + mcu_col + 1;
    if (done % interval != 0 || done >= static_cast<int64_t>(mcus_per_row) * mcu_rows) return STATUS_SUCCESS;
    for (int32_t& predictor : scan->dc_predictors) predictor = 0;
    // Every interval stands alone: an end-of-band run never reaches past it, so
    // one that damaged data made too long stops here.
    source->eob_run = 0;
    // The markers of a scan count RST0 to RST7 from its first interval on.
    const int32_t expected = static_cast<int32_t>(0xD0 + ((done / interval - 1) & 7));

    // Does the marker stand exactly where this interval's data ends? Then at
    // most the padding bits of the last byte are left over, the interval did
    // not run short (which leaves the count at -1), and no data byte comes
    // between the last bits used and the marker: a fill that meets the marker
    // before taking a byte tells that, whatever the input buffer's boundaries.
    const int32_t left = source->bit_count;
    bool placed = false;
    if (left >= 0 && left < 8) {
        // An input that ends here is met again by the search for the marker below.
        (void)fill_bits(source, 0);
        placed = source->pending_marker != 0 && source->bit_count == left;
    }
    // The bits before the marker are dropped; the stale accumulator bits are
    // never read again.
    source->bit_count = 0;
    int32_t code = source->pending_marker;
    source->pending_marker = 0;
    if (code == 0 && take_next_marker(source, &code) != STATUS_SUCCESS) code = INPUT_ENDED;
    resynchronise(source, expected, code, placed);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Scan dispatch
// ---------------------------------------------------------------------------

JPEG_STATUS decode_scan(BYTE_SOURCE* source, SCAN_INFO* scan, JPEG_PROPERTIES* props) {
    if (source == nullptr || scan == nullptr || props == nullptr || props->stage_table == nullptr)
        return STATUS_INTERNAL_ERROR;
    STAGE_TABLE* table = props->stage_table;

    if (props->idct_family == 1) {
        table->active_idct_8x8 = table->idct_direct_8x8;
        table->active_idct_4x4 = table->idct_direct_4x4;
        table->active_idct_2x2 = table->idct_direct_2x2;
        table->active_idct_1x1 = table->idct_direct_1x1;
        table->active_dequantize = table->dequantize_direct;
    } else {
        table->active_idct_8x8 = table->idct_scaled_8x8;
        table->active_idct_4x4 = table->idct_scaled_4x4;
        table->active_idct_2x2 = table->idct_scaled_2x2;
        table->active_idct_1x1 = table->idct_scaled_1x1;
        table->active_dequantize = table->dequantize_scaled;
    }
    prepare_quant_tables(props);

    const int32_t scale = request_kind(props->io_mode).scale;
    SCAN_LAYOUT layout;
    JPEG_STATUS status = describe_scan(scan, props, scale, &layout);
    if (status != STATUS_SUCCESS) return status;

    // Never call an empty stage word: a scan whose routines are missing (for
    // example no output member suits the requested pixel layout) is refused
    // before a single block is decoded.
    const bool progressive = props->progressive_scans != 0;
    if (table->decode_block == nullptr || table->decode_block_dc_only == nullptr ||
        table->active_dequantize == nullptr || table->active_idct_8x8 == nullptr ||
        table->active_idct_4x4 == nullptr || table->active_idct_2x2 == nullptr || table->active_idct_1x1 == nullptr)
        return STATUS_INTERNAL_ERROR;
    if (layout.output_step && props->coef_output == nullptr) {
        if (props->dib_pixels == nullptr) return STATUS_INVALID_PROPERTIES;
        if (scale == 1 && table->active_output_driver == nullptr) return STATUS_INVALID_PROPERTIES;
    }
    status = check_coefficient_target(props);
    if (status != STATUS_SUCCESS) return status;
    status = ensure_scan_tables(props, scan);
    if (status != STATUS_SUCCESS) return status;
    // Inverse-transformed planes are written per frame MCU by the output step,
    // which a scan carrying only some of the components cannot supply.
    if (props->coef_output != nullptr && layout.output_step && !progressive &&
        layout.component_count < props->frame.component_count)
        return STATUS_NOT_SUPPORTED;

    const int32_t width = layout.width;
    const int32_t height = layout.height;
    const bool region = (props->roi_right != 0 && props->roi_right < width) ||
                        (props->roi_bottom != 0 && props->roi_bottom < height) || props->roi_top > 0 ||
                        props->roi_left > 0;
    if (region) {
        if (props->roi_right > width) props->roi_right = width;
        if (props->roi_bottom > height) props->roi_bottom = height;
        if (props->roi_left < 0) props->roi_left = 0;
        if (props->roi_top < 0) props->roi_top = 0;
        status = ensure_row_index(props, layout.mcu_rows);
        if (status != STATUS_SUCCESS) return status;
    }

    status = progressive ? decode_progressive_scan(source, scan, props, layout, region)
                         : decode_sequential_scan(source, scan, props, layout, region);

    if (status == STATUS_SUCCESS) source->bit_count = 0;
    if (table->finish_request != nullptr) table->finish_request();
    return status;
}

// ---------------------------------------------------------------------------
// The sequential walker
// ---------------------------------------------------------------------------

namespace {

// One walk of a sequential scan over a window of its MCU grid: the whole grid
// for an image, the MCUs a region needs (widened by the smoothing lag) for a
// region read. A region walk passes over the MCUs outside its window with the
// DC-only decoder and seeks past whole rows through the row index.
struct SEQUENTIAL_WALK {
    BYTE_SOURCE* source;
    SCAN_INFO* scan;
    JPEG_PROPERTIES* props;
    const SCAN_LAYOUT& layout;
    int32_t left, top, right, bottom;
    bool region;
    bool output;     // decoded MCUs go through the output step
    bool later_pass; // a later pass over a multi-scan image: the index holds another scan's rows

    OUTPUT_PLAN plan;

    void emit(int32_t col, int32_t row) const { output_mcu(plan, col, row, props->mcu_buffer); }
    JPEG_STATUS skip(int32_t row, int32_t from, int32_t to) const {
        return skip_columns(source, scan, props, layout, row, from, to);
    }
};

// Brings a region walk from the resume row, where the stream stands, to the
// start of row `start`.
JPEG_STATUS reach_first_row(const SEQUENTIAL_WALK& w, int32_t resume_row, int32_t start) {
    if (w.later_pass) {
        for (int32_t row = resume_row; row < start; ++row) {
            const JPEG_STATUS status = w.skip(row, 0, w.layout.mcus_per_row);
            if (status != STATUS_SUCCESS) return status;
        }
        return STATUS_SUCCESS;
    }
    // The index holds the rows of one scan. A scan starting afresh (its record
    // has never been indexed; SCAN_INFO's reserved word marks one that has)
    // forgets what another scan left there, since restoring such an entry would
    // send the reader back into that scan's data, over and over. A kept scan
    // resumed for another region finds the stream where the last region left
    // it, not at the resume row, so it always starts from a row it has recorded.
    JPEG_PROPERTIES* props = w.props;
    const bool resumed = w.scan->reserved != 0;
    if (!resumed) {
        forget_row_index(props);
        save_row_entry(resume_row, w.source, w.scan, props);
        w.scan->reserved = 1;
    }
    if (start == resume_row && !resumed) return STATUS_SUCCESS;
    int32_t from = start;
    while (from > 0 && !row_entry_known(props, from)) --from;
    // The live position is nearer than any earlier entry when it lies between
    // that entry and the start row.
    if (!resumed && resume_row <= start && resume_row >= from) from = resume_row;
    if ((resumed || from != resume_row) && restore_row_entry(from, w.source, w.scan, props) != STATUS_SUCCESS)
        return STATUS_FILE_ERROR;
    for (int32_t row = from; row < start; ++row) {
        const JPEG_STATUS status = w.skip(row, 0, w.layout.mcus_per_row);
        if (status != STATUS_SUCCESS) return status;
        if (!row_entry_known(props, row + 1)) save_row_entry(row + 1, w.source, w.scan, props);
    }
    return STATUS_SUCCESS;
}

// Brings a region walk from the end of its window in row `row` to the start of
// the next row, recording it in the index, or seeking to it where it is known.
JPEG_STATUS reach_next_row(const SEQUENTIAL_WALK& w, int32_t row) {
    const int32_t mcus_per_row = w.layout.mcus_per_row;
    if (w.later_pass) return w.skip(row, w.right, mcus_per_row);
    if (!row_entry_known(w.props, row + 1)) {
        const JPEG_STATUS status = w.skip(row, w.right, mcus_per_row);
        if (status != STATUS_SUCCESS) return status;
        save_row_entry(row + 1, w.source, w.scan, w.props);
    } else if (w.right < mcus_per_row &&
               restore_row_entry(row + 1, w.source, w.scan, w.props) != STATUS_SUCCESS) {
        return STATUS_FILE_ERROR;
    }
    return STATUS_SUCCESS;
}

// The interrupt check after the output call for MCU (col, row): -1 to go on,
// else the status the walk returns. The whole image follows the common
// protocol. A region read wraps at its window, is never interrupted before the
// first MCU that outputs pixels under the lag, and finishes a row's last MCU
// without a stop; a multi-scan image's region is read in one go.
JPEG_STATUS interrupt_after(const SEQUENTIAL_WALK& w, int32_t col, int32_t row) {
    JPEG_PROPERTIES* props = w.props;
    const SCAN_LAYOUT& L = w.layout;
    if (!w.region) return check_interrupt(props, w.scan, col, row, L.mcus_per_row, L.mcu_rows, L.lag_h, L.lag_v);
    if (props->interrupt_request == 0 || props->multi_scan != 0 || (L.lag_h && col == w.left) ||
        (L.lag_v && row == w.top))
        return -1;
    SCAN_INFO* scan = w.scan;
    if (col == w.right - 1 + L.lag_h) {
        scan->resume_state[0] = 0;
        scan->resume_state[1] = 0;
        return -1;
    }
    scan->resume_state[0] = (col + 1) % (w.right + L.lag_h);
    scan->resume_state[1] = row;
    props->roi_left = props->roi_right = col - L.lag_h;
    props->roi_top = props->roi_bottom = row - L.lag_v;
    return STATUS_INTERRUPT_SUCCESS;
}

}  // namespace

JPEG_STATUS decode_sequential_scan(BYTE_SOURCE* source, SCAN_INFO* scan, JPEG_PROPERTIES* props,
                                   const SCAN_LAYOUT& layout, bool region) {
    const int32_t mcus_per_row = layout.mcus_per_row;
    const int32_t mcu_rows = layout.mcu_rows;
    const int32_t lag_h = layout.lag_h, lag_v = layout.lag_v;
    SEQUENTIAL_WALK w{source, scan, props, layout, 0, 0, mcus_per_row, mcu_rows, region, layout.output_step != 0,
                      props->multi_scan == 1 && props->decoded_components != 0, {}};
    const bool output = w.output;
    int32_t mcu_w = 0, mcu_h = 0;
    if (region) {
        const int32_t scale = layout.scale_factor > 0 ? layout.scale_factor : 1;
        const bool single = layout.component_count == 1;
        mcu_w = (single ? 8 * layout.max_h / layout.h_samp[0] : 8 * layout.max_h) / scale;
        mcu_h = (single ? 8 * layout.max_v / layout.v_samp[0] : 8 * layout.max_v) / scale;
        region_in_mcus(props, mcu_w, mcu_h, mcus_per_row, mcu_rows, lag_h, lag_v, &w.left, &w.top, &w.right,
                       &w.bottom);
    }

    const int32_t resume_col = scan->resume_state[0] > 0 ? scan->resume_state[0] : 0;
    const int32_t resume_row = scan->resume_state[1] > 0 ? scan->resume_state[1] : 0;
    const int32_t start = resume_row > w.top ? resume_row : w.top;
    JPEG_STATUS status;
    if (region && resume_col == 0 && resume_row < mcu_rows) {
        status = reach_first_row(w, resume_row, start);
        if (status != STATUS_SUCCESS) return status;
    }

    // The output is planned once per scan; a whole image may have its block
    // decoding planned once too.
    if (output) plan_output(props, source, scan, layout, !region, &w.plan);
    DECODE_PLAN decode_plan;
    const int64_t mcus = static_cast<int64_t>(mcus_per_row) * (mcu_rows - resume_row) - resume_col;
    plan_decode(scan, props, layout, region ? 0 : mcus, &decode_plan);

    for (int32_t row = start; row < w.bottom; ++row) {
        const int32_t first = row == resume_row ? resume_col : 0;
        if (region) {
            status = w.skip(row, first, w.left);
            if (status != STATUS_SUCCESS) return status;
            if (output) set_out_pointer(props, row - w.top, mcu_h, first - w.left > 0 ? first - w.left : 0, mcu_w);
        }
        for (int32_t col = first > w.left ? first : w.left; col < w.right; ++col) {
            int16_t* decoded = output ? output_destination(w.plan, col, row) : props->mcu_buffer;
            status = decode_planned_mcu(source, scan, decode_plan, col, row, decoded);
            if (status < 0) return region ? STATUS_DATA_ERROR : status;
            if (process_restart(source, scan, mcus_per_row, mcu_rows, col, row) != 0) return STATUS_BAD_RST_MARKER;
            if (output) output_mcu(w.plan, col, row, decoded);
            status = interrupt_after(w, col, row);
            if (status >= 0) return status;
        }
        if (lag_h && output) {
            // The delayed MCU at the right edge; a region ending earlier owes
            // none, as its widened last column lies outside the region.
            if (w.right == mcus_per_row) w.emit(w.right, row);
            if (!region) {
                status = check_interrupt(props, scan, mcus_per_row, row, mcus_per_row, mcu_rows, lag_h, lag_v);
                if (status >= 0) return status;
            } else if (props->interrupt_request != 0 && props->multi_scan == 0) {
                scan->resume_state[0] = 0;
                scan->resume_state[1] = 0;
            }
        }
        if (region && row + 1 < mcu_rows) {
            status = reach_next_row(w, row);
            if (status != STATUS_SUCCESS) return status;
        }
    }
    if (lag_v && output && w.bottom == mcu_rows && (!region || start < w.bottom)) {
        // The last MCU row is still owed: release it with the flush row. A
        // region owes it only when it reaches the bottom edge, and in one go.
        const int32_t from = region ? w.left : resume_row == mcu_rows ? resume_col : 0;
        for (int32_t col = from; col < w.right + lag_h; ++col) {
            w.emit(col, mcu_rows);
            if (region) continue;
            status = check_interrupt(props, scan, col, mcu_rows, mcus_per_row, mcu_rows, lag_h, lag_v);
            if (status >= 0) return status;
        }
    }
    scan->resume_state[0] = 0;
    scan->resume_state[1] = 0;
    if (!region) return STATUS_SUCCESS;
    if (props->stage_table->finish_request != nullptr) props->stage_table->finish_request();
    if (props->multi_scan == 1 && props->components_done < props->frame.component_count) return STATUS_SUCCESS;
    return STATUS_ROI_SUCCESS;
}

}  // namespace vantorel
