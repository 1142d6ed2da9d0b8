// Conformance against libjpeg-turbo: headers and statuses over the real-world
// corpus, pixels over the corpus and over streams the reference encoder makes at
// test time (every sampling, restart layout, scan script and colour space we
// read), and byte-for-byte agreement between the ways one picture can be asked
// for (regions, steps, bottom-up, padded rows, file or memory, abbreviated).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/reference_jpeg.h"
#include "support/reference_vantorel.h"

namespace vantorel::test {
namespace {

namespace fs = std::filesystem;

// Root of the corpus, fixed at build time. The corpus tests skip when it is not a directory, and
// short_name strips it from every path they report.
const std::string kCorpus = VANTOREL_CORPUS_DIR;

// The do/while(0) wrapper lets the macro be used as one statement, with a semicolon, inside an
// unbraced if. GTEST_SKIP returns from the test body, so nothing after it runs.
#define REQUIRE_CORPUS()                                                              \
    do {                                                                              \
        if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;   \
    } while (0)

// While the scan drivers and output stages are still missing, image requests
// report "Not supported"; the pixel tests wait for them instead of failing.
#define SKIP_IF_NOT_SUPPORTED(status)                                                          \
    do {                                                                                       \
        if ((status) == STATUS_NOT_SUPPORTED)                                                  \
            GTEST_SKIP() << "the decoder reports -12 Not supported for image requests so far"; \
    } while (0)

// Gathers every JPEG under the corpus, at any depth. A file counts when its extension is .jpg or
// .jpeg in any letter case, or when its first two bytes are 0xFF 0xD8. The list is empty when the
// corpus is absent.
std::vector<std::string> corpus_jpegs() {
    std::vector<std::string> files;
    if (!fs::is_directory(kCorpus)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(kCorpus)) {
        if (!entry.is_regular_file()) continue;
        std::string ext = entry.path().extension().string();
        // Lower-cases the extension so that ".JPG" and ".Jpeg" match as well. The lambda takes
        // unsigned char so that tolower never sees a negative char value.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        bool jpeg = ext == ".jpg" || ext == ".jpeg";
        // Only files without a JPEG extension are opened to check their first bytes. A file
        // shorter than two bytes, or one that cannot be opened, is left out.
        if (!jpeg) {
            FILE* f = std::fopen(entry.path().c_str(), "rb");
            if (f != nullptr) {
                unsigned char head[2] = {0, 0};
                jpeg = std::fread(head, 1, 2, f) == 2 && head[0] == 0xFF && head[1] == 0xD8;
                std::fclose(f);
            }
        }
        if (jpeg) files.push_back(entry.path().string());
    }
    // Sorting makes the order of the tests, and the order of their failure traces, independent of
    // the order the directory walk returns.
    std::sort(files.begin(), files.end());
    return files;
}

// Drops the corpus prefix and the separator after it. With kCorpus "/c" and path "/c/a/b.jpg",
// substr(3) gives "a/b.jpg". std::min keeps substr in range for a path shorter than the prefix,
// which then yields an empty name.
std::string short_name(const std::string& path) { return path.substr(std::min(path.size(), kCorpus.size() + 1)); }

// Maps the reference's colour label to the decoder's colour space. Any label not listed, YCbCr
// included, falls through to CS_YCBCR.
COLOR_SPACE our_color(RefColor color) {
    switch (color) {
    case RefColor::kGray: return CS_GRAY;
    case RefColor::kRGB: return CS_RGB;
    case RefColor::kCMYK: return CS_QUAD;
    case RefColor::kYCCK: return CS_YCC_QUAD;
    default: return CS_YCBCR;
    }
}

// Worst agreement seen per kind of comparison, printed at the end of each test.
class Worst {
public:
    // Keeps, for each kind, the lowest PSNR seen together with the case name that produced it, and
    // separately the largest max_diff. The first diff for a kind seeds both slots and needs no
    // comparison.
    void add(const std::string& kind, const ImageDiff& diff, const std::string& what) {
        // try_emplace builds the Entry only when the kind is new, and reports that through fresh.
        // For an existing kind the Entry is left as it is.
        auto [it, fresh] = worst_.try_emplace(kind, Entry{diff, what, diff});
        Entry& e = it->second;
        if (fresh) return;
        if (diff.psnr < e.psnr.psnr) {
            e.psnr = diff;
            e.psnr_case = what;
        }
        // The max slot replaces only the ImageDiff. The printed case name always belongs to the
        // worst-PSNR case, not to the worst max difference.
        if (diff.max_diff > e.max.max_diff) e.max = diff;
    }
    // One line per kind, in the std::map's alphabetical order of kind names. The line holds the
    // worst PSNR with its case and the largest absolute difference.
    void print(const char* title) const {
        for (const auto& [kind, e] : worst_) {
            std::printf("[worst] %s %-22s PSNR %6.2f dB (%s), max |difference| %d\n", title, kind.c_str(),
                        e.psnr.psnr, e.psnr_case.c_str(), e.max.max_diff);
        }
    }

private:
    struct Entry {
        ImageDiff psnr;
        std::string psnr_case;
        ImageDiff max;
    };
    // Keyed by comparison kind, for example "full", "full smoothed" or "1/2". The key is the
    // Mode.kind that check_against_reference passes in.
    std::map<std::string, Entry> worst_;
};

// Loads the shared test photo once, through a function-local static that is initialised on first
// use. The load result is not consulted here; tests detect a failed load by checking whether
// pixels is empty.
const RawImage& photo() {
    static RawImage image;
    static bool loaded = load_test_photo(&image);
    (void)loaded;
    return image;
}

// ---------------------------------------------------------------------------
// The corpus: headers and statuses
// ---------------------------------------------------------------------------

TEST(CorpusHeaders, ParametersMatchTheReferenceOrEndInAKnownFailure) {
    REQUIRE_CORPUS();
    std::vector<std::string> files = corpus_jpegs();
    // An existing but empty corpus fails here instead of passing with nothing checked.
    ASSERT_FALSE(files.empty());
    int accepted = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(short_name(path));
        std::vector<uint8_t> bytes = read_file_bytes(path);
        RefHeader ref = ref_read_header(bytes.data(), bytes.size());
        // Both readers get the same bytes, so each branch below compares like with like.
        OurParams ours = our_read_params(bytes);
        // These frames are checked first. Their status must be STATUS_UNSUPPORTED_FRAME, whatever
        // else the reference reported.
        if ((ref.ok && ref.arithmetic) || ref.bad_precision) {
            // Arithmetic coding and 12-bit samples are frame kinds we do not decode.
            EXPECT_EQ(ours.status, STATUS_UNSUPPORTED_FRAME);
            continue;
        }
        // A header the reference read cleanly, without warnings. Only these count toward the
        // minimum of accepted files asserted at the end.
        if (ref.ok && ref.warnings == 0) {
            ++accepted;
            if (ours.status < 0) {
                // The reference checks tables only when it decodes; a stream it cannot
                // decode either may fail our header reading already.
                RawImage unused;
                std::string error;
                EXPECT_FALSE(ref_decode(bytes.data(), bytes.size(), RefDecodeOptions{}, &unused, &error))
                    << "ours: " << get_status_message(ours.status);
                // The codec's statuses are taken to run from -1 down to -30. A failure outside
                // that range is counted as wrong, even on a stream the reference also cannot
                // decode.
                EXPECT_GE(ours.status, -30) << "not one of the codec's statuses";
                continue;
            }
            // On a clean header both readers must agree on the frame size and the component count.
            EXPECT_EQ(ours.width, ref.width);
            EXPECT_EQ(ours.height, ref.height);
            EXPECT_EQ(ours.components, ref.components);
            continue;
        }
        // This branch covers headers the reference read only with warnings, or refused at its own
        // size limit. Sizes are compared only when both sides produced them, and a failure of ours
        // need only be a known status.
        if (ref.ok || ref.too_big) {
            // The reference stepped over damage to read this header, or stopped at its
            // own size limit (65500, below our 65535): there is no single right answer,
            // only the sizes it found or one of our failures.
            if (ours.status >= 0 && ref.ok) {
                EXPECT_EQ(ours.width, ref.width);
                EXPECT_EQ(ours.height, ref.height);
            } else if (ours.status < 0) {
                EXPECT_GE(ours.status, -30) << "not one of the codec's statuses";
            }
            continue;
        }
        // Refused by the reference: our full decode must end in one of our failures.
        JPEG_STATUS status = ours.status;
        // A header we accepted from a stream the reference refused is not enough. The full decode
        // must fail too, so its status replaces the header status.
        if (status >= 0) {
            // Headers may announce 65535 x 65535 pixels; such pictures are read at 1/8
            // scale, which walks the same stream with a DIB that fits in memory.
            OurDecodeOptions options;
            // The product is taken in long long so that 65535 x 65535 cannot overflow int. 16 <<
            // 20 is 16,777,216 pixels, so a 5000 x 4000 header (20,000,000 pixels) is decoded at
            // 1/8, while 4000 x 4000 (16,000,000) is decoded at full size.
            if (static_cast<long long>(ours.width) * ours.height > (16 << 20)) options.scale = 8;
            status = our_decode(bytes, options).status;
        }
        EXPECT_LE(status, -1) << "accepted a stream the reference refuses (" << ref.error << ")";
        EXPECT_GE(status, -30) << "not one of the codec's statuses";
    }
    // More than 50 clean headers must have been compared, so a corpus that is mostly damaged files
    // cannot pass with little checked.
    EXPECT_GT(accepted, 50);
}

// Runs the tool with a time limit; the exit status, or -1 for a crash or a hang.
// The alarm survives exec, so a tool that hangs is ended by its own SIGALRM.
int run_tool(const std::vector<std::string>& args, unsigned seconds) {
    // The child execs the tool, while the parent waits for it and turns the result into one exit
    // code.
    pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv;
        // execv needs a null-terminated array of non-const char pointers. The strings stay alive
        // in args until the exec replaces the process.
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Silences the tool's output. The distinct exit code 120 is above 1, so a failed redirect
        // can never pass the caller's check.
        if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr) {
            _exit(120);
        }
        // A sanitizer report must not pass for the tool's own failure status (1).
        std::string asan = "exitcode=86";
        // Any ASAN_OPTIONS already in the environment are kept, and the exitcode setting is
        // appended after them.
        if (const char* given = std::getenv("ASAN_OPTIONS")) asan = std::string(given) + ":" + asan;
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        // Arms the alarm just before exec. A tool still running after seconds is killed by SIGALRM
        // and reported as -1.
        alarm(seconds);
        execv(argv[0], argv.data());
        // Reached only when execv fails. 127 is above 1, so a tool that cannot be started counts
        // as a failure.
        _exit(127);
    }
    // A failed fork returns -1, the same result as a crash.
    if (child < 0) return -1;
    int status = 0;
    // waitpid is retried when a signal interrupts it. Any other error ends the wait with -1.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // Only a normal exit passes its code through. Death by any signal, the alarm included, gives
    // -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CorpusTool, ToolEndsEveryCorpusFileWithSuccessOrAReportedFailure) {
    REQUIRE_CORPUS();
    const char* tool = std::getenv("VANTOREL_TOOL");
    // The tool path comes from the environment. access checks that it exists and is executable
    // before any process is started.
    if (tool == nullptr || access(tool, X_OK) != 0) GTEST_SKIP() << "VANTOREL_TOOL does not name the built tool";
    // All decode runs write to the same scratch PPM file, which is removed once the loop ends.
    const std::string out = scratch_path("corpus_tool") + ".ppm";
    for (const std::string& path : corpus_jpegs()) {
        SCOPED_TRACE(short_name(path));
        // The cast turns -1 (a crash or hang) into a very large unsigned value. Only exit codes 0
        // and 1 then satisfy <= 1u.
        EXPECT_LE(static_cast<unsigned>(run_tool({tool, "info", path}, 60)), 1u);
        EXPECT_LE(static_cast<unsigned>(run_tool({tool, "decode", path, out}, 60)), 1u);
        EXPECT_LE(static_cast<unsigned>(run_tool({tool, "decode", path, out, "--memory", "--scale", "2"}, 60)), 1u);
    }
    std::remove(out.c_str());
}

