// Damaged restart intervals: markers missing, renumbered, spurious or
// repeated, and restart-coded streams cut short. The decoder resynchronises on
// the marker numbers, so damage costs only the intervals it touches; that is
// measured against the reference decoder on the same damaged streams (bytes
// that differ from each decoder's own clean picture), and every region of a
// damaged stream must be the crop of its whole picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/decoder/decoder.h"
#include "support/front_streams.h"
#include "support/reference_jpeg.h"
#include "support/reference_vantorel.h"

namespace vantorel {
namespace {

using test::OurDecodeOptions;
using test::OurDecodeResult;
using test::RawImage;
using test::RefColor;
using test::RefEncodeOptions;

// ---------------------------------------------------------------------------
// Making damage

// A restart marker of the stream: the offset of its 0xFF and of the first
// byte of the interval it ends.
struct RestartMarker {
    size_t at;
    size_t interval_start;
};

// Every restart marker of every scan, walking the segments by their lengths
// and each scan's entropy-coded data up to the marker that ends it.
std::vector<RestartMarker> restart_markers(const std::vector<uint8_t>& s) {
    std::vector<RestartMarker> found;
    size_t i = 2;
    while (i + 4 <= s.size() && s[i] == 0xFF) {
        const uint8_t code = s[i + 1];
        if (code == 0xD9) break;
        i += 2 + (static_cast<size_t>(s[i + 2]) << 8 | s[i + 3]);
        if (code != 0xDA) continue;
        size_t start = i;
        for (; i + 1 < s.size(); ++i) {
            if (s[i] != 0xFF || s[i + 1] == 0x00) continue;
            if (s[i + 1] < 0xD0 || s[i + 1] > 0xD7) break;
            found.push_back({i, start});
            start = i + 2;
            ++i;
        }
    }
    return found;
}

enum class Kind { kMissing, kRenumbered, kSpurious, kRepeated };

struct Damage {
    Kind kind;
    size_t marker;  // which restart marker of the stream (0 = the first)
    int offset;     // renumbered: added to its number; spurious: the inserted number minus its number
    std::string name() const {
        static const char* const names[] = {"missing", "renumbered", "spurious", "repeated"};
        std::string text = names[static_cast<int>(kind)];
        text.append(" #").append(std::to_string(marker));
        if (kind == Kind::kRenumbered || kind == Kind::kSpurious) text.append(" ").append(std::to_string(offset));
        return text;
    }
};

uint8_t shifted(uint8_t code, int offset) { return static_cast<uint8_t>(0xD0 + ((code - 0xD0 + offset) & 7)); }

std::vector<uint8_t> damaged(const std::vector<uint8_t>& s, const Damage& d) {
    const RestartMarker marker = restart_markers(s).at(d.marker);
    const size_t at = marker.at;
    std::vector<uint8_t> out = s;
    switch (d.kind) {
    case Kind::kMissing: out.erase(out.begin() + at, out.begin() + at + 2); break;
    case Kind::kRenumbered: out[at + 1] = shifted(s[at + 1], d.offset); break;
    case Kind::kRepeated: out.insert(out.begin() + at, {0xFF, s[at + 1]}); break;
    case Kind::kSpurious: {
        // Halfway through the interval this marker ends, never between a 0xFF
        // and the byte after it.
        const size_t from = marker.interval_start;
        size_t mid = from + (at - from) / 2;
        while (mid > from && out[mid - 1] == 0xFF) --mid;
        out.insert(out.begin() + mid, {0xFF, shifted(s[at + 1], d.offset)});
        break;
    }
    }
    return out;
}

// Every kind of damage at one marker.
std::vector<Damage> damages_at(size_t marker) {
    std::vector<Damage> list = {{Kind::kMissing, marker, 0}, {Kind::kRepeated, marker, 0}};
    for (int offset = 1; offset < 8; ++offset) list.push_back({Kind::kRenumbered, marker, offset});
    for (int offset = 0; offset < 8; ++offset) list.push_back({Kind::kSpurious, marker, offset});
    return list;
}

// Where two pictures first differ, for failure messages: "same", or the byte
// offset and how many bytes differ in all.
std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    size_t first = a.size(), count = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (count++ == 0) first = i;
    }
    return count == 0 ? "same" : std::to_string(count) + " bytes differ from byte " + std::to_string(first) + " on";
}

