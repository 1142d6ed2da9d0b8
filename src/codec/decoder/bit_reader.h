// The bit reader of every block routine, sequential and progressive.
//
// For the length of one block routine the accumulator and its count are held
// in locals (registers, once the routine is inlined), with the valid bits at
// the top of a machine word (BitWord, decoder.h: the 32-bit build keeps them in
// one register rather than a pair): the next code is then the top byte, taking
// bits is a left shift, and magnitude bits are the top bits after the code, so
// no shift amount has to be worked out from the count before a look-up.
// Between routines the bits live in the byte source as fill_bits and get_bits
// keep them (valid bits at the low end of bit_acc); load and store convert, so
// any routine may continue a scan another began.
//
// Bytes are taken exactly when and as fill_bits takes them (a refill only when
// fewer bits are held than the next step needs, up to more than kFillBelow
// bits), so after every routine the coefficients, predictors, pending marker
// and input position are those of the symbol-by-symbol form on the byte
// source. The fast path is inline: a refill of a word of bytes that hold no
// 0xFF, a code of up to 8 bits, a longer code searched on bits already held.
// Everything else (markers, fill bytes, the end of the input, a long code met
// with few bits held) is the
// slow path: the locals are stored, a routine of huffman.cpp works on the byte
// source's own fields, and the locals are loaded again. Only the byte source's
// address ever leaves a block routine, never the locals'.
#pragma once

#include <cstring>
#include <type_traits>

#include "codec/decoder/decoder.h"

namespace vantorel {

// Codes longer than the 8-bit lookahead (or a symbol read while fewer than 8
// bits remain): extends the code bit by bit from `length` bits on.
JPEG_STATUS decode_long_symbol(BYTE_SOURCE* source, const HUFF_DECODE_TABLE* table, int32_t length, int32_t* symbol);

// A status and the symbol that came with it, returned together so that the
// slow path never needs the address of a local.
struct LONG_CODE {
    JPEG_STATUS status;
    int32_t symbol;
};

// The slow path of a symbol, on the byte source's fields: a code longer than
// the lookahead from `from` bits on (9: met with at least 8 bits held), or from
// 1 where fewer than 8 bits are held after a fill.
LONG_CODE decode_long_code(BYTE_SOURCE* source, const HUFF_DECODE_TABLE* table, int32_t from);

// The largest code of a length as an unsigned number, or -1 when the length has
// no code. A stored -1 always means "none"; other negative values are codes
// 0x8000-0xFFFE read back from their 16-bit cell.
inline int32_t largest_code(const HUFF_DECODE_TABLE* table, int32_t length) {
    const int16_t stored = table->max_code[length];
    return stored == -1 ? -1 : static_cast<int32_t>(static_cast<uint16_t>(stored));
}

// The search of decode_long_symbol over bits already held: `peek(n)` gives the
// next n bits and `held` says how many there are (at least 9). Returns the
// number of bits the code takes (9-16, or 17 for a pattern that matches no code,
// whose symbol is 0), or 0 when the search would run past the held bits, where
// decode_long_symbol would fill; the caller then leaves it to that routine.
template <typename Peek>
inline int32_t search_long_code(const HUFF_DECODE_TABLE* table, int32_t held, Peek peek, int32_t* symbol) {
    int32_t length = 9;
    int32_t code = static_cast<int32_t>(peek(9));
    while (length < 17 && code > largest_code(table, length)) {
        if (length >= held) return 0;
        ++length;
        code = static_cast<int32_t>(peek(length));
    }
    if (length >= 17) {
        *symbol = 0;
        return 17;
    }
    // A table rejected half-way or never defined must still stay inside symbols.
    const uint32_t index = table->first_index[length] + (static_cast<uint32_t>(code) - table->min_code[length]);
    *symbol = index < 257 ? table->symbols[index] : 0;
    return length;
}

// Magnitude bits to the value they code: with the top bit clear the value is
// negative (bits - 2^size + 1). Signs are as likely as not, so this is done
// without a branch: the mask is all ones exactly when the top bit is clear.
inline int32_t extend_value(uint32_t bits, int32_t size) {
    const int32_t value = static_cast<int32_t>(bits);
    const int32_t negative = static_cast<int32_t>(bits >> (size - 1)) - 1;
    const int32_t offset = static_cast<int32_t>((~0u << size) + 1u);  // 1 - 2^size, extend_offset[size]
    return value + (negative & offset);
}

// A marker ends a block routine quietly; only real failures travel up.
inline JPEG_STATUS block_result(JPEG_STATUS status) {
    return status > 0 ? STATUS_SUCCESS : status;
}


struct BIT_READER {
    BYTE_SOURCE* source;
    BitWord acc;    // valid bits at the top, zeros below them
    int32_t count;  // valid bits; negative once in-memory data has run out

    explicit BIT_READER(BYTE_SOURCE* s) : source(s) { load(); }

    // The reader never holds more than a word; a count above it (a damaged
    // record) reads as no bits held, so that no shift leaves the word.
    void load() {
        count = source->bit_count;
        acc = count > 0 && count <= kWordBits ? static_cast<BitWord>(source->bit_acc << (kWordBits - count)) : 0;
    }
    void store() const {
        source->bit_acc = count > 0 && count <= kWordBits ? acc >> (kWordBits - count) : 0;
        source->bit_count = count;
    }

