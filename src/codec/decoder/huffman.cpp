// Huffman decoding: the derived decode tables built from DHT segments, the bit
// reader's slow paths on the byte source (removing stuffed zeros and stopping
// at markers), symbol decoding, the block decoders of stage words 61 and 62 and
// the joined look-up that decodes and dequantises a sequential block in one
// pass. The reader's fast paths are inline, in bit_reader.h.
//
// The byte source's accumulator takes bytes at its low end, so the valid bits
// are the low bit_count bits and the oldest one is the highest of them. A fill
// tops it up to more than kFillBelow bits (at most a word: 64 bits, or 32 in
// the 32-bit build), which is enough for one code and its magnitude bits in
// the common case, so a block loop refills at most once per coefficient, and
// on a 64-bit word about once in eight.
#include <cstring>

#include "codec/codec.h"
#include "codec/decoder/bit_reader.h"
#include "codec/decoder/decoder.h"

namespace vantorel {

// Zig-zag position -> natural (row-major) index, then 16 guard entries: a run
// that overshoots the end of a block lands on coefficient 63, never outside.
const int32_t natural_order[80] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
    6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,
};

// Entry s is 1 - 2^s: added to s magnitude bits whose top bit is clear, it gives
// the negative value those bits stand for.
const int32_t extend_offset[16] = {
    0, -1, -3, -7, -15, -31, -63, -127, -255, -511, -1023, -2047, -4095, -8191, -16383, -32767,
};

// Codes longer than the 8-bit lookahead: extend the code one bit at a time until
// it falls within the codes of its length. 16 bits without a match give symbol 0.
JPEG_STATUS decode_long_symbol(BYTE_SOURCE* source, const HUFF_DECODE_TABLE* table, int32_t length, int32_t* symbol) {
    if (source->bit_count < length) {
        const JPEG_STATUS status = fill_bits(source, length);
        if (status != STATUS_SUCCESS) return status;
    }
    int32_t code = static_cast<int32_t>(get_bits(source, length));
    while (length < 17 && code > largest_code(table, length)) {
        if (source->bit_count <= 0) {
            const JPEG_STATUS status = fill_bits(source, 1);
            if (status != STATUS_SUCCESS) return status;
        }
        code = code * 2 + static_cast<int32_t>(get_bits(source, 1));
        ++length;
    }
    if (length >= 17) {
        *symbol = 0;
        return STATUS_SUCCESS;
    }
    // A table rejected half-way or never defined must still stay inside symbols.
    const uint32_t index = table->first_index[length] + (static_cast<uint32_t>(code) - table->min_code[length]);
    *symbol = index < 257 ? table->symbols[index] : 0;
    return STATUS_SUCCESS;
}

JPEG_STATUS build_huff_decode_table(const uint8_t counts[16], const uint8_t* values, uint32_t table_class,
                                    uint32_t table_id, HUFF_DECODE_TABLE* table) {
    table->table_class = table_class;
    table->table_id = table_id;
    uint32_t total = 0;
    for (int32_t i = 0; i < 16; ++i) total += counts[i];
    if (total > 257) return STATUS_BAD_HUFFMAN_TABLE;

    for (int32_t i = 0; i < 17; ++i) {
        table->min_code[i] = 0;
        table->max_code[i] = 0;
        table->first_index[i] = 0;
    }
    table->max_code[17] = -1;
    g_zero_bytes(table->lookahead, sizeof table->lookahead);

    // Canonical assignment: consecutive codes within a length, doubled on the way
    // to the next length. Counts that do not fit their length (three codes of one
    // bit, say) would give codes of more bits than their length; such a table is
    // rejected before any of its codes reaches the lookahead.
    uint32_t code = 0;
    uint32_t j = 0;
    for (int32_t length = 1; length <= 16; ++length) {
        const uint32_t n = counts[length - 1];
        if (n == 0) {
            table->max_code[length] = -1;
        } else {
            if (code + n > (1u << length)) {
                g_zero_bytes(table, sizeof *table);
                table->table_class = table_class;
                table->table_id = table_id;
                return STATUS_BAD_HUFFMAN_TABLE;
            }
            table->first_index[length] = static_cast<uint16_t>(j);
            table->min_code[length] = static_cast<uint16_t>(code);
            for (uint32_t i = 0; i < n; ++i) {
                const uint8_t symbol = values[j + i];
                table->symbols[j + i] = symbol;
                if (length <= 8) {
                    const uint32_t span = 1u << (8 - length);
                    const uint32_t first = (code + i) << (8 - length);
                    const uint32_t entry = (static_cast<uint32_t>(length) << 16) | symbol;
                    for (uint32_t e = 0; e < span; ++e) table->lookahead[first + e] = entry;
                }
            }
            code += n;
            j += n;
            table->max_code[length] = static_cast<int16_t>(static_cast<uint16_t>(code - 1));
        }
        code <<= 1;
    }
    return STATUS_SUCCESS;
}

