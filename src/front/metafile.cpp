// Playing a metafile into a rectangle. The platform parses and draws both kinds;
// this routine only chooses the kind, maps the rectangle and leaves the host's
// device-context state as it found it. An old-style metafile that does not map
// itself onto the rectangle is first recorded into an enhanced one, whose
// frame the platform fits to the drawing, and that is stretched to the
// rectangle like any enhanced metafile.
#include <cstdlib>

#include "codec/codec.h"
#include "front/front.h"
#include "platform/files.h"

namespace vantorel {

namespace {

// Most .wmf files start with a 22-byte "placeable" header that carries the
// picture's bounding box; the platform's metafile reader rejects it, so those
// files are read here and the records after the header are handed over.
// Files without it are read here too, to see whether they set a window.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr uint32_t kPlaceableHeaderSize = 22;
constexpr size_t kLargestMetafile = 64u << 20;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
int16_t le16s(const uint8_t* p) { return static_cast<int16_t>(le16(p)); }
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Reads a whole file (up to kLargestMetafile bytes) into a block the caller
// frees with codec_free; null when it cannot be read or is too large.
uint8_t* read_whole_file(const char* name, size_t* size) {
    platform::FileHandle file = platform::open_file(name, false);
    if (file == nullptr) return nullptr;
    size_t capacity = 64 * 1024;
    size_t used = 0;
    uint8_t* data = static_cast<uint8_t*>(codec_alloc(capacity));
    bool ok = data != nullptr;
    while (ok) {
        if (used == capacity) {
            if (capacity >= kLargestMetafile) {
                ok = false;
                break;
            }
            uint8_t* bigger = static_cast<uint8_t*>(codec_alloc(capacity * 2));
            if (bigger == nullptr) {
                ok = false;
                break;
            }
            g_copy_bytes(bigger, data, used);
            codec_free(data);
            data = bigger;
            capacity *= 2;
        }
        uint32_t done = 0;
        if (!platform::read_file(file, data + used, static_cast<uint32_t>(capacity - used), &done)) ok = false;
        if (!ok || done == 0) break;
        used += done;
    }
    platform::close_file(file);
    if (!ok) {
        codec_free(data);
        return nullptr;
    }
    *size = used;
    return data;
}

bool is_placeable(const uint8_t* data, size_t size) {
    return size > kPlaceableHeaderSize && le32(data) == kPlaceableKey;
}

// Whether the records of an old-style metafile (its own 9-word header first)
// set a window extent of their own, which maps the picture onto whatever
// viewport it is played into. A record whose size runs past the data ends the
// walk: what cannot be read counts as absent.
bool sets_own_window(const uint8_t* data, size_t size) {
    constexpr uint16_t kSetWindowExt = 0x020C;
    if (size < 18) return false;
    size_t at = static_cast<size_t>(le16(data + 2)) * 2;
    while (at <= size && size - at >= 6) {
        const uint32_t words = le32(data + at);
        const uint16_t function = le16(data + at + 4);
        if (function == 0) break;  // the end record
        if (function == kSetWindowExt) return true;
        if (words < 3 || words > (size - at) / 2) break;
        at += static_cast<size_t>(words) * 2;
    }
    return false;
}

// Plays an old-style metafile into a new enhanced metafile whose frame the
// platform makes just large enough for what the records draw, so that playing
// that into a rectangle fits the whole drawing to it. A placeable file's box
// (width by height, 0 when unknown) becomes the recording's viewport, one unit
// per unit of the box: the records' own window maps onto it, as it would onto
// the rectangle, without shrinking the drawing to a few device units first.
platform::GraphicsHandle record_fitted(platform::GraphicsHandle metafile, int32_t box_width, int32_t box_height) {
    HDC recording = platform::create_enh_metafile();
    if (recording == nullptr) return nullptr;
    if (box_width > 0 && box_height > 0) {
        platform::set_map_mode(recording, platform::GFX_MM_ANISOTROPIC);
        platform::set_window_ext(recording, box_width, box_height);
        platform::set_viewport_ext(recording, box_width, box_height);
    }
    platform::play_metafile(recording, metafile);
    return platform::close_enh_metafile(recording);
}

}  // namespace

bool PlayMetafileFile(HDC dc, const RECT* rect, const char* name) {
    if (rect == nullptr) return true;  // nowhere to draw
    const int32_t width = static_cast<int32_t>(0u + rect->right - rect->left);
    const int32_t height = static_cast<int32_t>(0u + rect->bottom - rect->top);

    platform::GraphicsHandle enhanced = platform::get_enh_metafile(name);
    platform::GraphicsHandle plain = nullptr;
    // Old-style metafiles are drawn whole, fitted to the rectangle, unless their
    // records set a window of their own: a placeable file's records often draw
    // beyond the box its header gives, and a file without a window would be
    // drawn at its own coordinates, wherever they lie.
    bool fitted = false;
    if (enhanced == nullptr) {
        plain = platform::get_metafile(name);
        size_t size = 0;
        uint8_t* data = read_whole_file(name, &size);
        if (data != nullptr) {
            int32_t box_width = 0, box_height = 0;
            if (plain == nullptr && is_placeable(data, size)) {
                box_width = std::abs(le16s(data + 10) - le16s(data + 6));
                box_height = std::abs(le16s(data + 12) - le16s(data + 8));
                plain = platform::set_metafile_bits(static_cast<uint32_t>(size - kPlaceableHeaderSize),
                                                    data + kPlaceableHeaderSize);
                fitted = plain != nullptr;
            } else if (plain != nullptr) {
                fitted = !sets_own_window(data, size);
            }
            codec_free(data);
            if (fitted) {
                enhanced = record_fitted(plain, box_width, box_height);
                platform::delete_metafile(plain);
                plain = nullptr;
            }
        }
    }

    const int32_t saved = platform::save_dc(dc);
    // Whatever a fitted drawing's pens reach beyond its frame stays inside the
    // rectangle; the clip, set in the host's own coordinates, goes with the rest
    // of the state at the restore.
    if (fitted) platform::intersect_clip_rect(dc, rect->left, rect->top, rect->right, rect->bottom);
    // One logical unit per device unit, origin at the rectangle's top-left corner.
    platform::set_map_mode(dc, platform::GFX_MM_ANISOTROPIC);
    platform::set_window_ext(dc, width, height);
    platform::set_viewport_ext(dc, width, height);
    platform::set_viewport_org(dc, rect->left, rect->top);
    platform::set_window_org(dc, rect->left, rect->top);

    if (enhanced != nullptr || fitted) {
        platform::play_enh_metafile(dc, enhanced, rect);
        platform::restore_dc(dc, saved);
        platform::delete_enh_metafile(enhanced);
    } else {
        platform::play_metafile(dc, plain);
        platform::restore_dc(dc, saved);
        platform::delete_metafile(plain);
    }
    return true;
}

}  // namespace vantorel
