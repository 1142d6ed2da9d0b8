// What a progressive read leaves in the caller's picture. At the end of an image
// request (its EOI, the end of its input, or a failure after scans were
// decoded) the picture is rendered from every coefficient received, whatever
// the scan script: scripts that never send some bands or low bits, streams cut
// before their last scan or inside one. Whole pictures agree with the reference
// decoder at every scale; a region, a read one step at a time and further reads
// on the same record give exactly the bytes of the whole decode; and no byte
// the decoder did not write reaches the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/reference_jpeg.h"
#include "support/reference_vantorel.h"
#include "support/scan_reference.h"

namespace vantorel {
namespace {

using test::RawImage;
using test::RefColor;
using test::RefEncodeOptions;
using test::RefScan;

// Parameters, then the whole image into an RGB DIB, on one record; the DIB's
// bytes whatever the image request returned.
std::vector<uint8_t> decode_rgb(const std::vector<uint8_t>& stream, JPEG_STATUS* status) {
    auto record = std::make_unique<JPEG_RECORD>();
    std::memset(record.get(), 0, sizeof(JPEG_RECORD));
    std::vector<uint8_t> dib;
    *status = open_codec(record.get());
    if (*status != STATUS_SUCCESS) return dib;
    JPEG_RECORD* r = record.get();
    r->jpeg_buffer = stream.data();
    r->jpeg_buffer_size = static_cast<int32_t>(stream.size());
    *status = read_image(r, READ_PARAMS_BUFFER);
    if (*status == STATUS_SUCCESS) {
        dib.assign(static_cast<size_t>(r->jpeg_width) * r->jpeg_height * 3, 0x5A);
        r->dib_pixels = dib.data();
        r->dib_width = r->jpeg_width;
        r->dib_height = r->jpeg_height;
        r->dib_color = CS_RGB;
        r->dib_channels = 3;
        *status = read_image(r, READ_IMAGE_BUFFER);
    }
    close_codec(r);
    return dib;
}

// Offsets of every SOS marker in a stream.
std::vector<size_t> scan_starts(const std::vector<uint8_t>& s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] == 0xDA) starts.push_back(i);
    return starts;
}

// The stream up to the n-th scan's header, then EOI: a progressive file whose
// later scans never arrived.
std::vector<uint8_t> ended_before_scan(const std::vector<uint8_t>& stream, size_t n) {
    const auto starts = scan_starts(stream);
    std::vector<uint8_t> ended(stream.begin(), stream.begin() + static_cast<long>(starts.at(n)));
    ended.push_back(0xFF);
    ended.push_back(0xD9);
    return ended;
}

// The stream cut `into` bytes inside the n-th scan's data (past its header,
// before the marker that ends the data), with nothing after: no marker ends the
// scan.
std::vector<uint8_t> cut_inside_scan(const std::vector<uint8_t>& stream, size_t n, size_t into) {
    const auto starts = scan_starts(stream);
    const size_t header = static_cast<size_t>(stream.at(starts.at(n) + 2)) << 8 | stream.at(starts.at(n) + 3);
    const size_t data = starts.at(n) + 2 + header;
    size_t end = data;
    while (end + 1 < stream.size() &&
           !(stream[end] == 0xFF && stream[end + 1] != 0x00 && (stream[end + 1] < 0xD0 || stream[end + 1] > 0xD7)))
        ++end;
    size_t cut = data + into < end ? data + into : end - 1;
    // Never inside a stuffed 0xFF 0x00 pair: the stream ends on a data byte.
    while (cut > data && stream[cut - 1] == 0xFF) --cut;
    return std::vector<uint8_t>(stream.begin(), stream.begin() + static_cast<long>(cut));
}

const RawImage& photo() {
    static RawImage image;
    static bool loaded = test::load_test_photo(&image);
    (void)loaded;
    return image;
}

struct Sampling {
    const char* name;
    RefColor color;
    int h, v;
};

