// Table and header segments: DQT (sizes, identifiers, both preparations, raw
// copies), DHT (sizes, classes, tables running past their segment, raw
// copies), DRI, the frame header and the scan header, with every rejection
// made before anything is stored.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codec/codec.h"
#include "codec/decoder/decoder.h"
#include "support/front_streams.h"

namespace vantorel {
namespace {

using test::Codec;
using test::StreamBuilder;

// Appends the parts in the order given, so several tables can be packed into one segment body.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// SOI, one segment, then a frame so that a tables request has where to stop.
JPEG_STATUS tables_with(Codec& codec, uint8_t code, const std::vector<uint8_t>& body) {
    // The one-component 8x8 SOF0 after the segment is what the tables request reaches last; the
    // tests below look only at what the segment before it stored or rejected.
    StreamBuilder s;
    s.soi().segment(code, body).segment(0xC0, test::sof_body(8, 8, 8, {{1, 0x11, 0}})).eoi();
    const std::vector<uint8_t> stream = s.data();
    return codec.read_buffer(READ_TABLES_BUFFER, stream);
}

TEST(Dqt, FourTablesOfEitherPrecisionAreStoredAndOneByteMoreIsRejected) {
    Codec a;
    // Four 8-bit tables take 4 x (1 + 64) = 260 bytes; the test expects the last step of each
    // table to be the value passed for it.
    ASSERT_EQ(tables_with(a, 0xDB, concat({test::dqt_body(0x00, 1), test::dqt_body(0x01, 2),
                                           test::dqt_body(0x02, 3), test::dqt_body(0x03, 4)})),
              STATUS_SUCCESS);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a.props().quant_tables[i].quant_values[63], i + 1);
    EXPECT_EQ(a.props().quant_table_count, 4);
    EXPECT_EQ(a.props().quant_id_limit, 4);

    // Four 16-bit tables take 4 x (1 + 128) = 516 bytes, the most a DQT can carry with identifiers
    // 0 to 3.
    const std::vector<uint8_t> wide = concat({test::dqt_body(0x10, 300), test::dqt_body(0x11, 301),
                                              test::dqt_body(0x12, 302), test::dqt_body(0x13, 65535)});
    ASSERT_EQ(wide.size(), 516u);
    Codec b;
    ASSERT_EQ(tables_with(b, 0xDB, wide), STATUS_SUCCESS);
    EXPECT_EQ(b.props().quant_tables[0].quant_values[5], 300);
    EXPECT_EQ(b.props().quant_tables[3].quant_values[5], 65535);
    // Precision 1 records the high nibble of 0x13, which marks 16-bit steps.
    EXPECT_EQ(b.props().quant_tables[3].quant_precision, 1);

