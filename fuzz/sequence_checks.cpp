// The checks of the sequence fuzz target: a fresh record's answer to an episode,
// and the answers of other routes to the same picture (one plain read, the
// abbreviated stream, libjpeg-turbo's decode, the stream's own parameters and
// thumbnail, libjpeg-turbo's repair of damaged restart markers).
#include "sequence_checks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace vantorel::fuzz {

namespace {

// Packed top-down pixels of one pass's DIB; false when a row pad byte changed.
bool unpack(const std::vector<uint8_t>& dib, const DibShape& shape, std::vector<uint8_t>* out) {
    // Each picture row is packed to width times channels bytes, for example 5 pixels of 3 channels
    // give 15 bytes. The DIB row spans shape.stride() bytes, and any bytes beyond the packed ones
    // are pad.
    const size_t row = static_cast<size_t>(shape.width) * shape.channels;
    out->resize(row * shape.height);
    bool pad_intact = true;
    for (int y = 0; y < shape.height; ++y) {
        // A bottom-up DIB holds picture row y at buffer row height - 1 - y. For example, with a
        // height of 4, picture row 0 comes from buffer row 3.
        const size_t buffer_row = static_cast<size_t>(shape.bottom_up ? shape.height - 1 - y : y);
        const size_t start = buffer_row * shape.stride();
        std::copy(dib.begin() + static_cast<long>(start), dib.begin() + static_cast<long>(start + row),
                  out->begin() + static_cast<long>(row * y));
        // Every pad byte is compared with untouched(i). A changed byte does not stop the loop, so
        // all rows are still copied into out.
        for (size_t i = start + row; i < start + shape.stride(); ++i) pad_intact = pad_intact && dib[i] == untouched(i);
    }
    return pad_intact;
}

// Copies the half-open rectangle (columns left to right, rows top to bottom) out of a packed
// top-down picture. No bounds are checked, so the rectangle must lie inside the picture. For
// example, width 10, channels 3, left 2, right 5, top 1, bottom 3 takes 9 bytes from offset 36 and
// 9 from offset 66.
std::vector<uint8_t> crop(const std::vector<uint8_t>& picture, int width, int channels, const MCU_RECT& r) {
    std::vector<uint8_t> out;
    for (int y = r.top; y < r.bottom; ++y) {
        const auto start = picture.begin() + (static_cast<long>(y) * width + r.left) * channels;
        out.insert(out.end(), start, start + static_cast<long>(r.right - r.left) * channels);
    }
    return out;
}

// Whether both decoders smooth this sampling: a luma (and fourth component)
// twice as wide, once or twice as high, over chroma of one sample per MCU.
bool triangle_sampling(const StreamPlan& plan) {
    // With a single component there is no chroma to enlarge, so no sampling counts.
    if (plan.components < 2) return false;
    int h_max = 1, v_max = 1;
    for (int c = 0; c < plan.components; ++c) {
        h_max = std::max(h_max, plan.options.h_samp[c]);
        v_max = std::max(v_max, plan.options.v_samp[c]);
    }
    // The largest factors must be exactly 2 across and 1 or 2 down, so the MCU is 2x1 or 2x2
    // blocks.
    if (h_max != 2 || v_max > 2) return false;
    bool small = false;
    for (int c = 0; c < plan.components; ++c) {
        const int h = plan.options.h_samp[c], v = plan.options.v_samp[c];
        // Each component must be either 1x1 or at both maxima, and at least one must be 1x1. So
        // 2x2, 1x1, 1x1 passes, while 2x1, 1x2 fails because 1x2 is neither.
        if (h == 1 && v == 1)
            small = true;
        else if (h != h_max || v != v_max)
            return false;
    }
    return small;
}

// True when every component shares component 0's factors. This always holds for a single
// component.
bool plain_sampling(const StreamPlan& plan) {
    for (int c = 0; c < plan.components; ++c)
        if (plan.options.h_samp[c] != plan.options.h_samp[0] || plan.options.v_samp[c] != plan.options.v_samp[0])
            return false;
    return true;
}

// Layouts the codec documents as refused (-8, no output routine serves them):
// two components with any sampling factor above 1, at full size.
bool refused_by_design(const StreamPlan& plan, int scale) {
    // For example, two components sampled 2x2 and 1x1 are refused at scale 1, but not at scale 2.
    // Two components both sampled 1x1 are never refused.
    if (plan.components != 2 || scale != 1) return false;
    for (int c = 0; c < 2; ++c)
        if (plan.options.h_samp[c] != 1 || plan.options.v_samp[c] != 1) return true;
    return false;
}

// A capacity of 0 means the episode gives no comment buffer, so nothing can overflow. A comment
// exactly as long as the capacity still fits.
bool fits_comments(const Stream& s, uint32_t capacity) {
    if (capacity == 0) return true;
    for (const auto& comment : s.plan.comments)
        if (comment.size() > capacity) return false;
    return true;
}

}  // namespace