size_t differing_bytes(const RawImage& a, const RawImage& b) {
    if (a.pixels.size() != b.pixels.size()) return std::max(a.pixels.size(), b.pixels.size());
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
    return n;
}

struct Figures {
    size_t ours = 0;
    size_t reference = 0;
};

// What one damaged stream costs each decoder against its own clean picture.
// Our request must succeed: damage to restart markers is no reason to fail.
bool measure(const std::vector<uint8_t>& clean, const std::vector<uint8_t>& broken, Figures* f,
             std::string* why) {
    RawImage ref_clean, ref_broken;
    std::string error;
    if (!test::ref_decode(clean.data(), clean.size(), {}, &ref_clean, &error) ||
        !test::ref_decode(broken.data(), broken.size(), {}, &ref_broken, &error)) {
        *why = "reference: " + error;
        return false;
    }
    const OurDecodeResult ours_clean = test::our_decode(clean, {});
    const OurDecodeResult ours_broken = test::our_decode(broken, {});
    if (ours_clean.status != STATUS_SUCCESS || ours_broken.status != STATUS_SUCCESS) {
        *why = "status " + std::to_string(ours_clean.status) + " / " + std::to_string(ours_broken.status);
        return false;
    }
    f->ours = differing_bytes(ours_clean.image, ours_broken.image);
    f->reference = differing_bytes(ref_clean, ref_broken);
    return true;
}

std::vector<uint8_t> encode(const RawImage& source, const RefEncodeOptions& options) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(test::ref_encode(source, options, &out, &error)) << error;
    return out;
}

// ---------------------------------------------------------------------------
// The decision at one restart point

// Scan data in memory, standing at a restart point: the interval before it has
// been decoded and `left` bits of it are still held (-1: it ran short).
struct RestartPoint {
    std::vector<uint8_t> bytes;
    BYTE_SOURCE source{};
    SCAN_INFO scan{};
    RestartPoint(std::vector<uint8_t> data, int32_t left, uint8_t pending = 0) : bytes(std::move(data)) {
        source.begin = source.cur = bytes.data();
        source.end = bytes.data() + bytes.size();
        source.size = static_cast<int32_t>(bytes.size());
        source.avail = static_cast<uint32_t>(bytes.size());
        source.bit_count = left;
        source.pending_marker = pending;
        scan.restart_interval = 1;
        for (int32_t& p : scan.dc_predictors) p = 99;
    }
    // The restart point after MCU `n` of a 16 x 16 grid with an interval of one
    // MCU, which expects RST((n) mod 8) where MCUs count from 0.
    JPEG_STATUS at(int32_t n) { return process_restart(&source, &scan, 16, 16, n % 16, n / 16); }
    size_t offset() const { return static_cast<size_t>(source.cur - bytes.data()); }
};

TEST(RestartPoint, TheExpectedMarkerIsTakenAndTheIntervalAfterItDecodes) {
    RestartPoint p({0xFF, 0xD2, 0x5A}, 3);
    ASSERT_EQ(p.at(2), STATUS_SUCCESS);  // the third marker: RST2
    EXPECT_EQ(p.source.pending_marker, 0);
    EXPECT_EQ(p.source.bit_count, 0);
    EXPECT_EQ(p.offset(), 2u);
    for (int32_t v : p.scan.dc_predictors) EXPECT_EQ(v, 0);
}

