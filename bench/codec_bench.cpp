// Decoding throughput, ours against libjpeg-turbo, on JPEG files: by default the
// photograph set scripts/bench-photos.sh makes from Debian-packaged photographs,
// or the files and folders named on the command line.
//
// Both decoders run in this process from the same in-memory stream into the same
// output: three-byte BGR rows, top row first, accurate integer transform. Ours
// decodes the way the tool's bench command does (open, parameters, image, close)
// and both are timed by the tool's interleaved rounds. Each case pairs like with
// like:
//   - plain: our default upsampling (replication) against libjpeg-turbo's plain
//     one (do_fancy_upsampling off);
//   - smooth: our triangle filter (upsample_filter 1) against its default fancy
//     upsampling;
// at full size and at 1/2, 1/4 and 1/8 (our reduced reads against its scaled
// output). Ours runs twice per case: with the variant fill the processor gets
// (or VANTOREL_USECPU, when it is set) and with the generic fill
// (VANTOREL_USECPU=0). Rates are megapixels of the whole image per second at
// every scale, so the ratios are what to compare. Nothing is asserted.
//
// Per file it also gives the peak heap of one full-size decode beyond the DIB,
// ours and libjpeg-turbo's, from a counting allocator.
//
// With no file named, the set's photographs make the median and worst lines and
// the corpus photo enlarged to 2048x1536 (in the set's extra/ folder) is shown as
// one more case outside them.
#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "timing.h"
#include "tool.h"

// --- a counting allocator ----------------------------------------------------
// The whole process allocates through these; only the bytes in use while
// `g_counting` is set are added up. Sanitizer builds keep their own allocator
// and report no heap figures.

#if defined(__SANITIZE_ADDRESS__)
#define VANTOREL_COUNT_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define VANTOREL_COUNT_HEAP 0
#endif
#endif
#ifndef VANTOREL_COUNT_HEAP
#define VANTOREL_COUNT_HEAP 1
#endif

namespace {
bool g_counting = false;
long long g_in_use = 0;
long long g_peak = 0;

[[maybe_unused]] void note_alloc(void* p) {
    if (!g_counting || p == nullptr) return;
    g_in_use += static_cast<long long>(malloc_usable_size(p));
    g_peak = std::max(g_peak, g_in_use);
}
[[maybe_unused]] void note_free(void* p) {
    if (!g_counting || p == nullptr) return;
    g_in_use -= static_cast<long long>(malloc_usable_size(p));
}
}  // namespace

#if VANTOREL_COUNT_HEAP
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void __libc_free(void*);

extern "C" void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    note_alloc(p);
    return p;
}
extern "C" void* calloc(size_t n, size_t m) {
    void* p = __libc_calloc(n, m);
    note_alloc(p);
    return p;
}
extern "C" void* realloc(void* old, size_t n) {
    note_free(old);
    void* p = __libc_realloc(old, n);
    note_alloc(p);
    return p;
}
// Over-aligned blocks (the codec record among them) come through these.
extern "C" void* memalign(size_t alignment, size_t n) {
    void* p = __libc_memalign(alignment, n);
    note_alloc(p);
    return p;
}
extern "C" void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
extern "C" int posix_memalign(void** out, size_t alignment, size_t n) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
    void* p = memalign(alignment, n);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}
extern "C" void free(void* p) {
    note_free(p);
    __libc_free(p);
}
#endif

using namespace vantorel;
using namespace vantorel::tool;

namespace {

// --- the files ---------------------------------------------------------------

struct Photo {
    std::string path;
    std::string name;
    bool headline = true;  // counted in the median and worst lines
    std::vector<uint8_t> bytes;
    int width = 0, height = 0;
    bool progressive = false;
    std::string sampling;
};

struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void leave_on_error(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1); }
void stay_quiet(j_common_ptr, int) {}

