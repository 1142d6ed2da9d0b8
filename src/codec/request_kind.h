// What each request kind asks of the decoder, in one table: whether it reads a
// file or the caller's buffer, what it reads, where it stops, the reduction of
// its pixels, whether it needs the caller's DIB, and how it stands to the
// stream an earlier request left (from the start, or from where it stands).
// Every question the read operation, the marker walk, the scan drivers and the
// output selector ask of a request kind is answered here.
#pragma once

#include <cstdint>

#include "codec/jpeg_record.h"

namespace vantorel {

enum REQUEST_READS : uint8_t {
    READS_NOTHING,     // not a kind of this library, or one of the write side's
    READS_PARAMETERS,  // the headers up to the first scan
    READS_THUMBNAIL,   // the headers up to the first scan, and the thumbnail into the DIB
    READS_TABLES,      // the tables up to the frame header
    READS_IMAGE,       // the scans into the DIB (or coefficient planes)
};

struct REQUEST_KIND {
    REQUEST_READS reads;
    bool write;           // the write side's kinds, which this library refuses
    bool file;            // input named by a path; else the caller's buffer
    int8_t scale;         // the image comes out reduced by 1, 2, 4 or 8
    bool needs_dib;       // the request checks (and, reading, fills) the caller's DIB
    bool starts_stream;   // reads its stream from the SOI and stops before any scan
    bool keeps_position;  // goes on from where the input stands, not from its start
    bool scans;           // a scans request: abbreviated images sharing earlier tables
};

namespace request_kinds {

// A file kind and the buffer kind after it ask the same but for their input.
struct PAIR {
    IO_MODE file_kind;
    REQUEST_READS reads;
    bool write;
    int8_t scale;
    bool needs_dib, starts_stream, keeps_position, scans;
};

// One row per pair of kinds, in kind order.
inline constexpr PAIR kPairs[] = {
    // file kind               reads             write  scale dib    starts keeps  scans
    {READ_PARAMS_FILE,         READS_PARAMETERS, false, 1,    false, true,  false, false},
    {READ_IMAGE_FILE,          READS_IMAGE,      false, 1,    true,  false, false, false},
    {READ_TABLES_FILE,         READS_TABLES,     false, 1,    false, true,  false, false},
    {READ_SCANS_FILE,          READS_IMAGE,      false, 1,    true,  false, true,  true},
    {WRITE_KIND_FIRST,         READS_NOTHING,    true,  1,    true,  false, false, false},
    {WRITE_KIND_FIRST + 2,     READS_NOTHING,    true,  1,    false, false, false, false},
    {WRITE_KIND_FIRST + 4,     READS_NOTHING,    true,  1,    true,  false, false, false},
    {READ_IMAGE_HALF_FILE,     READS_IMAGE,      false, 2,    true,  false, true,  false},
    {READ_IMAGE_QUARTER_FILE,  READS_IMAGE,      false, 4,    true,  false, true,  false},
    {READ_IMAGE_EIGHTH_FILE,   READS_IMAGE,      false, 8,    true,  false, true,  false},
    {READ_THUMBNAIL_FILE,      READS_THUMBNAIL,  false, 1,    true,  true,  false, false},
};
inline constexpr int32_t kCount = 2 * static_cast<int32_t>(sizeof kPairs / sizeof kPairs[0]);

constexpr bool pairs_in_kind_order() {
    for (int32_t i = 0; 2 * i < kCount; ++i)
        if (kPairs[i].file_kind != 2 * i || kPairs[i].write != (2 * i >= WRITE_KIND_FIRST && 2 * i <= WRITE_KIND_LAST))
            return false;
    return kCount == READ_THUMBNAIL_BUFFER + 1;
}
static_assert(pairs_in_kind_order(), "the row of kinds 2k and 2k + 1 must stand at index k");

}  // namespace request_kinds

// The row of `kind`. A kind with no row (a record whose request fields the
// caller preset may carry any number) reads nothing; every kind, row or none,
// reads a file when even and the caller's buffer when odd.
constexpr REQUEST_KIND request_kind(IO_MODE kind) {
    const bool file = (kind & 1) == 0;
    if (kind < 0 || kind >= request_kinds::kCount)
        return REQUEST_KIND{READS_NOTHING, false, file, 1, false, false, false, false};
    const request_kinds::PAIR& p = request_kinds::kPairs[kind / 2];
    return REQUEST_KIND{p.reads, p.write, file, p.scale, p.needs_dib, p.starts_stream, p.keeps_position, p.scans};
}

// A read kind this library serves.
constexpr bool is_read_kind(const REQUEST_KIND& k) { return k.reads != READS_NOTHING; }
// The request decodes scans into pixels (or coefficient planes).
constexpr bool reads_image(const REQUEST_KIND& k) { return k.reads == READS_IMAGE; }
// The request stops at the first scan header and gives it back to the input.
constexpr bool stops_at_scan_header(const REQUEST_KIND& k) {
    return k.reads == READS_PARAMETERS || k.reads == READS_THUMBNAIL;
}

}  // namespace vantorel