    Codec c;
    // A 517th byte is refused as a size error (STATUS_DATA_ERROR), not as a bad table, so the
    // whole body is measured before any table is parsed.
    EXPECT_EQ(tables_with(c, 0xDB, concat({wide, {0x00}})), STATUS_DATA_ERROR);
}

TEST(Dqt, BadIdentifiersAndTablesRunningPastTheSegmentAreRejected) {
    Codec a;
    // Identifier 4 lies beyond the four table slots 0 to 3.
    EXPECT_EQ(tables_with(a, 0xDB, test::dqt_body(0x04)), STATUS_BAD_QUANTIZATION_TABLE);
    // A 16-bit table needs 1 + 128 bytes; cutting the body to 65 leaves it half its values.
    std::vector<uint8_t> short_table = test::dqt_body(0x10, 7);
    short_table.resize(65);  // a 16-bit table with only 64 value bytes
    Codec b;
    EXPECT_EQ(tables_with(b, 0xDB, short_table), STATUS_BAD_QUANTIZATION_TABLE);
    Codec c;
    // The trailing 0x01 starts a second table header with no values behind it.
    EXPECT_EQ(tables_with(c, 0xDB, concat({test::dqt_body(0x00, 9), {0x01}})), STATUS_BAD_QUANTIZATION_TABLE);
    EXPECT_EQ(c.props().quant_tables[0].quant_values[0], 9);  // the complete table before it stays
}

TEST(Dqt, PreparesNaturalOrderOrScaledValuesByTransformFamily) {
    // The 64 steps 1 to 64 arrive in the segment's zigzag order.
    std::vector<uint8_t> body = {0x00};
    for (int k = 0; k < 64; ++k) body.push_back(static_cast<uint8_t>(k + 1));
    Codec direct;
    ASSERT_EQ(tables_with(direct, 0xDB, body), STATUS_SUCCESS);
    const QUANT_VALUE* q = direct.props().quant_tables[0].quant_values;
    // Zigzag position 1 is natural position 1 and zigzag position 2 is natural position 8, so the
    // second byte (2) and the third byte (3) land there; the last zigzag position is natural 63 in
    // both orders.
    EXPECT_EQ(q[1], 2);
    EXPECT_EQ(q[8], 3);
    EXPECT_EQ(q[63], 64);
    // The table has 80 entries; the 16 past the 64 steps stay zero.
    for (int k = 64; k < 80; ++k) EXPECT_EQ(q[k], 0);

    // Setting the DC step to 16 gives a round scaled value to check.
    body[1] = 16;
    Codec scaled;
    scaled.props().idct_family = 0;
    ASSERT_EQ(tables_with(scaled, 0xDB, body), STATUS_SUCCESS);
    const QUANT_VALUE* s = scaled.props().quant_tables[0].quant_values;
    // Family 0 stores step x a_u x a_v / 8 x 2048 with a_0 = 1: the DC step gives 16 / 8 x 2048 =
    // 4096.
    EXPECT_EQ(s[0], 4096);
    const double a1 = std::sqrt(2.0) * std::cos(3.14159265358979323846 / 16.0);
    // Position 1 is u = 1, v = 0 with step 2, so the value is 2 x a1 / 8 x 2048, rounded by adding
    // one half.
    EXPECT_EQ(s[1], static_cast<QUANT_VALUE>(2 * a1 / 8 * 2048 + 0.5));
}

// The family is chosen by the image request, after a parameters request may
// have read the tables: a table read for one family serves the other once it
// is prepared again from the steps as they arrived, 16-bit ones included.
TEST(Dqt, ATableReadForOneFamilyIsPreparedAgainForTheOther) {
    // Each 16-bit step has high byte k and low byte 7k + 1, so most steps exceed 255 and only a
    // table that keeps full precision can match.
    std::vector<uint8_t> body = {0x10};
    for (int k = 0; k < 64; ++k) body.insert(body.end(), {static_cast<uint8_t>(k), static_cast<uint8_t>(7 * k + 1)});
    // Each family in turn is read first and the table is then prepared for the other; all 80
    // entries must equal a table read directly for that other family.
    for (int first : {0, 1}) {
        Codec read_for_other;
        read_for_other.props().idct_family = first;
        ASSERT_EQ(tables_with(read_for_other, 0xDB, body), STATUS_SUCCESS);
        Codec read_for_this;
        read_for_this.props().idct_family = 1 - first;
        ASSERT_EQ(tables_with(read_for_this, 0xDB, body), STATUS_SUCCESS);
        read_for_other.props().idct_family = 1 - first;
        // Preparing again must start from the steps as they arrived, not from the values already
        // prepared for the first family.
        prepare_quant_tables(&read_for_other.props());
        for (int k = 0; k < 80; ++k)
            ASSERT_EQ(read_for_other.props().quant_tables[0].quant_values[k],
                      read_for_this.props().quant_tables[0].quant_values[k])
                << "family " << 1 - first << " value " << k;
    }
}

// A tables request copies a 16-bit table as 128 raw bytes; reloading it for an
// image request must take the steps at full precision again, not 64 of those
// bytes one by one.
TEST(Dqt, ASixteenBitTableReloadsWithItsFullSteps) {
    std::vector<uint8_t> body = {0x11};
    // 0x11 is a 16-bit table with identifier 1; the high bytes 0 to 2 make the steps differ from
    // their low bytes.
    for (int k = 0; k < 64; ++k) body.insert(body.end(), {static_cast<uint8_t>(k % 3), static_cast<uint8_t>(k + 5)});
    uint8_t raw[128] = {};
    Codec tables;
    // The caller's 128-byte buffer receives the raw copy for identifier 1.
    tables.props().raw_quant[1].buffer = raw;
    ASSERT_EQ(tables_with(tables, 0xDB, body), STATUS_SUCCESS);
    EXPECT_EQ(tables.props().raw_quant[1].precision, 1);
    QUANT_VALUE read[80];
    // All 80 prepared entries are kept to compare against the reload.
    std::memcpy(read, tables.props().quant_tables[1].quant_values, sizeof read);

    // An image request on the same record reloads the copy into the table.
    g_zero_bytes(tables.props().quant_tables[1].storage, sizeof tables.props().quant_tables[1].storage);
    tables.props().reload_quant_tables = 1;
    tables.gray_dib(8, 8);
    EXPECT_EQ(tables.read_buffer(READ_IMAGE_BUFFER, test::gray_image(8, 8).data()), STATUS_SUCCESS);
    // After the image request the table must hold exactly the values first prepared from the
    // segment, so the raw copy was read back as 64 two-byte steps.
    for (int k = 0; k < 80; ++k) ASSERT_EQ(tables.props().quant_tables[1].quant_values[k], read[k]) << k;
    EXPECT_EQ(tables.props().quant_tables[1].quant_precision, 1);
}

TEST(Dqt, RawCopyGoesToTheCallersBufferForThatIdentifier) {
    uint8_t raw[128] = {};
    Codec codec;
    codec.props().raw_quant[2].buffer = raw;
    // Identifier 2 with 16-bit steps of 0x0102: the raw copy keeps the segment's byte order, high
    // byte first, so its first byte is 0x01 and its last is 0x02.
    ASSERT_EQ(tables_with(codec, 0xDB, test::dqt_body(0x12, 0x0102)), STATUS_SUCCESS);
    EXPECT_EQ(codec.props().raw_quant[2].identifier, 2);
    EXPECT_EQ(raw[0], 0x01);
    EXPECT_EQ(raw[127], 0x02);
}

// A DHT entry of `symbols` codes: 255 of 9 bits and the rest of 10 bits.
std::vector<uint8_t> dht_of(uint8_t tc_th, int symbols) {
    // counts[i] is the number of codes of length i + 1: up to 255 symbols get 9 bits and any
    // further ones 10 bits, so 256 symbols give 255 and 1.
    std::vector<uint8_t> counts(16, 0);
    counts[8] = static_cast<uint8_t>(symbols < 255 ? symbols : 255);
    counts[9] = static_cast<uint8_t>(symbols > 255 ? symbols - 255 : 0);
    return test::dht_body(tc_th, counts, std::vector<uint8_t>(symbols, 0x21));
}

TEST(Dht, BodyOf1091BytesPassesAnd1092IsRejected) {
    // Each entry takes 1 + 16 + symbols bytes: 3 x 273 + 272 = 1091.
    const std::vector<uint8_t> fits = concat({dht_of(0x00, 256), dht_of(0x01, 256), dht_of(0x10, 256), dht_of(0x11, 255)});
    ASSERT_EQ(fits.size(), 1091u);
    Codec a;
    EXPECT_EQ(tables_with(a, 0xC4, fits), STATUS_SUCCESS);
    // Class nibbles 0 and 1 split the four entries into two DC and two AC tables.
    EXPECT_EQ(a.props().dc_table_count, 2);
    EXPECT_EQ(a.props().ac_table_count, 2);
    Codec b;
    // The same four entries with 256 symbols in the last one make 1092 bytes, refused as a size
    // error.
    EXPECT_EQ(tables_with(b, 0xC4, concat({dht_of(0x00, 256), dht_of(0x01, 256), dht_of(0x10, 256),
                                           dht_of(0x11, 256)})),
              STATUS_DATA_ERROR);
}

TEST(Dht, BadClassIdentifierAndTablesRunningPastTheSegmentAreRejected) {
    Codec a;
    // 0x20 names table class 2, and only classes 0 and 1 exist.
    EXPECT_EQ(tables_with(a, 0xC4, test::dht_body(0x20, {1}, {0})), STATUS_BAD_HUFFMAN_TABLE);
    Codec b;
    // Identifier 4 lies beyond the table slots 0 to 3.
    EXPECT_EQ(tables_with(b, 0xC4, test::dht_body(0x04, {1}, {0})), STATUS_BAD_HUFFMAN_TABLE);
    Codec c;
    // The counts announce 10 codes of 2 bits, but only 5 symbols follow.
    EXPECT_EQ(tables_with(c, 0xC4, test::dht_body(0x00, {0, 10}, {1, 2, 3, 4, 5})), STATUS_BAD_HUFFMAN_TABLE);
    Codec d;
    EXPECT_EQ(tables_with(d, 0xC4, {0x00, 1, 0, 0}), STATUS_BAD_HUFFMAN_TABLE);  // counts cut short
    Codec e;
    // Three 1-bit codes are more than the two that one bit allows.
    EXPECT_EQ(tables_with(e, 0xC4, test::dht_body(0x00, {3}, {1, 2, 3})), STATUS_BAD_HUFFMAN_TABLE);
}

TEST(Dht, RawCopyGoesOnlyToTheEntryOfThatClassAndIdentifier) {
    uint8_t counts[16] = {};
    uint8_t values[256] = {};
    Codec codec;
    // Only the slot for AC table 1 gets buffers.
    codec.props().raw_huff[3] = RAW_HUFF_ENTRY{counts, values, 0, 0};  // AC table 1
    ASSERT_EQ(tables_with(codec, 0xC4, concat({test::dht_body(0x11, {0, 2}, {0x31, 0x32}),
                                               test::dht_body(0x01, {1}, {0x07})})),
              STATUS_SUCCESS);
    EXPECT_EQ(codec.props().raw_huff[3].table_class, 1);
    EXPECT_EQ(codec.props().raw_huff[3].identifier, 1);
    // The two codes of length 2 are counted at index 1.
    EXPECT_EQ(counts[1], 2);
    EXPECT_EQ(values[0], 0x31);
    EXPECT_EQ(values[1], 0x32);
    // The highest identifier used is 1, so the limit is one past it.
    EXPECT_EQ(codec.props().huff_id_limit, 2);
}

TEST(Dri, IntervalIsReadAndAShortBodyIsRejected) {
    Codec a;
    // The DRI body is one big-endian 16-bit interval: 0x0102 = 258 MCUs.
    ASSERT_EQ(tables_with(a, 0xDD, {0x01, 0x02}), STATUS_SUCCESS);
    EXPECT_EQ(a.props().restart_interval, 0x0102);
    Codec b;
    EXPECT_EQ(tables_with(b, 0xDD, {0x01}), STATUS_DATA_ERROR);
    // A new stream starts without the interval of the last one.
    EXPECT_EQ(a.read_buffer(READ_PARAMS_BUFFER, test::gray_image(8, 8).data()), STATUS_SUCCESS);
    EXPECT_EQ(a.props().restart_interval, 0);
}

// The frame goes out under SOF1 (0xC1), with a JFIF segment, one table, gray Huffman tables and a
// one-component scan around it, and the stream is then read for its parameters.
JPEG_STATUS params_with_frame(Codec& codec, const std::vector<uint8_t>& sof) {
    StreamBuilder s;
    s.soi().segment(0xE0, test::jfif_body()).segment(0xDB, test::dqt_body(0x00)).segment(0xC1, sof);
    test::add_gray_tables(s);
    s.segment(0xDA, test::sos_body({{1, 0x00}})).eoi();
    const std::vector<uint8_t> stream = s.data();
    return codec.read_buffer(READ_PARAMS_BUFFER, stream);
}

TEST(Sof, ReportsTheFrameAndItsMcuGrid) {
    Codec codec;
    // Luma 2x2 with 1x1 chroma gives 16x16 MCUs: ceil(33/16) = 3 across and ceil(17/16) = 2 down,
    // so 6 MCUs.
    ASSERT_EQ(params_with_frame(codec, test::sof_body(8, 17, 33, {{1, 0x22, 0}, {2, 0x11, 1}, {3, 0x11, 1}})),
              STATUS_SUCCESS);
    EXPECT_EQ(codec->jpeg_width, 33);
    EXPECT_EQ(codec->jpeg_height, 17);
    EXPECT_EQ(codec->jpeg_channels, 3);
    EXPECT_EQ(codec->jpeg_subsampling, SUBSAMPLE_2X2);
    EXPECT_EQ(codec->jpeg_color, CS_YCBCR);
    EXPECT_EQ(codec.props().frame.mcus_per_row, 3);
    EXPECT_EQ(codec.props().frame.mcu_count, 6);
}

TEST(Sof, UnsupportedOrMalformedFramesAreRejectedBeforeAnythingIsStored) {
    // A stream whose good frame header is followed by a second, bad one (SOF0 is
    // read again where it stands): the rejected header must leave the good
    // frame whole.
    Codec codec;
    // Every case reads a stream in which a good 24x16 one-component SOF0 comes before the header
    // under test.
    auto params_after_good_frame = [&codec](const std::vector<uint8_t>& sof) {
        StreamBuilder s;
        s.soi().segment(0xDB, test::dqt_body(0x00)).segment(0xC0, test::sof_body(8, 16, 24, {{1, 0x11, 0}}));
        s.segment(0xC0, sof);
        test::add_gray_tables(s);
        s.segment(0xDA, test::sos_body({{1, 0x00}})).eoi();
        return codec.read_buffer(READ_PARAMS_BUFFER, s.data());
    };
    struct Case {
        std::vector<uint8_t> sof;
        JPEG_STATUS status;
    };
    const std::vector<test::FrameComponent> five = {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}, {5, 0x11, 0}};
    // The cases are: precision 12; height 0; five components; no components; each sampling factor
    // at 0 or 5; and a header announcing two components but giving bytes for one.
    const Case cases[] = {
        {test::sof_body(12, 16, 16, {{1, 0x11, 0}}), STATUS_UNSUPPORTED_FRAME},
        {test::sof_body(8, 0, 16, {{1, 0x11, 0}}), STATUS_ERROR_DNL},
        {test::sof_body(8, 8, 8, five), STATUS_ERROR_COMP},
        {test::sof_body(8, 8, 8, {}), STATUS_ERROR_COMP},
        {test::sof_body(8, 8, 8, {{1, 0x01, 0}}), STATUS_DATA_ERROR},
        {test::sof_body(8, 8, 8, {{1, 0x10, 0}}), STATUS_DATA_ERROR},
        {test::sof_body(8, 8, 8, {{1, 0x15, 0}}), STATUS_DATA_ERROR},
        {test::sof_body(8, 8, 8, {{1, 0x51, 0}}), STATUS_DATA_ERROR},
        {{8, 0, 8, 0, 8, 2, 1, 0x11, 0}, STATUS_DATA_ERROR},  // two components announced, one given
    };
    for (const Case& c : cases) {
        EXPECT_EQ(params_after_good_frame(c.sof), c.status);
        const FRAME_INFO& frame = codec.props().frame;
        // After each rejection the frame is still the good 24x16 one, and the second component
        // slot was never written.
        EXPECT_EQ(frame.width, 24);
        EXPECT_EQ(frame.height, 16);
        EXPECT_EQ(frame.component_count, 1);
        EXPECT_EQ(frame.components[0].h_samp, 1);
        EXPECT_EQ(frame.components[1].identifier, 0);
    }
}