const Sampling kSamplings[] = {
    {"4:2:0", RefColor::kYCbCr, 2, 2}, {"4:2:2", RefColor::kYCbCr, 2, 1}, {"4:4:4", RefColor::kYCbCr, 1, 1},
    {"4:4:0", RefColor::kYCbCr, 1, 2}, {"grey", RefColor::kGray, 1, 1},    {"cmyk 2x2", RefColor::kCMYK, 2, 2},
};

int components_of(RefColor color) {
    return color == RefColor::kGray ? 1 : color == RefColor::kCMYK ? 4 : 3;
}

COLOR_SPACE our_color(RefColor color) {
    return color == RefColor::kGray ? CS_GRAY : color == RefColor::kCMYK ? CS_QUAD : CS_YCBCR;
}

RefScan dc_of_all(int n, int al) { return {n, {0, 1, 2, 3}, 0, 0, 0, al}; }

// Scripts that leave bands, components or low bits unsent, and one that sends
// everything but can render before its last scan.
std::map<std::string, std::vector<RefScan>> fixed_scripts(int n) {
    std::map<std::string, std::vector<RefScan>> s;
    // Only the first component gets its AC coefficients; the others stay at DC.
    s["first component AC only"] = {dc_of_all(n, 0), {1, {0}, 1, 63, 0, 0}};
    // Every AC band stops one bit short.
    s["AC stops at Al=1"] = {dc_of_all(n, 0)};
    for (int c = 0; c < n; ++c) s["AC stops at Al=1"].push_back({1, {c}, 1, 63, 0, 1});
    // The DC keeps its lowest bit unsent.
    s["DC never refined"] = {dc_of_all(n, 1)};
    for (int c = 0; c < n; ++c) s["DC never refined"].push_back({1, {c}, 1, 63, 0, 0});
    // Complete, but the first component's low band comes last: every component
    // is complete enough to render before that scan arrives.
    s["low band last"] = {dc_of_all(n, 0), {1, {0}, 6, 63, 0, 0}};
    for (int c = 1; c < n; ++c) s["low band last"].push_back({1, {c}, 1, 63, 0, 0});
    s["low band last"].push_back({1, {0}, 1, 5, 0, 0});
    // DC only.
    s["DC only"] = {dc_of_all(n, 0)};
    return s;
}

struct ScriptCase {
    std::string name;
    Sampling sampling;
    std::vector<uint8_t> stream;
    JPEG_STATUS end;  // how a whole-image read from memory ends
};

RawImage source_for(const Sampling& s, int width, int height) {
    return test::crop_image(photo(), 37, 23, width, height, components_of(s.color));
}

std::vector<uint8_t> encode_or_fail(const Sampling& s, const std::vector<RefScan>& script, int width, int height,
                                    const std::string& what, int restart_blocks = 0) {
    RefEncodeOptions options;
    options.restart_blocks = restart_blocks;
    options.color = s.color;
    test::set_sampling(&options, s.h, s.v);
    options.scans = script;
    options.progressive = script.empty();
    std::vector<uint8_t> stream;
    std::string error;
    EXPECT_TRUE(test::ref_encode(source_for(s, width, height), options, &stream, &error))
        << what << ": " << error << " (" << test::script_text(script) << ")";
    return stream;
}