TEST(RestartPoint, AMarkerOneOrTwoAheadWaitsForItsOwnRestartPoint) {
    // RST3 where RST1 is due: the markers ending intervals 1 and 2 were lost.
    RestartPoint p({0xFF, 0xD3, 0x5A}, 0);
    ASSERT_EQ(p.at(1), STATUS_SUCCESS);
    EXPECT_EQ(p.source.pending_marker, 0xD3);  // the intervals before it have no data
    p.source.bit_count = -1;                   // their blocks ran short at once
    ASSERT_EQ(p.at(2), STATUS_SUCCESS);
    EXPECT_EQ(p.source.pending_marker, 0xD3);
    p.source.bit_count = -1;
    ASSERT_EQ(p.at(3), STATUS_SUCCESS);
    EXPECT_EQ(p.source.pending_marker, 0);  // taken at its own place
    EXPECT_EQ(p.offset(), 2u);
}

TEST(RestartPoint, AMarkerBehindIsPassedOverAndTheNextOneDecides) {
    RestartPoint p({0xFF, 0xD0, 0x11, 0x22, 0xFF, 0xD1, 0x5A}, 2);
    ASSERT_EQ(p.at(1), STATUS_SUCCESS);  // RST1 due; RST0 again is stray
    EXPECT_EQ(p.source.pending_marker, 0);
    EXPECT_EQ(p.offset(), 6u);
}

TEST(RestartPoint, AFarNumberCountsOnlyWhereTheIntervalsDataEnds) {
    // RST5 where RST1 is due, right after the interval's last bits: its code
    // was damaged, it is this interval's marker.
    RestartPoint placed({0xFF, 0xD5, 0x5A, 0xFF, 0xD1}, 4);
    ASSERT_EQ(placed.at(1), STATUS_SUCCESS);
    EXPECT_EQ(placed.offset(), 2u);
    // Met while the interval still wanted data, it is stray: the real one follows.
    RestartPoint early({0x11, 0xFF, 0xD1, 0x5A}, -1, 0xD5);
    ASSERT_EQ(early.at(1), STATUS_SUCCESS);
    EXPECT_EQ(early.source.pending_marker, 0);
    EXPECT_EQ(early.offset(), 3u);
    // Found only after passing over data: stray as well.
    RestartPoint late({0x11, 0x22, 0xFF, 0xD5, 0x33, 0xFF, 0xD1, 0x5A}, 4);
    ASSERT_EQ(late.at(1), STATUS_SUCCESS);
    EXPECT_EQ(late.offset(), 7u);
    // So is one that leaves a whole byte of the interval unused.
    RestartPoint unused({0xFF, 0xD5, 0x33, 0xFF, 0xD1, 0x5A}, 9);
    ASSERT_EQ(unused.at(1), STATUS_SUCCESS);
    EXPECT_EQ(unused.offset(), 5u);
}

TEST(RestartPoint, AnotherMarkerEndsTheScansDataAndStaysForTheDispatcher) {
    for (uint8_t code : {0xD9, 0xDA, 0xC4, 0xDB, 0xE1, 0xFE}) {
        RestartPoint p({0x11, 0xFF, code, 0x5A}, 0);
        ASSERT_EQ(p.at(4), STATUS_SUCCESS) << int{code};
        EXPECT_EQ(p.source.pending_marker, code);
        // Every later restart point of the scan leaves it there.
        p.source.bit_count = -1;
        ASSERT_EQ(p.at(5), STATUS_SUCCESS);
        EXPECT_EQ(p.source.pending_marker, code);
        EXPECT_EQ(p.offset(), 3u);
    }
}

TEST(RestartPoint, CodesThatNeverFollowAScanAreStray) {
    for (uint8_t code : {0x01, 0x37, 0xBF}) {
        RestartPoint p({0xFF, code, 0x11, 0xFF, 0xD4, 0x5A}, 0);
        ASSERT_EQ(p.at(4), STATUS_SUCCESS) << int{code};
        EXPECT_EQ(p.source.pending_marker, 0);
        EXPECT_EQ(p.offset(), 5u);
    }
}

TEST(RestartPoint, AnEndOfBandRunStopsAtTheRestartPoint) {
    RestartPoint p({0xFF, 0xD0}, 0);
    p.source.eob_run = 500;
    ASSERT_EQ(p.at(0), STATUS_SUCCESS);
    EXPECT_EQ(p.source.eob_run, 0);
}

