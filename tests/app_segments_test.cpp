// Application and comment segments: the JFIF header, thumbnails of every kind
// written into the caller's DIB (and refused when it cannot hold them), the
// Adobe segment, comments, and short or skipped bodies passed over by length.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "codec/decoder/decoder.h"
#include "support/front_streams.h"

namespace vantorel {
namespace {

using test::Codec;
using test::StreamBuilder;

// SOI, the given APP segments, then a grey frame and a scan header.
std::vector<uint8_t> stream_with(const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& segments) {
    // Built from scratch so that the test's APP segments come straight after the one SOI.
    StreamBuilder s;
    s.soi();
    for (const auto& [code, body] : segments) s.segment(code, body);
    const std::vector<uint8_t> image = test::gray_image(8, 8).data();
    // Skipping the grey image's first two bytes drops its own SOI, so the stream has only the one
    // written above.
    s.bytes(std::vector<uint8_t>(image.begin() + 2, image.end()));
    return s.data();
}

// Pixel i gets channels 10i+1, 10i+2, 10i+3; pixel 2 is 21, 22, 23. This makes any swap of
// channels or rows show in the compared bytes.
std::vector<uint8_t> thumb_pixels(int count) {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < count; ++i)
        for (int c = 1; c <= 3; ++c) rgb.push_back(static_cast<uint8_t>(10 * i + c));
    return rgb;
}

TEST(Jfif, HeaderFieldsAreReportedWithoutAThumbnail) {
    Codec codec;
    // No segment is added, so the JFIF fields checked below come from the grey image's own bytes
    // after its SOI.
    ASSERT_EQ(codec.read_buffer(READ_PARAMS_BUFFER, stream_with({})), STATUS_SUCCESS);
    const JPEG_PROPERTIES& p = codec.props();
    EXPECT_EQ(p.jfif_present, 1);
    EXPECT_EQ(p.jfif_version, 0x0102);
    EXPECT_EQ(p.jfif_units, 1);
    EXPECT_EQ(p.jfif_x_density, 72);
    EXPECT_EQ(p.jfif_y_density, 96);
    EXPECT_EQ(codec->thumb_width, 0u);
}

TEST(Jfif, ASegmentAfterTheFrameIsIgnored) {
    StreamBuilder late;
    // The quantisation table and frame come first here, so the APP0 below follows the frame.
    late.soi().segment(0xDB, test::dqt_body(0x00)).segment(0xC0, test::sof_body(8, 8, 8, {{1, 0x11, 0}}));
    late.segment(0xE0, test::jfif_body(1, 1, thumb_pixels(1)));
    test::add_gray_tables(late);
    late.segment(0xDA, test::sos_body({{1, 0x00}})).eoi();
    Codec codec;
    ASSERT_EQ(codec.read_buffer(READ_PARAMS_BUFFER, late.data()), STATUS_SUCCESS);
    // The grey image's header is not in this stream, so the late APP0 is the only JFIF segment,
    // and it is not counted.
    EXPECT_EQ(codec.props().jfif_present, 0);
    EXPECT_EQ(codec->thumb_width, 0u);
}

TEST(Thumbnail, RgbPixelsArriveInBothDibOrders) {
    const std::vector<uint8_t> stream = stream_with({{0xE0, test::jfif_body(2, 2, thumb_pixels(4))}});
    Codec bgr;
    bgr.rgb_dib(2, 2, CS_BGR);
    ASSERT_EQ(bgr.read_buffer(READ_THUMBNAIL_BUFFER, stream), STATUS_SUCCESS);
    EXPECT_EQ(bgr->thumb_width, 2u);
    EXPECT_EQ(bgr->thumb_height, 2u);
    // BGR order reverses each triple: pixel 0's 1, 2, 3 arrives as 3, 2, 1.
    EXPECT_EQ(bgr.pixels, (std::vector<uint8_t>{3, 2, 1, 13, 12, 11, 23, 22, 21, 33, 32, 31}));

    Codec rgb;
    rgb.rgb_dib(2, 2, CS_RGB);
    const std::string path = test::write_scratch("thumb", stream);
    ASSERT_EQ(rgb.read_file(READ_THUMBNAIL_FILE, path), STATUS_SUCCESS);
    EXPECT_EQ(rgb.pixels, thumb_pixels(4));
    EXPECT_NE(rgb.props().source.file, nullptr);  // left open at the SOS like a parameters request
    std::filesystem::remove(path);

    Codec bottom_up;
    // A negative height makes the DIB bottom-up.
    bottom_up.rgb_dib(2, -2, CS_RGB);
    ASSERT_EQ(bottom_up.read_buffer(READ_THUMBNAIL_BUFFER, stream), STATUS_SUCCESS);
    // The second thumbnail row (pixels 2 and 3) lands first in memory.
    EXPECT_EQ(bottom_up.pixels, (std::vector<uint8_t>{21, 22, 23, 31, 32, 33, 1, 2, 3, 11, 12, 13}));
}

TEST(Thumbnail, ExtensionRgbAndPaletteThumbnailsAreWrittenAndJpegOnesIgnored) {
    // Extension code 0x13 is a 3-byte-per-pixel thumbnail, here 1 wide and 2 high, with the RGB
    // bytes appended below.
    std::vector<uint8_t> rgb_ext = {'J', 'F', 'X', 'X', 0, 0x13, 1, 2};
    const std::vector<uint8_t> two = thumb_pixels(2);
    rgb_ext.insert(rgb_ext.end(), two.begin(), two.end());
    Codec a;
    a.rgb_dib(1, 2, CS_RGB);
    ASSERT_EQ(a.read_buffer(READ_THUMBNAIL_BUFFER, stream_with({{0xE0, rgb_ext}})), STATUS_SUCCESS);
    EXPECT_EQ(a.pixels, two);

    std::vector<uint8_t> palette_ext = {'J', 'F', 'X', 'X', 0, 0x11, 2, 1};
    // A 256-entry palette where entry i is (i, i+1, i+2).
    for (int i = 0; i < 256; ++i) palette_ext.insert(palette_ext.end(), {uint8_t(i), uint8_t(i + 1), uint8_t(i + 2)});
    // Indices 5 and 200 select (5, 6, 7) and (200, 201, 202). Written in BGR order, these give 7,
    // 6, 5, 202, 201, 200.
    palette_ext.insert(palette_ext.end(), {5, 200});
    Codec b;
    b.rgb_dib(2, 1, CS_BGR);
    ASSERT_EQ(b.read_buffer(READ_THUMBNAIL_BUFFER, stream_with({{0xE0, palette_ext}})), STATUS_SUCCESS);
    EXPECT_EQ(b->thumb_width, 2u);
    EXPECT_EQ(b.pixels, (std::vector<uint8_t>{7, 6, 5, 202, 201, 200}));

    // Extension code 0x10 holds a coded thumbnail, which is neither written nor reported.
    std::vector<uint8_t> jpeg_ext = {'J', 'F', 'X', 'X', 0, 0x10, 0xFF, 0xD8, 0xFF, 0xD9, 0, 0, 0, 0, 0};
    Codec c;
    c.rgb_dib(2, 2, CS_RGB);
    ASSERT_EQ(c.read_buffer(READ_THUMBNAIL_BUFFER, stream_with({{0xE0, jpeg_ext}})), STATUS_SUCCESS);
    EXPECT_EQ(c->thumb_width, 0u);
}

TEST(Thumbnail, LargerThanTheDibIsRejectedAndNothingIsWritten) {
    const std::vector<uint8_t> stream = stream_with({{0xE0, test::jfif_body(2, 2, thumb_pixels(4))}});
    struct Dib {
        int32_t width, height, pad;
    };
    // Each DIB is one pixel short in width or height against the 2 x 2 thumbnail. Padding and a
    // bottom-up height do not change the verdict.
    for (const Dib& dib : {Dib{2, 1, 0}, Dib{1, 2, 0}, Dib{1, 2, 3}, Dib{1, -2, 3}}) {
        Codec codec;
        codec.rgb_dib(dib.width, dib.height, CS_RGB, dib.pad);
        EXPECT_EQ(codec.read_buffer(READ_THUMBNAIL_BUFFER, stream), STATUS_THUMBNAIL_TOO_SMALL);
        // The DIB stays all zero, so a rejected thumbnail leaves no partial rows.
        for (uint8_t p : codec.pixels) EXPECT_EQ(p, 0);
    }
    // Any other request only reports the thumbnail's size.
    Codec params;
    ASSERT_EQ(params.read_buffer(READ_PARAMS_BUFFER, stream), STATUS_SUCCESS);
    EXPECT_EQ(params->thumb_width, 2u);
    EXPECT_EQ(params->thumb_height, 2u);
}

TEST(Thumbnail, APaletteThumbnailsSizeIsReportedByEveryRequest) {
    std::vector<uint8_t> palette_ext = {'J', 'F', 'X', 'X', 0, 0x11, 3, 2};
    // 776 bytes are the 8-byte extension header plus a 768-byte palette; the 6 indices that follow
    // fill the 3 x 2 thumbnail.
    palette_ext.resize(776, 9);
    palette_ext.insert(palette_ext.end(), {1, 2, 3, 4, 5, 6});
    const std::vector<uint8_t> stream = stream_with({{0xE0, palette_ext}});
    Codec params;
    ASSERT_EQ(params.read_buffer(READ_PARAMS_BUFFER, stream), STATUS_SUCCESS);
    EXPECT_EQ(params->thumb_width, 3u);
    EXPECT_EQ(params->thumb_height, 2u);
    Codec image;
    image.gray_dib(8, 8);
    // An image request reports the thumbnail size as well, though it writes the main image.
    ASSERT_EQ(image.read_buffer(READ_IMAGE_BUFFER, stream), STATUS_SUCCESS);
    EXPECT_EQ(image->thumb_width, 3u);
    EXPECT_EQ(image->thumb_height, 2u);
}

// A segment that announces more thumbnail pixels than it carries holds no
// thumbnail: none is reported, and a thumbnail request writes nothing (and says
// so, with a size of 0 x 0) rather than succeed over a DIB it left as it was.
TEST(Thumbnail, OneCutShorterThanItsSizeIsNoThumbnail) {
    // Three pixels are 9 bytes where the 2 x 2 header announces 12.
    std::vector<uint8_t> jfif = test::jfif_body(2, 2, thumb_pixels(3));
    std::vector<uint8_t> rgb_ext = {'J', 'F', 'X', 'X', 0, 0x13, 2, 2};
    const std::vector<uint8_t> three = thumb_pixels(3);
    rgb_ext.insert(rgb_ext.end(), three.begin(), three.end());
    std::vector<uint8_t> palette_ext = {'J', 'F', 'X', 'X', 0, 0x11, 2, 2};
    // The full palette is present, but only 3 of the 4 indices.
    palette_ext.resize(776 + 3, 9);
    for (const auto& body : {jfif, rgb_ext, palette_ext}) {
        const std::vector<uint8_t> stream = stream_with({{0xE0, body}});
        Codec params;
        ASSERT_EQ(params.read_buffer(READ_PARAMS_BUFFER, stream), STATUS_SUCCESS);
        EXPECT_EQ(params->thumb_width, 0u);
        EXPECT_EQ(params->thumb_height, 0u);
        Codec thumb;
        thumb.rgb_dib(2, 2, CS_RGB);
        // Filling the DIB with 0xC3 makes any write, even a partial one, visible below.
        thumb.pixels.assign(thumb.pixels.size(), 0xC3);
        ASSERT_EQ(thumb.read_buffer(READ_THUMBNAIL_BUFFER, stream), STATUS_SUCCESS);
        EXPECT_EQ(thumb->thumb_width, 0u);
        EXPECT_EQ(thumb->thumb_height, 0u);
        for (uint8_t v : thumb.pixels) EXPECT_EQ(v, 0xC3);
    }
}

TEST(ShortBodies, App0AndApp14TooShortToParseAreSkippedByLength) {
    // If these bodies were scanned for markers instead of skipped by length, the FF C3 bytes would
    // be taken for a frame marker. Ten bytes are too few for either header.
    const std::vector<uint8_t> trap = {0xFF, 0xC3, 0xFF, 0xC3, 0, 0, 0, 0, 0, 0};
    Codec codec;
    ASSERT_EQ(codec.read_buffer(READ_PARAMS_BUFFER, stream_with({{0xE0, trap}, {0xEE, trap}})), STATUS_SUCCESS);
    // A width of 8 shows the real frame after both traps was the one read.
    EXPECT_EQ(codec->jpeg_width, 8);
    EXPECT_EQ(codec.props().adobe_present, 0);
}

TEST(ShortBodies, ScansRequestPassesOverApp0ByLength) {
    StreamBuilder s = test::gray_headers(8, 8);
    // One byte of entropy data ends the only scan before the trailing segments.
    s.segment(0xDA, test::sos_body({{1, 0x00}})).bytes({0x1F});
    // The second APP0 body starts with FF C3, so a scan that looked inside it would find a frame
    // marker.
    s.segment(0xE0, std::vector<uint8_t>(20, 0xFF)).segment(0xE0, {0xFF, 0xC3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    s.eoi();
    const std::string path = test::write_scratch("scans_app0", s.data());
    Codec codec;
    // The parameters request runs first. The scans request that follows works from the state it
    // leaves behind.
    ASSERT_EQ(codec.read_file(READ_PARAMS_FILE, path), STATUS_SUCCESS);
    codec.gray_dib(8, 8);
    EXPECT_EQ(codec.read_file(READ_SCANS_FILE, path), STATUS_SUCCESS);
    // After the scans request the file is closed, unlike after a parameters or thumbnail request.
    EXPECT_EQ(codec.props().source.file, nullptr);
    EXPECT_EQ(codec.pixels[0], 128);
    std::filesystem::remove(path);
}

std::vector<uint8_t> adobe_body(uint8_t transform) {
    // Bytes after the name: version 0, 101 gives 101; flags0 0x40, 0x00 gives 0x4000; flags1 0x00,
    // 0x02 gives 2; then the transform byte.
    return {'A', 'd', 'o', 'b', 'e', 0, 101, 0x40, 0x00, 0x00, 0x02, transform};
}

TEST(Adobe, SegmentFieldsAndTheColourTheyImply) {
    for (uint8_t transform : {0, 1}) {
        StreamBuilder s;
        s.soi().segment(0xEE, adobe_body(transform)).segment(0xDB, test::dqt_body(0x00));
        s.segment(0xC0, test::sof_body(8, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}}));
        test::add_gray_tables(s);
        s.segment(0xDA, test::sos_body({{1, 0x00}, {2, 0x00}, {3, 0x00}})).eoi();
        Codec codec;
        ASSERT_EQ(codec.read_buffer(READ_PARAMS_BUFFER, s.data()), STATUS_SUCCESS);
        const JPEG_PROPERTIES& p = codec.props();
        EXPECT_EQ(p.adobe_present, 1);
        EXPECT_EQ(p.adobe_transform, transform);
        EXPECT_EQ(p.adobe_version, 101);
        EXPECT_EQ(p.adobe_flags0, 0x4000);
        EXPECT_EQ(p.adobe_flags1, 2);
        // With three components, transform 0 means the samples are RGB, and transform 1 means
        // YCbCr.
        EXPECT_EQ(codec->jpeg_color, transform ? CS_YCBCR : CS_RGB);
    }
}

TEST(Comment, FitsOrFailsWithTheLengthItNeeds) {
    const std::vector<uint8_t> text = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const std::vector<uint8_t> stream = stream_with({{0xFE, text}});
    uint8_t small[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    Codec a;
    a.props().jpeg_comment = small;
    // The capacity is 4, below the 10-byte comment, while the array has 8 bytes so that writes
    // past the capacity can be seen.
    a.props().jpeg_comment_size = 4;
    EXPECT_EQ(a.read_buffer(READ_PARAMS_BUFFER, stream), STATUS_COMMENT_BUFFER_ERROR);
    // On failure the size field becomes the length needed (10). The first 4 bytes are still
    // copied, and byte 4 keeps its 0xEE.
    EXPECT_EQ(a.props().jpeg_comment_size, 10u);
    EXPECT_EQ(small[3], '3');
    EXPECT_EQ(small[4], 0xEE);

    uint8_t large[12] = {};
    // A sentinel at index 10 shows that nothing follows the 10 copied bytes.
    large[10] = 0xEE;
    Codec b;
    b.props().jpeg_comment = large;
    b.props().jpeg_comment_size = 12;
    ASSERT_EQ(b.read_buffer(READ_PARAMS_BUFFER, stream), STATUS_SUCCESS);
    EXPECT_EQ(b.props().jpeg_comment_size, 10u);
    EXPECT_EQ(large[9], '9');
    EXPECT_EQ(large[10], 0xEE);  // no terminating zero
}

// The buffer receives the first comment; later ones are passed over. Each used
// to be compared with the size field that the one before had turned into its
// length, so a longer second comment failed any request.
TEST(Comment, TheBufferGetsTheFirstCommentAndALaterLongerOneNeverFailsTheRequest) {
    const std::vector<uint8_t> first = {'f', 'i', 'r', 's', 't'};
    const std::vector<uint8_t> second(40, 's');
    const std::vector<uint8_t> stream = stream_with({{0xFE, first}, {0xFE, second}});
    // Capacities of exactly the first comment's length, one more, and far more than the second
    // comment's 40 bytes.
    for (uint32_t capacity : {5u, 6u, 64u}) {
        SCOPED_TRACE(capacity);
        uint8_t buffer[64];
        std::memset(buffer, 0xEE, sizeof buffer);
        Codec codec;
        codec.props().jpeg_comment = buffer;
        codec.props().jpeg_comment_size = capacity;
        ASSERT_EQ(codec.read_buffer(READ_PARAMS_BUFFER, stream), STATUS_SUCCESS);
        EXPECT_EQ(codec.props().jpeg_comment_size, 5u);
        EXPECT_EQ(std::memcmp(buffer, first.data(), 5), 0);
        EXPECT_EQ(buffer[5], 0xEE);
        // The image request that follows reads the stream again from its start,
        // with the size field as the parameters request left it.
        codec.gray_dib(8, 8);
        EXPECT_EQ(codec.read_buffer(READ_IMAGE_BUFFER, stream), STATUS_SUCCESS);
        // The size field left at 5 by the first request does not make the 40-byte second comment
        // fail this one.
        EXPECT_EQ(codec.props().jpeg_comment_size, 5u);
    }
    // A buffer too small for the first comment still fails, telling its length.
    uint8_t small[4] = {};
    Codec codec;
    codec.props().jpeg_comment = small;
    codec.props().jpeg_comment_size = 4;
    EXPECT_EQ(codec.read_buffer(READ_PARAMS_BUFFER, stream), STATUS_COMMENT_BUFFER_ERROR);
    EXPECT_EQ(codec.props().jpeg_comment_size, 5u);
}

TEST(Comment, ACommentAfterTheFrameIsNotCopied) {
    StreamBuilder s = test::gray_headers(8, 8);
    // gray_headers already holds the frame, so this comment comes after it.
    s.segment(0xFE, {'x', 'y'}).segment(0xDA, test::sos_body({{1, 0x00}})).eoi();
    uint8_t buffer[4] = {};
    Codec codec;
    codec.props().jpeg_comment = buffer;
    codec.props().jpeg_comment_size = 4;
    ASSERT_EQ(codec.read_buffer(READ_PARAMS_BUFFER, s.data()), STATUS_SUCCESS);
    EXPECT_EQ(buffer[0], 0);
    // Buffer and size field stay as set: a late comment neither copies nor reports its length.
    EXPECT_EQ(codec.props().jpeg_comment_size, 4u);
}

}  // namespace
}  // namespace vantorel
