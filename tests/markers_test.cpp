// The decode driver through the read operation: where each request kind stops,
// how a parameters request hands over to an image request (file and memory),
// SOI and EOI rules, unsupported frames, skipped segments, and the stores the
// driver sizes for a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "codec/decoder/decoder.h"
#include "platform/files.h"
#include "support/front_streams.h"
#include "support/reference_jpeg.h"

namespace vantorel {
namespace {

using test::Codec;
using test::StreamBuilder;

// Scans byte pairs from the start without regard to segment boundaries, so it finds the first 0xFF
// followed by `code` anywhere in the stream. When the pair is absent it returns data.size(), an
// offset no marker can have, so a comparison against it fails instead of reading out of range.
size_t offset_of(const std::vector<uint8_t>& data, uint8_t code) {
    for (size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i] == 0xFF && data[i + 1] == code) return i;
    return data.size();
}

// Also true for an empty vector, as std::all_of is. The tests use it to check for the flat 128
// they expect from their generated grey streams.
bool all_equal(const std::vector<uint8_t>& pixels, uint8_t value) {
    return std::all_of(pixels.begin(), pixels.end(), [value](uint8_t p) { return p == value; });
}

// A parameters request on a file must stop with the handle still open and the read position on the
// first SOS marker. The image request that follows must read on through that same handle and close
// it.
TEST(ParamsThenImage, FileStaysOpenAtTheFirstSosAndTheImageRequestReadsOnFromThere) {
    const std::vector<uint8_t> stream = test::gray_image(16, 16).data();
    const std::string path = test::write_scratch("params_image", stream);
    Codec codec;
    ASSERT_EQ(codec.read_file(READ_PARAMS_FILE, path), STATUS_SUCCESS);
    EXPECT_EQ(codec->jpeg_width, 16);
    EXPECT_EQ(codec->jpeg_height, 16);
    EXPECT_EQ(codec->jpeg_channels, 1);
    EXPECT_EQ(codec->jpeg_color, CS_GRAY);
    EXPECT_EQ(codec->jpeg_subsampling, SUBSAMPLE_NONE);
    void* file = codec.props().source.file;
    ASSERT_NE(file, nullptr);
    uint8_t next[2] = {};
    uint32_t done = 0;
    // Reading the two marker bytes moves the file position. Seeking back 2 from the current
    // position restores it, so the image request still finds FF DA next.
    ASSERT_TRUE(platform::read_file(file, next, 2, &done));
    EXPECT_EQ(next[0], 0xFF);
    EXPECT_EQ(next[1], 0xDA);
    ASSERT_TRUE(platform::seek_file(file, -2, platform::SEEK_FROM_CURRENT));

    // Gone from the disk: the image request must use the file it was handed.
    std::filesystem::remove(path);
    codec.gray_dib(16, 16);
    // The path no longer exists, so success here shows the request used props().source.file. The
    // null handle afterwards shows the image request closed it.
    EXPECT_EQ(read_image(&*codec, READ_IMAGE_FILE), STATUS_SUCCESS);
    EXPECT_EQ(codec.props().source.file, nullptr);
    EXPECT_TRUE(all_equal(codec.pixels, 128));
}

// A memory parameters request leaves the source pointing into the caller's own buffer. begin is at
// the FF DA pair, end is one past the last byte, and size is end minus begin. For an SOS at offset
// o, size is stream.size() - o.
TEST(ParamsThenImage, MemoryParamsGiveBackTheScanHeaderWithinTheBuffer) {
    const std::vector<uint8_t> stream = test::gray_image(16, 8).data();
    Codec codec;
    ASSERT_EQ(codec.read_buffer(READ_PARAMS_BUFFER, stream), STATUS_SUCCESS);
    const BYTE_SOURCE& source = codec.props().source;
    EXPECT_EQ(source.begin, stream.data() + offset_of(stream, 0xDA));
    EXPECT_EQ(source.end, stream.data() + stream.size());
    EXPECT_EQ(source.begin + source.size, source.end);

    codec.gray_dib(16, 8);
    // The image request is handed the same buffer again and must decode the whole picture from it.
    EXPECT_EQ(codec.read_buffer(READ_IMAGE_BUFFER, stream), STATUS_SUCCESS);
    EXPECT_TRUE(all_equal(codec.pixels, 128));
}

// The second parameters request must discard what the first left behind and parse its own stream
// from the SOI.
TEST(ParamsThenImage, AParametersRequestAfterAnotherReadsTheNewStreamFromItsStart) {
    Codec codec;
    const std::vector<uint8_t> first = test::gray_image(16, 8).data();
    const std::vector<uint8_t> second = test::gray_image(40, 24).data();
    ASSERT_EQ(codec.read_buffer(READ_PARAMS_BUFFER, first), STATUS_SUCCESS);
    ASSERT_EQ(codec.read_buffer(READ_PARAMS_BUFFER, second), STATUS_SUCCESS);
    EXPECT_EQ(codec->jpeg_width, 40);
    // For one component, 10 is the 2 marker bytes plus the 8-byte segment: a 2-byte length, 1
    // count byte, 2 bytes per component and 3 bytes of spectral and approximation fields.
    EXPECT_EQ(codec.props().stage_table->scan_header_size, 10);
}

// Each of three failures must leave no handle behind: a path that does not exist, a file starting
// with EOI instead of SOI, and headers that reach the end of the file without a scan.
TEST(FailedRequests, NeverLeaveAFileOpen) {
    Codec codec;
    EXPECT_EQ(codec.read_file(READ_PARAMS_FILE, test::front_scratch("missing")), STATUS_INVALID_FILE_NAME);
    EXPECT_EQ(codec.props().source.file, nullptr);
    const std::string not_jpeg = test::write_scratch("not_jpeg", {0xFF, 0xD9, 0xFF, 0xD8});
    EXPECT_EQ(codec.read_file(READ_PARAMS_FILE, not_jpeg), STATUS_NOT_JPEG);
    EXPECT_EQ(codec.props().source.file, nullptr);
    const std::string headers_only = test::write_scratch("headers_only", test::gray_headers(8, 8).data());
    EXPECT_EQ(codec.read_file(READ_PARAMS_FILE, headers_only), STATUS_FILE_ERROR);
    EXPECT_EQ(codec.props().source.file, nullptr);
    std::filesystem::remove(not_jpeg);
    std::filesystem::remove(headers_only);
}

TEST(StreamStart, EveryStreamStartingKindNeedsSoi) {
    // The stream opens with EOI rather than SOI. Each request kind that begins a stream must
    // refuse it before anything else is read.
    const std::vector<uint8_t> stream = {0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xD9};
    for (IO_MODE kind : {READ_PARAMS_BUFFER, READ_TABLES_BUFFER, READ_THUMBNAIL_BUFFER}) {
        Codec codec;
        codec.rgb_dib(4, 4, CS_BGR);
        EXPECT_EQ(codec.read_buffer(kind, stream), STATUS_NOT_JPEG) << kind;
    }
}

TEST(StreamStart, ArithmeticLosslessAndOtherFramesAreUnsupported) {
    // These are the lossless (C3), differential (C5–C7), reserved JPG (C8), arithmetic (C9–CB) and
    // differential arithmetic (CD–CF) frame markers. C4 and CC are table markers and C0–C2 are not
    // in the list.
    for (uint8_t code : {0xC3, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF}) {
        StreamBuilder s;
        s.soi().segment(code, test::sof_body(8, 8, 8, {{1, 0x11, 0}})).eoi();
        Codec codec;
        EXPECT_EQ(codec.read_buffer(READ_PARAMS_BUFFER, s.data()), STATUS_UNSUPPORTED_FRAME) << int(code);
    }
}

TEST(StreamStart, RealArithmeticAnd12BitFilesAreUnsupported) {
    const std::filesystem::path corpus = std::filesystem::path(VANTOREL_CORPUS_DIR) / "libjpeg-turbo";
    if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "reference corpus not found at " << corpus;
    for (const char* name : {"testimgari.jpg", "monkey12.jpg"}) {
        Codec codec;
        const std::string path = (corpus / name).string();
        EXPECT_EQ(codec.read_file(READ_PARAMS_FILE, path), STATUS_UNSUPPORTED_FRAME) << name;
        // A refused frame must also close the file it opened.
        EXPECT_EQ(codec.props().source.file, nullptr);
    }
}

// Every real file, from disk and from memory alike: the same status both ways,
// no file left open, and for what the reference decoder reads as a supported
// frame, the same size and component count.
TEST(RealFiles, ParametersAgreeBetweenFileAndMemoryAndWithTheReferenceDecoder) {
    const std::filesystem::path corpus = std::filesystem::path(VANTOREL_CORPUS_DIR) / "jpeg-decoder";
    if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "reference corpus not found at " << corpus;
    int compared = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".jpg") continue;
        const std::string path = entry.path().string();
        const std::vector<uint8_t> bytes = test::read_file_bytes(path);
        Codec from_file;
        const JPEG_STATUS file_status = from_file.read_file(READ_PARAMS_FILE, path);
        // As the test treats them, negative statuses are failures, and a failed file request must
        // still have closed its file.
        if (file_status < 0) {
            EXPECT_EQ(from_file.props().source.file, nullptr) << path;
        }
        if (bytes.empty()) continue;  // a memory request needs at least one byte
        Codec from_memory;
        const JPEG_STATUS memory_status = from_memory.read_buffer(READ_PARAMS_BUFFER, bytes);
        // At the end of data a file reports a file error and memory a memory error.
        if (!(file_status == STATUS_FILE_ERROR && memory_status == STATUS_MEMORY_ERROR)) {
            EXPECT_EQ(file_status, memory_status) << path;
        }
        // Widths are compared whatever the status, so a failure must stop both paths with the same
        // width reported.
        EXPECT_EQ(from_file->jpeg_width, from_memory->jpeg_width) << path;