// The pointers refer to q's streams and path strings, so the input is usable only while q lives
// unchanged. A tables episode reads the image and its tables separately, each with its own path;
// other kinds read the whole stream.
EpisodeInput input_for(const Sequence& q, const Episode& e) {
    const Stream& s = q.streams[static_cast<size_t>(e.stream)];
    EpisodeInput in{};
    in.width = s.plan.width;
    in.height = s.plan.height;
    in.components = s.plan.components;
    if (e.kind == EpisodeKind::kTables) {
        in.bytes = &s.image;
        in.tables = &s.tables;
        in.path = q.image_paths[static_cast<size_t>(e.stream)].c_str();
        in.tables_path = q.tables_paths[static_cast<size_t>(e.stream)].c_str();
    } else {
        in.bytes = &s.bytes;
        in.path = q.paths[static_cast<size_t>(e.stream)].c_str();
    }
    return in;
}

// Builds the stream half of a report signature. Progressive wins over the others; a stream with no
// scan script and no separate scans is sequential; anything else is multiscan.
std::string stream_traits(const Stream& s) {
    std::string t = s.plan.progressive                                               ? "progressive"
                    : s.plan.options.scans.empty() && !s.plan.options.separate_scans ? "sequential"
                                                                                     : "multiscan";
    if (!s.plan.script_complete) t += "-incomplete";
    if (s.plan.cut_after_scan >= 0) t += "-cut";
    if (s.plan.options.restart_blocks || s.plan.options.restart_rows) t += "-restarts";
    // Indexed by the damage enum's value, so this table's order must follow the enum's order. For
    // example, a sequential stream with restart rows and force_baseline set gives
    // "sequential-restarts".
    static const char* const damage[] = {"", "-bytes", "-rstremoved", "-rstadded", "-rstrenumbered", "-truncated"};
    t += damage[static_cast<int>(s.plan.damage)];
    if (s.plan.strip_huffman) t += "-nodht";
    if (!s.plan.options.force_baseline) t += "-wq";
    return t;
}

std::string episode_traits(const Episode& e) {
    // Indexed by EpisodeKind in declaration order. For example, an image episode from memory at
    // scale 2 gives "image-mem-scaled".
    static const char* const kinds[] = {"params", "thumbnail", "tables", "image"};
    std::string t = kinds[static_cast<int>(e.kind)];
    // An interrupted episode is marked -abandon when it gives up after some steps, and -step
    // otherwise.
    t += e.file ? "-file" : "-mem";
    if (e.region_count) t += "-region";
    if (e.interrupted()) t += e.steps == Steps::kSomeThenAbandon ? "-abandon" : "-step";
    if (e.scale != 1) t += "-scaled";
    if (e.smooth) t += "-smooth";
    if (e.with_params && e.params_family != e.family && e.kind == EpisodeKind::kImage) t += "-familyswitch";
    return t;
}

// The last pass's status decides the result. Without passes, the last read's status decides it,
// and an episode with neither counts as success.
JPEG_STATUS final_status(const EpisodeAnswer& a) {
    if (!a.pass_status.empty()) return a.pass_status.back();
    return a.reads.empty() ? STATUS_SUCCESS : a.reads.back().status;
}

