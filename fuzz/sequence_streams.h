// The streams of the sequence fuzz target: a plan read from the fuzzer's bytes
// (picture, colour, sampling, tables, restarts, scan script, cut, damage,
// thumbnail, comments), the stream libjpeg-turbo encodes from it, and what the
// target knows about that stream to judge the answers it gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "support/reference_jpeg.h"

namespace vantorel::fuzz {

// Choices taken from the fuzzer's bytes, one byte per choice, front to back.
// An exhausted input reads as zeros, so every input is a complete program.
class ChoiceBytes {
public:
    ChoiceBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // A value in [0, bound); bounds above 256 take two bytes.
    uint32_t below(uint32_t bound) {
        if (bound <= 1) return 0;
        uint32_t value = byte();
        if (bound > 256) value = value << 8 | byte();
        return value % bound;
    }
    // True once in `in`; a zero byte says no, so that short inputs stay plain.
    bool chance(uint32_t in) { return below(in) == in - 1; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Shapes of stream the target can be told not to make (see the skip list in
// fuzz_sequences.cpp); the bytes are read the same way either way.
struct StreamShapes {
    bool incomplete_scripts = true;    // progressive scripts that leave bands, bits or DC unsent
    bool cuts = true;                  // a stream ended (EOI) after one of its scans
    bool restart_damage = true;        // a restart marker removed, added or renumbered
    bool byte_damage = true;           // entropy-coded bytes changed
    bool truncation = true;            // a stream cut inside its scan data, then EOI
    bool missing_huffman = true;       // DHT segments left out (the standard tables are meant)
    bool two_comments = true;          // a second COM segment
    bool extension_thumbnails = true;  // JFXX thumbnails, and thumbnails shorter than they say
    bool wide_quant = true;            // 16-bit quantisation steps (an extended frame)
    bool single_dc = true;             // DC scans of one subsampled component of several
    bool wide_sampling = true;         // sampling factors 3 and 4
    bool scan_order = true;            // sequential scans that send components out of frame order
    bool multiscan_cuts = true;        // sequential streams of several scans cut after or inside a scan
};

enum class Damage { kNone, kBytes, kRestartRemoved, kRestartAdded, kRestartRenumbered, kTruncated };

enum class Thumbnail { kNone, kJfif, kJfxxRgb, kJfxxPalette };

struct StreamPlan {
    int width = 1, height = 1;
    test::RefEncodeOptions options;
    int components = 1;
    bool progressive = false;
    bool simple_progression = false;
    bool script_complete = true;  // every coefficient of every component sent to full precision
    int cut_after_scan = -1;      // -1: the whole stream
    Damage damage = Damage::kNone;
    uint32_t damage_choice = 0;  // where the damage lands
    bool strip_huffman = false;
    Thumbnail thumbnail = Thumbnail::kNone;
    int thumb_width = 0, thumb_height = 0;
    bool thumb_short = false;  // the segment holds fewer pixels than it announces
    std::vector<std::vector<uint8_t>> comments;
    uint32_t picture_seed = 0;
    bool multiscan_cuts = true;  // a stream of several sequential scans may be cut (StreamShapes)
};

// A sequential stream that sends its components in more than one scan.
bool multiscan_sequential(const StreamPlan& plan);

struct Stream {
    StreamPlan plan;
    test::RawImage picture;  // what the encoder was given
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> clean;           // the same stream before damage (restart damage only)
    std::vector<uint8_t> tables;          // tables-only stream of the abbreviated pair
    std::vector<uint8_t> image;           // the abbreviated image stream (no tables)
    bool pixels_valid = true;             // no damage: libjpeg-turbo's picture is the right one
    bool abbreviated_same = true;         // the abbreviated pair codes the same picture as bytes
    COLOR_SPACE caller_color = CS_YCBCR;  // the colour a caller names in image requests
    std::vector<uint8_t> thumb_rgb;       // the thumbnail's pixels, R G B, when valid
    int restart_mcus = 0;                 // restart interval in MCUs (0: none)
    int scans = 0;                        // scans in the stream as encoded
};

// Reads a plan; fails (false) only when the encoder refuses it, and then the
// caller tries the plainest form.
StreamPlan read_stream_plan(ChoiceBytes& in, const StreamShapes& shapes);
StreamPlan separate_scans_plan(const StreamPlan& plan);  // sequential plans: a scan per component
StreamPlan plainest_plan(const StreamPlan& plan);        // 1x1 sampling, the encoder's own script
bool make_stream(const StreamPlan& plan, Stream* stream, std::string* error);
// The abbreviated pair, made when a request first needs it.
bool make_abbreviated(Stream* stream, std::string* error);
std::string describe_plan(const StreamPlan& plan);

}  // namespace vantorel::fuzz