namespace {

// A marker stands in the way and fewer bits than needed are left. What is left
// is the unfinished start of a code that can never be completed, so it is
// dropped: the count goes to -1, below anything a fill can leave, and every
// later read meets the marker at once (need 0 included). The restart handling
// reads the -1 as "this interval ran short of data", which tells a marker met
// early from one standing where the interval's data ends.
inline JPEG_STATUS marker_in_the_way(BYTE_SOURCE* source, int32_t need) {
    if (source->bit_count >= need) return STATUS_SUCCESS;
    source->bit_count = -1;
    return MARKER_REACHED;
}

}  // namespace

namespace {

// A Huffman table as a DHT segment gives it: the number of codes of each length
// 1-16, then the symbols in code order.
struct STANDARD_HUFF_TABLE {
    uint8_t counts[16];
    uint8_t symbols[162];
};

// The example tables of ITU-T T.81 Annex K.3 (tables K.3 to K.6), which
// encoders use when they do not make their own. Motion-JPEG frames commonly
// carry no DHT segment at all and expect these: luminance under identifier 0,
// chrominance under identifier 1.
constexpr STANDARD_HUFF_TABLE kStandardDc[2] = {
    {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
};

constexpr STANDARD_HUFF_TABLE kStandardAc[2] = {
    {{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125},
     {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
      0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72,
      0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37,
      0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
      0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
      0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3,
      0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
      0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
      0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA}},
    {{0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 119},
     {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
      0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1,
      0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36,
      0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
      0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A,
      0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A,
      0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA,
      0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,
      0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA}},
};

constexpr int32_t symbol_count(const STANDARD_HUFF_TABLE& table) {
    int32_t n = 0;
    for (uint8_t count : table.counts) n += count;
    return n;
}
static_assert(symbol_count(kStandardDc[0]) == 12 && symbol_count(kStandardDc[1]) == 12);
static_assert(symbol_count(kStandardAc[0]) == 162 && symbol_count(kStandardAc[1]) == 162);

}  // namespace

JPEG_STATUS build_standard_huff_table(uint32_t table_class, uint32_t table_id, HUFF_DECODE_TABLE* table) {
    if (table_class > 1 || table_id > 1) return STATUS_NO_HUFFMAN_TABLE;
    const STANDARD_HUFF_TABLE& standard = table_class != 0 ? kStandardAc[table_id] : kStandardDc[table_id];
    return build_huff_decode_table(standard.counts, standard.symbols, table_class, table_id, table);
}

JPEG_STATUS fill_bits(BYTE_SOURCE* source, int32_t need) {
    while (source->bit_count <= kFillBelow) {
        if (source->pending_marker != 0) return marker_in_the_way(source, need);
        if (source->avail == 0) {
            if (source->file == nullptr) {
                // In-memory data ran out without a marker: the missing bits read as
                // zeros. A negative count means just that, so it never needs to go
                // below zero (which keeps it from wrapping on very long scans).
                if (source->bit_count < 0) source->bit_count = 0;
                return STATUS_SUCCESS;
            }
            const JPEG_STATUS status = fill_input_buffer(source);
            // At the end of a file the bits already held are still the stream's
            // own: the failure is reported only once they run short.
            if (status != STATUS_SUCCESS) return source->bit_count >= need ? STATUS_SUCCESS : status;
        }
        uint32_t byte = *source->cur++;
        --source->avail;
        source->position = static_cast<int32_t>(static_cast<uint32_t>(source->position) + 1u);
        if (byte == 0xFF) {
            // Further 0xFF bytes are fill; what follows them is a stuffed zero (the
            // data byte was 0xFF) or a marker code, which ends the data.
            uint32_t next;
            uint32_t group = 1;  // bytes of this 0xFF group taken
            do {
                if (source->avail == 0) {
                    if (source->file == nullptr) {
                        // A buffer ending inside the group: while the bits held
                        // cover the step, the group goes back unread, so that only
                        // a fill that needs more fails, however far fills read ahead.
                        if (source->bit_count >= need) {
                            source->cur -= group;
                            source->avail += group;
                            source->position =
                                static_cast<int32_t>(static_cast<uint32_t>(source->position) - group);
                            return STATUS_SUCCESS;
                        }
                        return STATUS_DATA_ERROR;
                    }
                    const JPEG_STATUS status = fill_input_buffer(source);
                    if (status != STATUS_SUCCESS) return status;
                }
                next = *source->cur++;
                --source->avail;
                source->position = static_cast<int32_t>(static_cast<uint32_t>(source->position) + 1u);
                ++group;
            } while (next == 0xFF);
            if (next != 0) {
                source->pending_marker = static_cast<uint8_t>(next);
                return marker_in_the_way(source, need);
            }
        }
        if (source->bit_count < 0) source->bit_count = 0;
        source->bit_acc = (source->bit_acc << 8) | byte;
        source->bit_count += 8;
    }
    return STATUS_SUCCESS;
}

// The plain form, one fill and one look-up at a time on the byte source.
JPEG_STATUS decode_huff_symbol(BYTE_SOURCE* source, const HUFF_DECODE_TABLE* table, int32_t* symbol) {
    *symbol = 0;
    if (source->bit_count < 8) {
        const JPEG_STATUS status = fill_bits(source, 0);
        if (status < 0) return status;
        if (source->bit_count < 8) return decode_long_symbol(source, table, 1, symbol);
    }
    const uint32_t entry = table->lookahead[peek_bits(source, 8)];
    const int32_t length = static_cast<int32_t>(entry >> 16);
    if (length == 0) return decode_long_symbol(source, table, 9, symbol);
    source->bit_count -= length;
    *symbol = static_cast<int32_t>(entry & 0xFFFFu);
    return STATUS_SUCCESS;
}

// decode_long_symbol fills first where fewer than 9 bits are held, then
// extends the code bit by bit, filling again only when the held bits run out.
// The search is made here on the held bits; one that would run past them is
// left to decode_long_symbol.
LONG_CODE decode_long_code(BYTE_SOURCE* source, const HUFF_DECODE_TABLE* table, int32_t from) {
    LONG_CODE r{STATUS_SUCCESS, 0};
    if (from == 9) {
        BIT_READER bits(source);
        if (bits.count < 9) {
            r.status = bits.refill(9);
            if (r.status != STATUS_SUCCESS) {
                bits.store();
                return r;
            }
        }
        if (bits.count >= 9) {
            const BitWord held = bits.acc;
            const int32_t taken =
                search_long_code(table, bits.count, [held](int32_t n) { return held >> (kWordBits - n); }, &r.symbol);
            if (taken != 0) {
                bits.acc <<= taken;
                bits.count -= taken;
                bits.store();
                return r;
            }
        }
        bits.store();
    }
    r.status = decode_long_symbol(source, table, from, &r.symbol);
    return r;
}

namespace {

// One AC code and its magnitude bits the plain way, from zig-zag position k.
// False when the block ends here: at an end-of-block code, or on a failure
// left in `status`. Otherwise k has moved past the coefficient, which went to
// store(natural index, value), or past sixteen zeros. While k < 64, k + run
// stays inside natural_order and its guard entries.
template <typename Store>
[[gnu::always_inline]] inline bool plain_ac_step(BIT_READER& bits, const HUFF_DECODE_TABLE* ac_table, int32_t& k,
                                                 JPEG_STATUS& status, Store store) {
    int32_t symbol;
    status = bits.symbol(ac_table, &symbol);
    if (status != STATUS_SUCCESS) return false;
    const int32_t run = (symbol >> 4) & 15;
    const int32_t size = symbol & 15;
    if (size == 0) {
        if (run != 15) return false;
        k += 16;
        return true;
    }
    int32_t value;
    status = bits.value(size, &value);
    if (status != STATUS_SUCCESS) return false;
    store(natural_order[k + run], value);
    k += run + 1;
    return true;
}

}  // namespace

JPEG_STATUS decode_block(BYTE_SOURCE* source, const HUFF_DECODE_TABLE* dc_table, const HUFF_DECODE_TABLE* ac_table,
                         int16_t* predictor, int16_t* block) {
    clear_block(block);
    BIT_READER bits(source);
    JPEG_STATUS status = decode_dc_difference(bits, dc_table, predictor);
    if (status == STATUS_SUCCESS) {
        block[0] = *predictor;
        // k is the next zig-zag position; the coefficients still to come are 64 - k.
        int32_t k = 1;
        const auto store = [block](int32_t at, int32_t value) { block[at] = static_cast<int16_t>(value); };
        while (k < 64)
            if (!plain_ac_step(bits, ac_table, k, status, store)) break;
    }
    bits.store();
    return block_result(status);
}

JPEG_STATUS decode_block_dc_only(BYTE_SOURCE* source, const HUFF_DECODE_TABLE* dc_table,
                                 const HUFF_DECODE_TABLE* ac_table, int16_t* predictor, int16_t* block) {
    // decode_block's steps without the clear, with the magnitude bits of the AC
    // values taken and dropped.
    BIT_READER bits(source);
    JPEG_STATUS status = decode_dc_difference(bits, dc_table, predictor);
    if (status == STATUS_SUCCESS) {
        if (block != nullptr) block[0] = *predictor;
        int32_t k = 1;
        const auto drop = [](int32_t, int32_t) {};
        while (k < 64)
            if (!plain_ac_step(bits, ac_table, k, status, drop)) break;
    }
    bits.store();
    return block_result(status);
}

// ---------------------------------------------------------------------------
// Joined code and magnitude look-up
// ---------------------------------------------------------------------------

namespace {

// The joined entry of a code of `length` bits (0: none within the look-up) for
// `symbol`, at index i of the look-up.
inline uint32_t joined_entry(int32_t length, int32_t symbol, uint32_t i) {
    using J = JOINED_HUFF_TABLE;
    constexpr int32_t B = J::BITS;
    if (length == 0) return 0;
    const int32_t size = symbol & 15;
    const int32_t run = (symbol >> 4) & 15;
    uint32_t joined = static_cast<uint32_t>(run) << J::RUN_SHIFT | static_cast<uint32_t>(size) << J::SIZE_SHIFT |
                      static_cast<uint32_t>(length) << J::LENGTH_SHIFT;
    if (size == 0) {
        joined |= static_cast<uint32_t>(length) | (run == 15 ? J::SKIP : J::END);
    } else if (length + size <= B) {
        const uint32_t bits = (i >> (B - length - size)) & ((1u << size) - 1u);
        const int32_t value = extend_value(bits, size);
        joined |= static_cast<uint32_t>(length + size) | static_cast<uint32_t>(value) << J::VALUE_SHIFT;
    }
    return joined;
}

}  // namespace

// Built eight entries (one lookahead entry) at a time: where the code is of
// at most 8 bits and its magnitude bits do not all fit, the eight are alike.
void build_joined_table(const HUFF_DECODE_TABLE* table, JOINED_HUFF_TABLE* out) {
    constexpr int32_t B = JOINED_HUFF_TABLE::BITS;
    constexpr uint32_t kSpan = 1u << (B - 8);
    for (uint32_t prefix = 0; prefix < 256; ++prefix) {
        const uint32_t entry = table->lookahead[prefix];
        const int32_t length = static_cast<int32_t>(entry >> 16);
        const int32_t symbol = static_cast<int32_t>(entry & 0xFFFFu);
        uint32_t* const span = out->entry + prefix * kSpan;
        const uint32_t first = prefix * kSpan;
        if (length == 0) {
            // A code of 9 to BITS bits, found as the plain steps find it on
            // bits held: the index holds it whole.
            for (uint32_t i = first; i < first + kSpan; ++i) {
                int32_t long_symbol = 0;
                const int32_t long_length =
                    search_long_code(table, B, [i](int32_t n) { return i >> (B - n); }, &long_symbol);
                span[i - first] = joined_entry(long_length, long_symbol, i);
            }
        } else if ((symbol & 15) == 0 || length + (symbol & 15) > B) {
            const uint32_t alike = joined_entry(length, symbol, first);
            for (uint32_t t = 0; t < kSpan; ++t) span[t] = alike;
        } else {
            for (uint32_t t = 0; t < kSpan; ++t) span[t] = joined_entry(length, symbol, first + t);
        }
    }
}

void build_joined_dc_table(const HUFF_DECODE_TABLE* table, JOINED_DC_TABLE* out) {
    using J = JOINED_DC_TABLE;
    constexpr int32_t B = J::BITS;
    constexpr uint32_t kSpan = 1u << (B - 8);
    for (uint32_t prefix = 0; prefix < 256; ++prefix) {
        const uint32_t entry = table->lookahead[prefix];
        const int32_t length = static_cast<int32_t>(entry >> 16);
        const int32_t size = static_cast<int32_t>(entry & 15);
        uint16_t* const span = out->entry + prefix * kSpan;
        // A DC symbol above 11 is no size this decoder reads in one step.
        if (length == 0 || (entry & 0xFFF0u) != 0 || length + size > B) {
            for (uint32_t t = 0; t < kSpan; ++t) span[t] = 0;
            continue;
        }
        for (uint32_t t = 0; t < kSpan; ++t) {
            const uint32_t i = prefix * kSpan + t;
            const int32_t value =
                size == 0 ? 0 : extend_value((i >> (B - length - size)) & ((1u << size) - 1u), size);
            span[t] = static_cast<uint16_t>(static_cast<uint32_t>(length + size) |
                                            static_cast<uint32_t>(value) << J::VALUE_SHIFT);
        }
    }
}

namespace {

// A coefficient times its quantisation step, kept to 16 bits as the
// dequantisation routines keep it.
inline int16_t dequantized(int32_t value, QUANT_VALUE step) {
    return static_cast<int16_t>(static_cast<uint16_t>(value) * static_cast<uint32_t>(static_cast<uint16_t>(step)));
}

}  // namespace

namespace {

// One block of decode_block_joined on a reader the caller holds: a marker ends
// the block quietly (the status says so), a failure travels up.
[[gnu::always_inline]] inline JPEG_STATUS joined_block(BIT_READER& bits, const HUFF_DECODE_TABLE* dc_table,
                                                      const JOINED_DC_TABLE* dc_joined,
                                                      const HUFF_DECODE_TABLE* ac_table,
                                                      const JOINED_HUFF_TABLE* ac_joined, const QUANT_VALUE* quant,
                                                      int16_t* predictor, int16_t* block) {
    constexpr int32_t B = JOINED_HUFF_TABLE::BITS;
    clear_block(block);
    // The DC code and its difference in one look-up on the same terms as the
    // AC steps below; anything else (a fill that is not the common one, a long
    // code, a code and difference past the bits held) the plain steps, from
    // the same place.
    JPEG_STATUS status = STATUS_SUCCESS;
    bool joined_dc = false;
    if (kJoinedDcLookUp && (__builtin_expect(bits.count >= 8, 1) || bits.refill_fast())) {
        const uint32_t entry = dc_joined->entry[bits.acc >> (kWordBits - B)];
        const uint32_t total = entry & JOINED_DC_TABLE::TOTAL;
        if (__builtin_expect(total - 1u < static_cast<uint32_t>(bits.count), 1)) {
            bits.acc <<= total;
            bits.count -= static_cast<int32_t>(total);
            *predictor = static_cast<int16_t>(static_cast<uint16_t>(*predictor) +
                                              static_cast<uint16_t>(static_cast<int16_t>(entry) >>
                                                                    JOINED_DC_TABLE::VALUE_SHIFT));
            joined_dc = true;
        }
    }
    if (!joined_dc) status = decode_dc_difference(bits, dc_table, predictor);
    if (status != STATUS_SUCCESS) return status;
    block[0] = dequantized(*predictor, quant[0]);
    // Each step starts with at least 8 bits held, as the plain steps would
    // make sure before a code. A joined entry is taken whole when its code and
    // magnitude bits are all among those held; otherwise a short code is taken
    // from the entry and its magnitude bits after the fill the plain steps
    // would make. Longer codes and every other fill take the plain steps.
    using J = JOINED_HUFF_TABLE;
    const auto store = [block, quant](int32_t at, int32_t value) { block[at] = dequantized(value, quant[at]); };
    int32_t k = 1;
    while (k < 64) {
        if (__builtin_expect(bits.count < 8, 0) && !bits.refill_fast()) {
            if (!plain_ac_step(bits, ac_table, k, status, store)) break;
            continue;
        }
        const uint32_t entry = ac_joined->entry[bits.acc >> (kWordBits - B)];
        const uint32_t total = entry & J::TOTAL;
        if (__builtin_expect(total - 1u < static_cast<uint32_t>(bits.count), 1)) {
            bits.acc <<= entry & static_cast<uint32_t>(kWordBits - 1);  // = total, with no masking step
            bits.count -= static_cast<int32_t>(total);
            if (__builtin_expect((entry & (J::END | J::SKIP)) == 0, 1)) {
                k += static_cast<int32_t>((entry >> J::RUN_SHIFT) & 15);
                const int32_t at = natural_order[k];
                block[at] = dequantized(static_cast<int32_t>(entry) >> J::VALUE_SHIFT, quant[at]);
                ++k;
                continue;
            }
            if ((entry & J::END) != 0) break;
            k += 16;
            continue;
        }
        // A code with magnitude bits past the look-up, or a code past the
        // bits held (a code longer than 8 bits may be: the steps start with
        // 8), which the plain step takes after its fill.
        const int32_t length = static_cast<int32_t>((entry >> J::LENGTH_SHIFT) & 15);
        if (length == 0 || length > bits.count) {
            if (!plain_ac_step(bits, ac_table, k, status, store)) break;
            continue;
        }
        bits.acc <<= length;
        bits.count -= length;
        int32_t value;
        status = bits.value(static_cast<int32_t>((entry >> J::SIZE_SHIFT) & 15), &value);
        if (status != STATUS_SUCCESS) break;
        k += static_cast<int32_t>((entry >> J::RUN_SHIFT) & 15);
        store(natural_order[k], value);
        ++k;
    }
    return status;
}

}  // namespace

JPEG_STATUS decode_block_joined(BYTE_SOURCE* source, const HUFF_DECODE_TABLE* dc_table,
                                const JOINED_DC_TABLE* dc_joined, const HUFF_DECODE_TABLE* ac_table,
                                const JOINED_HUFF_TABLE* ac_joined, const QUANT_VALUE* quant, int16_t* predictor,
                                int16_t* block) {
    BIT_READER bits(source);
    const JPEG_STATUS status = joined_block(bits, dc_table, dc_joined, ac_table, ac_joined, quant, predictor, block);
    bits.store();
    return block_result(status);
}

// The blocks of one MCU on one reader: its bits stay in registers from the
// first block to the last, and the byte source sees them only at the end (or
// at a failure), as after the same blocks decoded one call at a time.
JPEG_STATUS decode_mcu_joined(BYTE_SOURCE* source, SCAN_INFO* scan, const DECODE_PLAN& plan, int16_t* block) {
    BIT_READER bits(source);
    for (int32_t b = 0; b < plan.blocks; ++b, block += 64) {
        const auto& p = plan.block[b];
        int16_t predictor = static_cast<int16_t>(scan->dc_predictors[p.component]);
        const JPEG_STATUS status = joined_block(bits, p.dc, p.dc_joined, p.ac, p.joined, p.quant, &predictor, block);
        scan->dc_predictors[p.component] = predictor;
        if (status < 0) {
            bits.store();
            return status;
        }
    }
    bits.store();
    return STATUS_SUCCESS;
}

}  // namespace vantorel
