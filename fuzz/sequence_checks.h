// The checks of the sequence fuzz target. A sequence is the streams an input
// made and the episodes it runs; a Checker answers each episode again on fresh
// records and holds the answers the reused record gave to the other routes to
// the same picture, reporting every difference through the target.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sequence_requests.h"
#include "sequence_streams.h"

namespace vantorel::fuzz {

struct Sequence {
    std::vector<Stream> streams;
    std::vector<std::string> paths, tables_paths, image_paths;  // per stream: the stream, its tables, its image
    std::vector<Episode> episodes;
};

EpisodeInput input_for(const Sequence& q, const Episode& e);

// A record opened for as long as the object lives.
struct OpenRecord {
    std::unique_ptr<JPEG_RECORD> record{new JPEG_RECORD()};
    bool open = false;
    OpenRecord() { open = open_codec(record.get()) == STATUS_SUCCESS; }
    ~OpenRecord() {
        if (open) close_codec(record.get());
    }
    OpenRecord(const OpenRecord&) = delete;
    OpenRecord& operator=(const OpenRecord&) = delete;
};

// Short names for the shape of a stream and of an episode, for finding names.
std::string stream_traits(const Stream& s);
std::string episode_traits(const Episode& e);

// The status an episode ended with.
JPEG_STATUS final_status(const EpisodeAnswer& a);

class Checker {
public:
    // Where a finding goes: the check that made it, a name for its kind, and
    // what differs in words.
    using Report = std::function<void(const std::string& check, const std::string& signature, const std::string& text)>;

    Checker(const Sequence& q, const std::set<std::string>& skip, Report report);

    bool skips(const std::string& name) const;
    void report(const std::string& check, const std::string& signature, const std::string& text);
    bool stopped() const { return stopped_; }  // a finding was reported

    // A fresh record's answer to `e`, after `before` when e continues it.
    const EpisodeAnswer& fresh(const Episode& e, const Episode* before = nullptr);

    // The parameters, comment and thumbnail size a parameters or thumbnail read
    // reports, against what the stream holds.
    void check_parameters(const Episode& e, const EpisodeAnswer& a);
    // A thumbnail read's pixels against the stream's thumbnail.
    void check_thumbnail(const Episode& e, const EpisodeAnswer& a);
    // An image or tables episode's pictures against one plain read of the
    // whole picture (cropped for regions), and that read against libjpeg-turbo.
    void check_routes(const Episode& e, const EpisodeAnswer& a);
    // A stream with damaged restart markers or cut scan data: the picture loses
    // no more than twice what libjpeg-turbo loses, plus one restart interval.
    void check_repair(size_t stream);

private:
    // The plainest way to the same picture: a parameters read and one image
    // read from memory into a top-down DIB without pad.
    static Episode canonical(const Episode& e);
    const test::RawImage* reference(const Stream& s, int stream, int scale, bool fancy, bool raw);
    bool expected_from_reference(const Stream& s, const Episode& c, bool fancy, test::RawImage* out);
    void check_against_reference(const Episode& c, const EpisodeAnswer& canon);
    void check_every_byte_written(const Episode& c, const EpisodeAnswer& canon);

    const Sequence& q_;
    const std::set<std::string>& skip_;
    Report report_;
    bool stopped_ = false;
    std::map<std::string, EpisodeAnswer> fresh_;
    std::map<int, test::RawImage> reference_;
    std::set<std::string> checked_;  // plain reads already held against libjpeg-turbo
};

}  // namespace vantorel::fuzz
