// Timing decoders in interleaved rounds: the instrument behind the tool's bench
// command and the benchmark against libjpeg-turbo, so that both measure a decode
// the same way.
//
// Every round gives each contender one turn, in a fixed order; a turn decodes
// again and again for a slice of time and yields one rate. A contender's figure
// is the median of its rates over the rounds. Taking turns within every round
// spreads a change in the machine's load over all contenders alike, and the
// median leaves out rounds that met a burst of it.
#pragma once

#include <functional>
#include <vector>

namespace vantorel::tool {

struct Contender {
    // One whole decode; false when it fails.
    std::function<bool()> decode;
    // Runs before each of the contender's turns, untimed (e.g. to choose the
    // processor variant the next decodes open with). May be empty.
    std::function<void()> before_turn;
};

struct RoundsResult {
    bool ok = false;
    int failed = -1;                    // index of the contender whose decode failed
    std::vector<double> rates;          // decodes per second, median over the rounds, per contender
    std::vector<long long> decodes;     // timed decodes, all rounds, per contender
};

// Times the contenders in `rounds` rounds that share `seconds` between them.
// A turn's first decode warms the caches and is not counted, unless it alone
// outlasts the slice: then it is the turn's sample, and large pictures cost one
// decode per turn instead of two.
RoundsResult time_in_rounds(const std::vector<Contender>& contenders, int rounds, double seconds);

}  // namespace vantorel::tool