// ---------------------------------------------------------------------------
// Pixels against the reference decoder
// ---------------------------------------------------------------------------

constexpr double kFullPsnr = 45.0;
// Full-scale decodes must reach kFullPsnr and differ from the reference by at most this much in
// any sample. Reduced scales are held only to kScaledPsnr, with no bound on the maximum
// difference.
constexpr int kFullMaxDiff = 8;
constexpr double kScaledPsnr = 32.0;

// Whether our triangle filter applies: luma 2x1 or 2x2 over 1x1 chroma. Other
// layouts are replicated by both decoders when smoothing is asked for.
bool triangle_filtered(const RefEncodeOptions& o, int components) {
    // Grey, or any picture with fewer than three components, has no chroma to filter.
    if (components < 3) return false;
    // Index 0 is the luma sampling and index 1 the first chroma sampling. For example, 2x2 luma
    // over 1x1 chroma gives true, while 4x1 or 1x2 luma gives false.
    return o.h_samp[0] == 2 && (o.v_samp[0] == 1 || o.v_samp[0] == 2) && o.h_samp[1] == 1 && o.v_samp[1] == 1;
}

// Whether the reference, asked to smooth a subsampled stream, gave exactly its
// plain picture (smoothed is that picture): it filtered nothing.
bool reference_skips_smoothing(const std::vector<uint8_t>& stream, const RawImage& smoothed) {
    // Only subsampled streams can differ between a smoothed and a plain decode. A stream we cannot
    // read, or one without subsampling, reports false here.
    const OurParams params = our_read_params(stream);
    if (params.status < 0 || params.subsampling == SUBSAMPLE_NONE) return false;
    RefDecodeOptions plain_options;
    plain_options.scale_denom = 1;
    RawImage plain;
    std::string error;
    // If the reference cannot produce the plain picture, the function reports false, so the
    // smoothed output is still compared.
    if (!ref_decode(stream.data(), stream.size(), plain_options, &plain, &error)) return false;
    // The reference counts as having skipped smoothing only when the shape and every byte equal
    // its plain decode.
    return plain.width == smoothed.width && plain.height == smoothed.height && plain.channels == smoothed.channels &&
           plain.pixels == smoothed.pixels;
}