Checker::Checker(const Sequence& q, const std::set<std::string>& skip, Report report)
    : q_(q), skip_(skip), report_(std::move(report)) {}

bool Checker::skips(const std::string& name) const {
    return skip_.count(name) != 0;
}

// Setting stopped_ lets check_routes leave its remaining checks after the first report.
void Checker::report(const std::string& check, const std::string& signature, const std::string& text) {
    stopped_ = true;
    report_(check, signature, text);
}

// Answers are cached by the episode's key, or by the preceding episode's key, " | ", then this
// one's. The same episode after a different predecessor is therefore run again. Each run uses a
// new record: before runs first on that record and its answer is dropped. A record that will not
// open aborts the process.
const EpisodeAnswer& Checker::fresh(const Episode& e, const Episode* before) {
    const std::string key = before != nullptr ? before->key() + " | " + e.key() : e.key();
    auto found = fresh_.find(key);
    if (found != fresh_.end()) return found->second;
    OpenRecord guard;
    if (!guard.open) std::abort();
    if (before != nullptr) run_episode(guard.record.get(), *before, input_for(q_, *before));
    return fresh_[key] = run_episode(guard.record.get(), e, input_for(q_, e));
}

// Builds the plain whole-picture read of the same stream, keeping family, smoothing and layout.
// The scale is kept only for image episodes, and every other field stays at Episode's defaults.
Episode Checker::canonical(const Episode& e) {
    Episode c;
    c.kind = EpisodeKind::kImage;
    c.stream = e.stream;
    c.with_params = true;
    c.params_family = c.family = e.family;
    c.smooth = e.smooth;
    c.scale = e.kind == EpisodeKind::kImage ? e.scale : 1;
    c.layout = e.layout;
    return c;
}

const test::RawImage* Checker::reference(const Stream& s, int stream, int scale, bool fancy, bool raw) {
    // Packs the request into one key, for example stream 2, scale 4, fancy and not raw gives 128 +
    // 16 + 2 = 146. The key stays distinct only while scale stays below 16.
    const int key = stream * 64 + scale * 4 + (fancy ? 2 : 0) + (raw ? 1 : 0);
    auto found = reference_.find(key);
    if (found == reference_.end()) {
        test::RefDecodeOptions o;
        o.scale_denom = scale;
        o.fancy = fancy;
        o.raw = raw;
        test::RawImage image;
        std::string error;
        int warnings = 0;
        const bool ok = test::ref_decode(s.bytes.data(), s.bytes.size(), o, &image, &error, &warnings);
        // A failed decode, or one with any warning, is cached as an empty image. It is then not
        // retried, and later calls return nullptr for it.
        found = reference_.emplace(key, ok && warnings == 0 ? image : test::RawImage{}).first;
    }
    return found->second.pixels.empty() ? nullptr : &found->second;
}