JPEG_STATUS params_with_scan(Codec& codec, const std::vector<uint8_t>& sos, uint8_t quant_selector = 0) {
    StreamBuilder s;
    s.soi().segment(0xDB, test::dqt_body(0x00));
    // The frame has components 1 and 2, and the first one's quantization selector is the one under
    // test.
    s.segment(0xC0, test::sof_body(8, 8, 8, {{1, 0x11, quant_selector}, {2, 0x11, 0}}));
    test::add_gray_tables(s);
    s.segment(0xDA, sos).eoi();
    const std::vector<uint8_t> stream = s.data();
    // An earlier request reported two channels; ask with the defaults again.
    codec->jpeg_channels = 3;
    codec->jpeg_color = CS_YCBCR;
    return codec.read_buffer(READ_PARAMS_BUFFER, stream);
}

TEST(Sos, MalformedScanHeadersAreDataErrors) {
    Codec codec;
    // Components 1 and 2 with table pairs 0/0 and 1/1 are the accepted baseline.
    EXPECT_EQ(params_with_scan(codec, test::sos_body({{1, 0x00}, {2, 0x11}})), STATUS_SUCCESS);
    // Identifier 7 names no component of the frame.
    EXPECT_EQ(params_with_scan(codec, test::sos_body({{7, 0x00}})), STATUS_DATA_ERROR);
    // 0x40 selects DC table 4, and 0x04 on the next line selects AC table 4.
    EXPECT_EQ(params_with_scan(codec, test::sos_body({{1, 0x40}})), STATUS_DATA_ERROR);
    EXPECT_EQ(params_with_scan(codec, test::sos_body({{1, 0x04}})), STATUS_DATA_ERROR);
    // Five scan components are more than four, and they also repeat identifiers.
    EXPECT_EQ(params_with_scan(codec, test::sos_body({{1, 0}, {2, 0}, {1, 0}, {2, 0}, {1, 0}})), STATUS_DATA_ERROR);
    EXPECT_EQ(params_with_scan(codec, {1, 1, 0, 0}), STATUS_DATA_ERROR);  // Ss, Se, Ah/Al missing
    // A frame selector of 4 names a missing quantization table; this parameters request reports it
    // as a data error.
    EXPECT_EQ(params_with_scan(codec, test::sos_body({{1, 0x00}}), 4), STATUS_DATA_ERROR);

    StreamBuilder before_frame;
    // An SOS with no frame header before it gets STATUS_NO_FRAME rather than a data error.
    before_frame.soi().segment(0xDA, test::sos_body({{1, 0x00}})).eoi();
    codec->jpeg_channels = 3;
    EXPECT_EQ(codec.read_buffer(READ_PARAMS_BUFFER, before_frame.data()), STATUS_NO_FRAME);
}

