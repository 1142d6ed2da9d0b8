// Streams for the sequence fuzz target, made with libjpeg-turbo's encoder from a
// plan the fuzzer's bytes choose: valid streams of every shape an encoder makes
// (any sampling, restart interval, quantisation precision, table optimisation,
// sequential scan grouping or progressive script, complete or not), streams cut
// after a scan, and streams damaged inside their entropy-coded data.
#include "sequence_streams.h"

#include <algorithm>
#include <cstdio>

namespace vantorel::fuzz {

namespace {

using test::RefColor;
using test::RefScan;

// Counts the components each colour kind encodes with: grey has 1, CMYK and YCCK have 4, YCbCr and
// RGB fall to the default of 3, and the plain kind takes the count the caller drew (1 to 4 in
// read_stream_plan).
int components_of(RefColor color, int other_count) {
    switch (color) {
        case RefColor::kGray:
            return 1;
        case RefColor::kCMYK:
        case RefColor::kYCCK:
            return 4;
        case RefColor::kOther:
            return other_count;
        default:
            return 3;
    }
}

// A picture with smooth regions, edges and some noise, so that every band of
// coefficients carries data and progressive refinements have bits to send.
test::RawImage make_picture(int width, int height, int channels, uint32_t seed) {
    test::RawImage image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.pixels.resize(static_cast<size_t>(width) * height * channels);
    // All shape parameters come from bit fields of the seed: noise amplitude 1 to 32 from bits
    // 0-4, wave period 3 to 18 from bits 5-8, and the edge column from bits 9-16 taken modulo
    // width + 1, so an edge at `width` puts no column past it; seed 0 gives noise 1, period 3 and
    // an edge at column 0.
    const int noise = static_cast<int>(seed & 31) + 1;
    const int period = 3 + static_cast<int>(seed >> 5 & 15);
    const int edge_x = static_cast<int>(seed >> 9 & 255) % (width + 1);
    // Values run from 60 down towards 0 and back up; with period 3 the six entries are 60, 40, 20,
    // 0, 20, 40.
    std::vector<int> wave(2 * static_cast<size_t>(period));  // a triangle wave of one period
    for (int k = 0; k < 2 * period; ++k)
        wave[static_cast<size_t>(k)] = (k < period ? period - k : k - period) * 60 / period;
    // A per-column horizontal ramp whose slope grows with the channel, plus a step at edge_x of
    // +35, +15, -5 or -25 for channels 0 to 3; subtracting noise / 2 centres the noise term, which
    // adds 0 to noise - 1.
    std::vector<int> columns(static_cast<size_t>(width) * channels);
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < channels; ++c)
            columns[static_cast<size_t>(x) * channels + c] =
                (x * (150 + 20 * c)) / (width + 1) + (x >= edge_x ? 35 - 20 * c : 0) - noise / 2;
    // Seed-derived start for the per-pixel generator below, which keeps only the top byte of each
    // step; the same seed always yields the same picture.
    uint32_t state = seed * 2654435761u + 1;
    uint8_t* out = image.pixels.data();
    for (int y = 0; y < height; ++y) {
        for (int c = 0; c < channels; ++c) {
            // A vertical ramp starting at 40 whose slope shrinks per channel (90, 65, 40, 15 over
            // the height).
            const int row = 40 + (y * (90 - 25 * c)) / (height + 1);
            // The wave phase starts offset by row and channel and advances one step per pixel, so
            // the triangle wave runs diagonally and differs between channels.
            int phase = (2 * y + 7 * c) % (2 * period);
            for (int x = 0; x < width; ++x) {
                state = state * 1103515245u + 12345u;
                const int value = row + columns[static_cast<size_t>(x) * channels + c] +
                                  wave[static_cast<size_t>(phase)] +
                                  static_cast<int>((state >> 24) * static_cast<uint32_t>(noise) >> 8);
                // Pixels are interleaved, channels fastest, and clamped to 0..255 since the sum of
                // the terms can leave that range.
                out[(static_cast<size_t>(y) * width + x) * channels + c] =
                    static_cast<uint8_t>(std::clamp(value, 0, 255));
                if (++phase == 2 * period) phase = 0;
            }
        }
    }
    return image;
}

// Builds one scan from a list of component indices, the spectral range ss..se and the
// successive-approximation bits ah/al; `components` doubles as the fill counter for `index`.
RefScan scan_of(std::initializer_list<int> indices, int ss, int se, int ah, int al) {
    RefScan s{};
    s.components = 0;
    for (int index : indices) s.index[s.components++] = index;
    s.ss = ss;
    s.se = se;
    s.ah = ah;
    s.al = al;
    return s;
}

// Components split into scans of increasing component order, each with at
// most 10 blocks per MCU when it holds several.
std::vector<std::vector<int>> group_components(ChoiceBytes& in, const StreamPlan& plan) {
    // For every component after the first, a choice is drawn before the block test, so a byte is
    // consumed even when the 10-block limit forces the split. Example: sampling 3x3, 1x1, 1x1
    // gives 9 then 10 blocks in one group if no random split happens.
    std::vector<std::vector<int>> groups;
    std::vector<int> current;
    int blocks = 0;
    for (int c = 0; c < plan.components; ++c) {
        const int b = plan.options.h_samp[c] * plan.options.v_samp[c];
        const bool split = !current.empty() && (in.chance(2) || blocks + b > 10);
        if (split) {
            groups.push_back(current);
            current.clear();
            blocks = 0;
        }
        current.push_back(c);
        blocks += b;
    }
    groups.push_back(current);
    return groups;
}

// A valid progressive script: DC first scans, then the AC bands and the
// refinements of every component interleaved in an order the bytes choose.
// With `complete` false a band may never be sent, and refinements may stop
// short of bit 0 (for AC bands and for DC).
std::vector<RefScan> progressive_script(ChoiceBytes& in, const StreamPlan& plan, const StreamShapes& shapes,
                                        bool* complete) {
    // Stopping short and leaving bands out are allowed only when the shapes permit incomplete
    // scripts; the choices are still drawn either way, so the later bytes drive the same decisions
    // whatever the shapes say.
    const bool may_stop = shapes.incomplete_scripts;
    *complete = true;
    std::vector<RefScan> script;
    std::vector<std::vector<RefScan>> chains;
    // DC: grouped; a single subsampled component of several gets a scan of its
    // own only when that shape is allowed.
    std::vector<std::vector<int>> groups = group_components(in, plan);
    // When a lone DC scan is not allowed, a group holding one subsampled component is appended to
    // the group before it; if it is the first group, it stays alone.
    if (!shapes.single_dc && plan.components > 1) {
        std::vector<std::vector<int>> merged;
        for (auto& g : groups) {
            const bool lone_subsampled = g.size() == 1 && plan.options.h_samp[g[0]] * plan.options.v_samp[g[0]] > 1;
            if (lone_subsampled && !merged.empty()) {
                merged.back().push_back(g[0]);
            } else {
                merged.push_back(g);
            }
        }
        groups = merged;
    }
    // One point transform (0 to 2) is shared by all DC first scans; each first scan keeps ss = se
    // = 0 and ah = 0 from zero-initialisation.
    const int dc_al = static_cast<int>(in.below(3));
    for (const auto& g : groups) {
        RefScan first{};
        first.components = static_cast<int>(g.size());
        for (size_t k = 0; k < g.size(); ++k) first.index[k] = g[k];
        first.al = dc_al;
        script.push_back(first);
        // When stopping is chosen, the DC refinement chain ends at `level` instead of bit 0.
        // Example: dc_al 2 and level 1 give a single refinement 2/1, and bit 0 is never sent, so
        // the script is marked incomplete.
        const bool stops = in.chance(4);
        const int level = static_cast<int>(in.below(dc_al + 1));
        const int stop = may_stop && stops ? level : 0;
        if (stop > 0) *complete = false;
        std::vector<RefScan> chain;
        // One refinement per bit, from the first scan's al down to the stop, each with ah = al + 1
        // as successive approximation requires.
        for (int al = dc_al; al > stop; --al) {
            RefScan refine = first;
            refine.ah = al;
            refine.al = al - 1;
            chain.push_back(refine);
        }
        // DC first scans were already appended to the script, so every DC first scan precedes any
        // AC scan or refinement; the refinements wait in chains to be interleaved.
        if (!chain.empty()) chains.push_back(chain);
    }
    // Each component gets 1 to 3 AC bands covering 1..63 without gaps; the last band always ends
    // at 63, and an earlier band that reaches 63 ends the loop early.
    for (int c = 0; c < plan.components; ++c) {
        int start = 1;
        const int bands = 1 + static_cast<int>(in.below(3));
        for (int b = 0; b < bands && start <= 63; ++b) {
            const int end = b == bands - 1 ? 63 : std::min(63, start + static_cast<int>(in.below(63 - start + 1)));
            const int al = static_cast<int>(in.below(3));
            // A band left out leaves its coefficients unsent, which is only allowed with
            // incomplete scripts.
            const bool missing = in.chance(6) && may_stop;
            const bool stops = in.chance(4);
            const int level = static_cast<int>(in.below(al + 1));
            const int stop = may_stop && stops ? level : 0;
            if (missing || stop > 0) *complete = false;
            if (!missing) {
                // A band's chain is its first scan (ah = 0) followed by its refinements down to
                // the stop level.
                std::vector<RefScan> chain{scan_of({c}, start, end, 0, al)};
                for (int a = al; a > stop; --a) chain.push_back(scan_of({c}, start, end, a, a - 1));
                chains.push_back(chain);
            }
            start = end + 1;
        }
    }
    // Repeatedly emitting the front of a chosen chain keeps each chain's internal order (first
    // scan, then higher bits before lower) while chains of different components and bands
    // interleave freely; a chain is removed once it is emptied.
    while (!chains.empty()) {
        const size_t pick = in.below(static_cast<uint32_t>(chains.size()));
        script.push_back(chains[pick].front());
        chains[pick].erase(chains[pick].begin());
        if (chains[pick].empty()) chains.erase(chains.begin() + static_cast<long>(pick));
    }
    return script;
}

// Where the segments and the entropy-coded data of a stream lie.
struct ScanExtent {
    // Offset of the 0xFF of the SOS marker.
    size_t header;      // the SOS marker
    // Just past the SOS segment: marker, length field and header.
    size_t data_begin;  // first entropy-coded byte
    // Offset of the 0xFF of the first marker that is neither byte stuffing (FF 00) nor a restart
    // marker; if none is found, the last byte of the stream.
    size_t data_end;    // the marker that ends the data
};

// Walks marker segments from offset 2, just past SOI, and stops at EOI, at a byte that is not
// 0xFF, or when fewer than four bytes remain; FF FF fill bytes are skipped one at a time.
std::vector<ScanExtent> find_scans(const std::vector<uint8_t>& s) {
    std::vector<ScanExtent> scans;
    size_t i = 2;
    while (i + 4 <= s.size()) {
        if (s[i] != 0xFF) return scans;
        const uint8_t code = s[i + 1];
        if (code == 0xD9) break;
        if (code == 0xFF) {
            ++i;
            continue;
        }
        // The big-endian length counts its own two bytes but not the marker, hence the step of 2 +
        // length.
        const size_t length = static_cast<size_t>(s[i + 2]) << 8 | s[i + 3];
        if (code != 0xDA) {
            i += 2 + length;
            continue;
        }
        ScanExtent scan{i, i + 2 + length, 0};
        size_t j = scan.data_begin;
        while (j + 1 < s.size() && !(s[j] == 0xFF && s[j + 1] != 0 && (s[j + 1] < 0xD0 || s[j + 1] > 0xD7))) ++j;
        scan.data_end = j;
        scans.push_back(scan);
        i = j;
    }
    return scans;
}

// Positions of the restart markers inside the scans.
std::vector<size_t> find_restarts(const std::vector<uint8_t>& s, const std::vector<ScanExtent>& scans) {
    std::vector<size_t> markers;
    for (const ScanExtent& scan : scans) {
        for (size_t j = scan.data_begin; j + 1 < scan.data_end; ++j) {
            if (s[j] == 0xFF && s[j + 1] >= 0xD0 && s[j + 1] <= 0xD7)
                markers.push_back(j++);
            else if (s[j] == 0xFF)
                ++j;
        }
    }
    return markers;
}

// Removes every segment with `code` among the header segments before the first SOS or EOI; after
// an erase `i` stays put, because the following segment now starts there. Segments after the first
// SOS are left as they are.
void remove_segments(std::vector<uint8_t>* s, uint8_t code) {
    size_t i = 2;
    while (i + 4 <= s->size() && (*s)[i] == 0xFF && (*s)[i + 1] != 0xDA && (*s)[i + 1] != 0xD9) {
        const size_t length = static_cast<size_t>((*s)[i + 2]) << 8 | (*s)[i + 3];
        if ((*s)[i + 1] == code) {
            s->erase(s->begin() + static_cast<long>(i), s->begin() + static_cast<long>(i + 2 + length));
        } else {
            i += 2 + length;
        }
    }
}

// The stream ended after scan `k`: everything up to the end of its data, then EOI.
bool cut_after(std::vector<uint8_t>* s, int k) {
    // Refuses a negative k and a k that names the last scan or beyond, so a cut always drops at
    // least one scan. Example: with 3 scans, k = 1 keeps scans 0 and 1 and drops scan 2, while k =
    // 2 returns false.
    const std::vector<ScanExtent> scans = find_scans(*s);
    if (k < 0 || k + 1 >= static_cast<int>(scans.size())) return false;
    // Everything from the marker that ended scan k's data onwards is dropped before EOI is
    // appended.
    s->resize(scans[static_cast<size_t>(k)].data_end);
    s->push_back(0xFF);
    s->push_back(0xD9);
    return true;
}

// The two length bytes are big-endian and count themselves plus the body, not the marker.
void append_segment(std::vector<uint8_t>* out, uint8_t code, const std::vector<uint8_t>& body) {
    out->push_back(0xFF);
    out->push_back(code);
    out->push_back(static_cast<uint8_t>((body.size() + 2) >> 8));
    out->push_back(static_cast<uint8_t>(body.size() + 2));
    out->insert(out->end(), body.begin(), body.end());
}

// Adds the thumbnail and the comments behind the stream's JFIF segment (or its
// SOI). Only a stream with a JFIF segment can get a thumbnail; false when the
// stream has none.
bool add_application_segments(const StreamPlan& plan, std::vector<uint8_t>* s, std::vector<uint8_t>* thumb_rgb) {
    size_t at = 2;
    // JFIF is recognised by an APP0 right after SOI whose identifier starts "JF"; the size test
    // keeps the header copy at offsets 6 to 17 below inside the stream.
    const bool jfif = s->size() > 20 && (*s)[2] == 0xFF && (*s)[3] == 0xE0 && (*s)[6] == 'J' && (*s)[7] == 'F';
    std::vector<uint8_t> segments;
    if (jfif && plan.thumbnail != Thumbnail::kNone) {
        const int w = plan.thumb_width, h = plan.thumb_height;
        // Thumbnail bytes come from a generator seeded by the picture seed (made odd), taking the
        // top byte of each step; the 768 bytes are 256 RGB palette entries.
        uint32_t state = plan.picture_seed | 1;
        std::vector<uint8_t> palette(768);
        for (uint8_t& b : palette) b = static_cast<uint8_t>((state = state * 69069u + 1) >> 24);
        std::vector<uint8_t> indices(static_cast<size_t>(w) * h);
        thumb_rgb->assign(static_cast<size_t>(w) * h * 3, 0);
        // An index is drawn for every pixel whatever the kind, so the generator's sequence stays
        // the same; thumb_rgb always holds the RGB a decoder should produce, looked up through the
        // palette for the palette kind.
        for (size_t p = 0; p < indices.size(); ++p) {
            indices[p] = static_cast<uint8_t>((state = state * 69069u + 1) >> 24);
            for (int k = 0; k < 3; ++k) {
                (*thumb_rgb)[p * 3 + k] = plan.thumbnail == Thumbnail::kJfxxPalette
                                              ? palette[indices[p] * 3u + k]
                                              : static_cast<uint8_t>((state = state * 69069u + 1) >> 24);
            }
        }
        std::vector<uint8_t> body;
        if (plan.thumbnail == Thumbnail::kJfif) {
            // Copies the existing header's identifier, version, units and densities (12 bytes),
            // then the thumbnail width and height (at most 12, so each fits a byte) and the RGB
            // triples.
            body.assign(s->begin() + 6, s->begin() + 18);  // JFIF, version, units, densities
            body.push_back(static_cast<uint8_t>(w));
            body.push_back(static_cast<uint8_t>(h));
            body.insert(body.end(), thumb_rgb->begin(), thumb_rgb->end());
        } else {
            // The JFXX extension codes 0x11 (one byte per pixel with palette) and 0x13 (three
            // bytes per pixel) follow the JFIF specification; the body is "JFXX", a zero, the
            // code, width, height and the pixel data.
            const uint8_t code = plan.thumbnail == Thumbnail::kJfxxPalette ? 0x11 : 0x13;
            body = {'J', 'F', 'X', 'X', 0, code, static_cast<uint8_t>(w), static_cast<uint8_t>(h)};
            if (plan.thumbnail == Thumbnail::kJfxxPalette) {
                body.insert(body.end(), palette.begin(), palette.end());
                body.insert(body.end(), indices.begin(), indices.end());
            } else {
                body.insert(body.end(), thumb_rgb->begin(), thumb_rgb->end());
            }
        }
        // Removes 1 + size % 7 bytes. Example: a 2x2 JFIF body has 14 + 12 = 26 bytes; 1 + 26 % 7
        // = 6, so 20 remain, fewer than the header promises.
        if (plan.thumb_short) body.resize(body.size() - std::min<size_t>(body.size() - 14, 1 + body.size() % 7));
        // A JFIF thumbnail replaces the original APP0, removed here, and the new segment goes in
        // at offset 2; a JFXX segment goes in after the JFIF APP0, which stays.
        if (plan.thumbnail == Thumbnail::kJfif) {
            const size_t old_length = static_cast<size_t>((*s)[4]) << 8 | (*s)[5];
            s->erase(s->begin() + 2, s->begin() + 4 + static_cast<long>(old_length));
        } else {
            at = 4 + (static_cast<size_t>((*s)[4]) << 8 | (*s)[5]);
        }
        append_segment(&segments, 0xE0, body);
    } else {
        // Without a thumbnail the comments go after the JFIF APP0 when there is one, otherwise
        // straight after SOI.
        thumb_rgb->clear();
        if (jfif) at = 4 + (static_cast<size_t>((*s)[4]) << 8 | (*s)[5]);
    }
    // COM segments follow the thumbnail segment, in plan order.
    for (const auto& comment : plan.comments) append_segment(&segments, 0xFE, comment);
    s->insert(s->begin() + static_cast<long>(at), segments.begin(), segments.end());
    // Reports whether a JFIF segment was found, not whether a thumbnail was added; make_stream
    // drops the thumbnail from the plan on false.
    return jfif;
}

// Damage inside the entropy-coded data. Bytes written never form markers, so a
// damaged stream keeps the segments libjpeg-turbo wrote.
bool damage_stream(const StreamPlan& plan, std::vector<uint8_t>* s) {
    const std::vector<ScanExtent> scans = find_scans(*s);
    // A 0xFF and the byte after it are both skipped, so damage never splits a stuffing pair or a
    // restart marker.
    std::vector<size_t> data;  // candidate positions: bytes not part of a marker pair
    for (const ScanExtent& scan : scans) {
        for (size_t j = scan.data_begin; j < scan.data_end; ++j) {
            if ((*s)[j] == 0xFF) {
                ++j;
                continue;
            }
            data.push_back(j);
        }
    }
    const std::vector<size_t> restarts = find_restarts(*s, scans);
    // Different bit ranges of the 32-bit choice pick different things: low bits the position, bits
    // 8 and up the renumbering step, bits 12 and up an added marker's number.
    uint32_t choice = plan.damage_choice;
    switch (plan.damage) {
        case Damage::kNone:
            return true;
        case Damage::kRestartRemoved:
        case Damage::kRestartRenumbered: {
            // False means the damage could not be applied, and make_stream then sets the plan's
            // damage back to none.
            if (restarts.empty()) return false;
            const size_t at = restarts[choice % restarts.size()];
            if (plan.damage == Damage::kRestartRemoved) {
                s->erase(s->begin() + static_cast<long>(at), s->begin() + static_cast<long>(at + 2));
            } else {
                (*s)[at + 1] = static_cast<uint8_t>(0xD0 | (((*s)[at + 1] & 7) + 1 + (choice >> 8) % 7) % 8);
            }
            return true;
        }
        case Damage::kRestartAdded: {
            if (restarts.empty() || data.empty()) return false;
            const size_t at = data[choice % data.size()];
            // Inserting right after a 0xFF would split a pair, so that position gives up instead.
            if (at > 0 && (*s)[at - 1] == 0xFF) return false;
            const uint8_t marker = static_cast<uint8_t>(0xD0 | (choice >> 12) % 8);
            s->insert(s->begin() + static_cast<long>(at), {uint8_t{0xFF}, marker});
            return true;
        }
        // Flips 1 to 4 bytes, stepping the choice with a linear congruential generator before
        // each; XOR with 1..254 always changes the byte, and a result of 0xFF becomes 0x7F so no
        // marker prefix appears. The same byte may be chosen twice.
        case Damage::kBytes: {
            if (data.empty()) return false;
            const int count = 1 + static_cast<int>(choice % 4);
            for (int k = 0; k < count; ++k) {
                choice = choice * 1103515245u + 12345u;
                uint8_t& b = (*s)[data[(choice >> 8) % data.size()]];
                b = static_cast<uint8_t>(b ^ (1 + (choice >> 3) % 254));
                if (b == 0xFF) b = 0x7F;
            }
            return true;
        }
        // Cuts at an entropy-coded byte, so the stream ends mid-scan, followed by EOI.
        case Damage::kTruncated: {
            if (data.empty()) return false;
            s->resize(data[choice % data.size()]);
            s->push_back(0xFF);
            s->push_back(0xD9);
            return true;
        }
    }
    // Reached by no enumerator handled above; it keeps the function from ending without a return.
    return true;
}

// The colour space a caller names for the stream; a plain stream is named by its component count,
// 2 components giving CS_OTHER.
COLOR_SPACE caller_color_of(const StreamPlan& plan) {
    switch (plan.options.color) {
        case RefColor::kGray:
            return CS_GRAY;
        case RefColor::kRGB:
            return CS_RGB;
        case RefColor::kCMYK:
            return CS_QUAD;
        case RefColor::kYCCK:
            return CS_YCC_QUAD;
        case RefColor::kOther:
            return plan.components == 1   ? CS_GRAY
                   : plan.components == 3 ? CS_YCBCR
                   : plan.components == 4 ? CS_QUAD
                                          : CS_OTHER;
        default:
            return CS_YCBCR;
    }
}

// Short colour names used by describe_plan.
const char* color_name(RefColor color) {
    switch (color) {
        case RefColor::kGray:
            return "grey";
        case RefColor::kYCbCr:
            return "YCbCr";
        case RefColor::kRGB:
            return "RGB";
        case RefColor::kCMYK:
            return "CMYK";
        case RefColor::kYCCK:
            return "YCCK";
        case RefColor::kOther:
            return "plain";
    }
    return "?";
}

}  // namespace

