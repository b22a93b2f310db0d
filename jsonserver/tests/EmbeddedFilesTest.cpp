/*
 * Tests decodeBase64 on padded and unpadded text and on text it must reject, then addEmbeddedFile,
 * which joins a null-terminated array of base64 pieces, unpacks the result and stores it in the
 * global embeddedFiles map. The last test encodes its own gzip content with a local base64 encoder
 * and splits it into two pieces, so joining happens before decoding. Entries it adds stay in
 * embeddedFiles under "test/" paths, which EmbeddedTableTest leaves out of its comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jsonserver/HttpRequest.h"
#include "jsonserver/embedded/EmbeddedFiles.h"

TEST(EmbeddedFilesTest, DecodesBase64WithAndWithoutPadding) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"YQ==", "a"},
        {"YQ", "a"},
        {"YWI=", "ab"},
        {"YWI", "ab"},
        {"YWJj", "abc"},
        {"YWJjZA==", "abcd"},
        {"dXNlcjpwYXNz", "user:pass"},
        {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& c : cases) {
        // Starts as "junk" so each case also shows that decoding replaces the output instead of
        // appending to it.
        std::string out = "junk";
        ASSERT_TRUE(decodeBase64(c.first, out)) << c.first;
        EXPECT_EQ(out, c.second) << c.first;
    }
}

TEST(EmbeddedFilesTest, RejectsTextThatIsNotBase64) {
    // Among the rejected: too much padding, a lone character, the URL-safe alphabet in "-_-_", a
    // space, an inner "=" and a newline.
    for (const std::string text : {"YQ===", "Y", "YWJjZ", "a b=", "YW*j", "YQ=a", "-_-_", "Y\nQ="}) {
        std::string out;
        EXPECT_FALSE(decodeBase64(text, out)) << text;
    }
    // "=" or "==" alone leaves nothing: the empty content, not an error.
    for (const std::string text : {"=", "=="}) {
        std::string out = "junk";
        EXPECT_TRUE(decodeBase64(text, out)) << text;
        EXPECT_EQ(out, "");
    }
}

TEST(EmbeddedFilesTest, AddsFilesFromPiecesAndKeepsTheFirst) {
    const std::string content = "hello, embedded world\n";
    const std::string encoded = [&] {
        // base64 of gzip, built with the test's own helpers.
        const std::string gz = gzipText(content);
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        size_t i = 0;
        // Each full group of three bytes becomes four characters of six bits each, taken from
        // shifts 18, 12, 6 and 0.
        for (; i + 2 < gz.size(); i += 3) {
            const unsigned v = (static_cast<unsigned char>(gz[i]) << 16) |
                               (static_cast<unsigned char>(gz[i + 1]) << 8) |
                               static_cast<unsigned char>(gz[i + 2]);
            for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
        }
        // One byte left gives two characters and "==", two bytes give three characters and "=",
        // which is the padded form decodeBase64 must accept.
        if (gz.size() - i == 1) {
            const unsigned v = static_cast<unsigned char>(gz[i]) << 16;
            out += kAlphabet[(v >> 18) & 63];
            out += kAlphabet[(v >> 12) & 63];
            out += "==";
        } else if (gz.size() - i == 2) {
            const unsigned v =
                (static_cast<unsigned char>(gz[i]) << 16) | (static_cast<unsigned char>(gz[i + 1]) << 8);
            out += kAlphabet[(v >> 18) & 63];
            out += kAlphabet[(v >> 12) & 63];
            out += kAlphabet[(v >> 6) & 63];
            out += "=";
        }
        return out;
    }();
    // Seven is not a multiple of four, so the cut falls inside a four-character group, and
    // decoding each piece alone would fail.
    const std::string head = encoded.substr(0, 7);
    const std::string tail = encoded.substr(7);
    const char* const twoPieces[] = {head.c_str(), tail.c_str(), nullptr};
    addEmbeddedFile("test/two-pieces.txt", twoPieces);
    ASSERT_NE(embeddedFiles, nullptr);
    EXPECT_EQ(embeddedFiles->at("test/two-pieces.txt"), content);

    const char* const empty[] = {"", nullptr};
    addEmbeddedFile("test/empty.txt", empty);
    EXPECT_EQ(embeddedFiles->at("test/empty.txt"), "");

    // Adding a path again with other content leaves the first content in place.
    addEmbeddedFile("test/two-pieces.txt", empty);
    EXPECT_EQ(embeddedFiles->at("test/two-pieces.txt"), content);

    // A piece that fails to decode throws, and no entry is left behind for that path.
    const char* const broken[] = {"Y*Q=", nullptr};
    EXPECT_THROW(addEmbeddedFile("test/broken.txt", broken), std::exception);
    EXPECT_EQ(embeddedFiles->count("test/broken.txt"), 0u);
}
