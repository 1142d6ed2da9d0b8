// Chooses, for the frame being decoded and the pixel layout the caller asked for,
// the routine that receives every full-scale MCU, and sets the two conversion
// flags and the MCU geometry the scan drivers use.
//
// It runs whenever the decoder learns or relearns the frame (frame header, an
// Adobe segment after it, each scan start, a request on a known frame), so it
// always installs a routine: a member chosen for an earlier scan or request must
// never survive into a different layout. Combinations no member serves get a
// routine that writes nothing, and a full-scale image request fails with -8.
#include "codec/decoder/decoder.h"
#include "codec/request_kind.h"

namespace vantorel {

namespace {

struct SAMPLING {
    int32_t count;
    const COMPONENT_INFO* c;
    bool factors(int32_t i, int32_t h, int32_t v) const { return c[i].h_samp == h && c[i].v_samp == v; }
    bool all_1x1() const {
        for (int32_t i = 0; i < count; ++i)
            if (!factors(i, 1, 1)) return false;
        return true;
    }
    bool p420() const { return count == 3 && factors(0, 2, 2) && factors(1, 1, 1) && factors(2, 1, 1); }
    bool p422() const { return count == 3 && factors(0, 2, 1) && factors(1, 1, 1) && factors(2, 1, 1); }
    bool q420() const {
        return count == 4 && factors(0, 2, 2) && factors(1, 1, 1) && factors(2, 1, 1) && factors(3, 2, 2);
    }
    bool q422() const {
        return count == 4 && factors(0, 2, 1) && factors(1, 1, 1) && factors(2, 1, 1) && factors(3, 2, 1);
    }
};

// Installed when no member serves the combination: writes nothing and says so.
JPEG_STATUS refuse_output(JPEG_PROPERTIES* /*props*/, int32_t /*mcu_col*/, int32_t /*mcu_row*/) {
    return STATUS_INVALID_PROPERTIES;
}

void install(JPEG_PROPERTIES* props, OUTPUT_MEMBER member) {
    if (props->stage_table != nullptr)
        props->stage_table->active_output_driver = member_entry(member, props->processor_variant);
}

// Only a full-scale image request hands MCUs to the installed routine; parameter,
// table and thumbnail requests decode no scan, the reduced sizes have writers of
// their own, and coefficient output writes no pixels.
bool writes_full_scale_pixels(const JPEG_PROPERTIES* props) {
    const REQUEST_KIND kind = request_kind(props->io_mode);
    return reads_image(kind) && kind.scale == 1 && props->coef_output == nullptr;
}

OUTPUT_MEMBER general_writer(const JPEG_PROPERTIES* props) {
    return props->progressive_scans != 0 ? MEMBER_PROGRESSIVE_GENERAL : MEMBER_SEQUENTIAL_GENERAL;
}

// The member for a layout with both upsampling and colour conversion. Fixed
// members are used with replication only; the triangle filter needs the general
// writer, and other filter values have no routine.
OUTPUT_MEMBER choose_upsample_convert(const JPEG_PROPERTIES* props, const SAMPLING& s, int32_t n, int32_t c,
                                      COLOR_SPACE d, int32_t* path) {
    auto fast = [&](int32_t code, OUTPUT_MEMBER member) {
        if (props->upsample_filter == 0) {
            *path = code;
            return member;
        }
        return props->upsample_filter == 1 ? MEMBER_CONVERT_GENERAL : MEMBER_NONE;
    };
    if (n == 3 && c == 3 && d == CS_RGB) {
        if (s.p420()) return fast(3, MEMBER_CONVERT_YCC420_RGB);
        if (s.p422()) return fast(5, MEMBER_CONVERT_YCC422_RGB);
        return MEMBER_CONVERT_GENERAL;
    }
    if (n == 3 && c == 3 && d == CS_BGR) {
        if (s.p420()) return fast(4, MEMBER_CONVERT_YCC420_BGR);
        if (s.p422()) return fast(6, MEMBER_CONVERT_YCC422_BGR);
        return MEMBER_CONVERT_GENERAL;
    }
    if (n == 3 && c == 4 && d == CS_QUAD) {
        if (s.p420()) return fast(8, MEMBER_CONVERT_YCC420_QUAD);
        if (s.p422()) return fast(9, MEMBER_CONVERT_YCC422_QUAD);
        return MEMBER_CONVERT_GENERAL;
    }
    if (n == 4 && c == 4 && d == CS_QUAD) {
        if (s.q422()) return fast(12, MEMBER_CONVERT_YCCA422_QUAD);
        if (s.q420()) return fast(11, MEMBER_CONVERT_YCCA420_QUAD);
        return MEMBER_CONVERT_GENERAL;
    }
    return MEMBER_NONE;
}

OUTPUT_MEMBER choose_upsample_only(const JPEG_PROPERTIES* props, const SAMPLING& s, int32_t n, int32_t c,
                                   COLOR_SPACE d, int32_t* path) {
    if (n == 3 && c == 3 && d != CS_BGR && (s.p420() || s.p422())) {
        *path = s.p420() ? 16 : 17;
        if (props->upsample_filter == 0) return s.p420() ? MEMBER_COPY_420 : MEMBER_COPY_422;
        return props->upsample_filter == 1 ? general_writer(props) : MEMBER_NONE;
    }
    // Two components (a raw layout) take the general writer too, as they do at
    // reduced scale and in scans of their own.
    if (n == 2 || (n == 3 && (c == 1 || c == 3 || c == 4)) || (n == 4 && (c == 3 || c == 4)))
        return general_writer(props);
    return MEMBER_NONE;
}

OUTPUT_MEMBER choose_convert_only(int32_t n, int32_t c, COLOR_SPACE d, int32_t* path) {
    if (n == 3 && c == 3 && d == CS_RGB) return *path = 1, MEMBER_CONVERT_YCC444_RGB;
    if (n == 3 && c == 3 && d == CS_BGR) return *path = 2, MEMBER_CONVERT_YCC444_BGR;
    if (n == 3 && c == 4 && d == CS_QUAD) return *path = 7, MEMBER_CONVERT_YCC444_QUAD;
    if (n == 4 && c == 4 && d == CS_QUAD) return *path = 10, MEMBER_CONVERT_YCCA444_QUAD;
    return MEMBER_NONE;
}

OUTPUT_MEMBER choose_plain(const JPEG_PROPERTIES* props, const SAMPLING& s, int32_t n, int32_t c, COLOR_SPACE d,
                           int32_t* path) {
    if (n == 3 && c == 2) {
        if (!s.p422()) return MEMBER_NONE;
        *path = 19;
        return MEMBER_PACK_YCC422;
    }
    // Without the upsampling flag a subsampled layout reaches here only for a
    // luminance/chrominance DIB. The 8x8 copy members would lay its 16-pixel MCUs
    // out as 8-pixel ones; the general writer replicates the chroma instead.
    if (!s.all_1x1()) return (n == 3 && c <= 4) ? general_writer(props) : MEMBER_NONE;
    if (n == 1) return c == 1 ? MEMBER_COPY_GRAY : c == 3 ? MEMBER_SPREAD_GRAY : MEMBER_COPY_GENERAL;
    if (n == 2) return MEMBER_COPY_GENERAL;
    if (n == 3 && c == 1) return MEMBER_COPY_GENERAL;
    if (n == 3 && c == 3) {
        if (d == CS_BGR) return MEMBER_COPY_GENERAL;
        *path = 15;
        return MEMBER_COPY_444;
    }
    if (n == 3 && c == 4) {
        if (d != CS_QUAD) return MEMBER_COPY_GENERAL;
        *path = 13;
        return MEMBER_COPY_444_QUAD;
    }
    if (n == 4 && c == 3) return MEMBER_COPY_GENERAL;
    if (n == 4 && c == 4) return *path = 14, MEMBER_COPY_4444_QUAD;
    return MEMBER_NONE;
}

}  // namespace

OutputDriverRoutine member_entry(OUTPUT_MEMBER member, int32_t variant) {
    switch (member) {
        case MEMBER_CONVERT_GENERAL: return &convert_general;
        case MEMBER_SEQUENTIAL_GENERAL: return &output_sequential_general;
        case MEMBER_PROGRESSIVE_GENERAL: return &output_progressive_general;
        case MEMBER_YCC_SCAN: return &output_ycc_scan;
        case MEMBER_COPY_GENERAL: return &copy_general;
        case MEMBER_COPY_GRAY: return &copy_gray;
        case MEMBER_COPY_444: return &copy_444;
        case MEMBER_SPREAD_GRAY: return choose_spread_gray(variant);
#define VANTOREL_ENTRY(id, name, layout, format, word, generic) \
    case id: return &name;
        VANTOREL_FIXED_MEMBERS(VANTOREL_ENTRY)
#undef VANTOREL_ENTRY
        default: return &refuse_output;
    }
}

OUTPUT_MEMBER choose_output_member(const JPEG_PROPERTIES* props, int32_t* path) {
    *path = 0;
    const FRAME_INFO& frame = props->frame;
    const int32_t n = frame.component_count;
    if (n < 1 || n > 255 || frame.components == nullptr) return MEMBER_NONE;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t h = frame.components[i].h_samp, v = frame.components[i].v_samp;
        if (h < 1 || h > 4 || v < 1 || v > 4) return MEMBER_NONE;
    }
    const COLOR_SPACE jc = props->jpeg_color;
    const COLOR_SPACE d = props->dib_color;
    const int32_t c = props->dib_channels;
    const SAMPLING s{n, frame.components};
    if (n == 3 && jc == CS_YCBCR && d == CS_YCBCR && !s.p422()) return MEMBER_NONE;
    if (props->multi_scan == 1 && props->progressive_scans == 0) {
        // The packed two-byte layout exists for 4:2:2 frames only, as for one
        // scan; other channel counts take the general writer, which keeps every
        // byte inside the pixel.
        if (d == CS_YCBCR && c == 2) return s.p422() ? MEMBER_YCC_SCAN : MEMBER_NONE;
        return MEMBER_SEQUENTIAL_GENERAL;
    }
    if (props->needs_upsampling && props->needs_color_conversion) return choose_upsample_convert(props, s, n, c, d, path);
    if (props->needs_upsampling) return choose_upsample_only(props, s, n, c, d, path);
    if (props->needs_color_conversion) return choose_convert_only(n, c, d, path);
    return choose_plain(props, s, n, c, d, path);
}

