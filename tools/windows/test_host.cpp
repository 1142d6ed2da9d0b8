// Windows integration host: loads vantorel.dll the way a host application does,
// resolves every export by name and by ordinal, draws into 32-bit DIB-section
// memory device contexts and checks the real pixels, and at the end unloads the
// library and goes on raising exceptions of its own. It also links the codec
// itself, for reference decodes, the registry override and the fault guard.
//
//   vantorel_host <corpus folder> <scratch folder>
//
// The scratch folder holds the metafile reference renderings as BMP files
// (made by the test script). Prints one line per check and "N passed, M failed";
// exits non-zero when any check failed.
#include <windows.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "codec/codec.h"
#include "vantorel/vantorel.h"

using namespace vantorel;

namespace {

// ------------------------------------------------------------------ reporting

int g_passed = 0;
int g_failed = 0;
// Reason for the current test's failure; run clears it before each test, and an empty string means
// the test passed.
std::string g_failure;

// Formats the reason into a 512-byte buffer, where vsnprintf cuts longer text short, and keeps it
// only if no reason was recorded yet. Later failures in the same test are dropped.
void fail(const char* format, ...) {
    if (!g_failure.empty()) return;  // the first reason is the one that matters
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_failure = text;
}

// Records the fixed text as the reason when the condition is false. Testing continues, so one test
// can make several checks and report only the first that failed.
void check(bool condition, const char* what) {
    if (!condition) fail("%s", what);
}

// Runs one test and prints a PASS or FAIL line. A test fails only by leaving a reason in
// g_failure; it returns normally either way.
void run(const char* name, void (*test)()) {
    g_failure.clear();
    test();
    if (g_failure.empty()) {
        ++g_passed;
        std::printf("PASS %s\n", name);
    } else {
        ++g_failed;
        std::printf("FAIL %s: %s\n", name, g_failure.c_str());
    }
    // Flushed after every test so each result line is already written if a later test ends the
    // process.
    std::fflush(stdout);
}

// ---------------------------------------------------------------- the library

using RenderFn = VANTOREL_BOOL(WINAPI*)(HDC, const RECT*, char*);
using RenderConstFn = VANTOREL_BOOL(WINAPI*)(HDC, const RECT*, const char*);
using LoadFn = VANTOREL_BOOL(WINAPI*)(const char*);
using FreeFn = VANTOREL_BOOL(WINAPI*)(uint32_t);
using PaintFn = VANTOREL_BOOL(WINAPI*)(HDC, const RECT*);
using ParagraphFn = VANTOREL_BOOL(WINAPI*)(HDC, const char*, const RECT*, PARAGRAPH_FONT, int32_t, double);

// Names of the exports in ordinal order: the name at index i must be the export with ordinal i +
// 1.
const char* const kExportNames[11] = {"VtRender",   "VtRenderWMF", "VtRenderJPG", "VtLoadJPG",
                                      "VtFreeJPG",  "VtPaintJPG",  "VtRenderBMP", "VtLoadBMP",
                                      "VtFreeBMP",  "VtPaintBMP",  "VtTextParagraph"};

// The suite's own reference to the library, loaded in main and released by the final test.
HMODULE g_library = nullptr;
// Entry points resolved by ordinal in main, at index ordinal - 1. They are invalid once the final
// test has unloaded the library.
FARPROC g_exports[11];

// Casts the entry point with the given 1-based ordinal to a typed function pointer. The cast goes
// through void* because a direct cast between unrelated function pointer types draws a compiler
// warning.
template <typename Fn>
Fn api(int ordinal) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(g_exports[ordinal - 1]));
}

std::string g_corpus;
std::string g_scratch;

// Joins a corpus-relative path onto the corpus folder given on the command line.
std::string corpus(const char* relative) { return g_corpus + "/" + relative; }

// True for any path that exists, whether a file or a folder.
bool file_exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// ------------------------------------------------------------------- canvases

constexpr uint32_t kBackground = 0x00FF00FF;  // magenta: in none of the pictures

// A memory device context with a 32-bit DIB section selected into it, so tests can read back
// exactly what GDI drew. Coordinates are device pixels with (0,0) at the top left.
struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;

    // Fills every pixel with the fill colour so that "changed" can be decided by comparing against
    // it later.
    Canvas(int w, int h, uint32_t fill = kBackground) : width(w), height(h) {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        // A negative height makes the DIB top-down, so row y starts at pixels[y * width] with y
        // counted from the top.
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        pixels = static_cast<uint32_t*>(bits);
        // The DC's original bitmap is kept so the destructor can select it back before deleting
        // the DIB section.
        previous = SelectObject(dc, bitmap);
        for (int i = 0; i < w * h; ++i) pixels[i] = fill;
    }
    ~Canvas() {
        // The DIB section is deselected first because a bitmap still selected into a DC cannot be
        // deleted.
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // Not copyable: a copy would release the same DC and bitmap twice.
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // GdiFlush makes batched GDI drawing reach the DIB memory before it is read. The mask drops
    // the unused top byte and leaves 0x00RRGGBB.
    uint32_t at(int x, int y) const {
        GdiFlush();
        return pixels[y * width + x] & 0xFFFFFF;
    }
    // Pixels outside r that are no longer the fill colour.
    int changed_outside(const RECT& r, uint32_t fill = kBackground) const {
        // The rectangle's right and bottom edges are exclusive, as GDI uses them. For example,
        // with r = (30,40)-(130,90), the pixel (130,40) counts as outside.
        GdiFlush();
        int n = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if ((x < r.left || x >= r.right || y < r.top || y >= r.bottom) && at(x, y) != (fill & 0xFFFFFF)) ++n;
        return n;
    }
    // Counts pixels in r that differ from the fill colour. r must lie within the canvas, because
    // at() does no bounds check.
    int changed_inside(const RECT& r, uint32_t fill = kBackground) const {
        GdiFlush();
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                if (at(x, y) != (fill & 0xFFFFFF)) ++n;
        return n;
    }
};

// ---------------------------------------------------------- codec references