StreamPlan read_stream_plan(ChoiceBytes& in, const StreamShapes& shapes) {
    StreamPlan plan;
    // Mostly small pictures, so that a run spends its time on many sequences.
    // (A zero byte gives 17 pixels.)
    const uint32_t w_limit = in.chance(10) ? 300 : 48, h_limit = in.chance(10) ? 300 : 48;
    // Gives 1..limit. Example: limit 48 and a draw of 40 give (16 + 40) % 48 + 1 = 9.
    plan.width = 1 + static_cast<int>((16 + in.below(w_limit)) % w_limit);
    plan.height = 1 + static_cast<int>((16 + in.below(h_limit)) % h_limit);
    // YCbCr fills 3 of the 8 entries, so it is drawn most often.
    static const RefColor colors[] = {RefColor::kYCbCr, RefColor::kYCbCr, RefColor::kGray,  RefColor::kRGB,
                                      RefColor::kCMYK,  RefColor::kYCCK,  RefColor::kOther, RefColor::kYCbCr};
    plan.options.color = colors[in.below(8)];
    plan.components = components_of(plan.options.color, 1 + static_cast<int>(in.below(4)));
    // Sampling is drawn for all four slots whatever the component count, keeping the bytes
    // consumed fixed: draws 0-3 give 1, 4-6 give 2, and 7 gives 3 or 4 (by the other draw's low
    // bit) when wide sampling is allowed, else 2.
    for (int c = 0; c < 4; ++c) {
        const uint32_t h = in.below(8), v = in.below(8);
        // 1 or 2 mostly; 3 and 4 now and then
        plan.options.h_samp[c] = h < 4 ? 1 : h < 7 ? 2 : (shapes.wide_sampling ? 3 + static_cast<int>(v & 1) : 2);
        plan.options.v_samp[c] = v < 4 ? 1 : v < 7 ? 2 : (shapes.wide_sampling ? 3 + static_cast<int>(h & 1) : 2);
    }
    // Forces components 1 and 2 to 1x1 and gives component 3 the sampling of component 0.
    if (in.chance(2)) {  // the usual layouts: chroma 1x1 under a larger luma (and fourth component)
        for (int c = 1; c < 3; ++c) plan.options.h_samp[c] = plan.options.v_samp[c] = 1;
        plan.options.h_samp[3] = plan.options.h_samp[0];
        plan.options.v_samp[3] = plan.options.v_samp[0];
    }
    // Both encoders upsample by whole factors only: a factor that does not
    // divide the largest becomes 1.
    int h_max = 1, v_max = 1;
    for (int c = 0; c < plan.components; ++c) {
        h_max = std::max(h_max, plan.options.h_samp[c]);
        v_max = std::max(v_max, plan.options.v_samp[c]);
    }
    for (int c = 0; c < plan.components; ++c) {
        if (h_max % plan.options.h_samp[c] != 0) plan.options.h_samp[c] = 1;
        if (v_max % plan.options.v_samp[c] != 0) plan.options.v_samp[c] = 1;
    }
    plan.options.quality = 1 + static_cast<int>((74 + in.below(100)) % 100);  // a zero byte gives 75
    // Baseline is forced unless wide quantisation is allowed and chosen.
    plan.options.force_baseline = !(in.chance(4) && shapes.wide_quant);
    // Draws 0-2 give no restart interval, 3-4 every 1 to 6 MCUs, 5 every 1 to 40 MCUs, 6-7 every 1
    // to 3 MCU rows.
    const uint32_t restart = in.below(8);
    if (restart >= 6)
        plan.options.restart_rows = 1 + static_cast<int>(in.below(3));
    else if (restart >= 3)
        plan.options.restart_blocks = 1 + static_cast<int>(in.below(restart == 5 ? 40 : 6));
    plan.options.optimize = in.chance(3);
    // 0-2 one sequential scan, 3 sequential scans of some components each, 4 the
    // encoder's progressive script, 5-7 a progressive script made here.
    const uint32_t mode = in.below(8);
    // Mode 3 with a single component sets no scans and so falls back to one sequential scan.
    if (mode == 3 && plan.components > 1) {
        std::vector<std::vector<int>> groups = group_components(in, plan);
        std::vector<RefScan> scans;
        for (const auto& g : groups) {
            RefScan s{};
            s.components = static_cast<int>(g.size());
            for (size_t k = 0; k < g.size(); ++k) s.index[k] = g[k];
            s.se = 63;
            scans.push_back(s);
        }
        // A Fisher-Yates shuffle; the draw happens on every step, but the swap only when scan
        // order is allowed to vary, so otherwise the scans stay in increasing component order.
        for (size_t k = scans.size(); k > 1; --k) {
            const uint32_t other = in.below(static_cast<uint32_t>(k));
            if (shapes.scan_order) std::swap(scans[k - 1], scans[other]);
        }
        plan.options.scans = scans;
    } else if (mode == 4) {
        plan.options.progressive = true;
        plan.simple_progression = true;
    } else if (mode >= 5) {
        // The script records itself as complete or not in the plan.
        plan.options.scans = progressive_script(in, plan, shapes, &plan.script_complete);
    }
    plan.progressive = mode >= 4;
    const bool progressive = plan.progressive;
    // Both draws are made whether or not a cut is allowed; a cut applies to progressive streams
    // only when incomplete scripts are allowed, since cutting one leaves coefficients unsent.
    const bool cut = in.chance(5);
    const uint32_t cut_scan = in.below(16);
    if (cut && shapes.cuts && (shapes.incomplete_scripts || !progressive)) {
        plan.cut_after_scan = static_cast<int>(cut_scan);
    }
    static const Damage damages[] = {Damage::kNone,           Damage::kNone,         Damage::kNone,
                                     Damage::kNone,           Damage::kNone,         Damage::kBytes,
                                     Damage::kRestartRemoved, Damage::kRestartAdded, Damage::kRestartRenumbered,
                                     Damage::kTruncated};
    // Half the entries are no damage.
    plan.damage = damages[in.below(10)];
    // Two 16-bit draws make one 32-bit value.
    plan.damage_choice = in.below(65536) | in.below(65536) << 16;
    const bool restart_kind = plan.damage == Damage::kRestartRemoved || plan.damage == Damage::kRestartAdded ||
                              plan.damage == Damage::kRestartRenumbered;
    // A kind of damage the shapes forbid becomes no damage after its draw, so the bytes consumed
    // stay the same.
    if ((restart_kind && !shapes.restart_damage) || (plan.damage == Damage::kBytes && !shapes.byte_damage) ||
        (plan.damage == Damage::kTruncated && !shapes.truncation)) {
        plan.damage = Damage::kNone;
    }
    // The standard tables can be left out only where the encoder used them.
    plan.strip_huffman = in.chance(6) && shapes.missing_huffman && !plan.options.optimize && !progressive;
    // Half the entries are no thumbnail.
    static const Thumbnail thumbs[] = {Thumbnail::kNone, Thumbnail::kNone,    Thumbnail::kNone,
                                       Thumbnail::kJfif, Thumbnail::kJfxxRgb, Thumbnail::kJfxxPalette};
    plan.thumbnail = thumbs[in.below(6)];
    plan.thumb_width = 1 + static_cast<int>(in.below(12));
    plan.thumb_height = 1 + static_cast<int>(in.below(12));
    plan.thumb_short = in.chance(8);
    // Without extension thumbnails only the JFIF kind remains, and never a short one.
    if (!shapes.extension_thumbnails) {
        if (plan.thumbnail != Thumbnail::kJfif) plan.thumbnail = Thumbnail::kNone;
        plan.thumb_short = false;
    }
    // Draws give -1 to 2 comments, so half give none; each comment has 0 to 100 lowercase letters
    // in a fixed pattern, sometimes with a zero byte in the middle.
    const int comments = static_cast<int>(in.below(4)) - 1;
    for (int k = 0; k < comments; ++k) {
        std::vector<uint8_t> text(in.below(101));
        for (size_t b = 0; b < text.size(); ++b)
            text[b] = static_cast<uint8_t>('a' + (b * 7 + k * 3 + text.size()) % 26);
        if (in.chance(4) && !text.empty()) text[text.size() / 2] = 0;
        // Later comments are still drawn, to keep the bytes consumed, but kept only when two
        // comments are allowed.
        if (k == 0 || shapes.two_comments) plan.comments.push_back(text);
    }
    plan.picture_seed = in.below(65536) | in.below(65536) << 16;
    plan.multiscan_cuts = shapes.multiscan_cuts;
    return plan;
}

