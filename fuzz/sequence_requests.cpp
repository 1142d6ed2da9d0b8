// Running one episode of requests on a record the way a caller does, and
// telling two answers to the same episode apart.
#include "sequence_requests.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vantorel::fuzz {

namespace {

// For larger DIBs read leaves dib_hash at the zero its value-initialised ReadAnswer starts with,
// so the per-read comparison cannot see their pixels.
constexpr size_t kHashedDib = 32768;  // larger DIBs are compared at the end of each pass only

// Each byte is xored into the running value, which is then multiplied, wrapping modulo 2^64; an
// empty range returns the starting constant. The result only fingerprints a DIB after each read,
// so reads that leave different pixels most likely get different dib_hash values.
uint64_t hash_bytes(const uint8_t* data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

// Presets every byte to what untouched returns for its index and the inverted flag, so both
// records of a comparison start from identical buffer contents and any byte a read writes shows up
// against the preset pattern.
void fill_untouched(std::vector<uint8_t>* bytes, bool inverted = false) {
    for (size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = untouched(i, inverted);
}

// Any scale other than 2, 4 or 8, including 1, gets the full-size mode; for example, scale 4 from
// memory gives READ_IMAGE_QUARTER_BUFFER.
IO_MODE image_kind(int scale, bool file) {
    switch (scale) {
        case 2:
            return file ? READ_IMAGE_HALF_FILE : READ_IMAGE_HALF_BUFFER;
        case 4:
            return file ? READ_IMAGE_QUARTER_FILE : READ_IMAGE_QUARTER_BUFFER;
        case 8:
            return file ? READ_IMAGE_EIGHTH_FILE : READ_IMAGE_EIGHTH_BUFFER;
        default:
            return file ? READ_IMAGE_FILE : READ_IMAGE_BUFFER;
    }
}

// Every field a caller may set, as open_codec leaves it; the reported fields
// too, so that a read that reports nothing leaves the same values in both
// records of a comparison. The caller-visible defaults are taken from a record
// opened for the purpose.
void reset_caller_fields(JPEG_RECORD* r) {
    // Built on the first call and never deleted: a record is opened and closed at once only to
    // capture what open_codec sets, and the fuzz process aborts if that open fails.
    static const JPEG_RECORD* const opened = [] {
        auto* record = new JPEG_RECORD();
        if (open_codec(record) != STATUS_SUCCESS) std::abort();
        close_codec(record);
        return record;
    }();
    // Only the bytes laid out before props are copied wholesale; props is handled field by field
    // because it also holds state such as current_scan and kept_request, which run reads after
    // this reset to decide whether a scan is kept.
    std::memcpy(static_cast<void*>(r), opened, offsetof(JPEG_RECORD, props));
    JPEG_PROPERTIES& p = r->props;
    p.roi_left = p.roi_top = p.roi_right = p.roi_bottom = 0;
    p.interrupt_request = 0;
    // Restored to the opened record's value, not zeroed, since zero need not be the default
    // family.
    p.idct_family = opened->props.idct_family;
    p.upsample_filter = 0;
    p.coef_output = nullptr;
    p.reload_quant_tables = 0;
    p.reload_huff_tables = 0;
    // These entries point into EpisodeBuffers::raw, which is freed when the episode ends, so they
    // are cleared rather than left pointing at freed memory.
    for (RAW_QUANT_ENTRY& e : p.raw_quant) e = RAW_QUANT_ENTRY{};
    for (RAW_HUFF_ENTRY& e : p.raw_huff) e = RAW_HUFF_ENTRY{};
    // The comment pointer likewise points into an episode's own buffer and must not outlive it.
    p.jpeg_comment = nullptr;
    p.jpeg_comment_size = 0;
    p.progressive_scan_limit = 0;
}

// The caller's buffers of one episode: the memory streams (exactly their size),
// the comment buffer and the raw table buffers, all freed when it ends.
struct EpisodeBuffers {
    std::unique_ptr<uint8_t[]> stream, tables;
    std::vector<uint8_t> comment;
    // Stays empty unless a tables episode reloads tables, so every other episode's raw_tables
    // answer is empty.
    std::vector<uint8_t> raw;  // 4 x 128 quantisation bytes, then 8 x (16 + 256) Huffman bytes
};

// A record resumes a kept scan only for the very buffers it was kept with. A
// new episode's buffers are placed apart from those (`avoid`): the allocator
// may hand a freed block straight back, and whether a read resumes must not
// depend on it. The block found in the way is freed once another is held.
std::unique_ptr<uint8_t[]> copy_of(const std::vector<uint8_t>& bytes, const void* avoid) {
    // A zero-size request still yields a distinct block, so even an empty stream gets an address
    // that can be checked against the kept one.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    if (avoid != nullptr && copy.get() == avoid) {
        std::unique_ptr<uint8_t[]> apart(new uint8_t[bytes.size()]);
        copy.swap(apart);
    }
    // The copy is skipped for an empty input because data() may then be null.
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

// Same rule for a DIB vector: if the resized storage lands on the kept DIB, it is moved into held
// so that the second resize allocates while that block is still owned and must get another
// address; held frees it on return.
void resize_apart(std::vector<uint8_t>* v, size_t size, const void* avoid) {
    v->resize(size);
    if (avoid != nullptr && v->data() == avoid) {
        std::vector<uint8_t> held;
        held.swap(*v);
        v->resize(size);
    }
}

class EpisodeRun {
public:
    EpisodeRun(JPEG_RECORD* r, const Episode& e, const EpisodeInput& in) : r_(r), e_(e), in_(in) {}

    // Order: reset the caller fields, copy the inputs into new buffers placed apart from what a
    // kept scan points at, run the reads of the episode's kind, then copy the comment and raw
    // buffers into the answer.
    EpisodeAnswer run() {
        reset_caller_fields(r_);
        // A kept scan remembers the stream buffer and DIB it was started with; only those two
        // addresses are avoided, the tables buffer is not.
        const bool kept = r_->props.current_scan != nullptr;
        buffers_.stream = copy_of(*in_.bytes, kept ? r_->props.kept_request.jpeg_buffer : nullptr);
        if (in_.tables != nullptr) buffers_.tables = copy_of(*in_.tables, nullptr);
        kept_dib_ = kept ? r_->props.kept_request.dib_pixels : nullptr;
        // With no capacity the comment vector stays empty, and set_comment then passes a null
        // pointer with size 0.
        if (e_.comment_capacity > 0) {
            buffers_.comment.resize(e_.comment_capacity);
            fill_untouched(&buffers_.comment);
        }
        switch (e_.kind) {
            case EpisodeKind::kParams:
                params();
                break;
            case EpisodeKind::kThumbnail:
                thumbnail();
                break;
            case EpisodeKind::kTables:
                tables();
                break;
            case EpisodeKind::kImage:
                image();
                break;
        }
        // Copied after all reads, so the answer holds what the last read left in these buffers,
        // for byte-for-byte comparison.
        answer_.comment = buffers_.comment;
        answer_.raw_tables = buffers_.raw;
        // A careful caller lets go of everything it handed over.
        reset_caller_fields(r_);
        // The answer is moved out, so each EpisodeRun is meant to be run once, as run_episode
        // does.
        return std::move(answer_);
    }

private:
    // Both the path and the memory buffer are set on every read; the read mode decides which is
    // used. The size is narrowed to int32_t.
    void point_at_stream() {
        r_->jpeg_path = in_.path;
        r_->jpeg_buffer = buffers_.stream.get();
        r_->jpeg_buffer_size = static_cast<int32_t>(in_.bytes->size());
    }

    // The size is the capacity even when it is 0; after a read the field holds whatever size the
    // read reported, which read copies into comment_size.
    void set_comment() {
        r_->props.jpeg_comment = buffers_.comment.empty() ? nullptr : buffers_.comment.data();
        r_->props.jpeg_comment_size = e_.comment_capacity;
    }

    // Snapshots every reported field right after the call, so each read keeps its own report even
    // when later reads overwrite the record. The hash covers dib_ as it stands; before any DIB
    // exists, as in a leading parameters read, dib_hash stays 0.
    JPEG_STATUS read(IO_MODE kind) {
        const JPEG_STATUS status = read_image(r_, kind);
        ReadAnswer a{};
        a.kind = kind;
        a.status = status;
        a.jpeg_width = r_->jpeg_width;
        a.jpeg_height = r_->jpeg_height;
        a.jpeg_channels = r_->jpeg_channels;
        a.jpeg_color = r_->jpeg_color;
        a.dib_color = r_->dib_color;
        a.jpeg_subsampling = r_->jpeg_subsampling;
        a.dib_channels = r_->dib_channels;
        a.thumb_width = r_->thumb_width;
        a.thumb_height = r_->thumb_height;
        a.needs_color_conversion = r_->needs_color_conversion;
        a.needs_upsampling = r_->needs_upsampling;
        a.roi[0] = r_->props.roi_left;
        a.roi[1] = r_->props.roi_top;
        a.roi[2] = r_->props.roi_right;
        a.roi[3] = r_->props.roi_bottom;
        a.comment_size = r_->props.jpeg_comment_size;
        if (!dib_.empty() && dib_.size() <= kHashedDib) a.dib_hash = hash_bytes(dib_.data(), dib_.size());
        answer_.reads.push_back(a);
        return status;
    }

    // The parameters read a caller makes first; false when it failed.
    bool params_read() {
        point_at_stream();
        set_comment();
        // The parameters read uses params_family, while image passes later set family; an episode
        // may give them different values.
        r_->props.idct_family = e_.params_family;
        r_->props.upsample_filter = e_.smooth ? 1 : 0;
        // Only a negative status counts as failure; zero and positive statuses let the episode go
        // on.
        return read(e_.file ? READ_PARAMS_FILE : READ_PARAMS_BUFFER) >= 0;
    }

    void params() { params_read(); }

    void thumbnail() {
        // A failed leading parameters read ends the episode with no picture, so pictures and
        // pass_status stay empty.
        if (e_.with_params && !params_read()) return;
        // The thumbnail DIB is always three channels with no pad; for example, 160x120 gives 160 *
        // 3 * 120 = 57600 bytes.
        dib_.resize(static_cast<size_t>(e_.thumb_width) * 3 * e_.thumb_height);
        fill_untouched(&dib_);
        point_at_stream();
        set_comment();
        r_->dib_pixels = dib_.data();
        r_->dib_width = e_.thumb_width;
        r_->dib_height = e_.thumb_height;
        r_->dib_channels = 3;
        r_->dib_color = e_.layout.dib_color;
        const JPEG_STATUS status = read(e_.file ? READ_THUMBNAIL_FILE : READ_THUMBNAIL_BUFFER);
        // The DIB is recorded whatever the status, so a failed read's partly written picture is
        // still compared.
        answer_.pictures.push_back(dib_);
        answer_.pass_status.push_back(status);
    }

    void tables() {
        // The tables-only stream, then the abbreviated image stream on the same record.
        r_->jpeg_path = in_.tables_path;
        r_->jpeg_buffer = buffers_.tables.get();
        r_->jpeg_buffer_size = static_cast<int32_t>(in_.tables->size());
        set_comment();
        r_->props.idct_family = e_.params_family;
        // Layout: quantisation table i at i * 128; Huffman table i has its counts at 512 + i * 272
        // and its values 16 bytes later. For example, table 2's counts are at 1056 and its values
        // at 1072.
        if (e_.reload_quant || e_.reload_huff) {
            buffers_.raw.resize(4 * 128 + 8 * (16 + 256));
            fill_untouched(&buffers_.raw);
            for (int i = 0; i < 4; ++i) r_->props.raw_quant[i].buffer = buffers_.raw.data() + i * 128;
            for (int i = 0; i < 8; ++i) {
                uint8_t* base = buffers_.raw.data() + 4 * 128 + i * (16 + 256);
                r_->props.raw_huff[i].counts = base;
                r_->props.raw_huff[i].values = base + 16;
            }
        }
        // A failed tables read ends the episode before any scans are read.
        if (read(e_.file ? READ_TABLES_FILE : READ_TABLES_BUFFER) < 0) return;
        // A tables read has no frame to report; what it leaves in the reported
        // fields is no input of the scans read.
        r_->jpeg_width = r_->jpeg_height = 0;
        r_->jpeg_subsampling = SUBSAMPLE_2X2;
        // The reload flags are set only now, so the tables read itself runs with them cleared by
        // the reset.
        r_->props.reload_quant_tables = e_.reload_quant ? 1 : 0;
        r_->props.reload_huff_tables = e_.reload_huff ? 1 : 0;
        image_passes(e_.file ? READ_SCANS_FILE : READ_SCANS_BUFFER);
    }

    void image() {
        if (e_.with_params && !params_read()) return;
        // The mode is chosen from scale and route; a failed leading parameters read stops here
        // with no picture.
        image_passes(image_kind(e_.scale, e_.file));
    }

    void set_region(const MCU_RECT& region) {
        r_->props.roi_left = region.left;
        r_->props.roi_top = region.top;
        r_->props.roi_right = region.right;
        r_->props.roi_bottom = region.bottom;
    }

    // Two passes only when there are at least two regions, each reading its region into a freshly
    // sized DIB; with one region or none, there is a single pass.
    void image_passes(IO_MODE kind) {
        const int passes = e_.region_count > 1 ? 2 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const DibShape shape = dib_shape(e_, in_, pass);
            // Only pass 0's DIB is kept apart from the kept scan's DIB.
            resize_apart(&dib_, shape.bytes(), pass == 0 ? kept_dib_ : nullptr);
            fill_untouched(&dib_, e_.inverted_fill);
            point_at_stream();
            set_comment();
            r_->dib_pixels = dib_.data();
            r_->dib_width = shape.width;
            // Bottom-up DIBs are passed with a negative height; for example, 64 rows bottom-up
            // gives dib_height -64.
            r_->dib_height = shape.bottom_up ? -shape.height : shape.height;
            r_->dib_row_pad = shape.pad;
            r_->dib_channels = shape.channels;
            r_->dib_color = e_.layout.dib_color;
            r_->dib_subsampling = 0;
            r_->jpeg_color = e_.layout.jpeg_color;
            r_->jpeg_channels = in_.components;
            r_->props.idct_family = e_.family;
            r_->props.upsample_filter = e_.smooth ? 1 : 0;
            // regions[pass] is read only when regions exist; with one region there is one pass, so
            // regions[1] is not used.
            const MCU_RECT region = e_.region_count > 0 ? e_.regions[pass] : MCU_RECT{0, 0, 0, 0};
            // Between interrupted reads a caller asks for its region again: a read
            // that stops early leaves the extent it reached in the region fields.
            auto step = [&](bool interrupt) {
                set_region(region);
                r_->props.interrupt_request = interrupt ? 1 : 0;
                return read(kind);
            };
            JPEG_STATUS status = STATUS_SUCCESS;
            int reads = 0;
            // With step_reads 3, the loop makes interrupted reads while ++reads stays below 3, so
            // at most three are made; kSomeThenFinish then adds a fourth, uninterrupted read if
            // the third was still interrupted. A step_reads of 0 or 1 still makes one interrupted
            // read, as the do-while runs once.
            switch (e_.steps) {
                case Steps::kOne:
                    status = step(false);
                    break;
                case Steps::kToEnd:
                    do status = step(true);
                    while (status == STATUS_INTERRUPT_SUCCESS && ++reads < kMaxInterruptedReads);
                    // After kMaxInterruptedReads interrupted reads, one uninterrupted read
                    // finishes the picture.
                    if (status == STATUS_INTERRUPT_SUCCESS) status = step(false);
                    break;
                case Steps::kSomeThenFinish:
                case Steps::kSomeThenAbandon:
                    do status = step(true);
                    while (status == STATUS_INTERRUPT_SUCCESS && ++reads < e_.step_reads);
                    if (status == STATUS_INTERRUPT_SUCCESS && e_.steps == Steps::kSomeThenFinish) status = step(false);
                    break;
            }
            answer_.pictures.push_back(dib_);
            answer_.pass_status.push_back(status);
            // Only the last pass run decides this; an abandoned read may leave a kept scan that
            // the next episode's buffers are placed apart from.
            answer_.abandoned = status == STATUS_INTERRUPT_SUCCESS;
            // An error or an abandoned pass stops before the second region, so pictures can have
            // fewer entries than passes.
            if (status < 0 || answer_.abandoned) return;
        }
    }

    JPEG_RECORD* r_;
    const Episode& e_;
    const EpisodeInput& in_;
    EpisodeBuffers buffers_;
    std::vector<uint8_t> dib_;
    const uint8_t* kept_dib_ = nullptr;  // the DIB of the scan the record keeps
    EpisodeAnswer answer_;
};

// snprintf truncates the text to 319 characters should the fields ever need more.
std::string read_fields(const ReadAnswer& a) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "status %d, %dx%d, %d components, jpeg_color %d, subsampling %d, dib %d/%d channels, "
                  "thumbnail %ux%u, flags %u/%u, region fields %d,%d,%d,%d, comment size %u, dib hash %016llx",
                  a.status, a.jpeg_width, a.jpeg_height, a.jpeg_channels, a.jpeg_color, a.jpeg_subsampling, a.dib_color,
                  a.dib_channels, a.thumb_width, a.thumb_height, a.needs_color_conversion, a.needs_upsampling, a.roi[0],
                  a.roi[1], a.roi[2], a.roi[3], a.comment_size, static_cast<unsigned long long>(a.dib_hash));
    return text;
}

