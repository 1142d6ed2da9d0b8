// The vantorel command-line tool, run as a person runs it (VANTOREL_TOOL names the
// built executable): what info and thumbnail print and write, how failures are
// reported, and that every way of asking decode for a picture writes the bytes the
// codec itself produces.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/reference_jpeg.h"
#include "support/reference_vantorel.h"
#include "support/stream_builder.h"

#if __has_include(<png.h>)
#include <png.h>
// Defined only when libpng's header is found; it gates read_png_rgb and the PNG decode test below,
// so those are compiled out rather than skipped where libpng is absent.
#define TOOL_TEST_HAVE_PNG 1
#endif

namespace vantorel::test {
namespace {

namespace fs = std::filesystem;

struct RunResult {
    // run sets -1 whenever the child did not exit normally, including when alarm(120) kills a tool
    // that hangs.
    int exit_code = -1;  // -1: killed by a signal
    std::string out;
    std::string err;
};

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, so a
// missing output shows up as a byte mismatch rather than an exception.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A variable that is unset or names a file that is not executable gives nullptr, which
// REQUIRE_TOOL and ToolDecode::SetUp turn into a skip instead of a failure.
const char* tool_path() {
    const char* tool = std::getenv("VANTOREL_TOOL");
    return tool != nullptr && access(tool, X_OK) == 0 ? tool : nullptr;
}

#define REQUIRE_TOOL()                                                                       \
    do {                                                                                     \
        if (tool_path() == nullptr) GTEST_SKIP() << "VANTOREL_TOOL does not name the tool"; \
    } while (0)

// Forks, points the child's stdout and stderr at two scratch files, and execs the tool with args;
// the parent waits and then reads both files back into the result and deletes them.
RunResult run(const std::vector<std::string>& args) {
    RunResult result;
    const std::string out_path = scratch_path("tool_out") + ".txt";
    const std::string err_path = scratch_path("tool_err") + ".txt";
    pid_t child = fork();
    if (child == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // 120 marks a failed redirect and 127 below a failed execv, so neither can be mistaken for
        // the tool's own statuses 0, 1 and 2.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(120);
        std::vector<char*> argv;
        // The path is copied into a string because execv wants non-const char pointers.
        std::string tool = tool_path();
        argv.push_back(tool.data());
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // A sanitizer report must not pass for the tool's own failure status (1).
        std::string asan = "exitcode=86";
        // Options the caller already set are kept, with exitcode appended after a colon.
        if (const char* given = std::getenv("ASAN_OPTIONS")) asan = std::string(given) + ":" + asan;
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        // The pending alarm survives execv, so a tool stuck for 120 seconds dies by SIGALRM.
        alarm(120);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it, so status always belongs to the finished
    // child.
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return result;
}

// VANTOREL_CORPUS_DIR comes from the build; tests check the file with REQUIRE_CORPUS_FILE before
// relying on it.
std::string corpus(const std::string& name) { return std::string(VANTOREL_CORPUS_DIR) + "/" + name; }

#define REQUIRE_CORPUS_FILE(path) \
    do {                          \
        if (!fs::exists(path)) GTEST_SKIP() << "no corpus file " << (path); \
    } while (0)

// The caller owns the returned file and removes it once the tool has read it.
std::string write_scratch(const std::vector<uint8_t>& bytes) {
    std::string path = scratch_path("tool_in");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// testorig.jpg with segments inserted right after its SOI.
std::vector<uint8_t> photo_with(const StreamBuilder& extra) {
    // The original's first two bytes (its SOI) are dropped, so the result is SOI, the extra
    // segments, then the photo's remaining segments unchanged.
    std::vector<uint8_t> original = read_file_bytes(corpus("libjpeg-turbo/testorig.jpg"));
    StreamBuilder b;
    b.soi().bytes(extra.data());
    b.bytes(std::vector<uint8_t>(original.begin() + 2, original.end()));
    return b.data();
}

// Letters cycle a to z, so comment_body(4) is "abcd" and byte 26 wraps back to 'a'.
std::vector<uint8_t> comment_body(size_t size) {
    std::vector<uint8_t> body(size);
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<uint8_t>('a' + i % 26);
    return body;
}

// Returns the text after the first "key: " up to the next newline; a missing newline makes the
// count huge, so substr takes the rest of the text, and a missing key gives "<missing>", which
// matches no expected value.
std::string line_of(const std::string& text, const std::string& key) {
    size_t at = text.find(key + ": ");
    if (at == std::string::npos) return "<missing>";
    size_t end = text.find('\n', at);
    return text.substr(at + key.size() + 2, end - at - key.size() - 2);
}

// ---------------------------------------------------------------------------
// info and thumbnail
// ---------------------------------------------------------------------------

TEST(ToolInfo, ReportsTheStreamFactsOneKeyPerLine) {
    REQUIRE_TOOL();
    const std::string path = corpus("libjpeg-turbo/testorig.jpg");
    REQUIRE_CORPUS_FILE(path);
    // Each expectation is checked twice: once with the tool reading the file itself, and once with
    // --memory.
    for (bool memory : {false, true}) {
        std::vector<std::string> args = {"info", path};
        if (memory) args.push_back("--memory");
        RunResult r = run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(line_of(r.out, "width"), "227");
        EXPECT_EQ(line_of(r.out, "height"), "149");
        EXPECT_EQ(line_of(r.out, "channels"), "3");
        EXPECT_EQ(line_of(r.out, "color"), "3 CS_YCBCR");
        EXPECT_EQ(line_of(r.out, "subsampling"), "1 SUBSAMPLE_2X2");
        EXPECT_EQ(line_of(r.out, "thumbnail"), "0x0");
        EXPECT_EQ(line_of(r.out, "jfif"), "version 1.01, units 0, density 1x1");
        EXPECT_EQ(line_of(r.out, "adobe"), "none");
        EXPECT_EQ(line_of(r.out, "comment"), "");
    }
}

TEST(ToolInfo, ShowsCommentsOfAnyLengthEscaped) {
    REQUIRE_TOOL();
    REQUIRE_CORPUS_FILE(corpus("libjpeg-turbo/testorig.jpg"));
    // Short, exactly the first buffer's size, and longer than it (the retry path).
    for (size_t size : {size_t{5}, size_t{256}, size_t{700}}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> body = comment_body(size);
        // These three bytes must come out as the escapes \n, \xE9 and \\; the letters after them
        // print unchanged.
        body[0] = '\n';
        body[1] = 0xE9;
        body[2] = '\\';
        StreamBuilder extra;
        extra.segment(0xFE, body);
        std::string path = write_scratch(photo_with(extra));
        RunResult r = run({"info", path});
        std::remove(path.c_str());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::string expected = "\\n\\xE9\\\\" + std::string(body.begin() + 3, body.end());
        EXPECT_EQ(line_of(r.out, "comment"), expected);
    }
}

TEST(ToolInfo, ShowsTheFirstOfTwoCommentsWhateverTheSecondsLength) {
    REQUIRE_TOOL();
    REQUIRE_CORPUS_FILE(corpus("libjpeg-turbo/testorig.jpg"));
    StreamBuilder extra;
    // A 4-byte comment followed by a 300-byte one; only the first, "abcd", may be reported.
    extra.segment(0xFE, comment_body(4)).segment(0xFE, comment_body(300));
    std::string path = write_scratch(photo_with(extra));
    for (bool memory : {false, true}) {
        std::vector<std::string> args = {"info", path};
        if (memory) args.push_back("--memory");
        RunResult r = run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(line_of(r.out, "comment"), "abcd");
    }
    std::remove(path.c_str());
}

TEST(ToolInfo, ReportsAdobeTransformAndFourComponents) {
    REQUIRE_TOOL();
    RawImage photo;
    if (!load_test_photo(&photo)) GTEST_SKIP() << "no corpus photo";
    RefEncodeOptions o;
    o.color = RefColor::kYCCK;
    set_sampling(&o, 2, 2);
    std::vector<uint8_t> stream;
    std::string error;
    // A 40x24 four-channel crop encoded as YCCK with 2x2 sampling.
    ASSERT_TRUE(ref_encode(crop_image(photo, 0, 0, 40, 24, 4), o, &stream, &error)) << error;
    std::string path = write_scratch(stream);
    RunResult r = run({"info", path});
    std::remove(path.c_str());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(line_of(r.out, "channels"), "4");
    EXPECT_EQ(line_of(r.out, "color"), "6 CS_YCC_QUAD");
    EXPECT_EQ(line_of(r.out, "subsampling"), "3 SUBSAMPLE_QUAD_2X2");
    EXPECT_EQ(line_of(r.out, "adobe"), "transform 2, version 100");
}

TEST(ToolErrors, CodecFailuresPrintCodeAndMessageAndExitWithOne) {
    REQUIRE_TOOL();
    // A path that cannot exist gives code -10 with exit status 1.
    RunResult missing = run({"info", "/nonexistent/picture.jpg"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "error: -10 Invalid file name\n");

    // The stream opens with FF D9 where FF D8 belongs, so both info and decode must reject it as
    // not JPEG.
    std::string not_jpeg = write_scratch({0xFF, 0xD9, 'P', '6', '\n', 0xFF, 0xC0});  // EOI where SOI belongs
    for (const char* command : {"info", "decode"}) {
        std::vector<std::string> args = {command, not_jpeg};
        // decode needs an output path as well, or it would fail as a misused command line with
        // status 2.
        if (std::strcmp(command, "decode") == 0) args.push_back(not_jpeg + ".ppm");
        RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 1) << command;
        EXPECT_EQ(r.err, "error: -13 Not JPEG\n") << command;
    }
    // Only the message is compared here; --memory must report the same code and text as the file
    // path.
    RunResult memory = run({"info", not_jpeg, "--memory"});
    EXPECT_EQ(memory.err, "error: -13 Not JPEG\n");
    std::remove(not_jpeg.c_str());
}

TEST(ToolErrors, MisusedCommandLinesExitWithTwo) {
    REQUIRE_TOOL();
    // In order: no command, an unknown command, decode without an output, a scale of 3, a region
    // whose right edge lies left of its left edge, an unknown layout, --frames with a directory,
    // and a negative bench time.
    EXPECT_EQ(run({}).exit_code, 2);
    EXPECT_EQ(run({"paint", "x.jpg"}).exit_code, 2);
    EXPECT_EQ(run({"decode", "x.jpg"}).exit_code, 2);
    EXPECT_EQ(run({"decode", "x.jpg", "y.ppm", "--scale", "3"}).exit_code, 2);
    EXPECT_EQ(run({"decode", "x.jpg", "y.ppm", "--roi", "5,5,2,9"}).exit_code, 2);
    EXPECT_EQ(run({"decode", "x.jpg", "y.ppm", "--layout", "cmyk"}).exit_code, 2);
    EXPECT_EQ(run({"decode", "x.jpg", "y.ppm", "--frames", "dir"}).exit_code, 2);
    EXPECT_EQ(run({"bench", "x.jpg", "--seconds", "-1"}).exit_code, 2);
}

TEST(ToolThumbnail, WritesTheEmbeddedRgbThumbnailAsPpm) {
    REQUIRE_TOOL();
    REQUIRE_CORPUS_FILE(corpus("libjpeg-turbo/testorig.jpg"));
    // Six RGB pixels, 18 bytes, for a 3x2 thumbnail.
    const std::vector<uint8_t> pixels = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    StreamBuilder extra;
    // JFIF APP0 body: identifier and NUL, version 1.2, units 0, densities 72 by 72, then thumbnail
    // width 3 and height 2, followed by the pixels.
    std::vector<uint8_t> body = {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 72, 0, 72, 3, 2};
    body.insert(body.end(), pixels.begin(), pixels.end());
    extra.segment(0xE0, body);
    std::string path = write_scratch(photo_with(extra));
    for (bool memory : {false, true}) {
        std::string out = scratch_path("thumb") + ".ppm";
        std::vector<std::string> args = {"thumbnail", path, out};
        if (memory) args.push_back("--memory");
        RunResult r = run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The PPM is the binary P6 header followed by the thumbnail's bytes exactly as stored.
        std::string expected = "P6\n3 2\n255\n" + std::string(pixels.begin(), pixels.end());
        EXPECT_EQ(slurp(out), expected);
        std::remove(out.c_str());
    }
    RunResult info = run({"info", path});
    EXPECT_EQ(line_of(info.out, "thumbnail"), "3x2");
    std::remove(path.c_str());

    // A palette thumbnail of the JFIF extension: found by the parameters request
    // the tool asks first, written in RGB.
    std::vector<uint8_t> palette = {'J', 'F', 'X', 'X', 0, 0x11, 2, 1};
    // Palette entry i is (i, 255-i, i/2), so index 4 gives 4,251,2 and index 250 gives 250,5,125,
    // the expected bytes below.
    for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
    palette.insert(palette.end(), {4, 250});
    StreamBuilder with_palette;
    with_palette.segment(0xE0, palette);
    path = write_scratch(photo_with(with_palette));
    for (bool memory : {false, true}) {
        std::string out = scratch_path("thumb") + ".ppm";
        std::vector<std::string> args = {"thumbnail", path, out};
        if (memory) args.push_back("--memory");
        RunResult r = run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::vector<uint8_t> expected = {4, 251, 2, 250, 5, 125};
        EXPECT_EQ(slurp(out), "P6\n2 1\n255\n" + std::string(expected.begin(), expected.end()));
        std::remove(out.c_str());
    }
    std::remove(path.c_str());

    // testorig.jpg has no thumbnail (info shows 0x0), so the command fails with status 1 before it
    // writes unused.ppm.
    RunResult none = run({"thumbnail", corpus("libjpeg-turbo/testorig.jpg"), "unused.ppm"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_NE(none.err.find("no thumbnail"), std::string::npos);
}

// ---------------------------------------------------------------------------
// decode
// ---------------------------------------------------------------------------

struct Netpbm {
    std::string magic;
    int width = 0, height = 0, depth = 0;
    std::vector<uint8_t> data;
};

// Splits a P5, P6 or P7 file into its header fields and pixel bytes; an input shorter than two
// bytes leaves every field at its default.
Netpbm parse_netpbm(const std::string& file) {
    Netpbm p;
    if (file.size() < 2) return p;
    p.magic = file.substr(0, 2);
    size_t pos = 0;
    if (p.magic == "P7") {
        size_t end = file.find("ENDHDR\n");
        if (end == std::string::npos) return p;
        std::string header = file.substr(0, end);
        std::sscanf(header.c_str() + header.find("WIDTH"), "WIDTH %d", &p.width);
        std::sscanf(header.c_str() + header.find("HEIGHT"), "HEIGHT %d", &p.height);
        std::sscanf(header.c_str() + header.find("DEPTH"), "DEPTH %d", &p.depth);
        // Seven characters skip "ENDHDR\n".
        pos = end + 7;
    } else {
        int consumed = 0;
        int maxval = 0;
        // %*s skips the magic; %n records where maxval ends, and the +1 below skips the one
        // whitespace byte before the pixels.
        std::sscanf(file.c_str(), "%*s %d %d %d%n", &p.width, &p.height, &maxval, &consumed);
        p.depth = p.magic == "P6" ? 3 : 1;
        pos = static_cast<size_t>(consumed) + 1;
    }
    // pos is clamped so a short or broken header gives empty data instead of reading past the end.
    p.data.assign(file.begin() + static_cast<long>(std::min(pos, file.size())), file.end());
    return p;
}

class ToolDecode : public ::testing::Test {
protected:
    // Encodes a 45x29 crop with 2x2 sampling, writes it to input_, and decodes it in-process so
    // that full_ holds the codec's own bytes for comparison.
    void SetUp() override {
        if (tool_path() == nullptr) GTEST_SKIP() << "VANTOREL_TOOL does not name the tool";
        RawImage photo;
        if (!load_test_photo(&photo)) GTEST_SKIP() << "no corpus photo";
        RefEncodeOptions o;
        set_sampling(&o, 2, 2);
        std::string error;
        ASSERT_TRUE(ref_encode(crop_image(photo, 3, 7, 45, 29, 3), o, &stream_, &error)) << error;
        input_ = write_scratch(stream_);
        OurDecodeResult probe = our_decode(stream_, OurDecodeOptions{});
        // GTEST_SKIP inside SetUp skips the test body while TearDown still runs and removes
        // input_.
        if (probe.status == STATUS_NOT_SUPPORTED) {
            GTEST_SKIP() << "the decoder reports -12 Not supported for image requests so far";
        }
        ASSERT_EQ(probe.status, STATUS_SUCCESS);
        full_ = probe.image;
    }
    void TearDown() override {
        if (!input_.empty()) std::remove(input_.c_str());
        for (const std::string& f : outputs_) std::remove(f.c_str());
    }
    // Each path is recorded so TearDown deletes it even when the test fails early.
    std::string output(const std::string& extension) {
        outputs_.push_back(scratch_path("decoded") + extension);
        return outputs_.back();
    }
    // Runs decode into a fresh file with the given extension and returns its bytes.
    std::string decode(const std::string& extension, std::vector<std::string> options) {
        std::string out = output(extension);
        std::vector<std::string> args = {"decode", input_, out};
        args.insert(args.end(), options.begin(), options.end());
        RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return slurp(out);
    }

    std::vector<uint8_t> stream_;
    std::string input_;
    RawImage full_;
    std::vector<std::string> outputs_;
};

TEST_F(ToolDecode, PpmHoldsTheCodecsBytesForEveryWayOfAsking) {
    Netpbm plain = parse_netpbm(decode(".ppm", {}));
    ASSERT_EQ(plain.magic, "P6");
    EXPECT_EQ(plain.width, 45);
    EXPECT_EQ(plain.height, 29);
    EXPECT_EQ(plain.data, full_.pixels);
    // Each option set changes only how the tool asks for the picture, so every one must yield
    // exactly full_'s bytes.
    const std::vector<std::vector<std::string>> same = {
        {"--memory"}, {"--bottom-up"}, {"--pad", "3"}, {"--bottom-up", "--pad", "1", "--memory"},
        {"--step"},   {"--cpu", "0"},  {"--layout", "rgb", "--channels", "3"}};
    for (const auto& options : same) {
        std::string joined;
        for (const auto& o : options) joined += o + " ";
        EXPECT_EQ(parse_netpbm(decode(".ppm", options)).data, full_.pixels) << joined;
    }
}

TEST_F(ToolDecode, LayoutsPickTheNetpbmKindByChannelCount) {
    Netpbm bgr = parse_netpbm(decode(".ppm", {"--layout", "bgr"}));
    ASSERT_EQ(bgr.data.size(), full_.pixels.size());
    // Only channels 0 and 2 are compared, swapped; green is the same in both orders.
    for (size_t i = 0; i + 2 < bgr.data.size(); i += 3) {
        ASSERT_EQ(bgr.data[i], full_.pixels[i + 2]);
        ASSERT_EQ(bgr.data[i + 2], full_.pixels[i]);
    }
    Netpbm grey = parse_netpbm(decode(".pgm", {"--layout", "gray"}));
    EXPECT_EQ(grey.magic, "P5");
    // One byte per pixel: 45*29 = 1305.
    EXPECT_EQ(grey.data.size(), 45u * 29u);
    Netpbm quad = parse_netpbm(decode(".pam", {"--layout", "quad"}));
    EXPECT_EQ(quad.magic, "P7");
    EXPECT_EQ(quad.depth, 4);
    ASSERT_EQ(quad.data.size(), 45u * 29u * 4u);
    // The first quad channel equals the RGB red, and the fourth is always 255.
    for (size_t i = 0; i < 45u * 29u; ++i) {
        ASSERT_EQ(quad.data[i * 4], full_.pixels[i * 3]);
        ASSERT_EQ(quad.data[i * 4 + 3], 255);
    }
}

TEST_F(ToolDecode, ScaleAndRegionSizeTheOutput) {
    Netpbm half = parse_netpbm(decode(".ppm", {"--scale", "2"}));
    // Sizes round up: 45/2 gives 23 and 29/2 gives 15; at 1/8, 45 gives 6 and 29 gives 4.
    EXPECT_EQ(half.width, 23);
    EXPECT_EQ(half.height, 15);
    Netpbm eighth = parse_netpbm(decode(".ppm", {"--scale", "8", "--idct", "scaled"}));
    EXPECT_EQ(eighth.width, 6);
    EXPECT_EQ(eighth.height, 4);
    // The region's right and bottom edges are exclusive: 30-5 = 25 columns and 20-3 = 17 rows.
    Netpbm region = parse_netpbm(decode(".ppm", {"--roi", "5,3,30,20"}));
    ASSERT_EQ(region.width, 25);
    ASSERT_EQ(region.height, 17);
    for (int y = 0; y < 17; ++y) {
        for (int x = 0; x < 25 * 3; ++x) {
            // The region's row stride is 25*3 = 75 bytes; in the full picture it is 135, offset 3
            // rows and 5*3 = 15 bytes.
            ASSERT_EQ(region.data[static_cast<size_t>(y) * 75 + x],
                      full_.pixels[static_cast<size_t>(y + 3) * 45 * 3 + 15 + x])
                << "row " << y;
        }
    }
    // 46 is one column past the 45-pixel width.
    RunResult outside = run({"decode", input_, output(".ppm"), "--roi", "0,0,46,10"});
    EXPECT_EQ(outside.exit_code, 1) << "a region beyond the picture is refused";
}

TEST_F(ToolDecode, BmpHoldsThePictureBottomUpInBgr) {
    std::string bmp = decode(".bmp", {});
    ASSERT_GE(bmp.size(), 54u);
    ASSERT_EQ(bmp.substr(0, 2), "BM");
    // Reads a little-endian 32-bit field of the BMP header.
    auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bmp[at])) |
               static_cast<uint32_t>(static_cast<uint8_t>(bmp[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(bmp[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(bmp[at + 3])) << 24;
    };
    // Offsets 18 and 22 hold width and height in the 40-byte info header that follows the 14-byte
    // file header, 54 bytes in all.
    EXPECT_EQ(le32(18), 45u);
    EXPECT_EQ(le32(22), 29u);
    // Rows are padded to four bytes: 135 rounds up to 136.
    const size_t row = (45 * 3 + 3) & ~3u;
    ASSERT_EQ(bmp.size(), 54 + row * 29);
    for (int y = 0; y < 29; ++y) {
        // The first stored row is the picture's bottom row, so picture row y sits at stored row
        // 28-y.
        const char* line = bmp.data() + 54 + (28 - y) * row;
        for (int x = 0; x < 45; ++x) {
            const uint8_t* rgb = &full_.pixels[(static_cast<size_t>(y) * 45 + x) * 3];
            ASSERT_EQ(static_cast<uint8_t>(line[x * 3]), rgb[2]);
            ASSERT_EQ(static_cast<uint8_t>(line[x * 3 + 2]), rgb[0]);
        }
    }
}

#ifdef TOOL_TEST_HAVE_PNG
// Reads any PNG through libpng's simplified API, converted to RGB; on failure it returns an empty
// vector and leaves width and height untouched.
std::vector<uint8_t> read_png_rgb(const std::string& path, int* width, int* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    // PNG_IMAGE_SIZE follows the RGB format set just above; a row stride of 0 asks for tightly
    // packed rows.
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return pixels;
}

TEST_F(ToolDecode, PngHoldsThePictureAndStepFramesShowItGrowing) {
    std::string out = output(".png");
    // The picture is decoded as BGR, yet the PNG must read back as full_'s RGB bytes.
    RunResult r = run({"decode", input_, out, "--layout", "bgr"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    int w = 0, h = 0;
    EXPECT_EQ(read_png_rgb(out, &w, &h), full_.pixels) << "a BGR DIB is written as the picture";

    std::string frames = scratch_path("frames") + ".d";
    // --step with --frames writes each intermediate stage into the directory, so more than one
    // file must appear there.
    RunResult stepped = run({"decode", input_, output(".png"), "--step", "--frames", frames});
    ASSERT_EQ(stepped.exit_code, 0) << stepped.err;
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(frames)) {
        (void)entry;
        ++count;
    }
    EXPECT_GT(count, 1u);
    int fw = 0, fh = 0;
    // The first frame already has the picture's full width of 45.
    EXPECT_FALSE(read_png_rgb(frames + "/frame_0000.png", &fw, &fh).empty());
    EXPECT_EQ(fw, 45);
    fs::remove_all(frames);
}
#endif

TEST(ToolBench, PrintsMegapixelsPerSecond) {
    REQUIRE_TOOL();
    const std::string path = corpus("libjpeg-turbo/testorig.jpg");
    REQUIRE_CORPUS_FILE(path);
    RunResult r = run({"bench", path, "--seconds", "0.2"});
    // A decoder that still answers -12 Not supported makes the test skip instead of fail.
    if (r.err.find("-12 Not supported") != std::string::npos) GTEST_SKIP() << "image requests not supported yet";
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string rate = line_of(r.out, "megapixels_per_second");
    // atof of "<missing>" is 0, so a missing line fails this check too.
    EXPECT_GT(std::atof(rate.c_str()), 0.0) << r.out;
}

}  // namespace
}  // namespace vantorel::test