// Every script kind for one sampling: the fixed ones, the encoder's standard
// script whole and cut short, and `randoms` random scripts of each kind.
std::vector<ScriptCase> script_cases(const Sampling& s, int width, int height, int randoms) {
    std::vector<ScriptCase> cases;
    const int n = components_of(s.color);
    const std::string prefix = std::string(s.name) + " " + std::to_string(width) + "x" + std::to_string(height) + " ";
    for (const auto& [name, script] : fixed_scripts(n))
        cases.push_back({prefix + name, s, encode_or_fail(s, script, width, height, prefix + name), 0});
    const std::vector<uint8_t> standard = encode_or_fail(s, {}, width, height, prefix + "standard");
    cases.push_back({prefix + "standard", s, standard, 0});
    const size_t scans = scan_starts(standard).size();
    cases.push_back({prefix + "standard, last scan missing", s, ended_before_scan(standard, scans - 1), 0});
    cases.push_back({prefix + "standard, cut inside its next-to-last scan", s,
                     cut_inside_scan(standard, scans - 2, 30), STATUS_MEMORY_ERROR});
    cases.push_back({prefix + "standard, cut inside its second scan", s, cut_inside_scan(standard, 1, 7),
                     STATUS_MEMORY_ERROR});
    for (int i = 0; i < randoms; ++i) {
        for (bool complete : {true, false}) {
            const unsigned seed = static_cast<unsigned>(1000 * n + 100 * s.h + 10 * s.v + i * 2 + complete);
            const auto script = test::random_progressive_script(n, seed, complete);
            // Every other random script has restart intervals too.
            const int restart = i % 2 == 0 ? 2 + i % 3 : 0;
            const std::string name = prefix + (complete ? "random complete " : "random incomplete ") +
                                     std::to_string(seed) + (restart ? " restarts" : "");
            cases.push_back({name, s, encode_or_fail(s, script, width, height, name, restart), 0});
        }
    }
    return cases;
}

#define REQUIRE_PHOTO()                                                              \
    do {                                                                             \
        if (photo().pixels.empty()) GTEST_SKIP() << "corpus not found beside the checkout"; \
    } while (0)

// How many size x size tiles of two pictures of one shape differ anywhere.
int differing_tiles(const RawImage& a, const RawImage& b, int size) {
    if (a.pixels.size() != b.pixels.size()) return -1;
    std::map<std::pair<int, int>, bool> tiles;
    const size_t row = static_cast<size_t>(a.width) * a.channels;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        if (a.pixels[i] != b.pixels[i])
            tiles[{static_cast<int>(i % row) / a.channels / size, static_cast<int>(i / row) / size}] = true;
    return static_cast<int>(tiles.size());
}

// ---------------------------------------------------------------------------
// Whole pictures against the reference decoder

// Our decode of `stream` at `scale` (smoothed or not) against the reference's,
// which renders incomplete progressive pictures without its block smoothing,
// as we do.
void expect_like_reference(const ScriptCase& c, int scale, bool smooth, double* worst_psnr, int* worst_max) {
    test::RefDecodeOptions ro;
    ro.scale_denom = scale;
    ro.fancy = smooth;
    RawImage reference;
    std::string error;
    ASSERT_TRUE(test::ref_decode(c.stream.data(), c.stream.size(), ro, &reference, &error)) << c.name << ": " << error;
    test::OurDecodeOptions oo;
    oo.scale = scale;
    oo.smooth = smooth;
    oo.jpeg_color = our_color(c.sampling.color);
    oo.picture_on_failure = true;
    const auto ours = test::our_decode(c.stream, oo);
    const std::string what = c.name + " scale 1/" + std::to_string(scale) + (smooth ? " smoothed" : "");
    ASSERT_EQ(ours.status, c.end) << what;
    const test::ImageDiff diff = test::compare_images(ours.image, reference);
    ASSERT_TRUE(diff.same_shape) << what;
    if (scale == 1) {
        EXPECT_GE(diff.psnr, 45.0) << what;
        EXPECT_LE(diff.max_diff, 8) << what;
    } else {
        EXPECT_GE(diff.psnr, 32.0) << what;
    }
    if (diff.psnr < *worst_psnr) *worst_psnr = diff.psnr;
    if (diff.max_diff > *worst_max) *worst_max = diff.max_diff;
}