// kOne adds nothing to a description; the trailing return covers values outside the enumeration.
const char* steps_name(Steps s) {
    switch (s) {
        case Steps::kOne:
            return "";
        case Steps::kToEnd:
            return ", interrupted reads to the end";
        case Steps::kSomeThenFinish:
            return ", interrupted reads then one that finishes";
        case Steps::kSomeThenAbandon:
            return ", interrupted reads then given up";
    }
    return "";
}

const char* color_name(COLOR_SPACE c) {
    switch (c) {
        case CS_RGB:
            return "RGB";
        case CS_BGR:
            return "BGR";
        case CS_YCBCR:
            return "YCbCr";
        case CS_GRAY:
            return "grey";
        case CS_QUAD:
            return "quad";
        case CS_YCC_QUAD:
            return "YCC quad";
        case CS_OTHER:
            return "other";
        default:
            return "?";
    }
}

}  // namespace

// Returns an empty string when the buffers are equal; b is the expected side. A size mismatch is
// reported without byte details. With stride 300 and 3 channels, a first difference at byte 1234
// is reported as row 4, byte 34, pixel 11.
std::string bytes_difference(const char* what, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                             size_t stride, int channels) {
    if (a.size() != b.size()) return std::string(what) + " sizes differ";
    size_t first = a.size(), count = 0;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (first == a.size()) first = i;
        ++count;
        const int d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
        if (d > largest) largest = d;
    }
    if (count == 0) return "";
    char text[320];
    if (stride > 0 && channels > 0) {
        std::snprintf(text, sizeof text,
                      "%s: %zu of %zu bytes differ (largest by %d), the first at row %zu, byte %zu (pixel %zu): "
                      "%u, where %u is expected",
                      what, count, a.size(), largest, first / stride, first % stride, first % stride / channels,
                      a[first], b[first]);
    } else {
        std::snprintf(text, sizeof text, "%s: %zu of %zu bytes differ, the first at %zu: %u, where %u is expected",
                      what, count, a.size(), first, a[first], b[first]);
    }
    return text;
}

