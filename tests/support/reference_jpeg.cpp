// libjpeg-turbo wrappers for the tests. Every libjpeg call runs inside a routine
// that holds only plain values in its own frame, so the jump out of libjpeg's
// error handler skips no destructor.
#include "support/reference_jpeg.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include <jpeglib.h>
#include <jerror.h>

namespace vantorel::test {

namespace {

// manager must stay the first member: libjpeg hands back only the jpeg_error_mgr pointer stored in
// err, and on_error_exit casts that pointer back to the whole ErrorJump.
struct ErrorJump {
    jpeg_error_mgr manager;
    jmp_buf jump;
    // The libjpeg message code of the fatal error; ref_read_header compares it with
    // JERR_BAD_PRECISION and JERR_IMAGE_TOO_BIG to tell the caller why a header was refused.
    int code;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's exit on fatal errors. It saves the code and the formatted text, then longjmps
// to the setjmp in encode_c, decode_c or header_c. Those destroy the libjpeg object and return
// false. It never returns to libjpeg.
void on_error_exit(j_common_ptr common) {
    auto* error = reinterpret_cast<ErrorJump*>(common->err);
    error->code = common->err->msg_code;
    (*common->err->format_message)(common, error->message);
    longjmp(error->jump, 1);
}

// Warnings still go through the standard emit_message, so num_warnings keeps counting them; only
// the printing is dropped.
void on_output_message(j_common_ptr) {}  // warnings stay quiet

// Must run before jpeg_create_compress or jpeg_create_decompress, which already report errors
// through err. Clearing code and message means a successful run leaves an empty message.
void install_errors(ErrorJump* error) {
    jpeg_std_error(&error->manager);
    error->manager.error_exit = on_error_exit;
    error->manager.output_message = on_output_message;
    error->code = 0;
    error->message[0] = '\0';
}

// Kept on the heap by its callers. tables and image start null with size 0, so jpeg_mem_dest
// allocates its own growing buffers. run_encode copies those buffers out and frees them, whether
// the encode succeeded or not.
struct EncodeState {
    jpeg_compress_struct cinfo;
    ErrorJump error;
    unsigned char* tables = nullptr;
    unsigned long tables_size = 0;
    unsigned char* image = nullptr;
    unsigned long image_size = 0;
};

// The colour of the rows handed to libjpeg. A YCCK source is fed as CMYK, and the library converts
// it to the YCCK chosen by stream_space. RGB and YCbCr sources both come in as RGB.
J_COLOR_SPACE input_space(RefColor color) {
    switch (color) {
    case RefColor::kGray: return JCS_GRAYSCALE;
    case RefColor::kCMYK:
    case RefColor::kYCCK: return JCS_CMYK;
    case RefColor::kOther: return JCS_UNKNOWN;
    default: return JCS_RGB;
    }
}

// The colour space of the coded components, passed to jpeg_set_colorspace; header_c maps these
// same values back to RefColor.
J_COLOR_SPACE stream_space(RefColor color) {
    switch (color) {
    case RefColor::kGray: return JCS_GRAYSCALE;
    case RefColor::kRGB: return JCS_RGB;
    case RefColor::kCMYK: return JCS_CMYK;
    case RefColor::kYCCK: return JCS_YCCK;
    case RefColor::kOther: return JCS_UNKNOWN;
    default: return JCS_YCbCr;
    }
}

// A failed setjmp lands here after on_error_exit, at any point from jpeg_create_compress to
// jpeg_finish_compress. Memory buffers already allocated stay in state for run_encode to free.
bool encode_c(EncodeState* state, const RawImage* source, const RefEncodeOptions* options,
              const jpeg_scan_info* scans, int scan_count, bool abbreviated) {
    jpeg_compress_struct* cinfo = &state->cinfo;
    install_errors(&state->error);
    cinfo->err = &state->error.manager;
    if (setjmp(state->error.jump)) {
        jpeg_destroy_compress(cinfo);
        return false;
    }
    jpeg_create_compress(cinfo);
    cinfo->image_width = static_cast<JDIMENSION>(source->width);
    cinfo->image_height = static_cast<JDIMENSION>(source->height);
    cinfo->input_components = source->channels;
    cinfo->in_color_space = input_space(options->color);
    // jpeg_set_defaults needs in_color_space set first. jpeg_set_colorspace then resets every
    // component's sampling factors, so the options' factors are written only after both calls.
    jpeg_set_defaults(cinfo);
    jpeg_set_colorspace(cinfo, stream_space(options->color));
    // Only the components the chosen colour space has get factors, and never more than four, the
    // size of h_samp and v_samp.
    for (int i = 0; i < cinfo->num_components && i < 4; ++i) {
        cinfo->comp_info[i].h_samp_factor = options->h_samp[i];
        cinfo->comp_info[i].v_samp_factor = options->v_samp[i];
    }
    // With force_baseline the quantisation steps are limited to 255, so the tables stay 8-bit and
    // the frame stays baseline.
    jpeg_set_quality(cinfo, options->quality, options->force_baseline ? TRUE : FALSE);
    cinfo->dct_method = JDCT_ISLOW;
    cinfo->optimize_coding = options->optimize ? TRUE : FALSE;
    // restart_blocks takes precedence; restart_in_rows is used only when no block interval is
    // given.
    if (options->restart_blocks > 0) {
        cinfo->restart_interval = static_cast<unsigned int>(options->restart_blocks);
    } else if (options->restart_rows > 0) {
        cinfo->restart_in_rows = options->restart_rows;
    }
    // A custom script takes precedence over the library's progressive script. The array belongs to
    // run_encode's vector, which outlives this call, so the pointer stays valid through
    // jpeg_finish_compress.
    if (scan_count > 0) {
        cinfo->scan_info = scans;
        cinfo->num_scans = scan_count;
    } else if (options->progressive) {
        jpeg_simple_progression(cinfo);
    }
    // Writes a tables-only stream into the tables buffer, then marks the tables as sent. The image
    // stream that follows, into a separate buffer, carries none; start_compress is also told not
    // to write all tables.
    if (abbreviated) {
        jpeg_mem_dest(cinfo, &state->tables, &state->tables_size);
        jpeg_write_tables(cinfo);
        jpeg_suppress_tables(cinfo, TRUE);
    }
    jpeg_mem_dest(cinfo, &state->image, &state->image_size);
    jpeg_start_compress(cinfo, abbreviated ? FALSE : TRUE);
    // Rows are packed top-down with no padding, e.g. a 227-pixel RGB row is 681 bytes, and each
    // scanline is fed one at a time.
    const size_t row_bytes = static_cast<size_t>(source->width) * source->channels;
    while (cinfo->next_scanline < cinfo->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(source->pixels.data() + cinfo->next_scanline * row_bytes);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return true;
}

bool run_encode(const RawImage& source, const RefEncodeOptions& options, bool abbreviated,
                std::vector<uint8_t>* tables, std::vector<uint8_t>* image, std::string* error) {
    // Channels the colour space needs: 1 for grey, 4 for CMYK and YCCK, 3 for RGB and YCbCr.
    // kOther accepts the source's own count but only from 1 to 4.
    int expected = options.color == RefColor::kGray ? 1
                   : (options.color == RefColor::kCMYK || options.color == RefColor::kYCCK) ? 4 : 3;
    if (options.color == RefColor::kOther) expected = source.channels;
    if (source.channels != expected || expected < 1 || expected > 4) {
        *error = "source channel count does not suit the colour space";
        return false;
    }
    // Each RefScan is copied field by field into libjpeg's jpeg_scan_info, in the same order.
    std::vector<jpeg_scan_info> scans;
    for (const RefScan& s : options.scans) {
        jpeg_scan_info info{};
        info.comps_in_scan = s.components;
        for (int i = 0; i < 4; ++i) info.component_index[i] = s.index[i];
        info.Ss = s.ss;
        info.Se = s.se;
        info.Ah = s.ah;
        info.Al = s.al;
        scans.push_back(info);
    }
    // separate_scans applies only without a custom script. It gives one sequential scan per
    // component: Ss 0, Se 63, Ah and Al 0 from the value initialisation.
    if (scans.empty() && options.separate_scans) {
        for (int c = 0; c < expected; ++c) {
            jpeg_scan_info info{};
            info.comps_in_scan = 1;
            info.component_index[0] = c;
            info.Se = 63;
            scans.push_back(info);
        }
    }
    auto state = std::make_unique<EncodeState>();
    // With no script, a null pointer and a count of 0 make encode_c fall through to the
    // progressive flag or the default sequential script.
    bool ok = encode_c(state.get(), &source, &options, scans.empty() ? nullptr : scans.data(),
                       static_cast<int>(scans.size()), abbreviated);
    if (ok) {
        image->assign(state->image, state->image + state->image_size);
        if (tables != nullptr) tables->assign(state->tables, state->tables + state->tables_size);
    } else {
        *error = state->error.message;
    }
    // Both pointers are still null if libjpeg never allocated them, so freeing is harmless on
    // every path.
    std::free(state->tables);
    std::free(state->image);
    return ok;
}

struct DecodeState {
    jpeg_decompress_struct cinfo;
    ErrorJump error;
};

// Uses the same error jump as encode_c. *warnings is written only when the decode completes.
bool decode_c(DecodeState* state, const uint8_t* data, size_t size, const RefDecodeOptions* options,
              RawImage* out, int* warnings) {
    jpeg_decompress_struct* cinfo = &state->cinfo;
    install_errors(&state->error);
    cinfo->err = &state->error.manager;
    if (setjmp(state->error.jump)) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    cinfo->dct_method = JDCT_ISLOW;
    cinfo->do_fancy_upsampling = options->fancy ? TRUE : FALSE;
    // Block smoothing is off, so progressive images with unsent coefficients decode without the
    // library's estimation of the missing ones.
    cinfo->do_block_smoothing = FALSE;
    // raw asks for output in the stream's own colour space, so no colour conversion runs.
    // Upsampling still happens, so every component comes out at full size.
    if (options->raw) cinfo->out_color_space = cinfo->jpeg_color_space;
    cinfo->scale_num = 1;
    // The library scales by 1/scale_denom and rounds the output size up, which is why our_decode
    // computes its scaled size the same way.
    cinfo->scale_denom = static_cast<unsigned int>(options->scale_denom);
    jpeg_start_decompress(cinfo);
    out->width = static_cast<int>(cinfo->output_width);
    out->height = static_cast<int>(cinfo->output_height);
    out->channels = cinfo->output_components;
    const size_t row_bytes = static_cast<size_t>(out->width) * out->channels;
    // Sized from output_width and output_height, which are known only after jpeg_start_decompress.
    out->pixels.assign(row_bytes * out->height, 0);
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = out->pixels.data() + cinfo->output_scanline * row_bytes;
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    *warnings = static_cast<int>(state->error.manager.num_warnings);
    jpeg_destroy_decompress(cinfo);
    return true;
}

// Stops after jpeg_read_header: only frame data and the colour space the library inferred are
// reported, and no image data is decoded.
bool header_c(DecodeState* state, const uint8_t* data, size_t size, RefHeader* header) {
    jpeg_decompress_struct* cinfo = &state->cinfo;
    install_errors(&state->error);
    cinfo->err = &state->error.manager;
    if (setjmp(state->error.jump)) {
        jpeg_destroy_decompress(cinfo);
        return false;
    }
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    header->width = static_cast<int>(cinfo->image_width);
    header->height = static_cast<int>(cinfo->image_height);
    header->components = cinfo->num_components;
    header->arithmetic = cinfo->arith_code != 0;
    header->progressive = cinfo->progressive_mode != 0;
    header->warnings = static_cast<int>(state->error.manager.num_warnings);
    switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE: header->color = RefColor::kGray; break;
    case JCS_RGB: header->color = RefColor::kRGB; break;
    case JCS_CMYK: header->color = RefColor::kCMYK; break;
    case JCS_YCCK: header->color = RefColor::kYCCK; break;
    case JCS_UNKNOWN: header->color = RefColor::kOther; break;
    // JCS_YCbCr and any other value the library reports both map to kYCbCr.
    default: header->color = RefColor::kYCbCr; break;
    }
    jpeg_destroy_decompress(cinfo);
    return true;
}

}  // namespace

// Example: h 2, v 1 gives h_samp {2, 1, 1, 2} and v_samp {1, 1, 1, 1}.
void set_sampling(RefEncodeOptions* options, int h, int v) {
    for (int i = 0; i < 4; ++i) {
        options->h_samp[i] = 1;
        options->v_samp[i] = 1;
    }
    options->h_samp[0] = options->h_samp[3] = h;
    options->v_samp[0] = options->v_samp[3] = v;
}

std::vector<RefScan> random_progressive_script(int components, unsigned seed, bool complete) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // The point transform each coefficient was last sent with: -1 unsent, 0
    // complete, k > 0 waiting for its refinement to k - 1.
    int dc[4] = {-1, -1, -1, -1};
    // Same encoding as dc, per component and AC coefficient 1 to 63; index 0 is never used.
    int ac[4][64];
    for (auto& c : ac)
        for (int& k : c) k = -1;
    std::vector<RefScan> script;