TEST(ProgressiveOutput, EveryScriptRendersTheReferencePictureAtEveryScale) {
    REQUIRE_PHOTO();
    std::map<std::string, std::pair<double, int>> worst;
    for (const Sampling& s : kSamplings) {
        for (const ScriptCase& c : script_cases(s, 61, 45, 3)) {
            if (c.stream.empty()) continue;
            for (int scale : {1, 2, 4, 8}) {
                const std::string kind = scale == 1 ? "full" : "1/" + std::to_string(scale);
                auto& w = worst.try_emplace(kind, 99.0, 0).first->second;
                expect_like_reference(c, scale, false, &w.first, &w.second);
            }
            // The triangle filter is the reference's smoothing for 2x1 and 2x2 luma.
            if (c.sampling.color == RefColor::kYCbCr && c.sampling.h == 2) {
                auto& w = worst.try_emplace("full smoothed", 99.0, 0).first->second;
                expect_like_reference(c, 1, true, &w.first, &w.second);
            }
        }
    }
    for (const auto& [kind, w] : worst)
        std::printf("[worst] progressive scripts %-14s PSNR %6.2f dB, max |difference| %d\n", kind.c_str(), w.first,
                    w.second);
}

TEST(ProgressiveOutput, StreamCutInsideAScanKeepsTheReceivedPictureAndReportsTheCut) {
    REQUIRE_PHOTO();
    const Sampling s = kSamplings[0];
    const std::vector<uint8_t> standard = encode_or_fail(s, {}, 227, 149, "standard");
    const size_t scans = scan_starts(standard).size();
    for (size_t n = 0; n < scans; ++n) {
        for (size_t into : {size_t{3}, size_t{200}}) {
            const std::vector<uint8_t> cut = cut_inside_scan(standard, n, into);
            const std::string what = "cut " + std::to_string(into) + " bytes into scan " + std::to_string(n);
            RawImage reference;
            std::string error;
            ASSERT_TRUE(test::ref_decode(cut.data(), cut.size(), {}, &reference, &error)) << what << ": " << error;

            // From memory: the coefficients the reference reads, to the block.
            JPEG_STATUS status = STATUS_SUCCESS;
            RawImage memory{reference.width, reference.height, 3, decode_rgb(cut, &status)};
            EXPECT_EQ(status, STATUS_MEMORY_ERROR) << what;
            test::ImageDiff diff = test::compare_images(memory, reference);
            EXPECT_GE(diff.psnr, 45.0) << what;
            EXPECT_LE(diff.max_diff, 8) << what;

            // From a file: the read ends with the failed read of the file, and
            // the picture of everything before it. Only the MCU the file ends
            // in may differ: the reference finishes it on zero bits, we leave
            // it where its data stops.
            test::OurDecodeOptions file_options;
            file_options.file = true;
            const std::string path = test::scratch_path("progressive_cut");
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(cut.data(), 1, cut.size(), f);
            std::fclose(f);
            auto record = std::make_unique<JPEG_RECORD>();
            std::memset(record.get(), 0, sizeof(JPEG_RECORD));
            JPEG_RECORD* r = record.get();
            ASSERT_EQ(open_codec(r), STATUS_SUCCESS);
            r->jpeg_path = path.c_str();
            ASSERT_EQ(read_image(r, READ_PARAMS_FILE), STATUS_SUCCESS);
            RawImage file{reference.width, reference.height, 3, {}};
            file.pixels.assign(static_cast<size_t>(file.width) * file.height * 3, 0x5A);
            r->dib_pixels = file.pixels.data();
            r->dib_width = file.width;
            r->dib_height = file.height;
            r->dib_color = CS_RGB;
            r->dib_channels = 3;
            EXPECT_EQ(read_image(r, READ_IMAGE_FILE), STATUS_FILE_ERROR) << what;
            close_codec(r);
            std::remove(path.c_str());
            EXPECT_LE(differing_tiles(file, memory, 16), 1) << what;
        }
    }
}

// ---------------------------------------------------------------------------
// One picture, many ways to ask for it

TEST(ProgressiveOutput, RegionsStepsAndScalesGiveTheBytesOfTheWholeDecode) {
    REQUIRE_PHOTO();
    for (const Sampling& s : kSamplings) {
        for (const ScriptCase& c : script_cases(s, 53, 41, 1)) {
            if (!c.stream.empty()) test::expect_parts_match_whole(c.stream, c.name, c.end);
        }
    }
}

