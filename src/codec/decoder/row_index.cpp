// The MCU-row index: for each MCU row of the scan a region read has passed,
// where its data starts in the input and the decoder state there (DC
// predictors, bit accumulator, pending marker). A region read seeks to the row
// nearest above its first one instead of decoding every row before it, and a
// later region read of the same scan starts from what an earlier one recorded.
#include "codec/codec.h"
#include "codec/decoder/decoder.h"
#include "platform/files.h"

namespace vantorel {

namespace {

// Row positions are kept as offsets from the stream's start: the file offset
// for a file, the distance from the caller's buffer start in memory. An offset
// (rather than a raw pointer) can be checked against the buffer of a later
// request, so a stale entry can never send the reader outside it.
intptr_t current_offset(const BYTE_SOURCE* source, const JPEG_PROPERTIES* props) {
    if (source->file != nullptr) return source->position;
    if (props->jpeg_buffer == nullptr || source->cur == nullptr) return -1;
    return source->cur - props->jpeg_buffer;
}

}  // namespace

JPEG_STATUS ensure_row_index(JPEG_PROPERTIES* props, int32_t rows) {
    int32_t wanted = rows + 1 > ROW_INDEX_ENTRIES ? rows + 1 : ROW_INDEX_ENTRIES;
    if (props->row_index != nullptr && props->row_index_entries >= wanted) return STATUS_SUCCESS;
    free_row_index(props);
    auto* index = static_cast<ROW_INDEX_ENTRY*>(codec_alloc(sizeof(ROW_INDEX_ENTRY) * static_cast<size_t>(wanted)));
    if (index == nullptr) return STATUS_MEMORY_ERROR;
    g_zero_bytes(index, sizeof(ROW_INDEX_ENTRY) * static_cast<size_t>(wanted));
    for (int32_t i = 0; i < wanted; ++i) index[i].position = -1;
    props->row_index = index;
    props->row_index_entries = wanted;
    return STATUS_SUCCESS;
}

void forget_row_index(JPEG_PROPERTIES* props) {
    if (props->row_index == nullptr) return;
    for (int32_t i = 0; i < props->row_index_entries; ++i) props->row_index[i].position = -1;
}

bool row_entry_known(const JPEG_PROPERTIES* props, int32_t row) {
    return props->row_index != nullptr && row >= 0 && row < props->row_index_entries &&
           props->row_index[row].position >= 0;
}

void free_row_index(JPEG_PROPERTIES* props) {
    if (props->row_index != nullptr) codec_free(props->row_index);
    props->row_index = nullptr;
    props->row_index_entries = 0;
}

void save_row_entry(int32_t row, BYTE_SOURCE* source, SCAN_INFO* scan, JPEG_PROPERTIES* props) {
    if (props->row_index == nullptr || row < 0 || row >= props->row_index_entries) return;
    ROW_INDEX_ENTRY& entry = props->row_index[row];
    for (int32_t i = 0; i < 4; ++i) entry.predictors[i] = scan->dc_predictors[i];
    entry.accumulator = source->bit_acc;
    entry.bit_count = source->bit_count;
    entry.marker = source->pending_marker;
    entry.position = current_offset(source, props);
}

JPEG_STATUS restore_row_entry(int32_t row, BYTE_SOURCE* source, SCAN_INFO* scan, JPEG_PROPERTIES* props) {
    if (!row_entry_known(props, row)) return STATUS_FILE_ERROR;
    const ROW_INDEX_ENTRY& entry = props->row_index[row];
    if (source->file != nullptr) {
        if (entry.position > INT32_MAX) return STATUS_FILE_ERROR;
        const int32_t offset = static_cast<int32_t>(entry.position);
        if (!platform::seek_file(source->file, offset, platform::SEEK_FROM_BEGIN)) return STATUS_FILE_ERROR;
        source->position = offset;
        if (fill_input_buffer(source) != STATUS_SUCCESS) {
            // A row recorded after the scan's last byte (its data ended early, at
            // a marker kept pending): nothing is left to read, and a read that
            // needs a byte meets the end of the file just as the first pass did.
            source->cur = source->end = source->buffer;
            source->avail = 0;
        }
    } else {
        if (props->jpeg_buffer == nullptr || props->jpeg_buffer_size < 0 || entry.position > props->jpeg_buffer_size)
            return STATUS_FILE_ERROR;
        source->cur = props->jpeg_buffer + entry.position;
        source->end = props->jpeg_buffer + props->jpeg_buffer_size;
        source->position = static_cast<int32_t>(entry.position);
        source->avail = static_cast<uint32_t>(props->jpeg_buffer_size - entry.position);
    }
    for (int32_t i = 0; i < 4; ++i) scan->dc_predictors[i] = entry.predictors[i];
    source->bit_acc = entry.accumulator;
    source->bit_count = entry.bit_count;
    source->pending_marker = entry.marker;
    return STATUS_SUCCESS;
}

}  // namespace vantorel