// Decodes stream with ours and the reference at full scale (plain and smoothed)
// and at 1/2, 1/4, 1/8, checking the bounds. Returns false when our decoder
// reported "Not supported".
bool check_against_reference(const std::vector<uint8_t>& stream, const std::string& what, bool fancy_matches,
                             COLOR_SPACE jpeg_color, Worst* worst) {
    SCOPED_TRACE(what);
    // Each mode pairs a reported kind with a scale denominator and the smoothing flag.
    struct Mode {
        const char* kind;
        int scale;
        bool smooth;
    };
    const Mode modes[] = {{"full", 1, false}, {"full smoothed", 1, true}, {"1/2", 2, false},
                          {"1/4", 4, false},  {"1/8", 8, false}};
    for (const Mode& mode : modes) {
        RefDecodeOptions ro;
        ro.scale_denom = mode.scale;
        // The reference is asked to smooth only when our triangle filter also applies. Otherwise
        // our smoothed output is held to the reference's plain output, since both then replicate
        // chroma.
        ro.fancy = mode.smooth && fancy_matches;
        RawImage ref;
        std::string error;
        if (!ref_decode(stream.data(), stream.size(), ro, &ref, &error)) {
            ADD_FAILURE() << "reference decode failed: " << error;
            // A reference failure has already been recorded with ADD_FAILURE. Returning true stops
            // this stream without the caller mistaking it for "Not supported".
            return true;
        }
        // The reference leaves chroma only one or two samples wide unfiltered even
        // when asked to smooth, while we filter it: there is then no smoothed
        // reference to hold our output to. Our smoothed decode must still succeed.
        const bool unsmoothed_reference = ro.fancy && reference_skips_smoothing(stream, ref);
        OurDecodeOptions oo;
        oo.scale = mode.scale;
        oo.smooth = mode.smooth;
        oo.jpeg_color = jpeg_color;
        OurDecodeResult ours = our_decode(stream, oo);
        // The first "Not supported", in any mode, ends the whole check, and the caller then skips
        // the test.
        if (ours.status == STATUS_NOT_SUPPORTED) return false;
        EXPECT_GE(ours.status, 0) << mode.kind << ": " << get_status_message(ours.status);
        // Our failure has already been recorded by the EXPECT. No comparison is possible, so the
        // next mode is tried.
        if (ours.status < 0) continue;
        ImageDiff diff = compare_images(ours.image, ref);
        EXPECT_TRUE(diff.same_shape) << mode.kind << ": ours " << ours.image.width << "x" << ours.image.height << "x"
                                     << ours.image.channels << ", reference " << ref.width << "x" << ref.height
                                     << "x" << ref.channels;
        if (!diff.same_shape) continue;
        // The shape has already been checked, so a mismatch still fails. Only the PSNR and
        // max-difference bounds are waived here.
        if (unsmoothed_reference) {
            std::printf("[note] %s: the reference does not smooth this subsampled stream; its smoothed output "
                        "is not compared (ours: %.2f dB)\n",
                        what.c_str(), diff.psnr);
            continue;
        }
        // Records the result before the bounds are checked, so the printed worst cases include any
        // that fail.
        worst->add(mode.kind, diff, what);
        if (mode.scale == 1) {
            EXPECT_GE(diff.psnr, kFullPsnr) << mode.kind;
            EXPECT_LE(diff.max_diff, kFullMaxDiff) << mode.kind;
        } else {
            EXPECT_GE(diff.psnr, kScaledPsnr) << mode.kind;
        }
    }
    return true;
}