// Without regions each side is divided by the scale and rounded up: width 1001 at scale 8 gives
// (1001 + 7) / 8 = 126. pass matters only with regions.
DibShape dib_shape(const Episode& e, const EpisodeInput& in, int pass) {
    DibShape s{};
    s.channels = e.layout.channels;
    s.pad = e.pad;
    s.bottom_up = e.bottom_up;
    if (e.region_count > 0) {
        const MCU_RECT& r = e.regions[pass];
        s.width = r.right - r.left;
        s.height = r.bottom - r.top;
    } else {
        s.width = (in.width + e.scale - 1) / e.scale;
        s.height = (in.height + e.scale - 1) / e.scale;
    }
    return s;
}

// A new EpisodeRun per call keeps its buffers and answer separate from every other episode.
EpisodeAnswer run_episode(JPEG_RECORD* record, const Episode& episode, const EpisodeInput& input) {
    return EpisodeRun(record, episode, input).run();
}

// Two episodes share a key only when every listed field matches, including both regions even when
// region_count is smaller.
std::string Episode::key() const {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%d %d %d %d %d %d %d %d %d %d,%d,%d,%d %d,%d,%d,%d %d,%d,%d %d %d %d %d %u %d %d %d %d %d",
                  static_cast<int>(kind), stream, file, with_params, params_family, family, smooth, scale, region_count,
                  regions[0].left, regions[0].top, regions[0].right, regions[0].bottom, regions[1].left, regions[1].top,
                  regions[1].right, regions[1].bottom, layout.jpeg_color, layout.dib_color, layout.channels, bottom_up,
                  pad, static_cast<int>(steps), step_reads, comment_capacity, reload_quant, reload_huff, thumb_width,
                  thumb_height, inverted_fill);
    return text;
}

