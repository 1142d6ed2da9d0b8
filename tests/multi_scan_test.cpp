// Sequential images whose components come in several scans, and the raw layouts
// of streams with two components. The scans may send the components in any
// order and grouping, and the stream may end before every component came; the
// picture must be libjpeg-turbo's, the same bytes as the frame-order stream of
// the same coefficients, and every region, step-by-step read, file read,
// bottom-up DIB, scale, smoothing choice and transform family of it must agree
// with the whole picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/reference_jpeg.h"
#include "support/reference_vantorel.h"
#include "support/scan_reference.h"

namespace vantorel::test {
namespace {

// Loaded once on first call. The loader's result is ignored, and an empty pixels vector is what
// signals that no photo was found.
const RawImage& photo() {
    static RawImage image;
    static bool loaded = load_test_photo(&image);
    (void)loaded;
    return image;
}

// Expands to a plain if statement, so GTEST_SKIP returns from the calling test body.
#define REQUIRE_PHOTO() \
    if (photo().pixels.empty()) GTEST_SKIP() << "no corpus photo"

using Script = std::vector<std::vector<int>>;  // the components of each scan

// For {{0, 1}, {2}} this gives "0,1; 2; ", used only in failure messages.
std::string script_name(const Script& script) {
    std::string name;
    for (const auto& scan : script) {
        for (size_t i = 0; i < scan.size(); ++i) {
            if (i > 0) name += ',';
            name += std::to_string(scan[i]);
        }
        name += "; ";
    }
    return name;
}

// A picture of `channels` channels (two: the red and green of the photo).
RawImage source_picture(int width, int height, int channels) {
    // Every picture is cropped from the same place in the photo, starting at column 41, row 29.
    if (channels != 2) return crop_image(photo(), 41, 29, width, height, channels);
    const RawImage rgb = crop_image(photo(), 41, 29, width, height, 3);
    RawImage two{width, height, 2, {}};
    for (size_t p = 0; p < static_cast<size_t>(width) * height; ++p) {
        two.pixels.push_back(rgb.pixels[3 * p]);
        two.pixels.push_back(rgb.pixels[3 * p + 1]);
    }
    return two;
}

// Only CMYK and YCCK count as four channels; every other colour is taken as three.
int channels_of(RefColor color) {
    return color == RefColor::kCMYK || color == RefColor::kYCCK ? 4 : 3;
}

// A sequential stream of the picture in the scans of `script` (one interleaved
// scan when it is empty), luma (and the fourth component) sampled h x v.
std::vector<uint8_t> encode(RefColor color, int channels, int width, int height, int h, int v,
                            const Script& script) {
    RefEncodeOptions o;
    o.color = color;
    o.quality = 85;
    set_sampling(&o, h, v);
    for (const auto& components : script) {
        // A full-band sequential scan: the component count, the component indices, spectral range
        // 0–63 and zero successive approximation.
        RefScan scan{static_cast<int>(components.size()), {0, 0, 0, 0}, 0, 63, 0, 0};
        for (size_t i = 0; i < components.size(); ++i) scan.index[i] = components[i];
        o.scans.push_back(scan);
    }
    std::vector<uint8_t> stream;
    std::string error;
    // EXPECT rather than ASSERT, so a failed encode hands back an empty stream and the caller's
    // decode then fails with the frame named.
    EXPECT_TRUE(ref_encode(source_picture(width, height, channels), o, &stream, &error)) << error;
    return stream;
}

// The stream ended after scan k (counted from 0): the end of its data, then EOI.
std::vector<uint8_t> cut_after_scan(const std::vector<uint8_t>& stream, int k) {
    // The scan count starts at 0, so k = 0 finds the first SOS. Fewer than k + 1 scans yields an
    // empty vector.
    long at = -1;
    for (int i = 0; i <= k; ++i) {
        at = find_marker(stream, 0xDA, static_cast<size_t>(at + 1));
        if (at < 0) return {};
    }
    // Skips the scan header: the 2 marker bytes plus the big-endian segment length stored at at+2
    // and at+3.
    size_t end = static_cast<size_t>(at) + 2 + (static_cast<size_t>(stream[at + 2]) << 8 | stream[at + 3]);
    // Walks the entropy data up to the next marker. Stuffed FF 00 pairs and RST0–RST7 belong to
    // the scan and are stepped over.
    while (end + 1 < stream.size() &&
           !(stream[end] == 0xFF && stream[end + 1] != 0 && (stream[end + 1] < 0xD0 || stream[end + 1] > 0xD7)))
        ++end;
    std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<long>(end));
    // The kept bytes end with the last scan's data, and an EOI is added so the stream still ends
    // properly.
    cut.insert(cut.end(), {0xFF, 0xD9});
    return cut;
}

// What the caller asks for: the stream's colour (0: as reported) into a DIB layout.
struct Layout {
    const char* name;
    // A value of 0 means the colour the stream reports; CS_OTHER asks for the components as coded.
    COLOR_SPACE jpeg_color;
    COLOR_SPACE dib_color;
    int channels;
};

// The packed layout is two channels: luminance, then Cb and Cr on alternate columns.
const Layout kRgb{"rgb", 0, CS_RGB, 3}, kBgr{"bgr", 0, CS_BGR, 3}, kQuad{"quad", 0, CS_QUAD, 4},
    kGrey{"grey", 0, CS_GRAY, 1}, kYcc{"ycbcr/3", 0, CS_YCBCR, 3}, kPacked{"packed ycbcr", 0, CS_YCBCR, 2};
// Raw output has as many channels as the frame has components.
Layout raw_layout(int components) { return {"raw", CS_OTHER, CS_OTHER, components}; }

struct Way {
    int scale = 1;
    bool smooth = false;
    // 1 or 0. way_name calls 0 the scaled-transform family.
    int idct = 1;
};

std::string way_name(const Layout& l, const Way& w) {
    return std::string(l.name) + " 1/" + std::to_string(w.scale) + (w.smooth ? " smoothed" : "") +
           (w.idct == 0 ? " scaled transforms" : "");
}

OurDecodeOptions options_for(const Layout& l, const Way& w) {
    OurDecodeOptions o;
    o.scale = w.scale;
    o.smooth = w.smooth;
    o.idct = w.idct;
    o.jpeg_color = l.jpeg_color;
    o.dib_color = l.dib_color;
    o.dib_channels = l.channels;
    return o;
}

// Four scales times two smoothing choices times two transform families gives 16 ways.
std::vector<Way> every_way() {
    std::vector<Way> ways;
    for (int scale : {1, 2, 4, 8})
        for (bool smooth : {false, true})
            for (int idct : {1, 0}) ways.push_back({scale, smooth, idct});
    return ways;
}

// The whole picture from memory; every way of asking for it, or for part of
// it, gives its bytes: a file read, a read step by step, a bottom-up padded
// DIB, a DIB filled with other bytes beforehand (every byte is the decode's),
// and regions, one of them starting at an odd column.
void expect_every_way_gives_the_whole(const std::vector<uint8_t>& stream, const Layout& layout,
                                      const std::string& what) {
    for (const Way& way : every_way()) {
        SCOPED_TRACE(what + ", " + way_name(layout, way));
        const OurDecodeOptions plain = options_for(layout, way);
        const OurDecodeResult whole = our_decode(stream, plain);
        ASSERT_EQ(whole.status, STATUS_SUCCESS) << get_status_message(whole.status);
        auto expect_same = [&](OurDecodeOptions o, const char* how) {
            const OurDecodeResult other = our_decode(stream, o);
            ASSERT_GE(other.status, 0) << how << ": " << get_status_message(other.status);
            EXPECT_EQ(other.image.pixels, whole.image.pixels) << how;
        };
        OurDecodeOptions o = plain;
        o.file = true;
        expect_same(o, "file");
        o = plain;
        o.step = true;
        // Step-by-step reads go through a file only for the scaled transforms. This covers both
        // sources without doubling the decodes.
        o.file = way.idct == 0;
        expect_same(o, "step by step");
        o = plain;
        o.bottom_up = true;
        o.pad = 3;
        expect_same(o, "bottom-up, padded");
        o = plain;
        // Fills the DIB with 0x5A before decoding, so any byte the decode fails to write would
        // differ from the whole picture.
        o.pad_fill = 0x5A;
        expect_same(o, "another DIB fill");
        const int w = whole.image.width, h = whole.image.height;
        // For a 45 x 37 picture these are (11,12)-(34,25), (1,0)-(45,19), (23,18)-(45,37) and the
        // single pixel (15,12)-(16,13). w / 3 | 1 forces the last region onto an odd column.
        const int regions[][4] = {{w / 4, h / 3, w * 3 / 4 + 1, h * 2 / 3 + 1}, {1, 0, w, (h + 1) / 2},
                                  {w / 2 + 1, h / 2, w, h}, {w / 3 | 1, h / 3, (w / 3 | 1) + 1, h / 3 + 1}};
        for (const auto& roi : regions) {
            // Drops any region that would be empty or reach past the picture.
            if (roi[2] <= roi[0] || roi[3] <= roi[1] || roi[2] > w || roi[3] > h) continue;
            OurDecodeOptions part = plain;
            part.has_roi = true;
            std::copy(roi, roi + 4, part.roi);
            // Regions starting on an odd column are read from a file, the others from memory.
            part.file = roi[0] % 2 == 1;
            const OurDecodeResult got = our_decode(stream, part);
            const std::string where = "region " + std::to_string(roi[0]) + "," + std::to_string(roi[1]) + "-" +
                                      std::to_string(roi[2]) + "," + std::to_string(roi[3]);
            ASSERT_GE(got.status, 0) << where << ": " << get_status_message(got.status);
            EXPECT_EQ(got.image.pixels, crop_region(whole.image, roi[0], roi[1], roi[2], roi[3]).pixels) << where;
        }
    }
}

// libjpeg-turbo's picture in our layout: the reference's colour output for the
// colour layouts, its components as coded (upsampled) for the raw and packed
// ones; the packed layout keeps Cb at even columns and Cr at odd ones.
RawImage reference_picture(const std::vector<uint8_t>& stream, const Layout& layout, const Way& way) {
    RefDecodeOptions ro;
    ro.scale_denom = way.scale;
    ro.fancy = way.smooth;
    // The raw and luminance/chrominance layouts need the reference's components as coded,
    // upsampled, rather than its colour output.
    ro.raw = layout.dib_color == CS_OTHER || layout.dib_color == CS_YCBCR;
    RawImage ref;
    std::string error;
    int warnings = 0;
    EXPECT_TRUE(ref_decode(stream.data(), stream.size(), ro, &ref, &error, &warnings)) << error;
    EXPECT_EQ(warnings, 0) << "the reference repaired the stream";
    // Raw layouts, four-channel output and a failed decode come back unchanged; only three-channel
    // colour output is rearranged.
    if (layout.dib_color == CS_OTHER || ref.channels == 4 || ref.pixels.empty()) return ref;
    RawImage out{ref.width, ref.height, layout.channels, {}};
    for (size_t p = 0; p < static_cast<size_t>(ref.width) * ref.height; ++p) {
        const uint8_t* c = &ref.pixels[p * ref.channels];
        const bool odd = (p % static_cast<size_t>(ref.width)) % 2 == 1;
        switch (layout.dib_color) {
            case CS_BGR: out.pixels.insert(out.pixels.end(), {c[2], c[1], c[0]}); break;
            case CS_YCBCR:
                out.pixels.push_back(c[0]);
                // In the packed layout the second byte is Cb (index 1) on even columns and Cr
                // (index 2) on odd ones. A 43-wide row therefore ends on a Cb column.
                out.pixels.push_back(layout.channels == 2 ? c[odd ? 2 : 1] : c[1]);
                if (layout.channels == 3) out.pixels.push_back(c[2]);
                break;
            // The reference gives RGB, and the fourth byte is set to 255.
            case CS_QUAD: out.pixels.insert(out.pixels.end(), {c[0], c[1], c[2], 255}); break;
            // Any other layout takes its first channels as they come; for RGB that is the
            // reference's output unchanged.
            default: out.pixels.insert(out.pixels.end(), c, c + layout.channels); break;
        }
    }
    return out;
}

// Our picture against libjpeg-turbo's, at full scale within 45 dB and 8 levels,
// reduced within 32 dB.
void expect_reference_picture(const std::vector<uint8_t>& stream, const Layout& layout, const Way& way,
                              const std::string& what) {
    SCOPED_TRACE(what + ", " + way_name(layout, way) + " against libjpeg-turbo");
    const OurDecodeResult ours = our_decode(stream, options_for(layout, way));
    ASSERT_EQ(ours.status, STATUS_SUCCESS) << get_status_message(ours.status);
    const RawImage ref = reference_picture(stream, layout, way);
    const ImageDiff diff = compare_images(ours.image, ref);
    ASSERT_TRUE(diff.same_shape) << ours.image.width << "x" << ours.image.height << "x" << ours.image.channels
                                 << " against " << ref.width << "x" << ref.height << "x" << ref.channels;
    // Full-scale decodes must agree closely in both PSNR and the largest difference. Reduced
    // scales are held to PSNR alone, at a looser 32 dB.
    if (way.scale == 1) {
        EXPECT_GE(diff.psnr, 45.0);
        EXPECT_LE(diff.max_diff, 8);
    } else {
        EXPECT_GE(diff.psnr, 32.0);
    }
}

struct Frame {
    const char* name;
    RefColor color;
    // Luma sampling factors; for four-channel frames set_sampling applies them to the fourth
    // component too.
    int h, v;
    int width, height;
};

// The frames, and scripts sending their components in other orders and
// groupings than the frame's (each with the frame-order script first).
const Frame kFrames[] = {{"4:2:0", RefColor::kYCbCr, 2, 2, 45, 37},
                         {"4:2:2", RefColor::kYCbCr, 2, 1, 43, 21},
                         {"4:4:4", RefColor::kYCbCr, 1, 1, 27, 19},
                         {"cmyk 2x1", RefColor::kCMYK, 2, 1, 35, 17},
                         {"ycck 2x2", RefColor::kYCCK, 2, 2, 33, 25}};

std::vector<Script> scripts_for(int components) {
    // Six three-component scripts and four four-component ones. Each list starts with the frame
    // order, which serves as the reference stream.
    if (components == 3)
        return {{{0}, {1}, {2}}, {{2}, {1}, {0}}, {{1}, {0}, {2}}, {{1, 2}, {0}}, {{2}, {0, 1}}, {{0, 2}, {1}}};
    return {{{0}, {1}, {2}, {3}}, {{3}, {2}, {1}, {0}}, {{1, 2, 3}, {0}}, {{0, 3}, {2}, {1}}};
}

std::vector<Layout> layouts_for(const Frame& f) {
    const int n = channels_of(f.color);
    // Four-component frames are asked for only as quad or raw. Three-component frames get five
    // layouts, and the two luminance/chrominance layouts are added only for 4:2:2.
    if (n == 4) return {kQuad, raw_layout(4)};
    std::vector<Layout> layouts = {kRgb, kBgr, kQuad, kGrey, raw_layout(3)};
    // Luminance and chrominance as they are: a 4:2:2 frame only.
    if (f.h == 2 && f.v == 1) layouts.insert(layouts.end(), {kYcc, kPacked});
    return layouts;
}

// ---------------------------------------------------------------------------
// Scans in any order and grouping
// ---------------------------------------------------------------------------

TEST(ScanOrder, AnyOrderAndGroupingGivesThePictureOfTheFrameOrder) {
    // Checks our own decoder against itself: every reordered or regrouped stream must give exactly
    // the bytes of the frame-order stream, in every layout and way.
    REQUIRE_PHOTO();
    for (const Frame& f : kFrames) {
        const int n = channels_of(f.color);
        const std::vector<Script> scripts = scripts_for(n);
        const std::vector<uint8_t> in_order = encode(f.color, n, f.width, f.height, f.h, f.v, scripts[0]);
        for (const Layout& layout : layouts_for(f)) {
            for (const Way& way : every_way()) {
                const OurDecodeResult expected = our_decode(in_order, options_for(layout, way));
                ASSERT_EQ(expected.status, STATUS_SUCCESS) << f.name << ", " << way_name(layout, way);
                for (size_t s = 1; s < scripts.size(); ++s) {
                    const std::vector<uint8_t> stream = encode(f.color, n, f.width, f.height, f.h, f.v, scripts[s]);
                    const OurDecodeResult got = our_decode(stream, options_for(layout, way));
                    ASSERT_EQ(got.status, STATUS_SUCCESS) << f.name << " " << script_name(scripts[s]);
                    EXPECT_EQ(got.image.pixels, expected.image.pixels)
                        << f.name << " scans " << script_name(scripts[s]) << ", " << way_name(layout, way);
                }
            }
        }
    }
}

// Each script is checked against the reference at all four scales, in colour and raw.
TEST(ScanOrder, ReorderedScansMatchTheReferenceDecoder) {
    REQUIRE_PHOTO();
    for (const Frame& f : kFrames) {
        const int n = channels_of(f.color);
        for (const Script& script : scripts_for(n)) {
            const std::vector<uint8_t> stream = encode(f.color, n, f.width, f.height, f.h, f.v, script);
            const std::string what = std::string(f.name) + " scans " + script_name(script);
            for (int scale : {1, 2, 4, 8}) {
                expect_reference_picture(stream, n == 4 ? kQuad : kRgb, {scale, false, 1}, what);
                expect_reference_picture(stream, raw_layout(n), {scale, false, 1}, what);
            }
            // Both decoders filter 2 x 1 and 2 x 2 chroma the same way.
            if (n == 3 && f.h == 2) expect_reference_picture(stream, kRgb, {1, true, 1}, what);
        }
    }
}

// Three streams are read every way: one with reversed single scans, one with grouped scans, and a
// CMYK stream whose first component comes last.
TEST(ScanOrder, EveryWayOfReadingAReorderedStreamGivesTheWholePicture) {
    REQUIRE_PHOTO();
    const std::vector<uint8_t> reversed = encode(RefColor::kYCbCr, 3, 45, 37, 2, 2, {{2}, {1}, {0}});
    expect_every_way_gives_the_whole(reversed, kBgr, "4:2:0 scans 2; 1; 0");
    expect_every_way_gives_the_whole(reversed, kGrey, "4:2:0 scans 2; 1; 0");
    const std::vector<uint8_t> grouped = encode(RefColor::kYCbCr, 3, 43, 21, 2, 1, {{2}, {0, 1}});
    expect_every_way_gives_the_whole(grouped, kQuad, "4:2:2 scans 2; 0,1");
    const std::vector<uint8_t> cmyk = encode(RefColor::kCMYK, 4, 35, 17, 2, 1, {{1, 2, 3}, {0}});
    expect_every_way_gives_the_whole(cmyk, kQuad, "cmyk 2x1 scans 1,2,3; 0");
}

// ---------------------------------------------------------------------------
// Streams that end before every component came
// ---------------------------------------------------------------------------

struct CutCase {
    const char* name;
    Frame frame;
    Script script;
    // Counted from 0, so 0 keeps only the first scan.
    int last_scan;  // the stream ends after this scan
};

const CutCase kCuts[] = {
    {"4:2:0 0; 1; 2 after the luma", kFrames[0], {{0}, {1}, {2}}, 0},
    {"4:2:0 0; 1; 2 without Cr", kFrames[0], {{0}, {1}, {2}}, 1},
    {"4:2:0 2; 1; 0 without luma", kFrames[0], {{2}, {1}, {0}}, 1},
    {"4:2:2 0,1; 2 without Cr", kFrames[1], {{0, 1}, {2}}, 0},
    {"4:2:2 2; 0,1 with Cr only", kFrames[1], {{2}, {0, 1}}, 0},
    {"4:4:4 1; 0; 2 with Cb only", kFrames[2], {{1}, {0}, {2}}, 0},
    {"cmyk 1,2,3; 0 without the first", kFrames[3], {{1, 2, 3}, {0}}, 0},
    {"ycck 0; 1; 2; 3 without the fourth", kFrames[4], {{0}, {1}, {2}, {3}}, 2},
};

// Missing components are compared with what the reference makes of the cut stream. Where chroma is
// subsampled horizontally, the smoothed path with the scaled transforms is compared as well.
TEST(MissingComponents, AStreamEndedBeforeEveryComponentCameMatchesTheReferenceDecoder) {
    REQUIRE_PHOTO();
    for (const CutCase& c : kCuts) {
        const Frame& f = c.frame;
        const int n = channels_of(f.color);
        const std::vector<uint8_t> cut =
            cut_after_scan(encode(f.color, n, f.width, f.height, f.h, f.v, c.script), c.last_scan);
        ASSERT_FALSE(cut.empty()) << c.name;
        for (const Layout& layout : layouts_for(f)) {
            // The reference decoder has no grey output to compare with.
            if (layout.dib_color == CS_GRAY) continue;  // no counterpart in the reference
            for (int scale : {1, 2, 4, 8}) expect_reference_picture(cut, layout, {scale, false, 1}, c.name);
            if (n == 3 && f.h == 2 && layout.dib_color != CS_YCBCR)
                expect_reference_picture(cut, layout, {1, true, 0}, c.name);
        }
    }
}

TEST(MissingComponents, EveryWayOfReadingACutStreamGivesTheWholePicture) {
    REQUIRE_PHOTO();
    // Three cuts are read every way: one missing the luma, one missing Cr, and a CMYK stream
    // missing its first component.
    for (const CutCase& c : {kCuts[2], kCuts[3], kCuts[6]}) {
        const Frame& f = c.frame;
        const int n = channels_of(f.color);
        const std::vector<uint8_t> cut =
            cut_after_scan(encode(f.color, n, f.width, f.height, f.h, f.v, c.script), c.last_scan);
        for (const Layout& layout : layouts_for(f)) expect_every_way_gives_the_whole(cut, layout, c.name);
    }
}

// ---------------------------------------------------------------------------
// The packed luminance/chrominance layout
// ---------------------------------------------------------------------------

TEST(PackedLayout, ScansInAnyGroupingGiveTheBytesOfTheOneScanStream) {
    REQUIRE_PHOTO();
    // An odd and an even width, so rows end on a Cr column in one case and a Cb column in the
    // other.
    for (int width : {43, 40}) {
        // An empty script gives the single interleaved scan that every grouping must match.
        const std::vector<uint8_t> one_scan = encode(RefColor::kYCbCr, 3, width, 21, 2, 1, {});
        const Script scripts[] = {{{0}, {1}, {2}}, {{0, 1}, {2}}, {{2}, {0, 1}}, {{1, 2}, {0}}, {{0}, {1, 2}},
                                  {{0, 2}, {1}}};
        for (const Script& script : scripts) {
            const std::vector<uint8_t> stream = encode(RefColor::kYCbCr, 3, width, 21, 2, 1, script);
            for (const Way& way : every_way()) {
                SCOPED_TRACE("width " + std::to_string(width) + ", scans " + script_name(script) + ", " +
                             way_name(kPacked, way));
                const OurDecodeResult expected = our_decode(one_scan, options_for(kPacked, way));
                const OurDecodeResult got = our_decode(stream, options_for(kPacked, way));
                ASSERT_EQ(expected.status, STATUS_SUCCESS);
                ASSERT_EQ(got.status, STATUS_SUCCESS);
                EXPECT_EQ(got.image.pixels, expected.image.pixels);
            }
        }
        // Only the one-scan stream is compared with the reference; the others are held to its
        // bytes above.
        for (int scale : {1, 2, 4, 8})
            expect_reference_picture(one_scan, kPacked, {scale, false, 1}, "4:2:2 in one scan");
    }
    expect_every_way_gives_the_whole(encode(RefColor::kYCbCr, 3, 43, 21, 2, 1, {{0, 1}, {2}}), kPacked,
                                     "4:2:2 scans 0,1; 2");
}


// ---------------------------------------------------------------------------
// Two components
// ---------------------------------------------------------------------------

TEST(TwoComponents, SubsampledRawComponentsMatchTheReferenceDecoder) {
    REQUIRE_PHOTO();
    // Each row is {h0, v0, h1, v1}. For example, {1, 1, 2, 1} samples the second component 2 x 1
    // and the first 1 x 1.
    const int samplings[][4] = {{2, 1, 1, 1}, {1, 2, 1, 1}, {2, 2, 1, 1}, {1, 1, 2, 1}};
    for (const auto& s : samplings) {
        // Either one interleaved scan, or one scan per component with the second component sent
        // first.
        for (const Script& script : {Script{}, Script{{1}, {0}}}) {
            RefEncodeOptions o;
            o.color = RefColor::kOther;
            o.h_samp[0] = s[0], o.v_samp[0] = s[1], o.h_samp[1] = s[2], o.v_samp[1] = s[3];
            for (const auto& c : script) o.scans.push_back(RefScan{1, {c[0], 0, 0, 0}, 0, 63, 0, 0});
            std::vector<uint8_t> stream;
            std::string error;
            ASSERT_TRUE(ref_encode(source_picture(37, 23, 2), o, &stream, &error)) << error;
            const std::string what = std::to_string(s[0]) + "x" + std::to_string(s[1]) + "," + std::to_string(s[2]) +
                                     "x" + std::to_string(s[3]) + " scans " + script_name(script);
            for (int scale : {1, 2, 4, 8}) expect_reference_picture(stream, raw_layout(2), {scale, false, 1}, what);
            // Smoothing is compared only where the first component is sampled 2 x 1.
            if (s[0] == 2 && s[1] == 1) expect_reference_picture(stream, raw_layout(2), {1, true, 1}, what);
            // The every-way check runs on the interleaved stream only.
            if (script.empty()) expect_every_way_gives_the_whole(stream, raw_layout(2), what);
        }
    }
}

}  // namespace
}  // namespace vantorel::test
