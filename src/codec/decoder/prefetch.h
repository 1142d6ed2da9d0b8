// Cache-line requests ahead of use: the progressive walks ask for the blocks
// of the store they will reach, the output step for the DIB lines the next
// MCU's rows will be stored in. A request is a hint only: it never faults,
// reads nothing into the program's view and changes no result.
#pragma once

#include <cstdint>

#include "codec/codec.h"

namespace vantorel {

// Whether requests are made. The 32-bit build's baseline processor has no
// prefetch instruction, so the compiler emits none there: the request is then
// written out, and made only where the processor reports the instruction
// (CPUID leaf 1, EDX bit 25). Ask once per scan, not per request.
inline bool prefetch_available() {
#if defined(__i386__) && !defined(__SSE__) && (defined(__GNUC__) || defined(__clang__))
    return ((g_processor.feature_flags >> 25) & 1u) != 0;
#else
    return true;
#endif
}

// Asks for the cache line holding `address`; `available` is prefetch_available().
inline void prefetch_line(const void* address, bool available) {
#if defined(__i386__) && !defined(__SSE__) && (defined(__GNUC__) || defined(__clang__))
    if (available) asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#elif defined(__GNUC__) || defined(__clang__)
    (void)available;
    __builtin_prefetch(address);
#else
    (void)address;
    (void)available;
#endif
}

}  // namespace vantorel
