// Password guessing on the web port: the guard's rule on the web server's clock, and the front end
// answering a guesser and another address over loopback, each from its own source address.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FrontEndHarness.h"
#include "core/tests/LogCapture.h"
#include "jsonserver/PasswordGuard.h"

namespace {

using testsupport::LogCapture;

constexpr time_t kT = 1600000000;

// The seconds the answers to `tries` tries from one address go out in, counted by second.
std::map<time_t, int> answersBySecond(PasswordGuard& guard, const std::string& address, int tries, time_t now,
                                      int& refused) {
    std::map<time_t, int> answers;
    refused = 0;
    for (int i = 0; i < tries; ++i) {
        const time_t at = guard.admit(address, false, now);
        if (at == PasswordGuard::kNotAnswered) {
            ++refused;
        } else {
            ++answers[at];
        }
    }
    return answers;
}

}  // namespace

TEST(PasswordGuardTest, AnswersAGuesserAFewTimesASecondAfterItsFreeMistakesAndNobodyElseWaits) {
    LogCapture log;
    PasswordGuard guard;
    int refused = 0;
    const auto answers = answersBySecond(guard, "127.0.0.1", 100, kT, refused);
    // Five mistakes at once, then a few a second as far ahead as answers are handed out.
    std::map<time_t, int> expected{{kT, PasswordGuard::kFreeFailures + PasswordGuard::kAnswersPerSecond}};
    for (time_t s = 1; s <= PasswordGuard::kMaxWaitSeconds; ++s)
        expected[kT + s] = PasswordGuard::kAnswersPerSecond;
    EXPECT_EQ(answers, expected);
    EXPECT_EQ(refused,
              100 - PasswordGuard::kFreeFailures -
                  PasswordGuard::kAnswersPerSecond * static_cast<int>(PasswordGuard::kMaxWaitSeconds + 1));

    // Another address is answered at once, right or wrong.
    EXPECT_EQ(guard.admit("127.0.0.2", true, kT), kT);
    EXPECT_EQ(guard.admit("127.0.0.2", false, kT), kT);
    EXPECT_EQ(guard.admit("127.0.0.2", true, kT), kT);
    // The guesser's right password waits its turn like a wrong one: its time tells nothing.
    const time_t right = guard.admit("127.0.0.1", true, kT + 5);
    EXPECT_EQ(right, kT + PasswordGuard::kMaxWaitSeconds + 1);
    // A request without credentials is no try at all: the guard is not asked (the front end answers).

    // After a quiet minute whose answers have all gone out the address is free again.
    const time_t later = right + PasswordGuard::kWindowSeconds;
    EXPECT_EQ(guard.admit("127.0.0.1", false, later), later);

    // One line for each address when its first mistake comes, then at most one a minute with the count.
    EXPECT_EQ(log.errors(), (std::vector<std::string>{
                                "Wrong web password from 127.0.0.1", "Wrong web password from 127.0.0.2",
                                "Wrong web password from 127.0.0.1 (99 more since the last report)"}));
}

TEST(PasswordGuardTest, WritesWhatAQuietAddressStillOwesAndForgetsIt) {
    LogCapture log;
    PasswordGuard guard;
    for (int i = 0; i < 6; ++i) guard.admit("127.0.0.9", false, kT + i);
    EXPECT_EQ(guard.addresses(), 1u);
    guard.tidy(kT + 30);
    EXPECT_EQ(guard.addresses(), 1u);  // its answers and its minute are not over yet
    guard.tidy(kT + 6 + PasswordGuard::kWindowSeconds);
    EXPECT_EQ(guard.addresses(), 0u);
    EXPECT_EQ(log.errors(),
              (std::vector<std::string>{"Wrong web password from 127.0.0.9",
                                        "Wrong web password from 127.0.0.9 (4 more since the last report)"}));
}

