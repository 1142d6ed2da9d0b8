// vantorel: inspect and decode JPEG files with the library's own codec.
//
//   vantorel info FILE [--memory]
//   vantorel thumbnail FILE OUT.ppm [--memory]
//   vantorel decode IN OUT [options]
//   vantorel bench FILE [options] [--seconds S]
//
// A failing codec request prints "error: <code> <message>" on stderr and ends with
// exit status 1; a misused command line ends with status 2.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "tool.h"

namespace vantorel::tool {
namespace {

// Goes to stderr after a usage error and to stdout for the help command.
const char kUsage[] =
    "usage:\n"
    "  vantorel info FILE [--memory]\n"
    "  vantorel thumbnail FILE OUT.ppm [--memory]\n"
    "  vantorel decode IN OUT.{ppm,pgm,pam,bmp,png} [--layout gray|rgb|bgr|quad|ycbcr|other]\n"
    "      [--channels N] [--scale 1|2|4|8] [--roi L,T,R,B] [--smooth] [--idct direct|scaled]\n"
    "      [--memory] [--bottom-up] [--pad N] [--cpu N] [--step [--frames DIR]]\n"
    "  vantorel bench FILE [--layout ...] [--channels N] [--scale S] [--smooth] [--idct ...]\n"
    "      [--cpu N] [--seconds S]\n";

// The message is printed only when it is non-empty, so main's call with "" shows just the usage
// text. Returns 2, the status for a misused command line.
int usage_error(const std::string& message) {
    if (!message.empty()) std::fprintf(stderr, "error: %s\n", message.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

// Prints the numeric code and the codec's message on one line, then returns 1.
int codec_error(JPEG_STATUS status) {
    std::fprintf(stderr, "error: %d %s\n", status, get_status_message(status));
    return 1;
}

int tool_error(const std::string& message) {
    std::fprintf(stderr, "error: %s\n", message.c_str());
    return 1;
}

// Comments are arbitrary bytes; show them on one line.
std::string escape_comment(const uint8_t* text, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        unsigned char c = text[i];
        switch (c) {
        // The backslash is doubled so that a literal backslash in the comment cannot be read as
        // the start of one of the escapes below.
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Control bytes other than the three handled above, and every byte from 0x7F up,
            // become \xHH. For example, byte 0xE9 is written as "\xE9", so the output stays
            // printable ASCII on a single line.
            if (c < 0x20 || c >= 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// Splits argv[first..] into positional arguments and options; --memory is the only
// option info and thumbnail take.
bool split_simple(int argc, char** argv, int first, std::vector<std::string>* positional, bool* memory,
                  std::string* error) {
    for (int i = first; i < argc; ++i) {
        // --memory may appear anywhere and more than once. Any other argument that starts with
        // "--" is refused, while a lone "-" or "-x" passes through as a positional argument.
        if (std::strcmp(argv[i], "--memory") == 0) {
            *memory = true;
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            *error = std::string("unknown option ") + argv[i];
            return false;
        } else {
            positional->push_back(argv[i]);
        }
    }
    return true;
}

int command_info(int argc, char** argv) {
    std::vector<std::string> args;
    bool memory = false;
    std::string error;
    // Starts at index 2, which skips the program name and the command word.
    if (!split_simple(argc, argv, 2, &args, &memory, &error)) return usage_error(error);
    if (args.size() != 1) return usage_error("info takes one file");
    Input input;
    if (!load_input(args[0], memory, &input, &error)) return tool_error(error);

    // A comment longer than the buffer fails the request and reports the length it
    // needs; the request is then made again, on a fresh record, with room for it.
    // The size field only changes when a comment is read, so a result equal to the
    // capacity is ambiguous (no comment, or one that fills the buffer exactly); one
    // more request with a byte more room settles it.
    std::vector<uint8_t> comment(256);
    // Set once the single extra request for an exactly full buffer has been made, so that request
    // happens at most once.
    bool settling = false;
    // Every retry is limited by attempt < 3, so the loop ends on the fourth attempt at the latest.
    for (int attempt = 0;; ++attempt) {
        // Each attempt gets a fresh record; leaving the scope through continue closes it in the
        // destructor.
        Record record;
        JPEG_STATUS status = record.open();
        if (status < 0) return codec_error(status);
        record->props.jpeg_comment = comment.data();
        // The size field goes in as the buffer's capacity. The request may overwrite it with the
        // comment's length, or with the length it needs.
        record->props.jpeg_comment_size = static_cast<uint32_t>(comment.size());
        StreamFacts facts;
        status = read_parameters(record, input, &facts);
        const uint32_t reported = record->props.jpeg_comment_size;
        // With a 256-byte buffer and a 1000-byte comment, the reported size is 1000 and the buffer
        // becomes 1000 bytes. A report no larger than the current size still grows the buffer by
        // one byte. A report above 65535 is not retried and ends as a codec error.
        if (status == STATUS_COMMENT_BUFFER_ERROR && attempt < 3 && reported <= 65535) {
            comment.assign(std::max<size_t>(reported, comment.size() + 1), 0);
            continue;
        }
        if (status < 0) return codec_error(status);
        // After growing to 1000, a report of 1000 leads to one more request with 1001 bytes. A
        // 1000-byte comment then reports 1000, which is below 1001, while no comment leaves the
        // report at 1001.
        if (reported == comment.size() && !settling && attempt < 3) {
            settling = true;
            comment.assign(comment.size() + 1, 0);
            continue;
        }
        const bool has_comment = reported < comment.size();
        const JPEG_RECORD& r = *record.get();
        const JPEG_PROPERTIES& p = r.props;
        std::printf("width: %d\n", r.jpeg_width);
        std::printf("height: %d\n", r.jpeg_height);
        std::printf("channels: %d\n", r.jpeg_channels);
        std::printf("color: %d %s\n", r.jpeg_color, color_name(r.jpeg_color));
        std::printf("subsampling: %d %s\n", r.jpeg_subsampling, subsampling_name(r.jpeg_subsampling));
        std::printf("thumbnail: %ux%u\n", r.thumb_width, r.thumb_height);
        if (p.jfif_present) {
            // The major version is in the high byte and the minor in the low byte; 0x0102 prints
            // as "1.02".
            std::printf("jfif: version %d.%02d, units %d, density %dx%d\n", p.jfif_version >> 8,
                        p.jfif_version & 0xFF, p.jfif_units, p.jfif_x_density, p.jfif_y_density);
        } else {
            std::printf("jfif: none\n");
        }
        if (p.adobe_present) {
            std::printf("adobe: transform %d, version %d\n", p.adobe_transform, p.adobe_version);
        } else {
            std::printf("adobe: none\n");
        }
        // The escaped string is a temporary that lives until the end of the full expression, so
        // its c_str() stays valid through the printf.
        std::printf("comment: %s\n", has_comment ? escape_comment(comment.data(), reported).c_str() : "");
        // Closing explicitly lets a failing close be reported with status 1.
        status = record.close();
        return status < 0 ? codec_error(status) : 0;
    }
}

int command_thumbnail(int argc, char** argv) {
    std::vector<std::string> args;
    bool memory = false;
    std::string error;
    if (!split_simple(argc, argv, 2, &args, &memory, &error)) return usage_error(error);
    if (args.size() != 2) return usage_error("thumbnail takes a file and an output .ppm");
    Input input;
    if (!load_input(args[0], memory, &input, &error)) return tool_error(error);

    uint32_t width = 0;
    uint32_t height = 0;
    {
        Record record;
        JPEG_STATUS status = record.open();
        if (status < 0) return codec_error(status);
        StreamFacts facts;
        status = read_parameters(record, input, &facts);
        if (status < 0) return codec_error(status);
        width = record->thumb_width;
        height = record->thumb_height;
    }
    // A zero width or height is taken to mean the stream has no thumbnail.
    if (width == 0 || height == 0) return tool_error(args[0] + " carries no thumbnail");

    // Three-channel RGB with no row padding and top-down rows, so write_netpbm writes it as P6.
    Picture picture;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    picture.channels = 3;
    picture.layout = CS_RGB;
    picture.stream_color = CS_RGB;
    // With row_pad at 0 the stride is width * 3; a 160x120 thumbnail needs 57600 bytes.
    picture.pixels.assign(picture.stride() * height, 0);
    Record record;
    JPEG_STATUS status = record.open();
    if (status < 0) return codec_error(status);
    // No parameters request is made on this record; the thumbnail request kind follows the
    // --memory flag.
    attach_input(record, input);
    // The codec writes into picture.pixels, which must stay alive and unresized until read_image
    // returns.
    record->dib_pixels = picture.pixels.data();
    record->dib_width = picture.width;
    record->dib_height = picture.height;
    record->dib_channels = 3;
    record->dib_color = CS_RGB;
    status = read_image(record.get(), memory ? READ_THUMBNAIL_BUFFER : READ_THUMBNAIL_FILE);
    if (status < 0) return codec_error(status);
    status = record.close();
    if (status < 0) return codec_error(status);
    if (!write_netpbm(args[1], picture, &error)) return tool_error(error);
    return 0;
}

// Passed as the context of decode_picture. error holds write_png's message, and command_decode
// checks it once decoding ends.
struct FrameWriter {
    std::string dir;
    std::string error;
};

bool write_frame(const Picture& picture, int frame, void* context) {
    auto* writer = static_cast<FrameWriter*>(context);
    char name[32];
    // Frame 7 becomes "/frame_0007.png". The leading slash joins the name to a directory given
    // without a trailing separator.
    std::snprintf(name, sizeof name, "/frame_%04d.png", frame);
    return write_png(writer->dir + name, picture, &writer->error);
}

int command_decode(int argc, char** argv) {
    std::vector<std::string> args;
    DecodeOptions options;
    std::string error;
    for (int i = 2; i < argc; ++i) {
        // Every "--" argument goes to parse_decode_option, which may move i past the option's
        // value. The false argument marks a non-bench command.
        if (argv[i][0] == '-' && argv[i][1] == '-') {
            if (!parse_decode_option(argc, argv, &i, false, &options, &error)) return usage_error(error);
        } else {
            args.push_back(argv[i]);
        }
    }
    if (args.size() != 2) return usage_error("decode takes an input file and an output file");
    // Run only after every option is read, because the check looks at the options as a whole.
    if (!check_decode_options(options, &error)) return usage_error(error);
    // Called before load_input and before any record is opened.
    apply_cpu_choice(options);
    Input input;
    if (!load_input(args[0], options.memory, &input, &error)) return tool_error(error);

    FrameWriter frames;
    frames.dir = options.frames_dir;
    if (!frames.dir.empty()) {
        std::error_code ignored;  // an existing folder is fine; a failure shows when a frame is written
        std::filesystem::create_directory(frames.dir, ignored);
    }
    Picture picture;
    // write_frame is passed only when a frames directory was given; otherwise the sink is null.
    JPEG_STATUS status = decode_picture(input, options, &picture, frames.dir.empty() ? nullptr : write_frame,
                                        &frames, &error);
    // Checked before the status, so a failed frame write is reported with its own message.
    if (!frames.error.empty()) return tool_error(frames.error);
    // A non-empty error means the tool refused the request itself; otherwise the codec's status is
    // reported.
    if (status < 0) return error.empty() ? codec_error(status) : tool_error(error);
    if (!write_picture(args[1], picture, &error)) return tool_error(error);
    return 0;
}

int command_bench(int argc, char** argv) {
    std::vector<std::string> args;
    DecodeOptions options;
    std::string error;
    for (int i = 2; i < argc; ++i) {
        if (argv[i][0] == '-' && argv[i][1] == '-') {
            // true marks the bench command, so bench-only options such as --seconds are accepted.
            if (!parse_decode_option(argc, argv, &i, true, &options, &error)) return usage_error(error);
        } else {
            args.push_back(argv[i]);
        }
    }
    if (args.size() != 1) return usage_error("bench takes one file");
    apply_cpu_choice(options);
    // The file is loaded into memory once, and the decodes are told to use buffer request kinds
    // whatever --memory said.
    options.memory = true;
    Input input;
    if (!load_input(args[0], true, &input, &error)) return tool_error(error);
    return run_bench(input, options);
}

}  // namespace
}  // namespace vantorel::tool

int main(int argc, char** argv) {
    using namespace vantorel::tool;
    // With no command, only the usage text is printed, with status 2.
    if (argc < 2) return usage_error("");
    std::string command = argv[1];
    if (command == "info") return command_info(argc, argv);
    if (command == "thumbnail") return command_thumbnail(argc, argv);
    if (command == "decode") return command_decode(argc, argv);
    if (command == "bench") return command_bench(argc, argv);
    // Help goes to stdout and ends with status 0, unlike a usage error.
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return usage_error("unknown command " + command);
}
