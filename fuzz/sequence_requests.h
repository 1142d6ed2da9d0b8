// The requests of the sequence fuzz target: an episode is one request as a
// caller makes it, possibly over several reads of one record (a parameters read
// and the image read that follows it, interrupted reads and their resumption,
// two regions of one kept scan, a tables read and the abbreviated stream after
// it). Running an episode gives its answer: every status and reported field,
// and every byte of the DIB and of the caller's comment and table buffers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace vantorel::fuzz {

enum class EpisodeKind { kParams, kThumbnail, kTables, kImage };

// How the image reads of an episode go: one read; interrupted reads to the end;
// some interrupted reads, then one read that finishes the picture; some
// interrupted reads and then nothing more (the caller gives up).
enum class Steps { kOne, kToEnd, kSomeThenFinish, kSomeThenAbandon };

struct DibLayout {
    COLOR_SPACE jpeg_color;  // the stream colour the caller names
    COLOR_SPACE dib_color;
    int32_t channels;
    bool refused = false;  // a pair validation turns down
};

struct Episode {
    EpisodeKind kind = EpisodeKind::kImage;
    int stream = 0;
    bool file = false;
    bool with_params = false;  // a parameters read of the same stream and route first
    int params_family = 1;     // idct_family during that parameters read
    int family = 1;            // idct_family of the image reads
    bool smooth = false;
    int scale = 1;
    int region_count = 0;  // 0: the whole picture; 1 or 2 regions read in turn
    MCU_RECT regions[2]{};
    DibLayout layout{CS_YCBCR, CS_BGR, 3};
    bool bottom_up = false;
    int pad = 0;
    Steps steps = Steps::kOne;
    int step_reads = 0;             // interrupted reads for the two "some" forms
    uint32_t comment_capacity = 0;  // 0: no comment buffer
    bool reload_quant = false;      // tables episodes: reload the raw copies before the scans
    bool reload_huff = false;
    int thumb_width = 1, thumb_height = 1;  // thumbnail episodes: the DIB
    // The episode before continues into this one: a parameters or thumbnail
    // read of the same stream and route, followed by reads that expect no SOI.
    bool continues = false;
    bool inverted_fill = false;  // the DIB starts with the inverted pattern

    std::string key() const;  // equal keys, equal requests
    std::string describe() const;
    bool interrupted() const { return steps != Steps::kOne; }
};

// What one read reports back, besides the DIB.
struct ReadAnswer {
    IO_MODE kind;
    JPEG_STATUS status;
    int32_t jpeg_width, jpeg_height, jpeg_channels;
    COLOR_SPACE jpeg_color, dib_color;
    SUBSAMPLING jpeg_subsampling;
    int32_t dib_channels;
    uint32_t thumb_width, thumb_height, needs_color_conversion, needs_upsampling;
    int32_t roi[4];  // the region fields after the read (interrupted reads report the extent)
    uint32_t comment_size;
    uint64_t dib_hash;  // of small DIBs after every read; 0 otherwise
    bool operator==(const ReadAnswer&) const = default;
};

struct EpisodeAnswer {
    std::vector<ReadAnswer> reads;
    std::vector<std::vector<uint8_t>> pictures;  // the DIB after each pass (image, scans, thumbnail)
    std::vector<JPEG_STATUS> pass_status;        // the last status of each pass
    std::vector<uint8_t> comment;
    std::vector<uint8_t> raw_tables;  // the tables request's raw copies
    bool abandoned = false;           // the last pass stopped on an interrupted read
};

// Where an episode reads from. The memory streams are copied for the episode
// alone, so that a record still pointing into them later reads freed memory.
struct EpisodeInput {
    const std::vector<uint8_t>* bytes;   // the stream
    const std::vector<uint8_t>* tables;  // tables episodes: the tables-only stream (bytes: the abbreviated image)
    const char* path;
    const char* tables_path;
    int width, height, components;
};

// The DIB an image pass writes: its pixel size and its bytes.
struct DibShape {
    int32_t width, height, channels, pad;
    bool bottom_up;
    size_t stride() const { return static_cast<size_t>(width) * channels + pad; }
    size_t bytes() const { return stride() * static_cast<size_t>(height); }
};
DibShape dib_shape(const Episode& episode, const EpisodeInput& input, int pass);

// The byte a DIB, comment or table buffer holds at offset i before the codec
// writes: a pattern unlike any picture, so that untouched bytes show. The
// inverted pattern (`inverted`) tells, by a second run, which bytes a request
// leaves as they were.
inline uint8_t untouched(size_t i, bool inverted = false) {
    const uint8_t b = static_cast<uint8_t>((i * 167 + 91) ^ (i >> 8));
    return inverted ? static_cast<uint8_t>(~b) : b;
}

// Runs `read_image` bounded times for interrupted reads: a record that keeps
// saying "Interrupt Success" gets one uninterrupted read after this many.
constexpr int kMaxInterruptedReads = 200;

EpisodeAnswer run_episode(JPEG_RECORD* record, const Episode& episode, const EpisodeInput& input);

// The first difference between two answers to the same episode, in words (empty
// when they are the same), and a short name for its kind: the read and what
// differs in it (status, fields, extent, comment-size, dib), or reads, picture,
// comment, raw-tables.
struct Difference {
    std::string text;
    std::string kind;
};
// What a comparison may leave aside: the comment (its size and bytes, and a
// read failing with -30 for it), and the frame facts (size, components,
// sampling, colour) a tables read reports.
struct Leniency {
    bool comment = false;
    bool tables_report = false;
};
Difference first_difference(const EpisodeAnswer& a, const EpisodeAnswer& b, const Episode& episode,
                            const EpisodeInput& input, const Leniency& leniency);

// How two buffers differ, in words (empty when they do not): how many bytes,
// and where the first is (by row and pixel when the stride is given). `b` holds
// what is expected.
std::string bytes_difference(const char* what, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                             size_t stride, int channels);

const char* kind_name(IO_MODE kind);

}  // namespace vantorel::fuzz