        const test::RefHeader ref = test::ref_read_header(bytes.data(), bytes.size());
        // Only streams that the reference reads without complaint and that use a supported frame
        // are compared against it. The lossless and crashtest paths are left out by name.
        if (!ref.ok || ref.arithmetic || ref.bad_precision || ref.warnings != 0 ||
            path.find("lossless") != std::string::npos || path.find("crashtest") != std::string::npos)
            continue;
        ++compared;
        EXPECT_EQ(memory_status, STATUS_SUCCESS) << path;
        EXPECT_EQ(from_memory->jpeg_width, ref.width) << path;
        EXPECT_EQ(from_memory->jpeg_height, ref.height) << path;
        EXPECT_EQ(from_memory->jpeg_channels, ref.components) << path;
    }
    // The count guards against a corpus where nearly everything is skipped and the test passes
    // without comparing anything.
    EXPECT_GT(compared, 10);
}

TEST(SkippedSegments, AreSkippedByTheirLengthAndRstOutsideAScanIsIgnored) {
    // Bodies full of what would be an unsupported frame marker if searched.
    const std::vector<uint8_t> trap = {0xFF, 0xC3, 0xFF, 0xC3, 0x00};
    // APP1, DAC, APP5, JPG0 and the reserved code 0x02 each carry the trap body. A search for
    // markers inside them would stop at FF C3, so success proves each is skipped by its length
    // field. RST3 has no length and stands outside any scan.
    StreamBuilder s;
    s.soi().segment(0xE1, trap).segment(0xCC, trap).segment(0xE5, trap).segment(0xF0, trap);
    s.segment(0x02, trap).marker(0xD3);
    const std::vector<uint8_t> tail = test::gray_image(24, 8).data();
    // Dropping the first two bytes removes the SOI, because the builder already wrote one.
    s.bytes(std::vector<uint8_t>(tail.begin() + 2, tail.end()));  // the image without its SOI
    Codec codec;
    EXPECT_EQ(codec.read_buffer(READ_PARAMS_BUFFER, s.data()), STATUS_SUCCESS);
    EXPECT_EQ(codec->jpeg_width, 24);
}

