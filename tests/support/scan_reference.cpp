/*
 * Generates test JPEG streams with libjpeg from synthetic pixels, reads their quantised
 * coefficients back through libjpeg as the reference, and drives our codec (open_codec, a
 * parameters request, image requests, close_codec) to get coefficients or pixels to compare
 * against. libjpeg errors go through jump_out, which longjmps back to the setjmp in encode or
 * read_coefficients; those copy the message into a caller buffer, and the public wrappers turn it
 * into *error. Image requests on our codec repeat while they return STATUS_INTERRUPT_SUCCESS,
 * capped by max_reads. expect_parts_match_whole builds on our_pixels and first_pixel_difference to
 * check stepped and region decodes against a whole decode.
 */
#include "support/scan_reference.h"

#include "support/reference_vantorel.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>

namespace vantorel::test {

namespace {

// mgr must stay the first member: jump_out casts libjpeg's error-manager pointer back to the whole
// ErrorJump, which works because a standard-layout struct shares its first member's address.
struct ErrorJump {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's error_exit, which must not return; it formats the message into the ErrorJump
// before leaving through longjmp.
void jump_out(j_common_ptr info) {
    auto* err = reinterpret_cast<ErrorJump*>(info->err);
    (*info->err->format_message)(info, err->message);
    longjmp(err->jump, 1);
}

// Drops libjpeg warnings and trace messages instead of printing them.
void quiet(j_common_ptr, int) {}

// Picture content with both smooth areas and detail, so that every band of
// coefficients carries values of both signs.
uint8_t sample_at(int x, int y, int c, unsigned seed) {
    // Integer hash of coordinates, channel and seed; only its low 6 bits are used below, as noise
    // in -32..31.
    unsigned n = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^
                 static_cast<unsigned>(c + 1) * 83492791u ^ seed * 2654435761u;
    n ^= n >> 13;
    n *= 0x5bd1e995u;
    n ^= n >> 15;
    // A gradient across x and down y, offset per channel; e.g. x=20, y=0, c=0 gives 20*255/40 =
    // 127.
    const int smooth = (x * 255 / 40 + y * (c + 2) * 7 + c * 60) & 0xFF;
    const int noise = static_cast<int>(n & 63) - 32;
    // Cells where (x/5 + y/3 + c) % 3 is 0 get gradient plus noise (detail); the others get a
    // flattened gradient in 64..191. At x=0, y=0, c=0 the sum is 0, so that sample is noisy.
    const int v = (x / 5 + y / 3 + c) % 3 == 0 ? smooth + noise : smooth / 2 + 64;
    // Clamp, since smooth+noise can fall to -32 or reach 286.
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The encoding itself; kept apart from make_scan_stream so that longjmp never
// crosses an object with a destructor.
bool encode(const ScanStreamOptions& o, const std::vector<jpeg_scan_info>& script, const uint8_t* pixels,
            unsigned char** buffer, unsigned long* size, char* message) {
    // c and err are plain C structs, so a longjmp back to the setjmp below skips no destructor.
    jpeg_compress_struct c;
    ErrorJump err;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jump_out;
    err.mgr.emit_message = quiet;
    // Nonzero only when jump_out longjmps here; the compressor is destroyed and the message handed
    // to the caller.
    if (setjmp(err.jump)) {
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    // libjpeg allocates and grows the output buffer, storing its address and final length through
    // buffer and size; make_scan_stream frees it.
    jpeg_mem_dest(&c, buffer, size);
    c.image_width = static_cast<JDIMENSION>(o.width);
    c.image_height = static_cast<JDIMENSION>(o.height);
    c.input_components = o.components;
    // Grey for 1 component, CMYK for 4, RGB for anything else; jpeg_set_defaults then picks the
    // stream colour space from this.
    c.in_color_space = o.components == 1 ? JCS_GRAYSCALE : o.components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    // Must follow jpeg_set_defaults, which resets the tables; TRUE keeps quantiser values in the
    // baseline range.
    jpeg_set_quality(&c, o.quality, TRUE);
    // Overwrites the sampling factors jpeg_set_defaults chose, so it must come after it; o.h and
    // o.v hold 4 entries, so components above 4 would read past them.
    for (int i = 0; i < o.components; ++i) {
        c.comp_info[i].h_samp_factor = o.h[i];
        c.comp_info[i].v_samp_factor = o.v[i];
    }
    // A restart interval in MCUs wins over one in MCU rows; with both zero none is set.
    if (o.restart_blocks > 0)
        c.restart_interval = static_cast<unsigned>(o.restart_blocks);
    else if (o.restart_rows > 0)
        c.restart_in_rows = o.restart_rows;
    // A non-empty own script set next replaces the encoder's progressive script.
    if (o.progressive) jpeg_simple_progression(&c);
    if (!script.empty()) {
        // scan_info points into script's storage, which make_scan_stream keeps alive until encode
        // returns.
        c.scan_info = script.data();
        c.num_scans = static_cast<int>(script.size());
    }
    // TRUE writes every table, giving a complete stream.
    jpeg_start_compress(&c, TRUE);
    // Pixels are interleaved, so a row is width*components bytes: 33 wide with 3 components is 99
    // bytes.
    const size_t row_bytes = static_cast<size_t>(o.width) * o.components;
    while (c.next_scanline < c.image_height) {
        // jpeg_write_scanlines takes non-const rows; the pixels are only input here.
        JSAMPROW row = const_cast<JSAMPROW>(pixels + row_bytes * c.next_scanline);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

// Reads the stream with jpeg_read_coefficients instead of scanlines, so it gets quantised DCT
// values with no dequantisation, inverse transform or colour step.
bool read_coefficients(const uint8_t* data, size_t size, std::vector<ComponentCoefficients>* out, char* message) {
    jpeg_decompress_struct d;
    ErrorJump err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jump_out;
    err.mgr.emit_message = quiet;
    if (setjmp(err.jump)) {
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
    // TRUE makes a tables-only stream an error, which ends in the longjmp above.
    jpeg_read_header(&d, TRUE);
    // Reads every scan (progressive ones included) into one virtual block array per component.
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
    out->resize(static_cast<size_t>(d.num_components));
    for (int ci = 0; ci < d.num_components; ++ci) {
        const jpeg_component_info& comp = d.comp_info[ci];
        ComponentCoefficients& cc = (*out)[static_cast<size_t>(ci)];
        cc.h = comp.h_samp_factor;
        cc.v = comp.v_samp_factor;
        // libjpeg sizes each component by its own dimensions rounded up to whole blocks: width 33
        // with h 2 of max 2 gives 5 blocks across.
        cc.blocks_across = static_cast<int>(comp.width_in_blocks);
        cc.blocks_down = static_cast<int>(comp.height_in_blocks);
        cc.blocks.assign(static_cast<size_t>(cc.blocks_across) * cc.blocks_down * 64, 0);
        for (int by = 0; by < cc.blocks_down; ++by) {
            // Maps one block row at a time, read-only (FALSE).
            JBLOCKARRAY rows = (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), arrays[ci],
                                                            static_cast<JDIMENSION>(by), 1, FALSE);
            for (int bx = 0; bx < cc.blocks_across; ++bx)
                for (int k = 0; k < 64; ++k)
                    cc.blocks[(static_cast<size_t>(by) * cc.blocks_across + bx) * 64 + k] = rows[0][bx][k];
        }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

}  // namespace

// Renders the picture with sample_at, converts the ScanScript entries to libjpeg scan records, and
// encodes.
bool make_scan_stream(const ScanStreamOptions& o, std::vector<uint8_t>* out, std::string* error) {
    std::vector<uint8_t> pixels(static_cast<size_t>(o.width) * o.height * o.components);
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x)
            for (int c = 0; c < o.components; ++c)
                pixels[(static_cast<size_t>(y) * o.width + x) * o.components + c] = sample_at(x, y, c, o.seed);
    std::vector<jpeg_scan_info> script;
    for (const ScanScript& s : o.script) {
        // Zero-initialised so component indexes beyond s.components stay 0.
        jpeg_scan_info info{};
        info.comps_in_scan = s.components;
        for (int i = 0; i < s.components; ++i) info.component_index[i] = s.index[i];
        info.Ss = s.ss;
        info.Se = s.se;
        info.Ah = s.ah;
        info.Al = s.al;
        script.push_back(info);
    }
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {};
    // encode is a separate function so that its longjmp never skips the destructors of the vectors
    // here.
    const bool ok = encode(o, script, pixels.data(), &buffer, &size, message);
    // The buffer is freed whether or not encoding succeeded; on success its bytes are copied into
    // *out first.
    if (ok) out->assign(buffer, buffer + size);
    std::free(buffer);
    if (!ok && error != nullptr) *error = message;
    return ok;
}

bool reference_coefficients(const std::vector<uint8_t>& stream, std::vector<ComponentCoefficients>* out,
                            std::string* error) {
    char message[JMSG_LENGTH_MAX] = {};
    const bool ok = read_coefficients(stream.data(), stream.size(), out, message);
    if (!ok && error != nullptr) *error = message;
    return ok;
}

// Runs our codec in coefficient-output mode: parameters request, then image requests writing into
// planes owned here, then close, then regrouping each plane into blocks.
OurCoefficients our_coefficients(const std::vector<uint8_t>& stream, const CoefficientRun& run) {
    OurCoefficients result;
    auto record = std::make_unique<JPEG_RECORD>();
    // Zeroes every field before open_codec, so anything not set below, such as dib_color for 1 or
    // 3 components, stays 0.
    std::memset(record.get(), 0, sizeof(JPEG_RECORD));
    JPEG_RECORD* r = record.get();
    if (open_codec(r) != STATUS_SUCCESS) {
        result.params_status = STATUS_INTERNAL_ERROR;
        return result;
    }
    r->jpeg_buffer = stream.data();
    r->jpeg_buffer_size = static_cast<int32_t>(stream.size());
    result.params_status = read_image(r, READ_PARAMS_BUFFER);
    if (result.params_status != STATUS_SUCCESS) {
        close_codec(r);
        return result;
    }
    // The frame records are released by close_codec: copy what is needed.
    const FRAME_INFO& frame = r->props.frame;
    // At most 4 components are used, matching the 4-entry arrays here and in COEF_OUTPUT.
    const int nf = frame.component_count < 4 ? frame.component_count : 4;
    int hmax = 1, vmax = 1;
    for (int i = 0; i < nf; ++i) {
        if (frame.components[i].h_samp > hmax) hmax = frame.components[i].h_samp;
        if (frame.components[i].v_samp > vmax) vmax = frame.components[i].v_samp;
    }
    // Ceiling division by the MCU size in pixels: width 33, height 21 with max factors 2 gives
    // (33+15)/16 = 3 MCUs across and (21+15)/16 = 2 rows.
    result.mcus_per_row = (frame.width + 8 * hmax - 1) / (8 * hmax);
    result.mcu_rows = (frame.height + 8 * vmax - 1) / (8 * vmax);
    int comp_h[4] = {1, 1, 1, 1}, comp_v[4] = {1, 1, 1, 1};
    for (int i = 0; i < nf && i < 4; ++i) {
        comp_h[i] = frame.components[i].h_samp;
        comp_v[i] = frame.components[i].v_samp;
    }
    std::vector<std::vector<int16_t>> planes(static_cast<size_t>(nf));
    COEF_OUTPUT target{};
    target.flag = run.flag;
    for (int i = 0; i < nf && i < 4; ++i) {
        // Each plane covers whole MCUs: with 3x2 MCUs a 2x2-sampled component gets 48x32 = 1536
        // values and a 1x1 one 24x16 = 384.
        const size_t values = static_cast<size_t>(result.mcus_per_row) * frame.components[i].h_samp * 8 *
                              result.mcu_rows * frame.components[i].v_samp * 8;
        planes[static_cast<size_t>(i)].assign(values, 0x5A5A);  // anything not written stands out
        target.planes[i] = planes[static_cast<size_t>(i)].data();
    }
    // target lives on this stack frame; the pointer is cleared before close_codec so the record
    // never keeps it.
    r->props.coef_output = &target;
    if (nf == 4) {
        r->dib_color = CS_QUAD;
        r->dib_channels = 4;
    }
    int reads = 0;
    JPEG_STATUS status;
    // Region and interrupt request are set again before every read; the loop goes on only while
    // the codec reports an interrupt, and max_reads caps it.
    do {
        r->props.roi_left = run.roi[0];
        r->props.roi_top = run.roi[1];
        r->props.roi_right = run.roi[2];
        r->props.roi_bottom = run.roi[3];
        r->props.interrupt_request = run.step ? 1 : 0;
        status = read_image(r, READ_IMAGE_BUFFER);
        ++reads;
    } while (status == STATUS_INTERRUPT_SUCCESS && reads < run.max_reads);
    result.image_status = status;
    r->props.coef_output = nullptr;
    close_codec(r);

    result.planes.resize(static_cast<size_t>(nf));
    for (int i = 0; i < nf && i < 4; ++i) {
        ComponentCoefficients& cc = result.planes[static_cast<size_t>(i)];
        cc.h = comp_h[i];
        cc.v = comp_v[i];
        // Sized by whole MCUs, so ours can be larger than the reference: 3 MCUs x 2 = 6 blocks
        // across against libjpeg's 5 for width 33.
        cc.blocks_across = result.mcus_per_row * cc.h;
        cc.blocks_down = result.mcu_rows * cc.v;
        cc.blocks.assign(static_cast<size_t>(cc.blocks_across) * cc.blocks_down * 64, 0);
        // The codec writes each block as an 8x8 tile of the plane: coefficient k of block (bx, by)
        // sits at row by*8 + k/8, column bx*8 + k%8, so k = 10 is row 1, column 2 of the tile.
        const size_t stride = static_cast<size_t>(cc.blocks_across) * 8;
        const std::vector<int16_t>& plane = planes[static_cast<size_t>(i)];
        for (int by = 0; by < cc.blocks_down; ++by)
            for (int bx = 0; bx < cc.blocks_across; ++bx)
                for (int k = 0; k < 64; ++k)
                    cc.blocks[(static_cast<size_t>(by) * cc.blocks_across + bx) * 64 + k] =
                        plane[(static_cast<size_t>(by) * 8 + k / 8) * stride + static_cast<size_t>(bx) * 8 + k % 8];
    }
    return result;
}

// Counts blocks, not coefficients: the inner loop stops at a block's first mismatch. Negative
// bounds mean the reference's full size, and *first is left untouched when nothing differs.
int count_block_differences(const ComponentCoefficients& reference, const ComponentCoefficients& ours,
                            std::string* first, int bx0, int by0, int bx1, int by1) {
    if (bx1 < 0) bx1 = reference.blocks_across;
    if (by1 < 0) by1 = reference.blocks_down;
    int differences = 0;
    for (int by = by0; by < by1; ++by) {
        for (int bx = bx0; bx < bx1; ++bx) {
            if (bx >= ours.blocks_across || by >= ours.blocks_down) {
                // A block outside our plane counts as a difference; the post-increment describes
                // it only when it is the first.
                if (differences++ == 0 && first != nullptr) *first = "plane too small";
                continue;
            }
            const int16_t* a = reference.block(bx, by);
            const int16_t* b = ours.block(bx, by);
            for (int k = 0; k < 64; ++k) {
                if (a[k] != b[k]) {
                    if (differences == 0 && first != nullptr) {
                        char text[160];
                        std::snprintf(text, sizeof text, "block (%d,%d) coefficient %d: reference %d, ours %d", bx,
                                      by, k, a[k], b[k]);
                        *first = text;
                    }
                    ++differences;
                    break;
                }
            }
        }
    }
    return differences;
}

// Any 0xFF byte followed by code matches, wherever it lies; stopping at size-1 keeps stream[i+1]
// in range.
long find_marker(const std::vector<uint8_t>& stream, uint8_t code, size_t from) {
    for (size_t i = from; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == code) return static_cast<long>(i);
    return -1;
}

}  // namespace vantorel::test

namespace vantorel::test {

namespace {

// One image read on a record whose parameters are known.
OurPixels read_pixels(JPEG_RECORD* r, const PixelRun& run, bool from_file) {
    // Sets up a packed DIB for one run on an already-parameterised record and reads until the
    // codec stops interrupting or max_reads is reached.
    OurPixels result;
    // 1 and 4 components keep their count; any other count is decoded as 3-channel BGR.
    const int channels = r->jpeg_channels == 1 ? 1 : r->jpeg_channels == 4 ? 4 : 3;
    r->dib_color = channels == 1 ? CS_GRAY : channels == 4 ? CS_QUAD : CS_BGR;
    r->dib_channels = channels;
    const int scale = run.kind == READ_IMAGE_HALF_BUFFER      ? 2
                      : run.kind == READ_IMAGE_QUARTER_BUFFER ? 4
                      : run.kind == READ_IMAGE_EIGHTH_BUFFER  ? 8
                                                              : 1;
    // Any nonzero coordinate makes it a region, so {0,0,w,h} counts but an all-zero roi means the
    // whole image.
    const bool region = run.roi[0] || run.roi[1] || run.roi[2] || run.roi[3];
    // An explicit DIB size wins, then the region's size, then the scaled size rounded up: width 33
    // at quarter scale gives (33+3)/4 = 9.
    result.width = run.dib_width > 0 ? run.dib_width
                   : region         ? run.roi[2] - run.roi[0]
                                    : (r->jpeg_width + scale - 1) / scale;
    result.height = run.dib_height > 0 ? run.dib_height
                    : region          ? run.roi[3] - run.roi[1]
                                      : (r->jpeg_height + scale - 1) / scale;
    result.channels = channels;
    // Filled with 0xA5 so bytes the codec never wrote can be told apart later.
    result.pixels.assign(static_cast<size_t>(result.width) * result.height * channels, 0xA5);
    r->dib_pixels = result.pixels.data();
    r->dib_width = result.width;
    r->dib_height = result.height;
    // No row padding, matching the packed indexing in first_pixel_difference.
    r->dib_row_pad = 0;
    r->props.upsample_filter = run.smooth ? 1 : 0;
    JPEG_STATUS status;
    do {
        r->props.roi_left = run.roi[0];
        r->props.roi_top = run.roi[1];
        r->props.roi_right = run.roi[2];
        r->props.roi_bottom = run.roi[3];
        r->props.interrupt_request = run.step ? 1 : 0;
        // Every file kind is the buffer kind before it.
        status = read_image(r, from_file ? static_cast<IO_MODE>(run.kind - 1) : run.kind);
        ++result.reads;
    } while (status == STATUS_INTERRUPT_SUCCESS && result.reads < run.max_reads);
    result.status = status;
    return result;
}

}  // namespace

// One record serves every run: a single parameters request, then each run's image reads in order.
// path must outlive close_codec because jpeg_path points into it.
std::vector<OurPixels> our_pixels_on_one_record(const std::vector<uint8_t>& stream, const std::vector<PixelRun>& runs,
                                                bool from_file) {
    std::vector<OurPixels> results;
    auto record = std::make_unique<JPEG_RECORD>();
    std::memset(record.get(), 0, sizeof(JPEG_RECORD));
    JPEG_RECORD* r = record.get();
    OurPixels failed;
    if (open_codec(r) != STATUS_SUCCESS) {
        failed.status = STATUS_INTERNAL_ERROR;
        return {failed};
    }
    const std::string path = from_file ? scratch_path("one_record") : std::string();
    if (from_file) {
        // If the file cannot be written the path is still handed to the codec, and the parameters
        // request reports the outcome.
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f != nullptr) {
            std::fwrite(stream.data(), 1, stream.size(), f);
            std::fclose(f);
        }
        r->jpeg_path = path.c_str();
    } else {
        r->jpeg_buffer = stream.data();
        r->jpeg_buffer_size = static_cast<int32_t>(stream.size());
    }
    failed.status = read_image(r, from_file ? READ_PARAMS_FILE : READ_PARAMS_BUFFER);
    if (failed.status == STATUS_SUCCESS)
        for (const PixelRun& run : runs) results.push_back(read_pixels(r, run, from_file));
    close_codec(r);
    if (from_file) std::remove(path.c_str());
    // A parameters failure gives a single entry carrying that status; otherwise one result per
    // run.
    return failed.status == STATUS_SUCCESS ? results : std::vector<OurPixels>{failed};
}

OurPixels our_pixels(const std::vector<uint8_t>& stream, const PixelRun& run) {
    // front() always has an element: either the one run's result or the single failure entry.
    return our_pixels_on_one_record(stream, {run}).front();
}

// Walks part in row-major order, channel innermost, comparing each byte with full at the same
// place shifted by (x0, y0).
std::string first_pixel_difference(const OurPixels& full, const OurPixels& part, int x0, int y0) {
    for (int y = 0; y < part.height; ++y) {
        for (int x = 0; x < part.width; ++x) {
            for (int c = 0; c < part.channels; ++c) {
                const uint8_t a = full.pixels[(static_cast<size_t>(y + y0) * full.width + x + x0) * full.channels + c];
                const uint8_t b = part.pixels[(static_cast<size_t>(y) * part.width + x) * part.channels + c];
                if (a != b)
                    return "pixel (" + std::to_string(x + x0) + "," + std::to_string(y + y0) + ") channel " +
                           std::to_string(c) + ": whole " + std::to_string(a) + ", part " + std::to_string(b);
            }
        }
    }
    return "";
}

// Covers 4 scales times smoothing off and on, 8 combinations per stream.
void expect_parts_match_whole(const std::vector<uint8_t>& stream, const std::string& label, JPEG_STATUS end) {
    const IO_MODE kinds[] = {READ_IMAGE_BUFFER, READ_IMAGE_HALF_BUFFER, READ_IMAGE_QUARTER_BUFFER,
                             READ_IMAGE_EIGHTH_BUFFER};
    for (IO_MODE kind : kinds) {
        for (bool smooth : {false, true}) {
            const std::string name = label + " kind " + std::to_string(kind) + (smooth ? " smooth" : "");
            PixelRun run;
            run.kind = kind;
            run.smooth = smooth;
            const OurPixels whole = our_pixels(stream, run);
            ASSERT_EQ(whole.status, end) << name;
            size_t written = 0;
            // Bytes still equal to the fill count as unwritten; picture bytes that happen to be
            // 0xA5 do too, so only more than half written is required.
            for (uint8_t byte : whole.pixels) written += byte != 0xA5;
            ASSERT_GT(written, whole.pixels.size() / 2) << name << ": the whole decode wrote no picture";
            run.step = true;
            const OurPixels stepped = our_pixels(stream, run);
            ASSERT_EQ(stepped.status, end) << name;
            // A stepped decode must need more than one read, or the interrupt path was not
            // exercised.
            EXPECT_GT(stepped.reads, 1) << name;
            EXPECT_EQ(first_pixel_difference(whole, stepped, 0, 0), "") << name << " step by step";
            // Regions: inside, at each edge, and one pixel wide.
            const int w = whole.width, h = whole.height;
            // For a 33x21 output these are {8,7,24,14}, {0,10,33,21}, {16,0,33,10} and the single
            // pixel {11,7,12,8}.
            const int regions[][4] = {{w / 4, h / 3, w * 3 / 4, h * 2 / 3}, {0, h / 2, w, h},
                                      {w / 2, 0, w, h / 2},                 {w / 3, h / 3, w / 3 + 1, h / 3 + 1}};
            for (const auto& roi : regions) {
                // Very small outputs can give empty regions, e.g. width 1 gives 0..0 for the first
                // one; those are skipped.
                if (roi[2] <= roi[0] || roi[3] <= roi[1]) continue;
                for (bool step : {false, true}) {
                    PixelRun part = run;
                    part.step = step;
                    std::memcpy(part.roi, roi, sizeof part.roi);
                    const OurPixels got = our_pixels(stream, part);
                    const std::string where = name + " region " + std::to_string(roi[0]) + "," +
                                              std::to_string(roi[1]) + "-" + std::to_string(roi[2]) + "," +
                                              std::to_string(roi[3]) + (step ? " step" : "");
                    // A well-ending decode accepts any non-negative status for a region; a failing
                    // one must end with the same failure.
                    if (end == STATUS_SUCCESS)
                        ASSERT_GE(got.status, 0) << where;
                    else
                        ASSERT_EQ(got.status, end) << where;
                    EXPECT_EQ(first_pixel_difference(whole, got, roi[0], roi[1]), "") << where;
                }
            }
        }
    }
}

}  // namespace vantorel::test