    // DC first scans: the components in random groups, each group in frame order.
    std::vector<int> order(static_cast<size_t>(components));
    for (int c = 0; c < components; ++c) order[static_cast<size_t>(c)] = c;
    std::shuffle(order.begin(), order.end(), rng);
    // Each pass takes a random-sized group from the shuffled order. The group is sorted because
    // components in an interleaved scan must appear in frame order. Each DC first scan has Ss = Se
    // = 0, Ah 0 and a random Al of 0 to 2, and dc records that Al.
    for (size_t at = 0; at < order.size();) {
        const size_t size = static_cast<size_t>(pick(1, static_cast<int>(order.size() - at)));
        std::vector<int> group(order.begin() + static_cast<long>(at), order.begin() + static_cast<long>(at + size));
        std::sort(group.begin(), group.end());
        RefScan scan{static_cast<int>(size), {0, 0, 0, 0}, 0, 0, 0, pick(0, 2)};
        for (size_t i = 0; i < size; ++i) {
            scan.index[i] = group[i];
            dc[group[i]] = scan.al;
        }
        script.push_back(scan);
        at += size;
    }

    for (int guard = 0; guard < 400; ++guard) {
        // In an incomplete script, each later scan has a one-in-eight chance of ending the script
        // first. A complete script ends only when nothing is left to send or the guard runs out.
        if (!complete && pick(0, 7) == 0) break;
        // What can be sent next: a first band of unsent coefficients, a
        // refinement of a band sent with one point transform, a DC refinement.
        std::vector<int> kinds;
        for (int c = 0; c < components; ++c) {
            for (int k = 1; k < 64; ++k) {
                if (ac[c][k] == -1) kinds.push_back(0);
                if (ac[c][k] > 0) kinds.push_back(1);
            }
            if (dc[c] > 0) kinds.push_back(2);
        }
        if (kinds.empty()) break;
        const int kind = kinds[static_cast<size_t>(pick(0, static_cast<int>(kinds.size()) - 1))];
        // A DC refinement: one waiting component's point transform is picked. Every component at
        // that same value may join, the first one surely and the rest with even odds, kept in
        // ascending order. The scan sends Ah = al, Al = al - 1.
        if (kind == 2) {
            std::vector<int> waiting;
            for (int c = 0; c < components; ++c)
                if (dc[c] > 0) waiting.push_back(c);
            const int al = dc[waiting[static_cast<size_t>(pick(0, static_cast<int>(waiting.size()) - 1))]];
            RefScan scan{0, {0, 0, 0, 0}, 0, 0, al, al - 1};
            for (int c : waiting)
                if (dc[c] == al && (scan.components == 0 || pick(0, 1) == 1)) scan.index[scan.components++] = c;
            for (int i = 0; i < scan.components; ++i) dc[scan.index[i]] = al - 1;
            script.push_back(scan);
            continue;
        }
        // A coefficient in the wanted state, and a band around it in that same state.
        std::vector<std::pair<int, int>> spots;
        for (int c = 0; c < components; ++c)
            for (int k = 1; k < 64; ++k)
                if ((kind == 0 && ac[c][k] == -1) || (kind == 1 && ac[c][k] > 0)) spots.emplace_back(c, k);
        const auto [c, k] = spots[static_cast<size_t>(pick(0, static_cast<int>(spots.size()) - 1))];
        const int state = ac[c][k];
        // The band grows both ways while neighbours share the chosen coefficient's state, so every
        // coefficient in Ss..Se has the same history. Example: ac[c][1..10] all 2 and k = 5 give
        // lo 1 and hi 10, then ss from 1 to 5 and se from 5 to 10.
        int lo = k, hi = k;
        while (lo > 1 && ac[c][lo - 1] == state) --lo;
        while (hi < 63 && ac[c][hi + 1] == state) ++hi;
        const int ss = pick(lo, k), se = pick(k, hi);
        // A first AC scan has Ah 0 and a random Al of 0 to 2. A refinement lowers the point
        // transform by exactly one bit.
        const int ah = kind == 0 ? 0 : state;
        const int al = kind == 0 ? pick(0, 2) : state - 1;
        script.push_back(RefScan{1, {c, 0, 0, 0}, ss, se, ah, al});
        // A coefficient reaching 0 counts as complete and is never offered again.
        for (int j = ss; j <= se; ++j) ac[c][j] = al;
    }
    return script;
}

// Example: a DC scan of components 0 and 2 with Al 1 prints "0,2: 0-0,0,1; ".
std::string script_text(const std::vector<RefScan>& script) {
    std::string text;
    for (const RefScan& s : script) {
        for (int i = 0; i < s.components; ++i) {
            if (i > 0) text += ',';
            text += std::to_string(s.index[i]);
        }
        text += ": " + std::to_string(s.ss) + "-" + std::to_string(s.se) + "," + std::to_string(s.ah) + "," +
                std::to_string(s.al) + "; ";
    }
    return text;
}

bool ref_encode(const RawImage& source, const RefEncodeOptions& options, std::vector<uint8_t>* out,
                std::string* error) {
    return run_encode(source, options, false, nullptr, out, error);
}

bool ref_encode_abbreviated(const RawImage& source, const RefEncodeOptions& options,
                            std::vector<uint8_t>* tables, std::vector<uint8_t>* image, std::string* error) {
    return run_encode(source, options, true, tables, image, error);
}

// Empty input is refused before libjpeg is touched. On a failed decode *warnings is still written,
// and it is 0.
bool ref_decode(const uint8_t* data, size_t size, const RefDecodeOptions& options, RawImage* out,
                std::string* error, int* warnings) {
    if (data == nullptr || size == 0) {
        *error = "empty stream";
        return false;
    }
    auto state = std::make_unique<DecodeState>();
    int warning_count = 0;
    bool ok = decode_c(state.get(), data, size, &options, out, &warning_count);
    if (warnings != nullptr) *warnings = warning_count;
    if (ok) return true;
    *error = state->error.message;
    return false;
}

// header.ok stays false, with a message, for empty input.
RefHeader ref_read_header(const uint8_t* data, size_t size) {
    RefHeader header;
    if (data == nullptr || size == 0) {
        header.error = "empty stream";
        return header;
    }
    auto state = std::make_unique<DecodeState>();
    header.ok = header_c(state.get(), data, size, &header);
    if (!header.ok) {
        header.error = state->error.message;
        // These flags are meaningful only when ok is false; on success code stays 0.
        header.bad_precision = state->error.code == JERR_BAD_PRECISION;
        header.too_big = state->error.code == JERR_IMAGE_TOO_BIG;
    }
    return header;
}

// A file that cannot be opened yields an empty vector, which load_ppm then rejects.
std::vector<uint8_t> read_file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads only binary P6 with maxval 255. next_number skips whitespace and '#' comments up to the
// line end, then reads digits. It stops accumulating once the value reaches 1000000, and fails
// when no digit is found.
bool load_ppm(const std::string& path, RawImage* image) {
    std::vector<uint8_t> bytes = read_file_bytes(path);
    size_t pos = 0;
    auto next_number = [&](int* value) {
        while (pos < bytes.size()) {
            if (bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
            } else if (std::isspace(bytes[pos])) {
                ++pos;
            } else {
                break;
            }
        }
        long v = 0;
        size_t start = pos;
        while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9' && v < 1000000) v = v * 10 + (bytes[pos++] - '0');
        *value = static_cast<int>(v);
        return pos > start;
    };
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6') return false;
    pos = 2;
    int width = 0, height = 0, maxval = 0;
    if (!next_number(&width) || !next_number(&height) || !next_number(&maxval) || maxval != 255) return false;
    // P6 allows exactly one whitespace byte between maxval and the pixel data, so it is skipped
    // without looking at it.
    ++pos;  // the single whitespace byte after the header
    size_t needed = static_cast<size_t>(width) * height * 3;
    // The pixel data must be at least width * height * 3 bytes; extra trailing bytes are ignored.
    if (width <= 0 || height <= 0 || pos + needed > bytes.size()) return false;
    image->width = width;
    image->height = height;
    image->channels = 3;
    image->pixels.assign(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos + needed));
    return true;
}