std::string Episode::describe() const {
    char text[512];
    const char* route = file ? "file" : "memory";
    const std::string params = with_params ? std::string("parameters (") + route + ", " +
                                                 (params_family ? "direct" : "scaled") + " transforms), then "
                                           : "";
    const std::string comment =
        comment_capacity > 0 ? ", comment buffer of " + std::to_string(comment_capacity) + " bytes" : "";
    switch (kind) {
        case EpisodeKind::kParams:
            std::snprintf(text, sizeof text, "stream %d: parameters (%s, %s transforms%s)%s", stream, route,
                          params_family ? "direct" : "scaled", smooth ? ", smoothing" : "", comment.c_str());
            return text;
        case EpisodeKind::kThumbnail:
            std::snprintf(text, sizeof text, "stream %d: %sthumbnail (%s) into a %dx%d %s DIB%s", stream,
                          params.c_str(), route, thumb_width, thumb_height, color_name(layout.dib_color),
                          comment.c_str());
            return text;
        default:
            break;
    }
    std::string region;
    for (int k = 0; k < region_count; ++k) {
        region += (k ? " then " : ", region ") + std::to_string(regions[k].left) + "," +
                  std::to_string(regions[k].top) + "," + std::to_string(regions[k].right) + "," +
                  std::to_string(regions[k].bottom);
    }
    const std::string steps_text =
        steps_name(steps) + (steps == Steps::kSomeThenFinish || steps == Steps::kSomeThenAbandon
                                 ? " (" + std::to_string(step_reads) + ")"
                                 : std::string());
    // The c_str() pointers of the temporary strings stay valid until the end of this full
    // expression, so snprintf reads them safely; the text is cut at 511 characters.
    std::snprintf(text, sizeof text, "stream %d: %s%s (%s) 1/%d, %s transforms%s%s, %s %s into %s/%d%s%s%s%s%s", stream,
                  kind == EpisodeKind::kTables ? (std::string("tables (") + (params_family ? "direct" : "scaled") +
                                                  " transforms), then scans of the abbreviated stream")
                                                     .c_str()
                                               : params.c_str(),
                  kind == EpisodeKind::kTables ? "" : "image", route, scale, family ? "direct" : "scaled",
                  smooth ? ", smoothing" : "", region.c_str(), color_name(layout.jpeg_color), "stream",
                  color_name(layout.dib_color), layout.channels, bottom_up ? ", bottom-up" : "",
                  pad ? (", pad " + std::to_string(pad)).c_str() : "", steps_text.c_str(),
                  kind == EpisodeKind::kTables && (reload_quant || reload_huff)
                      ? (std::string(", reloading") + (reload_quant ? " quantisation" : "") +
                         (reload_huff ? " Huffman" : "") + " tables")
                            .c_str()
                      : "",
                  comment.c_str());
    return text;
}

