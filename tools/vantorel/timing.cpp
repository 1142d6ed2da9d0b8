/*
 * Measures how fast each contender decodes and reduces its per-round rates to one median figure.
 * The time budget is split into equal slices, one per turn. In each turn, before_turn runs
 * untimed, then one decode warms up, then decodes repeat until the slice has passed. The first
 * decode that fails ends the whole run and records which contender failed. Rates are kept per
 * contender and only sorted once every round has finished.
 */
#include "timing.h"

#include <algorithm>
#include <chrono>

namespace vantorel::tool {

RoundsResult time_in_rounds(const std::vector<Contender>& contenders, int rounds, double seconds) {
    using clock = std::chrono::steady_clock;
    RoundsResult result;
    const size_t n = contenders.size();
    // An empty list, fewer than one round, or seconds not above zero (NaN included, since it fails
    // the > test) returns ok false with failed left at -1.
    if (n == 0 || rounds < 1 || !(seconds > 0.0)) return result;
    // With 2 seconds, 5 rounds and 2 contenders, each turn gets 0.2 s.
    const double slice = seconds / (static_cast<double>(rounds) * static_cast<double>(n));
    std::vector<std::vector<double>> rates(n);
    result.decodes.assign(n, 0);

    auto since = [](clock::time_point start) { return std::chrono::duration<double>(clock::now() - start).count(); };
    for (int round = 0; round < rounds; ++round) {
        for (size_t which = 0; which < n; ++which) {
            const Contender& c = contenders[which];
            if (c.before_turn) c.before_turn();
            const auto warm_start = clock::now();
            if (!c.decode()) {
                result.failed = static_cast<int>(which);
                return result;
            }
            const double warm = since(warm_start);
            long long decodes = 0;
            double elapsed = 0.0;
            // A warm-up that alone fills the slice becomes the turn's only sample.
            if (warm >= slice) {
                decodes = 1;
                elapsed = warm;
            } else {
                const auto start = clock::now();
                // do-while always times at least one decode, and the turn overruns its slice by at
                // most one decode.
                do {
                    if (!c.decode()) {
                        result.failed = static_cast<int>(which);
                        return result;
                    }
                    ++decodes;
                    elapsed = since(start);
                } while (elapsed < slice);
            }
            result.decodes[which] += decodes;
            rates[which].push_back(static_cast<double>(decodes) / elapsed);
        }
    }
    result.rates.resize(n);
    for (size_t which = 0; which < n; ++which) {
        std::vector<double>& r = rates[which];
        std::sort(r.begin(), r.end());
        // An even count takes the mean of the middle two.
        const size_t mid = r.size() / 2;
        // Each contender has exactly `rounds` rates, so r is never empty here. Rates {90, 100,
        // 110, 120} give (100 + 110) / 2 = 105.
        result.rates[which] = r.size() % 2 ? r[mid] : (r[mid - 1] + r[mid]) / 2.0;
    }
    result.ok = true;
    return result;
}

}  // namespace vantorel::tool
