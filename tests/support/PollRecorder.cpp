/*
 * Runs fresh polls from a thread of its own and turns their timings into a PollSummary. start()
 * launches the thread; stop(), which the destructor also calls, ends it and summarizes. `seconds`
 * is shared between the two under `mutex`.
 */
#include "support/PollRecorder.h"

#include <algorithm>
#include <cstdio>

#include "support/AttackWatch.h"

namespace testsupport {

std::string PollSummary::text() const {
    char line[256];
    // Percentages are of all polls, unanswered ones included, so 15 of 20 within a second prints
    // 75.0 %. With no polls the share is 0 rather than a division by zero.
    const double share = polls == 0 ? 0 : 100.0 / polls;
    std::snprintf(line, sizeof line,
                  "%d fresh polls, %.1f %% within 1 s, %.1f %% within 2 s, %d unanswered, median %.0f ms, "
                  "95th percentile %.0f ms, worst %.0f ms",
                  polls, share * withinOneSecond, share * withinTwoSeconds, unanswered, 1000 * medianSeconds,
                  1000 * p95Seconds, 1000 * worstSeconds);
    return line;
}

PollRecorder::PollRecorder(int webPort, std::chrono::milliseconds interval)
    : webPort(webPort), interval(interval) {}

PollRecorder::~PollRecorder() {
    stop();
}

void PollRecorder::start() {
    thread = std::thread([this] { run(); });
}

void PollRecorder::run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        // The lock is dropped for the poll so that stop() can set `stopping` without waiting for
        // it.
        lock.unlock();
        const double took = pollFlights(webPort);
        lock.lock();
        seconds.push_back(took);
        // The predicate ends the wait at once on stop instead of after the full interval.
        stopped.wait_for(lock, interval, [this] { return stopping; });
    }
}

PollSummary PollRecorder::stop() {
    {
        std::lock_guard<std::mutex> guard(mutex);
        stopping = true;
    }
    stopped.notify_all();
    // A second call finds the thread already joined and just summarizes again.
    if (thread.joinable()) thread.join();
    PollSummary summary;
    std::vector<double> answered;
    for (double s : seconds) {
        ++summary.polls;
        if (s < 0) {
            ++summary.unanswered;
            continue;
        }
        answered.push_back(s);
        summary.withinOneSecond += s <= 1.0;
        summary.withinTwoSeconds += s <= 2.0;
    }
    if (answered.empty()) return summary;
    std::sort(answered.begin(), answered.end());
    // Takes the upper middle for an even count: four values give index 2.
    summary.medianSeconds = answered[answered.size() / 2];
    // Takes the index 95 % of the way along, capped at the last: 20 answered polls give index 19,
    // the worst.
    summary.p95Seconds = answered[std::min(answered.size() - 1, answered.size() * 95 / 100)];
    summary.worstSeconds = answered.back();
    return summary;
}

}  // namespace testsupport