// True for a sequential stream with several components whose components are spread over more than
// one scan.
bool multiscan_sequential(const StreamPlan& plan) {
    return !plan.progressive && plan.components > 1 && (plan.options.separate_scans || plan.options.scans.size() > 1);
}

// Turns a sequential plan into one with a scan per component; a progressive plan comes back
// unchanged.
StreamPlan separate_scans_plan(const StreamPlan& plan) {
    StreamPlan separate = plan;
    if (plan.progressive) return separate;
    separate.options.scans.clear();
    separate.options.separate_scans = true;
    return separate;
}

// Keeps every other choice (size, colour, quality, restarts, damage, cut, thumbnail, comments,
// seed) but uses 1x1 sampling and either a single sequential scan or the encoder's own progressive
// script.
StreamPlan plainest_plan(const StreamPlan& plan) {
    StreamPlan plain = plan;
    for (int c = 0; c < 4; ++c) plain.options.h_samp[c] = plain.options.v_samp[c] = 1;
    plain.options.scans.clear();
    plain.options.separate_scans = false;
    plain.options.progressive = plan.progressive;
    plain.simple_progression = plan.progressive;
    plain.script_complete = true;
    return plain;
}

bool make_stream(const StreamPlan& plan, Stream* stream, std::string* error) {
    *stream = Stream{};
    stream->plan = plan;
    if (!plan.multiscan_cuts && multiscan_sequential(plan)) {
        // Left out: cut streams then lack a later scan's components.
        stream->plan.cut_after_scan = -1;
        if (stream->plan.damage == Damage::kTruncated) stream->plan.damage = Damage::kNone;
    }
    // `made` is the stream's copy of the plan, after the changes above; `plan` is still the
    // caller's.
    const StreamPlan& made = stream->plan;
    stream->picture = make_picture(plan.width, plan.height, plan.components, plan.picture_seed);
    std::vector<uint8_t> bytes;
    if (!test::ref_encode(stream->picture, plan.options, &bytes, error)) return false;
    // Counted before any cut, so this is the number of scans the encoder wrote.
    stream->scans = static_cast<int>(find_scans(bytes).size());
    // A cut index that is negative or at or past the last scan is recorded as no cut.
    if (!cut_after(&bytes, made.cut_after_scan)) stream->plan.cut_after_scan = -1;
    // Huffman tables are stripped before the application segments are added; remove_segments stops
    // at the first SOS.
    if (plan.strip_huffman) remove_segments(&bytes, 0xC4);
    if (!add_application_segments(plan, &bytes, &stream->thumb_rgb)) {
        stream->plan.thumbnail = Thumbnail::kNone;
        stream->plan.thumb_short = false;
    }
    // A short thumbnail has no expected pixels.
    if (stream->plan.thumb_short) stream->thumb_rgb.clear();
    if (made.thumbnail == Thumbnail::kJfxxRgb && 8 + 3 * made.thumb_width * made.thumb_height <= 13) {
        // An APP0 body of 13 bytes or fewer is passed over unread (it cannot
        // hold a JFIF header): a 1 x 1 RGB extension thumbnail is no thumbnail.
        stream->plan.thumbnail = Thumbnail::kNone;
        stream->thumb_rgb.clear();
    }
    // The damage is applied after the application segments; for restart-marker damage the
    // undamaged stream is kept as `clean`, and damage that cannot be applied is recorded as none.
    if (made.damage != Damage::kNone) {
        std::vector<uint8_t> clean = bytes;
        if (damage_stream(made, &bytes)) {
            stream->pixels_valid = false;
            stream->abbreviated_same = false;
            if (made.damage != Damage::kBytes && made.damage != Damage::kTruncated) stream->clean = clean;
        } else {
            stream->plan.damage = Damage::kNone;
        }
    }
    // The caller's colour and the restart interval in MCUs (0 when rows or none were used) are
    // recorded with the final bytes.
    stream->bytes = std::move(bytes);
    stream->caller_color = caller_color_of(plan);
    stream->restart_mcus = plan.options.restart_blocks;
    return true;
}

