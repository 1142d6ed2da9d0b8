/* A small host of vantorel.dll: draws a JPEG, a BMP, a metafile and a justified
 * paragraph into one picture and saves it as a 24-bit BMP file.
 *
 *   host OUT.bmp PICTURE.jpg PICTURE.bmp PICTURE.wmf ["paragraph text"]
 *
 * Build it with the package alone, e.g. with mingw-w64 for the 32-bit library:
 *   i686-w64-mingw32-gcc host.c -I PACKAGE/include PACKAGE/lib/vantorel.lib -lgdi32 -o host.exe
 * and put PACKAGE/bin/vantorel.dll beside host.exe. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <vantorel/vantorel.h>

#define WIDTH 640
#define HEIGHT 480

/* Writes the canvas (top row first, 0x00RRGGBB pixels) as a bottom-up 24-bit BMP. */
static int save_bmp(const char* path, const DWORD* pixels) {
    BITMAPFILEHEADER file;
    BITMAPINFOHEADER info;
    unsigned char row[WIDTH * 3];
    FILE* out = fopen(path, "wb");
    int x, y;
    if (out == NULL) return 0;
    memset(&file, 0, sizeof file);
    memset(&info, 0, sizeof info);
    file.bfType = 0x4D42; /* "BM" */
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + sizeof row * HEIGHT;
    info.biSize = sizeof info;
    info.biWidth = WIDTH;
    info.biHeight = HEIGHT;
    info.biPlanes = 1;
    info.biBitCount = 24;
    fwrite(&file, sizeof file, 1, out);
    fwrite(&info, sizeof info, 1, out);
    for (y = HEIGHT - 1; y >= 0; --y) {
        for (x = 0; x < WIDTH; ++x) {
            DWORD c = pixels[y * WIDTH + x];
            row[x * 3 + 0] = (unsigned char)c;
            row[x * 3 + 1] = (unsigned char)(c >> 8);
            row[x * 3 + 2] = (unsigned char)(c >> 16);
        }
        fwrite(row, sizeof row, 1, out);
    }
    return fclose(out) == 0;
}

int main(int argc, char** argv) {
    const RECT jpeg_cell = {10, 10, 310, 230}, bmp_cell = {330, 10, 630, 230};
    const RECT metafile_cell = {10, 240, 310, 460}, text_box = {330, 240, 630, 460};
    BITMAPINFO info;
    PARAGRAPH_FONT font;
    DWORD* pixels = NULL;
    HDC dc;
    HBITMAP canvas;
    HGDIOBJ previous;
    int i, failures = 0;

    if (argc < 5) {
        fprintf(stderr, "usage: %s OUT.bmp PICTURE.jpg PICTURE.bmp PICTURE.wmf [text]\n", argv[0]);
        return 2;
    }

    /* A white 32-bit canvas in a memory device context. */
    dc = CreateCompatibleDC(NULL);
    memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = WIDTH;
    info.bmiHeader.biHeight = -HEIGHT; /* top row first */
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    canvas = CreateDIBSection(dc, &info, DIB_RGB_COLORS, (void**)&pixels, NULL, 0);
    if (canvas == NULL) return 1;
    previous = SelectObject(dc, canvas);
    for (i = 0; i < WIDTH * HEIGHT; ++i) pixels[i] = 0xFFFFFF;

    /* A JPEG decoded once and held, then painted (as often as wanted) and freed.
     * The renderers below load, paint and free in one call; they report success
     * even when the file cannot be read, and then draw nothing. */
    if (!VtLoadJPG(argv[2])) {
        fprintf(stderr, "cannot load %s\n", argv[2]);
        ++failures;
    }
    VtPaintJPG(dc, &jpeg_cell);
    VtFreeJPG(0);
    VtRenderBMP(dc, &bmp_cell, argv[3]);
    VtRenderWMF(dc, &metafile_cell, argv[4]);

    memset(&font, 0, sizeof font);
    strcpy(font.face_name, "Tahoma");
    font.height = 18;
    font.weight = FW_NORMAL;
    font.smooth = 1;
    font.color = RGB(20, 40, 140);
    font.angle = 0.0;
    VtTextParagraph(dc,
                    argc > 5 ? argv[5]
                             : "This paragraph is word-wrapped into its box and justified: every line but "
                               "the last reaches both edges.",
                    &text_box, font, VT_ALIGN_JUSTIFY, 1.0);

    GdiFlush();
    if (!save_bmp(argv[1], pixels)) {
        fprintf(stderr, "cannot write %s\n", argv[1]);
        ++failures;
    }
    SelectObject(dc, previous);
    DeleteObject(canvas);
    DeleteDC(dc);
    return failures == 0 ? 0 : 1;
}