TEST(RepeatedFrames, ASecondSof2IsPassedOverAndASecondSof0ReplacesTheFrame) {
    // The SOF2 body's height bytes read as an unsupported frame marker if searched.
    StreamBuilder ignored = test::gray_headers(16, 8);
    // The height argument 0xFFC3 puts the bytes FF C3 into the SOF2 and SOF1 bodies. The reported
    // 16 x 8 shows that both later frames were skipped whole.
    ignored.segment(0xC2, test::sof_body(8, 0xFFC3, 64, {{1, 0x11, 0}}));
    ignored.segment(0xC1, test::sof_body(8, 0xFFC3, 64, {{1, 0x11, 0}}));
    ignored.segment(0xDA, test::sos_body({{1, 0x00}})).eoi();
    Codec a;
    ASSERT_EQ(a.read_buffer(READ_PARAMS_BUFFER, ignored.data()), STATUS_SUCCESS);
    EXPECT_EQ(a->jpeg_width, 16);
    EXPECT_EQ(a->jpeg_height, 8);

    StreamBuilder replaced = test::gray_headers(16, 8);
    // sof_body takes the height before the width, so this frame is 40 wide and 24 high, and it
    // replaces the 16 x 8 one.
    replaced.segment(0xC0, test::sof_body(8, 24, 40, {{1, 0x11, 0}}));
    replaced.segment(0xDA, test::sos_body({{1, 0x00}})).eoi();
    Codec b;
    ASSERT_EQ(b.read_buffer(READ_PARAMS_BUFFER, replaced.data()), STATUS_SUCCESS);
    EXPECT_EQ(b->jpeg_width, 40);
    EXPECT_EQ(b->jpeg_height, 24);
}