// The libjpeg-turbo picture a layout should show; false when the layout has no
// counterpart there, or the reference does not decode the stream cleanly.
bool Checker::expected_from_reference(const Stream& s, const Episode& c, bool fancy, test::RawImage* out) {
    const int n = s.plan.components;
    const DibLayout& l = c.layout;
    // The reference has no YCbCr output and no refused layouts to compare with.
    if (l.dib_color == CS_YCBCR || l.refused) return false;
    // The reference's raw picture is asked for when the stream's colour is CS_OTHER, or when gray
    // output comes from a stream of several components.
    const bool raw = l.jpeg_color == CS_OTHER || (l.dib_color == CS_GRAY && n != 1);
    const test::RawImage* ref = reference(s, c.stream, c.scale, fancy, raw);
    if (ref == nullptr) return false;
    if (fancy && triangle_sampling(s.plan)) {
        // The reference leaves chroma only one or two samples wide unfiltered
        // even when asked to smooth: there is then no smoothed picture to hold
        // ours to.
        const test::RawImage* plain = reference(s, c.stream, c.scale, false, raw);
        // If the plain and smoothed references are identical, the reference did not smooth.
        if (plain == nullptr || plain->pixels == ref->pixels) return false;
    }
    const int rc = ref->channels;
    // Components copied unchanged need the same count on both sides. A two-channel reference maps
    // only to CS_OTHER output.
    if ((l.dib_color == CS_OTHER || rc == 4) && l.channels != rc) return false;
    if (rc == 2 && l.dib_color != CS_OTHER) return false;
    out->width = ref->width;
    out->height = ref->height;
    out->channels = l.channels;
    out->pixels.resize(static_cast<size_t>(ref->width) * ref->height * l.channels);
    for (size_t p = 0; p < static_cast<size_t>(ref->width) * ref->height; ++p) {
        const uint8_t* from = &ref->pixels[p * rc];
        uint8_t* to = &out->pixels[p * l.channels];
        for (int k = 0; k < l.channels; ++k) {
            // Copies components unchanged, spreads one gray sample over three channels, reverses
            // RGB for BGR, and sets any fourth channel to 255. For example, gray 0x80 into four
            // channels gives 80 80 80 FF, and RGB 10,20,30 as BGR gives 30,20,10.
            if (l.dib_color == CS_OTHER || rc == 4)
                to[k] = from[k];
            else if (l.dib_color == CS_GRAY || rc == 1)
                to[k] = k < 3 ? from[0] : 255;
            else if (l.dib_color == CS_BGR)
                to[k] = from[2 - k];
            else
                to[k] = k < 3 ? from[k] : 255;
        }
    }
    return true;
}

// Whole pictures of streams libjpeg-turbo reads without repair.
void Checker::check_against_reference(const Episode& c, const EpisodeAnswer& canon) {
    const Stream& s = q_.streams[static_cast<size_t>(c.stream)];
    // checked_ makes each canonical episode meet the reference only once per Checker, however many
    // episodes map to it.
    if (!s.pixels_valid || skips("libjpeg") || !checked_.insert(c.key()).second) return;
    // Smoothing of other samplings has no counterpart there (the filters differ
    // where a component is enlarged in one direction only, or several ways): it
    // is held loosely, enough to catch a wrong picture, to whichever of the
    // reference's smoothed and plain pictures it is nearer.
    const bool triangle = c.smooth && triangle_sampling(s.plan);
    const bool loose = c.smooth && !triangle && !plain_sampling(s.plan);
    test::RawImage expected;
    // The smoothed reference is asked for when smoothing is exact (triangle) or loose; otherwise
    // the plain one is asked for.
    if (!expected_from_reference(s, c, triangle || loose, &expected)) return;
    const std::string where = "episode " + c.describe();
    const JPEG_STATUS status = final_status(canon);
    if (status != STATUS_SUCCESS || canon.pictures.empty()) {
        // The two-component full-size refusal is accepted only with the STATUS_INVALID_PROPERTIES
        // status. Any other failure is still reported.
        if (skips("refusal") || (status == STATUS_INVALID_PROPERTIES && refused_by_design(s.plan, c.scale))) return;
        report("refusal", episode_traits(c) + "." + stream_traits(s),
               where + ": fails with " + std::to_string(status) + " " + get_status_message(status) +
                   " where libjpeg-turbo decodes the stream without a warning");
        return;
    }
    test::RawImage ours;
    ours.width = expected.width;
    ours.height = expected.height;
    ours.channels = expected.channels;
    // Our first picture is given the reference's width, height and channels, and compare_images
    // reports whether the shapes agree.
    ours.pixels = canon.pictures[0];
    test::ImageDiff diff = test::compare_images(ours, expected);
    test::RawImage plain;
    // Loose smoothing keeps whichever of the smoothed and plain comparisons has the higher PSNR.
    if (loose && expected_from_reference(s, c, false, &plain)) {
        const test::ImageDiff other = test::compare_images(ours, plain);
        if (other.same_shape && other.psnr > diff.psnr) diff = other;
    }
    // The bound is 20 dB for loose smoothing, 45 dB at full size, and 32 dB when scaled.
    const double bound = loose ? 20.0 : c.scale == 1 ? 45.0 : 32.0;
    if (!diff.same_shape || diff.psnr < bound) {
        char text[160];
        std::snprintf(text, sizeof text,
                      ": %.2f dB against libjpeg-turbo%s (at least %.0f expected), largest difference %d", diff.psnr,
                      triangle ? " smoothing" : "", bound, diff.max_diff);
        report("libjpeg", episode_traits(c) + "." + stream_traits(s), where + text);
    }
}