// The answer as a comparison with `leniency` sees it.
ReadAnswer leniently(ReadAnswer a, const Leniency& leniency) {
    if (leniency.comment) {
        a.comment_size = 0;
        if (a.status == STATUS_COMMENT_BUFFER_ERROR) a.status = STATUS_SUCCESS;
    }
    if (leniency.tables_report && (a.kind == READ_TABLES_FILE || a.kind == READ_TABLES_BUFFER)) {
        a.jpeg_width = a.jpeg_height = a.jpeg_channels = 0;
        a.jpeg_subsampling = 0;
        a.jpeg_color = 0;
    }
    return a;
}

// Order of comparison: each read's fields, then the number of reads, then each pass's DIB, the
// comment buffer and the raw table buffers; the first difference found is returned, and an empty
// text and signature mean none.
Difference first_difference(const EpisodeAnswer& a, const EpisodeAnswer& b, const Episode& e, const EpisodeInput& in,
                            const Leniency& leniency) {
    // Reads are compared up to the shorter list first, so a differing read is reported ahead of a
    // count mismatch.
    const size_t reads = a.reads.size() < b.reads.size() ? a.reads.size() : b.reads.size();
    for (size_t i = 0; i < reads; ++i) {
        const ReadAnswer& x = a.reads[i];
        const ReadAnswer& y = b.reads[i];
        if (x == y) continue;
        // A read that failed for the comment on one record only ends the comparison.
        if (leniency.comment && (x.status == STATUS_COMMENT_BUFFER_ERROR) != (y.status == STATUS_COMMENT_BUFFER_ERROR))
            return {};
        if (leniently(x, leniency) == leniently(y, leniency)) continue;
        // The signature names the first differing field in this order; same status and comment
        // size but different region fields give, for example, "READ_IMAGE_BUFFER-extent".
        const char* what = x.status != y.status                           ? "status"
                           : x.comment_size != y.comment_size             ? "comment-size"
                           : std::memcmp(x.roi, y.roi, sizeof x.roi) != 0 ? "extent"
                           : x.dib_hash != y.dib_hash                     ? "dib"
                                                                          : "fields";
        return {"read " + std::to_string(i + 1) + " (" + kind_name(x.kind) + ") reports\n      " + read_fields(x) +
                    "\n    where a fresh record reports\n      " + read_fields(y),
                std::string(kind_name(x.kind)) + "-" + what};
    }
    if (a.reads.size() != b.reads.size()) {
        return {"the episode took " + std::to_string(a.reads.size()) + " reads here and " +
                    std::to_string(b.reads.size()) + " on a fresh record",
                "reads"};
    }
    // Only passes present in both answers are compared; a missing pass already shows as a
    // read-count or read difference.
    for (size_t p = 0; p < a.pictures.size() && p < b.pictures.size(); ++p) {
        size_t stride = 0;
        int channels = 3;
        if (e.kind == EpisodeKind::kImage || e.kind == EpisodeKind::kTables) {
            const DibShape shape = dib_shape(e, in, static_cast<int>(p));
            stride = shape.stride();
            channels = shape.channels;
        } else {
            // A thumbnail is always three channels, with a row stride of thumb_width * 3.
            stride = static_cast<size_t>(e.thumb_width) * 3;
        }
        const std::string d = bytes_difference(("DIB of pass " + std::to_string(p + 1)).c_str(), a.pictures[p],
                                               b.pictures[p], stride, channels);
        if (!d.empty()) return {d, "picture"};
    }
    // The comment buffer is skipped entirely under comment leniency.
    std::string d = leniency.comment ? "" : bytes_difference("comment buffer", a.comment, b.comment, 0, 0);
    if (!d.empty()) return {d, "comment"};
    d = bytes_difference("raw table buffers", a.raw_tables, b.raw_tables, 0, 0);
    return {d, d.empty() ? "" : "raw-tables"};
}