// Runs work(&info) on a libjpeg-turbo decompressor that has read the stream's
// headers; false when libjpeg-turbo meets an error on the way. An error leaves
// work() by a long jump, so work() keeps nothing that needs destroying.
template <typename Work>
bool with_their_headers(const std::vector<uint8_t>& stream, Work work) {
    jpeg_decompress_struct info;
    ErrorJump error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = &leave_on_error;
    error.manager.emit_message = &stay_quiet;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&info, TRUE);
    work(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Size, progressive or not and sampling, as libjpeg-turbo reads the headers.
bool describe(Photo* photo) {
    int h[3] = {0, 0, 0}, v[3] = {0, 0, 0}, components = 0;
    const bool read = with_their_headers(photo->bytes, [&](jpeg_decompress_struct* info) {
        photo->width = static_cast<int>(info->image_width);
        photo->height = static_cast<int>(info->image_height);
        photo->progressive = info->progressive_mode != 0;
        components = info->num_components;
        for (int i = 0; i < 3 && i < components; ++i) {
            h[i] = info->comp_info[i].h_samp_factor;
            v[i] = info->comp_info[i].v_samp_factor;
        }
    });
    if (!read) return false;
    const bool chroma_1x1 = components >= 3 && h[1] == 1 && v[1] == 1 && h[2] == 1 && v[2] == 1;
    if (components == 1) {
        photo->sampling = "grey";
    } else if (chroma_1x1 && h[0] == 2 && v[0] == 2) {
        photo->sampling = "4:2:0";
    } else if (chroma_1x1 && h[0] == 2 && v[0] == 1) {
        photo->sampling = "4:2:2";
    } else if (h[0] == h[1] && v[0] == v[1]) {
        photo->sampling = "4:4:4";
    } else {
        photo->sampling = std::to_string(h[0]) + "x" + std::to_string(v[0]);
    }
    return true;
}

bool is_jpeg_name(const std::string& name) {
    std::string lower = name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto ends = [&](const char* tail) {
        const size_t n = std::strlen(tail);
        return lower.size() >= n && lower.compare(lower.size() - n, n, tail) == 0;
    };
    return ends(".jpg") || ends(".jpeg");
}

bool is_folder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The JPEG files of a folder, by name.
std::vector<std::string> jpegs_in(const std::string& folder) {
    std::vector<std::string> found;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return found;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name[0] != '.' && is_jpeg_name(name)) found.push_back(folder + "/" + name);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    return found;
}

// --- the decoders --------------------------------------------------------------

struct Case {
    int scale;    // 1, 2, 4, 8
    bool smooth;  // ours: triangle filter; theirs: fancy upsampling
    std::string label() const { return "1/" + std::to_string(scale) + (smooth ? " smooth" : " plain"); }
};

DecodeOptions options_for(const Case& c) {
    DecodeOptions options;
    options.layout = "bgr";
    options.channels = 3;
    options.scale = c.scale;
    options.smooth = c.smooth;
    options.memory = true;
    return options;
}

bool decode_ours(const Input& input, const DecodeOptions& options, Picture* picture) {
    int pixels = 0;
    std::string error;
    return decode_for_bench(input, options, picture, &pixels, &error) >= 0;
}

// libjpeg-turbo into the same BGR rows.
bool decode_theirs(const std::vector<uint8_t>& stream, const Case& c, std::vector<uint8_t>* dib) {
    return with_their_headers(stream, [&](jpeg_decompress_struct* info) {
        info->out_color_space = JCS_EXT_BGR;
        info->dct_method = JDCT_ISLOW;
        info->do_fancy_upsampling = c.smooth ? TRUE : FALSE;
        info->scale_num = 1;
        info->scale_denom = static_cast<unsigned>(c.scale);
        jpeg_start_decompress(info);
        const size_t stride = static_cast<size_t>(info->output_width) * 3;
        if (dib->size() != stride * info->output_height) dib->resize(stride * info->output_height);
        // Every row is offered at each call, as its own benchmark does: read a
        // row at a time, its merged 2x2 upsampler keeps its second row aside
        // and copies it out on the next call, which cost it a fifth of a 4:2:0
        // decode here, and its smoothed one about a twentieth.
        std::vector<JSAMPROW> rows(info->output_height);
        for (JDIMENSION y = 0; y < info->output_height; ++y) rows[y] = dib->data() + stride * y;
        while (info->output_scanline < info->output_height)
            jpeg_read_scanlines(info, rows.data() + info->output_scanline,
                                info->output_height - info->output_scanline);
        jpeg_finish_decompress(info);
    });
}