TEST(RestartPoint, TheInputEndingBeforeAnyMarkerEndsTheScansDataAndIsReportedAfterIt) {
    // Nothing but stray markers: the search ends with the input, never loops.
    RestartPoint p({0xFF, 0xD7, 0xFF, 0xD6, 0xFF, 0x37, 0xFF, 0xD7}, 0);
    ASSERT_EQ(p.at(0), STATUS_SUCCESS);
    EXPECT_EQ(p.source.pending_marker, INPUT_ENDED);
    // The rest of the scan decodes no data, whatever the restart points say...
    p.source.bit_count = -1;
    ASSERT_EQ(p.at(1), STATUS_SUCCESS);
    EXPECT_EQ(p.source.pending_marker, INPUT_ENDED);
    EXPECT_EQ(fill_bits(&p.source, 1), MARKER_REACHED);
    // ...and the marker dispatcher, looking for what follows the scan, meets the end.
    int32_t code = 0;
    EXPECT_EQ(read_next_marker(&p.source, &code), STATUS_MEMORY_ERROR);
    EXPECT_EQ(p.source.pending_marker, 0);
}

// ---------------------------------------------------------------------------
// Against the reference decoder

TEST(RestartDamage, OneBadMarkerCostsAtMostTwiceWhatTheReferenceLoses) {
    RawImage photo;
    if (!test::load_test_photo(&photo)) GTEST_SKIP() << "corpus not found beside the checkout";
    ASSERT_EQ(photo.width, 227);
    ASSERT_EQ(photo.height, 149);
    RefEncodeOptions options;  // 4:2:0, a restart marker every 3 MCUs
    options.quality = 75;
    options.restart_blocks = 3;
    const std::vector<uint8_t> clean = encode(photo, options);
    const size_t markers = restart_markers(clean).size();
    ASSERT_EQ(markers, 49u);  // 15 x 10 MCUs in 50 intervals

    const Damage cases[] = {
        {Kind::kSpurious, 20, 0},    // an extra RST inside an interval, numbered like the one ending it
        {Kind::kMissing, 20, 0},     // one marker gone
        {Kind::kRenumbered, 20, 1},  // one marker carrying the next one's number
    };
    for (const Damage& d : cases) {
        Figures f;
        std::string why;
        ASSERT_TRUE(measure(clean, damaged(clean, d), &f, &why)) << d.name() << ": " << why;
        std::printf("[restart damage] %-16s ours %6zu bytes, reference %6zu bytes of %d\n", d.name().c_str(), f.ours,
                    f.reference, 227 * 149 * 3);
        EXPECT_LE(f.ours, 2 * f.reference) << d.name();
        // Damage is never free here: the interval it touches is lost.
        EXPECT_GT(f.ours, 0u) << d.name();
    }
}

struct SweepLayout {
    const char* name;
    RefColor color;
    int h, v;
    bool progressive;
};