const char* kind_name(IO_MODE kind) {
    switch (kind) {
        case READ_PARAMS_FILE:
            return "READ_PARAMS_FILE";
        case READ_PARAMS_BUFFER:
            return "READ_PARAMS_BUFFER";
        case READ_IMAGE_FILE:
            return "READ_IMAGE_FILE";
        case READ_IMAGE_BUFFER:
            return "READ_IMAGE_BUFFER";
        case READ_TABLES_FILE:
            return "READ_TABLES_FILE";
        case READ_TABLES_BUFFER:
            return "READ_TABLES_BUFFER";
        case READ_SCANS_FILE:
            return "READ_SCANS_FILE";
        case READ_SCANS_BUFFER:
            return "READ_SCANS_BUFFER";
        case READ_IMAGE_HALF_FILE:
            return "READ_IMAGE_HALF_FILE";
        case READ_IMAGE_HALF_BUFFER:
            return "READ_IMAGE_HALF_BUFFER";
        case READ_IMAGE_QUARTER_FILE:
            return "READ_IMAGE_QUARTER_FILE";
        case READ_IMAGE_QUARTER_BUFFER:
            return "READ_IMAGE_QUARTER_BUFFER";
        case READ_IMAGE_EIGHTH_FILE:
            return "READ_IMAGE_EIGHTH_FILE";
        case READ_IMAGE_EIGHTH_BUFFER:
            return "READ_IMAGE_EIGHTH_BUFFER";
        case READ_THUMBNAIL_FILE:
            return "READ_THUMBNAIL_FILE";
        case READ_THUMBNAIL_BUFFER:
            return "READ_THUMBNAIL_BUFFER";
        // Any mode not listed gives "?".
        default:
            return "?";
    }
}

}  // namespace vantorel::fuzz