// Uses only corpus files that are neither arithmetic-coded nor progressive, and that the reference
// decodes with zero warnings.
TEST(CorpusPixels, SequentialFilesMatchTheReferenceDecoder) {
    REQUIRE_CORPUS();
    Worst worst;
    int compared = 0;
    for (const std::string& path : corpus_jpegs()) {
        std::vector<uint8_t> bytes = read_file_bytes(path);
        RefHeader header = ref_read_header(bytes.data(), bytes.size());
        if (!header.ok || header.arithmetic || header.progressive) continue;
        RawImage ref;
        std::string error;
        int warnings = 0;
        // Only streams the reference reads without repairing anything have one right answer.
        if (!ref_decode(bytes.data(), bytes.size(), RefDecodeOptions{}, &ref, &error, &warnings) || warnings != 0) {
            continue;
        }
        // The JPEG colour space passed to our decoder comes from the reference header's colour
        // label, through our_color.
        if (!check_against_reference(bytes, short_name(path), true, our_color(header.color), &worst)) {
            GTEST_SKIP() << "the decoder reports -12 Not supported for image requests so far";
        }
        ++compared;
    }
    worst.print("corpus sequential");
    // More than ten files must have been compared, so the test cannot pass on a corpus with almost
    // no clean sequential files.
    EXPECT_GT(compared, 10);
}

struct GeneratedCase {
    std::string name;
    int width, height;
    RefEncodeOptions options;
};

// Cuts the case's size out of the photo at offset 61,37. The channel count follows the colour: 1
// for grey, 4 for CMYK and YCCK, 3 otherwise.
RawImage source_for(const GeneratedCase& c) {
    int channels = c.options.color == RefColor::kGray ? 1
                   : (c.options.color == RefColor::kCMYK || c.options.color == RefColor::kYCCK) ? 4 : 3;
    return crop_image(photo(), 61, 37, c.width, c.height, channels);
}

// Gives the same component count as the one source_for derives, so the triangle-filter check sees
// the count of the encoded picture.
int component_count(RefColor color) {
    return color == RefColor::kGray ? 1 : (color == RefColor::kCMYK || color == RefColor::kYCCK) ? 4 : 3;
}

void run_generated(const std::vector<GeneratedCase>& cases, const char* title) {
    Worst worst;
    for (const GeneratedCase& c : cases) {
        std::vector<uint8_t> stream;
        std::string error;
        // ASSERT ends run_generated at the first stream the reference cannot encode. The test then
        // stops without printing its worst cases.
        ASSERT_TRUE(ref_encode(source_for(c), c.options, &stream, &error)) << c.name << ": " << error;
        // Whether smoothed output can be compared with the reference's smoothed output depends on
        // the sampling, as triangle_filtered decides.
        bool fancy = triangle_filtered(c.options, component_count(c.options.color));
        if (!check_against_reference(stream, c.name, fancy, our_color(c.options.color), &worst)) {
            GTEST_SKIP() << "the decoder reports -12 Not supported for image requests so far";
        }
    }
    worst.print(title);
}