TEST(RestartDamage, EveryDamageAtEveryMarkerStaysWithinTwiceTheReference) {
    RawImage photo;
    if (!test::load_test_photo(&photo)) GTEST_SKIP() << "corpus not found beside the checkout";
    const SweepLayout layouts[] = {
        {"4:2:0", RefColor::kYCbCr, 2, 2, false},
        {"4:4:4", RefColor::kYCbCr, 1, 1, false},
        {"grey", RefColor::kGray, 1, 1, false},
        {"progressive 4:2:0", RefColor::kYCbCr, 2, 2, true},
    };
    for (const SweepLayout& layout : layouts) {
        const int channels = layout.color == RefColor::kGray ? 1 : 3;
        const RawImage source = test::crop_image(photo, 31, 17, 64, 48, channels);
        // A progressive stream has a restart point per block in its AC scans:
        // an interval of one block would mean thousands of cases.
        const std::vector<int> intervals = layout.progressive ? std::vector<int>{2, 5} : std::vector<int>{1, 3, 5};
        for (int interval : intervals) {
            RefEncodeOptions options;
            options.color = layout.color;
            test::set_sampling(&options, layout.h, layout.v);
            options.restart_blocks = interval;
            options.progressive = layout.progressive;
            const std::vector<uint8_t> clean = encode(source, options);
            const size_t markers = restart_markers(clean).size();
            ASSERT_GT(markers, 1u);
            // One MCU of pixels: what a single block's worth of difference in
            // the way the two decoders fill a starved block can cost.
            const size_t mcu_bytes = static_cast<size_t>(8 * layout.h) * (8 * layout.v) * channels;
            Figures total;
            size_t cases = 0, worse = 0;
            for (size_t m = 0; m < markers; ++m) {
                for (const Damage& d : damages_at(m)) {
                    SCOPED_TRACE(std::string(layout.name) + " every " + std::to_string(interval) + ": " + d.name());
                    Figures f;
                    std::string why;
                    ASSERT_TRUE(measure(clean, damaged(clean, d), &f, &why)) << why;
                    total.ours += f.ours;
                    total.reference += f.reference;
                    worse += f.ours > 2 * f.reference;
                    ++cases;
                    // Resynchronising late (or not at all) shifts whole intervals.
                    EXPECT_LE(f.ours, 2 * f.reference + mcu_bytes) << "reference " << f.reference;
                }
            }
            std::printf("[restart sweep] %-18s every %d MCUs: %4zu cases, ours %8zu bytes, reference %8zu, "
                        "worse than twice in %zu\n",
                        layout.name, interval, cases, total.ours, total.reference, worse);
            EXPECT_LE(total.ours, 2 * total.reference) << layout.name << " every " << interval;
        }
    }
}

// ---------------------------------------------------------------------------
// Regions, steps and cut streams

// Regions read one after another on one record, as a caller that keeps it open
// reads them: each read keeps the decoder state at the rows it passes in the
// row index, and a later read starts from the nearest of those rows instead of
// decoding from the top again.
class RecordReader {
public:
    RecordReader(const std::vector<uint8_t>& stream, bool file) : stream_(stream), file_(file) {
        if (file_) path_ = test::write_scratch("restart_regions", stream_);
    }
    ~RecordReader() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    JPEG_STATUS open() {
        if (codec_.open_status() != STATUS_SUCCESS) return codec_.open_status();
        const JPEG_STATUS status = request(file_ ? READ_PARAMS_FILE : READ_PARAMS_BUFFER);
        channels_ = codec_->jpeg_channels == 1 ? 1 : 3;
        codec_->jpeg_color = codec_->jpeg_channels == 1 ? CS_GRAY : CS_YCBCR;
        codec_->dib_color = channels_ == 1 ? CS_GRAY : CS_RGB;
        codec_->dib_channels = channels_;
        return status;
    }
    JPEG_STATUS region(int l, int t, int r, int b, RawImage* out) {
        out->width = r - l;
        out->height = b - t;
        out->channels = channels_;
        out->pixels.assign(static_cast<size_t>(out->width) * out->height * channels_, 0xA5);
        codec_->dib_pixels = out->pixels.data();
        codec_->dib_width = out->width;
        codec_->dib_height = out->height;
        codec_->dib_row_pad = 0;
        codec_.props().roi_left = l;
        codec_.props().roi_top = t;
        codec_.props().roi_right = r;
        codec_.props().roi_bottom = b;
        return request(file_ ? READ_IMAGE_FILE : READ_IMAGE_BUFFER);
    }

private:
    JPEG_STATUS request(IO_MODE kind) {
        return file_ ? codec_.read_file(kind, path_) : codec_.read_buffer(kind, stream_);
    }
    test::Codec codec_;
    std::vector<uint8_t> stream_;
    bool file_;
    std::string path_;
    int channels_ = 3;
};