TEST(PasswordGuardTest, KeepsItsTableBoundedAndSlowsTheAddressesBeyondItTogether) {
    LogCapture log;
    PasswordGuard guard;
    for (std::size_t i = 0; i < PasswordGuard::kMaxAddresses; ++i) {
        EXPECT_EQ(guard.admit("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), false, kT),
                  kT);
    }
    EXPECT_EQ(guard.addresses(), PasswordGuard::kMaxAddresses);
    // One guess each from many more addresses: they are counted as one.
    int refused = 0;
    std::map<time_t, int> answers;
    for (int i = 0; i < 40; ++i) {
        const time_t at = guard.admit("10.1.0." + std::to_string(i), false, kT);
        if (at == PasswordGuard::kNotAnswered) {
            ++refused;
        } else {
            ++answers[at];
        }
    }
    EXPECT_EQ(guard.addresses(), PasswordGuard::kMaxAddresses);
    EXPECT_EQ(answers[kT], PasswordGuard::kFreeFailures + PasswordGuard::kAnswersPerSecond);
    EXPECT_EQ(answers[kT + 1], PasswordGuard::kAnswersPerSecond);
    EXPECT_GT(refused, 0);
    // A minute on, the quiet addresses make room again.
    guard.admit("10.2.0.1", false, kT + 2 * PasswordGuard::kWindowSeconds);
    EXPECT_EQ(guard.addresses(), 1u);
    const auto lines = log.errors();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Wrong web password from addresses beyond the 4096 watched"),
        lines.end());
}

namespace {

const EmbeddedFileTable kFiles = {{"index.html", "<html>index</html>"}};

std::string withCredentials(const std::string& credentials) {
    return get("/", "Authorization: Basic " + base64Encode(credentials) + "\r\n");
}

// Connections from one source address, each with one request sent.
std::vector<std::unique_ptr<LoopbackClient>> connect(FrontEnd& frontEnd, const char* source, int count,
                                                     const std::string& request) {
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(frontEnd.port(), 0, source));
        clients.back()->send(request);
    }
    return clients;
}

int withReply(std::vector<std::unique_ptr<LoopbackClient>>& clients, int status) {
    int count = 0;
    for (auto& client : clients) {
        client->pump();
        const Reply reply = parseHttpReply(client->received, false, client->closed);
        if (reply.complete && reply.status == status) ++count;
    }
    return count;
}

// Steps until the front end has read and answered what it can at the current second.
void settleAll(FrontEnd& frontEnd, std::vector<std::unique_ptr<LoopbackClient>>& clients) {
    for (int i = 0; i < 20; ++i) {
        frontEnd.step(1);
        for (auto& client : clients) client->pump();
    }
}

}  // namespace

TEST(PasswordGuardTest, TheFrontEndHoldsAGuessersAnswersWhileAnotherAddressIsAnsweredAtOnce) {
    LogCapture log;
    FrontEnd frontEnd;
    frontEnd.server.embeddedFiles = &kFiles;
    frontEnd.server.basicAuth = "user:secret";
    frontEnd.now = kT;
    // A browser's first request carries no credentials: answered, and no guess.
    auto browsers = connect(frontEnd, "127.0.0.1", 3, get("/"));
    settleAll(frontEnd, browsers);
    EXPECT_EQ(withReply(browsers, 401), 3);

    auto guesses = connect(frontEnd, "127.0.0.1", 20, withCredentials("user:guess"));
    settleAll(frontEnd, guesses);
    const int atOnce = PasswordGuard::kFreeFailures + PasswordGuard::kAnswersPerSecond;
    EXPECT_EQ(withReply(guesses, 401), atOnce);

    // Meanwhile the right password from another address is answered in the same second.
    LoopbackClient user(frontEnd.port(), 0, "127.0.0.2");
    Reply page = exchangeOn(frontEnd, user, withCredentials("user:secret"));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<html>index</html>");
    // And so is the guesser's own right password, but only in its turn.
    auto own = connect(frontEnd, "127.0.0.1", 1, withCredentials("user:secret"));
    settleAll(frontEnd, own);
    EXPECT_EQ(withReply(own, 200), 0);

    // Each second a few more of the guesser's answers go out, and those connections close.
    const int lastSecond = (20 - atOnce) / PasswordGuard::kAnswersPerSecond + 1;
    for (int second = 1; second <= lastSecond; ++second) {
        frontEnd.now = kT + second;
        settleAll(frontEnd, guesses);
        settleAll(frontEnd, own);
        EXPECT_EQ(withReply(guesses, 401), std::min(20, atOnce + second * PasswordGuard::kAnswersPerSecond));
    }
    EXPECT_EQ(withReply(own, 200), 1);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Wrong web password from 127.0.0.1"});
}