// A picture reported as decoded holds no byte of what the DIB held before: the
// plain read again into a DIB filled with the inverted pattern gives the same
// bytes. (Valid or damaged, the stream decides every byte of a successful read.)
void Checker::check_every_byte_written(const Episode& c, const EpisodeAnswer& canon) {
    // The "written " prefix keeps this check's keys in checked_ apart from the reference check's
    // keys.
    if (skips("unwritten") || !checked_.insert("written " + c.key()).second) return;
    // Only negative statuses are skipped, so a read ending with a positive status is still
    // checked.
    if (final_status(canon) < 0 || canon.pictures.empty()) return;
    Episode inverted = c;
    inverted.inverted_fill = true;
    const EpisodeAnswer& again = fresh(inverted);
    if (again.pictures.empty()) return;
    // Pass 0's shape gives the stride that bytes_difference uses to walk both pictures row by row.
    const DibShape shape = dib_shape(c, input_for(q_, c), 0);
    const std::string d = bytes_difference("bytes left as the DIB held them", canon.pictures[0], again.pictures[0],
                                           shape.stride(), shape.channels);
    if (!d.empty()) {
        const Stream& s = q_.streams[static_cast<size_t>(c.stream)];
        report("unwritten", episode_traits(c) + "." + stream_traits(s),
               "episode " + c.describe() + " returns " + std::to_string(final_status(canon)) + ": " + d);
    }
}

// The parameters (and thumbnail size) a parameters or thumbnail read reports.
void Checker::check_parameters(const Episode& e, const EpisodeAnswer& a) {
    // Tables episodes are not checked here, and only the episode's first read is examined.
    if (a.reads.empty() || e.kind == EpisodeKind::kTables) return;
    const ReadAnswer& r = a.reads.front();
    const bool params_read = r.kind == READ_PARAMS_FILE || r.kind == READ_PARAMS_BUFFER ||
                             r.kind == READ_THUMBNAIL_FILE || r.kind == READ_THUMBNAIL_BUFFER;
    const Stream& s = q_.streams[static_cast<size_t>(e.stream)];
    // Streams whose comments overflow the buffer are held by check_routes through
    // STATUS_COMMENT_BUFFER_ERROR.
    if (!params_read || !fits_comments(s, e.comment_capacity)) return;
    const std::string where = "episode " + e.describe() + ", " + kind_name(r.kind);
    const std::string signature = episode_traits(e) + "." + stream_traits(s);
    if (!skips("params")) {
        if (r.status < 0) {
            if (r.kind == READ_THUMBNAIL_FILE || r.kind == READ_THUMBNAIL_BUFFER) return;  // held by check_thumbnail
            report("params", signature,
                   where + ": fails with " + std::to_string(r.status) + " " + get_status_message(r.status));
            return;
        }
        if (r.jpeg_width != s.plan.width || r.jpeg_height != s.plan.height || r.jpeg_channels != s.plan.components) {
            report("params", signature,
                   where + ": reports " + std::to_string(r.jpeg_width) + "x" + std::to_string(r.jpeg_height) + ", " +
                       std::to_string(r.jpeg_channels) + " components");
            return;
        }
        // Passes when any one of the stream's comments matches both the reported size and the
        // bytes in a.comment.
        if (e.comment_capacity > 0 && !s.plan.comments.empty() && r.status >= 0) {
            bool found = false;
            for (const auto& comment : s.plan.comments) {
                found = found || (r.comment_size == comment.size() &&
                                  std::equal(comment.begin(), comment.end(), a.comment.begin()));
            }
            if (!found) {
                report("params", signature,
                       where + ": the comment buffer holds none of the stream's comments (size " +
                           std::to_string(r.comment_size) + ")");
                return;
            }
        }
    }
    // The size is checked only when it is known: a stream with no thumbnail must report 0x0, and
    // otherwise the decoded thumbnail's plan size is expected.
    const bool thumb_known = s.plan.thumbnail == Thumbnail::kNone || !s.thumb_rgb.empty();
    if (!skips("thumbnail") && thumb_known && r.status >= 0) {
        const uint32_t w = s.thumb_rgb.empty() ? 0 : static_cast<uint32_t>(s.plan.thumb_width);
        const uint32_t h = s.thumb_rgb.empty() ? 0 : static_cast<uint32_t>(s.plan.thumb_height);
        if (r.thumb_width != w || r.thumb_height != h) {
            report("thumbnail", signature,
                   where + ": reports a " + std::to_string(r.thumb_width) + "x" + std::to_string(r.thumb_height) +
                       " thumbnail where the stream holds " + std::to_string(w) + "x" + std::to_string(h));
        }
    }
}