TEST(EndOfImage, TablesOnlyStreamFollowedByTheImageDecodes) {
    // The first part is an abbreviated stream holding only tables, closed by EOI. The image
    // request must continue past that EOI into the next SOI and decode the frame with those
    // tables.
    StreamBuilder s;
    s.soi().segment(0xDB, test::dqt_body(0x00));
    test::add_gray_tables(s);
    s.eoi();
    StreamBuilder image;
    image.soi().segment(0xC0, test::sof_body(8, 8, 8, {{1, 0x11, 0}}));
    image.segment(0xDA, test::sos_body({{1, 0x00}})).bytes({0x1F}).eoi();
    s.bytes(image.data());
    Codec codec;
    codec.gray_dib(8, 8);
    EXPECT_EQ(codec.read_buffer(READ_IMAGE_BUFFER, s.data()), STATUS_SUCCESS);
    EXPECT_TRUE(all_equal(codec.pixels, 128));
}

TEST(EndOfImage, WithoutAFrameItMustBeFollowedBySoi) {
    StreamBuilder s;
    // After an EOI with no frame, a DHT segment comes where only SOI may follow, so the image
    // request reports NO_IMAGE.
    s.soi().segment(0xDB, test::dqt_body(0x00)).eoi().segment(0xC4, test::dht_body(0x00, {1}, {0}));
    Codec codec;
    codec.gray_dib(8, 8);
    EXPECT_EQ(codec.read_buffer(READ_IMAGE_BUFFER, s.data()), STATUS_NO_IMAGE);

    StreamBuilder at_end;
    at_end.soi().segment(0xDB, test::dqt_body(0x00)).eoi();
    const std::string path = test::write_scratch("eoi_at_end", at_end.data());
    Codec file_codec;
    file_codec.gray_dib(8, 8);
    // The same rule from a file whose data ends at the EOI gives FILE_ERROR, the end-of-data
    // status for files.
    EXPECT_EQ(file_codec.read_file(READ_IMAGE_FILE, path), STATUS_FILE_ERROR);
    std::filesystem::remove(path);

    Codec params;
    // A parameters request on the same bytes succeeds without any frame.
    EXPECT_EQ(params.read_buffer(READ_PARAMS_BUFFER, at_end.data()), STATUS_SUCCESS);
}

TEST(TablesRequest, StopsInFrontOfTheFrameHeader) {
    const std::vector<uint8_t> stream = test::gray_image(16, 16).data();
    Codec codec;
    ASSERT_EQ(codec.read_buffer(READ_TABLES_BUFFER, stream), STATUS_SUCCESS);
    // The tables request stops with position on the FF C0 pair. It has read one DQT, is marked as
    // waiting for a frame and has reported no size.
    EXPECT_EQ(codec.props().source.position, static_cast<int32_t>(offset_of(stream, 0xC0)));
    EXPECT_EQ(codec.props().quant_table_count, 1);
    EXPECT_EQ(codec.props().awaiting_frame, 1);
    EXPECT_EQ(codec->jpeg_width, 0);
}

TEST(ScanHazards, AScanOfNoComponentsIsPassedOver) {
    StreamBuilder s = test::gray_headers(8, 8);
    // The body is a count of 0, spectral range 0–63 and approximation 0. Its data bytes 12 34 are
    // passed over until the following real scan.
    s.segment(0xDA, {0, 0, 63, 0}).bytes({0x12, 0x34});
    s.segment(0xDA, test::sos_body({{1, 0x00}})).bytes({0x1F}).eoi();
    Codec codec;
    codec.gray_dib(8, 8);
    EXPECT_EQ(codec.read_buffer(READ_IMAGE_BUFFER, s.data()), STATUS_SUCCESS);
    EXPECT_TRUE(all_equal(codec.pixels, 128));
}

TEST(ScanHazards, AScanNamingNeverDefinedTablesDecodesSafelyOrIsRefused) {
    StreamBuilder headers = test::gray_headers(16, 16);
    std::vector<uint8_t> data(300);
    // Deterministic filler with the low bit of every byte cleared.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 29 + 5) & 0xFE;
    // Identifiers 0 and 1 fall back to the standard tables, which decode any
    // bytes safely; 2 and 3 have no such tables.
    for (uint8_t tables : {0x11, 0x33}) {
        StreamBuilder s = headers;
        s.segment(0xDA, test::sos_body({{1, tables}})).bytes(data).eoi();
        Codec codec;
        codec.gray_dib(16, 16);
        EXPECT_EQ(codec.read_buffer(READ_IMAGE_BUFFER, s.data()),
                  tables == 0x11 ? STATUS_SUCCESS : STATUS_NO_HUFFMAN_TABLE);
    }
}

