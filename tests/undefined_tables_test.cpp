// Scans that name tables never defined on the record: Huffman identifiers 0
// and 1 fall back to the standard tables of T.81 Annex K.3 (as motion-JPEG
// frames expect), identifiers 2 and 3 fail with "No Huffman table", and a
// quantisation table never defined fails with "No Quantization table".
#include <gtest/gtest.h>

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
using test::RefEncodeOptions;

// Offsets of the segments with this marker code before the first scan's data
// (and of that scan header itself when code is 0xDA).
std::vector<size_t> segments_of(const std::vector<uint8_t>& s, uint8_t code) {
    std::vector<size_t> at;
    size_t i = 2;
    while (i + 4 <= s.size() && s[i] == 0xFF) {
        if (s[i + 1] == code) at.push_back(i);
        if (s[i + 1] == 0xDA) break;
        i += 2 + (static_cast<size_t>(s[i + 2]) << 8 | s[i + 3]);
    }
    return at;
}

size_t segment_size(const std::vector<uint8_t>& s, size_t at) {
    return 2 + (static_cast<size_t>(s[at + 2]) << 8 | s[at + 3]);
}

// The stream without any segment of this code before its first scan.
std::vector<uint8_t> without(std::vector<uint8_t> s, uint8_t code) {
    const std::vector<size_t> at = segments_of(s, code);
    for (auto it = at.rbegin(); it != at.rend(); ++it)
        s.erase(s.begin() + static_cast<long>(*it), s.begin() + static_cast<long>(*it + segment_size(s, *it)));
    return s;
}

std::vector<uint8_t> encode(const RawImage& source, const RefEncodeOptions& options) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(test::ref_encode(source, options, &out, &error)) << error;
    return out;
}

RawImage photo_part(int channels) {
    RawImage photo;
    if (!test::load_test_photo(&photo)) return {};
    return test::crop_image(photo, 13, 21, 83, 59, channels);
}

TEST(StandardTables, AreTheTablesTheReferenceEncoderWritesByDefault) {
    const RawImage source = photo_part(3);
    if (source.pixels.empty()) GTEST_SKIP() << "corpus not found beside the checkout";
    const std::vector<uint8_t> stream = encode(source, {});  // not optimised: the example tables
    int compared = 0;
    for (size_t at : segments_of(stream, 0xC4)) {
        // Each DHT body: class and identifier, 16 counts, the symbols; possibly several tables.
        size_t i = at + 4;
        const size_t end = at + segment_size(stream, at);
        while (i + 17 <= end) {
            const uint32_t table_class = stream[i] >> 4, id = stream[i] & 15u;
            uint32_t total = 0;
            for (int k = 0; k < 16; ++k) total += stream[i + 1 + k];
            HUFF_DECODE_TABLE written{}, standard{};
            ASSERT_EQ(build_huff_decode_table(&stream[i + 1], &stream[i + 17], table_class, id, &written),
                      STATUS_SUCCESS);
            ASSERT_EQ(build_standard_huff_table(table_class, id, &standard), STATUS_SUCCESS);
            EXPECT_EQ(std::memcmp(&written, &standard, sizeof written), 0) << "class " << table_class << " id " << id;
            ++compared;
            i += 17 + total;
        }
    }
    EXPECT_EQ(compared, 4);
    HUFF_DECODE_TABLE none{};
    EXPECT_EQ(build_standard_huff_table(0, 2, &none), STATUS_NO_HUFFMAN_TABLE);
    EXPECT_EQ(build_standard_huff_table(1, 3, &none), STATUS_NO_HUFFMAN_TABLE);
}

TEST(StandardTables, AStreamWithoutItsHuffmanTablesDecodesAsWithThem) {
    for (int channels : {3, 1}) {
        const RawImage source = photo_part(channels);
        if (source.pixels.empty()) GTEST_SKIP() << "corpus not found beside the checkout";
        RefEncodeOptions options;
        options.color = channels == 1 ? test::RefColor::kGray : test::RefColor::kYCbCr;
        for (int restart : {0, 3}) {
            options.restart_blocks = restart;
            const std::vector<uint8_t> with = encode(source, options);
            const std::vector<uint8_t> bare = without(with, 0xC4);
            ASSERT_LT(bare.size(), with.size());
            for (bool file : {false, true}) {
                SCOPED_TRACE(std::to_string(channels) + " channels, restart " + std::to_string(restart) +
                             (file ? ", file" : ", memory"));
                OurDecodeOptions o;
                o.file = file;
                const OurDecodeResult a = test::our_decode(with, o);
                const OurDecodeResult b = test::our_decode(bare, o);
                ASSERT_EQ(a.status, STATUS_SUCCESS);
                ASSERT_EQ(b.status, STATUS_SUCCESS);
                EXPECT_TRUE(a.image.pixels == b.image.pixels);
            }
        }
    }
}