std::string crop_difference(const test::OurPixels& whole, const test::OurPixels& part, const int roi[4]) {
    if (part.width != roi[2] - roi[0] || part.height != roi[3] - roi[1]) return "the region has the wrong size";
    return test::first_pixel_difference(whole, part, roi[0], roi[1]);
}

TEST(ProgressiveOutput, FurtherReadsOnOneRecordGiveWhatAFreshRecordGives) {
    REQUIRE_PHOTO();
    // A region, others after it (one pixel, at the edges), other scales and
    // smoothing, one step at a time, the whole picture, and a region again.
    struct Read {
        IO_MODE kind;
        bool smooth;
        bool step;
        int roi[4];
    };
    const Read reads[] = {
        {READ_IMAGE_BUFFER, false, false, {30, 20, 60, 41}},
        {READ_IMAGE_BUFFER, false, false, {0, 0, 17, 9}},
        {READ_IMAGE_BUFFER, false, false, {74, 52, 75, 53}},
        {READ_IMAGE_BUFFER, true, false, {5, 33, 70, 50}},
        {READ_IMAGE_HALF_BUFFER, false, false, {3, 4, 30, 20}},
        {READ_IMAGE_BUFFER, false, true, {16, 16, 48, 40}},
        {READ_IMAGE_QUARTER_BUFFER, true, false, {1, 1, 18, 13}},
        {READ_IMAGE_BUFFER, false, false, {0, 0, 0, 0}},
        {READ_IMAGE_BUFFER, false, false, {40, 10, 75, 30}},
        {READ_IMAGE_EIGHTH_BUFFER, false, false, {0, 0, 0, 0}},
    };
    std::vector<test::PixelRun> runs;
    for (const Read& read : reads) {
        test::PixelRun run;
        run.kind = read.kind;
        run.smooth = read.smooth;
        run.step = read.step;
        std::memcpy(run.roi, read.roi, sizeof run.roi);
        runs.push_back(run);
    }
    for (const Sampling& s : {kSamplings[0], kSamplings[1], kSamplings[4]}) {
        for (const ScriptCase& c : script_cases(s, 75, 53, 1)) {
            if (c.stream.empty()) continue;
            for (bool file : {false, true}) {
                // A file that ends inside a scan fails as a file does.
                const JPEG_STATUS end = c.end == STATUS_MEMORY_ERROR && file ? STATUS_FILE_ERROR : c.end;
                const auto got = test::our_pixels_on_one_record(c.stream, runs, file);
                ASSERT_EQ(got.size(), runs.size()) << c.name;
                for (size_t i = 0; i < runs.size(); ++i) {
                    const std::string what = c.name + (file ? ", file" : ", memory") + ", read " + std::to_string(i);
                    test::PixelRun whole_run = runs[i];
                    whole_run.step = false;
                    std::memset(whole_run.roi, 0, sizeof whole_run.roi);
                    const auto whole = test::our_pixels_on_one_record(c.stream, {whole_run}, file).front();
                    ASSERT_EQ(whole.status, end) << what;
                    const bool region = runs[i].roi[2] != 0;
                    const JPEG_STATUS expected = end != STATUS_SUCCESS ? end
                                                 : region              ? STATUS_ROI_SUCCESS
                                                                       : STATUS_SUCCESS;
                    EXPECT_EQ(got[i].status, expected) << what;
                    const int all[4] = {0, 0, whole.width, whole.height};
                    EXPECT_EQ(crop_difference(whole, got[i], region ? runs[i].roi : all), "") << what;
                }
            }
        }
    }
}

// Every answer of a read made one step at a time: the status and the DIB after
// each call. `before` is a region read made first on the same record, or none.
struct Answer {
    JPEG_STATUS status;
    std::vector<uint8_t> dib;
    bool operator==(const Answer&) const = default;
};

