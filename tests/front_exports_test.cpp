// The front's exports and held pictures against the native graphics stand-in:
// choosing the renderer by name, the metafile set-up and restore order, the
// held BMP and JPEG lifecycles, the DIB layout and the four-channel pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "front/front.h"
#include "platform/posix/graphics_log.h"
#include "support/front_streams.h"
#include "support/reference_jpeg.h"

namespace vantorel {
namespace {

namespace log = platform::graphics_log;
using Lines = std::vector<std::string>;

// A made-up device context handle that is never dereferenced; the graphics log prints it as 0x10,
// which is why every expected line below names 0x10.
HDC const kDc = reinterpret_cast<HDC>(0x10);
// The corpus path comes from the build; tests that need a file from it skip rather than fail when
// the file is absent.
const std::string kCorpus = VANTOREL_CORPUS_DIR;

// Each test names its own file under the gtest temporary directory, and a name used twice
// overwrites the earlier file, which some tests rely on.
std::string scratch(const std::string& name) { return ::testing::TempDir() + "vt_front_" + name; }

// Truncates and rewrites the whole file, so a later call with the same path replaces what an
// earlier one wrote.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An unopenable path gives an empty vector, because the stream iterator starts at its end.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// Writes x little-endian into four existing bytes, for example 54 becomes 54, 0, 0, 0; at + 4 must
// not exceed the size.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// A 24-bit BMP of the given size (the stand-in reads only its header).
std::string write_bmp(const std::string& name, int32_t width, int32_t height) {
    // Zero-filled and at least as large as padded 24-bit rows need: 7 x 5 gives 54 + 140 = 194
    // bytes where the rows need 5 x 24 = 120.
    std::vector<uint8_t> b(54 + 4 * width * height, 0);
    // BMP header fields: signature, file size at 2, pixel offset 54 at 10, info header size 40 at
    // 14, width and height at 18 and 22, one plane at 26 and 24 bits at 28.
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<uint32_t>(b.size()));
    put32(b, 10, 54);
    put32(b, 14, 40);
    put32(b, 18, static_cast<uint32_t>(width));
    put32(b, 22, static_cast<uint32_t>(height));
    b[26] = 1;
    b[28] = 24;
    const std::string path = scratch(name);
    write_bytes(path, b);
    return path;
}

// Every test starts and ends with nothing held by the front, and ends having deleted each graphics
// object it created.
class Front : public ::testing::Test {
protected:
    void SetUp() override {
        // Frees before the log is reset, so deletions of a picture left over by an earlier test do
        // not appear in this test's log.
        FreeJpeg();
        FreeBitmapFile();
        log::reset();
    }
    void TearDown() override {
        FreeJpeg();
        FreeBitmapFile();
        EXPECT_EQ(log::live_objects(), 0) << "a graphics object was left behind";
    }
};

// ---------------------------------------------------------------- dispatch

TEST_F(Front, RenderLowersTheCallersNameInPlace) {
    // A writable array because VtRender lowers the caller's buffer in place; a string literal
    // could not be changed.
    char name[] = "NO/SUCH/PHOTO.JPG";
    RECT r{0, 0, 10, 10};
    // A .jpg name returns 1 even though the file is missing, and the JPEG path makes no graphics
    // call when nothing loads.
    EXPECT_EQ(VtRender(kDc, &r, name), 1);
    EXPECT_STREQ(name, "no/such/photo.jpg");
    EXPECT_TRUE(log::calls().empty()) << "a missing JPEG draws nothing";
}

// The extension checks run in a fixed order and match anywhere in the name: .bmp is found before
// .jpg, and .emf before .bmp.
TEST_F(Front, RenderChoosesByTheFirstExtensionInItsOrderAnywhereInTheName) {
    RECT r{0, 0, 10, 10};
    char bmp_then_jpg[] = "x.bmp.jpg";
    EXPECT_EQ(VtRender(kDc, &r, bmp_then_jpg), 1);
    // LoadImageA returns 0 for the missing file, and nothing further is logged for it.
    EXPECT_EQ(log::calls(), (Lines{"LoadImageA(x.bmp.jpg,0,0,0,0x2010)=0"}));

    log::reset();
    char emf_then_bmp[] = "A.EMF.BMP";
    EXPECT_EQ(VtRender(kDc, &r, emf_then_bmp), 1);
    ASSERT_FALSE(log::calls().empty());
    // The logged name is already lower case, so lowering happens before the name is passed on.
    EXPECT_EQ(log::calls()[0], "GetEnhMetaFileA(a.emf.bmp)=0");

    log::reset();
    char wmf_inside[] = "picture.wmf.old";
    EXPECT_EQ(VtRender(kDc, &r, wmf_inside), 1);
    EXPECT_EQ(log::calls()[0], "GetEnhMetaFileA(picture.wmf.old)=0");
}

// Only the recognised extensions dispatch: .jpeg and .txt return 0, yet the refused name is still
// lowered, and a null name returns 0 without touching the log.
TEST_F(Front, RenderRefusesNamesWithoutAKnownExtension) {
    RECT r{0, 0, 10, 10};
    char jpeg[] = "a.jpeg";
    char text[] = "README.TXT";
    EXPECT_EQ(VtRender(kDc, &r, jpeg), 0);
    EXPECT_EQ(VtRender(kDc, &r, text), 0);
    EXPECT_STREQ(text, "readme.txt");
    EXPECT_EQ(VtRender(kDc, &r, nullptr), 0);
    EXPECT_TRUE(log::calls().empty());
}

// The single-format renderers return 1 whatever the load did; only the absence of any blit shows
// the failure.
TEST_F(Front, RenderersReportSuccessEvenWhenTheFileCannotBeRead) {
    RECT r{0, 0, 10, 10};
    EXPECT_EQ(VtRenderJPG(kDc, &r, "missing.jpg"), 1);
    EXPECT_EQ(VtRenderBMP(kDc, &r, "missing.bmp"), 1);
    EXPECT_EQ(VtRenderWMF(kDc, &r, "missing.wmf"), 1);
    EXPECT_TRUE(log::calls_named("StretchBlt").empty());
    EXPECT_TRUE(log::calls_named("StretchDIBits").empty());
}

// --------------------------------------------------------------- metafiles

TEST_F(Front, EnhancedMetafileIsPlayedIntoTheRectangleBetweenSaveAndRestore) {
    const std::string emf = kCorpus + "/pillow/drawing.emf";
    if (!exists(emf)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    // Right minus left and bottom minus top give extents 100 x 200 and origin (10, 20); window and
    // viewport get the same extents, so drawing maps one to one inside the rectangle.
    RECT r{10, 20, 110, 220};
    EXPECT_TRUE(PlayMetafileFile(kDc, &r, emf.c_str()));
    // Mapping is changed only between SaveDC and RestoreDC of the level SaveDC returned, and the
    // metafile handle is deleted only after the device context is restored.
    EXPECT_EQ(log::calls(), (Lines{
        "GetEnhMetaFileA(" + emf + ")=0x1000",
        "SaveDC(0x10)=1",
        "SetMapMode(0x10,8)",
        "SetWindowExtEx(0x10,100,200)",
        "SetViewportExtEx(0x10,100,200)",
        "SetViewportOrgEx(0x10,10,20)",
        "SetWindowOrgEx(0x10,10,20)",
        "PlayEnhMetaFile(0x10,0x1000,10,20,110,220)",
        "RestoreDC(0x10,1)",
        "DeleteEnhMetaFile(0x1000)",
    }));
}

TEST_F(Front, PlainMetafileIsTriedAfterTheEnhancedKindAndPlayedWithItsOwnMapping) {
    const std::string wmf = kCorpus + "/pillow/drawing.wmf";
    if (!exists(wmf)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    std::vector<uint8_t> bytes = read_bytes(wmf);
    const std::string plain = scratch("plain.wmf");
    // Dropping the first 22 bytes, the placeable header, leaves a metafile GetMetaFileA can open
    // directly.
    write_bytes(plain, std::vector<uint8_t>(bytes.begin() + 22, bytes.end()));
    RECT r{5, 6, 55, 36};
    EXPECT_TRUE(PlayMetafileFile(kDc, &r, plain.c_str()));
    // The enhanced load fails first, then the plain load succeeds, and the plain metafile is
    // played straight onto the device context with no recording step.
    EXPECT_EQ(log::calls(), (Lines{
        "GetEnhMetaFileA(" + plain + ")=0",
        "GetMetaFileA(" + plain + ")=0x1000",
        "SaveDC(0x10)=1",
        "SetMapMode(0x10,8)",
        "SetWindowExtEx(0x10,50,30)",
        "SetViewportExtEx(0x10,50,30)",
        "SetViewportOrgEx(0x10,5,6)",
        "SetWindowOrgEx(0x10,5,6)",
        "PlayMetaFile(0x10,0x1000)",
        "RestoreDC(0x10,1)",
        "DeleteMetaFile(0x1000)",
    }));
}

TEST_F(Front, PlaceableMetafileIsRecordedWholeAndFittedToTheRectangle) {
    const std::string wmf = kCorpus + "/pillow/drawing.wmf";
    if (!exists(wmf)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    // SetMetaFileBitsEx is expected to receive the file size less the 22-byte placeable header.
    const size_t size = read_bytes(wmf).size();
    RECT r{5, 6, 55, 36};
    EXPECT_TRUE(PlayMetafileFile(kDc, &r, wmf.c_str()));
    // The file's bounding box is (0, 0)-(1369, 1369): the recording maps it one
    // to one, the platform frames whatever the records draw, and that frame is
    // stretched to the rectangle, clipped to it.
    EXPECT_EQ(log::calls(), (Lines{
        "GetEnhMetaFileA(" + wmf + ")=0",
        "GetMetaFileA(" + wmf + ")=0",
        "SetMetaFileBitsEx(" + std::to_string(size - 22) + ")=0x1000",
        "CreateEnhMetaFileA(0,null,null,null)=0x1001",
        "SetMapMode(0x1001,8)",
        "SetWindowExtEx(0x1001,1369,1369)",
        "SetViewportExtEx(0x1001,1369,1369)",
        "PlayMetaFile(0x1001,0x1000)",
        "CloseEnhMetaFile(0x1001)=0x1002",
        "DeleteMetaFile(0x1000)",
        "SaveDC(0x10)=1",
        "IntersectClipRect(0x10,5,6,55,36)",
        "SetMapMode(0x10,8)",
        "SetWindowExtEx(0x10,50,30)",
        "SetViewportExtEx(0x10,50,30)",
        "SetViewportOrgEx(0x10,5,6)",
        "SetWindowOrgEx(0x10,5,6)",
        "PlayEnhMetaFile(0x10,0x1002,5,6,55,36)",
        "RestoreDC(0x10,1)",
        "DeleteEnhMetaFile(0x1002)",
    }));
    // The plain metafile 0x1000 and the recording 0x1002 are deleted and the recording context
    // 0x1001 is closed, so nothing is left live.
    EXPECT_EQ(log::live_objects(), 0);
}

// An old-style metafile without the placeable header: its own 9-word header,
// then the given records, then the end record.
std::vector<uint8_t> plain_metafile(const std::vector<std::vector<uint8_t>>& records) {
    // 18 bytes, the nine header words; the file-size and largest-record fields stay zero.
    std::vector<uint8_t> file = {1, 0, 9, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const auto& record : records) file.insert(file.end(), record.begin(), record.end());
    // The end record is three words, six bytes.
    const std::vector<uint8_t> end = {3, 0, 0, 0, 0, 0};
    file.insert(file.end(), end.begin(), end.end());
    return file;
}

// Rectangle (bottom 300, right 200, top 150, left 100), window origin (0, 0), window extent 1000 x 1000.
const std::vector<uint8_t> kRectangleRecord = {7, 0, 0, 0, 0x1B, 0x04, 0x2C, 0x01, 200, 0, 150, 0, 100, 0};
// Each record opens with its size in words: 5 words here is the vector's 10 bytes, and the
// rectangle record's 7 words are its 14 bytes.
const std::vector<uint8_t> kWindowOrgRecord = {5, 0, 0, 0, 0x0B, 0x02, 0, 0, 0, 0};
const std::vector<uint8_t> kWindowExtRecord = {5, 0, 0, 0, 0x0C, 0x02, 0xE8, 0x03, 0xE8, 0x03};

// With no window extent the records are first recorded into an enhanced metafile on a null
// reference, then played fitted to the rectangle; adding an extent makes the front play them
// directly.
TEST_F(Front, PlainMetafileWithoutAWindowOfItsOwnIsFittedToTheRectangle) {
    // Only an origin is set: the drawing would stay at its own coordinates.
    const std::string name = scratch("no_window.wmf");
    // The recording context gets no SetMapMode or SetWindowExtEx, because no placeable box gives
    // it units.
    write_bytes(name, plain_metafile({kWindowOrgRecord, kRectangleRecord}));
    RECT r{0, 0, 40, 30};
    EXPECT_TRUE(PlayMetafileFile(kDc, &r, name.c_str()));
    EXPECT_EQ(log::calls(), (Lines{
        "GetEnhMetaFileA(" + name + ")=0",
        "GetMetaFileA(" + name + ")=0x1000",
        "CreateEnhMetaFileA(0,null,null,null)=0x1001",
        "PlayMetaFile(0x1001,0x1000)",
        "CloseEnhMetaFile(0x1001)=0x1002",
        "DeleteMetaFile(0x1000)",
        "SaveDC(0x10)=1",
        "IntersectClipRect(0x10,0,0,40,30)",
        "SetMapMode(0x10,8)",
        "SetWindowExtEx(0x10,40,30)",
        "SetViewportExtEx(0x10,40,30)",
        "SetViewportOrgEx(0x10,0,0)",
        "SetWindowOrgEx(0x10,0,0)",
        "PlayEnhMetaFile(0x10,0x1002,0,0,40,30)",
        "RestoreDC(0x10,1)",
        "DeleteEnhMetaFile(0x1002)",
    }));
    EXPECT_EQ(log::live_objects(), 0);

    // The same records with a window extent map themselves: played as they are.
    log::reset();
    // Rewrites the same scratch file; the front reads it again on the next call.
    write_bytes(name, plain_metafile({kWindowOrgRecord, kWindowExtRecord, kRectangleRecord}));
    EXPECT_TRUE(PlayMetafileFile(kDc, &r, name.c_str()));
    EXPECT_EQ(log::calls_named("PlayMetaFile"), (Lines{"PlayMetaFile(0x10,0x1000)"}));
    // No recording context means the window-extent record was found by the walk before the
    // rectangle was drawn.
    EXPECT_TRUE(log::calls_named("CreateEnhMetaFileA").empty());
}

TEST_F(Front, RecordsThatRunPastTheFileEndTheSearchForAWindow) {
    // A record claiming more words than the file holds comes before the window
    // extent: the walk stops there, so the window is not seen and the file is
    // fitted. Every cut of the file is walked without reading past it.
    std::vector<uint8_t> overlong = {0xFF, 0xFF, 0xFF, 0x7F, 0x1B, 0x04};
    const std::vector<uint8_t> file = plain_metafile({kRectangleRecord, overlong, kWindowExtRecord});
    const std::string name = scratch("overlong.wmf");
    RECT r{0, 0, 40, 30};
    write_bytes(name, file);
    EXPECT_TRUE(PlayMetafileFile(kDc, &r, name.c_str()));
    // Playing into 0x1001, the recording context, shows the fitting path was taken although a
    // window extent follows the overlong record.
    EXPECT_EQ(log::calls_named("PlayMetaFile"), (Lines{"PlayMetaFile(0x1001,0x1000)"}));
    // Starts at 18, the header alone, and tries every shorter length; each must still return true
    // and leave no graphics object live.
    for (size_t cut = 18; cut < file.size(); ++cut) {
        log::reset();
        write_bytes(name, std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(cut)));
        EXPECT_TRUE(PlayMetafileFile(kDc, &r, name.c_str()));
        EXPECT_EQ(log::live_objects(), 0);
    }
}

TEST_F(Front, PlaceableHeaderWithAnEmptyBoxOrNoRecordsFallsBackSafely) {
    // Key, handle, then a box of zero width; the records are a bare header.
    std::vector<uint8_t> file = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0xE8, 3, 0, 0, 0, 0, 0, 0,
                                 1, 0, 9, 0, 0, 3, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::string empty_box = scratch("empty_box.wmf");
    write_bytes(empty_box, file);
    RECT r{0, 0, 40, 30};
    // A zero-width box gives no recording units, yet the records are still recorded and the result
    // fitted into 40 x 30.
    EXPECT_TRUE(PlayMetafileFile(kDc, &r, empty_box.c_str()));
    // No box to record on: the records keep their own units, and the frame
    // still comes from what they draw.
    EXPECT_EQ(log::calls_named("SetWindowExtEx"), (Lines{"SetWindowExtEx(0x10,40,30)"}));
    EXPECT_EQ(log::calls_named("PlayMetaFile"), (Lines{"PlayMetaFile(0x1001,0x1000)"}));
    EXPECT_EQ(log::calls_named("PlayEnhMetaFile"), (Lines{"PlayEnhMetaFile(0x10,0x1002,0,0,40,30)"}));
    EXPECT_EQ(log::live_objects(), 0);

    log::reset();
    const std::string header_only = scratch("header_only.wmf");
    // The first 22 bytes are the placeable header with no metafile after it: no bits are handed
    // over and nothing is recorded, yet the call returns true.
    write_bytes(header_only, std::vector<uint8_t>(file.begin(), file.begin() + 22));
    EXPECT_TRUE(PlayMetafileFile(kDc, &r, header_only.c_str()));
    EXPECT_TRUE(log::calls_named("SetMetaFileBitsEx").empty());
    EXPECT_TRUE(log::calls_named("CreateEnhMetaFileA").empty());
}

// Both loads fail, yet the save, mapping, play with handle 0, restore and delete all still run in
// their usual order.
TEST_F(Front, MissingMetafileStillRestoresTheDeviceContextAndReportsTrue) {
    RECT r{0, 0, 40, 30};
    EXPECT_TRUE(PlayMetafileFile(kDc, &r, "no-such.wmf"));
    EXPECT_EQ(log::calls(), (Lines{
        "GetEnhMetaFileA(no-such.wmf)=0",
        "GetMetaFileA(no-such.wmf)=0",
        "SaveDC(0x10)=1",
        "SetMapMode(0x10,8)",
        "SetWindowExtEx(0x10,40,30)",
        "SetViewportExtEx(0x10,40,30)",
        "SetViewportOrgEx(0x10,0,0)",
        "SetWindowOrgEx(0x10,0,0)",
        "PlayMetaFile(0x10,0)",
        "RestoreDC(0x10,1)",
        "DeleteMetaFile(0)",
    }));
}

// -------------------------------------------------------------- held BMP

TEST_F(Front, HeldBitmapLoadsPaintsFromAMemoryContextAndFrees) {
    const std::string bmp = write_bmp("a.bmp", 7, 5);
    // VtLoadBMP only loads and reads the bitmap's size; drawing waits for VtPaintBMP.
    EXPECT_EQ(VtLoadBMP(bmp.c_str()), 1);
    RECT r{1, 2, 31, 42};
    EXPECT_EQ(VtPaintBMP(kDc, &r), 1);
    EXPECT_EQ(VtPaintBMP(kDc, &r), 1) << "painting does not use the picture up";
    // The first free releases the held bitmap; the second finds nothing and returns 0, as does a
    // paint afterwards, which logs nothing.
    EXPECT_EQ(VtFreeBMP(0), 1);
    EXPECT_EQ(VtFreeBMP(0), 0) << "nothing is held any more";
    EXPECT_EQ(VtPaintBMP(kDc, &r), 0);
    // Each paint makes a memory context, selects the held bitmap into it, stretches the whole 7 x
    // 5 source over the 30 x 40 rectangle and deletes the context; 30 and 40 come from right minus
    // left and bottom minus top.
    const Lines paint{
        "CreateCompatibleDC(0x10)=0x1001",
        "SelectObject(0x1001,0x1000)=0xb0",
        "StretchBlt(0x10,1,2,30,40,0x1001,0,0,7,5,0xcc0020)",
        "DeleteDC(0x1001)",
    };
    const Lines& all = log::calls();
    // 11 calls: the load and GetObjectA, four calls for each of the two paints, and the final
    // DeleteObject; the third paint adds none.
    ASSERT_EQ(all.size(), 11u);
    EXPECT_EQ(all[0], "LoadImageA(" + bmp + ",0,0,0,0x2010)=0x1000");
    // GetObjectA reads the bitmap's dimensions, which give the 7 x 5 source size in StretchBlt.
    EXPECT_EQ(all[1], "GetObjectA(0x1000," + std::to_string(sizeof(platform::BITMAP)) + ")");
    EXPECT_EQ(Lines(all.begin() + 2, all.begin() + 6), paint);
    EXPECT_EQ(all[10], "DeleteObject(0x1000)");
}

TEST_F(Front, LoadingABitmapEmptiesFirstAndAFailedLoadHoldsNothing) {
    const std::string first = write_bmp("first.bmp", 3, 3);
    EXPECT_TRUE(LoadBitmapFile(first.c_str()));
    log::reset();
    const std::string second = write_bmp("second.bmp", 4, 4);
    EXPECT_TRUE(LoadBitmapFile(second.c_str()));
    // Loading deletes any held bitmap before the new load is tried.
    EXPECT_EQ(log::calls()[0], "DeleteObject(0x1000)") << "the first bitmap goes before the second loads";
    log::reset();
    EXPECT_FALSE(LoadBitmapFile("no-such.bmp"));
    // A failed load still deletes what was held first; the graphics log gives the second bitmap
    // the handle 0x1000 as well.
    EXPECT_EQ(log::calls()[0], "DeleteObject(0x1000)");
    RECT r{0, 0, 1, 1};
    EXPECT_FALSE(PaintBitmapFile(kDc, &r));
    EXPECT_FALSE(FreeBitmapFile());
}

TEST_F(Front, RenderBitmapLoadsPaintsAndFreesInOneCall) {
    const std::string bmp = write_bmp("render.bmp", 2, 2);
    RECT r{0, 0, 8, 8};
    EXPECT_TRUE(RenderBitmapFile(kDc, &r, bmp.c_str()));
    EXPECT_EQ(log::calls_named("StretchBlt").size(), 1u);
    // RenderBitmapFile frees its own bitmap, so the last call is its deletion and nothing remains
    // held.
    EXPECT_EQ(log::calls().back(), "DeleteObject(0x1000)");
    EXPECT_FALSE(FreeBitmapFile());
}

// ------------------------------------------------------------ held JPEG

TEST(DibLayout, EachChannelCountGetsItsStreamColourAndDibLayout) {
    DIB_LAYOUT l;
    // One channel is decoded as grey and widened to three-byte BGR; three channels become BGR;
    // four channels reported as CS_YCC_QUAD become a four-byte CS_QUAD DIB.
    ASSERT_TRUE(ChooseDibLayout(1, CS_GRAY, 5, 2, &l));
    EXPECT_EQ(l.jpeg_color, CS_GRAY);
    EXPECT_EQ(l.dib_channels, 3);
    EXPECT_EQ(l.dib_color, CS_BGR);
    ASSERT_TRUE(ChooseDibLayout(3, CS_YCBCR, 5, 2, &l));
    EXPECT_EQ(l.jpeg_color, CS_YCBCR);
    EXPECT_EQ(l.dib_color, CS_BGR);
    ASSERT_TRUE(ChooseDibLayout(4, CS_YCC_QUAD, 5, 2, &l));
    EXPECT_EQ(l.jpeg_color, CS_YCC_QUAD);
    EXPECT_EQ(l.dib_channels, 4);
    EXPECT_EQ(l.dib_color, CS_QUAD);
    // Two channels map to CS_OTHER on both sides whatever colour the stream reports.
    ASSERT_TRUE(ChooseDibLayout(2, CS_YCBCR, 5, 2, &l));
    EXPECT_EQ(l.jpeg_color, CS_OTHER);
    EXPECT_EQ(l.dib_channels, 2);
    EXPECT_EQ(l.dib_color, CS_OTHER);
}

TEST(DibLayout, RgbAndPlainFourChannelStreamsKeepTheirReportedColour) {
    DIB_LAYOUT l;
    // RGB streams keep CS_RGB as the decode colour while the DIB is still BGR; a plain quad stays
    // CS_QUAD.
    ASSERT_TRUE(ChooseDibLayout(3, CS_RGB, 5, 2, &l));
    EXPECT_EQ(l.jpeg_color, CS_RGB);
    EXPECT_EQ(l.dib_color, CS_BGR);
    ASSERT_TRUE(ChooseDibLayout(4, CS_QUAD, 5, 2, &l));
    EXPECT_EQ(l.jpeg_color, CS_QUAD);
    EXPECT_EQ(l.dib_color, CS_QUAD);
}

TEST(DibLayout, RowsArePaddedToFourBytesAndTheHeaderIsTopDown) {
    DIB_LAYOUT l;
    // Three pixels of three bytes is 9 bytes, padded to 12; 12 bytes times 5 rows is 60.
    ASSERT_TRUE(ChooseDibLayout(3, CS_YCBCR, 3, 5, &l));
    EXPECT_EQ(l.row_pad, 3);  // 9 bytes of pixels, 3 of pad
    EXPECT_EQ(l.total_bytes, 60u);
    ASSERT_TRUE(ChooseDibLayout(3, CS_YCBCR, 4, 1, &l));
    EXPECT_EQ(l.row_pad, 0);
    // Two one-byte channels give a 2-byte row, padded by 2 to 4.
    ASSERT_TRUE(ChooseDibLayout(2, CS_OTHER, 1, 1, &l));
    EXPECT_EQ(l.row_pad, 2);

    platform::BITMAPINFO info;
    // Filling with 0xAB first makes any header field FillDibHeader leaves unwritten show up in the
    // checks.
    std::memset(&info, 0xAB, sizeof info);
    FillDibHeader(&info, 3, 5, 3);
    EXPECT_EQ(info.bmiHeader.biSize, 40u);
    EXPECT_EQ(info.bmiHeader.biWidth, 3);
    // A negative height makes the DIB top-down, so row 0 is the picture's top row.
    EXPECT_EQ(info.bmiHeader.biHeight, -5);
    EXPECT_EQ(info.bmiHeader.biPlanes, 1);
    EXPECT_EQ(info.bmiHeader.biBitCount, 24);
    EXPECT_EQ(info.bmiHeader.biCompression, 0u);
    EXPECT_EQ(info.bmiHeader.biSizeImage, 0u);
    EXPECT_EQ(info.bmiHeader.biClrUsed, 0u);
    uint32_t colour;
    std::memcpy(&colour, &info.bmiColors[0], 4);
    EXPECT_EQ(colour, 0u);
    FillDibHeader(&info, 3, 5, 4);
    EXPECT_EQ(info.bmiHeader.biBitCount, 32);
    FillDibHeader(&info, 3, 5, 2);
    // Two channels give a bit count of 0, unlike 3 and 4 channels which give 24 and 32.
    EXPECT_EQ(info.bmiHeader.biBitCount, 0);
}

TEST(DibLayout, SizesThatOverflowOrAreEmptyAreRefused) {
    DIB_LAYOUT l;
    // 4 x 65535 x 65535 is about 17.2 billion bytes and is refused; 4 x 23000 x 23000 is
    // 2,116,000,000, below 2^31, and is accepted.
    EXPECT_FALSE(ChooseDibLayout(4, CS_QUAD, 65535, 65535, &l));
    EXPECT_FALSE(ChooseDibLayout(256, CS_OTHER, 65535, 65535, &l));
    // A zero width, a negative height and a negative channel count are refused like an overflow.
    EXPECT_FALSE(ChooseDibLayout(3, CS_YCBCR, 0, 10, &l));
    EXPECT_FALSE(ChooseDibLayout(3, CS_YCBCR, 10, -1, &l));
    EXPECT_FALSE(ChooseDibLayout(-3, CS_OTHER, 10, 10, &l));
    EXPECT_TRUE(ChooseDibLayout(4, CS_QUAD, 23000, 23000, &l));
}

TEST(QuadPass, ColourBytesAreScaledByTheFourthAndReversed) {
    // The expected bytes fit multiplying each colour byte by the fourth and dividing by 256,
    // truncated, then reversing the first three: 255 x 128 / 256 gives 127, and 30 x 255 / 256
    // gives 29.
    uint8_t pixels[] = {255, 0, 0, 128, 10, 20, 30, 255, 7, 8, 9, 0};
    ScaleQuadChannels(pixels, 3, 1);
    // A fourth byte of 0 zeroes the colour bytes; the fourth byte itself is kept.
    const uint8_t expected[] = {0, 0, 127, 128, 29, 19, 9, 255, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(pixels, expected, sizeof expected), 0);
}

TEST_F(Front, NothingHeldMeansNoPaintNoFreeAndRenderingAMissingFileIsTrue) {
    RECT r{0, 0, 4, 4};
    // With nothing held, paint and free return 0, a failed load returns 0 and holds no pixels,
    // while the render call still returns 1 without any graphics call.
    EXPECT_EQ(VtPaintJPG(kDc, &r), 0);
    EXPECT_EQ(VtFreeJPG(0), 0);
    EXPECT_EQ(VtLoadJPG("no-such.jpg"), 0);
    EXPECT_EQ(HeldJpegPixels(), nullptr);
    EXPECT_EQ(VtRenderJPG(kDc, &r, "no-such.jpg"), 1);
    EXPECT_TRUE(log::calls().empty());
}

// The codec's own decode of a file into a DIB of the layout LoadJpeg chooses,
// for comparing with the held picture. Empty when the codec cannot decode it.
std::vector<uint8_t> codec_decode(const std::string& path, int32_t* width, int32_t* height, int32_t* channels,
                                  JPEG_STATUS* status) {
    JPEG_RECORD record;
    // The record starts zeroed, so every field the two reads do not set is zero.
    std::memset(&record, 0, sizeof record);
    std::vector<uint8_t> pixels;
    *status = open_codec(&record);
    if (*status != STATUS_SUCCESS) return pixels;
    record.jpeg_path = path.c_str();
    *status = read_image(&record, READ_PARAMS_FILE);
    DIB_LAYOUT layout;
    if (*status == STATUS_SUCCESS &&
        ChooseDibLayout(record.jpeg_channels, record.jpeg_color, record.jpeg_width, record.jpeg_height, &layout)) {
        // resize zero-fills, so any byte the decode never writes, pads included, stays zero.
        pixels.resize(layout.total_bytes);
        // The layout's decode colour replaces the reported one, so a two-channel stream is decoded
        // as CS_OTHER.
        record.jpeg_color = layout.jpeg_color;
        record.dib_channels = layout.dib_channels;
        record.dib_color = layout.dib_color;
        record.dib_width = record.jpeg_width;
        record.dib_height = record.jpeg_height;
        record.dib_row_pad = layout.row_pad;
        record.dib_pixels = pixels.data();
        *status = read_image(&record, READ_IMAGE_FILE);
        *width = record.jpeg_width;
        *height = record.jpeg_height;
        *channels = layout.dib_channels;
        // On a failed pixel read the pixels are dropped, but width, height and channels are still
        // reported.
        if (*status != STATUS_SUCCESS) pixels.clear();
    }
    // Reached whenever the open succeeded, whether or not either read did.
    close_codec(&record);
    return pixels;
}

class HeldJpeg : public Front {
protected:
    void SetUp() override {
        Front::SetUp();
        // The fixture skips when the reference file is missing or the codec answers
        // STATUS_NOT_SUPPORTED for it.
        if (!exists(kCorpus + "/libjpeg-turbo/testorig.jpg")) GTEST_SKIP() << "corpus not found at " << kCorpus;
        int32_t w, h, c;
        JPEG_STATUS status;
        codec_decode(kCorpus + "/libjpeg-turbo/testorig.jpg", &w, &h, &c, &status);
        if (status == STATUS_NOT_SUPPORTED) GTEST_SKIP() << "the codec does not decode whole images yet";
    }
};

TEST_F(HeldJpeg, HeldPictureMatchesTheCodecsDecodeAndPaintsStretched) {
    for (const char* name : {"/libjpeg-turbo/testorig.jpg", "/jpeg-decoder/reftest/images/mozilla/jpg-gray.jpg",
                             "/jpeg-decoder/reftest/images/mozilla/jpg-cmyk-1.jpg"}) {
        SCOPED_TRACE(name);
        const std::string path = kCorpus + name;
        int32_t w = 0, h = 0, c = 0;
        JPEG_STATUS status;
        std::vector<uint8_t> expected = codec_decode(path, &w, &h, &c, &status);
        ASSERT_EQ(status, STATUS_SUCCESS);
        // The held four-channel picture has had the quad pass, so the codec's output goes through
        // the same pass before comparing.
        if (c == 4) ScaleQuadChannels(expected.data(), w, h);

        ASSERT_EQ(VtLoadJPG(path.c_str()), 1);
        ASSERT_NE(HeldJpegPixels(), nullptr);
        // Row by row: the pad bytes after each row are never written.
        const size_t row_bytes = static_cast<size_t>(w) * c, stride = (row_bytes + 3) & ~size_t{3};
        for (int32_t y = 0; y < h; ++y)
            ASSERT_EQ(std::memcmp(HeldJpegPixels() + y * stride, expected.data() + y * stride, row_bytes), 0) << y;
        EXPECT_EQ(HeldJpegHeader().bmiHeader.biWidth, w);
        EXPECT_EQ(HeldJpegHeader().bmiHeader.biHeight, -h);
        EXPECT_EQ(HeldJpegHeader().bmiHeader.biBitCount, c * 8);

        log::reset();
        RECT r{3, 4, 103, 54};
        EXPECT_EQ(VtPaintJPG(kDc, &r), 1);
        // The whole picture of w x h is stretched into 100 x 50 at (3, 4) with one StretchDIBits
        // call.
        EXPECT_EQ(log::calls(), (Lines{"StretchDIBits(0x10,3,4,100,50,0,0," + std::to_string(w) + "," +
                                       std::to_string(h) + ",bits,info,0,0xcc0020)"}));
        // The bits pointer painted is the held buffer itself.
        EXPECT_EQ(log::last_dib_paint().bits, HeldJpegPixels());
        EXPECT_EQ(VtFreeJPG(0), 1);
        EXPECT_EQ(VtFreeJPG(0), 0);
    }
}

TEST_F(HeldJpeg, GreyPictureIsHeldAsEqualBlueGreenAndRed) {
    const std::string path = kCorpus + "/jpeg-decoder/reftest/images/mozilla/jpg-gray.jpg";
    ASSERT_TRUE(LoadJpeg(path.c_str()));
    const auto& hdr = HeldJpegHeader().bmiHeader;
    // The stride comes from the held header; its height is negative, so -biHeight is the row
    // count.
    const int32_t row = (hdr.biWidth * 3 + 3) & ~3;
    for (int32_t y = 0; y < -hdr.biHeight; ++y)
        for (int32_t x = 0; x < hdr.biWidth; ++x) {
            const uint8_t* px = HeldJpegPixels() + y * row + x * 3;
            ASSERT_TRUE(px[0] == px[1] && px[1] == px[2]) << x << "," << y;
        }
}

TEST_F(HeldJpeg, ASecondLoadFreesTheFirstAndAFailingLoadLeavesNothingHeld) {
    ASSERT_TRUE(LoadJpeg((kCorpus + "/libjpeg-turbo/testorig.jpg").c_str()));
    // The second load fails and still leaves the first picture freed, so nothing is held, nothing
    // paints and nothing frees.
    EXPECT_FALSE(LoadJpeg((kCorpus + "/libjpeg-turbo/testimgari.jpg").c_str()));
    EXPECT_EQ(HeldJpegPixels(), nullptr);
    RECT r{0, 0, 1, 1};
    EXPECT_FALSE(PaintJpeg(kDc, &r));
    EXPECT_FALSE(FreeJpeg());
}

// Leaves a block of `bytes` full of 0xA5 for the allocator to hand out again,
// so that a held picture that is not written shows the heap's old bytes.
void poison_heap(size_t bytes) {
    // If the allocator hands this block out again, bytes the front never wrote show as 0xA5 rather
    // than zero.
    void* block = std::malloc(bytes);
    if (block == nullptr) return;
    std::memset(block, 0xA5, bytes);
    std::free(block);
}

// Whatever a stream lets the decode write, the held picture holds nothing else:
// the bytes the decode left alone (row pads; a picture its scans never
// completed) are the front's zeros, never what the heap held before.
TEST_F(HeldJpeg, HoldsOnlyBytesTheDecodeOrTheFrontWrote) {
    test::RawImage photo;
    if (!test::load_test_photo(&photo)) GTEST_SKIP() << "corpus photo not found";
    // Three pixels wide: three pad bytes after every row. Then a progressive
    // script that sends the chroma's DC only.
    test::RefEncodeOptions narrow;
    test::RefEncodeOptions chroma_dc_only;
    // The script ends after these two scans, so parts of the picture its scans never complete are
    // left as written before decoding.
    chroma_dc_only.scans = {{3, {0, 1, 2}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}};
    struct Case {
        int width, height;
        test::RefEncodeOptions options;
    };
    for (const Case& c : {Case{3, 300, narrow}, Case{40, 30, chroma_dc_only}}) {
        std::vector<uint8_t> stream;
        std::string error;
        ASSERT_TRUE(test::ref_encode(test::crop_image(photo, 5, 5, c.width, c.height, 3), c.options, &stream, &error))
            << error;
        const std::string path = test::write_scratch("held_written", stream);
        int32_t w = 0, h = 0, channels = 0;
        JPEG_STATUS status;
        // The codec decodes into a zero-filled buffer, the reference for every byte the held
        // picture may hold.
        const std::vector<uint8_t> expected = codec_decode(path, &w, &h, &channels, &status);  // into zeros
        // Same size as the held picture's buffer, so its allocation can receive this poisoned
        // block.
        poison_heap(expected.size());
        // A failed load must hold nothing; a successful one implies the codec's own decode of the
        // stream succeeded too.
        if (LoadJpeg(path.c_str())) {
            ASSERT_EQ(status, STATUS_SUCCESS);
            ASSERT_NE(HeldJpegPixels(), nullptr);
            // The whole buffer is compared, pads included, unlike the row-by-row check above.
            EXPECT_EQ(std::memcmp(HeldJpegPixels(), expected.data(), expected.size()), 0) << c.width;
            FreeJpeg();
        } else {
            EXPECT_EQ(HeldJpegPixels(), nullptr);
        }
        // Removed so the next case's write_scratch file starts fresh.
        std::remove(path.c_str());
    }
}

TEST_F(HeldJpeg, RenderPaintsOnceAndHoldsNothingAfterwards) {
    RECT r{0, 0, 20, 20};
    // RenderJpeg loads, paints once and frees, so afterwards FreeJpeg finds nothing held.
    EXPECT_TRUE(RenderJpeg(kDc, &r, (kCorpus + "/libjpeg-turbo/testorig.jpg").c_str()));
    EXPECT_EQ(log::calls_named("StretchDIBits").size(), 1u);
    EXPECT_FALSE(FreeJpeg());
}

}  // namespace
}  // namespace vantorel
