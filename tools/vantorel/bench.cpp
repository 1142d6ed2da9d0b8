// The bench command: decode one in-memory stream into a DIB over and over, the
// way a caller that paints pictures would (open, parameters, image, close), and
// report image pixels per second as the median of several timed rounds.
#include <cstdio>

#include "timing.h"
#include "tool.h"

namespace vantorel::tool {

JPEG_STATUS decode_for_bench(const Input& input, const DecodeOptions& options, Picture* picture, int* pixels,
                             std::string* error) {
    Record record;
    JPEG_STATUS status = record.open();
    if (status < 0) return status;
    StreamFacts facts;
    status = read_parameters(record, input, &facts);
    if (status < 0) return status;
    IO_MODE kind = prepare_image_request(record, facts, options, picture, error);
    if (kind < 0) return STATUS_INVALID_PROPERTIES;
    status = read_image(record.get(), kind);
    if (status < 0) return status;
    *pixels = facts.width * facts.height;
    JPEG_STATUS closing = record.close();
    return closing < 0 ? closing : status;
}

int run_bench(const Input& input, const DecodeOptions& options) {
    Picture picture;
    std::string error;
    int pixels = 0;
    JPEG_STATUS status = decode_for_bench(input, options, &picture, &pixels, &error);
    if (status < 0) {
        if (!error.empty()) {
            std::fprintf(stderr, "error: %s\n", error.c_str());
        } else {
            std::fprintf(stderr, "error: %d %s\n", status, get_status_message(status));
        }
        return 1;
    }

    Contender ours;
    ours.decode = [&] {
        status = decode_for_bench(input, options, &picture, &pixels, &error);
        return status >= 0;
    };
    constexpr int kRounds = 5;
    const RoundsResult timed = time_in_rounds({ours}, kRounds, options.seconds);
    if (!timed.ok) {
        std::fprintf(stderr, "error: %d %s\n", status, get_status_message(status));
        return 1;
    }
    std::printf("image: %s\n", input.path.c_str());
    std::printf("pixels: %d\n", pixels);
    std::printf("decodes: %lld\n", timed.decodes[0]);
    std::printf("megapixels_per_second: %.2f\n", timed.rates[0] * pixels / 1e6);
    return 0;
}

}  // namespace vantorel::tool