std::vector<Answer> answers_in_steps(const std::vector<uint8_t>& stream, const int* before, const int roi[4],
                                     bool from_file) {
    std::vector<Answer> answers;
    auto record = std::make_unique<JPEG_RECORD>();
    std::memset(record.get(), 0, sizeof(JPEG_RECORD));
    JPEG_RECORD* r = record.get();
    EXPECT_EQ(open_codec(r), STATUS_SUCCESS);
    const std::string path = test::scratch_path("steps");
    if (from_file) {
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            std::fwrite(stream.data(), 1, stream.size(), f);
            std::fclose(f);
        }
        r->jpeg_path = path.c_str();
    } else {
        r->jpeg_buffer = stream.data();
        r->jpeg_buffer_size = static_cast<int32_t>(stream.size());
    }
    const IO_MODE kind = from_file ? READ_IMAGE_FILE : READ_IMAGE_BUFFER;
    EXPECT_EQ(read_image(r, from_file ? READ_PARAMS_FILE : READ_PARAMS_BUFFER), STATUS_SUCCESS);
    const int channels = r->jpeg_channels == 1 ? 1 : 3;
    r->dib_color = channels == 1 ? CS_GRAY : CS_RGB;
    r->dib_channels = channels;
    auto read = [&](const int* region, bool step, std::vector<uint8_t>* dib) {
        const bool whole = region[2] == 0;
        r->dib_width = whole ? r->jpeg_width : region[2] - region[0];
        r->dib_height = whole ? r->jpeg_height : region[3] - region[1];
        dib->assign(static_cast<size_t>(r->dib_width) * r->dib_height * channels, 0x5A);
        r->dib_pixels = dib->data();
        r->props.roi_left = region[0];
        r->props.roi_top = region[1];
        r->props.roi_right = region[2];
        r->props.roi_bottom = region[3];
        r->props.interrupt_request = step ? 1 : 0;
        return read_image(r, kind);
    };
    std::vector<uint8_t> dib;
    if (before != nullptr) {
        EXPECT_EQ(read(before, false, &dib), STATUS_ROI_SUCCESS);
    }
    std::vector<uint8_t> current;
    JPEG_STATUS status = read(roi, true, &current);
    answers.push_back({status, current});
    while (status == STATUS_INTERRUPT_SUCCESS && answers.size() < 100000) {
        r->props.roi_left = roi[0];
        r->props.roi_top = roi[1];
        r->props.roi_right = roi[2];
        r->props.roi_bottom = roi[3];
        r->props.interrupt_request = 1;
        status = read_image(r, kind);
        answers.push_back({status, current});
    }
    close_codec(r);
    if (from_file) std::remove(path.c_str());
    return answers;
}