// The codec's own decode in the layout the library holds, as 0x00RRGGBB pixels.
bool codec_decode(const std::string& path, std::vector<uint32_t>* out, int* width, int* height) {
    // calloc hands open_codec a zeroed record. On any failure the function returns false and
    // leaves out, width and height untouched.
    auto* record = static_cast<JPEG_RECORD*>(std::calloc(1, sizeof(JPEG_RECORD)));
    if (record == nullptr || open_codec(record) != STATUS_SUCCESS) {
        std::free(record);
        return false;
    }
    bool ok = false;
    // The record points into path, which stays alive until the record is closed below.
    record->jpeg_path = path.c_str();
    // The parameters pass only reads the header, giving the size and channel count used to size
    // the DIB.
    if (read_image(record, READ_PARAMS_FILE) == STATUS_SUCCESS) {
        const int w = record->jpeg_width, h = record->jpeg_height, n = record->jpeg_channels;
        // Grey and three-channel images both decode into 3-byte BGR pixels; only four-channel
        // images keep four bytes per pixel.
        const int channels = n == 4 ? 4 : 3;
        if (n == 1) record->jpeg_color = CS_GRAY;
        // A three-channel source is treated as YCbCr unless the header marked it RGB. A
        // four-channel source is treated as YCC quad unless it is already marked quad.
        if (n == 3 && record->jpeg_color != CS_RGB) record->jpeg_color = CS_YCBCR;
        if (n == 4 && record->jpeg_color != CS_QUAD) record->jpeg_color = CS_YCC_QUAD;
        // Rows are padded to a multiple of 4 bytes, as in a DIB. For example, w = 227 with 3
        // channels gives 681 bytes, rounded up to 684 with 3 bytes of padding.
        const int row = (w * channels + 3) & ~3;
        std::vector<uint8_t> dib(static_cast<size_t>(row) * h);
        record->dib_pixels = dib.data();
        record->dib_width = w;
        record->dib_height = h;
        record->dib_channels = channels;
        record->dib_color = channels == 4 ? CS_QUAD : CS_BGR;
        record->dib_row_pad = row - w * channels;
        // The second pass decodes into dib and fails if the buffer description above does not fit
        // the image.
        if (read_image(record, READ_IMAGE_FILE) == STATUS_SUCCESS) {
            out->assign(static_cast<size_t>(w) * h, 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Rows are read with the padded stride. The first three bytes of each pixel
                    // are taken as blue, green and red.
                    const uint8_t* p = dib.data() + y * row + x * channels;
                    uint32_t b = p[0], g = p[1], r = p[2];
                    if (channels == 4) {  // the four-channel pass, done here independently
                        const uint32_t k = p[3];
                        // Each colour byte is scaled by the fourth byte with rounding by +1 then
                        // >> 8. For example, 255 and 255 give (65025 + 1) >> 8 = 254.
                        r = (p[0] * k + 1) >> 8;
                        g = (p[1] * k + 1) >> 8;
                        b = (p[2] * k + 1) >> 8;
                    }
                    (*out)[static_cast<size_t>(y) * w + x] = r << 16 | g << 8 | b;
                }
            *width = w;
            *height = h;
            // width and height are written only on success, together with out.
            ok = true;
        }
    }
    // The record is closed on every path after a successful open, whether or not decoding worked.
    close_codec(record);
    std::free(record);
    return ok;
}

// ---------------------------------------------------------------------- tests

void exports_resolve_by_name_and_ordinal() {
    // Each export must resolve by name and by ordinal i + 1 to the same address. A missing name or
    // a mismatch fails with that export named.
    for (int i = 0; i < 11; ++i) {
        FARPROC by_name = GetProcAddress(g_library, kExportNames[i]);
        FARPROC by_ordinal = GetProcAddress(g_library, MAKEINTRESOURCEA(i + 1));
        if (by_name == nullptr || by_name != by_ordinal) fail("%s is not export %d", kExportNames[i], i + 1);
    }
}

// For each image, the library's held-picture path (load, paint, free) at the picture's own size
// must reproduce the codec's decode pixel for pixel.
void jpeg_painted_one_to_one_matches_the_codecs_decode() {
    const char* files[] = {"libjpeg-turbo/testorig.jpg", "jpeg-decoder/reftest/images/mozilla/jpg-gray.jpg",
                           "jpeg-decoder/reftest/images/mozilla/jpg-cmyk-1.jpg"};
    for (const char* file : files) {
        const std::string path = corpus(file);
        std::vector<uint32_t> expected;
        int w = 0, h = 0;
        // Returning fail(...) ends the test at the first file that cannot be set up; the later
        // files are not tried.
        if (!codec_decode(path, &expected, &w, &h)) return fail("the codec cannot decode %s", file);
        // The canvas is exactly the image's size, so painting into (0,0,w,h) gives a 1:1 copy with
        // no stretching.
        Canvas canvas(w, h);
        if (!api<LoadFn>(4)(path.c_str())) return fail("VtLoadJPG(%s) failed", file);
        RECT r{0, 0, w, h};
        check(api<PaintFn>(6)(canvas.dc, &r) != 0, "VtPaintJPG reported nothing held");
        // Freed before the pixels are compared, so each file leaves nothing held for the next load
        // or the next test.
        check(api<FreeFn>(5)(0) != 0, "VtFreeJPG reported nothing held");
        int differ = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (canvas.at(x, y) != expected[static_cast<size_t>(y) * w + x]) ++differ;
        if (differ != 0) fail("%s: %d of %d pixels differ from the codec's decode", file, differ, w * h);
    }
}

// The image is stretched into a 100 x 50 rectangle offset inside a larger canvas.
void jpeg_painted_into_a_rectangle_stays_inside_it() {
    Canvas canvas(200, 160);
    const RECT r{30, 40, 130, 90};
    check(api<RenderConstFn>(3)(canvas.dc, &r, corpus("libjpeg-turbo/testorig.jpg").c_str()) != 0,
          "VtRenderJPG returned false");
    // Every pixel outside r must still be magenta, which none of the test pictures contain.
    if (canvas.changed_outside(r) != 0) fail("%d pixels drawn outside the rectangle", canvas.changed_outside(r));
    // At least 95% of the 5000 pixels in the rectangle must be painted: 100 * 50 * 95 / 100 =
    // 4750.
    if (canvas.changed_inside(r) < 100 * 50 * 95 / 100) fail("the rectangle is not filled");
    // (129,89) is the last pixel inside r, because r's right and bottom edges are exclusive.
    check(canvas.at(30, 40) != kBackground && canvas.at(129, 89) != kBackground, "corners not painted");
}

// Assumes the earlier tests freed their held JPEG; the first two checks fail if anything is still
// held.
void held_jpeg_lifecycle() {
    Canvas canvas(10, 10);
    RECT r{0, 0, 10, 10};
    check(api<FreeFn>(5)(0) == 0, "VtFreeJPG with nothing held returned true");
    check(api<PaintFn>(6)(canvas.dc, &r) == 0, "VtPaintJPG with nothing held returned true");
    check(api<LoadFn>(4)("no such file.jpg") == 0, "loading a missing file returned true");
    // A missing file still makes VtRenderJPG return true, but it must leave the canvas untouched.
    check(api<RenderConstFn>(3)(canvas.dc, &r, "no such file.jpg") != 0, "VtRenderJPG of a missing file was false");
    check(canvas.changed_inside(r) == 0, "a missing file drew something");
    check(api<LoadFn>(4)(corpus("libjpeg-turbo/testorig.jpg").c_str()) != 0, "load failed");
    // A failed load must also drop the picture loaded on the line before, so the paint and free
    // that follow must both report nothing held.
    check(api<LoadFn>(4)(corpus("libjpeg-turbo/testimgari.jpg").c_str()) == 0, "an unsupported file loaded");
    check(api<PaintFn>(6)(canvas.dc, &r) == 0, "a failed load left a picture held");
    check(api<FreeFn>(5)(0) == 0, "a failed load left something to free");
}