TEST(PasswordGuardTest, AWallClockSteppedBackNeitherRefusesASlowedAddressNorHoldsBackItsLine) {
    LogCapture log;
    FrontEnd frontEnd;
    frontEnd.server.embeddedFiles = &kFiles;
    frontEnd.server.basicAuth = "user:secret";
    constexpr time_t kSteady = 5000;  // seconds since boot, say
    frontEnd.now = kT;
    frontEnd.guardNow = kSteady;
    const int atOnce = PasswordGuard::kFreeFailures + PasswordGuard::kAnswersPerSecond;
    auto guesses = connect(frontEnd, "127.0.0.1", atOnce, withCredentials("user:guess"));
    settleAll(frontEnd, guesses);
    ASSERT_EQ(withReply(guesses, 401), atOnce);

    // The wall clock is set back by more than the longest wait; the guesser's right password still
    // waits for the next second of its turn, and is answered in it.
    frontEnd.now = kT - PasswordGuard::kMaxWaitSeconds - 10;
    auto own = connect(frontEnd, "127.0.0.1", 1, withCredentials("user:secret"));
    settleAll(frontEnd, own);
    EXPECT_EQ(withReply(own, 200), 0);
    EXPECT_FALSE(own.front()->closed);
    frontEnd.guardNow = kSteady + 1;
    ++frontEnd.now;
    settleAll(frontEnd, own);
    EXPECT_EQ(withReply(own, 200), 1);

    // A mistake left out of the log, then one a minute after the first line: written with the count,
    // though the wall clock has not yet come back to a minute after that line.
    auto more = connect(frontEnd, "127.0.0.1", 1, withCredentials("user:guess"));
    frontEnd.guardNow = kSteady + PasswordGuard::kWindowSeconds / 2;
    settleAll(frontEnd, more);
    frontEnd.guardNow = kSteady + PasswordGuard::kWindowSeconds;
    frontEnd.now += PasswordGuard::kWindowSeconds / 2;
    auto last = connect(frontEnd, "127.0.0.1", 1, withCredentials("user:guess"));
    settleAll(frontEnd, last);
    EXPECT_EQ(withReply(more, 401) + withReply(last, 401), 2);
    EXPECT_EQ(log.errors(),
              (std::vector<std::string>{"Wrong web password from 127.0.0.1",
                                        "Wrong web password from 127.0.0.1 (" + std::to_string(atOnce) +
                                            " more since the last report)"}));
}

TEST(PasswordGuardTest, AHeldAnswerSaysItClosesItsConnectionAndOneGivenAtOnceKeepsItOpen) {
    struct Case {
        const char* name;
        std::string request;  // with the right password
        std::string body;
    };
    const std::string auth = "Authorization: Basic " + base64Encode("user:secret") + "\r\n";
    const std::vector<Case> cases = {
        {"an embedded file", get("/", auth), "<html>index</html>"},
        {"a json request", postJson("{\"req\":\"nothing\"}", auth),
         "{\"status\":\"ERROR\",\"message\":\"Unknown request name\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrontEnd frontEnd;
        frontEnd.server.embeddedFiles = &kFiles;
        frontEnd.server.basicAuth = "user:secret";
        frontEnd.now = kT;
        const int atOnce = PasswordGuard::kFreeFailures + PasswordGuard::kAnswersPerSecond;
        auto guesses = connect(frontEnd, "127.0.0.1", atOnce, withCredentials("user:guess"));
        settleAll(frontEnd, guesses);
        ASSERT_EQ(withReply(guesses, 401), atOnce);

        // Another address is answered at once, and its connection stays open for the next request.
        LoopbackClient user(frontEnd.port(), 0, "127.0.0.2");
        const Reply now = exchangeOn(frontEnd, user, c.request);
        EXPECT_EQ(now.body, c.body);
        EXPECT_EQ(now.header("Connection"), "keep-alive");
        EXPECT_EQ(exchangeOn(frontEnd, user, c.request).body, c.body);
        EXPECT_FALSE(user.closed);

        // The guesser's own right password waits for its turn, then is answered on a poll, which
        // ends its connection.
        LoopbackClient own(frontEnd.port(), 0, "127.0.0.1");
        own.send(c.request);
        for (int i = 0; i < 20; ++i) frontEnd.step(1);
        own.pump();
        EXPECT_EQ(own.received, "");
        frontEnd.now = kT + 1;
        EXPECT_TRUE(frontEnd.stepUntil(own, [&] { return own.closed; }));
        const Reply held = parseHttpReply(own.received, false, own.closed);
        EXPECT_TRUE(held.complete);
        EXPECT_EQ(held.status, 200);
        EXPECT_EQ(held.body, c.body);
        EXPECT_EQ(held.header("Connection"), "close");
    }
}