// A restart-coded stream cut inside its scan data and closed with EOI, as a
// writer that stopped early leaves it. The cut never splits a marker.
std::vector<uint8_t> cut_with_eoi(const std::vector<uint8_t>& s, size_t keep) {
    while (keep > 0 && s[keep - 1] == 0xFF) --keep;
    std::vector<uint8_t> out(s.begin(), s.begin() + static_cast<long>(keep));
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

struct RegionCase {
    std::string name;
    std::vector<uint8_t> stream;
};

// Damaged streams of every kind, in the layouts whose drivers differ: an
// interleaved 4:2:0 scan, a grey scan and a progressive 4:2:0 stream.
std::vector<RegionCase> damaged_streams() {
    std::vector<RegionCase> list;
    RawImage photo;
    if (!test::load_test_photo(&photo)) return list;
    struct Layout {
        const char* name;
        RefColor color;
        int h, v, interval;
        bool progressive;
    };
    const Layout layouts[] = {
        {"4:2:0", RefColor::kYCbCr, 2, 2, 2, false},
        {"grey", RefColor::kGray, 1, 1, 3, false},
        {"progressive 4:2:0", RefColor::kYCbCr, 2, 2, 2, true},
    };
    for (const Layout& layout : layouts) {
        RefEncodeOptions options;
        options.color = layout.color;
        test::set_sampling(&options, layout.h, layout.v);
        options.restart_blocks = layout.interval;
        options.progressive = layout.progressive;
        const std::vector<uint8_t> clean =
            encode(test::crop_image(photo, 40, 30, 77, 61, layout.color == RefColor::kGray ? 1 : 3), options);
        const std::vector<RestartMarker> markers = restart_markers(clean);
        if (markers.size() < 8) continue;
        // Markers in the first scan's upper rows, some of whose intervals reach
        // into the next MCU row, so that rows begin inside damaged intervals.
        for (size_t m = markers.size() / 4; m < markers.size() / 4 + 4; ++m) {
            const Damage damages[] = {{Kind::kMissing, m, 0},    {Kind::kRenumbered, m, 1}, {Kind::kRenumbered, m, 4},
                                      {Kind::kRenumbered, m, 7}, {Kind::kSpurious, m, 0},   {Kind::kSpurious, m, 2},
                                      {Kind::kSpurious, m, 5},   {Kind::kRepeated, m, 0}};
            for (const Damage& d : damages)
                list.push_back({std::string(layout.name) + " " + d.name(), damaged(clean, d)});
            list.push_back({std::string(layout.name) + " cut with EOI #" + std::to_string(m),
                            cut_with_eoi(clean, (markers[m].interval_start + markers[m].at) / 2)});
        }
    }
    return list;
}

TEST(RestartDamage, ARegionOfADamagedStreamIsTheCropOfItsWholePicture) {
    const std::vector<RegionCase> cases = damaged_streams();
    if (cases.empty()) GTEST_SKIP() << "corpus not found beside the checkout";
    // Regions in an order that makes later reads start from rows an earlier
    // read recorded, on both sides of the damage.
    const int regions[][4] = {{0, 40, 77, 61}, {5, 3, 50, 30}, {20, 17, 77, 45}, {0, 0, 77, 60}, {33, 50, 60, 58}};
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const OurDecodeResult whole = test::our_decode(c.stream, {});
        ASSERT_EQ(whole.status, STATUS_SUCCESS);
        for (bool file : {false, true}) {
            SCOPED_TRACE(file ? "file" : "memory");
            RecordReader reader(c.stream, file);
            ASSERT_EQ(reader.open(), STATUS_SUCCESS);
            for (const auto& r : regions) {
                RawImage part;
                const JPEG_STATUS status = reader.region(r[0], r[1], r[2], r[3], &part);
                ASSERT_TRUE(status == STATUS_ROI_SUCCESS || status == STATUS_SUCCESS) << status;
                EXPECT_EQ(first_difference(part.pixels, test::crop_region(whole.image, r[0], r[1], r[2], r[3]).pixels),
                          "same")
                    << "region " << r[0] << "," << r[1] << "," << r[2] << "," << r[3];
                // The same region on a record of its own.
                OurDecodeOptions o;
                o.file = file;
                o.has_roi = true;
                std::copy(std::begin(r), std::end(r), o.roi);
                const OurDecodeResult fresh = test::our_decode(c.stream, o);
                ASSERT_GE(fresh.status, 0);
                EXPECT_EQ(first_difference(fresh.image.pixels, part.pixels), "same") << "on a record of its own";
            }
        }
    }
}