// The platform's own LoadImage + StretchBlt, for comparing BMP painting.
void reference_bmp(HDC dc, const RECT& r, const std::string& path) {
    // LR_CREATEDIBSECTION keeps the file's pixel format. If loading fails the function returns
    // without drawing, and the comparison that follows then fails.
    HBITMAP bitmap = static_cast<HBITMAP>(
        LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION | LR_LOADFROMFILE));
    if (bitmap == nullptr) return;
    BITMAP description{};
    // Only the bitmap's width and height are used, as the source size for StretchBlt.
    GetObjectA(bitmap, sizeof description, &description);
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // The whole bitmap is stretched into r with SRCCOPY, using the destination DC's current
    // stretch mode.
    StretchBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, memory, 0, 0, description.bmWidth,
               description.bmHeight, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);
}

// Each .bmp in the folder is painted into the same rectangle by the library and by LoadImage +
// StretchBlt, on fresh canvases of the same size and fill.
void bmp_of_each_depth_paints_as_the_platform_does() {
    const std::string folder = corpus("pillow/bmp/g");
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "/*.bmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return fail("no BMP files in %s", folder.c_str());
    int files = 0;
    do {
        const std::string path = folder + "/" + found.cFileName;
        // A 100 x 80 rectangle offset from the canvas corner, so that drawing outside it would be
        // caught on every side.
        const RECT r{7, 5, 107, 85};
        Canvas mine(120, 100), theirs(120, 100);
        reference_bmp(theirs.dc, r, path);
        check(api<RenderConstFn>(7)(mine.dc, &r, path.c_str()) != 0, "VtRenderBMP returned false");
        // The canvases are compared through their pixel arrays directly, so the batched drawing is
        // flushed by hand first.
        GdiFlush();
        int differ = 0;
        // Every pixel of the canvas is compared, inside and outside r, ignoring the top byte.
        for (int i = 0; i < 120 * 100; ++i)
            if ((mine.pixels[i] & 0xFFFFFF) != (theirs.pixels[i] & 0xFFFFFF)) ++differ;
        if (differ != 0) fail("%s: %d pixels differ from LoadImage + StretchBlt", found.cFileName, differ);
        if (mine.changed_outside(r) != 0) fail("%s: drawn outside the rectangle", found.cFileName);
        ++files;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    // A folder with fewer than ten BMP files fails the test, even if every file that was found
    // matched.
    check(files >= 10, "too few BMP files found");
}

// One loaded bitmap is painted twice into two separate quadrants, then freed twice.
void held_bmp_lifecycle() {
    const std::string path = corpus("pillow/bmp/g/rgb24.bmp");
    Canvas canvas(64, 64);
    RECT a{0, 0, 32, 32}, b{32, 32, 64, 64};
    check(api<FreeFn>(9)(0) == 0, "VtFreeBMP with nothing held returned true");
    check(api<PaintFn>(10)(canvas.dc, &a) == 0, "VtPaintBMP with nothing held returned true");
    check(api<LoadFn>(8)(path.c_str()) != 0, "VtLoadBMP failed");
    check(api<PaintFn>(10)(canvas.dc, &a) != 0 && api<PaintFn>(10)(canvas.dc, &b) != 0, "VtPaintBMP failed");
    // Each quadrant has 32 * 32 = 1024 pixels, and more than 900 of them must change in each.
    check(canvas.changed_inside(a) > 900 && canvas.changed_inside(b) > 900, "held bitmap not painted twice");
    check(api<FreeFn>(9)(0) != 0, "VtFreeBMP failed");
    // After a successful free nothing is held, so a second free must report false.
    check(api<FreeFn>(9)(0) == 0, "second VtFreeBMP returned true");
    check(api<LoadFn>(8)("no such file.bmp") == 0, "a missing BMP loaded");
}

// Share of pixels whose "red" classification agrees with a reference picture
// scaled to the rectangle.
double agreement_with(const Canvas& canvas, const RECT& r, const std::string& reference_bmp_path) {
    // The reference picture is stretched into the same rectangle on a canvas of the same size, so
    // pixel (x, y) means the same place on both canvases.
    Canvas reference(canvas.width, canvas.height);
    reference_bmp(reference.dc, r, reference_bmp_path);
    GdiFlush();
    // A pixel is red when R > 160, G < 96 and B < 96. For example, (200,40,40) is red and
    // (200,100,40) is not. Two pixels agree when both are red or neither is.
    auto red = [](uint32_t c) { return ((c >> 16) & 0xFF) > 160 && ((c >> 8) & 0xFF) < 96 && (c & 0xFF) < 96; };
    int agree = 0, total = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            ++total;
            if (red(canvas.at(x, y)) == red(reference.at(x, y))) ++agree;
        }
    // An empty rectangle gives 0, which fails any threshold.
    return total == 0 ? 0 : static_cast<double>(agree) / total;
}

// Bounding box of the red pixels inside r.
RECT red_box(const Canvas& canvas, const RECT& r) {
    // Starts inverted, so no red pixel leaves right and bottom at -1. Unlike a RECT, the result's
    // right and bottom are inclusive: they are the last red column and row.
    RECT box{r.right, r.bottom, -1, -1};
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const uint32_t c = canvas.at(x, y);
            if (((c >> 16) & 0xFF) > 160 && ((c >> 8) & 0xFF) < 96 && (c & 0xFF) < 96) {
                if (x < box.left) box.left = x;
                if (y < box.top) box.top = y;
                if (x > box.right) box.right = x;
                if (y > box.bottom) box.bottom = y;
            }
        }
    return box;
}

// A 160 x 160 rectangle placed inside the 220 x 220 canvases used by the metafile tests.
const RECT kMetafileRect{20, 30, 180, 190};