JPEG_STATUS select_output_routines(JPEG_PROPERTIES* props) {
    FRAME_INFO& frame = props->frame;
    const int32_t n = frame.component_count;
    // Whatever happens below, no routine chosen for an earlier layout survives.
    install(props, MEMBER_NONE);
    props->output_path = 0;
    props->needs_upsampling = 0;
    if (n < 1 || n > 255) return STATUS_ERROR_COMP;
    if (frame.components == nullptr) return STATUS_INVALID_PROPERTIES;

    const COLOR_SPACE jc = props->jpeg_color;
    const COLOR_SPACE d = props->dib_color;
    props->needs_color_conversion =
        (jc == CS_RGB || jc == CS_GRAY || jc == CS_QUAD || jc == CS_OTHER || d == CS_GRAY || d == CS_YCBCR) ? 0 : 1;

    // A lone component is never interleaved: each of its MCUs is one block whatever
    // its sampling factors say, so it is treated as the 1x1 component it really is.
    if (n == 1) {
        frame.components[0].h_samp = 1;
        frame.components[0].v_samp = 1;
    }
    int32_t max_h = 0, max_v = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t h = frame.components[i].h_samp;
        const int32_t v = frame.components[i].v_samp;
        // Factors outside 1..4 cannot come from a valid frame header; refusing
        // them keeps every MCU within the 32x32 work plane.
        if (h < 1 || h > 4 || v < 1 || v > 4) return STATUS_INVALID_PROPERTIES;
        if (h > max_h) max_h = h;
        if (v > max_v) max_v = v;
        if (h != 1 || v != 1) props->needs_upsampling = d == CS_YCBCR ? 0 : 1;
    }
    frame.max_h_sampling = max_h;
    frame.max_v_sampling = max_v;

    frame.mcu_width = props->multi_scan == 1 ? 8 : 8 * max_h;
    frame.mcu_height = props->multi_scan == 1 ? 8 : 8 * max_v;
    const int64_t width = props->jpeg_width > 0 ? props->jpeg_width : 0;
    const int64_t height = props->jpeg_height > 0 ? props->jpeg_height : 0;
    const int64_t per_row = (width + 8 * max_h - 1) / (8 * max_h);
    const int64_t rows = (height + 8 * max_v - 1) / (8 * max_v);
    frame.mcus_per_row = static_cast<int32_t>(per_row);
    props->mcus_per_row = static_cast<int32_t>(per_row);
    props->mcu_rows = static_cast<int32_t>(rows);
    frame.mcu_count = static_cast<int32_t>(per_row * rows);

    const SAMPLING s{n, frame.components};
    if (n == 3 && jc == CS_YCBCR && d == CS_YCBCR && !s.p422()) return STATUS_INVALID_PROPERTIES;

    int32_t path = 0;
    const OUTPUT_MEMBER chosen = choose_output_member(props, &path);
    props->output_path = path;
    if (chosen == MEMBER_NONE) return writes_full_scale_pixels(props) ? STATUS_INVALID_PROPERTIES : STATUS_SUCCESS;
    install(props, chosen);
    return STATUS_SUCCESS;
}

}  // namespace vantorel
