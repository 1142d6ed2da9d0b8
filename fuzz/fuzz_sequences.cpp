// Differential fuzz target over sequences of requests on one record.
//
// The rule it holds the codec to: a request's answer depends only on its own
// inputs and on what the request continues. What a request may continue is
// fixed: the parameters read of the same stream before an image read, the
// tables read before the scans of an abbreviated stream, interrupted reads
// before the read that resumes them, and a region read before a second region
// read of the same kept scan. Everything else a record holds from earlier
// requests (frame, tables, Adobe and JFIF facts, thumbnail size, open file and
// its position, kept scan, row positions, prepared quantisation steps) must not
// change an answer.
//
// So the target reads, from the fuzzer's bytes, one to three streams (made by
// libjpeg-turbo's encoder: sizes up to 300 x 300, one to four components in any
// sampling, any quality, restart interval, table optimisation, sequential scan
// grouping or progressive script, complete or not, cut after a scan, or damaged
// in its entropy-coded data) and a sequence of episodes. An episode is one
// request as a caller makes it, with whatever reads it continues: a parameters
// read; a thumbnail read; a tables read and the scans of the abbreviated stream;
// an image read at 1/1, 1/2, 1/4 or 1/8, whole or one or two regions, with or
// without smoothing, either transform family, from a file or from memory, into
// any DIB layout, bottom-up or padded, in one read or in interrupted reads that
// are finished or given up. Every episode runs on one record that lives through
// the whole sequence, and again on a fresh record; the two answers must agree in
// every status, every reported field, and every byte of the DIB (filled with a
// pattern first, so that untouched bytes show), of the comment buffer and of the
// raw table buffers.
//
// Beside that, a whole picture reported as decoded must not keep a byte of what
// the DIB held before (the same read into a DIB filled otherwise gives the same
// bytes), and answers are checked against other routes to the same picture on
// streams that are not damaged: a region against the crop of the whole picture,
// interrupted reads against one read, file against memory, bottom-up and padded
// DIBs against a plain one, the abbreviated stream against the full one; whole
// pictures against libjpeg-turbo's decode (PSNR at least 45 dB at full scale, 32
// dB reduced, 20 dB for smoothing of samplings its filter does not share); the parameters and the thumbnail against
// what the stream holds; and a stream whose restart markers were damaged against libjpeg-turbo's repair (no more than
// twice the bytes it loses, plus one restart interval).
//
// A difference prints what differs and aborts, so that libFuzzer keeps the input.
//
// Environment:
//   VANTOREL_FUZZSEQ_SKIP=name,...   leave out a class of stream, a class of
//       sequence (the record is closed and opened again where the class would
//       begin) or a check; "help" lists the names. For finding new faults while
//       known ones are being mended.
//   VANTOREL_FUZZSEQ_SURVEY=FOLDER   do not abort: save each input that shows a
//       difference in FOLDER under a name made of the check and the episode, one
//       per name, and go on with the next input.
//   VANTOREL_FUZZSEQ_VERBOSE=1       print every sequence and answer status.
//   VANTOREL_FUZZSEQ_STREAMS=FOLDER  write each input's streams there (stream-N.jpg,
//       and tables-N.jpg with image-N.jpg for the abbreviated pair), to look
//       at a reproducer's streams with other tools.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "codec/codec.h"
#include "fuzz_common.h"
#include "sequence_checks.h"