// The picture agrees with its reference rendering, scaled to the rectangle, on
// at least the given share of the rectangle.
void agrees_with_reference(const Canvas& canvas, const char* what, const char* reference, double least) {
    // References are looked up in the scratch folder. A missing reference fails the test without
    // comparing anything.
    const std::string path = g_scratch + "/" + reference;
    if (!file_exists(path)) return fail("reference %s missing", path.c_str());
    const double agreement = agreement_with(canvas, kMetafileRect, path);
    // The agreement is printed even when it passes, so a margin that is getting close can be seen
    // before it fails.
    std::printf("note: %s agrees with its reference rendering on %.1f%% of the rectangle\n", what, agreement * 100);
    if (agreement < least) fail("%s: only %.0f%% like the reference rendering", what, agreement * 100);
}

void draws_inside(const Canvas& canvas, const char* file) {
    // Metafile canvases start white, so white is the colour that counts as unchanged here.
    const int outside = canvas.changed_outside(kMetafileRect, 0x00FFFFFF);
    if (outside != 0) fail("%s: %d pixels drawn outside the rectangle", file, outside);
    const int inside = canvas.changed_inside(kMetafileRect, 0x00FFFFFF);
    // At least half the rectangle must be drawn: 160 * 160 / 2 = 12800 pixels.
    if (inside < 160 * 160 / 2) fail("%s: only %d pixels drawn inside the rectangle", file, inside);
}

// The reference rendering shows the whole disc filling the picture, although
// the records draw beyond the box the file's header gives (the box is
// (0,0)-(1369,1369), the disc spans 263-1587).
void placeable_wmf_draws_whole_inside_its_rectangle() {
    // Export 2 is VtRenderWMF, going by the name in kExportNames.
    Canvas canvas(220, 220, 0x00FFFFFF);
    check(api<RenderConstFn>(2)(canvas.dc, &kMetafileRect, corpus("pillow/drawing.wmf").c_str()) != 0,
          "VtRenderWMF returned false");
    draws_inside(canvas, "drawing.wmf");
    agrees_with_reference(canvas, "drawing.wmf", "drawing_wmf_ref.bmp", 0.90);
    // The disc reaches every edge of the rectangle, as in the reference.
    const RECT disc = red_box(canvas, kMetafileRect);
    // The allowed gaps are 4 at the left and top and 5 at the right and bottom, because red_box's
    // right and bottom are inclusive. The last pixel inside is x = 179, and 180 - 5 = 175.
    if (disc.left > kMetafileRect.left + 4 || disc.top > kMetafileRect.top + 4 ||
        disc.right < kMetafileRect.right - 5 || disc.bottom < kMetafileRect.bottom - 5)
        fail("the disc does not fill the rectangle: (%ld,%ld)-(%ld,%ld)", disc.left, disc.top, disc.right,
             disc.bottom);
}

// Reads the whole file in 4 KiB chunks. A file that cannot be opened gives an empty vector, which
// callers treat as too short.
std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

// drawing.wmf without its placeable header and without the records that set
// the mapping mode and the window: the disc in its own coordinates, which lie
// far outside a small rectangle.
bool write_metafile_without_window(const std::string& path) {
    // Bytes 0-21 are the placeable header and bytes 22-39 are the standard 18-byte metafile
    // header, which is copied as the new file's start.
    const std::vector<uint8_t> placeable = read_file(corpus("pillow/drawing.wmf"));
    if (placeable.size() < 40) return false;
    std::vector<uint8_t> out(placeable.begin() + 22, placeable.begin() + 40);
    size_t at = 40;
    // Each record starts with its size in 16-bit words as a 32-bit little-endian value, followed
    // by a 16-bit function code.
    while (at + 6 <= placeable.size()) {
        const uint32_t words = placeable[at] | placeable[at + 1] << 8 | placeable[at + 2] << 16 |
                               static_cast<uint32_t>(placeable[at + 3]) << 24;
        const uint16_t function = static_cast<uint16_t>(placeable[at + 4] | placeable[at + 5] << 8);
        // A record shorter than 3 words, or one running past the end of the file, makes the whole
        // rewrite fail instead of writing a damaged file.
        if (words < 3 || at + words * 2 > placeable.size()) return false;
        // The three function codes skipped here are the mapping-mode and window records described
        // above; every other record is copied unchanged.
        if (function != 0x020C && function != 0x020B && function != 0x0103)
            out.insert(out.end(), placeable.begin() + static_cast<long>(at),
                       placeable.begin() + static_cast<long>(at + words * 2));
        at += words * 2;
        // Function 0 is the end record. It is copied before the loop stops, so any bytes after it
        // are dropped.
        if (function == 0) break;
    }
    const uint32_t total_words = static_cast<uint32_t>(out.size() / 2);
    // The header's size in words sits at bytes 6-9 of the 18-byte header and is rewritten
    // little-endian to match the shortened file.
    for (int i = 0; i < 4; ++i) out[6 + i] = static_cast<uint8_t>(total_words >> (8 * i));  // the header's size
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // Succeeds only if every byte was written and the file closed without error.
    return std::fclose(f) == 0 && written;
}

void wmf_without_a_window_is_fitted_to_its_rectangle() {
    const std::string path = g_scratch + "/drawing_without_window.wmf";
    // The rewritten file goes into the scratch folder; the corpus is not changed.
    if (!write_metafile_without_window(path)) return fail("cannot write %s", path.c_str());
    Canvas canvas(220, 220, 0x00FFFFFF);
    check(api<RenderConstFn>(2)(canvas.dc, &kMetafileRect, path.c_str()) != 0, "VtRenderWMF returned false");
    draws_inside(canvas, "a WMF without a window");
    // Compared against the same reference as the placeable file, because with no window of its own
    // the picture is expected to be fitted to the rectangle anyway.
    agrees_with_reference(canvas, "a WMF without a window", "drawing_wmf_ref.bmp", 0.90);
}

void emf_draws_inside_its_rectangle() {
    Canvas canvas(220, 220, 0x00FFFFFF);
    std::string name = corpus("pillow/drawing.emf");
    // VtRender takes a writable char*, so it gets the string's own buffer instead of c_str().
    check(api<RenderFn>(1)(canvas.dc, &kMetafileRect, &name[0]) != 0, "VtRender returned false");
    draws_inside(canvas, "drawing.emf");
    // The EMF is held to 95% agreement with its reference, stricter than the 90% used for the WMF.
    agrees_with_reference(canvas, "drawing.emf", "drawing_emf_ref.bmp", 0.95);
}

