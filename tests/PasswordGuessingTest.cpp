// Password guessing against the running binary's "--web-auth": a guesser at 127.0.0.1 with many
// connections at once has its wrong passwords answered a few a second, while the right password
// from 127.0.0.2 is answered in the meantime, and the log names the guesser with its count.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "jsonserver/PasswordGuard.h"
#include "jsonserver/tests/support/HttpReply.h"
#include "support/HttpExchange.h"
#include "support/SkyloomProcess.h"
#include "support/SourceAddress.h"
#include "support/WaitUntil.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr int kGuesses = 40;

std::string withCredentials(const std::string& credentials, const std::string& extraHeaders = "") {
    return httpGet("/", "Authorization: Basic " + base64Encode(credentials) + "\r\n" + extraHeaders);
}

// One guess on a connection of its own, and what came back by the time it closed.
struct Guess {
    TcpPeer peer;
    std::string received;
    bool closed = false;
    Clock::time_point answeredAt;
};

// Reads what the open guesses have received, waiting at most `wait` for the first bytes.
void readGuesses(std::vector<Guess>& guesses, milliseconds wait) {
    std::vector<pollfd> set;
    std::vector<Guess*> open;
    for (Guess& guess : guesses) {
        if (guess.closed) continue;
        set.push_back(pollfd{guess.peer.descriptor(), POLLIN, 0});
        open.push_back(&guess);
    }
    if (set.empty() || poll(set.data(), set.size(), static_cast<int>(wait.count())) <= 0) return;
    for (std::size_t i = 0; i < set.size(); ++i) {
        if (set[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = read(set[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            if (open[i]->received.empty()) open[i]->answeredAt = Clock::now();
            open[i]->received.append(buffer, static_cast<std::size_t>(n));
        } else {
            open[i]->closed = true;
        }
    }
}

int count(const std::vector<Guess>& guesses, bool (*which)(const Guess&)) {
    return static_cast<int>(std::count_if(guesses.begin(), guesses.end(), which));
}

bool answered(const Guess& guess) {
    return parseHttpReply(guess.received, false, guess.closed).status == 401;
}
bool waiting(const Guess& guess) {
    return !guess.closed && guess.received.empty();
}
bool unanswered(const Guess& guess) {
    return guess.closed && guess.received.empty();
}
bool done(const Guess& guess) {
    return answered(guess) || guess.closed;
}

}  // namespace

TEST(PasswordGuessingTest, AGuesserIsAnsweredAFewTimesASecondWhileAnotherAddressIsAnsweredMeanwhile) {
    const int webPort = freeTcpPort();
    SkyloomProcess server({"--web", std::to_string(webPort), "--web-auth", "user:secret"});
    {
        // A browser's first request, without credentials: refused, and no guess.
        HttpConnection browser(webPort);
        ASSERT_EQ(browser.exchange(httpGet("/")).status, 401) << server.output();
    }

    const auto start = Clock::now();
    std::vector<Guess> guesses(kGuesses);
    for (int i = 0; i < kGuesses; ++i) {
        guesses[static_cast<std::size_t>(i)].peer = connectFrom("127.0.0.1", webPort);
        ASSERT_TRUE(guesses[static_cast<std::size_t>(i)].peer.sendAll(
            withCredentials("user:guess" + std::to_string(i))));
    }
    // The free mistakes and the first second's answers come at once; then the rest wait their turn.
    const int atOnce = PasswordGuard::kFreeFailures + PasswordGuard::kAnswersPerSecond;
    ASSERT_TRUE(waitUntil(
        [&] {
            readGuesses(guesses, milliseconds(50));
            return count(guesses, answered) >= atOnce;
        },
        seconds(10), milliseconds(0)));

    // The right password from another address, while the guesser's answers still wait.
    const auto asked = Clock::now();
    TcpPeer user = connectFrom("127.0.0.2", webPort);
    ASSERT_TRUE(user.sendAll(withCredentials("user:secret", "Connection: close\r\n")));
    const std::string page = user.read(1 << 22, seconds(10));
    const double userMs = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
    readGuesses(guesses, milliseconds(0));
    const int stillWaiting = count(guesses, waiting);
    EXPECT_EQ(parseHttpReply(page).status, 200);
    EXPECT_GT(stillWaiting, 0);

    const bool allDone = waitUntil(
        [&] {
            readGuesses(guesses, milliseconds(50));
            return count(guesses, done) == kGuesses;
        },
        seconds(30), milliseconds(0));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_TRUE(allDone);
    // Beyond the answers handed out ahead, a guess is not answered at all: its connection closes.
    const int replies = count(guesses, answered);
    int worstSecond = 0;
    for (const Guess& a : guesses) {
        if (!answered(a)) continue;
        int inSecond = 0;
        for (const Guess& b : guesses) {
            inSecond +=
                answered(b) && b.answeredAt >= a.answeredAt && b.answeredAt - a.answeredAt < seconds(1);
        }
        worstSecond = std::max(worstSecond, inSecond);
    }
    std::printf(
        "[password guessing] %d wrong passwords at once from one address: %d answered 401 over %.1f s (at "
        "most %d "
        "in one second), %d closed unanswered; the right password from another address answered in %.0f ms "
        "with "
        "%d of the guesser's answers still waiting\n",
        kGuesses, replies, elapsed, worstSecond, count(guesses, unanswered), userMs, stillWaiting);
    // The answers of whole seconds of the server's within the time, and the two it began and ended in.
    EXPECT_LE(replies, PasswordGuard::kFreeFailures +
                           PasswordGuard::kAnswersPerSecond * (static_cast<int>(elapsed) + 2));
    EXPECT_EQ(replies + count(guesses, unanswered), kGuesses);
    EXPECT_GT(count(guesses, unanswered), 0);

    server.signal(SIGTERM);
    EXPECT_EQ(server.waitExit(seconds(20)), 0);
    const std::string& out = server.output();
    // One line when the guessing began; the rest of the count when the address was let go.
    EXPECT_EQ(countLines(out, "Wrong web password from 127.0.0.1"), 2) << out;
    EXPECT_EQ(countLines(out, "Wrong web password from 127.0.0.1 (" + std::to_string(kGuesses - 2) +
                                  " more since the last report)"),
              1)
        << out;
    EXPECT_EQ(countLines(out, "Wrong web password from 127.0.0.2"), 0);
}