TEST(RestartDamage, ReadingADamagedStreamOneStepAtATimeGivesItsWholePicture) {
    const std::vector<RegionCase> cases = damaged_streams();
    if (cases.empty()) GTEST_SKIP() << "corpus not found beside the checkout";
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const OurDecodeResult whole = test::our_decode(c.stream, {});
        ASSERT_EQ(whole.status, STATUS_SUCCESS);
        for (bool file : {false, true}) {
            OurDecodeOptions o;
            o.step = true;
            o.file = file;
            const OurDecodeResult stepped = test::our_decode(c.stream, o);
            ASSERT_EQ(stepped.status, STATUS_SUCCESS) << (file ? "file" : "memory");
            EXPECT_GT(stepped.reads, 1);
            EXPECT_EQ(first_difference(stepped.image.pixels, whole.image.pixels), "same") << (file ? "file" : "memory");
        }
    }
}

TEST(RestartDamage, AStreamCutShortAndClosedWithEoiSucceedsWithOrWithoutRestarts) {
    RawImage photo;
    if (!test::load_test_photo(&photo)) GTEST_SKIP() << "corpus not found beside the checkout";
    const RawImage source = test::crop_image(photo, 3, 5, 64, 48, 3);
    for (bool progressive : {false, true}) {
        RefEncodeOptions plain;
        plain.progressive = progressive;
        RefEncodeOptions restarts = plain;
        restarts.restart_blocks = 2;
        const std::vector<uint8_t> with = encode(source, restarts);
        const std::vector<uint8_t> without = encode(source, plain);
        // Cuts through the first scan's data, every few bytes: in the middle of
        // intervals, just before and just after their markers.
        const std::vector<RestartMarker> markers = restart_markers(with);
        ASSERT_GT(markers.size(), 4u);
        for (size_t keep = markers[0].interval_start + 1; keep < markers[4].at + 4; keep += 3) {
            SCOPED_TRACE(std::string(progressive ? "progressive" : "sequential") + " cut at " + std::to_string(keep));
            const std::vector<uint8_t> cut = cut_with_eoi(with, keep);
            for (bool file : {false, true}) {
                OurDecodeOptions o;
                o.file = file;
                const OurDecodeResult ours = test::our_decode(cut, o);
                EXPECT_EQ(ours.status, STATUS_SUCCESS) << (file ? "file" : "memory");
                // Whatever the reference makes of the same cut, ours is no worse.
                RawImage ref, ref_clean;
                std::string error;
                ASSERT_TRUE(test::ref_decode(cut.data(), cut.size(), {}, &ref, &error)) << error;
                ASSERT_TRUE(test::ref_decode(with.data(), with.size(), {}, &ref_clean, &error)) << error;
                const OurDecodeResult clean = test::our_decode(with, {});
                EXPECT_LE(differing_bytes(clean.image, ours.image), 2 * differing_bytes(ref_clean, ref) + 768);
            }
        }
        // The stream without restarts cut in its first scan, as the point of
        // comparison: it has always succeeded.
        size_t data = 2;
        while (data + 4 <= without.size() && without[data + 1] != 0xDA)
            data += 2 + (static_cast<size_t>(without[data + 2]) << 8 | without[data + 3]);
        data += 2 + (static_cast<size_t>(without[data + 2]) << 8 | without[data + 3]);
        for (bool file : {false, true}) {
            OurDecodeOptions o;
            o.file = file;
            EXPECT_EQ(test::our_decode(cut_with_eoi(without, data + 40), o).status, STATUS_SUCCESS);
        }
    }
}

}  // namespace
}  // namespace vantorel
