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
    IO_MODE kind;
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

// One row per kind, in kind order. A kind this library does not serve has no
// row; request_kind answers for it with nothing but file or buffer.
inline constexpr REQUEST_KIND kTable[] = {
    // kind                        reads              write  file   scale dib    starts keeps  scans
    {READ_PARAMS_FILE,             READS_PARAMETERS,  false, true,  1,    false, true,  false, false},
    {READ_PARAMS_BUFFER,           READS_PARAMETERS,  false, false, 1,    false, true,  false, false},
    {READ_IMAGE_FILE,              READS_IMAGE,       false, true,  1,    true,  false, false, false},
    {READ_IMAGE_BUFFER,            READS_IMAGE,       false, false, 1,    true,  false, false, false},
    {READ_TABLES_FILE,             READS_TABLES,      false, true,  1,    false, true,  false, false},
    {READ_TABLES_BUFFER,           READS_TABLES,      false, false, 1,    false, true,  false, false},
    {READ_SCANS_FILE,              READS_IMAGE,       false, true,  1,    true,  false, true,  true},
    {READ_SCANS_BUFFER,            READS_IMAGE,       false, false, 1,    true,  false, true,  true},
    {8,                            READS_NOTHING,     true,  true,  1,    true,  false, false, false},
    {9,                            READS_NOTHING,     true,  false, 1,    true,  false, false, false},
    {10,                           READS_NOTHING,     true,  true,  1,    false, false, false, false},
    {11,                           READS_NOTHING,     true,  false, 1,    false, false, false, false},
    {12,                           READS_NOTHING,     true,  true,  1,    true,  false, false, false},
    {13,                           READS_NOTHING,     true,  false, 1,    true,  false, false, false},
    {READ_IMAGE_HALF_FILE,         READS_IMAGE,       false, true,  2,    true,  false, true,  false},
    {READ_IMAGE_HALF_BUFFER,       READS_IMAGE,       false, false, 2,    true,  false, true,  false},
    {READ_IMAGE_QUARTER_FILE,      READS_IMAGE,       false, true,  4,    true,  false, true,  false},
    {READ_IMAGE_QUARTER_BUFFER,    READS_IMAGE,       false, false, 4,    true,  false, true,  false},
    {READ_IMAGE_EIGHTH_FILE,       READS_IMAGE,       false, true,  8,    true,  false, true,  false},
    {READ_IMAGE_EIGHTH_BUFFER,     READS_IMAGE,       false, false, 8,    true,  false, true,  false},
    {READ_THUMBNAIL_FILE,          READS_THUMBNAIL,   false, true,  1,    true,  true,  false, false},
    {READ_THUMBNAIL_BUFFER,        READS_THUMBNAIL,   false, false, 1,    true,  true,  false, false},
};

inline constexpr int32_t kCount = static_cast<int32_t>(sizeof kTable / sizeof kTable[0]);

constexpr bool rows_in_kind_order() {
    for (int32_t i = 0; i < kCount; ++i)
        if (kTable[i].kind != i) return false;
    return true;
}
static_assert(rows_in_kind_order(), "the row of kind k must stand at index k");
static_assert(kTable[WRITE_KIND_FIRST].write && kTable[WRITE_KIND_LAST].write && !kTable[WRITE_KIND_FIRST - 1].write &&
              !kTable[WRITE_KIND_LAST + 1].write);

}  // namespace request_kinds

// The row of `kind`; for a kind with no row (a record whose request fields the
// caller preset may carry any number) a row that reads nothing, with file or
// buffer told by the kind's lowest bit as for every other kind.
constexpr REQUEST_KIND request_kind(IO_MODE kind) {
    if (kind >= 0 && kind < request_kinds::kCount) return request_kinds::kTable[kind];
    return REQUEST_KIND{kind, READS_NOTHING, false, (kind & 1) == 0, 1, false, false, false, false};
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
