// Streams cut short, read with every processor fill (USECPU 0-6), from a file
// and from memory: the generic routines and the variant block decoders meet
// the end of the input in different places, and a caller must get the same
// status whichever the processor chose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/reference_jpeg.h"
#include "support/reference_vantorel.h"

namespace vantorel {
namespace {

using test::OurDecodeOptions;
using test::RawImage;
using test::RefEncodeOptions;

// Forces a processor fill for the records opened while it lives.
class ForcedFill {
public:
    explicit ForcedFill(int fill) {
        if (const char* v = std::getenv("VANTOREL_USECPU")) {
            saved_ = v;
            had_ = true;
        }
        setenv("VANTOREL_USECPU", std::to_string(fill).c_str(), 1);
    }
    ~ForcedFill() {
        if (had_)
            setenv("VANTOREL_USECPU", saved_.c_str(), 1);
        else
            unsetenv("VANTOREL_USECPU");
    }

private:
    std::string saved_;
    bool had_ = false;
};

struct CutStream {
    std::string name;
    std::vector<uint8_t> bytes;
    size_t scan_data;  // first byte of the first scan's entropy-coded data
    size_t scan_end;   // the marker that ends it
};

std::vector<CutStream> streams() {
    std::vector<CutStream> list;
    RawImage photo;
    if (!test::load_test_photo(&photo)) return list;
    const RawImage colour = test::crop_image(photo, 9, 14, 96, 64, 3);
    const RawImage grey = test::crop_image(photo, 9, 14, 96, 64, 1);
    struct Kind {
        const char* name;
        bool grey;
        int restart;
        bool progressive;
    };
    for (const Kind& k : {Kind{"4:2:0", false, 0, false}, Kind{"4:2:0 restarts", false, 3, false},
                          Kind{"grey restarts", true, 2, false}, Kind{"progressive", false, 0, true}}) {
        RefEncodeOptions o;
        o.color = k.grey ? test::RefColor::kGray : test::RefColor::kYCbCr;
        o.restart_blocks = k.restart;
        o.progressive = k.progressive;
        CutStream s{k.name, {}, 0, 0};
        std::string error;
        if (!test::ref_encode(k.grey ? grey : colour, o, &s.bytes, &error)) continue;
        size_t i = 2;
        while (i + 4 <= s.bytes.size() && s.bytes[i + 1] != 0xDA)
            i += 2 + (static_cast<size_t>(s.bytes[i + 2]) << 8 | s.bytes[i + 3]);
        s.scan_data = i + 2 + (static_cast<size_t>(s.bytes[i + 2]) << 8 | s.bytes[i + 3]);
        s.scan_end = s.scan_data;
        while (s.scan_end + 1 < s.bytes.size() &&
               !(s.bytes[s.scan_end] == 0xFF && s.bytes[s.scan_end + 1] != 0x00 &&
                 (s.bytes[s.scan_end + 1] < 0xD0 || s.bytes[s.scan_end + 1] > 0xD7)))
            ++s.scan_end;
        list.push_back(std::move(s));
    }
    return list;
}

// Cut points: inside the headers, then through the first scan's data (never
// right after a 0xFF byte there, which from memory is a data error of its own).
std::vector<size_t> cuts_of(const CutStream& s) {
    std::vector<size_t> cuts;
    for (size_t at = 5; at < s.scan_data; at += s.scan_data / 5) cuts.push_back(at);
    const size_t data = s.scan_end - s.scan_data;
    for (size_t at = s.scan_data + 1; at < s.scan_end; at += data / 9 + 1)
        cuts.push_back(s.bytes[at - 1] == 0xFF ? at - 1 : at);
    return cuts;
}

JPEG_STATUS decode_with(int fill, const std::vector<uint8_t>& bytes, bool file, bool region) {
    ForcedFill forced(fill);
    OurDecodeOptions o;
    o.file = file;
    if (region) {
        o.has_roi = true;
        o.roi[0] = 20, o.roi[1] = 18, o.roi[2] = 70, o.roi[3] = 50;
    }
    return test::our_decode(bytes, o).status;
}

TEST(CutStreams, EveryProcessorFillGivesTheSameStatus) {
    const std::vector<CutStream> list = streams();
    if (list.empty()) GTEST_SKIP() << "corpus not found beside the checkout";
    for (const CutStream& s : list) {
        for (size_t cut : cuts_of(s)) {
            const std::vector<uint8_t> bytes(s.bytes.begin(), s.bytes.begin() + static_cast<long>(cut));
            for (bool file : {false, true}) {
                for (bool region : {false, true}) {
                    SCOPED_TRACE(s.name + " cut at " + std::to_string(cut) + (file ? " file" : " memory") +
                                 (region ? " region" : ""));
                    const JPEG_STATUS generic = decode_with(0, bytes, file, region);
                    for (int fill = 1; fill <= 6; ++fill)
                        EXPECT_EQ(decode_with(fill, bytes, file, region), generic) << "fill " << fill;
                }
            }
        }
    }
}

TEST(CutStreams, AWholeImageCutInsideItsScanFailsWithTheEndOfItsInput) {
    const std::vector<CutStream> list = streams();
    if (list.empty()) GTEST_SKIP() << "corpus not found beside the checkout";
    for (const CutStream& s : list) {
        for (size_t cut : cuts_of(s)) {
            const std::vector<uint8_t> bytes(s.bytes.begin(), s.bytes.begin() + static_cast<long>(cut));
            for (int fill : {0, 6}) {
                SCOPED_TRACE(s.name + " cut at " + std::to_string(cut) + " fill " + std::to_string(fill));
                const JPEG_STATUS file = decode_with(fill, bytes, true, false);
                const JPEG_STATUS memory = decode_with(fill, bytes, false, false);
                if (cut > s.scan_data) {
                    EXPECT_EQ(file, STATUS_FILE_ERROR);
                    EXPECT_EQ(memory, STATUS_MEMORY_ERROR);
                } else {
                    // Headers: cut inside a segment, or before the next marker.
                    EXPECT_TRUE(file == STATUS_DATA_ERROR || file == STATUS_FILE_ERROR) << file;
                    EXPECT_TRUE(memory == STATUS_DATA_ERROR || memory == STATUS_MEMORY_ERROR) << memory;
                }
            }
        }
    }
}

TEST(CutStreams, ASequentialRegionPastTheCutSucceedsFromMemoryAndFailsFromAFile) {
    const std::vector<CutStream> list = streams();
    if (list.empty()) GTEST_SKIP() << "corpus not found beside the checkout";
    for (const CutStream& s : list) {
        // Cut in the first scan's data: from memory the missing data read as
        // zero bits (restart intervals after the cut come out flat); a file
        // reports its end, or a block that met it.
        const size_t cut = s.scan_data + (s.scan_end - s.scan_data) / 4;
        const std::vector<uint8_t> bytes(s.bytes.begin(), s.bytes.begin() + static_cast<long>(cut));
        const bool progressive = s.name == "progressive";
        for (int fill : {0, 6}) {
            SCOPED_TRACE(s.name + " fill " + std::to_string(fill));
            const JPEG_STATUS memory = decode_with(fill, bytes, false, true);
            // A progressive region needs every scan, so it meets the end of
            // the input as the whole image does.
            if (progressive)
                EXPECT_EQ(memory, STATUS_MEMORY_ERROR);
            else
                EXPECT_GE(memory, 0);
            const JPEG_STATUS file = decode_with(fill, bytes, true, true);
            EXPECT_TRUE(file == STATUS_DATA_ERROR || file == STATUS_FILE_ERROR) << file;
        }
    }
}

}  // namespace
}  // namespace vantorel
