// The read operation: validate a request, reload caller tables, open the input,
// copy the request into the inner state, run the decode driver and report back.
#include "codec/codec.h"
#include "codec/decoder/decoder.h"
#include "codec/fault_guard.h"
#include "codec/request_kind.h"
#include "platform/files.h"

namespace vantorel {

namespace {

bool read_pair_accepted(COLOR_SPACE jc, int32_t jn, COLOR_SPACE dc, int32_t dn) {
    switch (jc) {
    case CS_GRAY:
        return jn == 1 && ((dc == CS_GRAY && dn == 1) || (dc == CS_RGB && dn == 3) || (dc == CS_BGR && dn == 3) ||
                           (dc == CS_QUAD && dn == 4));
    case CS_RGB:
        return jn == 3 && ((dc == CS_RGB && dn == 3) || (dc == CS_BGR && dn == 3) || (dc == CS_QUAD && dn == 4));
    case CS_YCBCR:
        return jn == 3 && ((dc == CS_GRAY && dn == 1) || (dc == CS_RGB && dn == 3) || (dc == CS_BGR && dn == 3) ||
                           (dc == CS_QUAD && dn == 4) || dc == CS_YCBCR);
    case CS_QUAD:
    case CS_YCC_QUAD:
        return jn == 4 && dc == CS_QUAD && dn == 4;
    case CS_OTHER:
        return dc == CS_OTHER;
    default:
        return false;
    }
}

bool write_pair_accepted(COLOR_SPACE dc, int32_t dn, COLOR_SPACE jc, int32_t jn) {
    if (dc == CS_GRAY && dn == 1) return (jc == CS_GRAY && jn == 1) || (jc == CS_YCBCR && jn == 3);
    if ((dc == CS_RGB || dc == CS_BGR) && dn == 3)
        return (jc == CS_GRAY && jn == 1) || (jc == CS_RGB && jn == 3) || (jc == CS_YCBCR && jn == 3);
    if (dc == CS_RGB && dn == 4) return jc == CS_YCBCR && jn == 3;
    if (dc == CS_QUAD && dn == 4) return (jc == CS_QUAD || jc == CS_YCC_QUAD) && jn == 4;
    if (dc == CS_YCBCR && dn == 3) return jc == CS_YCBCR && jn == 3;
    if (dc == CS_OTHER) return jc == CS_OTHER && dn >= jn;
    return false;
}

SUBSAMPLING derive_subsampling(const JPEG_PROPERTIES* p) {
    const COMPONENT_INFO* c = p->frame.components;
    const int32_t n = p->frame.component_count;
    if (c == nullptr) return SUBSAMPLE_OTHER;
    auto is = [&](int i, int h, int v) { return c[i].h_samp == h && c[i].v_samp == v; };
    switch (n) {
    case 1:
        return SUBSAMPLE_NONE;
    case 2:
        return is(0, 1, 1) && is(1, 1, 1) ? SUBSAMPLE_NONE : SUBSAMPLE_OTHER;
    case 3:
        if (!is(1, 1, 1) || !is(2, 1, 1)) return SUBSAMPLE_OTHER;
        if (is(0, 1, 1)) return SUBSAMPLE_NONE;
        if (is(0, 2, 2)) return SUBSAMPLE_2X2;
        if (is(0, 2, 1)) return SUBSAMPLE_2X1;
        return SUBSAMPLE_OTHER;
    case 4:
        if (!is(1, 1, 1) || !is(2, 1, 1)) return SUBSAMPLE_OTHER;
        if (is(0, 1, 1) && is(3, 1, 1)) return SUBSAMPLE_NONE;
        if (is(0, 2, 2) && is(3, 2, 2)) return SUBSAMPLE_QUAD_2X2;
        if (is(0, 2, 1) && is(3, 2, 1)) return SUBSAMPLE_QUAD_2X1;
        return SUBSAMPLE_OTHER;
    default:
        return SUBSAMPLE_OTHER;
    }
}

// Reload the tables a caller supplied (or an earlier request copied out) before
// an image request.
JPEG_STATUS reload_tables(JPEG_PROPERTIES* p) {
    if (p->reload_quant_tables) {
        for (int32_t i = 0; i < p->quant_id_limit && i < 4; ++i) {
            const RAW_QUANT_ENTRY& e = p->raw_quant[i];
            if (e.buffer == nullptr) continue;
            QUANT_TABLE& q = p->quant_tables[i];
            q.quant_id = e.identifier;
            // The raw copy is in zig-zag order, in the precision the table came in
            // (16-bit steps as two big-endian bytes); prepare it for the active
            // transform family exactly as a DQT segment would be.
            q.quant_precision = e.precision != 0 ? 1 : 0;
            for (int k = 0; k < 64; ++k)
                q.received[k] = static_cast<uint16_t>(e.precision != 0 ? e.buffer[2 * k] << 8 | e.buffer[2 * k + 1]
                                                                       : e.buffer[k]);
            prepare_quant_table(&q, p->idct_family);
            p->quant_defined[i] = 1;
        }
    }
    if (p->reload_huff_tables) {
        for (int32_t i = 0; i < p->huff_id_limit * 2 && i < 8; ++i) {
            const RAW_HUFF_ENTRY& e = p->raw_huff[i];
            if (e.counts == nullptr || e.values == nullptr) continue;
            // The caller's values buffer holds at most 256 symbols: a count table
            // that claims more cannot be built from it.
            uint32_t total = 0;
            for (int k = 0; k < 16; ++k) total += e.counts[k];
            if (total > 256) return STATUS_BAD_HUFFMAN_TABLE;
            const uint32_t id = e.identifier & 3u;
            HUFF_DECODE_TABLE* t = e.table_class != 0 ? &p->huff_tables[id] : &p->huff_tables[4 + id];
            if (build_huff_decode_table(e.counts, e.values, e.table_class != 0 ? 1u : 0u, id, t) != STATUS_SUCCESS)
                return STATUS_BAD_HUFFMAN_TABLE;
            p->huff_defined[t - p->huff_tables] = 1;
        }
    }
    return STATUS_SUCCESS;
}

bool same_text(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return false;
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Opens the request's file and keeps a copy of its name, by which a later
// request tells whether it continues this file or names another.
JPEG_STATUS open_input_file(JPEG_PROPERTIES* p, const char* path) {
    size_t length = 0;
    while (path[length] != '\0') ++length;
    auto* copy = static_cast<char*>(codec_alloc(length + 1));
    if (copy == nullptr) return STATUS_MEMORY_ERROR;
    g_copy_bytes(copy, path, length + 1);
    p->source.file = platform::open_file(path, false);
    if (p->source.file == nullptr) {
        codec_free(copy);
        return STATUS_INVALID_FILE_NAME;
    }
    p->open_path = copy;
    // A freshly opened file stands at its first byte; positions count from there.
    p->source.position = 0;
    return STATUS_SUCCESS;
}

// Whether the request reads the input the previous request of the record
// read and left open (a file) or named (a buffer, by its address and size).
// The record's copies of the request fields still hold the previous request's.
bool reads_previous_input(const JPEG_RECORD* r, const REQUEST_KIND& kind) {
    const JPEG_PROPERTIES* p = &r->props;
    if (kind.file) return p->source.file != nullptr && same_text(p->open_path, r->jpeg_path);
    return p->source.file == nullptr && p->jpeg_buffer == r->jpeg_buffer &&
           p->jpeg_buffer_size == r->jpeg_buffer_size;
}

// Whether the request keeps the tables the record holds. Only an abbreviated
// stream relies on tables it does not carry, and only a tables request can
// have read them for it: every request right after a tables request keeps
// them (more tables, or the abbreviated stream's parameters, image or scans);
// after the parameters of that stream, its image does; after a scans request
// that kept them, further scans requests do, for the abbreviated images that
// share one set of tables. Any other request starts with none defined, so that
// a stream naming a table it never defines gets the standard Huffman table or
// fails, as on a fresh record, instead of using what an earlier stream left.
bool continues_tables(const JPEG_RECORD* r, const REQUEST_KIND& kind) {
    switch (r->props.tables_continue) {
    case TABLES_AFTER_TABLES_REQUEST:
        return true;
    case TABLES_AFTER_PARAMETERS:
        return kind.reads != READS_TABLES && reads_previous_input(r, kind);
    case TABLES_AFTER_SCANS:
        return kind.scans;
    default:
        return false;
    }
}

// What the tables may serve after a request of this kind that continued them
// or not.
int32_t tables_after(const REQUEST_KIND& kind, bool continued) {
    if (kind.reads == READS_TABLES) return TABLES_AFTER_TABLES_REQUEST;
    if (!continued) return TABLES_OF_NO_REQUEST;
    if (kind.scans) return TABLES_AFTER_SCANS;
    return kind.starts_stream ? TABLES_AFTER_PARAMETERS : TABLES_OF_NO_REQUEST;
}

bool is_region(const JPEG_PROPERTIES* p) {
    return (p->roi_right != 0 && p->roi_right < p->frame.width) ||
           (p->roi_bottom != 0 && p->roi_bottom < p->frame.height) || p->roi_top > 0 || p->roi_left > 0;
}

// Whether this request resumes the scan an earlier request kept: the same kind
// of request on the same input with the same output choices. An interrupted
// read is resumed by the very request that was interrupted (the same DIB and
// region); a finished region read of a single-pass sequential image lends its
// scan and row positions to a region read elsewhere in it, unless the caller
// asks for the comment, which only a read from the stream's start meets.
// Anything else is a new request, whose answer must not depend on what the
// kept scan had reached.
bool resumes_kept_scan(const JPEG_RECORD* r, IO_MODE io_mode) {
    const JPEG_PROPERTIES* p = &r->props;
    const KEPT_REQUEST& k = p->kept_request;
    if (p->current_scan == nullptr || k.io_mode != io_mode) return false;
    if (request_kind(io_mode).file) {
        if (p->source.file == nullptr || !same_text(p->open_path, r->jpeg_path)) return false;
    } else if (p->source.file != nullptr || k.jpeg_buffer != r->jpeg_buffer ||
               k.jpeg_buffer_size != r->jpeg_buffer_size) {
        return false;
    }
    if (k.idct_family != p->idct_family || k.upsample_filter != p->upsample_filter ||
        k.coef_output != p->coef_output || k.dib_channels != r->dib_channels || k.dib_color != r->dib_color ||
        k.dib_subsampling != r->dib_subsampling)
        return false;
    if (k.status == STATUS_INTERRUPT_SUCCESS)
        return k.dib_pixels == r->dib_pixels && k.dib_width == r->dib_width && k.dib_height == r->dib_height &&
               k.dib_row_pad == r->dib_row_pad && k.roi[0] == p->roi_left && k.roi[1] == p->roi_top &&
               k.roi[2] == p->roi_right && k.roi[3] == p->roi_bottom;
    return k.status == STATUS_ROI_SUCCESS && is_region(p) && p->progressive_scans == 0 && p->multi_scan == 0 &&
           p->jpeg_comment == nullptr;
}

void keep_request(JPEG_RECORD* r, IO_MODE io_mode, JPEG_STATUS status, const int32_t asked_roi[4]) {
    JPEG_PROPERTIES* p = &r->props;
    KEPT_REQUEST& k = p->kept_request;
    k.io_mode = io_mode;
    k.status = status;
    k.jpeg_buffer = r->jpeg_buffer;
    k.jpeg_buffer_size = r->jpeg_buffer_size;
    k.dib_pixels = r->dib_pixels;
    k.dib_width = r->dib_width;
    k.dib_height = r->dib_height;
    k.dib_row_pad = r->dib_row_pad;
    k.dib_channels = r->dib_channels;
    k.dib_color = r->dib_color;
    k.dib_subsampling = r->dib_subsampling;
    for (int i = 0; i < 4; ++i) k.roi[i] = asked_roi[i];
    k.idct_family = p->idct_family;
    k.upsample_filter = p->upsample_filter;
    k.coef_output = p->coef_output;
}

}  // namespace

// A descriptor whose close failed is gone all the same (or was never valid):
// closing it again could close a file that has since been given its number.
bool close_input_file(JPEG_PROPERTIES* props) {
    bool closed = true;
    if (props->source.file != nullptr) {
        closed = platform::close_file(props->source.file);
        props->source.file = nullptr;
    }
    if (props->open_path != nullptr) {
        codec_free(props->open_path);
        props->open_path = nullptr;
    }
    props->file_at_scan = 0;
    return closed;
}

JPEG_STATUS validate_request(JPEG_RECORD* r) {
    if (r->props_preset) return STATUS_SUCCESS;
    const REQUEST_KIND kind = request_kind(r->props.io_mode);
    const bool is_write = kind.write;
    if (!is_read_kind(kind) && !is_write) return STATUS_INVALID_PROPERTIES;

    if (kind.needs_dib && r->props.coef_output == nullptr) {
        if (r->dib_pixels == nullptr) return STATUS_INVALID_PROPERTIES;
        if (r->dib_width < 1 || r->dib_width > 65535) return STATUS_INVALID_PROPERTIES;
        if (r->dib_height < -65535 || r->dib_height > 65535) return STATUS_INVALID_PROPERTIES;
        if (kind.reads == READS_THUMBNAIL && r->dib_color != CS_RGB && r->dib_color != CS_BGR)
            return STATUS_THUMBNAIL_WRONG_COLOR;
        if (r->dib_row_pad < 0) return STATUS_INVALID_PROPERTIES;
        if (r->dib_channels < 1 || r->dib_channels > 255) return STATUS_INVALID_PROPERTIES;
        // The row stride and the offset of the last row must be addressable; an
        // absurd row pad would otherwise wrap them on a 32-bit build.
        const int64_t stride = static_cast<int64_t>(r->dib_width) * r->dib_channels + r->dib_row_pad;
        const int64_t rows = r->dib_height < 0 ? -static_cast<int64_t>(r->dib_height) : r->dib_height;
        if (stride > INT32_MAX || static_cast<double>(stride) * static_cast<double>(rows) >
                                      static_cast<double>(INTPTR_MAX))
            return STATUS_INVALID_PROPERTIES;
        if (!(r->dib_subsampling == 0 || (r->dib_subsampling == 2 && r->dib_color == CS_YCBCR)))
            return STATUS_UNSUPPORTED_SUBSAMPLING;
    }

    if (kind.file) {
        if (r->jpeg_path == nullptr) return STATUS_INVALID_PROPERTIES;
    } else if (r->jpeg_buffer == nullptr || r->jpeg_buffer_size == 0) {
        return STATUS_INVALID_PROPERTIES;
    }

    if (r->jpeg_channels < 1 || r->jpeg_channels > 256) return STATUS_INVALID_PROPERTIES;

    if (is_write) {
        if (kind.needs_dib) {
            if (r->jpeg_width < 1 || r->jpeg_width > 65535 || r->jpeg_height < 1 || r->jpeg_height > 65535)
                return STATUS_INVALID_PROPERTIES;
            if (!(r->dib_color == CS_GRAY || r->jpeg_color == CS_YCBCR) && r->dib_channels < r->jpeg_channels)
                return STATUS_INVALID_PROPERTIES;
        }
        const int32_t s = r->jpeg_subsampling;
        bool fits;
        switch (r->jpeg_channels) {
        case 1: fits = s == 0; break;
        case 3: fits = s >= 0 && s <= 2; break;
        case 4: fits = s == 0 || s == 3 || s == 4; break;
        default: fits = s == 0; break;
        }
        if (!fits) return STATUS_UNSUPPORTED_SUBSAMPLING;
        if (!write_pair_accepted(r->dib_color, r->dib_channels, r->jpeg_color, r->jpeg_channels))
            return STATUS_INVALID_PROPERTIES;
    } else if (!read_pair_accepted(r->jpeg_color, r->jpeg_channels, r->dib_color, r->dib_channels)) {
        return STATUS_INVALID_PROPERTIES;
    }

    if (r->props.idct_family != 0 && r->props.idct_family != 1) return STATUS_INVALID_PROPERTIES;
    if (r->props.upsample_filter == 1 && r->props.coef_output != nullptr) return STATUS_INVALID_PROPERTIES;
    return STATUS_SUCCESS;
}

static JPEG_STATUS read_image_body(JPEG_RECORD* r, IO_MODE io_mode) {
    JPEG_PROPERTIES* p = &r->props;
    if (p->stage_table == nullptr) return STATUS_INVALID_PROPERTIES;  // never opened, or already closed
    p->io_mode = io_mode;
    bool ran_decoder = false;
    int32_t asked_roi[4] = {p->roi_left, p->roi_top, p->roi_right, p->roi_bottom};
    const REQUEST_KIND kind = request_kind(io_mode);
    JPEG_STATUS status = validate_request(r);
    if (status == STATUS_SUCCESS && kind.write) status = STATUS_NOT_SUPPORTED;  // this library has no write side
    if (status != STATUS_SUCCESS) goto finish;

    if (!r->props_preset) {
        // What this request continues: the scan an earlier request kept, if it
        // asks the same of the same input; or, for an image request, the file a
        // parameters request of the same name left at its first scan header.
        // Anything else reads its stream from the start, and nothing an earlier
        // stream left in the record (frame, application facts, stores, open
        // file) may shape its answer.
        const bool resume = resumes_kept_scan(r, io_mode);
        if (!resume && p->current_scan != nullptr) {
            free_scan_info(p->current_scan);
            p->current_scan = nullptr;
        }
        const bool at_scan = !resume && reads_image(kind) && kind.file && p->file_at_scan != 0 &&
                             p->source.file != nullptr && same_text(p->open_path, r->jpeg_path);
        // A resumed scan or a file left at its scan header keeps what its
        // stream had; a fresh start keeps tables only where they continue.
        const bool continued = continues_tables(r, kind);
        if (!resume && !at_scan) {
            close_input_file(p);
            begin_stream(p);
            if (!continued) forget_tables(p);
        }
        p->file_at_scan = 0;
        p->tables_continue = tables_after(kind, continued);
    }
    if (kind.starts_stream) {
        // These read a stream from its SOI and decode no scan, with or without
        // the caller's preset: a kept scan cannot be theirs.
        p->awaiting_frame = 1;
        if (p->current_scan != nullptr) {
            free_scan_info(p->current_scan);
            p->current_scan = nullptr;
        }
    }

    if (reads_image(kind)) {
        status = reload_tables(p);
        if (status != STATUS_SUCCESS) goto finish;
    } else {
        p->quant_table_count = 0;
        p->quant_id_limit = 0;
        p->ac_table_count = 0;
        p->dc_table_count = 0;
        p->huff_id_limit = 0;
    }

    if (kind.file && p->source.file == nullptr) {
        status = open_input_file(p, r->jpeg_path);
        if (status != STATUS_SUCCESS) goto finish;
    }

    if (!r->props_preset) {
        p->dib_pixels = r->dib_pixels;
        p->dib_width = r->dib_width;
        p->dib_height = r->dib_height;
        p->dib_row_pad = r->dib_row_pad;
        p->dib_channels = r->dib_channels;
        p->dib_color = r->dib_color;
        p->dib_subsampling = r->dib_subsampling;
        p->dib_stride = static_cast<intptr_t>(r->dib_width) * r->dib_channels + r->dib_row_pad;
        if (r->dib_height < 0) p->dib_stride = -p->dib_stride;
        p->jpeg_buffer = r->jpeg_buffer;
        p->jpeg_path = r->jpeg_path;
        p->jpeg_buffer_size = r->jpeg_buffer_size;
        p->jpeg_color = r->jpeg_color;
        p->needs_color_conversion = r->needs_color_conversion;
        p->needs_upsampling = r->needs_upsampling;
        p->quality = r->quality;

        if (p->current_scan == nullptr) {
            BYTE_SOURCE* s = &p->source;
            s->bit_acc = 0;
            s->bit_count = 0;
            s->pending_marker = 0;
            if (!kind.file) {
                s->begin = s->cur = r->jpeg_buffer;
                s->end = r->jpeg_buffer + r->jpeg_buffer_size;
                s->size = r->jpeg_buffer_size;
                s->avail = static_cast<uint32_t>(r->jpeg_buffer_size);
                s->position = 0;
            } else {
                s->begin = s->cur = s->buffer;
                s->end = s->buffer + INPUT_BUFFER_SIZE;
                s->size = INPUT_BUFFER_SIZE;
                s->avail = INPUT_BUFFER_SIZE;
            }
            if (kind.reads == READS_THUMBNAIL && kind.file &&
                !platform::seek_file(s->file, 0, platform::SEEK_FROM_BEGIN)) {
                status = STATUS_FILE_ERROR;
                goto finish;
            }
        }
    }

    // Bottom-up DIB: the first image row goes to the last buffer row.
    p->output_start = p->dib_pixels;
    if (p->dib_height < 0 && p->dib_pixels != nullptr)
        p->output_start = p->dib_pixels + static_cast<intptr_t>(p->dib_height + 1) * p->dib_stride;
    p->work_area = p->work_storage;

    ran_decoder = true;
    status = decode_stream(p);
    if (status == STATUS_INTERRUPT_SUCCESS) {
        const int64_t right = (static_cast<int64_t>(p->roi_right) * 8 + 8) * p->frame.max_h_sampling;
        const int64_t bottom = (static_cast<int64_t>(p->roi_bottom) * 8 + 8) * p->frame.max_v_sampling;
        p->roi_right = static_cast<int32_t>(right < p->jpeg_width ? right : p->jpeg_width);
        p->roi_bottom = static_cast<int32_t>(bottom < p->jpeg_height ? bottom : p->jpeg_height);
        goto finish;
    }
    if (status != STATUS_SUCCESS) goto finish;

    // Settle the colour spaces.
    if (p->adobe_present) {
        if (kind.reads == READS_PARAMETERS) {
            const int32_t n = p->frame.component_count;
            p->dib_channels = n;
            if (n == 1) {
                p->jpeg_color = CS_GRAY;
            } else if (n == 3) {
                p->jpeg_color = p->adobe_transform != 0 ? CS_YCBCR : CS_RGB;
            } else if (n == 4) {
                p->jpeg_color = p->adobe_transform != 0 ? CS_YCC_QUAD : CS_QUAD;
                p->dib_color = CS_QUAD;
            }
        }
    } else {
        if (p->frame.component_count == 1)
            p->jpeg_color = CS_GRAY;
        else if (p->frame.component_count == 3 && p->jfif_present)
            p->jpeg_color = CS_YCBCR;
    }
    if (p->dib_color == CS_YCBCR && p->jpeg_color == CS_YCBCR) p->dib_subsampling = 2;

    status = give_back_input(p);
    if (status != STATUS_SUCCESS) goto finish;

    r->jpeg_width = p->jpeg_width;
    r->jpeg_height = p->jpeg_height;
    r->jpeg_channels = p->jpeg_channels;
    r->thumb_width = p->thumb_width;
    r->thumb_height = p->thumb_height;
    r->needs_color_conversion = p->needs_color_conversion;
    r->needs_upsampling = p->needs_upsampling;
    p->jpeg_subsampling = derive_subsampling(p);
    r->jpeg_subsampling = p->jpeg_subsampling;
    r->jpeg_color = p->jpeg_color;
    r->dib_color = p->dib_color;
    r->dib_channels = p->dib_channels;

    if (kind.file && stops_at_scan_header(kind)) {
        p->file_at_scan = 1;
    } else if (kind.file) {
        // A finished image (of any scale) and a tables request leave nothing to
        // continue in their file.
        if (!close_input_file(p)) status = STATUS_ERROR_CLOSE_FILE;
    }

finish:
    if (p->stage_table != nullptr && p->stage_table->finish_request != nullptr) p->stage_table->finish_request();
    if ((status == STATUS_INTERRUPT_SUCCESS || status == STATUS_ROI_SUCCESS) && p->current_scan != nullptr)
        keep_request(r, io_mode, status, asked_roi);
    if (status < 0) {
        // Tables a failed tables request may have read in part serve nothing.
        if (kind.reads == READS_TABLES && !r->props_preset) p->tables_continue = TABLES_OF_NO_REQUEST;
        close_input_file(p);
        // A failed scan cannot be resumed: its input is closed (file) or may be
        // gone (the caller's buffer), so the next request starts afresh.
        if (ran_decoder && p->current_scan != nullptr) {
            free_scan_info(p->current_scan);
            p->current_scan = nullptr;
        }
    }
    return status;
}

// The request runs under the processor-fault guard, so that a bad pointer the
// caller handed in (a DIB it cannot write, say) ends the request with -1 rather
// than the process. The request is then finished as any failed one: the input
// file is closed and an interrupted scan cannot be resumed.
JPEG_STATUS read_image(JPEG_RECORD* r, IO_MODE io_mode) {
    struct REQUEST {
        JPEG_RECORD* record;
        IO_MODE io_mode;
    } request{r, io_mode};
    auto body = [](void* context) {
        auto* q = static_cast<REQUEST*>(context);
        return read_image_body(q->record, q->io_mode);
    };
    JPEG_STATUS status = STATUS_SUCCESS;
    if (run_guarded(body, &request, &status)) return status;
    auto finish = [](void* context) -> JPEG_STATUS {
        JPEG_PROPERTIES* p = &static_cast<REQUEST*>(context)->record->props;
        if (p->stage_table != nullptr && p->stage_table->finish_request != nullptr) p->stage_table->finish_request();
        close_input_file(p);
        if (p->current_scan != nullptr) {
            free_scan_info(p->current_scan);
            p->current_scan = nullptr;
        }
        return STATUS_SUCCESS;
    };
    JPEG_STATUS ignored;
    run_guarded(finish, &request, &ignored);
    return STATUS_EXCEPTION_DETECTED;
}

}  // namespace vantorel