TEST(Sos, FillsTheScanRecordFromTheHeader) {
    Codec codec;
    ASSERT_EQ(params_with_scan(codec, test::sos_body({{1, 0x00}})), STATUS_SUCCESS);
    // The two length bytes 0x000A = 2 + 1 + 2 x 2 + 3 come first. Component 2 uses tables 3/1 and
    // component 1 uses 0/2, the band is 1 to 5, and 0x21 gives ah = 2, al = 1.
    const std::vector<uint8_t> header = concat({{0x00, 0x0A}, test::sos_body({{2, 0x31}, {1, 0x02}}, 1, 5, 0x21)});
    BYTE_SOURCE& source = codec.props().source;
    // The source is pointed at the header directly, so start_scan reads from the length bytes on,
    // with no marker before them.
    source.begin = header.data();
    source.size = static_cast<int32_t>(header.size());
    reset_byte_source(&source);
    // A leftover end-of-band run must be cleared by a new scan.
    source.eob_run = 9;
    SCAN_INFO scan{};
    ASSERT_EQ(start_scan(&codec.props(), &scan), STATUS_SUCCESS);
    EXPECT_EQ(scan.component_count, 2);
    EXPECT_EQ(scan.ss, 1);
    EXPECT_EQ(scan.se, 5);
    EXPECT_EQ(scan.ah, 2);
    EXPECT_EQ(scan.al, 1);
    EXPECT_EQ(source.eob_run, 0);
    // The recorded header size is 12, two more than the length field.
    EXPECT_EQ(codec.props().stage_table->scan_header_size, 12);
    // Identifier 2 is the second frame component, index 1.
    EXPECT_EQ(scan.components[0].frame_index, 1);
    // DC tables sit after the four AC tables: DC 3 is huff_tables[7] and AC 1 is huff_tables[1].
    EXPECT_EQ(scan.components[0].dc_table, &codec.props().huff_tables[4 + 3]);
    EXPECT_EQ(scan.components[0].ac_table, &codec.props().huff_tables[1]);
    EXPECT_EQ(scan.components[1].ac_table, &codec.props().huff_tables[2]);
    // Component 1's quantization table comes from its frame selector, 0.
    EXPECT_EQ(scan.components[1].quant_table, &codec.props().quant_tables[0]);
    // The component array was allocated by start_scan and is released with codec_free.
    codec_free(scan.components);
}

}  // namespace
}  // namespace vantorel