namespace {

using namespace vantorel;
using namespace vantorel::fuzz;

// ---------------------------------------------------------------------------
// What can be left out
// ---------------------------------------------------------------------------

struct SkipName {
    const char* name;
    const char* meaning;
};

constexpr SkipName kSkipNames[] = {
    // streams not made
    {"incomplete-scripts", "progressive scripts that leave bands, bits or DC unsent, and progressive cuts"},
    {"cuts", "streams ended (EOI) after one of their scans"},
    {"restart-damage", "a restart marker removed, added or renumbered"},
    {"byte-damage", "entropy-coded bytes changed"},
    {"truncation", "streams cut inside their scan data, then EOI"},
    {"missing-huffman", "sequential streams without DHT segments (the standard tables meant)"},
    {"two-comments", "a second COM segment"},
    {"extension-thumbnails", "JFXX thumbnails, and thumbnails shorter than they say"},
    {"wide-quant", "quantisation steps above 255 (16-bit tables, extended frames)"},
    {"single-dc", "progressive DC scans of one subsampled component of several"},
    {"wide-sampling", "sampling factors 3 and 4"},
    {"scan-order", "sequential scans that send the components out of frame order"},
    {"multiscan-cuts", "sequential streams of several scans cut after a scan or inside scan data"},
    // sequences not made
    {"family-switch", "parameters and image reads with different transform families (one family per sequence)"},
    {"packed-ycbcr", "DIBs of packed luminance and chrominance (CS_YCBCR, two bytes a pixel)"},
    {"multiscan-packed-ycbcr", "packed luminance and chrominance DIBs of sequential streams of several scans"},
    {"abandon", "interrupted reads given up (they are finished instead)"},
    {"reload-wide-quant", "quantisation tables reloaded from raw copies when they have 16-bit steps"},
    // the record opened afresh after an episode of this kind
    {"after-any", "after every episode: no record is reused"},
    {"after-params", "after a parameters episode"},
    {"after-thumbnail", "after a thumbnail episode"},
    {"after-tables", "after a tables episode"},
    {"after-image", "after an image episode"},
    {"after-region", "after an episode with a region read"},
    {"after-interrupt", "after an episode with interrupted reads"},
    {"after-scaled", "after an image episode at 1/2, 1/4 or 1/8"},
    {"after-smooth", "after an episode with smoothing"},
    {"after-file", "after an episode that reads a file"},
    {"after-memory", "after an episode that reads memory"},
    {"after-failure", "after an episode that ended with a failure"},
    {"after-file-open", "after an episode that leaves the record's input file open"},
    {"after-kept-scan", "after an episode that leaves a scan kept in the record"},
    {"after-progressive", "after an episode on a progressive stream"},
    {"stream-switch", "before an episode on another stream than the one before"},
    // checks not made
    {"reuse", "the reused record against a fresh one"},
    {"comment-report", "reuse: the comment a read reports (and a failure for it)"},
    {"tables-report", "reuse: the frame size, components, sampling and colour a tables read reports"},
    {"libjpeg", "whole pictures against libjpeg-turbo"},
    {"refusal", "a failure where libjpeg-turbo decodes the stream without a warning"},
    {"region-crop", "a region of a sequential stream against the crop of the whole"},
    {"progressive-region", "a region of a progressive stream against the crop of the whole"},
    {"step", "interrupted reads against one read"},
    {"routes", "file, bottom-up, padded and parameter-less reads against a plain memory read"},
    {"abbreviated", "the abbreviated stream against the full one"},
    {"params", "the parameters against the stream's own"},
    {"thumbnail", "thumbnail sizes and pixels against the stream's own"},
    {"pad", "row pad bytes left untouched"},
    {"unwritten", "every byte of a picture reported as decoded written by the decode"},
    {"resync", "damaged restart markers against libjpeg-turbo's repair"},
};

struct Settings {
    std::set<std::string> skip;
    std::string survey;
    std::string streams;
    bool verbose = false;
    StreamShapes shapes;
    bool skips(const std::string& name) const { return skip.count(name) != 0; }
};

const Settings& settings() {
    static const Settings s = [] {
        Settings out;
        if (const char* list = std::getenv("VANTOREL_FUZZSEQ_SKIP")) {
            std::string text = list;
            size_t start = 0;
            while (start <= text.size()) {
                const size_t end = std::min(text.find(',', start), text.size());
                const std::string name = text.substr(start, end - start);
                start = end + 1;
                if (name.empty()) continue;
                const bool known = std::any_of(std::begin(kSkipNames), std::end(kSkipNames),
                                               [&](const SkipName& n) { return name == n.name; });
                if (!known) {
                    std::fprintf(stderr, "VANTOREL_FUZZSEQ_SKIP: %s \"%s\"; the names are:\n",
                                 name == "help" ? "help for" : "unknown name", name.c_str());
                    for (const SkipName& n : kSkipNames) std::fprintf(stderr, "  %-22s %s\n", n.name, n.meaning);
                    std::exit(name == "help" ? 0 : 2);
                }
                out.skip.insert(name);
            }
        }
        if (const char* folder = std::getenv("VANTOREL_FUZZSEQ_SURVEY")) out.survey = folder;
        if (const char* folder = std::getenv("VANTOREL_FUZZSEQ_STREAMS")) out.streams = folder;
        const char* verbose = std::getenv("VANTOREL_FUZZSEQ_VERBOSE");
        out.verbose = verbose != nullptr && *verbose != '\0' && *verbose != '0';
        static const std::pair<const char*, bool StreamShapes::*> shapes[] = {
            {"incomplete-scripts", &StreamShapes::incomplete_scripts},
            {"cuts", &StreamShapes::cuts},
            {"restart-damage", &StreamShapes::restart_damage},
            {"byte-damage", &StreamShapes::byte_damage},
            {"truncation", &StreamShapes::truncation},
            {"missing-huffman", &StreamShapes::missing_huffman},
            {"two-comments", &StreamShapes::two_comments},
            {"extension-thumbnails", &StreamShapes::extension_thumbnails},
            {"wide-quant", &StreamShapes::wide_quant},
            {"single-dc", &StreamShapes::single_dc},
            {"wide-sampling", &StreamShapes::wide_sampling},
            {"scan-order", &StreamShapes::scan_order},
            {"multiscan-cuts", &StreamShapes::multiscan_cuts},
        };
        for (const auto& [name, flag] : shapes) out.shapes.*flag = !out.skips(name);
        return out;
    }();
    return s;
}

// ---------------------------------------------------------------------------
// Scratch files: one folder per process, removed when it ends
// ---------------------------------------------------------------------------

class ScratchFolder {
public:
    static ScratchFolder& get() {
        static ScratchFolder* folder = new ScratchFolder;  // never destroyed: the exit handler still needs it
        return *folder;
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string p = path(name);
        FILE* f = std::fopen(p.c_str(), "wb");
        if (f == nullptr) std::abort();
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
        std::fclose(f);
        names_.insert(name);
    }

private:
    ScratchFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/vantorel-fuzzseq-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) std::abort();
        dir_ = name.data();
        std::atexit([] { get().remove_all(); });
    }
    void remove_all() {
        for (const std::string& n : names_) std::remove(path(n).c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
    std::set<std::string> names_;
};

// ---------------------------------------------------------------------------
// One input: streams, episodes, and what is known about them
// ---------------------------------------------------------------------------

// The layouts a caller may ask of a stream: the stream's colour into every DIB
// colour that accepts it, its components as they are, and now and then a pair
// the codec must refuse.
DibLayout choose_layout(ChoiceBytes& in, const Stream& s) {
    const int n = s.plan.components;
    const COLOR_SPACE c = s.caller_color;
    std::vector<DibLayout> layouts;
    switch (c) {
        case CS_GRAY:
            layouts = {{CS_GRAY, CS_GRAY, 1}, {CS_GRAY, CS_RGB, 3}, {CS_GRAY, CS_BGR, 3}, {CS_GRAY, CS_QUAD, 4}};
            break;
        case CS_YCBCR:
            layouts = {{c, CS_RGB, 3},  {c, CS_BGR, 3},  {c, CS_BGR, 3},
                       {c, CS_QUAD, 4}, {c, CS_GRAY, 1}, {c, CS_YCBCR, 2}};
            break;
        case CS_RGB:
            layouts = {{c, CS_RGB, 3}, {c, CS_BGR, 3}, {c, CS_QUAD, 4}};
            break;
        case CS_QUAD:
        case CS_YCC_QUAD:
            layouts = {{c, CS_QUAD, 4}};
            break;
        default:
            break;
    }
    layouts.push_back({CS_OTHER, CS_OTHER, n});
    const uint32_t pick = in.below(32);
    if (pick == 31) return {c, c == CS_QUAD ? CS_RGB : CS_QUAD, 3, true};  // -8 on every record
    const DibLayout chosen = layouts[pick % layouts.size()];
    if (chosen.dib_color == CS_YCBCR && (settings().skips("packed-ycbcr") ||
                                         (settings().skips("multiscan-packed-ycbcr") && multiscan_sequential(s.plan))))
        return {c, CS_RGB, 3};
    return chosen;
}

MCU_RECT choose_region(ChoiceBytes& in, int width, int height) {
    MCU_RECT r{};
    r.left = static_cast<int32_t>(in.below(static_cast<uint32_t>(width)));
    r.top = static_cast<int32_t>(in.below(static_cast<uint32_t>(height)));
    r.right = r.left + 1 + static_cast<int32_t>(in.below(static_cast<uint32_t>(width - r.left)));
    r.bottom = r.top + 1 + static_cast<int32_t>(in.below(static_cast<uint32_t>(height - r.top)));
    return r;
}

Episode read_episode(ChoiceBytes& in, const Sequence& q, int sequence_family) {
    const Settings& set = settings();
    Episode e;
    e.stream = static_cast<int>(in.below(static_cast<uint32_t>(q.streams.size())));
    const Stream& s = q.streams[static_cast<size_t>(e.stream)];
    const uint32_t kind = in.below(16);
    e.kind = kind < 9    ? EpisodeKind::kImage
             : kind < 12 ? EpisodeKind::kParams
             : kind < 14 ? EpisodeKind::kThumbnail
                         : EpisodeKind::kTables;
    e.file = in.chance(2);
    e.with_params = !in.chance(4);
    e.params_family = static_cast<int>(in.below(2));
    e.family = static_cast<int>(in.below(2));
    if (set.skips("family-switch")) e.params_family = e.family = sequence_family;
    e.smooth = in.chance(3);
    static const int scales[] = {1, 1, 1, 2, 4, 8};
    e.scale = e.kind == EpisodeKind::kImage ? scales[in.below(6)] : 1;
    e.layout = choose_layout(in, s);
    const int width = (s.plan.width + e.scale - 1) / e.scale;
    const int height = (s.plan.height + e.scale - 1) / e.scale;
    if (in.chance(3)) {
        e.region_count = in.chance(2) ? 2 : 1;
        e.regions[0] = choose_region(in, width, height);
        if (in.chance(2)) {
            // the same size lower down (or higher, when the first reaches the bottom)
            const int h = e.regions[0].bottom - e.regions[0].top;
            const int top = (e.regions[0].top + h / 2 + 1 + static_cast<int>(in.below(64))) % (height - h + 1);
            e.regions[1] = {e.regions[0].left, top, e.regions[0].right, top + h};
        } else {
            e.regions[1] = choose_region(in, width, height);
        }
    }
    e.bottom_up = in.chance(4);
    e.pad = in.chance(3) ? 1 + static_cast<int>(in.below(3)) : 0;
    static const Steps steps[] = {Steps::kOne,
                                  Steps::kOne,
                                  Steps::kOne,
                                  Steps::kOne,
                                  Steps::kOne,
                                  Steps::kToEnd,
                                  Steps::kSomeThenFinish,
                                  Steps::kSomeThenAbandon};
    e.steps = steps[in.below(8)];
    if (e.steps == Steps::kSomeThenAbandon && set.skips("abandon")) e.steps = Steps::kSomeThenFinish;
    e.step_reads = 1 + static_cast<int>(in.below(12));
    e.comment_capacity = in.chance(2) ? 0 : in.chance(4) ? 1 + in.below(128) : 128;
    e.reload_quant = e.kind == EpisodeKind::kTables && in.chance(2) &&
                     (s.plan.options.force_baseline || !set.skips("reload-wide-quant"));
    e.reload_huff = e.kind == EpisodeKind::kTables && in.chance(2);
    const bool own_size = in.chance(3) || s.plan.thumbnail == Thumbnail::kNone;
    e.thumb_width = own_size ? 1 + static_cast<int>(in.below(12)) : s.plan.thumb_width;
    e.thumb_height = own_size ? 1 + static_cast<int>(in.below(12)) : s.plan.thumb_height;
    if (e.kind == EpisodeKind::kThumbnail) e.layout.dib_color = in.chance(2) ? CS_RGB : CS_BGR;
    return e;
}

bool read_sequence(ChoiceBytes& in, Sequence* q) {
    const Settings& set = settings();
    const size_t count = 1 + in.below(3);
    for (size_t i = 0; i < count; ++i) {
        StreamPlan plan = read_stream_plan(in, set.shapes);
        Stream stream;
        std::string error;
        if (!make_stream(plan, &stream, &error) && !make_stream(separate_scans_plan(plan), &stream, &error) &&
            !make_stream(plainest_plan(plan), &stream, &error)) {
            return false;
        }
        q->streams.push_back(std::move(stream));
    }
    const int family = static_cast<int>(in.below(2));
    const size_t episodes = 1 + in.below(6);
    for (size_t i = 0; i < episodes; ++i) q->episodes.push_back(read_episode(in, *q, family));

    // Only what the episodes use is made: the abbreviated pairs and the files.
    ScratchFolder& folder = ScratchFolder::get();
    for (size_t i = 0; i < q->streams.size(); ++i) {
        Stream& s = q->streams[i];
        bool tables = false, file = false, tables_file = false;
        for (const Episode& e : q->episodes) {
            if (e.stream != static_cast<int>(i)) continue;
            tables = tables || e.kind == EpisodeKind::kTables;
            file = file || (e.file && e.kind != EpisodeKind::kTables);
            tables_file = tables_file || (e.file && e.kind == EpisodeKind::kTables);
        }
        std::string error;
        if (tables && !make_abbreviated(&s, &error)) {
            for (Episode& e : q->episodes)
                if (e.stream == static_cast<int>(i) && e.kind == EpisodeKind::kTables) e.kind = EpisodeKind::kImage;
            tables_file = false;
            file = true;
        }
        const std::string n = std::to_string(i);
        q->paths.push_back(folder.path("s" + n + ".jpg"));
        q->tables_paths.push_back(folder.path("t" + n + ".jpg"));
        q->image_paths.push_back(folder.path("a" + n + ".jpg"));
        if (file) folder.write("s" + n + ".jpg", s.bytes);
        if (tables_file) {
            folder.write("t" + n + ".jpg", s.tables);
            folder.write("a" + n + ".jpg", s.image);
        }
    }
    for (size_t i = 1; i < q->episodes.size(); ++i) {
        const Episode& before = q->episodes[i - 1];
        Episode& e = q->episodes[i];
        e.continues = (before.kind == EpisodeKind::kParams || before.kind == EpisodeKind::kThumbnail) &&
                      (e.kind == EpisodeKind::kImage || e.kind == EpisodeKind::kThumbnail) && !e.with_params &&
                      before.stream == e.stream && before.file == e.file;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Reporting
// ---------------------------------------------------------------------------

struct Run {
    const uint8_t* data;
    size_t size;
    Sequence q;
    std::vector<std::string> history;  // what the reused record went through
};

void report(Run& run, const std::string& check, const std::string& signature, const std::string& text) {
    const Settings& set = settings();
    std::fprintf(stderr, "\nfuzz_sequences: %s: %s\n", check.c_str(), text.c_str());
    for (size_t i = 0; i < run.q.streams.size(); ++i) {
        std::fprintf(stderr, "  stream %zu: %s (%zu bytes)\n", i, describe_plan(run.q.streams[i].plan).c_str(),
                     run.q.streams[i].bytes.size());
    }
    std::fprintf(stderr, "  the record went through:\n");
    for (const std::string& h : run.history) std::fprintf(stderr, "    %s\n", h.c_str());
    if (set.survey.empty()) std::abort();
    const std::string name = check + "." + signature;
    const std::string path = set.survey + "/" + name;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        mkdir(set.survey.c_str(), 0777);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f != nullptr) {
            std::fwrite(run.data, 1, run.size, f);
            std::fclose(f);
        }
    }
}

// ---------------------------------------------------------------------------
// The sequence on one record
// ---------------------------------------------------------------------------

// Whether the reused record is closed and opened again before `next`, because
// the class of sequence that would begin here is left out.
bool reopen_before(const Run& run, const Episode& previous, const EpisodeAnswer& answer, const JPEG_RECORD* record,
                   const Episode& next) {
    const Settings& set = settings();
    if (set.skip.empty()) return false;
    static const char* const kinds[] = {"after-params", "after-thumbnail", "after-tables", "after-image"};
    const Stream& s = run.q.streams[static_cast<size_t>(previous.stream)];
    const bool any = set.skips("after-any") || set.skips(kinds[static_cast<int>(previous.kind)]) ||
                     (previous.region_count > 0 && set.skips("after-region")) ||
                     (previous.interrupted() && set.skips("after-interrupt")) ||
                     (previous.scale != 1 && set.skips("after-scaled")) ||
                     (previous.smooth && set.skips("after-smooth")) || (previous.file && set.skips("after-file")) ||
                     (!previous.file && set.skips("after-memory")) ||
                     (final_status(answer) < 0 && set.skips("after-failure")) ||
                     (record->props.source.file != nullptr && set.skips("after-file-open")) ||
                     (record->props.current_scan != nullptr && set.skips("after-kept-scan")) ||
                     (s.plan.progressive && set.skips("after-progressive"));
    const auto stream_id = [](const Episode& e) { return e.stream * 2 + (e.kind == EpisodeKind::kTables ? 1 : 0); };
    return any || (set.skips("stream-switch") && stream_id(previous) != stream_id(next));
}

std::string statuses(const EpisodeAnswer& a) {
    std::string t;
    for (const ReadAnswer& r : a.reads) {
        if (!t.empty()) t += ',';
        t += std::to_string(r.status);
    }
    return t.size() > 80 ? t.substr(0, 40) + "..." + t.substr(t.size() - 30) : t;
}

void run_sequence(Run& run) {
    const Settings& set = settings();
    Checker checker(run.q, set.skip,
                    [&run](const std::string& check, const std::string& signature, const std::string& text) {
                        report(run, check, signature, text);
                    });
    for (size_t i = 0; i < run.q.streams.size() && !checker.stopped(); ++i) checker.check_repair(i);
    auto reused = std::make_unique<OpenRecord>();
    if (!reused->open) std::abort();
    EpisodeAnswer previous_answer;
    for (size_t i = 0; i < run.q.episodes.size() && !checker.stopped(); ++i) {
        const Episode& e = run.q.episodes[i];
        bool continued = e.continues;
        if (i > 0 && reopen_before(run, run.q.episodes[i - 1], previous_answer, reused->record.get(), e)) {
            reused = std::make_unique<OpenRecord>();
            if (!reused->open) std::abort();
            run.history.push_back("(closed, opened again)");
            continued = false;
        }
        const EpisodeInput in = input_for(run.q, e);
        EpisodeAnswer answer = run_episode(reused->record.get(), e, in);
        std::string line = "#";
        line += std::to_string(i) + " " + e.describe();
        if (continued) line += " (continuing #" + std::to_string(i - 1) + ")";
        run.history.push_back(line + ": statuses " + statuses(answer));
        if (set.verbose) std::fprintf(stderr, "  %s\n", run.history.back().c_str());
        const EpisodeAnswer& fresh = checker.fresh(e, continued ? &run.q.episodes[i - 1] : nullptr);
        if (!set.skips("reuse")) {
            Leniency leniency;
            leniency.comment = set.skips("comment-report");
            leniency.tables_report = set.skips("tables-report");
            const Difference d = first_difference(answer, fresh, e, in, leniency);
            if (!d.text.empty()) {
                const std::string after = i > 0 ? "after-" + episode_traits(run.q.episodes[i - 1]) : "first";
                checker.report("reuse", d.kind + "." + episode_traits(e) + "." + after,
                               "episode #" + std::to_string(i) + " differs from the same request on a fresh record" +
                                   (continued ? " given the episode before" : "") + ":\n    " + d.text);
                return;
            }
        }
        checker.check_parameters(e, fresh);
        if (!checker.stopped() && e.kind == EpisodeKind::kThumbnail) checker.check_thumbnail(e, fresh);
        if (!checker.stopped() && (e.kind == EpisodeKind::kImage || e.kind == EpisodeKind::kTables))
            checker.check_routes(e, fresh);
        previous_answer = std::move(answer);
    }
    if (checker.stopped()) return;
    const JPEG_STATUS closed = close_codec(reused->record.get());
    reused->open = false;
    if (closed != STATUS_SUCCESS && !set.skips("reuse")) {
        checker.report("reuse", "close", "close_codec after the sequence returns " + std::to_string(closed));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Settings& set = settings();
    ChoiceBytes in(data, size);
    set_variant(in.byte());
    Run run{data, size, {}, {}};
    if (!read_sequence(in, &run.q)) return 0;
    if (set.verbose) {
        for (size_t i = 0; i < run.q.streams.size(); ++i)
            std::fprintf(stderr, "stream %zu: %s\n", i, describe_plan(run.q.streams[i].plan).c_str());
        for (size_t i = 0; i < run.q.episodes.size(); ++i)
            std::fprintf(stderr, "episode #%zu: %s\n", i, run.q.episodes[i].describe().c_str());
    }
    if (!set.streams.empty()) {
        auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
            if (bytes.empty()) return;
            FILE* f = std::fopen((set.streams + "/" + name).c_str(), "wb");
            if (f == nullptr) return;
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        };
        for (size_t i = 0; i < run.q.streams.size(); ++i) {
            const std::string n = std::to_string(i) + ".jpg";
            write("stream-" + n, run.q.streams[i].bytes);
            write("tables-" + n, run.q.streams[i].tables);
            write("image-" + n, run.q.streams[i].image);
        }
    }
    run_sequence(run);
    return 0;
}