TEST(ScanHazards, AProgressiveBandOutsideTheBlockIsRejected) {
    StreamBuilder s = test::gray_headers(8, 8);
    // The spectral band runs from 1 to 64, one past the last coefficient index 63. It must be
    // rejected with no scan left current.
    s.segment(0xDA, test::sos_body({{1, 0x00}}, 1, 64, 0)).bytes({0x00}).eoi();
    Codec codec;
    codec.gray_dib(8, 8);
    EXPECT_EQ(codec.read_buffer(READ_IMAGE_BUFFER, s.data()), STATUS_DATA_ERROR);
    EXPECT_EQ(codec.props().current_scan, nullptr);
}

// A progressive grey image whose first scan is an AC scan with no data: nothing
// is decoded into the store, so it shows exactly how it was allocated.
std::vector<uint8_t> progressive_gray(uint16_t width, uint16_t height) {
    StreamBuilder s;
    s.soi().segment(0xDB, test::dqt_body(0x00));
    s.segment(0xC2, test::sof_body(8, height, width, {{1, 0x11, 0}}));
    test::add_gray_tables(s);
    // An AC-only scan (band 1–63) of the single component, followed at once by EOI with no entropy
    // data.
    s.segment(0xDA, test::sos_body({{1, 0x00}}, 1, 63, 0)).eoi();
    return s.data();
}

TEST(FrameStores, TheCoefficientStoreStartsZeroed) {
    // A 64 x 32 grey frame is 8 x 4 blocks of 64 coefficients, the 2048 values checked below.
    const std::vector<uint8_t> stream = progressive_gray(64, 32);
    Codec codec;
    codec.gray_dib(64, 32);
    ASSERT_EQ(codec.read_buffer(READ_IMAGE_BUFFER, stream), STATUS_SUCCESS);
    ASSERT_NE(codec.props().coef_buffer, nullptr);
    const int16_t* store = codec.props().coef_buffer;
    EXPECT_TRUE(std::all_of(store, store + 8 * 4 * 64, [](int16_t c) { return c == 0; }));
}

TEST(FrameStores, ANewFrameShapeReleasesStoresMadeForTheOldOne) {
    Codec codec;
    // Setting upsample_filter to 1 makes the decode allocate the smoothing ring as well as the
    // coefficient store.
    codec.props().upsample_filter = 1;
    codec.gray_dib(16, 16);
    ASSERT_EQ(codec.read_buffer(READ_IMAGE_BUFFER, progressive_gray(16, 16)), STATUS_SUCCESS);
    ASSERT_NE(codec.props().coef_buffer, nullptr);
    ASSERT_NE(codec.props().smooth_ring, nullptr);

    const std::vector<uint8_t> larger = progressive_gray(200, 64);
    // A parameters request for a frame of another shape must release both stores at once, before
    // any image request.
    ASSERT_EQ(codec.read_buffer(READ_PARAMS_BUFFER, larger), STATUS_SUCCESS);
    EXPECT_EQ(codec.props().coef_buffer, nullptr);
    EXPECT_EQ(codec.props().smooth_ring, nullptr);
    codec.gray_dib(200, 64);
    // The image request for the new shape then allocates a fresh coefficient store.
    EXPECT_EQ(codec.read_buffer(READ_IMAGE_BUFFER, larger), STATUS_SUCCESS);
    EXPECT_NE(codec.props().coef_buffer, nullptr);
}

TEST(FrameStores, AStoreTooLargeForTheFrameGivesMemoryError) {
    StreamBuilder s;
    s.soi().segment(0xDB, test::dqt_body(0x00));
    // With 4 x 4 sampling, MCUs are 32 pixels square. Padded, a 65535 x 65535 frame is 2048 x 2048
    // MCUs of 16 blocks, over four billion coefficients. The test expects MEMORY_ERROR here, with
    // no store and no current scan left.
    s.segment(0xC2, test::sof_body(8, 65535, 65535, {{1, 0x44, 0}}));
    test::add_gray_tables(s);
    s.segment(0xDA, test::sos_body({{1, 0x00}}, 0, 0, 0)).eoi();
    Codec codec;
    codec.gray_dib(1, 1);
    EXPECT_EQ(codec.read_buffer(READ_IMAGE_BUFFER, s.data()), STATUS_MEMORY_ERROR);
    EXPECT_EQ(codec.props().coef_buffer, nullptr);
    EXPECT_EQ(codec.props().current_scan, nullptr);
}

}  // namespace
}  // namespace vantorel