// The processor variant a record opens with, whatever chose it.
std::string g_usecpu;  // VANTOREL_USECPU as the bench was started with; empty when unset

void use_generic_fill(bool generic) {
    if (generic) {
        setenv("VANTOREL_USECPU", "0", 1);
    } else if (g_usecpu.empty()) {
        unsetenv("VANTOREL_USECPU");
    } else {
        setenv("VANTOREL_USECPU", g_usecpu.c_str(), 1);
    }
}

int variant_in_use() {
    JPEG_RECORD* record = new JPEG_RECORD();
    int variant = -1;
    if (open_codec(record) == STATUS_SUCCESS) {
        variant = record->props.processor_variant;
        close_codec(record);
    }
    delete record;
    return variant;
}

enum Which { kOurs = 0, kGeneric = 1, kTheirs = 2, kContenders = 3 };
const char* const kContenderNames[kContenders] = {"ours", "generic", "theirs"};

struct Figures {
    bool measured = false;
    double mps[kContenders] = {-1, -1, -1};  // megapixels per second; -1 not run
};

// The two decoders on one file and case, each with its own DIB, made by the
// first decode and reused by the next.
struct Decoders {
    Decoders(const Photo& photo, const Case& c) : photo(photo), c(c), options(options_for(c)) {
        input.path = photo.path;
        input.memory = true;
        input.bytes = photo.bytes;
    }
    bool ours() { return decode_ours(input, options, &picture); }
    bool theirs() { return decode_theirs(photo.bytes, c, &dib); }

    const Photo& photo;
    const Case c;
    const DecodeOptions options;
    Input input;
    Picture picture;
    std::vector<uint8_t> dib;
};

Figures measure(const Photo& photo, const Case& c, const bool run[kContenders], int rounds, double seconds) {
    Decoders decoders(photo, c);
    std::vector<Contender> contenders;
    std::vector<int> order;
    for (int which = 0; which < kContenders; ++which) {
        if (!run[which]) continue;
        Contender contender;
        if (which == kTheirs) {
            contender.decode = [&] { return decoders.theirs(); };
        } else {
            contender.decode = [&] { return decoders.ours(); };
            const bool generic = which == kGeneric;
            contender.before_turn = [generic] { use_generic_fill(generic); };
        }
        contenders.push_back(contender);
        order.push_back(which);
    }
    const RoundsResult timed = time_in_rounds(contenders, rounds, seconds);
    use_generic_fill(false);
    Figures out;
    if (!timed.ok) {
        std::fprintf(stderr, "%s, %s: the %s decode failed\n", photo.name.c_str(), c.label().c_str(),
                     kContenderNames[order[timed.failed]]);
        return out;
    }
    const double megapixels = static_cast<double>(photo.width) * photo.height / 1e6;
    for (size_t i = 0; i < order.size(); ++i) out.mps[order[i]] = timed.rates[i] * megapixels;
    out.measured = true;
    return out;
}

// Peak bytes in use during one full-size decode, the DIB made beforehand.
long long peak_heap(const Photo& photo, bool ours) {
    Decoders decoders(photo, Case{1, false});
    auto once = [&] { return ours ? decoders.ours() : decoders.theirs(); };
    if (!once()) return -1;
    g_in_use = 0;
    g_peak = 0;
    g_counting = true;
    const bool ok = once();
    g_counting = false;
    return ok ? g_peak : -1;
}

// --- the report ----------------------------------------------------------------

struct Ratio {
    double value;
    std::string file;
};

double median_of(std::vector<Ratio> v) {
    std::sort(v.begin(), v.end(), [](const Ratio& a, const Ratio& b) { return a.value < b.value; });
    const size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid].value : (v[mid - 1].value + v[mid].value) / 2.0;
}

