// The codec's operations and the process-wide helpers every stage uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/jpeg_record.h"

namespace vantorel {

// Lifecycle (codec.cpp).
JPEG_STATUS open_codec(JPEG_RECORD* record);
JPEG_STATUS close_codec(JPEG_RECORD* record);

// The read operation (read_image.cpp).
JPEG_STATUS read_image(JPEG_RECORD* record, IO_MODE io_mode);
JPEG_STATUS validate_request(JPEG_RECORD* record);

// Closes the record's input file and forgets it (handle, name, position at a
// scan header); false when closing failed. The handle is cleared either way.
bool close_input_file(JPEG_PROPERTIES* props);

// Status texts (status.cpp). Never fails; never returns null.
const char* get_status_message(JPEG_STATUS code);

// Stage table (stage_table.cpp).
void fill_stage_table(STAGE_TABLE* table, int32_t variant);
// The routines outside the table that go with a variant fill, chosen from the
// variant index and the processor as the fill chooses its bodies. The body of
// the triangle-filter MCU writer: the packed ones only with a variant fill (3-6),
// and only where the processor has the byte shuffle (and, for the 256-bit one,
// what the 256-bit transform needs).
enum SMOOTHED_WRITER { SMOOTHED_GENERIC, SMOOTHED_128, SMOOTHED_256 };
SMOOTHED_WRITER choose_smoothed_writer(int32_t variant);
// The kernel spread_gray hands a whole MCU to: the shuffle body where the
// smoothed writer takes a packed body, else kernel_spread_gray.
GrayKernel choose_spread_gray_kernel(int32_t variant);
// The non-zero mask of a stored block for refinement scans: the packed body with
// a variant fill where the processor has the 128-bit integer instructions.
NONZERO_MASK choose_nonzero_mask(int32_t variant);
// The routine that puts stored blocks in natural order for the output: the
// 256-bit body with a variant fill where the 256-bit transform is taken.
DEZIGZAG choose_dezigzag(int32_t variant);
// Whether the reduced writers' whole-MCU routines may take their vector form:
// always on x86-64, whose baseline has the packed registers; in the 32-bit
// x86 build with a variant fill (3-6) where the processor has SSE2.
bool choose_reduced_lanes(int32_t variant);

// Processor variants and the override (processor.cpp).
JPEG_STATUS select_processor_variant(STAGE_TABLE* table);
int32_t detect_variant(STAGE_TABLE* table);
int32_t read_cpu_override(STAGE_TABLE* table);
// The variant index detection chooses for a processor family and CPUID leaf-1 EDX flags.
int32_t variant_for_processor(int32_t family, uint32_t flags);
void release_modules(STAGE_TABLE* table);
void copy_bytes(void* destination, const void* source, size_t count);
void zero_bytes(void* destination, size_t count);

struct PROCESSOR_DESCRIPTION {
    int32_t brand_index;
    int32_t processor_type;
    int32_t family;
    int32_t model;
    int32_t stepping;
    uint32_t feature_flags;
    char vendor[13];
};

// Process-wide state written by every open (the same values each time).
extern PROCESSOR_DESCRIPTION g_processor;
extern void (*g_copy_bytes)(void* destination, const void* source, size_t count);
extern void (*g_zero_bytes)(void* destination, size_t count);

// Heap blocks owned by the codec. Never throw; null on failure.
void* codec_alloc(size_t bytes);
void codec_free(void* block);

}  // namespace vantorel