// Coordinates wrap modulo the source size, so a crop larger than the source tiles it. Grey takes
// the green byte s[1]. The fourth channel runs from 64 at the top-left to 64 + 127 + 64 = 255 at
// the bottom-right.
RawImage crop_image(const RawImage& source, int x0, int y0, int width, int height, int channels) {
    RawImage out;
    out.width = width;
    out.height = height;
    out.channels = channels;
    out.pixels.resize(static_cast<size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int sx = (x0 + x) % source.width;
            int sy = (y0 + y) % source.height;
            const uint8_t* s = &source.pixels[(static_cast<size_t>(sy) * source.width + sx) * source.channels];
            uint8_t* d = &out.pixels[(static_cast<size_t>(y) * width + x) * channels];
            if (channels == 1) {
                d[0] = s[1];
            } else {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                if (channels == 4) {
                    d[3] = static_cast<uint8_t>(64 + (x * 127 / std::max(width - 1, 1) + y * 64 / std::max(height - 1, 1)));
                }
            }
        }
    }
    return out;
}

// Maps pixel centres, so fy = (y + 0.5) * source height / height - 0.5. Example: 4 rows to 8 gives
// fy -0.25 for row 0, clamped to weight 0 on row 0, and 0.25 for row 1, a quarter of the way to
// row 1. Samples past the edge are clamped to the last row or column.
RawImage resize_image(const RawImage& source, int width, int height) {
    RawImage out;
    out.width = width;
    out.height = height;
    out.channels = source.channels;
    out.pixels.resize(static_cast<size_t>(width) * height * source.channels);
    const int ch = source.channels;
    for (int y = 0; y < height; ++y) {
        double fy = (y + 0.5) * source.height / height - 0.5;
        int y0 = std::clamp(static_cast<int>(std::floor(fy)), 0, source.height - 1);
        int y1 = std::min(y0 + 1, source.height - 1);
        double wy = std::clamp(fy - y0, 0.0, 1.0);
        for (int x = 0; x < width; ++x) {
            double fx = (x + 0.5) * source.width / width - 0.5;
            int x0 = std::clamp(static_cast<int>(std::floor(fx)), 0, source.width - 1);
            int x1 = std::min(x0 + 1, source.width - 1);
            double wx = std::clamp(fx - x0, 0.0, 1.0);
            for (int c = 0; c < ch; ++c) {
                auto at = [&](int xx, int yy) {
                    return static_cast<double>(source.pixels[(static_cast<size_t>(yy) * source.width + xx) * ch + c]);
                };
                double v = (at(x0, y0) * (1 - wx) + at(x1, y0) * wx) * (1 - wy) +
                           (at(x0, y1) * (1 - wx) + at(x1, y1) * wx) * wy;
                out.pixels[(static_cast<size_t>(y) * width + x) * ch + c] = static_cast<uint8_t>(std::lround(v));
            }
        }
    }
    return out;
}