std::string size_name(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Sizes that fill whole MCUs (64x48 at 2x2 is 4x3 MCUs of 16x16), that leave partial MCUs at the
// right and bottom (17x13, 33x65, 9x7), and a single pixel.
const int kSizes[][2] = {{64, 48}, {17, 13}, {33, 65}, {1, 1}, {9, 7}};

TEST(GeneratedPixels, EverySamplingAndSizeMatchesTheReferenceDecoder) {
    if (photo().pixels.empty()) GTEST_SKIP() << "no corpus photo at " << kCorpus;
    // Horizontal by vertical luma sampling factors. Crossed with the five sizes this gives 35
    // streams.
    const int samplings[][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {4, 1}, {4, 2}, {3, 1}};
    std::vector<GeneratedCase> cases;
    for (const auto& s : samplings) {
        for (const auto& size : kSizes) {
            GeneratedCase c{"ycbcr " + std::to_string(s[0]) + "x" + std::to_string(s[1]) + " " +
                                size_name(size[0], size[1]),
                            size[0], size[1], {}};
            set_sampling(&c.options, s[0], s[1]);
            cases.push_back(c);
        }
    }
    run_generated(cases, "sampling");
}

TEST(GeneratedPixels, RestartsSeparateScansAndColourSpacesMatchTheReferenceDecoder) {
    if (photo().pixels.empty()) GTEST_SKIP() << "no corpus photo at " << kCorpus;
    std::vector<GeneratedCase> cases;
    // Adds one case per entry of kSizes. The tweak runs after set_sampling, so it may override
    // what the sampling set.
    auto add = [&](const std::string& name, RefColor color, int h, int v, auto&& tweak) {
        for (const auto& size : kSizes) {
            GeneratedCase c{name + " " + size_name(size[0], size[1]), size[0], size[1], {}};
            c.options.color = color;
            set_sampling(&c.options, h, v);
            tweak(c.options);
            cases.push_back(c);
        }
    };
    // A tweak that leaves the options as set_sampling made them.
    auto none = [](RefEncodeOptions&) {};
    add("restart every row 2x2", RefColor::kYCbCr, 2, 2, [](RefEncodeOptions& o) { o.restart_rows = 1; });
    add("restart every 3 MCUs 2x1", RefColor::kYCbCr, 2, 1, [](RefEncodeOptions& o) { o.restart_blocks = 3; });
    add("restart every MCU 1x1", RefColor::kYCbCr, 1, 1, [](RefEncodeOptions& o) { o.restart_blocks = 1; });
    add("separate scans 2x2", RefColor::kYCbCr, 2, 2, [](RefEncodeOptions& o) { o.separate_scans = true; });
    add("separate scans + restarts 2x1", RefColor::kYCbCr, 2, 1, [](RefEncodeOptions& o) {
        o.separate_scans = true;
        o.restart_blocks = 2;
    });
    add("grey", RefColor::kGray, 1, 1, none);
    add("grey restarts", RefColor::kGray, 1, 1, [](RefEncodeOptions& o) { o.restart_blocks = 5; });
    add("rgb adobe", RefColor::kRGB, 1, 1, none);
    add("cmyk", RefColor::kCMYK, 1, 1, none);
    add("ycck 2x2", RefColor::kYCCK, 2, 2, none);
    add("ycck 1x1", RefColor::kYCCK, 1, 1, none);
    add("optimised tables 2x2", RefColor::kYCbCr, 2, 2, [](RefEncodeOptions& o) { o.optimize = true; });
    run_generated(cases, "sequential");
}

// A scan script with ten scans, passed to the reference encoder in place of its default
// progressive script.
std::vector<RefScan> successive_approximation_script() {
    return {{3, {0, 1, 2, 0}, 0, 0, 0, 1},  {1, {0, 0, 0, 0}, 1, 5, 0, 2},  {1, {2, 0, 0, 0}, 1, 63, 0, 1},
            {1, {1, 0, 0, 0}, 1, 63, 0, 1}, {1, {0, 0, 0, 0}, 6, 63, 0, 2}, {1, {0, 0, 0, 0}, 1, 63, 2, 1},
            {3, {0, 1, 2, 0}, 0, 0, 1, 0},  {1, {2, 0, 0, 0}, 1, 63, 1, 0}, {1, {1, 0, 0, 0}, 1, 63, 1, 0},
            {1, {0, 0, 0, 0}, 1, 63, 1, 0}};
}

// Six scans, each naming a single component.
std::vector<RefScan> separate_dc_script() {
    return {{1, {0, 0, 0, 0}, 0, 0, 0, 0},  {1, {1, 0, 0, 0}, 0, 0, 0, 0},  {1, {2, 0, 0, 0}, 0, 0, 0, 0},
            {1, {0, 0, 0, 0}, 1, 63, 0, 0}, {1, {1, 0, 0, 0}, 1, 63, 0, 0}, {1, {2, 0, 0, 0}, 1, 63, 0, 0}};
}

// Six scans over the single grey component.
std::vector<RefScan> grey_refinement_script() {
    return {{1, {0, 0, 0, 0}, 0, 0, 0, 1}, {1, {0, 0, 0, 0}, 1, 8, 0, 2}, {1, {0, 0, 0, 0}, 9, 63, 0, 1},
            {1, {0, 0, 0, 0}, 1, 8, 2, 1}, {1, {0, 0, 0, 0}, 0, 0, 1, 0}, {1, {0, 0, 0, 0}, 1, 63, 1, 0}};
}

TEST(GeneratedPixels, ProgressiveStreamsMatchTheReferenceDecoder) {
    if (photo().pixels.empty()) GTEST_SKIP() << "no corpus photo at " << kCorpus;
    std::vector<GeneratedCase> cases;
    auto add = [&](const std::string& name, RefColor color, int h, int v, auto&& tweak) {
        for (const auto& size : kSizes) {
            GeneratedCase c{name + " " + size_name(size[0], size[1]), size[0], size[1], {}};
            c.options.color = color;
            set_sampling(&c.options, h, v);
            // Set before the tweak, so a tweak that gives a scan script keeps the progressive
            // flag.
            c.options.progressive = true;
            tweak(c.options);
            cases.push_back(c);
        }
    };
    auto none = [](RefEncodeOptions&) {};
    add("progressive 2x2", RefColor::kYCbCr, 2, 2, none);
    add("progressive 2x1", RefColor::kYCbCr, 2, 1, none);
    add("progressive 1x1", RefColor::kYCbCr, 1, 1, none);
    add("progressive grey", RefColor::kGray, 1, 1, none);
    add("progressive restarts 2x2", RefColor::kYCbCr, 2, 2, [](RefEncodeOptions& o) { o.restart_blocks = 2; });
    add("progressive grey restarts", RefColor::kGray, 1, 1, [](RefEncodeOptions& o) { o.restart_rows = 1; });
    add("successive approximation 2x2", RefColor::kYCbCr, 2, 2,
        [](RefEncodeOptions& o) { o.scans = successive_approximation_script(); });
    add("successive approximation 1x1 restarts", RefColor::kYCbCr, 1, 1, [](RefEncodeOptions& o) {
        o.scans = successive_approximation_script();
        o.restart_blocks = 3;
    });
    add("non-interleaved dc 2x1", RefColor::kYCbCr, 2, 1, [](RefEncodeOptions& o) { o.scans = separate_dc_script(); });
    add("grey refinements", RefColor::kGray, 1, 1, [](RefEncodeOptions& o) { o.scans = grey_refinement_script(); });
    run_generated(cases, "progressive");
}

// ---------------------------------------------------------------------------
// One picture, many ways to ask for it: all must give the same bytes
// ---------------------------------------------------------------------------

struct SameBytesStream {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Builds the fixed set of streams for the SameBytes tests. A stream the reference cannot encode is
// reported and left out, and the others are still built.
std::vector<SameBytesStream> same_bytes_streams() {
    std::vector<SameBytesStream> streams;
    // restart is passed to restart_blocks; 0 gives a stream without restart intervals.
    auto add = [&](const std::string& name, int w, int h, RefColor color, int hs, int vs, bool progressive,
                   int restart) {
        RefEncodeOptions o;
        o.color = color;
        set_sampling(&o, hs, vs);
        o.progressive = progressive;
        o.restart_blocks = restart;
        std::vector<uint8_t> bytes;
        std::string error;
        int channels = component_count(color);
        // Every stream is cropped from offset 11,23 of the photo, at the given size, with the
        // channel count of its colour.
        if (ref_encode(crop_image(photo(), 11, 23, w, h, channels), o, &bytes, &error)) {
            streams.push_back({name, bytes});
        } else {
            ADD_FAILURE() << name << ": " << error;
        }
    };
    add("4:2:0 33x65", 33, 65, RefColor::kYCbCr, 2, 2, false, 0);
    add("4:2:2 40x24 restarts", 40, 24, RefColor::kYCbCr, 2, 1, false, 2);
    // Five MCUs across: at reduced scales the interior ones reach the filter
    // with neighbours on both sides straight from the smoothing ring.
    add("4:2:2 75x16", 75, 16, RefColor::kYCbCr, 2, 1, false, 0);
    add("4:4:4 17x13", 17, 13, RefColor::kYCbCr, 1, 1, false, 0);
    add("grey 23x19", 23, 19, RefColor::kGray, 1, 1, false, 0);
    add("progressive 4:2:0 33x41", 33, 41, RefColor::kYCbCr, 2, 2, true, 0);
    add("progressive grey 20x17", 20, 17, RefColor::kGray, 1, 1, true, 0);
    return streams;
}

// The reference for the comparisons below: a plain full decode from memory.
bool full_decode(const std::vector<uint8_t>& bytes, bool smooth, int scale, OurDecodeResult* out) {
    OurDecodeOptions o;
    o.smooth = smooth;
    o.scale = scale;
    *out = our_decode(bytes, o);
    // False only for "Not supported". Other failures return true and are caught by the caller's
    // status assertion.
    return out->status != STATUS_NOT_SUPPORTED;
}

TEST(SameBytes, EveryRegionIsTheCropOfTheFullPicture) {
    if (photo().pixels.empty()) GTEST_SKIP() << "no corpus photo at " << kCorpus;
    for (const SameBytesStream& s : same_bytes_streams()) {
        for (int scale : {1, 2, 4, 8}) {
            for (bool smooth : {false, true}) {
                // The trace names the stream, smoothing and scale, so a failing region can be tied
                // to its decode.
                SCOPED_TRACE(s.name + (smooth ? " smoothed" : "") + " scale 1/" + std::to_string(scale));
                OurDecodeResult full;
                // full_decode returns false only for "Not supported", so the macro always skips in
                // that case.
                if (!full_decode(s.bytes, smooth, scale, &full)) SKIP_IF_NOT_SUPPORTED(full.status);
                ASSERT_EQ(full.status, STATUS_SUCCESS) << get_status_message(full.status);
                // The regions are chosen within the decoded size, which at scales 2, 4 and 8 is
                // smaller than the stream's size.
                const int w = full.image.width;
                const int h = full.image.height;
                // Edges on, just after and between MCU boundaries, and at the picture's end.
                auto edges = [](int size) {
                    // For size 23 the list is {0, 1, 8, 17, 22, 23}. For size 1, the values 8 and
                    // 17 are dropped and the duplicates merge into {0, 1}.
                    std::vector<int> e = {0, 1, 8, 17, size - 1, size};
                    // Values outside 0..size are dropped, so small pictures keep only edges that
                    // lie within them.
                    e.erase(std::remove_if(e.begin(), e.end(), [&](int v) { return v < 0 || v > size; }), e.end());
                    std::sort(e.begin(), e.end());
                    e.erase(std::unique(e.begin(), e.end()), e.end());
                    return e;
                };
                // Every ordered pair of horizontal edges is crossed with every pair of vertical
                // edges, so one stream yields up to 15 x 15 regions.
                for (int l : edges(w)) for (int r : edges(w)) for (int t : edges(h)) for (int b : edges(h)) {
                    // Left and top must be strictly below right and bottom. Right and bottom range
                    // up to the width and height, so they act as exclusive ends.
                    if (l >= r || t >= b) continue;
                    OurDecodeOptions o;
                    o.smooth = smooth;
                    o.scale = scale;
                    o.has_roi = true;
                    o.roi[0] = l;
                    o.roi[1] = t;
                    o.roi[2] = r;
                    o.roi[3] = b;
                    OurDecodeResult region = our_decode(s.bytes, o);
                    ASSERT_GE(region.status, 0) << l << "," << t << "," << r << "," << b << ": "
                                                << get_status_message(region.status);
                    // The expected region is cut from the full decode at the same scale and
                    // smoothing. Any byte difference fails the region.
                    RawImage expected = crop_region(full.image, l, t, r, b);
                    ASSERT_EQ(region.image.pixels, expected.pixels) << "region " << l << "," << t << "," << r << ","
                                                                    << b;
                }
            }
        }
    }
}

// Each stream is read from memory and from a file, plain and smoothed. The stepped result must
// equal the full decode byte for byte.
TEST(SameBytes, ReadingOneStepAtATimeGivesTheFullPicture) {
    if (photo().pixels.empty()) GTEST_SKIP() << "no corpus photo at " << kCorpus;
    for (const SameBytesStream& s : same_bytes_streams()) {
        for (bool smooth : {false, true}) {
            for (bool file : {false, true}) {
                SCOPED_TRACE(s.name + (smooth ? " smoothed" : "") + (file ? " file" : " memory"));
                OurDecodeResult full;
                if (!full_decode(s.bytes, smooth, 1, &full)) SKIP_IF_NOT_SUPPORTED(full.status);
                ASSERT_EQ(full.status, STATUS_SUCCESS);
                OurDecodeOptions o;
                o.smooth = smooth;
                o.step = true;
                o.file = file;
                OurDecodeResult stepped = our_decode(s.bytes, o);
                ASSERT_GE(stepped.status, 0) << get_status_message(stepped.status);
                // More than one read shows the stepped decode actually stopped part way and
                // resumed.
                EXPECT_GT(stepped.reads, 1) << "the interrupt request was not honoured";
                EXPECT_EQ(stepped.image.pixels, full.image.pixels);
            }
        }
    }
}

TEST(SameBytes, BottomUpPaddedAndFileRequestsGiveTheSamePicture) {
    if (photo().pixels.empty()) GTEST_SKIP() << "no corpus photo at " << kCorpus;
    for (const SameBytesStream& s : same_bytes_streams()) {
        // Scale 4 is not included here; scales 1, 2 and 8 are checked.
        for (int scale : {1, 2, 8}) {
            SCOPED_TRACE(s.name + " scale 1/" + std::to_string(scale));
            OurDecodeResult full;
            if (!full_decode(s.bytes, false, scale, &full)) SKIP_IF_NOT_SUPPORTED(full.status);
            ASSERT_EQ(full.status, STATUS_SUCCESS);
            for (bool bottom_up : {false, true}) {
                for (int pad : {0, 1, 3, 6}) {
                    for (bool file : {false, true}) {
                        OurDecodeOptions o;
                        o.scale = scale;
                        o.bottom_up = bottom_up;
                        o.pad = pad;
                        o.file = file;
                        OurDecodeResult other = our_decode(s.bytes, o);
                        ASSERT_GE(other.status, 0) << get_status_message(other.status);
                        EXPECT_EQ(other.image.pixels, full.image.pixels)
                            << (bottom_up ? "bottom-up " : "") << "pad " << pad << (file ? " file" : " memory");
                        // Row padding must come back untouched whatever the pad width, bottom-up
                        // flag or input source.
                        EXPECT_TRUE(other.pad_intact) << "row pad bytes were written, pad " << pad;
                    }
                }
            }
        }
    }
}

TEST(SameBytes, ScansOfAnAbbreviatedStreamUseTheTablesReadBefore) {
    if (photo().pixels.empty()) GTEST_SKIP() << "no corpus photo at " << kCorpus;
    struct Case {
        const char* name;
        RefColor color;
        int h, v;
        bool progressive;
    };
    const Case cases[] = {{"4:2:0", RefColor::kYCbCr, 2, 2, false},
                          {"grey", RefColor::kGray, 1, 1, false},
                          {"progressive 4:2:2", RefColor::kYCbCr, 2, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefEncodeOptions o;
        o.color = c.color;
        set_sampling(&o, c.h, c.v);
        o.progressive = c.progressive;
        // The same 37x29 crop is encoded both whole and split into tables and image. The split
        // decode below is given these same dimensions.
        RawImage source = crop_image(photo(), 5, 9, 37, 29, component_count(c.color));
        std::vector<uint8_t> whole, tables, image;
        std::string error;
        ASSERT_TRUE(ref_encode(source, o, &whole, &error)) << error;
        ASSERT_TRUE(ref_encode_abbreviated(source, o, &tables, &image, &error)) << error;
        // A smaller image stream shows that the encoder actually left the tables out.
        ASSERT_LT(image.size(), whole.size()) << "the image stream still carries its tables";
        OurDecodeResult full;
        if (!full_decode(whole, false, 1, &full)) SKIP_IF_NOT_SUPPORTED(full.status);
        ASSERT_EQ(full.status, STATUS_SUCCESS);
        // Our split decode must reproduce, byte for byte, the full decode of the complete stream.
        OurDecodeResult split =
            our_decode_abbreviated(tables, image, 37, 29, component_count(c.color), our_color(c.color));
        ASSERT_GE(split.status, 0) << get_status_message(split.status);
        EXPECT_EQ(split.image.pixels, full.image.pixels);
    }
}

// ---------------------------------------------------------------------------
// Reduced scale, whole decodes
// ---------------------------------------------------------------------------

struct ReducedStream {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Streams whose subsampled components are transformed larger than the luma at
// reduced scale (4x2, and 4x4 in scans of its own), and neighbours that are not.
std::vector<ReducedStream> reduced_streams(const test::RawImage& photo) {
    // Each kind gives its sampling, its scan layout and its restart interval in MCUs.
    struct Kind {
        const char* name;
        int h, v;
        bool separate, progressive;
        int restart;
    };
    const Kind kinds[] = {{"4x2", 4, 2, false, false, 0},         {"4x2 restarts", 4, 2, false, false, 3},
                          {"4x2 separate scans", 4, 2, true, false, 0}, {"4x2 progressive", 4, 2, false, true, 2},
                          {"4x4 separate scans", 4, 4, true, false, 0}, {"4x1", 4, 1, false, false, 0},
                          {"3x1", 3, 1, false, false, 0},         {"2x2", 2, 2, false, false, 0}};
    std::vector<ReducedStream> streams;
    for (const Kind& k : kinds) {
        test::RefEncodeOptions o;
        test::set_sampling(&o, k.h, k.v);
        o.separate_scans = k.separate;
        o.progressive = k.progressive;
        o.restart_blocks = k.restart;
        std::vector<uint8_t> bytes;
        std::string error;
        // Every kind is cut from offset 7,19 as 75x53 with three channels. The colour is left at
        // the option default.
        if (test::ref_encode(test::crop_image(photo, 7, 19, 75, 53, 3), o, &bytes, &error))
            streams.push_back({k.name, bytes});
        else
            ADD_FAILURE() << k.name << ": " << error;
    }
    return streams;
}

// Each stream is checked at 1/2, 1/4 and 1/8, plain and smoothed. The whole decode is compared
// with the reference, with a stepped decode and with four regions.
TEST(ReducedScale, EverySamplingAgreesWithTheReferenceAndWithItsRegionsAndSteps) {
    test::RawImage photo;
    // The photo is loaded here instead of through photo(), so this test loads its own copy.
    if (!test::load_test_photo(&photo)) GTEST_SKIP() << "no corpus photo";
    for (const ReducedStream& s : reduced_streams(photo)) {
        for (int scale : {2, 4, 8}) {
            for (bool smooth : {false, true}) {
                const std::string what = s.name + " 1/" + std::to_string(scale) + (smooth ? " smoothed" : "");
                SCOPED_TRACE(what);
                test::OurDecodeOptions o;
                o.scale = scale;
                o.smooth = smooth;
                // This whole decode is the baseline for both the stepped and the region checks, so
                // it must succeed fully.
                const test::OurDecodeResult whole = test::our_decode(s.bytes, o);
                ASSERT_EQ(whole.status, STATUS_SUCCESS) << get_status_message(whole.status);
                // Only unsmoothed output is compared with the reference. Smoothed output is
                // checked only for agreement with itself across steps and regions.
                if (!smooth) {
                    test::RefDecodeOptions ro;
                    ro.scale_denom = scale;
                    test::RawImage ref;
                    std::string error;
                    ASSERT_TRUE(test::ref_decode(s.bytes.data(), s.bytes.size(), ro, &ref, &error)) << error;
                    const test::ImageDiff diff = test::compare_images(whole.image, ref);
                    ASSERT_TRUE(diff.same_shape);
                    EXPECT_GE(diff.psnr, 32.0);
                    std::printf("[psnr] %-22s %6.2f dB\n", what.c_str(), diff.psnr);
                }
                test::OurDecodeOptions stepped = o;
                stepped.step = true;
                const test::OurDecodeResult steps = test::our_decode(s.bytes, stepped);
                ASSERT_GE(steps.status, 0) << get_status_message(steps.status);
                EXPECT_EQ(steps.image.pixels, whole.image.pixels) << "step by step";
                const int w = whole.image.width, h = whole.image.height;
                // For a 10x7 picture these are {2,2,7,4}, {1,1,10,7}, {5,0,10,3} and {9,6,10,7}: a
                // centre block, all but the first row and column, the top-right quarter, and the
                // last pixel.
                const int regions[][4] = {{w / 4, h / 3, w * 3 / 4, h * 2 / 3}, {1, 1, w, h},
                                          {w / 2, 0, w, h / 2},                 {w - 1, h - 1, w, h}};
                for (const auto& roi : regions) {
                    // Regions that come out empty on tiny pictures are skipped. With a width of 1,
                    // for example, w/4 and w*3/4 are both 0.
                    if (roi[2] <= roi[0] || roi[3] <= roi[1]) continue;
                    test::OurDecodeOptions part = o;
                    part.has_roi = true;
                    for (int i = 0; i < 4; ++i) part.roi[i] = roi[i];
                    const test::OurDecodeResult got = test::our_decode(s.bytes, part);
                    ASSERT_GE(got.status, 0) << get_status_message(got.status);
                    EXPECT_EQ(got.image.pixels, test::crop_region(whole.image, roi[0], roi[1], roi[2], roi[3]).pixels)
                        << "region " << roi[0] << "," << roi[1] << "-" << roi[2] << "," << roi[3];
                }
            }
        }
    }
}


}  // namespace
}  // namespace vantorel::test