void Checker::check_thumbnail(const Episode& e, const EpisodeAnswer& a) {
    const Stream& s = q_.streams[static_cast<size_t>(e.stream)];
    if (skips("thumbnail") || s.thumb_rgb.empty() || a.pictures.empty() || !fits_comments(s, e.comment_capacity))
        return;
    const std::string where = "episode " + e.describe();
    const std::string signature = episode_traits(e) + "." + stream_traits(s);
    const int tw = s.plan.thumb_width, th = s.plan.thumb_height;
    // The thumbnail read's status is the first pass's status.
    const JPEG_STATUS status = a.pass_status[0];
    // A DIB smaller than the thumbnail in either direction must make the read fail.
    if (e.thumb_width < tw || e.thumb_height < th) {
        if (status >= 0) report("thumbnail", signature, where + ": succeeds with a DIB smaller than the thumbnail");
        return;
    }
    if (status != STATUS_SUCCESS) {
        report("thumbnail", signature,
               where + ": fails with " + std::to_string(status) + " " + get_status_message(status));
        return;
    }
    const std::vector<uint8_t>& dib = a.pictures[0];
    // The DIB is read as top-down rows of thumb_width * 3 bytes with no pad. The source channel is
    // swapped unless the output is RGB; for example, pixel 1,0 of a 4-wide thumbnail starts at
    // source byte 3.
    for (int y = 0; y < th; ++y) {
        for (int x = 0; x < tw; ++x) {
            for (int k = 0; k < 3; ++k) {
                const uint8_t want =
                    s.thumb_rgb[(static_cast<size_t>(y) * tw + x) * 3 + (e.layout.dib_color == CS_RGB ? k : 2 - k)];
                if (dib[static_cast<size_t>(y) * e.thumb_width * 3 + x * 3 + k] != want) {
                    report("thumbnail", signature,
                           where + ": pixel " + std::to_string(x) + "," + std::to_string(y) +
                               " differs from the stream's thumbnail");
                    return;
                }
            }
        }
    }
}

