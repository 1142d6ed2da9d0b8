// Upsampling and colour conversion for the layouts no fixed member serves.
//
// The general writer enlarges one component of the MCU at a time into the 32x32
// component plane (by replication, or by the triangle filter when the caller asks
// for smoothing) and stores the plane into that component's DIB channel. A pass
// over the placed pixels then turns Y, Cb, Cr bytes into colour where the
// request needs it. The same conversion runs once over the whole DIB for
// multi-scan images, whose components arrive in separate passes.
//
// The in-place passes use the in-place green form of pixel_arithmetic.h, whose
// folded forms are proved here once for every sample.
#include <algorithm>

#include "codec/decoder/decoder.h"
#include "codec/decoder/pixel_arithmetic.h"
#include "codec/decoder/reduced_sizes.h"
#include "codec/request_kind.h"

namespace vantorel {

static_assert(pixel::red_and_blue_forms_hold());
static_assert(pixel::green_forms_hold(0, 32));
static_assert(pixel::green_forms_hold(32, 64));
static_assert(pixel::green_forms_hold(64, 96));
static_assert(pixel::green_forms_hold(96, 128));
static_assert(pixel::green_forms_hold(128, 160));
static_assert(pixel::green_forms_hold(160, 192));
static_assert(pixel::green_forms_hold(192, 224));
static_assert(pixel::green_forms_hold(224, 256));

namespace {

using pixel::low_byte;

constexpr int32_t PLANE_STRIDE = 32;

uint8_t* offset_address(uint8_t* base, intptr_t bytes) {
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(bytes));
}

// Places an MCU of w x h pixels, its address going to source->mcu_out_ptr.
JPEG_STATUS place(JPEG_PROPERTIES* props, BYTE_SOURCE* source, int32_t w, int32_t h, int32_t col, int32_t row,
                  MCU_RECT* clip) {
    if (props->output_start == nullptr || props->dib_channels < 1) return STATUS_INVALID_PROPERTIES;
    const MCU_RECT region{props->roi_left, props->roi_top, props->roi_right, props->roi_bottom};
    return place_mcu(&region, w, h, col, row, props->dib_channels, props->dib_stride, props->output_start,
                     props->dib_width, props->dib_height, &source->mcu_out_ptr, clip);
}

bool sampling_in_range(const FRAME_INFO& frame) {
    return frame.max_h_sampling >= 1 && frame.max_h_sampling <= 4 && frame.max_v_sampling >= 1 &&
           frame.max_v_sampling <= 4;
}

bool block_size_ok(int32_t n) { return n == 8 || n == 4 || n == 2 || n == 1; }

// Two bytes a pixel: luminance in the first, and in the second Cb for the even
// columns of the picture and Cr for the odd ones.
bool packed_layout(const JPEG_PROPERTIES* props) { return props->dib_color == CS_YCBCR && props->dib_channels == 2; }

// Whether frame component `channel` has bytes of its own in the pixel.
bool channel_shown(const JPEG_PROPERTIES* props, int32_t channel) {
    return channel < props->dib_channels || (packed_layout(props) && channel == 2);
}

// The pixel byte of channel `channel`: an RGB stream fills a BGR pixel from
// byte 2 backwards.
int32_t channel_byte_of(const JPEG_PROPERTIES* props, int32_t channel) {
    return props->dib_color == CS_BGR && props->jpeg_color == CS_RGB ? 2 - channel : channel;
}

// The channels no component fills, from channel `first` on: the fourth byte of
// a four-byte pixel, say.
void write_remaining_channels(const JPEG_PROPERTIES* props, int32_t first, const uint8_t* plane, const MCU_RECT& clip,
                              uint8_t* out) {
    if (props->dib_color == CS_OTHER && props->jpeg_color == CS_OTHER) return;
    for (int32_t ch = first; ch < props->dib_channels; ++ch)
        write_component_plane(props, ch, channel_byte_of(props, ch), plane, clip, out);
}

// ---------------------------------------------------------------------------
// Filling the component plane
// ---------------------------------------------------------------------------

// One component of the MCU as the plane fillers read it: its first block, its
// blocks across and down, the samples per block side (the block size of the
// request times the component's transform factor) and the whole-number part
// of its enlargement.
struct PLANE_SOURCE {
    const int16_t* blocks;
    int32_t across, down;
    int32_t size;
    int32_t fx, fy;
};

// Enlarges the component to w x ht pixels. For whole-number ratios every pixel
// takes the sample fx x fy replication gives it. Other ratios (3 against 4,
// say) still define every pixel of the MCU, so nothing undefined reaches the
// DIB: at full scale each pixel takes the sample whose area covers it, at
// reduced scale the replicated part is followed by copies of its last column
// and row (both as they have always been).
void replicate_component(const PLANE_SOURCE& c, int32_t w, int32_t ht, bool full_scale, uint8_t* plane) {
    const int32_t samples_x = c.across * c.size, samples_y = c.down * c.size;
    const int32_t covered_w = samples_x * c.fx < w ? samples_x * c.fx : w;
    const int32_t covered_h = samples_y * c.fy < ht ? samples_y * c.fy : ht;
    int32_t col_offset[PLANE_STRIDE];
    int32_t row_offset[PLANE_STRIDE];
    for (int32_t px = 0; px < w; ++px) {
        const int32_t sx = full_scale ? px * samples_x / w : (px < covered_w ? px : covered_w - 1) / c.fx;
        col_offset[px] = (sx / c.size) * 64 + sx % c.size;
    }
    for (int32_t py = 0; py < ht; ++py) {
        const int32_t sy = full_scale ? py * samples_y / ht : (py < covered_h ? py : covered_h - 1) / c.fy;
        row_offset[py] = (sy / c.size) * c.across * 64 + (sy % c.size) * 8;
    }
    for (int32_t py = 0; py < ht; ++py) {
        const int16_t* src = c.blocks + row_offset[py];
        uint8_t* out = plane + py * PLANE_STRIDE;
        for (int32_t px = 0; px < w; ++px) out[px] = low_byte(src[col_offset[px]]);
    }
}

// Sample (r, c) of a block's surroundings, r and c from -1 to 8. A missing
// neighbour is replaced by the nearest sample that exists.
int32_t neighbourhood_sample(const NEIGHBOURS& n, int32_t r, int32_t c) {
    int32_t dy = r < 0 ? 0 : r > 7 ? 2 : 1;
    int32_t dx = c < 0 ? 0 : c > 7 ? 2 : 1;
    if (n.block[dy][1] == nullptr) dy = 1, r = r < 0 ? 0 : r > 7 ? 7 : r;
    if (n.block[dy][dx] == nullptr) dx = 1, c = c < 0 ? 0 : c > 7 ? 7 : c;
    return low_byte(n.block[dy][dx][((r + 8) % 8) * 8 + (c + 8) % 8]);
}

// 2 x 1 triangle filter on a block of n x n samples: the sample left of a row
// is the last one of the same row of the block to the left, the one right of
// it the first one of the block to the right, or the row's own end sample
// where there is no such block.
void triangle_2x1(const NEIGHBOURS& nb, int32_t n, uint8_t* plane) {
    const int16_t* self = nb.block[1][1];
    for (int32_t r = 0; r < n; ++r) {
        int32_t s[10];
        for (int32_t k = 0; k < n; ++k) s[k + 1] = low_byte(self[8 * r + k]);
        s[0] = nb.block[1][0] != nullptr ? low_byte(nb.block[1][0][8 * r + n - 1]) : s[1];
        s[n + 1] = nb.block[1][2] != nullptr ? low_byte(nb.block[1][2][8 * r]) : s[n];
        uint8_t* out = plane + r * PLANE_STRIDE;
        for (int32_t k = 0; k < n; ++k) {
            out[2 * k] = static_cast<uint8_t>(pixel::triangle_even(s[k + 1], s[k]));
            out[2 * k + 1] = static_cast<uint8_t>(pixel::triangle_odd(s[k + 1], s[k + 2]));
        }
    }
}

// 2 x 2 triangle filter on an 8 x 8 block (full scale only).
void triangle_2x2(const NEIGHBOURS& n, uint8_t* plane) {
    int32_t s[10][10];
    for (int32_t r = -1; r <= 8; ++r)
        for (int32_t c = -1; c <= 8; ++c) s[r + 1][c + 1] = neighbourhood_sample(n, r, c);
    for (int32_t r = 0; r < 8; ++r) {
        uint8_t* top = plane + (2 * r) * PLANE_STRIDE;
        uint8_t* bottom = top + PLANE_STRIDE;
        for (int32_t k = 0; k < 8; ++k) {
            const int32_t c = s[r + 1][k + 1], l = s[r + 1][k], rt = s[r + 1][k + 2];
            const int32_t u = s[r][k + 1], d = s[r + 2][k + 1];
            top[2 * k] = static_cast<uint8_t>(pixel::triangle_2x2(c, l, u, s[r][k], pixel::LEFT_BIAS));
            top[2 * k + 1] = static_cast<uint8_t>(pixel::triangle_2x2(c, rt, u, s[r][k + 2], pixel::RIGHT_BIAS));
            bottom[2 * k] = static_cast<uint8_t>(pixel::triangle_2x2(c, l, d, s[r + 2][k], pixel::LEFT_BIAS));
            bottom[2 * k + 1] = static_cast<uint8_t>(pixel::triangle_2x2(c, rt, d, s[r + 2][k + 2], pixel::RIGHT_BIAS));
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The general writer, for every block size
// ---------------------------------------------------------------------------

JPEG_STATUS write_general(JPEG_PROPERTIES* props, BYTE_SOURCE* source, const SCAN_INFO* scan, int32_t col,
                          int32_t row, int32_t n, int32_t simple_sampling, bool frame_form) {
    const FRAME_INFO& frame = props->frame;
    if (!sampling_in_range(frame) || frame.components == nullptr || !block_size_ok(n))
        return STATUS_INVALID_PROPERTIES;
    const int32_t max_h = frame.max_h_sampling;
    const int32_t max_v = frame.max_v_sampling;
    MCU_COMPONENT comps[4];
    const int32_t count = describe_mcu_components(props, scan, frame_form, comps);
    if (count == 0) return STATUS_INVALID_PROPERTIES;
    for (int32_t i = 0; i < count; ++i)
        if (comps[i].h_samp > max_h || comps[i].v_samp > max_v) return STATUS_INVALID_PROPERTIES;

    // A one-component scan's MCU is one block, spread over the pixels the
    // component's sampling gives it.
    const bool one_component = !frame_form && count == 1 && scan->component_count == 1;
    if (one_component && !channel_shown(props, comps[0].frame_index)) return STATUS_SUCCESS;
    const int32_t w = one_component ? n * (max_h / comps[0].h_samp) : n * max_h;
    const int32_t ht = one_component ? n * (max_v / comps[0].v_samp) : n * max_v;

    MCU_RECT clip{};
    const JPEG_STATUS placed = place(props, source, w, ht, col, row, &clip);
    if (placed != STATUS_SUCCESS) return placed;
    uint8_t* out = source->mcu_out_ptr;

    // Each component fills the channel of its place in the frame, whichever
    // scan brings it and whichever components come with it.
    int32_t limit = count;
    if (frame_form && props->jpeg_color == CS_GRAY && limit > 1) limit = 1;

    // The triangle filter: 2 x 1 at every scale above 1/8 with the neighbours
    // across the MCU's sides from the ring, 2 x 2 at full scale only. The packed
    // layout keeps the chroma samples as they are.
    const bool filter = props->upsample_filter == 1 && !packed_layout(props);
    SMOOTH_RING_VIEW view;
    const SMOOTH_RING_VIEW* ring = filter && view_smooth_ring(props, &view) ? &view : nullptr;
    uint8_t* plane = props->component_plane;
    for (int32_t i = 0; i < limit; ++i) {
        const MCU_COMPONENT& comp = comps[i];
        if (!channel_shown(props, comp.frame_index)) continue;
        const int16_t* blocks = props->mcu_buffer + 64 * comp.first_block;
        // A subsampled component may have been transformed k times larger than
        // n (the output step asks the same question); it is then enlarged by
        // only what is left of its ratio.
        const int32_t k = reduced_transform_factor(props, comp.h_samp, comp.v_samp, n, simple_sampling);
        const int32_t fx = max_h / comp.h_samp / k > 0 ? max_h / comp.h_samp / k : 1;
        const int32_t fy = max_v / comp.v_samp / k > 0 ? max_v / comp.v_samp / k : 1;
        if (filter && max_h == 2 && max_v == 1 && n > 1 && k == 1 && fx == 2 && fy == 1) {
            triangle_2x1(find_neighbours(props, ring, blocks, comp.first_block, col, row, false), n, plane);
        } else if (filter && n == 8 && max_h == 2 && max_v == 2 && fx == 2 && fy == 2 && comp.block_count == 1) {
            triangle_2x2(find_neighbours(props, ring, blocks, comp.first_block, col, row, true), plane);
        } else {
            const PLANE_SOURCE source_blocks{blocks,           one_component ? 1 : comp.h_samp,
                                             one_component ? 1 : comp.v_samp, n * k, fx, fy};
            replicate_component(source_blocks, w, ht, n == 8, plane);
        }
        write_component_plane(props, comp.frame_index, channel_byte_of(props, comp.frame_index), plane, clip, out);
    }

    // Channels no component fills. A multi-scan image fills them once, with the
    // frame's last component, whichever scan brings it.
    if (props->multi_scan != 1) {
        write_remaining_channels(props, limit < props->dib_channels ? limit : props->dib_channels, plane, clip, out);
        return STATUS_SUCCESS;
    }
    for (int32_t i = 0; i < count; ++i)
        if (comps[i].frame_index == frame.component_count - 1)
            write_remaining_channels(props, frame.component_count, plane, clip, out);
    return STATUS_SUCCESS;
}

void write_component_plane(const JPEG_PROPERTIES* props, int32_t channel, int32_t channel_byte,
                           const uint8_t* plane, const MCU_RECT& clip, uint8_t* mcu_out) {
    const int32_t bpp = props->dib_channels;
    const COLOR_SPACE d = props->dib_color;
    const COLOR_SPACE j = props->jpeg_color;
    if (packed_layout(props) && (channel == 1 || channel == 2)) {
        // Chrominance goes to the second byte: Cb to the even columns, Cr to the
        // odd ones. A chroma-carrying MCU of a packed picture starts at an even
        // column, so a column's parity in the MCU is its parity in the picture;
        // Cr is written only where its odd column is visible, so an odd-width DIB
        // keeps its row end untouched.
        const int32_t parity = channel - 1;
        for (int32_t y = clip.top; y < clip.bottom; ++y) {
            uint8_t* row = offset_address(mcu_out, y * props->dib_stride);
            const uint8_t* src = plane + y * PLANE_STRIDE;
            for (int32_t x = clip.left; x < clip.right; ++x)
                if ((x & 1) == parity) row[2 * static_cast<intptr_t>(x) + 1] = src[x];
        }
        return;
    }
    if (channel >= bpp && d != CS_YCBCR) return;
    // Every byte written lies inside the pixel, whatever channel number arrives.
    if (channel_byte < 0 || channel_byte >= bpp) return;

    enum { PLAIN, FILL_255, GREY_SPREAD } mode = PLAIN;
    int32_t spread = 0;
    if (j == CS_GRAY && (d == CS_QUAD || d == CS_RGB || d == CS_BGR)) {
        // A grey sample fills the colour bytes of the pixel (and 255 after them for
        // a four-byte pixel) in one go, from the first channel only.
        if (channel_byte != 0) return;
        mode = GREY_SPREAD;
        spread = bpp < 3 ? bpp : 3;
    } else if ((j == CS_YCBCR || j == CS_RGB) && d == CS_QUAD && channel >= 3) {
        mode = FILL_255;
    }
    const bool alpha = mode == GREY_SPREAD && d == CS_QUAD && bpp >= 4;

    for (int32_t y = clip.top; y < clip.bottom; ++y) {
        uint8_t* row = offset_address(mcu_out, y * props->dib_stride);
        const uint8_t* src = plane + y * PLANE_STRIDE;
        for (int32_t x = clip.left; x < clip.right; ++x) {
            uint8_t* p = row + static_cast<intptr_t>(x) * bpp;
            if (mode == PLAIN) {
                p[channel_byte] = src[x];
            } else if (mode == FILL_255) {
                p[channel_byte] = 255;
            } else {
                for (int32_t b = 0; b < spread; ++b) p[b] = src[x];
                if (alpha) p[3] = 255;
            }
        }
    }
}

// A sequential MCU carries its scan's components; without a described scan
// the frame's stand in.
JPEG_STATUS output_sequential_general(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row) {
    const SCAN_INFO* scan = props->current_scan;
    const bool from_scan = scan != nullptr && scan->components != nullptr && scan->component_count >= 1;
    return write_general(props, &props->source, scan, mcu_col, mcu_row, 8, 0, !from_scan);
}

JPEG_STATUS output_progressive_general(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row) {
    return write_general(props, &props->source, nullptr, mcu_col, mcu_row, 8, 0, true);
}

JPEG_STATUS convert_general(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row) {
    const JPEG_STATUS status = props->progressive_scans != 0 ? output_progressive_general(props, mcu_col, mcu_row)
                                                              : output_sequential_general(props, mcu_col, mcu_row);
    convert_in_place(props, mcu_col, mcu_row);
    return status;
}

JPEG_STATUS convert_in_place(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row) {
    return convert_in_place(props, &props->source, mcu_col, mcu_row, 8);
}

JPEG_STATUS convert_in_place(JPEG_PROPERTIES* props, BYTE_SOURCE* source, int32_t mcu_col, int32_t mcu_row,
                             int32_t n) {
    const COLOR_SPACE d = props->dib_color;
    const COLOR_SPACE j = props->jpeg_color;
    const int32_t bpp = props->dib_channels;
    if (d != CS_RGB && d != CS_BGR && d != CS_QUAD) return STATUS_SUCCESS;
    // The pass reads three bytes of every pixel; narrower pixels have nothing to convert.
    if (bpp < 3) return STATUS_SUCCESS;
    if (bpp != 3 && j != CS_YCC_QUAD && j != CS_YCBCR) return STATUS_SUCCESS;
    if (!sampling_in_range(props->frame) || !block_size_ok(n)) return STATUS_INVALID_PROPERTIES;
    MCU_RECT clip{};
    const JPEG_STATUS placed =
        place(props, source, n * props->frame.max_h_sampling, n * props->frame.max_v_sampling, mcu_col, mcu_row, &clip);
    if (placed != STATUS_SUCCESS) return placed;
    uint8_t* out = source->mcu_out_ptr;
    const bool bgr = bpp == 3 && d == CS_BGR;
    const bool invert = bpp != 3 && j == CS_YCC_QUAD;
    for (int32_t y = clip.top; y < clip.bottom; ++y) {
        uint8_t* row = offset_address(out, y * props->dib_stride);
        for (int32_t x = clip.left; x < clip.right; ++x) {
            uint8_t* p = row + static_cast<intptr_t>(x) * bpp;
            const pixel::RGB c = pixel::convert_in_place(p[0], p[1], p[2]);
            if (bgr) {
                p[0] = c.b, p[1] = c.g, p[2] = c.r;
            } else if (invert) {
                p[0] = static_cast<uint8_t>(255 - c.r), p[1] = static_cast<uint8_t>(255 - c.g);
                p[2] = static_cast<uint8_t>(255 - c.b);
            } else {
                p[0] = c.r, p[1] = c.g, p[2] = c.b;
            }
        }
    }
    return STATUS_SUCCESS;
}

// The scans of a multi-scan image requested in the packed layout: the general
// writer puts each component's samples at its bytes of the pixel pair,
// whichever components a scan carries and in whatever order the scans come.
JPEG_STATUS output_ycc_scan(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row) {
    if (!packed_layout(props)) return STATUS_INVALID_PROPERTIES;
    return output_sequential_general(props, mcu_col, mcu_row);
}

JPEG_STATUS copy_general(JPEG_PROPERTIES* props, int32_t mcu_col, int32_t mcu_row) {
    return copy_general(props, &props->source, mcu_col, mcu_row, 8);
}

// Plain copy of 1x1-sampled components, one component per channel; missing
// channels of a four-byte pixel become 255 and a grey sample fills the colour
// bytes.
JPEG_STATUS copy_general(JPEG_PROPERTIES* props, BYTE_SOURCE* source, int32_t mcu_col, int32_t mcu_row, int32_t n) {
    const FRAME_INFO& frame = props->frame;
    if (frame.components == nullptr || !block_size_ok(n)) return STATUS_INVALID_PROPERTIES;
    MCU_RECT clip{};
    const JPEG_STATUS placed = place(props, source, n, n, mcu_col, mcu_row, &clip);
    if (placed != STATUS_SUCCESS) return placed;
    uint8_t* out = source->mcu_out_ptr;
    const int32_t bpp = props->dib_channels;
    const bool reversed = props->dib_color == CS_BGR && props->jpeg_color == CS_RGB;
    const bool grey = props->jpeg_color == CS_GRAY;
    const int32_t step = reversed ? -1 : 1;
    int32_t channel_byte = reversed ? 2 : 0;
    int32_t block_offset = 0;
    for (int32_t ch = 0; ch < bpp; ++ch, channel_byte += step) {
        const bool has_component = ch < frame.component_count;
        const int32_t component_offset = block_offset;
        if (has_component)
            block_offset += frame.components[ch].h_samp * frame.components[ch].v_samp;
        if (channel_byte < 0 || channel_byte >= bpp) continue;
        enum { NOTHING, SAMPLE, PREVIOUS, FILL_255 } mode = NOTHING;
        if (grey && ch >= 1) {
            mode = ch <= 2 ? PREVIOUS : FILL_255;
            if (mode == PREVIOUS && (channel_byte - step < 0 || channel_byte - step >= bpp)) continue;
        } else if (has_component) {
            if (component_offset >= MAX_MCU_BLOCKS) continue;
            mode = SAMPLE;
        } else if (ch == 3 && props->dib_color == CS_QUAD) {
            mode = FILL_255;
        }
        if (mode == NOTHING) continue;
        const int16_t* samples = props->mcu_buffer + component_offset * 64;
        for (int32_t y = clip.top; y < clip.bottom; ++y) {
            uint8_t* row = offset_address(out, y * props->dib_stride);
            for (int32_t x = clip.left; x < clip.right; ++x) {
                uint8_t* p = row + static_cast<intptr_t>(x) * bpp + channel_byte;
                if (mode == SAMPLE)
                    *p = static_cast<uint8_t>(samples[y * 8 + x]);
                else if (mode == PREVIOUS)
                    *p = *(p - step);
                else
                    *p = 255;
            }
        }
    }
    return STATUS_SUCCESS;
}

namespace {

// The components a multi-scan image never received (its stream ended first)
// are rendered as scans of zero coefficients render them: every sample 128,
// stored into the component's channel the way its scan would have stored it,
// with the channels the frame's last component fills. The pixels are those of
// the picture inside the DIB and the region, in 32 x 32 tiles starting at even
// picture columns (the packed layout tells Cb from Cr by a column's parity).
void fill_missing_components(JPEG_PROPERTIES* props) {
    const FRAME_INFO& frame = props->frame;
    const int32_t count = frame.component_count;
    if (count < 1 || count > 4 || props->output_start == nullptr || props->dib_channels < 1) return;
    uint32_t missing = 0;
    for (int32_t c = 0; c < count; ++c)
        if ((props->received_components & (1u << c)) == 0) missing |= 1u << c;
    if (missing == 0) return;

    // The picture at the request's scale, the DIB and the region, in picture
    // coordinates; the DIB's first pixel is the region's (0, 0 without one).
    const int64_t scale = request_kind(props->io_mode).scale;
    const int64_t dib_rows = props->dib_height < 0 ? -static_cast<int64_t>(props->dib_height) : props->dib_height;
    const int64_t origin_x = props->roi_left, origin_y = props->roi_top;
    const bool region = props->roi_left != 0 || props->roi_top != 0 || props->roi_right != 0 || props->roi_bottom != 0;
    const int64_t left = origin_x > 0 ? origin_x : 0, top = origin_y > 0 ? origin_y : 0;
    int64_t right = std::min<int64_t>((static_cast<int64_t>(frame.width) + scale - 1) / scale,
                                      origin_x + props->dib_width);
    int64_t bottom = std::min<int64_t>((static_cast<int64_t>(frame.height) + scale - 1) / scale, origin_y + dib_rows);
    if (region) {
        right = std::min<int64_t>(right, props->roi_right);
        bottom = std::min<int64_t>(bottom, props->roi_bottom);
    }
    if (left >= right || top >= bottom) return;

    uint8_t* plane = props->component_plane;
    for (int32_t i = 0; i < PLANE_STRIDE * PLANE_STRIDE; ++i) plane[i] = 128;
    for (int64_t ty = top; ty < bottom; ty += PLANE_STRIDE) {
        for (int64_t tx = left & ~int64_t{1}; tx < right; tx += PLANE_STRIDE) {
            const MCU_RECT clip{static_cast<int32_t>(std::max<int64_t>(left - tx, 0)), 0,
                                static_cast<int32_t>(std::min<int64_t>(right - tx, PLANE_STRIDE)),
                                static_cast<int32_t>(std::min<int64_t>(bottom - ty, PLANE_STRIDE))};
            // The tile's first pixel may lie one column left of the DIB; the clip
            // keeps every byte written inside it.
            uint8_t* out = offset_address(props->output_start,
                                          static_cast<intptr_t>((tx - origin_x) * props->dib_channels) +
                                              static_cast<intptr_t>(ty - origin_y) * props->dib_stride);
            for (int32_t c = 0; c < count; ++c) {
                if ((missing & (1u << c)) == 0) continue;
                if (channel_shown(props, c)) write_component_plane(props, c, channel_byte_of(props, c), plane, clip, out);
                if (c == count - 1) write_remaining_channels(props, count, plane, clip, out);
            }
        }
    }
}

}  // namespace

void finish_multi_scan_image(JPEG_PROPERTIES* props) {
    if (props->multi_scan != 1 || props->progressive_scans != 0 || props->coef_output != nullptr) return;
    fill_missing_components(props);
    if (props->needs_color_conversion != 0) apply_deferred_color_conversion(props);
}

// Converts a finished multi-scan DIB from Y, Cb, Cr bytes to colour. The rows
// are those of the region (or the whole DIB) but never more than the DIB holds,
// and they are counted from the first image row, wherever the DIB keeps it.
void apply_deferred_color_conversion(JPEG_PROPERTIES* props) {
    const COLOR_SPACE d = props->dib_color;
    const COLOR_SPACE j = props->jpeg_color;
    const int32_t bpp = props->dib_channels;
    if (d != CS_RGB && d != CS_BGR && d != CS_QUAD) return;
    if (props->needs_color_conversion == 0 || props->output_start == nullptr) return;
    if (bpp != 3 && bpp != 4) return;
    if (bpp == 4 && j != CS_YCBCR && j != CS_YCC_QUAD) return;

    const int64_t dib_rows = props->dib_height < 0 ? -static_cast<int64_t>(props->dib_height) : props->dib_height;
    int64_t rows = props->roi_bottom != props->roi_top
                       ? static_cast<int64_t>(props->roi_bottom) - props->roi_top
                       : dib_rows;
    if (rows > dib_rows) rows = dib_rows;
    int64_t columns = static_cast<int64_t>(props->roi_right) - props->roi_left;
    if (columns == 0) columns = props->dib_width;
    if (columns > props->dib_width) columns = props->dib_width;
    if (rows <= 0 || columns <= 0) return;

    for (int64_t r = rows - 1; r >= 0; --r) {
        uint8_t* row = offset_address(props->output_start, static_cast<intptr_t>(r) * props->dib_stride);
        for (int64_t x = 0; x < columns; ++x) {
            uint8_t* p = row + x * bpp;
            const pixel::RGB c = pixel::convert_in_place(p[0], p[1], p[2]);
            if (bpp == 3) {
                if (d == CS_BGR)
                    p[0] = c.b, p[1] = c.g, p[2] = c.r;
                else
                    p[0] = c.r, p[1] = c.g, p[2] = c.b;
            } else if (j == CS_YCC_QUAD) {
                p[0] = static_cast<uint8_t>(255 - c.r), p[1] = static_cast<uint8_t>(255 - c.g);
                p[2] = static_cast<uint8_t>(255 - c.b);
            } else {
                p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
            }
        }
    }
}

}  // namespace vantorel