const Ratio& worst_of(const std::vector<Ratio>& v) {
    return *std::min_element(v.begin(), v.end(), [](const Ratio& a, const Ratio& b) { return a.value < b.value; });
}

std::string fixed(double value, int decimals) {
    if (value < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string kind_of(const Photo& p) { return std::string(p.progressive ? "prog " : "base ") + p.sampling; }

std::string short_name(const std::string& name, size_t width) {
    return name.size() <= width ? name : name.substr(0, width - 2) + "..";
}

bool parse_list(const char* text, std::vector<int>* out, const std::map<std::string, int>& names) {
    out->clear();
    std::string s = text;
    size_t start = 0;
    while (start <= s.size()) {
        const size_t comma = s.find(',', start);
        const std::string item = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        auto found = names.find(item);
        if (found == names.end()) return false;
        out->push_back(found->second);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !out->empty();
}

const char kUsage[] =
    "usage: vantorel_bench [FILE|FOLDER ...] [--list FILE] [--set DIR] [--seconds S] [--rounds N]\n"
    "                      [--scales 1,2,4,8] [--pairings plain,smooth] [--contenders ours,generic,theirs]\n"
    "                      [--only TEXT] [--no-heap]\n"
    "  With no file or folder named, the photograph set in DIR (default " VANTOREL_BENCH_PHOTOS ",\n"
    "  made by scripts/bench-photos.sh): DIR/set in the summary, DIR/extra beside it.\n"
    "  S: seconds per case, shared by the contenders and rounds (default 1); N: rounds (default 7).\n";

}  // namespace

int main(int argc, char** argv) {
    double seconds = 1.0;
    int rounds = 7;
    std::vector<int> scales = {1, 2, 4, 8};
    std::vector<int> pairings = {0, 1};
    bool run[kContenders] = {true, true, true};
    bool heap = true;
    std::string only;
    std::string set = VANTOREL_BENCH_PHOTOS;
    std::vector<std::string> named;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--seconds" && value != nullptr) {
            seconds = std::atof(value);
            ++i;
        } else if (arg == "--rounds" && value != nullptr) {
            rounds = std::atoi(value);
            ++i;
        } else if (arg == "--scales" && value != nullptr) {
            if (!parse_list(value, &scales, {{"1", 1}, {"2", 2}, {"4", 4}, {"8", 8}})) {
                std::fprintf(stderr, "--scales takes a list of 1, 2, 4 and 8\n");
                return 2;
            }
            ++i;
        } else if (arg == "--pairings" && value != nullptr) {
            if (!parse_list(value, &pairings, {{"plain", 0}, {"smooth", 1}})) {
                std::fprintf(stderr, "--pairings takes a list of plain and smooth\n");
                return 2;
            }
            ++i;
        } else if (arg == "--contenders" && value != nullptr) {
            std::vector<int> chosen;
            if (!parse_list(value, &chosen, {{"ours", kOurs}, {"generic", kGeneric}, {"theirs", kTheirs}})) {
                std::fprintf(stderr, "--contenders takes a list of ours, generic and theirs\n");
                return 2;
            }
            for (bool& r : run) r = false;
            for (int which : chosen) run[which] = true;
            ++i;
        } else if (arg == "--set" && value != nullptr) {
            set = value;
            ++i;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--only" && value != nullptr) {
            only = value;
            ++i;
        } else if (arg == "--list" && value != nullptr) {
            FILE* list = std::fopen(value, "r");
            if (list == nullptr) {
                std::fprintf(stderr, "error: cannot open the list %s\n", value);
                return 1;
            }
            char line[4096];
            while (std::fgets(line, sizeof line, list) != nullptr) {
                std::string path = line;
                while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
                if (!path.empty() && path[0] != '#') named.push_back(path);
            }
            std::fclose(list);
            ++i;
        } else if (arg == "--no-heap") {
            heap = false;
        } else if (arg.rfind("--", 0) == 0) {
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            named.push_back(arg);
        }
    }
    if (!(seconds > 0.0) || rounds < 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (const char* usecpu = std::getenv("VANTOREL_USECPU")) g_usecpu = usecpu;

    // The files: the named ones, all counted; or the set, whose extra/ folder is
    // shown apart.
    std::vector<Photo> photos;
    auto add = [&](const std::string& path, bool headline) {
        Photo p;
        p.path = path;
        p.name = path.substr(path.find_last_of('/') + 1);
        p.headline = headline;
        photos.push_back(p);
    };
    if (named.empty()) {
        const std::vector<std::string> found = jpegs_in(set + "/set");
        if (found.empty()) {
            std::printf("the photograph set %s/set is missing: bash scripts/bench-photos.sh makes it "
                        "(it needs the Debian packages mate-backgrounds and python3-skimage); "
                        "the photographs are skipped\n",
                        set.c_str());
        }
        for (const std::string& path : found) add(path, true);
        for (const std::string& path : jpegs_in(set + "/extra")) add(path, false);
    } else {
        for (const std::string& path : named) {
            if (is_folder(path)) {
                for (const std::string& inner : jpegs_in(path)) add(inner, true);
            } else {
                add(path, true);
            }
        }
    }
    if (!only.empty()) {
        photos.erase(std::remove_if(photos.begin(), photos.end(),
                                    [&](const Photo& p) { return p.name.find(only) == std::string::npos; }),
                     photos.end());
    }
    std::vector<Photo> ready;
    for (Photo& p : photos) {
        Input input;
        std::string error;
        if (!load_input(p.path, true, &input, &error)) {
            std::fprintf(stderr, "error: %s\n", error.c_str());
            return 1;
        }
        p.bytes = std::move(input.bytes);
        if (!describe(&p)) {
            std::printf("%s: libjpeg-turbo cannot read its headers; left out\n", p.name.c_str());
            continue;
        }
        ready.push_back(std::move(p));
    }
    if (ready.empty()) {
        std::printf("no JPEG file to measure\n");
        return 0;
    }

    std::vector<Case> cases;
    for (int scale : scales)
        for (int pairing : pairings) cases.push_back(Case{scale, pairing == 1});

    const int detected = variant_in_use();
    use_generic_fill(true);
    const int generic = variant_in_use();
    use_generic_fill(false);
    std::printf("%zu files, %zu cases each; %d interleaved rounds of %.2f s per case; %d-bit build; "
                "BGR rows, top row first, from memory, accurate integer transform\n",
                ready.size(), cases.size(), rounds, seconds, static_cast<int>(sizeof(void*) * 8));
    std::printf("ours: processor variant %d; generic: variant %d; libjpeg-turbo %d (jpeglib %d)\n", detected,
                generic, LIBJPEG_TURBO_VERSION_NUMBER, JPEG_LIB_VERSION);
    std::printf("plain: our replication vs its do_fancy_upsampling off; smooth: our triangle filter vs its "
                "fancy upsampling; MP/s of the whole image at every scale\n\n");
    std::printf("%-34s %10s %-11s %-10s %8s %8s %8s %8s %7s\n", "file", "size", "kind", "case", "ours",
                "generic", "libjpeg", "ours/lj", "gen/lj");

    struct Row {
        const Photo* photo;
        size_t case_index;
        Figures f;
    };
    std::vector<Row> rows;
    int failures = 0;
    for (const Photo& p : ready) {
        char size[24];
        std::snprintf(size, sizeof size, "%dx%d", p.width, p.height);
        for (size_t ci = 0; ci < cases.size(); ++ci) {
            const Figures f = measure(p, cases[ci], run, rounds, seconds);
            if (!f.measured) {
                ++failures;
                continue;
            }
            rows.push_back(Row{&p, ci, f});
            const double lj = f.mps[kTheirs];
            std::printf("%-34s %10s %-11s %-10s %8s %8s %8s %8s %7s%s\n", short_name(p.name, 34).c_str(), size,
                        kind_of(p).c_str(), cases[ci].label().c_str(), fixed(f.mps[kOurs], 1).c_str(),
                        fixed(f.mps[kGeneric], 1).c_str(), fixed(lj, 1).c_str(),
                        lj > 0 && f.mps[kOurs] > 0 ? fixed(f.mps[kOurs] / lj, 2).c_str() : "-",
                        lj > 0 && f.mps[kGeneric] > 0 ? fixed(f.mps[kGeneric] / lj, 2).c_str() : "-",
                        p.headline ? "" : "  (not in the summary)");
            std::fflush(stdout);
        }
    }

    // Median and worst over the counted files, per case, for all of them and
    // for the baseline and progressive ones apart.
    if (run[kTheirs] && (run[kOurs] || run[kGeneric])) {
        std::printf("\nsummary: ours/libjpeg-turbo and generic/libjpeg-turbo, median and worst (file), over ");
        size_t counted = 0;
        for (const Photo& p : ready) counted += p.headline ? 1 : 0;
        std::printf("%zu files\n", counted);
        std::printf("%-11s %-16s %6s %6s %-34s %6s %6s %s\n", "case", "files", "ours", "worst", "(file)", "gen",
                    "worst", "(file)");
        const char* const groups[3] = {"all", "baseline", "progressive"};
        bool kinds[2] = {false, false};
        for (const Photo& p : ready) kinds[p.progressive ? 1 : 0] |= p.headline;
        for (size_t ci = 0; ci < cases.size(); ++ci) {
            for (int g = 0; g < 3; ++g) {
                std::vector<Ratio> ours, gen;
                for (const Row& r : rows) {
                    if (r.case_index != ci || !r.photo->headline) continue;
                    if (g == 1 && r.photo->progressive) continue;
                    if (g == 2 && !r.photo->progressive) continue;
                    const double lj = r.f.mps[kTheirs];
                    if (r.f.mps[kOurs] > 0) ours.push_back(Ratio{r.f.mps[kOurs] / lj, r.photo->name});
                    if (r.f.mps[kGeneric] > 0) gen.push_back(Ratio{r.f.mps[kGeneric] / lj, r.photo->name});
                }
                // The baseline and progressive lines only where the files have both.
                if ((ours.empty() && gen.empty()) || (g > 0 && !(kinds[0] && kinds[1]))) continue;
                const size_t n = std::max(ours.size(), gen.size());
                std::string files = std::string(groups[g]) + " (" + std::to_string(n) + ")";
                char line[256];
                int used = std::snprintf(line, sizeof line, "%-11s %-16s", g == 0 ? cases[ci].label().c_str() : "",
                                         files.c_str());
                for (const std::vector<Ratio>* v : {&ours, &gen}) {
                    const size_t room = sizeof line - static_cast<size_t>(used);
                    if (v->empty()) {
                        used += std::snprintf(line + used, room, " %6s %6s %-34s", "-", "-", "");
                    } else {
                        const Ratio& w = worst_of(*v);
                        used += std::snprintf(line + used, room, " %6.2f %6.2f %-34s", median_of(*v), w.value,
                                              short_name(w.file, 34).c_str());
                    }
                }
                std::string text = line;
                text.erase(text.find_last_not_of(' ') + 1);
                std::printf("%s\n", text.c_str());
            }
        }
    }

    if (heap) {
        std::printf("\npeak heap of one full-size plain decode beyond the DIB (ours includes the %zu-byte "
                    "codec record)\n",
                    sizeof(JPEG_RECORD));
        if (!VANTOREL_COUNT_HEAP) {
            std::printf("not measured: a sanitizer build keeps its own allocator\n");
        } else {
            std::printf("%-34s %10s %-11s %12s %12s\n", "file", "size", "kind", "ours", "libjpeg");
            for (const Photo& p : ready) {
                char size[24];
                std::snprintf(size, sizeof size, "%dx%d", p.width, p.height);
                std::printf("%-34s %10s %-11s %12lld %12lld\n", short_name(p.name, 34).c_str(), size,
                            kind_of(p).c_str(), peak_heap(p, true), peak_heap(p, false));
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