    // fill_bits' common case taken at once: no marker pending and a word of
    // bytes without 0xFF at hand, of which fill_bits would take the same ones
    // (up to more than kFillBelow bits). False, with nothing taken, for
    // anything else.
    [[gnu::always_inline]] bool refill_fast() {
        BYTE_SOURCE* s = source;
        constexpr int32_t bytes_per_word = static_cast<int32_t>(sizeof(BitWord));
        if (s->pending_marker != 0 || s->avail < static_cast<uint32_t>(bytes_per_word) || count < 0 ||
            count > kFillBelow)
            return false;
        BitWord word;
        std::memcpy(&word, s->cur, sizeof word);
        word = big_endian(word);
        constexpr BitWord ones = ~BitWord{0} / 0xFF;  // 0x01 in every byte
        const BitWord inverted = ~word;               // a zero byte here is an 0xFF byte of the input
        if (((inverted - ones) & ~inverted & (ones << 7)) != 0) return false;
        const int32_t taken = (kWordBits - count) >> 3;
        const BitWord bytes = word >> (kWordBits - 8 * taken);
        acc |= bytes << (kWordBits - count - 8 * taken);
        count += 8 * taken;
        s->cur += taken;
        s->avail -= static_cast<uint32_t>(taken);
        s->position = static_cast<int32_t>(static_cast<uint32_t>(s->position) + static_cast<uint32_t>(taken));
        return true;
    }

    // fill_bits(need) on the locals.
    [[gnu::always_inline]] JPEG_STATUS refill(int32_t need) {
        if (refill_fast()) return STATUS_SUCCESS;
        store();
        const JPEG_STATUS status = fill_bits(source, need);
        load();
        return status;
    }

    // Inline, like every member: a member called out of line would take the
    // reader's address, and the compiler then keeps the word and its count in
    // memory throughout the block loops (it did so in the 32-bit build).
    [[gnu::always_inline]] JPEG_STATUS long_symbol(const HUFF_DECODE_TABLE* table, int32_t from, int32_t* out) {
        store();
        const LONG_CODE r = decode_long_code(source, table, from);
        load();
        *out = r.symbol;
        return r.status;
    }

    // decode_huff_symbol on the locals.
    [[gnu::always_inline]] JPEG_STATUS symbol(const HUFF_DECODE_TABLE* table, int32_t* out) {
        if (count < 8) {
            const JPEG_STATUS status = refill(0);
            if (status < 0) return status;
            if (count < 8) return long_symbol(table, 1, out);
        }
        const uint32_t entry = table->lookahead[acc >> (kWordBits - 8)];
        const int32_t length = static_cast<int32_t>(entry >> 16);
        if (length == 0) {
            // Longer than the lookahead: searched here when the held bits are
            // surely enough for the whole search (no fill can come between its
            // steps); otherwise out of line, which keeps the block loops small
            // enough for the registers of a 32-bit processor.
            if (count >= 16) {
                const BitWord held = acc;
                const int32_t taken =
                    search_long_code(table, count, [held](int32_t n) { return held >> (kWordBits - n); }, out);
                if (taken != 0) {
                    acc <<= taken;
                    count -= taken;
                    return STATUS_SUCCESS;
                }
            }
            return long_symbol(table, 9, out);
        }
        acc <<= length;
        count -= length;
        *out = static_cast<int32_t>(entry & 0xFFFFu);
        return STATUS_SUCCESS;
    }

    // get_bits(n) (n = 1-16) after the fill it needs; bits past the end of
    // in-memory data read as zeros.
    [[gnu::always_inline]] JPEG_STATUS take(int32_t n, uint32_t* out) {
        if (count < n) {
            const JPEG_STATUS status = refill(n);
            if (status != STATUS_SUCCESS) return status;
            if (count < n) {
                store();
                *out = get_bits(source, n);
                load();
                return STATUS_SUCCESS;
            }
        }
        *out = static_cast<uint32_t>(acc >> (kWordBits - n));
        acc <<= n;
        count -= n;
        return STATUS_SUCCESS;
    }

    // The magnitude bits of a coefficient (size 1-15), extended.
    [[gnu::always_inline]] JPEG_STATUS value(int32_t size, int32_t* out) {
        uint32_t bits;
        const JPEG_STATUS status = take(size, &bits);
        if (status != STATUS_SUCCESS) return status;
        *out = extend_value(bits, size);
        return STATUS_SUCCESS;
    }
};

// A DC difference into the predictor (16-bit wrap-around). A marker or failure
// leaves the predictor as it was.
[[gnu::always_inline]] inline JPEG_STATUS decode_dc_difference(BIT_READER& bits, const HUFF_DECODE_TABLE* dc_table,
                                                               int16_t* predictor) {
    int32_t symbol;
    JPEG_STATUS status = bits.symbol(dc_table, &symbol);
    if (status != STATUS_SUCCESS) return status;
    const int32_t size = symbol & 15;
    if (size != 0) {
        int32_t difference;
        status = bits.value(size, &difference);
        if (status != STATUS_SUCCESS) return status;
        *predictor = static_cast<int16_t>(
            static_cast<uint16_t>(static_cast<uint16_t>(*predictor) + static_cast<uint16_t>(difference)));
    }
    return STATUS_SUCCESS;
}

// Clears the 64 coefficients with sixteen-byte stores. A call through the
// process-wide zero-fill routine costs as much as the clear itself here, and a
// plain memset of this size becomes a string instruction whose start-up cost is
// a sixth of the whole block decode.
using ClearLane = int16_t __attribute__((vector_size(16), aligned(2), may_alias));

inline void clear_block(int16_t* block) {
    ClearLane* lanes = reinterpret_cast<ClearLane*>(block);
    const ClearLane zero = {};
    lanes[0] = zero, lanes[1] = zero, lanes[2] = zero, lanes[3] = zero;
    lanes[4] = zero, lanes[5] = zero, lanes[6] = zero, lanes[7] = zero;
}

}  // namespace vantorel