// Images of different shape return with same_shape false, psnr 0 and max_diff 0.
ImageDiff compare_images(const RawImage& a, const RawImage& b) {
    ImageDiff diff;
    diff.same_shape = a.width == b.width && a.height == b.height && a.channels == b.channels &&
                      a.pixels.size() == b.pixels.size();
    if (!diff.same_shape) return diff;
    double sum = 0.0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        int d = std::abs(static_cast<int>(a.pixels[i]) - static_cast<int>(b.pixels[i]));
        diff.max_diff = std::max(diff.max_diff, d);
        sum += static_cast<double>(d) * d;
    }
    double mse = a.pixels.empty() ? 0.0 : sum / static_cast<double>(a.pixels.size());
    // PSNR over all bytes, capped at 99. Identical images get exactly 99; an MSE of 1 gives about
    // 48.1.
    diff.psnr = mse == 0.0 ? 99.0 : std::min(99.0, 10.0 * std::log10(255.0 * 255.0 / mse));
    return diff;
}

// Copies whole row segments, so l..r and t..b must lie inside the image.
RawImage crop_region(const RawImage& image, int l, int t, int r, int b) {
    RawImage out;
    out.width = r - l;
    out.height = b - t;
    out.channels = image.channels;
    for (int y = t; y < b; ++y) {
        auto start = image.pixels.begin() + (static_cast<long>(y) * image.width + l) * image.channels;
        out.pixels.insert(out.pixels.end(), start, start + static_cast<long>(r - l) * image.channels);
    }
    return out;
}

bool load_test_photo(RawImage* image) {
    // VANTOREL_CORPUS_DIR comes from the build. A missing file reads as empty and fails the P6
    // check, giving false.
    return load_ppm(std::string(VANTOREL_CORPUS_DIR) + "/libjpeg-turbo/testorig.ppm", image);
}

}  // namespace vantorel::test