// Other routes to the same picture: the episode's pictures against the plain
// read's (cropped for regions), on streams that are not damaged.
void Checker::check_routes(const Episode& e, const EpisodeAnswer& a) {
    // The order is: bytes written, then the reference, then the routes. Once any check reports,
    // stopped_ ends the rest.
    const Stream& s = q_.streams[static_cast<size_t>(e.stream)];
    const Episode c = canonical(e);
    const EpisodeAnswer& canon = fresh(c);
    check_every_byte_written(c, canon);
    if (stopped_ || !s.pixels_valid) return;
    check_against_reference(c, canon);
    if (stopped_) return;
    // Tables episodes are compared only when the abbreviated stream decodes the same picture and
    // keeps its Huffman tables.
    if (e.kind == EpisodeKind::kTables && (!s.abbreviated_same || s.plan.strip_huffman)) return;

    // Each way the episode differs from the plain read adds a class. The label joins them, for
    // example "region-crop+step".
    std::vector<std::string> classes;
    if (e.region_count > 0) classes.push_back(s.plan.progressive ? "progressive-region" : "region-crop");
    if (e.interrupted()) classes.push_back("step");
    if (e.kind == EpisodeKind::kTables) classes.push_back("abbreviated");
    if (e.file || e.bottom_up || e.pad || !e.with_params || e.params_family != e.family) classes.push_back("routes");
    if (e.comment_capacity > 0 && !s.plan.comments.empty()) classes.push_back("comment");
    if (classes.empty()) return;
    std::string label;
    for (const std::string& k : classes) {
        if (!label.empty()) label += '+';
        label += k;
    }
    // If any class is skipped, the pixel and status comparisons are skipped too, but the pad check
    // still runs.
    const bool skipped = std::any_of(classes.begin(), classes.end(), [&](const std::string& k) { return skips(k); });

    const EpisodeInput in = input_for(q_, e);
    const EpisodeInput canon_in = input_for(q_, c);
    const DibShape whole = dib_shape(c, canon_in, 0);
    const JPEG_STATUS canon_status = final_status(canon);
    std::vector<uint8_t> plain;
    // plain stays empty when the canonical read produced no picture.
    if (!canon.pictures.empty()) unpack(canon.pictures[0], whole, &plain);
    const std::string signature = episode_traits(e) + "." + stream_traits(s);
    for (size_t p = 0; p < a.pictures.size(); ++p) {
        // The last picture of an abandoned episode is incomplete, so it is not compared.
        if (p + 1 == a.pictures.size() && a.abandoned) break;
        const DibShape shape = dib_shape(e, in, static_cast<int>(p));
        std::vector<uint8_t> picture;
        const bool pad_intact = unpack(a.pictures[p], shape, &picture);
        const std::string where = "episode " + e.describe() + ", pass " + std::to_string(p + 1);
        if (!pad_intact && !skips("pad")) {
            report("pad", signature, where + ": row pad bytes were written");
            return;
        }
        if (skipped) continue;
        const JPEG_STATUS status = a.pass_status[p];
        // A comment longer than the caller's buffer fails any read that meets it.
        if (status == STATUS_COMMENT_BUFFER_ERROR && !fits_comments(s, e.comment_capacity)) return;
        // Only success against failure is compared; the two negative codes may differ.
        if ((status < 0) != (canon_status < 0)) {
            report(label, signature,
                   where + ": status " + std::to_string(status) + " where one plain read gives " +
                       std::to_string(canon_status));
            return;
        }
        // When both reads fail, there are no pixels to compare.
        if (status < 0) continue;
        const std::vector<uint8_t> want =
            e.region_count > 0 ? crop(plain, whole.width, whole.channels, e.regions[p]) : plain;
        const std::string d = bytes_difference("against one plain read of the whole picture", picture, want,
                                               static_cast<size_t>(shape.width) * shape.channels, shape.channels);
        if (!d.empty()) {
            report(label, signature, where + ": " + d);
            return;
        }
    }
}

