// Where each zig-zag position lies in a block's natural (row by row) order, as
// a constant the compiler can fold: the unrolled copy of progressive.cpp moves
// each value between fixed places, and the packed bodies build their shuffle
// controls from it.
#pragma once

#include <cstdint>

namespace vantorel {

struct NATURAL_POSITIONS {
    int8_t of[64];
};

inline constexpr NATURAL_POSITIONS kNatural{{
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
}};

}  // namespace vantorel