// The host DC is given an anisotropic mapping with distinct extents and origins. Every value must
// read back the same after rendering.
void metafiles_leave_the_hosts_mapping_as_it_was() {
    for (const char* file : {"pillow/drawing.wmf", "pillow/drawing.emf"}) {
        Canvas canvas(100, 100, 0x00FFFFFF);
        SetMapMode(canvas.dc, MM_ANISOTROPIC);
        SetWindowExtEx(canvas.dc, 200, 300, nullptr);
        SetViewportExtEx(canvas.dc, 100, 150, nullptr);
        SetWindowOrgEx(canvas.dc, 7, 9, nullptr);
        SetViewportOrgEx(canvas.dc, 3, 4, nullptr);
        const RECT r{0, 0, 100, 100};
        // Both files go through export 2. Its return value is ignored here; only the DC state
        // afterwards is checked.
        api<RenderConstFn>(2)(canvas.dc, &r, corpus(file).c_str());
        SIZE window{}, viewport{};
        POINT window_org{}, viewport_org{};
        GetWindowExtEx(canvas.dc, &window);
        GetViewportExtEx(canvas.dc, &viewport);
        GetWindowOrgEx(canvas.dc, &window_org);
        GetViewportOrgEx(canvas.dc, &viewport_org);
        if (GetMapMode(canvas.dc) != MM_ANISOTROPIC || window.cx != 200 || window.cy != 300 || viewport.cx != 100 ||
            viewport.cy != 150 || window_org.x != 7 || window_org.y != 9 || viewport_org.x != 3 ||
            viewport_org.y != 4)
            fail("%s changed the host's mapping", file);
    }
}

// The whole path is upper-cased, and the export is expected to lower every character of the buffer
// in place before choosing a renderer by extension.
void render_dispatches_by_lowered_name() {
    Canvas canvas(100, 100, 0x00FFFFFF);
    const RECT r{10, 10, 90, 90};
    std::string name = corpus("pillow/drawing.emf");
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string lowered = name;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A separate writable, terminated copy, so the lowering done by the export can be seen
    // afterwards.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    check(api<RenderFn>(1)(canvas.dc, &r, buffer.data()) != 0, "VtRender returned false");
    check(lowered == buffer.data(), "the name was not lowered in place");
    // An array, not a string literal, because the export may write into the buffer it is given.
    char text[] = "README.TXT";
    check(api<RenderFn>(1)(canvas.dc, &r, text) == 0, "VtRender accepted a .txt name");
}

PARAGRAPH_FONT paragraph_font(int height, double angle) {
    // Zeroed first so every field not set below is zero. strcpy fits because "Tahoma" is short.
    PARAGRAPH_FONT font;
    std::memset(&font, 0, sizeof font);
    std::strcpy(font.face_name, "Tahoma");
    font.height = height;
    font.weight = FW_NORMAL;
    // smooth is 0, presumably turning off smoothing, so glyphs are drawn in solid ink and any
    // non-white pixel counts as ink.
    font.smooth = 0;
    font.color = RGB(0, 0, 0);
    font.angle = angle;
    return font;
}

// Bounding box of the pixels that are not white.
RECT ink_box(const Canvas& canvas) {
    // Same inverted start as red_box: right = -1 means nothing was drawn, and the right and bottom
    // of the result are inclusive.
    RECT box{canvas.width, canvas.height, -1, -1};
    for (int y = 0; y < canvas.height; ++y)
        for (int x = 0; x < canvas.width; ++x)
            if (canvas.at(x, y) != 0xFFFFFF) {
                if (x < box.left) box.left = x;
                if (y < box.top) box.top = y;
                if (x > box.right) box.right = x;
                if (y > box.bottom) box.bottom = y;
            }
    return box;
}

// Whether the platform's text output honours SetTextJustification (Wine 8 does
// not): the same words drawn with extra space must end further right.
bool platform_justifies() {
    // Draws the same 11-character line with 0 or 100 pixels of extra space spread over its 3 break
    // characters, then returns how far right the ink ends.
    auto right_edge = [](int extra) {
        Canvas canvas(400, 40, 0x00FFFFFF);
        HFONT font = CreateFontA(16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS,
                                 CLIP_CHARACTER_PRECIS, DRAFT_QUALITY, 0, "Tahoma");
        HGDIOBJ old = SelectObject(canvas.dc, font);
        SetBkMode(canvas.dc, TRANSPARENT);
        SetTextJustification(canvas.dc, extra, 3);
        TextOutA(canvas.dc, 0, 0, "ab cd ef gh", 11);
        SelectObject(canvas.dc, old);
        DeleteObject(font);
        return ink_box(canvas).right;
    };
    // The 100 extra pixels must move the end of the line more than 50 pixels to the right, which
    // leaves room for rounding.
    return right_edge(100) > right_edge(0) + 50;
}

// Long enough to wrap into several lines in the boxes used below.
const char kText[] = "The quick brown fox jumps over the lazy dog and keeps running far away from here";

// The loop below treats the alignment constants as consecutive, in the order left, right, centre,
// justify, and stores them at ink[0] to ink[3].
void paragraphs_in_each_alignment_draw_inside_their_box() {
    const RECT box{40, 30, 260, 170};
    RECT ink[4];
    for (int alignment = VT_ALIGN_LEFT; alignment <= VT_ALIGN_JUSTIFY; ++alignment) {
        Canvas canvas(300, 200, 0x00FFFFFF);
        VANTOREL_BOOL released =
            api<ParagraphFn>(11)(canvas.dc, kText, &box, paragraph_font(16, 0), alignment, 1.0);
        check(released != 0, "VtTextParagraph did not release its font");
        ink[alignment - VT_ALIGN_LEFT] = ink_box(canvas);
        const RECT& b = ink[alignment - VT_ALIGN_LEFT];
        if (b.right < 0) return fail("alignment %d drew nothing", alignment);
        // The ink box is inclusive, so right >= box.right already means ink in the rectangle's
        // excluded last column.
        if (b.left < box.left || b.right >= box.right || b.top < box.top || b.bottom >= box.bottom)
            fail("alignment %d drew outside its box (%ld,%ld)-(%ld,%ld)", alignment, b.left, b.top, b.right,
                 b.bottom);
    }
    check(ink[0].left <= box.left + 3, "left-aligned text does not start at the left edge");
    check(ink[1].right >= box.right - 4, "right-aligned text does not end at the right edge");
    check(ink[1].left > ink[0].left + 2, "right-aligned text starts where left-aligned text does");
    // The box centre is (40 + 260) / 2 = 150. The centre of the centred ink must be within 8
    // pixels of it.
    const int centre = (ink[2].left + ink[2].right) / 2;
    check(std::abs(centre - (box.left + box.right) / 2) <= 8, "centred text is not centred");
    // When the platform ignores justification, justified text can only be checked for starting at
    // the left edge.
    if (!platform_justifies()) {
        std::printf("note: this platform ignores SetTextJustification; justified lines are not checked for width\n");
        check(ink[3].left <= box.left + 3, "justified text does not start at the left edge");
    } else if (ink[3].left > box.left + 3 || ink[3].right < box.right - 6)
        fail("justified lines do not fill the width: ink (%ld,%ld)-(%ld,%ld)", ink[3].left, ink[3].top, ink[3].right,
             ink[3].bottom);
}