// Encodes the tables-only stream and the abbreviated image at most once per stream; a non-empty
// image means it is already made. The abbreviated image is cut like the full stream, but not
// damaged.
bool make_abbreviated(Stream* stream, std::string* error) {
    if (!stream->image.empty()) return true;
    const StreamPlan& plan = stream->plan;
    if (!test::ref_encode_abbreviated(stream->picture, plan.options, &stream->tables, &stream->image, error))
        return false;
    if (plan.cut_after_scan >= 0) cut_after(&stream->image, plan.cut_after_scan);
    return true;
}

// Builds the one-line description used in reports: size, colour, sampling, quality and table
// options, then restarts, scan script, cut, damage, thumbnail and comments.
std::string describe_plan(const StreamPlan& plan) {
    const test::RefEncodeOptions& o = plan.options;
    char text[512];
    std::string sampling;
    for (int c = 0; c < plan.components; ++c) {
        if (c > 0) sampling += ',';
        sampling += std::to_string(o.h_samp[c]) + "x" + std::to_string(o.v_samp[c]);
    }
    std::string script;
    if (plan.simple_progression) {
        script = "progressive (the encoder's script)";
    } else if (o.separate_scans) {
        script = "sequential, a scan per component";
    } else if (!o.scans.empty()) {
        const bool progressive = plan.progressive;
        script = progressive ? std::string("progressive") + (plan.script_complete ? "" : " (incomplete)") + ":"
                             : "sequential, scans:";
        for (const RefScan& s : o.scans) {
            script += " ";
            for (int k = 0; k < s.components; ++k) {
                if (k > 0) script += ',';
                script += std::to_string(s.index[k]);
            }
            if (progressive)
                script += " " + std::to_string(s.ss) + "-" + std::to_string(s.se) + " " + std::to_string(s.ah) + "/" +
                          std::to_string(s.al);
            script += ";";
        }
    } else {
        script = "sequential";
    }
    // Indexed by the Damage value, so the names follow that enumeration's order, with an empty
    // name for no damage.
    static const char* const damage_names[] = {"",
                                               "entropy bytes changed",
                                               "a restart marker removed",
                                               "a restart marker added",
                                               "a restart marker renumbered",
                                               "cut inside scan data, then EOI"};
    // Indexed by the Thumbnail value in the same way.
    static const char* const thumb_names[] = {"", "JFIF thumbnail", "JFXX RGB thumbnail", "JFXX palette thumbnail"};
    // snprintf cuts the line at 511 characters; the fields written here stay far shorter.
    std::snprintf(text, sizeof text, "%dx%d %s %s q%d%s%s%s", plan.width, plan.height, color_name(o.color),
                  sampling.c_str(), o.quality, o.force_baseline ? "" : " (steps above 255 allowed)",
                  o.optimize ? " optimised" : "", plan.strip_huffman ? " without DHT" : "");
    std::string out = text;
    if (o.restart_blocks > 0) out += ", restart every " + std::to_string(o.restart_blocks) + " MCUs";
    if (o.restart_rows > 0) out += ", restart every " + std::to_string(o.restart_rows) + " MCU rows";
    out += ", " + script;
    if (plan.cut_after_scan >= 0) out += ", cut after scan " + std::to_string(plan.cut_after_scan);
    if (plan.damage != Damage::kNone) out += std::string(", ") + damage_names[static_cast<int>(plan.damage)];
    if (plan.thumbnail != Thumbnail::kNone) {
        out += std::string(", ") + thumb_names[static_cast<int>(plan.thumbnail)] + " " +
               std::to_string(plan.thumb_width) + "x" + std::to_string(plan.thumb_height) +
               (plan.thumb_short ? " (shorter than it says)" : "");
    }
    for (const auto& c : plan.comments) out += ", COM of " + std::to_string(c.size()) + " bytes";
    return out;
}

}  // namespace vantorel::fuzz
