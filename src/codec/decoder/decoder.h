// The routines the decoder's stages offer one another. Each group is defined in
// the file named above it; a stage reaches the per-block and per-MCU routines of
// another only through the record's STAGE_TABLE.
#pragma once

#include <cstdint>
#include <type_traits>

#include "codec/decoder/x86/x86_stages.h"
#include "codec/jpeg_record.h"

namespace vantorel {

// --- byte_source.cpp -------------------------------------------------------
void reset_byte_source(BYTE_SOURCE* source);
JPEG_STATUS fill_input_buffer(BYTE_SOURCE* source);
JPEG_STATUS take_bytes(BYTE_SOURCE* source, uint32_t count, const uint8_t** out);
// Delivers count contiguous bytes; when they straddle the buffer, *copy receives a
// block the caller frees with codec_free (and *copied is 1).
JPEG_STATUS read_segment_bytes(BYTE_SOURCE* source, uint32_t count, const uint8_t** out,
                               uint8_t** copy, int32_t* copied);
JPEG_STATUS read_be16(BYTE_SOURCE* source, uint32_t* value);
JPEG_STATUS seek_next_marker(BYTE_SOURCE* source);
// What pending_marker holds when the input ended inside a scan's data where a
// restart marker was due. 0xFF is a fill byte, never a marker code, so it
// cannot be taken for one: the blocks after it come out empty like those after
// any marker, and read_next_marker searches the input again instead of
// returning it, which meets the end and reports it as any other read would.
constexpr uint8_t INPUT_ENDED = 0xFF;
// *code is 0-255, or 256 when no further byte could be read.
JPEG_STATUS read_next_marker(BYTE_SOURCE* source, int32_t* code);
JPEG_STATUS skip_segment(BYTE_SOURCE* source);
JPEG_STATUS rewind_byte_source(JPEG_PROPERTIES* props);
JPEG_STATUS give_back_input(JPEG_PROPERTIES* props);

// --- markers.cpp -----------------------------------------------------------
JPEG_STATUS decode_stream(JPEG_PROPERTIES* props);
void free_scan_info(SCAN_INFO* scan);
// A request that reads its stream from the start: forgets the frame, the
// application facts, the scan bookkeeping and the stores of any earlier stream.
// Tables stay; whether they may serve the request is the read operation's call
// (forget_tables).
void begin_stream(JPEG_PROPERTIES* props);

// --- segments.cpp ----------------------------------------------------------
JPEG_STATUS read_dqt(JPEG_PROPERTIES* props, int32_t idct_family);
JPEG_STATUS read_dht(JPEG_PROPERTIES* props);
JPEG_STATUS read_dri(JPEG_PROPERTIES* props, int32_t* interval);
JPEG_STATUS read_sof(JPEG_PROPERTIES* props);
// No quantisation or Huffman table is defined any more: a scan then needs its
// stream's own, the caller's reloaded ones, or the standard Huffman tables.
void forget_tables(JPEG_PROPERTIES* props);
// The frame as an opened record has it, before any frame header: four empty
// components with their default selectors.
void reset_frame(JPEG_PROPERTIES* props);
JPEG_STATUS start_scan(JPEG_PROPERTIES* props, SCAN_INFO* scan);
// Before a scan is decoded: every quantisation table it names must have been
// defined (else -18), and every Huffman table it reads, or the standard one of
// identifier 0 or 1 is put in its place (else -17).
JPEG_STATUS ensure_scan_tables(JPEG_PROPERTIES* props, const SCAN_INFO* scan);
// Turn 64 zig-zag values in table->quant_values into the prepared natural-order form.
void prepare_quant_natural(QUANT_TABLE* table);
void prepare_quant_scaled(QUANT_TABLE* table);
// Prepares table->received for a family; the second prepares every table that
// is not prepared for props->idct_family.
void prepare_quant_table(QUANT_TABLE* table, int32_t idct_family);
void prepare_quant_tables(JPEG_PROPERTIES* props);

// --- app_segments.cpp ------------------------------------------------------
JPEG_STATUS read_app0(JPEG_PROPERTIES* props);
JPEG_STATUS read_app14(JPEG_PROPERTIES* props);
JPEG_STATUS read_com(JPEG_PROPERTIES* props);
// The JFIF and Adobe facts and the thumbnail size as an opened record has them.
void reset_app_facts(JPEG_PROPERTIES* props);

// --- huffman.cpp -----------------------------------------------------------
extern const int32_t natural_order[80];
extern const int32_t extend_offset[16];
JPEG_STATUS build_huff_decode_table(const uint8_t counts[16], const uint8_t* values, uint32_t table_class,
                                    uint32_t table_id, HUFF_DECODE_TABLE* table);
// The standard table of T.81 Annex K.3 for a class (0 DC, 1 AC) and identifier
// 0 (luminance) or 1 (chrominance); other identifiers have none: -17.
JPEG_STATUS build_standard_huff_table(uint32_t table_class, uint32_t table_id, HUFF_DECODE_TABLE* table);
JPEG_STATUS fill_bits(BYTE_SOURCE* source, int32_t need);
JPEG_STATUS decode_huff_symbol(BYTE_SOURCE* source, const HUFF_DECODE_TABLE* table, int32_t* symbol);
// The block decoders of stage words 61 and 62, on the bit reader of
// bit_reader.h (every fill has these two).
JPEG_STATUS decode_block(BYTE_SOURCE* source, const HUFF_DECODE_TABLE* dc_table,
                         const HUFF_DECODE_TABLE* ac_table, int16_t* predictor, int16_t* block);
JPEG_STATUS decode_block_dc_only(BYTE_SOURCE* source, const HUFF_DECODE_TABLE* dc_table,
                                 const HUFF_DECODE_TABLE* ac_table, int16_t* predictor, int16_t* block);
// A look-up of the next BITS bits that decodes a short AC code together with
// its magnitude bits. Every code of up to BITS bits gives its length (at
// LENGTH_SHIFT, 0 for a longer code, where the plain steps run), run and size;
// where the
// code and its magnitude bits fit in BITS, the bits both take (TOTAL, else 0)
// and the extended value in the top VALUE_SHIFT bits. A code of no magnitude
// is flagged END (end of block) or SKIP (sixteen zeros). Built per table for a
// scan.
struct JOINED_HUFF_TABLE {
    static constexpr int32_t BITS = 11;
    // TOTAL (the bits an entry takes) sits alone in the low six bits, so that
    // the word's shift, which reads only those (five in the 32-bit build), can
    // take an entry as it is loaded: one operation less on the chain from one
    // look-up to the next.
    static constexpr uint32_t TOTAL = 0x1F, END = 0x40, SKIP = 0x80;
    static constexpr int32_t RUN_SHIFT = 8, SIZE_SHIFT = 12, LENGTH_SHIFT = 16, VALUE_SHIFT = 20;
    // The value of a code and magnitude that fit in BITS bits is at most
    // 2^(BITS - 1) - 1 in size, which the 12 bits above VALUE_SHIFT hold.
    static_assert(BITS <= 12);
    static_assert(BITS < 32 && (END & 63) == 0 && (SKIP & 63) == 0 && RUN_SHIFT >= 6);
    uint32_t entry[1 << BITS];
};
void build_joined_table(const HUFF_DECODE_TABLE* table, JOINED_HUFF_TABLE* out);
// The same look-up for a DC table, in sixteen bits an entry: where a code and
// its magnitude bits fit in BITS, the bits both take (TOTAL, else 0) and the
// extended difference in the top twelve bits (a difference of size up to 11
// fits; a size-0 code gives 0). Longer codes and larger sizes take the plain
// steps.
struct JOINED_DC_TABLE {
    static constexpr int32_t BITS = JOINED_HUFF_TABLE::BITS;
    static constexpr uint32_t TOTAL = 0xF;
    static constexpr int32_t VALUE_SHIFT = 4;
    static_assert(BITS <= TOTAL && BITS <= 16 - VALUE_SHIFT);
    uint16_t entry[1 << BITS];
};
void build_joined_dc_table(const HUFF_DECODE_TABLE* table, JOINED_DC_TABLE* out);
// Whether the joined decode takes DC codes through JOINED_DC_TABLE: in the
// 64-bit build only. In the 32-bit build the values it keeps across the block
// loop pushed the AC loop's bit count and position out to memory (the Windows
// build decoded dense photographs a tenth slower).
inline constexpr bool kJoinedDcLookUp = sizeof(void*) >= 8;
// decode_block followed by dequantize_direct with `quant`, in one pass:
// the same coefficients (dequantised), predictor, pending marker and input
// position. On a failed block the coefficients are unspecified.
JPEG_STATUS decode_block_joined(BYTE_SOURCE* source, const HUFF_DECODE_TABLE* dc_table,
                                const JOINED_DC_TABLE* dc_joined, const HUFF_DECODE_TABLE* ac_table,
                                const JOINED_HUFF_TABLE* ac_joined,
                                const QUANT_VALUE* quant, int16_t* predictor, int16_t* block);

// --- decode_plan.cpp -------------------------------------------------------
// A sequential scan's MCU decode with the per-block choices made once for the
// scan: the tables, predictor and quantiser of each block of the MCU in order,
// where a quantised block goes in coefficient mode, and, where it is chosen,
// the joined look-up of each distinct AC table.
struct SCAN_LAYOUT;
struct DECODE_PLAN {
    static constexpr int32_t MAX_JOINED = 4;
    BlockDecodeRoutine decode;
    DequantizeRoutine dequantize;
    JPEG_PROPERTIES* props;
    const SCAN_LAYOUT* layout;
    int32_t blocks;
    bool coefficients;  // quantised blocks into the caller's planes, not dequantised
    bool joined;
    struct {
        const HUFF_DECODE_TABLE* dc;
        const HUFF_DECODE_TABLE* ac;
        const QUANT_VALUE* quant;
        int32_t component;
        const JOINED_HUFF_TABLE* joined;
        const JOINED_DC_TABLE* dc_joined;
        // Coefficient mode: the block's plane, and its block column and row
        // there as MCU column x across + right, MCU row x down + below.
        int32_t frame_index, across, right, down, below;
    } block[MAX_MCU_BLOCKS];
    int32_t joined_tables, joined_dc_tables;
    const HUFF_DECODE_TABLE* joined_source[MAX_JOINED];
    const HUFF_DECODE_TABLE* joined_dc_source[MAX_JOINED];
    JOINED_HUFF_TABLE joined_table[MAX_JOINED];
    JOINED_DC_TABLE joined_dc_table[MAX_JOINED];
};
// Plans a scan that describe_scan has accepted (and whose stage words the scan
// dispatcher has checked). `mcus` is how many MCUs the call may decode: a short
// run keeps to the installed routines.
void plan_decode(const SCAN_INFO* scan, JPEG_PROPERTIES* props, const SCAN_LAYOUT& layout, int64_t mcus,
                 DECODE_PLAN* plan);
// MCU (col, row) into `block` (dequantised, or in coefficient mode into the
// caller's planes), its predictors kept in the scan.
JPEG_STATUS decode_planned_mcu(BYTE_SOURCE* source, SCAN_INFO* scan, const DECODE_PLAN& plan, int32_t col,
                               int32_t row, int16_t* block);
// The joined look-up's decode of a planned MCU (huffman.cpp), for
// decode_planned_mcu where the plan chose it.
JPEG_STATUS decode_mcu_joined(BYTE_SOURCE* source, SCAN_INFO* scan, const DECODE_PLAN& plan, int16_t* block);
// Whether a fill goes with the joined look-up (stage_table.cpp, beside the
// variant fill).
bool choose_joined_decode(int32_t variant);

// The entropy decoder's word: 64 bits where the processor has them, 32
// otherwise. A fill tops the bits held up to more than kFillBelow, a word less
// a byte: fewer fills, each taking up to a word of bytes at once.
using BitWord = std::conditional_t<sizeof(void*) >= 8, uint64_t, uint32_t>;
inline constexpr int32_t kWordBits = static_cast<int32_t>(8 * sizeof(BitWord));
inline constexpr int32_t kFillBelow = kWordBits - 8;

inline uint32_t big_endian(uint32_t word) { return __builtin_bswap32(word); }
inline uint64_t big_endian(uint64_t word) { return __builtin_bswap64(word); }

// The next n bits (1-16), most significant first; bits past the end of in-memory
// data read as zeros. The caller has filled first.
inline uint32_t peek_bits(const BYTE_SOURCE* source, int32_t n) {
    int32_t shift = source->bit_count - n;
    if (source->bit_count <= 0) return 0;
    uint64_t bits = shift >= 0 ? (source->bit_acc >> shift) : (source->bit_acc << -shift);
    return static_cast<uint32_t>(bits) & ((1u << n) - 1u);
}
inline uint32_t get_bits(BYTE_SOURCE* source, int32_t n) {
    uint32_t value = peek_bits(source, n);
    source->bit_count -= n;
    return value;
}

// --- sequential.cpp --------------------------------------------------------
JPEG_STATUS decode_scan(BYTE_SOURCE* source, SCAN_INFO* scan, JPEG_PROPERTIES* props);
JPEG_STATUS process_restart(BYTE_SOURCE* source, SCAN_INFO* scan, int32_t mcus_per_row, int32_t mcu_rows,
                            int32_t mcu_col, int32_t mcu_row);

// --- row_index.cpp ---------------------------------------------------------
// Makes the index (or a larger one) for a scan of `rows` MCU rows; every entry
// starts unknown.
JPEG_STATUS ensure_row_index(JPEG_PROPERTIES* props, int32_t rows);
// Marks every entry unknown: the index then describes no scan.
void forget_row_index(JPEG_PROPERTIES* props);
void free_row_index(JPEG_PROPERTIES* props);
bool row_entry_known(const JPEG_PROPERTIES* props, int32_t row);
// Records where MCU row `row` starts: the input position and decoder state now.
void save_row_entry(int32_t row, BYTE_SOURCE* source, SCAN_INFO* scan, JPEG_PROPERTIES* props);
// Puts the input and decoder state back where row `row` started; a file error
// when the row is not recorded or its position lies outside this request's
// input.
JPEG_STATUS restore_row_entry(int32_t row, BYTE_SOURCE* source, SCAN_INFO* scan, JPEG_PROPERTIES* props);

// How the scan drivers walk one scan: its components, its MCU grid and the
// frame's, and what becomes of each decoded MCU. Filled (and the scan checked)
// by describe_scan; shared by the sequential and progressive drivers.
struct SCAN_LAYOUT {
    int32_t component_count;         // Ns
    int32_t frame_index[4];          // frame component of each scan component
    int32_t h_samp[4], v_samp[4];    // its sampling factors
    int32_t blocks[4];               // its blocks in one MCU of this scan
    int32_t mcu_blocks;              // blocks in one MCU of this scan
    int32_t mcus_per_row, mcu_rows;  // this scan's MCU grid (one block per MCU when Ns = 1)
    int32_t frame_mcus_per_row, frame_mcu_rows;
    int32_t frame_mcu_blocks;        // blocks in one MCU of the whole frame
    int32_t frame_block_offset[4];   // first block of each frame component in a frame MCU
    int32_t max_h, max_v;
    int32_t width, height;
    int32_t scale_factor;
    int32_t simple_sampling, lag_h, lag_v;
    int32_t coefficient_mode;        // quantised blocks go to the caller's planes, no output step
    int32_t output_step;             // decoded MCUs go through output_mcu
};
JPEG_STATUS describe_scan(const SCAN_INFO* scan, const JPEG_PROPERTIES* props, int32_t scale_factor,
                          SCAN_LAYOUT* layout);
// Copies one 8x8 block into the caller's plane of a frame component.
void store_block_in_plane(const JPEG_PROPERTIES* props, const SCAN_LAYOUT* layout, int32_t frame_index,
                          int32_t block_col, int32_t block_row, const int16_t* block);
// The interrupt check after an output call for (col, row) in a grid of
// mcus_per_row x mcu_rows: -1 to go on, else the status the driver returns.
JPEG_STATUS check_interrupt(JPEG_PROPERTIES* props, SCAN_INFO* scan, int32_t mcu_col, int32_t mcu_row,
                            int32_t mcus_per_row, int32_t mcu_rows, int32_t lag_h, int32_t lag_v);
// The caller's region in MCUs of mcu_w x mcu_h output pixels, widened for the
// output lag and clamped to the grid (left <= right, top <= bottom).
void region_in_mcus(const JPEG_PROPERTIES* props, int32_t mcu_w, int32_t mcu_h, int32_t mcus_per_row,
                    int32_t mcu_rows, int32_t lag_h, int32_t lag_v, int32_t* left, int32_t* top,
                    int32_t* right, int32_t* bottom);
// The sequential walker: decodes the scan `layout` describes (resuming where an
// interrupted read stopped) and outputs the whole image, or with `region` the
// caller's region, passing over the MCUs outside it.
JPEG_STATUS decode_sequential_scan(BYTE_SOURCE* source, SCAN_INFO* scan, JPEG_PROPERTIES* props,
                                   const SCAN_LAYOUT& layout, bool region);

// --- progressive.cpp -------------------------------------------------------
JPEG_STATUS decode_dc_first(BYTE_SOURCE* source, const HUFF_DECODE_TABLE* dc_table, int16_t* block,
                            int16_t* predictor, int32_t al);
JPEG_STATUS decode_dc_refine(BYTE_SOURCE* source, int16_t* block, int32_t al);
// `ac_joined`, when not null, is build_joined_table of `ac_table`: the same
// coefficients and input position, found with fewer steps.
JPEG_STATUS decode_ac_first(BYTE_SOURCE* source, int16_t* block, const HUFF_DECODE_TABLE* ac_table,
                            const JOINED_HUFF_TABLE* ac_joined, int32_t ss, int32_t se, int32_t al);
// The store keeps each block in zig-zag order: block[k] is zig-zag position k,
// so a band is a run of consecutive values. The output step puts a block in
// natural order on its way out (dezigzag_block).
void dezigzag_block(int16_t* natural, const int16_t* zigzag);
// Bit k set where block[k] is non-zero. A refinement scan finds the zeros its
// runs pass over and the values that take a correction bit in this mask; the
// routine is chosen once per scan (choose_nonzero_mask, beside the variant fill).
uint64_t nonzero_positions(const int16_t* block);
JPEG_STATUS decode_ac_refine(BYTE_SOURCE* source, int16_t* block, const HUFF_DECODE_TABLE* ac_table,
                             int32_t ss, int32_t se, int32_t al, NONZERO_MASK nonzero_mask);
// The progressive walker: adds the scan `layout` describes to the coefficient
// store and outputs the whole picture, or with `region` the caller's region,
// when the store holds every component.
JPEG_STATUS decode_progressive_scan(BYTE_SOURCE* source, SCAN_INFO* scan, JPEG_PROPERTIES* props,
                                    const SCAN_LAYOUT& layout, bool region);
// A store pass: a SCAN_INFO that reads no data. Handed to decode_scan like a
// scan of a progressive frame, it renders the picture (or the caller's region)
// from the coefficient store as it stands, when a render is owed, and returns
// 2 "ROI Success" for a region, 0 for the whole picture. Null when the frame
// has no components to render or memory runs out; freed by free_scan_info.
SCAN_INFO* new_store_pass(const JPEG_PROPERTIES* props);
bool is_store_pass(const SCAN_INFO* scan);

// --- output_plan.cpp, output_driver.cpp -----------------------------------
// One component of an MCU as it lies in mcu_buffer: its frame component, its
// sampling factors and its run of blocks.
struct MCU_COMPONENT {
    int32_t frame_index;
    int32_t h_samp, v_samp;
    int32_t first_block, block_count;
};
// The components of the current MCU: the frame's (progressive MCUs) or the scan's
// (sequential ones; a one-component scan has one block). Returns their number, or
// 0 when the sampling factors are out of range or the blocks exceed MAX_MCU_BLOCKS.
int32_t describe_mcu_components(const JPEG_PROPERTIES* props, const SCAN_INFO* scan, bool frame_components,
                                MCU_COMPONENT out[4]);
// The blocks of one frame MCU, with the checks describe_mcu_components makes
// of the frame's components; 0 where it would describe none.
int32_t frame_mcu_block_count(const JPEG_PROPERTIES* props);
// 8, 4, 2 or 1 samples per block side for scale 1, 2, 4, 8; 0 for any other.
int32_t reduced_block_size(int32_t scale_factor);
// count 16-bit values through the process-wide copy routine.
void copy_values(int16_t* destination, const int16_t* source, size_t count);

// --- smooth_ring.cpp -------------------------------------------------------
// Slot `slot` of smoothing-ring buffer `buffer` (one frame MCU of samples), or null
// when there is no ring or the slot does not lie wholly inside it.
int16_t* smooth_ring_slot(const JPEG_PROPERTIES* props, int32_t buffer, int32_t slot);
// The ring's geometry worked out once for many look-ups: slot s of buffer b starts
// at buffers[b] + s * slot_values and lies wholly inside its buffer for 0 <= s <
// slots, exactly the slots smooth_ring_slot hands out. False (and no slots) when
// smooth_ring_slot would give null for every slot.
struct SMOOTH_RING_VIEW {
    int16_t* buffers[4];
    int64_t slot_values;
    int64_t slots;
};
bool view_smooth_ring(const JPEG_PROPERTIES* props, SMOOTH_RING_VIEW* view);
// The ring's one data block starts at the lowest of its four buffer pointers
// (the row rotation permutes them); 0 for no block.
inline uintptr_t ring_block_start(const SMOOTH_RING* ring) {
    uintptr_t lowest = reinterpret_cast<uintptr_t>(ring->buffers[0]);
    for (int32_t i = 1; i < 4; ++i) {
        const uintptr_t p = reinterpret_cast<uintptr_t>(ring->buffers[i]);
        if (p < lowest) lowest = p;
    }
    return lowest;
}
inline int16_t* ring_view_slot(const SMOOTH_RING_VIEW& view, int32_t buffer, int32_t slot) {
    if (buffer < 0 || buffer > 3 || slot < 0 || slot >= view.slots) return nullptr;
    return view.buffers[buffer] + static_cast<int64_t>(slot) * view.slot_values;
}
// Block `block` of the MCUs around MCU (col, row) in the ring: [dy][dx] for the
// rows row - 1 .. row + 1 and columns col - 1 .. col + 1, [1][1] being `self`;
// null for a neighbour outside the image or the ring, and for the rows above
// and below unless `vertical`. The filters then repeat the block's own edge.
struct NEIGHBOURS {
    const int16_t* block[3][3];
};
NEIGHBOURS find_neighbours(const JPEG_PROPERTIES* props, const SMOOTH_RING_VIEW* ring, const int16_t* self,
                           int32_t block, int32_t col, int32_t row, bool vertical);
// One MCU's pass through the ring (mcu: its transformed blocks).
struct RING_STEP {
    JPEG_PROPERTIES* props;
    int16_t* mcu;
    int32_t blocks;
    int32_t mcu_col, mcu_row;
    int32_t mcus_per_row, mcu_rows;
    int32_t scale_factor, block_size;
    bool flush;
    const MCU_COMPONENT* comps;
    int32_t count;
    SMOOTH_RING_VIEW* ring;  // kept in step with a row rotation
};
// NOT_TAKEN: the ring does not serve this MCU (the caller hands it on as it is);
// KEPT: the MCU is held and nothing is complete yet; RELEASED: the delayed MCU
// at `mcu` (a ring slot), column col and row row, is ready to be written.
enum RING_OUTCOME { RING_NOT_TAKEN, RING_KEPT, RING_RELEASED };
struct RING_RELEASE {
    const int16_t* mcu;
    int32_t col, row;
};
RING_OUTCOME step_smooth_ring(const RING_STEP& step, RING_RELEASE* released);

// output_members.cpp:
// The kernel an installed member hands a whole MCU to (its own entry routine
// being the active output driver), with the MCU's size in pixels, the pixel
// size the member requires and the luma blocks before the first chroma block:
// exactly one of the three kernels is set. False for any other driver.
struct MEMBER_KERNEL {
    Kernel3 three;
    Kernel4 four;
    GrayKernel gray;
    int32_t width, height;
    int32_t bytes_per_pixel;
    int32_t luma_blocks;
};
bool member_kernel(const JPEG_PROPERTIES* props, MEMBER_KERNEL* out);
// reduced_output.cpp:
// The routine write_scaled_mcu hands a wholly visible MCU of block size
// `block_size` to, where it has one for the record's frame, scan and pixel
// layout, with the MCU's size in pixels, the pixel size and where the
// components start in the MCU buffer. False where it has none.
using ReducedWholeRoutine = void (*)(const int16_t* luma, const int16_t* cb, const int16_t* cr, uint8_t* out,
                                     intptr_t stride);
// The same for a 2x1 MCU whose chroma the triangle filter widens: each chroma
// component's block with its left and right neighbours (null where there is
// none), as find_neighbours gives them.
using ReducedSmoothedRoutine = void (*)(const int16_t* luma, const int16_t* const (&cb)[3],
                                        const int16_t* const (&cr)[3], uint8_t* out, intptr_t stride);
struct REDUCED_WHOLE_WRITER {
    ReducedWholeRoutine routine;  // null when `smoothed` serves
    int32_t width, height;
    int32_t bytes_per_pixel;
    int32_t luma, cb, cr;
    ReducedSmoothedRoutine smoothed;
};
bool reduced_whole_writer(const JPEG_PROPERTIES* props, const SCAN_INFO* scan, int32_t block_size,
                          int32_t simple_sampling, REDUCED_WHOLE_WRITER* out);
// The MCU at `mcu` (the MCU buffer or a ring slot) through the whole-MCU
// routine `w`, the MCU (mcu_col, mcu_row) starting at `out`.
void write_whole_reduced_mcu(JPEG_PROPERTIES* props, BYTE_SOURCE* source, const REDUCED_WHOLE_WRITER& w,
                             const int16_t* mcu, uint8_t* out, int32_t mcu_col, int32_t mcu_row);
// smooth_output.cpp:
// A writer of one whole MCU with its neighbours found (generic or packed body).
using SmoothedMcuWriter = void (*)(const x86::SMOOTHED_MCU& mcu);
// The output step of one scan (or one render of the progressive store),
// settled once before its first MCU:
// - the transform of each block at the request's scale;
// - whether the MCUs go to the caller's coefficient planes or pass through the
//   smoothing ring, and the ring's component layout;
// - the routine for a wholly visible MCU: the triangle-filtered writer at full
//   scale with smoothing, the reduced writers' whole-MCU routine at 1/2, 1/4
//   and 1/8 scale, the installed member's kernel on a whole image's grid;
// - for a whole sequential image, the grid of wholly visible MCUs, and whether
//   interior MCUs of a smoothed Y 2xV, Cb 1x1, Cr 1x1 scan go straight into
//   their ring slots.
// Every other MCU takes the general route.
enum WHOLE_ROUTINE { WHOLE_NONE, WHOLE_KERNEL, WHOLE_SMOOTHED, WHOLE_REDUCED };
struct OUTPUT_PLAN {
    JPEG_PROPERTIES* props;
    BYTE_SOURCE* source;
    SCAN_INFO* scan;
    bool active;        // false: the scan's MCUs produce nothing
    bool transforms;    // false: a block size has no transform, MCUs are left untouched
    bool coefficients;  // samples go to the caller's planes instead of the DIB
    bool smoothing;     // MCUs pass through the smoothing ring
    int32_t blocks;
    int32_t mcus_per_row, mcu_rows;
    int32_t scale_factor, block_size, simple_sampling;
    MCU_COMPONENT comps[4];
    int32_t count;
    IdctRoutine block_idct[MAX_MCU_BLOCKS];
    WHOLE_ROUTINE whole;
    int32_t whole_w, whole_h, bytes_per_pixel;  // a whole MCU in pixels
    MEMBER_KERNEL kernel;          // WHOLE_KERNEL
    bool prefetch;                 // prefetch_available(), asked once
    REDUCED_WHOLE_WRITER reduced;  // WHOLE_REDUCED
    SmoothedMcuWriter writer;      // WHOLE_SMOOTHED, with the record's fixed fields (v, format, stride)
    x86::SMOOTHED_MCU fixed;
    bool grid;                          // a whole sequential image with no region
    int32_t whole_cols, whole_rows;     // MCUs lying wholly inside the DIB, from the top left
    uintptr_t column_bytes, row_bytes;  // DIB address steps of one MCU column and row
    bool slots;                         // interior MCUs go straight into their ring slots
    int64_t slot_values;
};
// The plan for the scan `layout` describes (the frame's MCUs for a progressive
// frame); `whole_image` when the walk covers the whole image with no region.
void plan_output(JPEG_PROPERTIES* props, BYTE_SOURCE* source, SCAN_INFO* scan, const SCAN_LAYOUT& layout,
                 bool whole_image, OUTPUT_PLAN* plan);
// Where MCU (col, row) is best decoded: straight into the ring slot the step
// would copy it to, or else the MCU buffer.
int16_t* output_destination(const OUTPUT_PLAN& plan, int32_t col, int32_t row);
// The output step for MCU (col, row) held at `mcu` (output_destination's
// answer): transform, ring step, then the routine for a wholly visible MCU or
// the general route (docs/pipeline.md). A column or row one past the grid
// releases a delayed MCU and carries none.
void output_mcu(const OUTPUT_PLAN& plan, int32_t mcu_col, int32_t mcu_row, int16_t* mcu);
// Where a whole MCU of mcu_w x mcu_h pixels starts when neither the DIB nor
// the region cuts it; null otherwise.
uint8_t* visible_whole_mcu(const JPEG_PROPERTIES* props, int32_t mcu_w, int32_t mcu_h, int32_t mcu_col,
                           int32_t mcu_row, int32_t bytes_per_pixel);

// reduced_output.cpp: the writers of write_scaled_mcu.

void write_mcu_direct(JPEG_PROPERTIES* props, BYTE_SOURCE* source, int32_t mcu_col, int32_t mcu_row,
                      int32_t block_size);
void write_reduced_sequential(JPEG_PROPERTIES* props, BYTE_SOURCE* source, SCAN_INFO* scan, int32_t mcu_col,
                              int32_t mcu_row, int32_t block_size, int32_t simple_sampling);
void write_reduced_progressive(JPEG_PROPERTIES* props, BYTE_SOURCE* source, int32_t mcu_col, int32_t mcu_row,
                               int32_t block_size, int32_t simple_sampling);
void convert_reduced_mcu(JPEG_PROPERTIES* props, BYTE_SOURCE* source, int32_t mcu_col, int32_t mcu_row,
                         int32_t block_size);
// placement.cpp
JPEG_STATUS place_mcu(const MCU_RECT* region, int32_t mcu_w, int32_t mcu_h, int32_t mcu_col,
                      int32_t mcu_row, int32_t bytes_per_pixel, intptr_t stride, uint8_t* pixels,
                      int32_t dib_width, int32_t dib_height, uint8_t** out_ptr, MCU_RECT* visible);
// The common case of place_mcu, worked out in line: with no region set and the
// whole MCU inside the DIB, the address place_mcu would give for it (its
// visible rectangle then being the whole MCU); null in every other case, which
// the caller leaves to place_mcu.
inline uint8_t* whole_mcu_address(const JPEG_PROPERTIES* props, int32_t mcu_w, int32_t mcu_h, int32_t mcu_col,
                                  int32_t mcu_row, int32_t bytes_per_pixel) {
    if (props->roi_left != 0 || props->roi_top != 0 || props->roi_right != 0 || props->roi_bottom != 0) return nullptr;
    if (props->output_start == nullptr || mcu_col < 0 || mcu_row < 0 || mcu_w <= 0 || mcu_h <= 0) return nullptr;
    const int64_t x = static_cast<int64_t>(mcu_col) * mcu_w;
    const int64_t y = static_cast<int64_t>(mcu_row) * mcu_h;
    const int64_t rows = props->dib_height < 0 ? -static_cast<int64_t>(props->dib_height) : props->dib_height;
    if (x + mcu_w > props->dib_width || y + mcu_h > rows) return nullptr;
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(props->output_start) +
                                      static_cast<uintptr_t>(x) * static_cast<uintptr_t>(bytes_per_pixel) +
                                      static_cast<uintptr_t>(y) * static_cast<uintptr_t>(props->dib_stride));
}
MCU_RECT intersect_rect(const MCU_RECT& a, const MCU_RECT& b);
inline bool rects_equal(const MCU_RECT& a, const MCU_RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
bool rects_differ(const MCU_RECT& a, const MCU_RECT& b);
MCU_RECT offset_rect(const MCU_RECT& rect, int32_t x, int32_t y);
void write_scaled_mcu(JPEG_PROPERTIES* props, BYTE_SOURCE* source, SCAN_INFO* scan, int32_t mcu_col,
                      int32_t mcu_row, int32_t block_size, int32_t simple_sampling);

// --- dequantize.cpp, idct_direct.cpp, idct_scaled.cpp ----------------------
void dequantize_direct(int16_t* block, const QUANT_VALUE* values);
void dequantize_scaled(int16_t* block, const QUANT_VALUE* values);
void idct_direct_8x8(int16_t* block);
void idct_direct_4x4(int16_t* block);
void idct_direct_2x2(int16_t* block);
void idct_direct_1x1(int16_t* block);
void idct_scaled_8x8(int16_t* block);
void idct_scaled_4x4(int16_t* block);
void idct_scaled_2x2(int16_t* block);
void idct_scaled_1x1(int16_t* block);

// --- colour.cpp ------------------------------------------------------------
JPEG_STATUS convert_general(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS output_sequential_general(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS output_progressive_general(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS convert_in_place(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS output_ycc_scan(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS copy_general(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
// The general writer, the in-place pass and the plain copy for blocks of n x n
// samples (n = 8, 4, 2, 1), the MCU's address going to source->mcu_out_ptr:
// the full-scale members above and the reduced writers are these with n.
// write_general takes the components of `scan` (a sequential MCU) or, with
// frame_form, of the frame; simple_sampling as the output step had it.
JPEG_STATUS write_general(JPEG_PROPERTIES* props, BYTE_SOURCE* source, const SCAN_INFO* scan, int32_t mcu_col,
                          int32_t mcu_row, int32_t n, int32_t simple_sampling, bool frame_form);
JPEG_STATUS convert_in_place(JPEG_PROPERTIES* props, BYTE_SOURCE* source, int32_t mcu_col, int32_t mcu_row,
                             int32_t n);
JPEG_STATUS copy_general(JPEG_PROPERTIES* props, BYTE_SOURCE* source, int32_t mcu_col, int32_t mcu_row, int32_t n);
// Grey into three equal bytes per pixel with the generic kernel; cut MCUs go
// to copy_general.
JPEG_STATUS spread_gray(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
#if VANTOREL_X86_BODIES
// The same with the shuffle body (x86::spread_gray_ssse3).
JPEG_STATUS spread_gray_shuffled(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
#endif
void apply_deferred_color_conversion(JPEG_PROPERTIES* props);
// The end of a multi-scan image (at its EOI, the end of its input, or the end
// of a region read): components no scan brought are rendered flat, as zero
// coefficients decode, then the picture is converted to colour where the
// layout asks for it. Nothing for other images and coefficient requests.
void finish_multi_scan_image(JPEG_PROPERTIES* props);
// Stores one component plane (32 bytes per row) into DIB channel `channel`, whose
// byte within the pixel is `channel_byte`, for the pixels of `clip`.
void write_component_plane(const JPEG_PROPERTIES* props, int32_t channel, int32_t channel_byte,
                           const uint8_t* plane, const MCU_RECT& clip, uint8_t* mcu_out);

// --- smooth_output.cpp -----------------------------------------------------
// Writes a whole, wholly visible MCU held at `mcu` (the MCU buffer or a ring
// slot) of a three-component Y/Cb/Cr frame sampled 2x2 or 2x1 (chroma 1x1) with
// the triangle filter and the in-place colour conversion into RGB, BGR or
// four-byte quad pixels at `out`, giving the bytes convert_general would, with
// its neighbours from `ring` (null: none, the edges repeat), through `writer`
// with the fixed fields smoothed_writer_setup gave.
void write_smoothed_mcu(const JPEG_PROPERTIES* props, SmoothedMcuWriter writer, const x86::SMOOTHED_MCU& fixed,
                        int32_t mcu_col, int32_t mcu_row, const int16_t* mcu, const SMOOTH_RING_VIEW* ring,
                        uint8_t* out);
// The writer write_smoothed_mcu is given for the record's frame, scan, pixel
// layout and processor variant, with `fixed`'s v, format and stride filled in;
// null for any other layout.
SmoothedMcuWriter smoothed_writer_setup(const JPEG_PROPERTIES* props, x86::SMOOTHED_MCU* fixed);

// --- output_select.cpp, output_members.cpp ---------------------------------
JPEG_STATUS select_output_routines(JPEG_PROPERTIES* props);
// Every fixed member whose kernel sits in a stage-table word: its name, entry
// routine, MCU layout, pixel format, kernel word and the generic kernel that
// stands in for an empty word. The layout and format names are output_members.cpp's.
#define VANTOREL_THREE_COMPONENT_MEMBERS(X)                                                                    \
    X(MEMBER_CONVERT_YCC444_RGB, convert_ycc444_rgb, LAYOUT_444, FMT_RGB, output_kernel_42, &kernel_convert_ycc444_rgb) \
    X(MEMBER_CONVERT_YCC444_BGR, convert_ycc444_bgr, LAYOUT_444, FMT_BGR, output_kernel_45, &kernel_convert_ycc444_bgr) \
    X(MEMBER_CONVERT_YCC420_RGB, convert_ycc420_rgb, LAYOUT_420, FMT_RGB, output_kernel_44, &kernel_convert_ycc420_rgb) \
    X(MEMBER_CONVERT_YCC420_BGR, convert_ycc420_bgr, LAYOUT_420, FMT_BGR, output_kernel_47, &kernel_convert_ycc420_bgr) \
    X(MEMBER_CONVERT_YCC422_RGB, convert_ycc422_rgb, LAYOUT_422, FMT_RGB, output_kernel_43, &kernel_convert_ycc422_rgb) \
    X(MEMBER_CONVERT_YCC422_BGR, convert_ycc422_bgr, LAYOUT_422, FMT_BGR, output_kernel_46, &kernel_convert_ycc422_bgr) \
    X(MEMBER_CONVERT_YCC444_QUAD, convert_ycc444_quad, LAYOUT_444, FMT_QUAD, output_kernel_48,                 \
      &kernel_convert_ycc444_quad)                                                                             \
    X(MEMBER_CONVERT_YCC420_QUAD, convert_ycc420_quad, LAYOUT_420, FMT_QUAD, output_kernel_50,                 \
      &kernel_convert_ycc420_quad)                                                                             \
    X(MEMBER_CONVERT_YCC422_QUAD, convert_ycc422_quad, LAYOUT_422, FMT_QUAD, output_kernel_49,                 \
      &kernel_convert_ycc422_quad)                                                                             \
    X(MEMBER_COPY_444_QUAD, copy_444_quad, LAYOUT_444, FMT_COPY_QUAD, output_kernel_54, &kernel_copy_444_quad) \
    X(MEMBER_COPY_420, copy_420, LAYOUT_420, FMT_COPY3, output_kernel_53, &kernel_copy_420)                   \
    X(MEMBER_COPY_422, copy_422, LAYOUT_422, FMT_COPY3, output_kernel_52, &kernel_copy_422)                   \
    X(MEMBER_PACK_YCC422, pack_ycc422, LAYOUT_422, FMT_PACK, output_kernel_55, &kernel_pack_ycc422)
#define VANTOREL_FOUR_COMPONENT_MEMBERS(X)                                                                     \
    X(MEMBER_CONVERT_YCCA444_QUAD, convert_ycca444_quad, LAYOUT_444, FMT_YCCA, output_kernel_56,               \
      &kernel_convert_ycca444_quad)                                                                            \
    X(MEMBER_CONVERT_YCCA420_QUAD, convert_ycca420_quad, LAYOUT_420, FMT_YCCA, output_kernel_58,               \
      &kernel_convert_ycca420_quad)                                                                            \
    X(MEMBER_CONVERT_YCCA422_QUAD, convert_ycca422_quad, LAYOUT_422, FMT_YCCA, output_kernel_57,               \
      &kernel_convert_ycca422_quad)                                                                            \
    X(MEMBER_COPY_4444_QUAD, copy_4444_quad, LAYOUT_444, FMT_COPY4, output_kernel_59, &kernel_copy_4444_quad)
#define VANTOREL_FIXED_MEMBERS(X) VANTOREL_THREE_COMPONENT_MEMBERS(X) VANTOREL_FOUR_COMPONENT_MEMBERS(X)
// The output members by name. The selector chooses one by name, installs its
// entry routine and keeps the name's rule in one place, so that whoever needs
// to know what a record's member is (the output plan) asks the same rule
// instead of comparing routine addresses.
#define VANTOREL_MEMBER_NAME(id, ...) id,
enum OUTPUT_MEMBER : int32_t {
    MEMBER_NONE,  // writes nothing and says so
    MEMBER_CONVERT_GENERAL,
    MEMBER_SEQUENTIAL_GENERAL,
    MEMBER_PROGRESSIVE_GENERAL,
    MEMBER_YCC_SCAN,
    MEMBER_COPY_GENERAL,
    MEMBER_COPY_GRAY,
    MEMBER_SPREAD_GRAY,
    MEMBER_COPY_444,  // its generic kernel called directly: no variant replaces it
    VANTOREL_FIXED_MEMBERS(VANTOREL_MEMBER_NAME)
};
#undef VANTOREL_MEMBER_NAME
// The member select_output_routines installs for the record as it stands (its
// flags and frame geometry set), and the output_path code that goes with it.
OUTPUT_MEMBER choose_output_member(const JPEG_PROPERTIES* props, int32_t* output_path);
// The entry routine of a member, for the record's processor variant.
OutputDriverRoutine member_entry(OUTPUT_MEMBER member, int32_t variant);
// Grey into three equal bytes per pixel through the variant's kernel (the
// shuffle body where the packed smoothed writers run): the entry for the
// variant, chosen once when the member is installed.
OutputDriverRoutine choose_spread_gray(int32_t variant);
// Entry routines of the fixed members (installed as the active output driver).
JPEG_STATUS convert_ycc444_rgb(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS convert_ycc444_bgr(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS convert_ycc420_rgb(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS convert_ycc420_bgr(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS convert_ycc422_rgb(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS convert_ycc422_bgr(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS convert_ycc444_quad(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS convert_ycc420_quad(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS convert_ycc422_quad(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS convert_ycca444_quad(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS convert_ycca420_quad(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS convert_ycca422_quad(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS copy_444_quad(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS copy_4444_quad(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS copy_444(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS copy_420(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS copy_422(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS pack_ycc422(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
JPEG_STATUS copy_gray(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row);
// The generic kernels the stage table's words 41-59 hold in the generic fill.
void kernel_copy_gray(const int16_t* samples, uint8_t* dest, intptr_t stride);
void kernel_spread_gray(const int16_t* samples, uint8_t* dest, intptr_t stride);
void kernel_convert_ycc444_rgb(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* dest, intptr_t stride);
void kernel_convert_ycc422_rgb(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* dest, intptr_t stride);
void kernel_convert_ycc420_rgb(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* dest, intptr_t stride);
void kernel_convert_ycc444_bgr(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* dest, intptr_t stride);
void kernel_convert_ycc422_bgr(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* dest, intptr_t stride);
void kernel_convert_ycc420_bgr(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* dest, intptr_t stride);
void kernel_convert_ycc444_quad(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* dest, intptr_t stride);
void kernel_convert_ycc422_quad(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* dest, intptr_t stride);
void kernel_convert_ycc420_quad(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* dest, intptr_t stride);
void kernel_copy_444(const int16_t* c0, const int16_t* c1, const int16_t* c2, uint8_t* dest, intptr_t stride);
void kernel_copy_422(const int16_t* c0, const int16_t* c1, const int16_t* c2, uint8_t* dest, intptr_t stride);
void kernel_copy_420(const int16_t* c0, const int16_t* c1, const int16_t* c2, uint8_t* dest, intptr_t stride);
void kernel_copy_444_quad(const int16_t* c0, const int16_t* c1, const int16_t* c2, uint8_t* dest, intptr_t stride);
void kernel_pack_ycc422(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* dest, intptr_t stride);
void kernel_convert_ycca444_quad(const int16_t* y, const int16_t* cb, const int16_t* cr, const int16_t* a, uint8_t* dest, intptr_t stride);
void kernel_convert_ycca422_quad(const int16_t* y, const int16_t* cb, const int16_t* cr, const int16_t* a, uint8_t* dest, intptr_t stride);
void kernel_convert_ycca420_quad(const int16_t* y, const int16_t* cb, const int16_t* cr, const int16_t* a, uint8_t* dest, intptr_t stride);
void kernel_copy_4444_quad(const int16_t* c0, const int16_t* c1, const int16_t* c2, const int16_t* c3, uint8_t* dest, intptr_t stride);

}  // namespace vantorel