// Turns the point (x, y) about (cx, cy) by angle degrees the way an escapement
// turns text: counter-clockwise on the screen, whose y grows downward.
void turn_point(double cx, double cy, double angle, double* x, double* y) {
    // With angle 90 and the point (cx + 10, cy), this gives (cx, cy - 10), which is straight up on
    // the screen.
    const double theta = angle * 3.14159265358979323846 / 180;
    const double dx = *x - cx, dy = *y - cy;
    *x = cx + std::cos(theta) * dx + std::sin(theta) * dy;
    *y = cy - std::sin(theta) * dx + std::cos(theta) * dy;
}

// False outside the canvas, so neighbourhood searches can run past its edges.
bool inked(const Canvas& canvas, int x, int y) {
    return x >= 0 && y >= 0 && x < canvas.width && y < canvas.height && canvas.at(x, y) != 0xFFFFFF;
}

// Share of the ink of `from` that, turned by `angle` about (cx, cy), lands
// within `reach` pixels of ink in `to`.
double ink_carried(const Canvas& from, const Canvas& to, double cx, double cy, double angle, int reach) {
    // Each inked pixel's centre is turned and then floored; ink anywhere in the (2 * reach +
    // 1)-square around it counts, which is 5 x 5 for reach 2.
    int ink = 0, found = 0;
    for (int y = 0; y < from.height; ++y)
        for (int x = 0; x < from.width; ++x) {
            if (!inked(from, x, y)) continue;
            ++ink;
            double tx = x + 0.5, ty = y + 0.5;
            turn_point(cx, cy, angle, &tx, &ty);
            bool close_by = false;
            for (int j = -reach; j <= reach && !close_by; ++j)
                for (int i = -reach; i <= reach && !close_by; ++i)
                    close_by = inked(to, static_cast<int>(std::floor(tx)) + i, static_cast<int>(std::floor(ty)) + j);
            if (close_by) ++found;
        }
    // A canvas with no ink gives 0, which fails any threshold.
    return ink == 0 ? 0 : static_cast<double>(found) / ink;
}

// A paragraph of several lines turns as one body about its rectangle's centre:
// drawn at an angle, its ink is the ink of the flat paragraph turned by that
// angle (the same lines, in the same order), and it stays inside the turned
// rectangle.
void rotated_paragraphs_turn_as_one_body() {
    // The box centre (180,160) is also the canvas centre. The half-diagonal sqrt(110² + 70²) ≈ 130
    // is under 160, so the rectangle stays on the canvas at every angle tested.
    const RECT box{70, 90, 290, 230};
    const double cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
    Canvas flat(360, 320, 0x00FFFFFF);
    api<ParagraphFn>(11)(flat.dc, kText, &box, paragraph_font(16, 0), VT_ALIGN_LEFT, 1.0);
    const RECT flat_ink = ink_box(flat);
    if (flat_ink.right < 0) return fail("the flat paragraph drew nothing");
    // At height 16, ink spanning 40 pixels or more means the text wrapped onto at least three
    // lines.
    if (flat_ink.bottom - flat_ink.top < 40) return fail("the paragraph is not several lines");
    for (double angle : {30.0, 90.0, 180.0, 270.0}) {
        Canvas turned(360, 320, 0x00FFFFFF);
        check(api<ParagraphFn>(11)(turned.dc, kText, &box, paragraph_font(16, angle), VT_ALIGN_LEFT, 1.0) != 0,
              "VtTextParagraph did not release its font");
        // Every inked pixel, turned back, lies in the rectangle (2 pixels of slack
        // for the rounding of each line's start and the glyphs' rasterising).
        int outside = 0;
        // Each inked pixel is turned back by -angle into the flat frame and tested against the
        // box.
        for (int y = 0; y < turned.height; ++y)
            for (int x = 0; x < turned.width; ++x) {
                if (!inked(turned, x, y)) continue;
                double bx = x + 0.5, by = y + 0.5;
                turn_point(cx, cy, -angle, &bx, &by);
                if (bx < box.left - 2 || bx > box.right + 2 || by < box.top - 2 || by > box.bottom + 2) ++outside;
            }
        if (outside != 0) fail("at %.0f degrees %d inked pixels lie outside the turned rectangle", angle, outside);
        // Both directions are checked: forward, so the turned paragraph is not missing lines, and
        // back, so it has no ink the flat paragraph lacks. Each must reach 90%.
        const double forward = ink_carried(flat, turned, cx, cy, angle, 2);
        const double back = ink_carried(turned, flat, cx, cy, -angle, 2);
        if (forward < 0.9 || back < 0.9)
            fail("at %.0f degrees the paragraph is not the flat one turned: %.0f%% and %.0f%% of the ink agree", angle,
                 forward * 100, back * 100);
    }
}

// Every variant index the registry can force must decode exactly like the
// generic fill (index 0). The value the run started with is put back, so a
// suite run under a forced index keeps it for the tests after this one.
void usecpu_in_the_registry_is_honoured() {
    const char* path = "Software\\Morvane Corporation\\Tessaline\\Quorra";
    HKEY key = nullptr;
    // Opens the key under HKEY_LOCAL_MACHINE, creating it if needed, with rights to read the value
    // and to set it.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return fail("cannot create the registry key");
    DWORD saved = 0, saved_type = 0, saved_size = sizeof saved;
    // The existing value is saved only if it fits the 4-byte buffer. had_value records whether
    // there was one to put back.
    const bool had_value = RegQueryValueExA(key, "USECPU", nullptr, &saved_type, reinterpret_cast<BYTE*>(&saved),
                                            &saved_size) == ERROR_SUCCESS;
    const char* files[] = {"libjpeg-turbo/testorig.jpg", "jpeg-decoder/reftest/images/mozilla/jpg-gray.jpg",
                           "jpeg-decoder/reftest/images/mozilla/jpg-cmyk-1.jpg",
                           "jpeg-decoder/reftest/images/mozilla/jpg-progressive.jpg",
                           "jpeg-decoder/reftest/images/restarts.jpg"};
    // Decodes under index 0 are stored per file and become the expected result for every later
    // index.
    std::vector<std::vector<uint32_t>> generic(std::size(files));
    auto* record = static_cast<JPEG_RECORD*>(std::calloc(1, sizeof(JPEG_RECORD)));
    // Index 0 runs first, so generic is filled before any other index is compared with it.
    for (DWORD forced : {0u, 1u, 2u, 3u, 4u, 5u, 6u}) {
        RegSetValueExA(key, "USECPU", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&forced), 4);
        // Cleared before each open, because the record is reused and open_codec is always given a
        // zeroed record elsewhere.
        std::memset(record, 0, sizeof *record);
        if (open_codec(record) != STATUS_SUCCESS) {
            fail("open_codec failed");
            break;
        }
        // open_codec must report exactly the variant index written to the registry.
        if (record->props.processor_variant != static_cast<int32_t>(forced))
            fail("USECPU %lu gave variant %d", forced, record->props.processor_variant);
        close_codec(record);
        // codec_decode opens its own record for each file while the registry value is still set.
        for (size_t f = 0; f < std::size(files); ++f) {
            std::vector<uint32_t> pixels;
            int w = 0, h = 0;
            if (!codec_decode(corpus(files[f]), &pixels, &w, &h)) {
                fail("USECPU %lu: the codec cannot decode %s", forced, files[f]);
                // A file that cannot be decoded is skipped, so under index 0 its expected result
                // stays empty.
                continue;
            }
            if (forced == 0)
                generic[f] = pixels;
            else if (pixels != generic[f])
                fail("USECPU %lu: %s decodes unlike the generic fill", forced, files[f]);
        }
    }
    // When there was no value before, the value is removed and then the key, so the machine is
    // left as it was.
    if (had_value)
        RegSetValueExA(key, "USECPU", 0, saved_type, reinterpret_cast<const BYTE*>(&saved), saved_size);
    else
        RegDeleteValueA(key, "USECPU");
    RegCloseKey(key);
    if (!had_value) RegDeleteKeyA(HKEY_LOCAL_MACHINE, path);
    std::free(record);
}