// Damaged restart markers and cut scan data: the picture loses no more than
// twice what libjpeg-turbo loses, plus one restart interval.
void Checker::check_repair(size_t index) {
    // Runs only when the stream has an undamaged counterpart in s.clean.
    const Stream& s = q_.streams[index];
    if (s.clean.empty() || skips("resync")) return;
    test::RawImage ref_damaged, ref_clean;
    std::string error;
    int warnings = 0;
    // Both reference decodes must succeed, but warnings are allowed here.
    if (!test::ref_decode(s.bytes.data(), s.bytes.size(), {}, &ref_damaged, &error, &warnings) ||
        !test::ref_decode(s.clean.data(), s.clean.size(), {}, &ref_clean, &error, &warnings)) {
        return;
    }
    Episode c;
    c.stream = static_cast<int>(index);
    c.with_params = true;
    const int n = s.plan.components;
    // Chooses the output layout from the caller's colour. For example, gray gives one channel, RGB
    // or YCbCr gives three RGB channels, and the quad colours give four.
    switch (s.caller_color) {
        case CS_GRAY:
            c.layout = {CS_GRAY, CS_GRAY, 1};
            break;
        case CS_YCBCR:
        case CS_RGB:
            c.layout = {s.caller_color, CS_RGB, 3};
            break;
        case CS_QUAD:
        case CS_YCC_QUAD:
            c.layout = {s.caller_color, CS_QUAD, 4};
            break;
        default:
            c.layout = {CS_OTHER, CS_OTHER, n};
            break;
    }
    EpisodeInput in = input_for(q_, c);
    EpisodeAnswer ours[2];
    const std::vector<uint8_t>* bytes[2] = {&s.bytes, &s.clean};
    // The damaged stream and then the clean one are each read on a new record with the same
    // episode.
    for (int k = 0; k < 2; ++k) {
        OpenRecord guard;
        if (!guard.open) std::abort();
        in.bytes = bytes[k];
        ours[k] = run_episode(guard.record.get(), c, in);
    }
    // If our clean read fails, that failure is left to the other checks.
    if (final_status(ours[1]) != STATUS_SUCCESS || ours[1].pictures.empty()) return;  // held by the other checks
    const std::string signature = stream_traits(s);
    const JPEG_STATUS status = final_status(ours[0]);
    if (status < 0 || ours[0].pictures.empty()) {
        report("resync", signature,
               "stream " + std::to_string(index) + ": fails with " + std::to_string(status) + " " +
                   get_status_message(status) + " where libjpeg-turbo repairs it");
        return;
    }
    // Counts pixels in which any channel differs, over the shorter of the two buffers.
    auto pixels_differing = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int channels) {
        size_t count = 0;
        for (size_t p = 0; p + channels <= a.size() && p + channels <= b.size(); p += channels)
            count += std::equal(a.begin() + static_cast<long>(p), a.begin() + static_cast<long>(p + channels),
                                b.begin() + static_cast<long>(p))
                         ? 0
                         : 1;
        return count;
    };
    const size_t ours_lost = pixels_differing(ours[0].pictures[0], ours[1].pictures[0], c.layout.channels);
    const size_t ref_lost = pixels_differing(ref_damaged.pixels, ref_clean.pixels, ref_clean.channels);
    int h_max = 1, v_max = 1;
    for (int k = 0; k < n; ++k) {
        h_max = std::max(h_max, s.plan.options.h_samp[k]);
        v_max = std::max(v_max, s.plan.options.v_samp[k]);
    }
    // A single component uses 8x8 MCUs whatever factors it declares.
    if (n == 1) h_max = v_max = 1;
    // MCUs per row, rounded up. For example, width 100 with h_max 2 gives (100 + 15) / 16 = 7.
    const size_t per_row = static_cast<size_t>((s.plan.width + 8 * h_max - 1) / (8 * h_max));
    // The restart interval in MCUs: restart_blocks when set, otherwise restart_rows whole MCU
    // rows.
    const size_t interval = s.plan.options.restart_blocks > 0
                                ? static_cast<size_t>(s.plan.options.restart_blocks)
                                : static_cast<size_t>(s.plan.options.restart_rows) * per_row;
    // One interval's pixels: interval MCUs of 64 pixels per block. For example, one restart row of
    // 7 MCUs at 2x2 gives 7 * 64 * 4 = 1792.
    const size_t slack = interval * 64 * static_cast<size_t>(h_max * v_max);
    // For example, a reference loss of 500 pixels with a slack of 1792 allows up to 2792 lost
    // pixels.
    if (ours_lost > 2 * ref_lost + slack) {
        report("resync", signature,
               "stream " + std::to_string(index) + ": " + std::to_string(ours_lost) +
                   " pixels differ from the undamaged picture, where libjpeg-turbo loses " + std::to_string(ref_lost) +
                   " (allowed: twice that plus " + std::to_string(slack) + ")");
    }
}

}  // namespace vantorel::fuzz
