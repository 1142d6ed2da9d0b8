// The sequence rule: a request's answer depends only on its own inputs and on
// what it continues (a tables request and the abbreviated stream after it; the
// parameters request of the same stream and its image request; an interrupted
// read and its resumption). Every request here is made on one record that has
// served other requests before it, and again on a freshly opened record (after
// the same continuation prefix); the two answers -- every status, every byte of
// a DIB pre-filled with a pattern, every reported field -- must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "support/front_streams.h"
#include "support/reference_jpeg.h"

namespace vantorel {
namespace {

// ---------------------------------------------------------------------------
// Streams

struct Stream {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string path;
    // What a caller learns from a parameters request on a fresh record.
    int width = 0;
    int height = 0;
    int channels = 0;
    COLOR_SPACE color = CS_YCBCR;
};

// Positions of the segments before the first scan: (marker offset, segment end).
std::vector<std::pair<size_t, size_t>> header_segments(const std::vector<uint8_t>& s) {
    std::vector<std::pair<size_t, size_t>> out;
    size_t at = 2;
    while (at + 4 <= s.size() && s[at] == 0xFF && s[at + 1] != 0xDA && s[at + 1] != 0xD9) {
        const size_t end = at + 2 + (static_cast<size_t>(s[at + 2]) << 8 | s[at + 3]);
        out.emplace_back(at, end);
        at = end;
    }
    return out;
}

// The stream with its first APP0 segment replaced by `app0` (the segments
// `extra` follow it).
std::vector<uint8_t> with_app0(const std::vector<uint8_t>& s, const std::vector<uint8_t>& app0,
                               const std::vector<uint8_t>& extra = {}) {
    for (const auto& [at, end] : header_segments(s)) {
        if (s[at + 1] != 0xE0) continue;
        std::vector<uint8_t> out(s.begin(), s.begin() + static_cast<long>(at));
        test::StreamBuilder b;
        b.segment(0xE0, app0).bytes(extra);
        out.insert(out.end(), b.data().begin(), b.data().end());
        out.insert(out.end(), s.begin() + static_cast<long>(end), s.end());
        return out;
    }
    return s;
}

// The same stream marked as extended sequential (SOF1): the same picture.
std::vector<uint8_t> as_extended(std::vector<uint8_t> s) {
    for (const auto& [at, end] : header_segments(s))
        if (s[at + 1] == 0xC0) s[at + 1] = 0xC1;
    return s;
}

// Every quantisation table rewritten with 16-bit steps (the same values):
// the same picture, from tables a baseline frame cannot carry.
std::vector<uint8_t> with_wide_tables(const std::vector<uint8_t>& s) {
    std::vector<uint8_t> out(s.begin(), s.begin() + 2);
    size_t copied = 2;
    for (const auto& [at, end] : header_segments(s)) {
        if (s[at + 1] != 0xDB) continue;
        out.insert(out.end(), s.begin() + static_cast<long>(copied), s.begin() + static_cast<long>(at));
        std::vector<uint8_t> body;
        for (size_t p = at + 4; p + 65 <= end;) {
            const bool wide = (s[p] >> 4) != 0;
            body.push_back(static_cast<uint8_t>(0x10 | (s[p] & 15)));
            for (int k = 0; k < 64; ++k) {
                const uint32_t v = wide ? (s[p + 1 + 2 * k] << 8 | s[p + 2 + 2 * k]) : s[p + 1 + k];
                body.push_back(static_cast<uint8_t>(v >> 8));
                body.push_back(static_cast<uint8_t>(v));
            }
            p += wide ? 129 : 65;
        }
        test::StreamBuilder b;
        b.segment(0xDB, body);
        out.insert(out.end(), b.data().begin(), b.data().end());
        copied = end;
    }
    out.insert(out.end(), s.begin() + static_cast<long>(copied), s.end());
    return as_extended(out);
}

// The stream without its segments of this marker code.
std::vector<uint8_t> without_segments(const std::vector<uint8_t>& s, uint8_t code) {
    std::vector<uint8_t> out(s.begin(), s.begin() + 2);
    size_t copied = 2;
    for (const auto& [at, end] : header_segments(s)) {
        if (s[at + 1] != code) continue;
        out.insert(out.end(), s.begin() + static_cast<long>(copied), s.begin() + static_cast<long>(at));
        copied = end;
    }
    out.insert(out.end(), s.begin() + static_cast<long>(copied), s.end());
    return out;
}

std::vector<uint8_t> comment(const std::string& text) {
    test::StreamBuilder b;
    b.segment(0xFE, std::vector<uint8_t>(text.begin(), text.end()));
    return b.data();
}

enum StreamIndex {
    kBaseline, kExtended, kProgressive, kProgressiveGray, kAdobeRgb, kCmyk, kYcck, kThumbnailed, kRestarts,
    kTables, kAbbreviated, kGray, kMultiScan, kWideTables, kWideTablesOnly, kWideAbbreviated, kCut, kCutRestarts,
    kTablesThenImage, kNoHuffman, kNoQuant, kStreamCount
};

// The streams every sequence draws from, each of another size, so that
// anything one stream leaves behind shows in the next.
const std::vector<Stream>* make_streams() {
    test::RawImage photo;
    if (!test::load_test_photo(&photo)) return nullptr;
    auto* streams = new std::vector<Stream>(kStreamCount);
    auto encode = [&](int index, const char* name, int w, int h, test::RefEncodeOptions o) {
        const int channels = o.color == test::RefColor::kGray                                        ? 1
                             : (o.color == test::RefColor::kCMYK || o.color == test::RefColor::kYCCK) ? 4
                                                                                                      : 3;
        std::string error;
        Stream& s = (*streams)[index];
        s.name = name;
        EXPECT_TRUE(test::ref_encode(test::crop_image(photo, 13 * index, 7 * index, w, h, channels), o, &s.bytes,
                                     &error))
            << name << ": " << error;
    };
    test::RefEncodeOptions o;
    encode(kBaseline, "baseline 4:2:0", 61, 45, o);
    test::set_sampling(&o, 2, 1);
    encode(kExtended, "extended 4:2:2", 50, 38, o);
    (*streams)[kExtended].bytes = as_extended((*streams)[kExtended].bytes);
    o = {};
    o.progressive = true;
    encode(kProgressive, "progressive 4:2:0", 57, 41, o);
    o.color = test::RefColor::kGray;
    encode(kProgressiveGray, "progressive grey", 40, 52, o);
    o = {};
    o.color = test::RefColor::kRGB;
    test::set_sampling(&o, 1, 1);
    encode(kAdobeRgb, "Adobe RGB", 44, 30, o);
    o = {};
    o.color = test::RefColor::kCMYK;
    encode(kCmyk, "CMYK", 36, 28, o);
    o.color = test::RefColor::kYCCK;
    encode(kYcck, "YCCK", 30, 22, o);
    o = {};
    test::set_sampling(&o, 1, 1);
    encode(kThumbnailed, "JFIF thumbnail, two comments", 48, 40, o);
    std::vector<uint8_t> thumb(5 * 4 * 3);
    for (size_t i = 0; i < thumb.size(); ++i) thumb[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<uint8_t> comments = comment("short");
    const std::vector<uint8_t> second = comment("a second comment, longer than the first");
    comments.insert(comments.end(), second.begin(), second.end());
    (*streams)[kThumbnailed].bytes =
        with_app0((*streams)[kThumbnailed].bytes, test::jfif_body(5, 4, thumb), comments);
    o = {};
    o.restart_blocks = 3;
    o.optimize = true;
    encode(kRestarts, "restart intervals", 70, 50, o);
    {
        o = {};
        o.quality = 75;
        std::string error;
        Stream& t = (*streams)[kTables];
        Stream& a = (*streams)[kAbbreviated];
        t.name = "tables only";
        a.name = "abbreviated";
        EXPECT_TRUE(test::ref_encode_abbreviated(test::crop_image(photo, 40, 30, 52, 44, 3), o, &t.bytes, &a.bytes,
                                                 &error))
            << error;
    }
    o = {};
    o.color = test::RefColor::kGray;
    encode(kGray, "grey", 33, 27, o);
    o = {};
    test::set_sampling(&o, 1, 1);
    o.separate_scans = true;
    encode(kMultiScan, "components in separate scans", 47, 35, o);
    o = {};
    o.quality = 40;
    encode(kWideTables, "16-bit tables", 40, 32, o);
    (*streams)[kWideTables].bytes = with_wide_tables((*streams)[kWideTables].bytes);

    {
        o = {};
        o.quality = 30;
        test::set_sampling(&o, 1, 2);
        std::string error;
        Stream& t = (*streams)[kWideTablesOnly];
        Stream& a = (*streams)[kWideAbbreviated];
        t.name = "16-bit tables only";
        a.name = "abbreviated, 16-bit tables";
        EXPECT_TRUE(test::ref_encode_abbreviated(test::crop_image(photo, 20, 60, 45, 37, 3), o, &t.bytes, &a.bytes,
                                                 &error))
            << error;
        t.bytes = with_wide_tables(t.bytes);
        a.bytes = as_extended(a.bytes);
    }
    // Streams cut inside their scan data: every request on them fails, and
    // what a failed request leaves must not shape the next one.
    (*streams)[kCut].name = "baseline cut short";
    (*streams)[kCut].bytes.assign((*streams)[kBaseline].bytes.begin(),
                                  (*streams)[kBaseline].bytes.begin() + (*streams)[kBaseline].bytes.size() * 2 / 3);
    (*streams)[kCutRestarts].name = "restart intervals cut short";
    (*streams)[kCutRestarts].bytes.assign(
        (*streams)[kRestarts].bytes.begin(),
        (*streams)[kRestarts].bytes.begin() + (*streams)[kRestarts].bytes.size() * 3 / 4);

    // A tables-only stream followed by the image in one input.
    {
        Stream& joined = (*streams)[kTablesThenImage];
        joined.name = "tables, then the abbreviated image";
        joined.bytes = (*streams)[kWideTablesOnly].bytes;
        const std::vector<uint8_t>& image = (*streams)[kWideAbbreviated].bytes;
        joined.bytes.insert(joined.bytes.end(), image.begin(), image.end());
    }

    // Streams that name tables they never define: the standard Huffman tables
    // are meant (as in motion-JPEG frames), and no quantisation table stands in
    // for a missing one. Whatever tables an earlier stream left must not fill in.
    o = {};
    test::set_sampling(&o, 2, 1);
    encode(kNoHuffman, "Huffman tables left out", 43, 33, o);
    (*streams)[kNoHuffman].bytes = without_segments((*streams)[kNoHuffman].bytes, 0xC4);
    o = {};
    encode(kNoQuant, "quantisation tables left out", 39, 29, o);
    (*streams)[kNoQuant].bytes = without_segments((*streams)[kNoQuant].bytes, 0xDB);

    for (int i = 0; i < kStreamCount; ++i) {
        Stream& s = (*streams)[i];
        s.path = test::write_scratch("sequence_" + std::to_string(i), s.bytes);
        test::Codec c;
        c->jpeg_buffer = s.bytes.data();
        c->jpeg_buffer_size = static_cast<int32_t>(s.bytes.size());
        if (read_image(&*c, READ_PARAMS_BUFFER) != STATUS_SUCCESS) continue;
        s.width = c->jpeg_width;
        s.height = c->jpeg_height;
        s.channels = c->jpeg_channels;
        s.color = c->jpeg_color;
    }
    // A parameters request stops at the end of the tables; the caller knows the
    // image from its own stream.
    Stream& joined = (*streams)[kTablesThenImage];
    const Stream& image = (*streams)[kWideAbbreviated];
    joined.width = image.width;
    joined.height = image.height;
    joined.channels = image.channels;
    joined.color = image.color;
    return streams;
}

const std::vector<Stream>* streams() {
    static const std::vector<Stream>* made = make_streams();
    return made;
}

// ---------------------------------------------------------------------------
// Requests and their answers

enum class Kind { kParams, kTables, kImage, kScans, kThumbnail };

struct Request {
    Kind kind = Kind::kImage;
    int stream = kBaseline;
    bool file = false;
    int scale = 1;
    int layout = 0;         // which of the DIB layouts the stream accepts
    int pad = 0;
    bool bottom_up = false;
    int roi[4] = {0, 0, 0, 0};  // sixteenths of the output picture; all 0: the whole
    int family = 1;
    int smooth = 0;
    int reads = 1;          // 1: one read; 0: interrupted reads until done; n > 1: n interrupted reads, then stop
    int comment = -1;       // capacity of the comment buffer; -1: no buffer
    bool raw_tables = false;  // a tables request copies its tables out
    bool reload = false;      // an image request reloads what the tables request copied
};

// A unit: one request, or a request and the one that continues it.
using Unit = std::vector<Request>;

std::string describe(const Request& q) {
    static const char* const kinds[] = {"params", "tables", "image", "scans", "thumbnail"};
    std::ostringstream out;
    out << kinds[static_cast<int>(q.kind)] << " of '" << (*streams())[q.stream].name << "' from "
        << (q.file ? "file" : "memory");
    if (q.scale != 1) out << " 1/" << q.scale;
    if (q.roi[2] != 0) out << " region " << q.roi[0] << "," << q.roi[1] << "-" << q.roi[2] << "," << q.roi[3] << "/16";
    out << " layout " << q.layout << " pad " << q.pad << (q.bottom_up ? " bottom-up" : "") << " family " << q.family
        << (q.smooth ? " smooth" : "");
    if (q.reads != 1) out << " reads " << q.reads;
    if (q.comment >= 0) out << " comment " << q.comment;
    if (q.raw_tables) out << " raw tables";
    if (q.reload) out << " reload";
    return out.str();
}

std::string describe(const Unit& u) {
    std::string out;
    for (const Request& q : u) out += (out.empty() ? "" : " then ") + describe(q);
    return out;
}

struct Layout {
    COLOR_SPACE color;
    int channels;
};

std::vector<Layout> layouts_for(const Stream& s) {
    switch (s.color) {
    case CS_GRAY: return {{CS_GRAY, 1}, {CS_BGR, 3}, {CS_QUAD, 4}};
    case CS_RGB: return {{CS_BGR, 3}, {CS_RGB, 3}, {CS_QUAD, 4}};
    case CS_QUAD:
    case CS_YCC_QUAD: return {{CS_QUAD, 4}};
    default: return {{CS_BGR, 3}, {CS_RGB, 3}, {CS_QUAD, 4}, {CS_GRAY, 1}};
    }
}

struct Answer {
    std::vector<int64_t> values;  // statuses, reported extents and fields, in order
    std::vector<uint8_t> dib;
    std::vector<uint8_t> comment;
    bool operator==(const Answer&) const = default;
};

// Where two answers part, in words.
std::string difference(const Answer& a, const Answer& b) {
    std::ostringstream out;
    for (size_t i = 0; i < std::max(a.values.size(), b.values.size()); ++i) {
        if (i >= a.values.size() || i >= b.values.size() || a.values[i] != b.values[i]) {
            out << "value " << i << ": " << (i < a.values.size() ? std::to_string(a.values[i]) : "none") << " vs "
                << (i < b.values.size() ? std::to_string(b.values[i]) : "none") << " (statuses/fields "
                << a.values.size() << " vs " << b.values.size() << ")";
            return out.str();
        }
    }
    if (a.dib.size() != b.dib.size()) return "DIB sizes differ";
    for (size_t i = 0; i < a.dib.size(); ++i) {
        if (a.dib[i] != b.dib[i]) {
            size_t count = 0;
            for (size_t j = i; j < a.dib.size(); ++j) count += a.dib[j] != b.dib[j];
            out << count << " of " << a.dib.size() << " DIB bytes differ, first at " << i << " (" << int{a.dib[i]}
                << " vs " << int{b.dib[i]} << ")";
            return out.str();
        }
    }
    return "the comment buffers differ";
}

// One record and the buffers its caller owns.
class Runner {
public:
    Runner() : record_(std::make_unique<JPEG_RECORD>()), arena_(kSlots * kSlotBytes) {
        std::memset(record_.get(), 0, sizeof(JPEG_RECORD));
        opened_ = open_codec(record_.get()) == STATUS_SUCCESS;
    }
    ~Runner() {
        if (opened_) close_codec(record_.get());
    }
    bool opened() const { return opened_; }

    Answer run(const Unit& unit) {
        Answer answer;
        for (const Request& q : unit) run(q, &answer);
        return answer;
    }

    // The answer to the unit's last request only.
    Answer run_last(const Unit& unit) {
        Answer answer;
        for (size_t i = 0; i < unit.size(); ++i) {
            if (i + 1 == unit.size()) answer = {};
            run(unit[i], &answer);
        }
        return answer;
    }

private:
    static constexpr size_t kSlots = 8;
    static constexpr size_t kSlotBytes = 96 * 96 * 4 + 4096;

    // Every request gets its DIB at another place, as a caller allocating anew
    // would: only the same request with the same DIB resumes an interrupted one.
    uint8_t* next_dib(size_t bytes) {
        slot_ = (slot_ + 1) % kSlots;
        uint8_t* dib = arena_.data() + slot_ * kSlotBytes;
        for (size_t i = 0; i < bytes; ++i) dib[i] = static_cast<uint8_t>(i * 131 + 17);
        return dib;
    }

    void run(const Request& q, Answer* answer) {
        const Stream& s = (*streams())[q.stream];
        JPEG_RECORD* r = record_.get();
        JPEG_PROPERTIES& p = r->props;
        // The caller's side of the request, as a caller that knows only this
        // request sets it. The input it does not use is left as it was.
        r->props_preset = 0;
        if (q.file)
            r->jpeg_path = s.path.c_str();
        else {
            r->jpeg_buffer = s.bytes.data();
            r->jpeg_buffer_size = static_cast<int32_t>(s.bytes.size());
        }
        const bool image = q.kind == Kind::kImage || q.kind == Kind::kScans;
        r->jpeg_color = image ? s.color : CS_YCBCR;
        r->jpeg_channels = image ? s.channels : 3;
        // needs_color_conversion and needs_upsampling are left as the last
        // request reported them, as a caller that never touches them leaves them.
        r->jpeg_width = r->jpeg_height = -7;
        r->jpeg_subsampling = -7;
        r->thumb_width = r->thumb_height = 77;
        r->dib_pixels = nullptr;
        r->dib_width = r->dib_height = r->dib_row_pad = 0;
        r->dib_channels = 3;
        r->dib_color = CS_BGR;
        r->dib_subsampling = 0;
        p.roi_left = p.roi_top = p.roi_right = p.roi_bottom = 0;
        p.idct_family = q.family;
        p.upsample_filter = q.smooth;
        p.interrupt_request = 0;
        p.coef_output = nullptr;
        comment_.assign(64, 0x5A);
        p.jpeg_comment = q.comment >= 0 ? comment_.data() : nullptr;
        p.jpeg_comment_size = q.comment >= 0 ? static_cast<uint32_t>(q.comment) : 0;
        if (!q.reload) {
            p.reload_quant_tables = p.reload_huff_tables = 0;
            for (int i = 0; i < 4; ++i) p.raw_quant[i].buffer = q.raw_tables ? raw_quant_[i] : nullptr;
            for (int i = 0; i < 8; ++i) {
                p.raw_huff[i].counts = q.raw_tables ? raw_counts_[i] : nullptr;
                p.raw_huff[i].values = q.raw_tables ? raw_values_[i] : nullptr;
            }
        } else {
            p.reload_quant_tables = p.reload_huff_tables = 1;
        }

        size_t dib_bytes = 0;
        IO_MODE kind = READ_PARAMS_BUFFER;
        switch (q.kind) {
        case Kind::kParams: kind = READ_PARAMS_BUFFER; break;
        case Kind::kTables: kind = READ_TABLES_BUFFER; break;
        case Kind::kScans: kind = READ_SCANS_BUFFER; break;
        case Kind::kThumbnail: kind = READ_THUMBNAIL_BUFFER; break;
        case Kind::kImage:
            kind = q.scale == 2 ? READ_IMAGE_HALF_BUFFER
                   : q.scale == 4 ? READ_IMAGE_QUARTER_BUFFER
                   : q.scale == 8 ? READ_IMAGE_EIGHTH_BUFFER
                                  : READ_IMAGE_BUFFER;
            break;
        }
        if (q.file) kind &= ~1;
        if (q.kind == Kind::kThumbnail) {
            r->dib_width = 8;
            r->dib_height = q.bottom_up ? -6 : 6;
            r->dib_row_pad = q.pad;
            r->dib_color = q.layout % 2 ? CS_BGR : CS_RGB;
            dib_bytes = static_cast<size_t>(8 * 3 + q.pad) * 6;
        } else if (image) {
            const std::vector<Layout> layouts = layouts_for(s);
            const Layout& l = layouts[static_cast<size_t>(q.layout) % layouts.size()];
            const int out_w = (s.width + q.scale - 1) / q.scale;
            const int out_h = (s.height + q.scale - 1) / q.scale;
            int w = out_w, h = out_h;
            if (q.roi[2] != 0) {
                p.roi_left = q.roi[0] * out_w / 16;
                p.roi_top = q.roi[1] * out_h / 16;
                p.roi_right = std::max(q.roi[2] * out_w / 16, p.roi_left + 1);
                p.roi_bottom = std::max(q.roi[3] * out_h / 16, p.roi_top + 1);
                w = p.roi_right - p.roi_left;
                h = p.roi_bottom - p.roi_top;
            }
            r->dib_color = l.color;
            r->dib_channels = l.channels;
            r->dib_width = w;
            r->dib_height = q.bottom_up ? -h : h;
            r->dib_row_pad = q.pad;
            dib_bytes = static_cast<size_t>(w * l.channels + q.pad) * h;
        }
        if (dib_bytes > 0) r->dib_pixels = next_dib(dib_bytes);
        const int32_t asked[4] = {p.roi_left, p.roi_top, p.roi_right, p.roi_bottom};

        JPEG_STATUS status;
        int reads = 0;
        do {
            if (q.reads != 1) {
                p.interrupt_request = 1;
                p.roi_left = asked[0];
                p.roi_top = asked[1];
                p.roi_right = asked[2];
                p.roi_bottom = asked[3];
            }
            status = read_image(r, kind);
            answer->values.push_back(status);
            if (status == STATUS_INTERRUPT_SUCCESS)
                for (int32_t v : {p.roi_left, p.roi_top, p.roi_right, p.roi_bottom}) answer->values.push_back(v);
            ++reads;
        } while (status == STATUS_INTERRUPT_SUCCESS && (q.reads == 0 || reads < q.reads) && reads < 20000);

        for (int64_t v : {int64_t{r->jpeg_width}, int64_t{r->jpeg_height}, int64_t{r->jpeg_channels},
                          int64_t{r->jpeg_color}, int64_t{r->jpeg_subsampling}, int64_t{r->thumb_width},
                          int64_t{r->thumb_height}, int64_t{r->dib_color}, int64_t{r->dib_channels}})
            answer->values.push_back(v);
        // Reported by a successful read that met a frame header; otherwise they
        // are what the caller left in them.
        if (status == STATUS_SUCCESS && p.awaiting_frame == 0) {
            answer->values.push_back(r->needs_color_conversion);
            answer->values.push_back(r->needs_upsampling);
        }
        if (status == STATUS_SUCCESS && !image) {
            for (int64_t v : {int64_t{p.jfif_present}, int64_t{p.jfif_version}, int64_t{p.adobe_present},
                              int64_t{p.adobe_transform}})
                answer->values.push_back(v);
        }
        if (q.comment >= 0) {
            answer->values.push_back(p.jpeg_comment_size);
            answer->comment = comment_;
        }
        if (dib_bytes > 0) answer->dib.insert(answer->dib.end(), r->dib_pixels, r->dib_pixels + dib_bytes);
    }

    std::unique_ptr<JPEG_RECORD> record_;
    bool opened_ = false;
    std::vector<uint8_t> arena_;
    size_t slot_ = 0;
    std::vector<uint8_t> comment_;
    uint8_t raw_quant_[4][128] = {};
    uint8_t raw_counts_[8][16] = {};
    uint8_t raw_values_[8][256] = {};
};

// ---------------------------------------------------------------------------
// The units every stream is asked

Request make(Kind kind, int stream, bool file) {
    Request q;
    q.kind = kind;
    q.stream = stream;
    q.file = file;
    return q;
}

Request region(Request q, int l, int t, int r, int b) {
    q.roi[0] = l;
    q.roi[1] = t;
    q.roi[2] = r;
    q.roi[3] = b;
    return q;
}

std::vector<Unit> units_of(int s) {
    std::vector<Unit> units;
    auto image = [s](bool file) { return make(Kind::kImage, s, file); };
    if (s == kTables || s == kWideTablesOnly) return units;
    if (s == kAbbreviated || s == kWideAbbreviated) {
        // An abbreviated stream is read after the tables request that goes with it.
        const int tables_stream = s == kAbbreviated ? kTables : kWideTablesOnly;
        Request tables = make(Kind::kTables, tables_stream, false);
        units.push_back({tables, image(false)});
        Request raw = make(Kind::kTables, tables_stream, true);
        raw.raw_tables = true;
        Request reload = region(image(true), 2, 3, 14, 12);
        reload.reload = true;
        units.push_back({raw, reload});
        Request scans = make(Kind::kScans, s, false);
        scans.layout = 1;
        scans.family = 0;
        units.push_back({tables, scans});
        Request stepped = image(false);
        stepped.reads = 0;
        stepped.smooth = 1;
        units.push_back({tables, stepped});
        return units;
    }

    Request q = make(Kind::kParams, s, false);
    q.comment = 64;
    units.push_back({q});
    q = make(Kind::kParams, s, true);
    q.comment = 8;
    units.push_back({q});
    q = make(Kind::kThumbnail, s, false);
    units.push_back({q});
    q = make(Kind::kThumbnail, s, true);
    q.layout = 1;
    q.pad = 1;
    q.bottom_up = true;
    units.push_back({q});
    q = make(Kind::kTables, s, true);
    units.push_back({q});

    units.push_back({image(false)});
    q = image(true);
    q.layout = 1;
    q.pad = 2;
    q.bottom_up = true;
    q.family = 0;
    units.push_back({q});
    q = image(false);
    q.scale = 2;
    q.smooth = 1;
    q.layout = 2;
    units.push_back({q});
    q = image(true);
    q.scale = 4;
    q.family = 0;
    units.push_back({q});
    q = image(false);
    q.scale = 8;
    q.layout = 3;
    units.push_back({q});
    q = image(true);
    q.scale = 2;
    units.push_back({q});

    units.push_back({region(image(false), 3, 5, 11, 14)});
    units.push_back({region(image(true), 0, 8, 16, 16)});
    q = region(image(false), 4, 0, 12, 8);
    q.scale = 2;
    units.push_back({q});
    q = region(image(true), 2, 2, 14, 14);
    q.smooth = 1;
    units.push_back({q});
    q = region(image(false), 6, 9, 16, 16);
    q.family = 0;
    q.pad = 3;
    units.push_back({q});
    // Regions of one file at one scale and filter, which lend one another their
    // kept scan; and a region that covers the whole picture.
    for (const auto& r : {std::array<int, 4>{0, 0, 8, 8}, {6, 6, 16, 16}, {9, 1, 15, 6}}) {
        q = region(image(true), r[0], r[1], r[2], r[3]);
        q.smooth = 1;
        units.push_back({q});
        q.smooth = 0;
        q.scale = 2;
        q.bottom_up = true;
        units.push_back({q});
    }
    units.push_back({region(image(false), 0, 0, 16, 16)});

    q = image(false);
    q.reads = 0;
    units.push_back({q});
    q = image(true);
    q.reads = 0;
    q.smooth = 1;
    units.push_back({q});
    q = region(image(true), 4, 4, 12, 12);
    q.reads = 0;
    units.push_back({q});
    q = image(true);
    q.reads = 3;  // abandoned with the scan kept, in the middle of an MCU row
    units.push_back({q});
    q = region(image(false), 0, 6, 16, 16);
    q.reads = 5;
    units.push_back({q});

    // The parameters request of a stream, and the image request that follows it.
    Request params = make(Kind::kParams, s, true);
    q = image(true);
    q.family = 0;
    units.push_back({params, q});
    units.push_back({params, region(image(true), 6, 6, 16, 16)});
    q = image(true);
    q.scale = 2;
    q.reads = 0;
    units.push_back({params, q});
    Request params_memory = make(Kind::kParams, s, false);
    q = image(false);
    q.scale = 4;
    units.push_back({params_memory, q});
    return units;
}

std::vector<Unit> all_units() {
    std::vector<Unit> units;
    for (int s = 0; s < kStreamCount; ++s)
        for (Unit& u : units_of(s)) units.push_back(std::move(u));
    return units;
}

// Each unit's answer on a fresh record.
class FreshAnswers {
public:
    explicit FreshAnswers(const std::vector<Unit>& units) : units_(units) {}
    const Answer& of(size_t i) {
        auto found = cache_.find(i);
        if (found != cache_.end()) return found->second;
        Runner fresh;
        EXPECT_TRUE(fresh.opened());
        return cache_[i] = fresh.run(units_[i]);
    }

private:
    const std::vector<Unit>& units_;
    std::map<size_t, Answer> cache_;
};

// Where the units before the n-th still lend it their tables: a unit ending
// with a tables request, and the parameters, thumbnail or tables requests after
// it (those of the abbreviated stream, as far as the record can tell). Returns
// the index in `order` where that prefix begins, or n when there is none.
size_t tables_prefix(const std::vector<Unit>& units, const std::vector<size_t>& order, size_t n) {
    for (size_t k = n; k-- > 0;) {
        const Unit& u = units[order[k]];
        if (u.back().kind == Kind::kTables) return k;
        for (const Request& q : u)
            if (q.kind != Kind::kParams && q.kind != Kind::kThumbnail && q.kind != Kind::kTables) return n;
    }
    return n;
}

// Runs the units in this order on one record; every answer must be the fresh
// one (after the tables it continues, if any). Reports at most a few differences.
void expect_fresh_answers(const std::vector<Unit>& units, const std::vector<size_t>& order, FreshAnswers& fresh,
                          int* reported) {
    Runner reused;
    ASSERT_TRUE(reused.opened());
    for (size_t n = 0; n < order.size(); ++n) {
        const Answer answer = reused.run(units[order[n]]);
        const size_t prefix = tables_prefix(units, order, n);
        Answer continued;
        if (prefix < n) {
            Runner after;
            for (size_t k = prefix; k < n; ++k) after.run(units[order[k]]);
            continued = after.run(units[order[n]]);
        }
        const Answer& expected = prefix < n ? continued : fresh.of(order[n]);
        if (answer == expected) continue;
        if (++*reported <= 8) {
            ADD_FAILURE() << "request " << n << ": " << describe(units[order[n]]) << "\n  after "
                          << (n > 0 ? describe(units[order[n - 1]]) : std::string("nothing")) << "\n  "
                          << difference(answer, expected);
        }
    }
}

const std::vector<Stream>* streams_or_skip() {
    const std::vector<Stream>* s = streams();
    return s;
}

#define REQUIRE_STREAMS()                                                                  \
    if (streams_or_skip() == nullptr) GTEST_SKIP() << "corpus not found beside the checkout"

TEST(SequenceRule, TheStreamsAreWhatTheyClaimToBe) {
    REQUIRE_STREAMS();
    const auto& s = *streams();
    for (const Stream& stream : s) {
        if (&stream == &s[kTables] || &stream == &s[kWideTablesOnly]) continue;
        EXPECT_GT(stream.width, 0) << stream.name;
    }
    EXPECT_EQ(s[kAdobeRgb].color, CS_RGB);
    EXPECT_EQ(s[kCmyk].color, CS_QUAD);
    EXPECT_EQ(s[kYcck].color, CS_YCC_QUAD);
    EXPECT_EQ(s[kGray].color, CS_GRAY);
}

// A long walk through every unit of every stream in a shuffled order, on one
// record: whatever came before, each answer is the fresh one.
TEST(SequenceRule, EveryRequestOnAReusedRecordAnswersAsOnAFreshOne) {
    REQUIRE_STREAMS();
    const std::vector<Unit> units = all_units();
    FreshAnswers fresh(units);
    std::mt19937 random(20240611);
    std::vector<size_t> order;
    for (int round = 0; round < 3; ++round) {
        std::vector<size_t> pass(units.size());
        for (size_t i = 0; i < pass.size(); ++i) pass[i] = i;
        std::shuffle(pass.begin(), pass.end(), random);
        order.insert(order.end(), pass.begin(), pass.end());
    }
    int reported = 0;
    expect_fresh_answers(units, order, fresh, &reported);
    EXPECT_EQ(reported, 0) << "requests answered otherwise than on a fresh record";
}

// Every unit of one stream after every unit of another (and of the same):
// the request kinds, inputs, scales, layouts and regions meet in every order.
TEST(SequenceRule, EveryOrderedPairOfRequestsAnswersAsOnAFreshRecord) {
    REQUIRE_STREAMS();
    const std::vector<Unit> units = all_units();
    FreshAnswers fresh(units);
    // One stream of each trait against another: baseline after progressive and
    // back, Adobe after JFIF, restarts after separate scans, and so on.
    const int pairs[][2] = {{kBaseline, kProgressive}, {kAdobeRgb, kThumbnailed}, {kRestarts, kMultiScan},
                            {kCmyk, kGray},            {kExtended, kWideTables}, {kAbbreviated, kYcck},
                            {kNoHuffman, kRestarts},   {kNoQuant, kAbbreviated}};
    int reported = 0;
    for (const auto& pair : pairs) {
        std::vector<size_t> mine;
        for (size_t i = 0; i < units.size(); ++i)
            if (units[i].back().stream == pair[0] || units[i].back().stream == pair[1]) mine.push_back(i);
        std::vector<size_t> order;
        for (size_t a : mine)
            for (size_t b : mine) {
                order.push_back(a);
                order.push_back(b);
            }
        expect_fresh_answers(units, order, fresh, &reported);
    }
    EXPECT_EQ(reported, 0) << "requests answered otherwise than on a fresh record";
}


// Runs the units in turn on one record; each answer must be a fresh record's.
void expect_each_answers_fresh(const std::vector<Unit>& sequence) {
    Runner reused;
    ASSERT_TRUE(reused.opened());
    for (size_t n = 0; n < sequence.size(); ++n) {
        Runner fresh;
        const Answer expected = fresh.run(sequence[n]);
        const Answer answer = reused.run(sequence[n]);
        EXPECT_TRUE(answer == expected) << "request " << n << ": " << describe(sequence[n]) << "\n  "
                                        << difference(answer, expected);
    }
}

Request image_of(int stream, bool file) { return make(Kind::kImage, stream, file); }

Request with_reads(Request q, int reads) {
    q.reads = reads;
    return q;
}

Request scaled(Request q, int scale) {
    q.scale = scale;
    return q;
}

// The whole picture once more after a region: the region's kept scan stood
// where the region ended, and the whole image was decoded from there, shifted up.
TEST(SequenceRule, AWholeImageAfterARegionIsTheWholePicture) {
    REQUIRE_STREAMS();
    for (bool file : {false, true}) {
        expect_each_answers_fresh({{region(image_of(kBaseline, file), 0, 8, 16, 16)}, {image_of(kBaseline, file)}});
        expect_each_answers_fresh({{scaled(region(image_of(kRestarts, file), 3, 5, 11, 14), 2)},
                                   {scaled(image_of(kRestarts, file), 2)}});
    }
}

// A region after an interrupted read left its scan in the middle of an MCU row:
// the region is the crop of the whole picture, not a continuation of that read.
TEST(SequenceRule, ARegionAfterAnInterruptedReadIsTheCropOfTheWhole) {
    REQUIRE_STREAMS();
    for (int stream : {kBaseline, kRestarts, kGray}) {
        for (bool file : {false, true}) {
            const Request whole = image_of(stream, file);
            const Request lower = region(whole, 5, 10, 14, 16);
            expect_each_answers_fresh({{with_reads(whole, 3)}, {lower}, {with_reads(whole, 2)}, {lower}});
            // And the crop itself, byte for byte.
            Runner runner;
            const Answer all = runner.run({whole});
            runner.run({with_reads(whole, 3)});
            const Answer part = runner.run({lower});
            const Stream& st = (*streams())[stream];
            const int channels = layouts_for(st)[0].channels;
            const int left = 5 * st.width / 16, top = 10 * st.height / 16, right = 14 * st.width / 16;
            const size_t row = static_cast<size_t>(right - left) * channels;
            ASSERT_EQ(part.values[0], STATUS_ROI_SUCCESS);
            for (int y = 0; y < st.height - top; ++y)
                ASSERT_EQ(std::memcmp(part.dib.data() + y * row,
                                      all.dib.data() + ((static_cast<size_t>(top) + y) * st.width + left) * channels,
                                      row),
                          0)
                    << st.name << (file ? " file" : " memory") << " row " << y;
        }
    }
}

// Many interrupted reads of a file, whole and region, then regions elsewhere:
// every row position a region seeks to belongs to the scan it reads.
TEST(SequenceRule, RegionsAfterManyInterruptedFileReadsSeekWhereTheirRowsAre) {
    REQUIRE_STREAMS();
    for (int stream : {kRestarts, kBaseline, kMultiScan}) {
        const Request whole = image_of(stream, true);
        Request smooth = with_reads(whole, 0);
        smooth.smooth = 1;
        expect_each_answers_fresh({{with_reads(whole, 0)},
                                   {with_reads(region(whole, 4, 4, 12, 12), 0)},
                                   {with_reads(whole, 5)},
                                   {region(whole, 0, 12, 16, 16)},
                                   {region(whole, 2, 1, 9, 5)},
                                   {smooth},
                                   {with_reads(region(whole, 8, 8, 16, 16), 4)},
                                   {region(whole, 0, 0, 6, 16)},
                                   {region(whole, 10, 2, 16, 9)}});
    }
}

// Image requests of one stream after another: a progressive or extended frame
// header was passed over once any frame was known, so the second stream was
// decoded with the first one's frame.
TEST(SequenceRule, ProgressiveAndExtendedStreamsInTurnEachUseTheirOwnFrame) {
    REQUIRE_STREAMS();
    for (bool file : {false, true}) {
        expect_each_answers_fresh({{image_of(kProgressive, file)},
                                   {image_of(kProgressiveGray, file)},
                                   {image_of(kExtended, file)},
                                   {image_of(kWideTables, file)},
                                   {image_of(kProgressive, file)},
                                   {scaled(image_of(kExtended, file), 4)},
                                   {image_of(kProgressiveGray, file)}});
    }
}

// The JFIF and Adobe facts, the thumbnail and the colour they settle belong to
// the stream that carries them.
TEST(SequenceRule, EachStreamReportsItsOwnJfifAdobeAndThumbnailFacts) {
    REQUIRE_STREAMS();
    for (bool file : {false, true}) {
        expect_each_answers_fresh({{image_of(kAdobeRgb, file)},
                                   {image_of(kThumbnailed, file)},
                                   {make(Kind::kParams, kThumbnailed, file)},
                                   {make(Kind::kThumbnail, kAdobeRgb, file)},
                                   {make(Kind::kParams, kAdobeRgb, file)},
                                   {make(Kind::kThumbnail, kThumbnailed, file)},
                                   {make(Kind::kParams, kBaseline, file)},
                                   {make(Kind::kParams, kYcck, file)},
                                   {image_of(kBaseline, file)}});
    }
}

// Tables carry over only from a tables request to the abbreviated stream after
// it. A stream that names tables it never defines decodes with the standard
// Huffman tables, or fails for the missing quantisation table, whatever the
// record read before: another stream's tables, a tables request whose
// abbreviated stream has been read, or tables reloaded by the caller.
TEST(SequenceRule, AStreamWithoutTablesNeverUsesThoseAnEarlierStreamDefined) {
    REQUIRE_STREAMS();
    for (bool file : {false, true}) {
        Request reloaded = image_of(kAbbreviated, file);
        reloaded.reload = true;
        Request raw = make(Kind::kTables, kTables, file);
        raw.raw_tables = true;
        expect_each_answers_fresh({{image_of(kRestarts, file)},
                                   {image_of(kNoHuffman, file)},
                                   {image_of(kBaseline, file)},
                                   {image_of(kNoQuant, file)},
                                   {make(Kind::kParams, kRestarts, file), image_of(kRestarts, file)},
                                   {make(Kind::kParams, kNoHuffman, file), image_of(kNoHuffman, file)},
                                   {make(Kind::kTables, kTables, file), make(Kind::kScans, kAbbreviated, file)},
                                   {image_of(kNoQuant, file)},
                                   {raw, reloaded},
                                   {scaled(image_of(kNoHuffman, file), 2)},
                                   {make(Kind::kTables, kRestarts, file), make(Kind::kScans, kAbbreviated, file)},
                                   {make(Kind::kParams, kNoQuant, file)},
                                   {image_of(kNoHuffman, file)},
                                   {make(Kind::kThumbnail, kRestarts, file), image_of(kNoQuant, file)},
                                   {make(Kind::kTables, kTables, file), make(Kind::kScans, kAbbreviated, file)},
                                   {make(Kind::kParams, kNoHuffman, file), image_of(kNoHuffman, file)}});
    }
    // On a fresh record the one stream decodes, the other fails.
    Runner fresh;
    EXPECT_EQ(fresh.run({image_of(kNoHuffman, false)}).values.at(0), STATUS_SUCCESS);
    EXPECT_EQ(fresh.run({image_of(kNoQuant, false)}).values.at(0), STATUS_NO_QUANTIZATION_TABLE);
}

// A region read that asks for the comment gets it (or fails for it) as on a
// fresh record, also where the record keeps the scan of an earlier region read
// of the same file, which would take it past the stream's headers.
TEST(SequenceRule, ARegionReadAfterAnotherReportsTheComment) {
    REQUIRE_STREAMS();
    for (int scale : {1, 2}) {
        Request first = scaled(region(image_of(kThumbnailed, true), 0, 0, 8, 8), scale);
        Request second = scaled(region(image_of(kThumbnailed, true), 6, 6, 16, 16), scale);
        second.comment = 64;
        Request small = scaled(region(image_of(kThumbnailed, true), 9, 1, 15, 6), scale);
        small.comment = 3;
        expect_each_answers_fresh({{first}, {second}, {first}, {small}, {first}, {second}});
    }
}

// One set of tables serves every abbreviated image read by scans requests
// after it, and the parameters request of the abbreviated stream between the
// tables and its image.
TEST(SequenceRule, TablesServeTheAbbreviatedStreamsThatFollowThem) {
    REQUIRE_STREAMS();
    for (bool file : {false, true}) {
        const Request tables = make(Kind::kTables, kTables, file);
        const Request scans = make(Kind::kScans, kAbbreviated, file);
        const Answer once = Runner().run_last({tables, scans});
        ASSERT_EQ(once.values.at(0), STATUS_SUCCESS);
        EXPECT_TRUE(Runner().run_last({tables, scans, scans}) == once);
        EXPECT_TRUE(Runner().run_last({tables, make(Kind::kParams, kAbbreviated, file), scans}) == once);
        // Without the tables the abbreviated stream has no quantisation tables.
        EXPECT_EQ(Runner().run_last({scans}).values.at(0), STATUS_NO_QUANTIZATION_TABLE);
        EXPECT_EQ(Runner().run_last({tables, image_of(kBaseline, file), scans}).values.at(0),
                  STATUS_NO_QUANTIZATION_TABLE);
    }
}

// File requests read the file they name, from its start: a second parameters
// request, a thumbnail request with a new name, a memory request after a file
// request, any request after a reduced one.
TEST(SequenceRule, EveryRequestReadsTheInputItNames) {
    REQUIRE_STREAMS();
    expect_each_answers_fresh({{make(Kind::kParams, kBaseline, true)},
                               {make(Kind::kParams, kBaseline, true)},
                               {make(Kind::kThumbnail, kThumbnailed, true)},
                               {make(Kind::kParams, kRestarts, true)},
                               {image_of(kGray, false)},
                               {scaled(image_of(kBaseline, true), 2)},
                               {image_of(kBaseline, true)},
                               {scaled(image_of(kBaseline, true), 4)},
                               {make(Kind::kParams, kGray, true)},
                               {scaled(image_of(kBaseline, true), 8)},
                               {scaled(image_of(kExtended, true), 8)},
                               {make(Kind::kTables, kBaseline, true)},
                               {image_of(kExtended, true)}});
}

// ---------------------------------------------------------------------------
// One picture, every route to it

// The same picture asked for in every way the read operation offers gives the
// same bytes: alone or after the parameters request of its stream, from a file
// or from memory, abbreviated after its tables (kept, or reloaded from the raw
// copies the tables request made) or whole. The tables are prepared for the
// transform family in force at the image request, whenever they were read.
TEST(Routes, EveryWayOfAskingForAPictureGivesTheSameBytes) {
    REQUIRE_STREAMS();
    int checked = 0;
    for (int stream : {kBaseline, kExtended, kProgressive, kRestarts, kGray, kCmyk, kMultiScan, kWideTables}) {
        for (int family : {0, 1}) {
            for (int scale : {1, 2, 8}) {
                for (int smooth : {0, 1}) {
                    Request memory = scaled(image_of(stream, false), scale);
                    memory.family = family;
                    memory.smooth = smooth;
                    Request file = memory;
                    file.file = true;
                    const Answer expected = Runner().run({memory});
                    const Unit routes[] = {{file},
                                           {make(Kind::kParams, stream, true), file},
                                           {make(Kind::kParams, stream, false), memory},
                                           {make(Kind::kParams, stream, true), memory},
                                           {make(Kind::kTables, stream, false), file}};
                    for (const Unit& route : routes) {
                        const Answer answer = Runner().run_last(route);
                        EXPECT_TRUE(answer == expected) << describe(route) << ": " << difference(answer, expected);
                        ++checked;
                    }
                }
            }
        }
    }
    for (int family : {0, 1}) {
        for (const auto& [tables, image] : {std::pair{kTables, kAbbreviated}, {kWideTablesOnly, kWideAbbreviated}}) {
            Request kept = image_of(image, false);
            kept.family = family;
            Request reloaded = kept;
            reloaded.reload = true;
            reloaded.file = true;
            Request raw = make(Kind::kTables, tables, true);
            raw.raw_tables = true;
            const Answer expected = Runner().run_last({make(Kind::kTables, tables, false), kept});
            EXPECT_EQ(expected.values[0], STATUS_SUCCESS);
            std::vector<Unit> routes = {{raw, reloaded}, {raw, make(Kind::kParams, image, true), reloaded}};
            if (image == kWideAbbreviated) {
                Request joined = image_of(kTablesThenImage, false);
                joined.family = family;
                routes.push_back({joined});
            }
            for (const Unit& route : routes) {
                const Answer answer = Runner().run_last(route);
                EXPECT_TRUE(answer == expected) << describe(route) << ": " << difference(answer, expected);
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace vantorel