TEST(ProgressiveOutput, ReadsInStepsAfterARegionAnswerAsOnAFreshRecord) {
    REQUIRE_PHOTO();
    for (const Sampling& s : {kSamplings[0], kSamplings[4]}) {
        for (const ScriptCase& c : script_cases(s, 45, 37, 0)) {
            if (c.stream.empty() || c.end != STATUS_SUCCESS) continue;
            const int first[4] = {10, 5, 30, 20};
            const int regions[][4] = {{0, 0, 0, 0}, {3, 9, 41, 33}};
            for (const auto& roi : regions) {
                for (bool file : {false, true}) {
                    const std::string what = c.name + (roi[2] ? " region" : " whole") + (file ? " file" : "");
                    const auto fresh = answers_in_steps(c.stream, nullptr, roi, file);
                    const auto after = answers_in_steps(c.stream, first, roi, file);
                    ASSERT_GT(fresh.size(), 1u) << what;
                    EXPECT_EQ(after.size(), fresh.size()) << what;
                    EXPECT_TRUE(after == fresh) << what;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// A stream whose later scans are missing

class ProgressiveCut : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PHOTO();
        source_ = test::crop_image(photo(), 20, 10, 75, 53, 3);
        // The luma's high band comes before its low band, so every component
        // can be rendered after the fourth scan while the low luma frequencies
        // are still to come.
        RefEncodeOptions options;
        options.scans = {
            {3, {0, 1, 2, 0}, 0, 0, 0, 0},
            {1, {0, 0, 0, 0}, 6, 63, 0, 0},
            {1, {1, 0, 0, 0}, 1, 63, 0, 0},
            {1, {2, 0, 0, 0}, 1, 63, 0, 0},
            {1, {0, 0, 0, 0}, 1, 5, 0, 0},
        };
        std::string error;
        ASSERT_TRUE(test::ref_encode(source_, options, &full_, &error)) << error;
        const auto starts = scan_starts(full_);
        ASSERT_EQ(starts.size(), 5u);
        // Everything up to the fifth scan's header: four complete scans.
        cut_.assign(full_.begin(), full_.begin() + starts[4]);
        // A script that never completes any component but the first.
        options.scans = {{3, {0, 1, 2, 0}, 0, 0, 0, 0}, {1, {0, 0, 0, 0}, 1, 63, 0, 0}};
        ASSERT_TRUE(test::ref_encode(source_, options, &incomplete_, &error)) << error;
    }
    RawImage source_;
    std::vector<uint8_t> full_;
    std::vector<uint8_t> cut_;
    std::vector<uint8_t> incomplete_;
};

TEST_F(ProgressiveCut, PictureHasThePrecisionReceived) {
    // The reference decodes the same scans when the stream ends properly there.
    std::vector<uint8_t> ended(cut_);
    ended.push_back(0xFF);
    ended.push_back(0xD9);
    RawImage reference;
    std::string error;
    ASSERT_TRUE(test::ref_decode(ended.data(), ended.size(), {}, &reference, &error)) << error;

    test::OurDecodeOptions options;
    const auto with_end = test::our_decode(ended, options);
    ASSERT_EQ(with_end.status, STATUS_SUCCESS);
    const auto diff = test::compare_images(with_end.image, reference);
    EXPECT_TRUE(diff.same_shape);
    EXPECT_GE(diff.psnr, 45.0);
    EXPECT_LE(diff.max_diff, 8);

    // Without the end marker the request fails the way a memory stream that
    // runs out does, but the picture already rendered stays in the DIB.
    JPEG_STATUS status = STATUS_SUCCESS;
    const auto cut = decode_rgb(cut_, &status);
    EXPECT_LT(status, 0);
    EXPECT_EQ(cut, with_end.image.pixels);

    // It really is a coarser picture than the whole stream gives.
    const auto whole = test::our_decode(full_, options);
    ASSERT_EQ(whole.status, STATUS_SUCCESS);
    EXPECT_NE(whole.image.pixels, with_end.image.pixels);
}

TEST_F(ProgressiveCut, NoUninitialisedMemoryReachesThePicture) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "memcheck cannot run a sanitizer build";
#else
    const char* tool = std::getenv("VANTOREL_TOOL");
    if (tool == nullptr || std::system("command -v valgrind >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "valgrind or the tool is not available";
    for (const auto* stream : {&cut_, &full_, &incomplete_}) {
        const std::string in = test::scratch_path("cut.jpg");
        const std::string out = test::scratch_path("cut_out.ppm");
        FILE* f = std::fopen(in.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(stream->data(), 1, stream->size(), f);
        std::fclose(f);
        for (const char* extra : {"", "--smooth", "--step", "--scale 2", "--roi 10,10,40,30"}) {
            const std::string command = std::string("valgrind -q --error-exitcode=99 --track-origins=yes ") + tool +
                                        " decode " + in + " " + out + " " + extra + " >/dev/null 2>&1";
            const int rc = std::system(command.c_str());
            ASSERT_NE(rc, -1);
            EXPECT_NE(WEXITSTATUS(rc), 99) << command;
        }
        std::remove(in.c_str());
        std::remove(out.c_str());
    }
#endif
}

}  // namespace
}  // namespace vantorel