TEST(StandardTables, MotionJpegFramesWithoutTablesDecodeLikeTheReference) {
    const std::string path = std::string(VANTOREL_CORPUS_DIR) + "/jpeg-decoder/reftest/images/mjpeg.jpg";
    const std::vector<uint8_t> frame = test::read_file_bytes(path);
    if (frame.empty()) GTEST_SKIP() << "no " << path;
    ASSERT_TRUE(segments_of(frame, 0xC4).empty());
    RawImage reference;
    std::string error;
    ASSERT_TRUE(test::ref_decode(frame.data(), frame.size(), {}, &reference, &error)) << error;
    for (bool file : {false, true}) {
        OurDecodeOptions o;
        o.file = file;
        const OurDecodeResult ours = test::our_decode(frame, o);
        ASSERT_EQ(ours.status, STATUS_SUCCESS);
        const test::ImageDiff diff = test::compare_images(ours.image, reference);
        ASSERT_TRUE(diff.same_shape);
        EXPECT_GE(diff.psnr, 45.0) << (file ? "file" : "memory");
    }
}

TEST(StandardTables, OnlyTheTablesAScanReadsMustExist) {
    // A progressive stream whose DC scans name an AC table, and whose AC scans
    // a DC table, that exists nowhere: those scans never read them.
    const RawImage source = photo_part(3);
    if (source.pixels.empty()) GTEST_SKIP() << "corpus not found beside the checkout";
    RefEncodeOptions options;
    options.progressive = true;
    const std::vector<uint8_t> stream = encode(source, options);
    std::vector<uint8_t> renamed = stream;
    int changed = 0;
    for (size_t i = 2; i + 4 <= renamed.size(); ++i) {
        if (renamed[i] != 0xFF || renamed[i + 1] != 0xDA) continue;
        const size_t ns = renamed[i + 4];
        const size_t spectral = i + 5 + 2 * ns;
        const bool dc_scan = renamed[spectral] == 0;
        const bool dc_first = dc_scan && (renamed[spectral + 2] >> 4) == 0;
        for (size_t c = 0; c < ns; ++c) {
            uint8_t& tables = renamed[i + 6 + 2 * c];
            // The AC identifier of a DC scan, the DC identifier of every other.
            tables = dc_scan ? static_cast<uint8_t>((tables & 0xF0) | 3) : static_cast<uint8_t>(0x30 | (tables & 15));
            if (!dc_first) tables = static_cast<uint8_t>(0x30 | (tables & 15));
            ++changed;
        }
    }
    ASSERT_GT(changed, 4);
    const OurDecodeResult a = test::our_decode(stream, {});
    const OurDecodeResult b = test::our_decode(renamed, {});
    ASSERT_EQ(a.status, STATUS_SUCCESS);
    ASSERT_EQ(b.status, STATUS_SUCCESS);
    EXPECT_TRUE(a.image.pixels == b.image.pixels);
}

TEST(UndefinedTables, AHuffmanTableTwoOrThreeNeverDefinedFailsTheImageRequest) {
    const RawImage source = photo_part(1);
    if (source.pixels.empty()) GTEST_SKIP() << "corpus not found beside the checkout";
    RefEncodeOptions options;
    options.color = test::RefColor::kGray;
    const std::vector<uint8_t> stream = encode(source, options);
    const size_t sos = segments_of(stream, 0xDA).at(0);
    for (uint8_t tables : {0x20, 0x03, 0x33}) {
        std::vector<uint8_t> renamed = stream;
        renamed[sos + 6] = tables;  // the one component's DC and AC identifiers
        for (bool file : {false, true}) {
            OurDecodeOptions o;
            o.file = file;
            EXPECT_EQ(test::our_decode(renamed, o).status, STATUS_NO_HUFFMAN_TABLE) << int{tables};
        }
        // The parameters request stops at the scan header and reads no table.
        EXPECT_EQ(test::our_read_params(renamed).status, STATUS_SUCCESS);
    }
}

TEST(UndefinedTables, AQuantisationTableNeverDefinedFailsTheImageRequest) {
    const RawImage source = photo_part(3);
    if (source.pixels.empty()) GTEST_SKIP() << "corpus not found beside the checkout";
    const std::vector<uint8_t> stream = encode(source, {});
    // No DQT at all, and a frame naming table 2, which the stream never defines.
    std::vector<uint8_t> renamed = stream;
    const size_t sof = segments_of(renamed, 0xC0).at(0);
    renamed[sof + 10 + 3 * 2 + 2] = 2;  // the third component's table selector
    for (const std::vector<uint8_t>& broken : {without(stream, 0xDB), renamed}) {
        for (bool file : {false, true}) {
            OurDecodeOptions o;
            o.file = file;
            EXPECT_EQ(test::our_decode(broken, o).status, STATUS_NO_QUANTIZATION_TABLE);
        }
        EXPECT_EQ(test::our_read_params(broken).status, STATUS_SUCCESS);
    }
}

}  // namespace
}  // namespace vantorel