// A stream with a comment before the frame: testorig.jpg with a COM segment
// put in after SOI.
std::vector<uint8_t> stream_with_comment(const char* comment) {
    // The comment length is stored big-endian and counts its own two bytes. This 32-character
    // comment gives 34, stored as 0x00 0x22.
    std::vector<uint8_t> out;
    const std::vector<uint8_t> file = read_file(corpus("libjpeg-turbo/testorig.jpg"));
    if (file.size() < 2) return out;
    const size_t length = std::strlen(comment) + 2;
    out.reserve(4 + length + file.size());
    out = {0xFF, 0xD8, 0xFF, 0xFE, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    out.insert(out.end(), comment, comment + std::strlen(comment));
    // The original stream follows without its own first two bytes, so the result has a single
    // start-of-image marker.
    out.insert(out.end(), file.begin() + 2, file.end());
    return out;
}

void comment_buffer_on_an_inaccessible_page_gives_minus_30() {
    std::vector<uint8_t> stream = stream_with_comment("a comment the caller cannot take");
    if (stream.empty()) return fail("no stream");
    // A committed page that cannot be read or written, handed to the codec as the comment buffer.
    void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
    auto* record = static_cast<JPEG_RECORD*>(std::calloc(1, sizeof(JPEG_RECORD)));
    check(open_codec(record) == STATUS_SUCCESS, "open_codec failed");
    record->props.jpeg_comment = static_cast<uint8_t*>(page);
    // The buffer claims 100 bytes, more than the comment needs, so the failure comes from the
    // page's protection and not from the size.
    record->props.jpeg_comment_size = 100;
    record->jpeg_buffer = stream.data();
    record->jpeg_buffer_size = static_cast<int32_t>(stream.size());
    // Only the parameters are read, from memory, which is where the comment is copied out.
    const JPEG_STATUS status = read_image(record, READ_PARAMS_BUFFER);
    // -30 is the value the test's name gives for this status.
    if (status != STATUS_COMMENT_BUFFER_ERROR) fail("reading gave %d, not -30", status);
    check(close_codec(record) == STATUS_SUCCESS, "the record did not close");
    std::free(record);
    // The page is released only after the record is closed, so the codec never holds a pointer to
    // memory that has been freed.
    VirtualFree(page, 0, MEM_RELEASE);
}

void dib_on_a_read_only_page_gives_minus_1_and_the_record_closes() {
    auto* record = static_cast<JPEG_RECORD*>(std::calloc(1, sizeof(JPEG_RECORD)));
    check(open_codec(record) == STATUS_SUCCESS, "open_codec failed");
    const std::string path = corpus("libjpeg-turbo/testorig.jpg");
    record->jpeg_path = path.c_str();
    if (read_image(record, READ_PARAMS_FILE) != STATUS_SUCCESS) {
        fail("parameters request failed");
    } else {
        // Three-channel BGR rows padded to 4 bytes, as in codec_decode, so only the page's
        // protection stands in the way.
        const int w = record->jpeg_width, h = record->jpeg_height, row = (w * 3 + 3) & ~3;
        void* dib = VirtualAlloc(nullptr, static_cast<SIZE_T>(row) * h, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
        record->dib_pixels = static_cast<uint8_t*>(dib);
        record->dib_width = w;
        record->dib_height = h;
        record->dib_row_pad = row - w * 3;
        record->dib_channels = 3;
        record->dib_color = CS_BGR;
        record->jpeg_color = CS_YCBCR;
        const JPEG_STATUS status = read_image(record, READ_IMAGE_FILE);
        // The decoder's write into the read-only page must be caught and reported as this status;
        // the test's name gives it as -1.
        if (status != STATUS_EXCEPTION_DETECTED) fail("decoding into a read-only DIB gave %d, not -1", status);
        VirtualFree(dib, 0, MEM_RELEASE);
    }
    // Closed on both paths; a fault during decoding must not leave the record unable to close.
    check(close_codec(record) == STATUS_SUCCESS, "the record did not close");
    // The codec still works after the fault.
    std::vector<uint32_t> pixels;
    int w, h;
    // A fresh decode proves the fault left no state behind that breaks later use of the codec.
    check(codec_decode(path, &pixels, &w, &h), "decoding after a fault failed");
    std::free(record);
}

void repeated_rendering_leaves_no_graphics_objects() {
    Canvas canvas(120, 120, 0x00FFFFFF);
    const RECT r{0, 0, 120, 120};
    // GDI object counts for the whole process, taken before and after 20 rounds of every kind of
    // rendering.
    const DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    for (int i = 0; i < 20; ++i) {
        api<RenderConstFn>(2)(canvas.dc, &r, corpus("pillow/drawing.wmf").c_str());
        api<RenderConstFn>(2)(canvas.dc, &r, corpus("pillow/drawing.emf").c_str());
        api<RenderConstFn>(7)(canvas.dc, &r, corpus("pillow/bmp/g/pal8.bmp").c_str());
        api<ParagraphFn>(11)(canvas.dc, kText, &r, paragraph_font(12, 30), VT_ALIGN_JUSTIFY, 1.0);
    }
    const DWORD after = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    // Only an increase fails; a drop in the count is accepted.
    if (after > before) fail("%lu graphics objects left behind", after - before);
}

// A host's own exception, raised with RaiseException and handled by the
// host's own vectored handler, which resumes after it.
constexpr DWORD kHostException = 0xE0564E31;

// Resumes only the host's own code; any other exception goes on to the remaining handlers.
LONG CALLBACK resume_after_host_exception(EXCEPTION_POINTERS* info) {
    return info->ExceptionRecord->ExceptionCode == kHostException ? EXCEPTION_CONTINUE_EXECUTION
                                                                  : EXCEPTION_CONTINUE_SEARCH;
}

// Hosts that load the library per use, and plug-in hosts, go on raising
// exceptions after FreeLibrary: nothing of the library may be left in the way
// they are dispatched. Runs last: it lets go of the suite's own reference so
// that FreeLibrary really unmaps the library.
void an_unloaded_library_leaves_the_hosts_exceptions_alone() {
    // Releases the suite's reference, so the LoadLibraryA below makes the only one, and its
    // FreeLibrary unmaps the module.
    FreeLibrary(g_library);
    g_library = nullptr;
    HMODULE library = LoadLibraryA("vantorel.dll");
    if (library == nullptr) return fail("vantorel.dll did not load again");
    auto load = reinterpret_cast<LoadFn>(reinterpret_cast<void*>(GetProcAddress(library, "VtLoadJPG")));
    auto render = reinterpret_cast<RenderConstFn>(reinterpret_cast<void*>(GetProcAddress(library, "VtRenderJPG")));
    if (load == nullptr || render == nullptr) return fail("exports missing");
    const std::string path = corpus("libjpeg-turbo/testorig.jpg");
    check(load("no such file.jpg") == 0, "a missing file loaded");
    // Left held on purpose, so unloading also has to deal with a picture still in memory.
    check(load(path.c_str()) != 0, "VtLoadJPG failed");  // left held: nothing frees it at unload
    Canvas canvas(32, 32);
    const RECT r{0, 0, 32, 32};
    check(render(canvas.dc, &r, path.c_str()) != 0 && canvas.changed_inside(r) > 0, "VtRenderJPG drew nothing");
    FreeLibrary(library);
    // The module must be gone before the exceptions are raised, or the checks below would prove
    // nothing.
    if (GetModuleHandleA("vantorel.dll") != nullptr) return fail("vantorel.dll is still mapped after FreeLibrary");

    // Each of these walks the process's exception handlers; one left behind by
    // the library would point into unmapped code and end the process here.
    bool caught = false;
    try {
        throw std::runtime_error("the host's own");
    } catch (const std::runtime_error&) {
        caught = true;
    }
    check(caught, "the host's C++ exception was not caught");
    OutputDebugStringA("vantorel_host: the library is gone\n");
    // Added first in the list. The exception is raised continuable, with flags 0, so the handler
    // is allowed to resume after it.
    void* resume = AddVectoredExceptionHandler(0, &resume_after_host_exception);
    RaiseException(kHostException, 0, 0, nullptr);
    RemoveVectoredExceptionHandler(resume);
}

}  // namespace

int main(int argc, char** argv) {
    // Exits with 2 for wrong usage, kept apart from the 1 that means tests failed.
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <corpus folder> <scratch folder>\n", argv[0]);
        return 2;
    }
    g_corpus = argv[1];
    g_scratch = argv[2];
    // Stops error dialog boxes, so a crash ends the process instead of waiting for someone to
    // close a window.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

    g_library = LoadLibraryA("vantorel.dll");
    if (g_library == nullptr) {
        // Prints the summary line itself, because no test can run without the library.
        std::printf("FAIL load vantorel.dll (error %lu)\n0 passed, 1 failed\n", GetLastError());
        return 1;
    }
    // Resolved by ordinal, the way a host that imports by ordinal would find them.
    for (int i = 0; i < 11; ++i) g_exports[i] = GetProcAddress(g_library, MAKEINTRESOURCEA(i + 1));
    run("exports resolve by name and by ordinal", exports_resolve_by_name_and_ordinal);
    // Any export that failed to resolve stops the run, counting as one more failure, since the
    // tests call through every entry point.
    for (FARPROC e : g_exports)
        if (e == nullptr) {
            std::printf("%d passed, %d failed\n", g_passed, g_failed + 1);
            return 1;
        }

    // The order matters: each held-picture test expects the ones before it to have freed what they
    // loaded, and the unloading test must be last.
    run("JPEG painted 1:1 matches the codec's own decode (4:2:0, grey, CMYK)",
        jpeg_painted_one_to_one_matches_the_codecs_decode);
    run("JPEG painted into a rectangle stretches inside it and nowhere else",
        jpeg_painted_into_a_rectangle_stays_inside_it);
    run("held JPEG lifecycle", held_jpeg_lifecycle);
    run("BMP of each depth paints exactly as LoadImage + StretchBlt", bmp_of_each_depth_paints_as_the_platform_does);
    run("held BMP lifecycle", held_bmp_lifecycle);
    run("placeable WMF draws whole inside its rectangle like its reference",
        placeable_wmf_draws_whole_inside_its_rectangle);
    run("WMF without a placeable header or a window is fitted to its rectangle",
        wmf_without_a_window_is_fitted_to_its_rectangle);
    run("EMF draws inside its rectangle like its reference", emf_draws_inside_its_rectangle);
    run("metafiles leave the host's mapping mode, extents and origins", metafiles_leave_the_hosts_mapping_as_it_was);
    run("VtRender lowers the name and dispatches", render_dispatches_by_lowered_name);
    run("paragraphs in each alignment draw inside their box", paragraphs_in_each_alignment_draw_inside_their_box);
    run("paragraphs at 30, 90, 180 and 270 degrees turn as one body inside the turned rectangle",
        rotated_paragraphs_turn_as_one_body);
    run("USECPU in the registry is honoured, and every index decodes like the generic fill",
        usecpu_in_the_registry_is_honoured);
    run("comment buffer on an inaccessible page gives -30", comment_buffer_on_an_inaccessible_page_gives_minus_30);
    run("DIB on a read-only page gives -1 and the record closes",
        dib_on_a_read_only_page_gives_minus_1_and_the_record_closes);
    run("repeated rendering leaves no graphics objects", repeated_rendering_leaves_no_graphics_objects);
    run("after FreeLibrary the host's C++ throw, OutputDebugStringA and RaiseException go on normally",
        an_unloaded_library_leaves_the_hosts_exceptions_alone);

    // The exit code is 0 only when every test passed.
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
