// The outside-service reply path on the main thread and the cache look-up on the web thread:
// taking a reply head apart, unpacking a gzip body, and answering from a well-filled cache.
#include <benchmark/benchmark.h>

#include <string>

#include "infoservices/client/ContentDecoding.h"
#include "infoservices/client/HttpHeaders.h"
#include "infoservices/client/HttpReply.h"
#include "infoservices/proxy/ResponseCache.h"
#include "infoservices/tests/support/Deflate.h"

namespace {

using standin::gzipped;

// The status line is parsed from the full head, the header lines only from the first
// replyHeadLength bytes. The substr copy is inside the timed loop and is counted.
void BM_ReplyHead(benchmark::State& state) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nDate: Sat, 12 Dec 2026 12:00:00 GMT\r\nServer: Apache\r\n"
        "Content-Type: application/json; charset=utf-8\r\nContent-Encoding: gzip\r\nVary: Accept-Encoding\r\n"
        "Cache-Control: max-age=300\r\nContent-Length: 1234\r\nConnection: close\r\n\r\n";
    for (auto _ : state) {
        const HttpStatusLine status = parseStatusLine(head);
        HttpHeaders headers;
        parseHeaderLines(head.substr(0, replyHeadLength(head.data(), head.size())), headers);
        benchmark::DoNotOptimize(status.code);
        benchmark::DoNotOptimize(headers.find("content-encoding"));
    }
}
BENCHMARK(BM_ReplyHead);

void BM_GunzipReply(benchmark::State& state) {
    std::string text;
    // Each line ends with the text's size at that point, so no two lines match. Lines are added
    // until the text first passes the argument, 4 KiB or 1 MiB.
    while (text.size() < static_cast<std::size_t>(state.range(0))) {
        text += "EDDF 121220Z 24012KT 9999 FEW030 08/02 Q1012 NOSIG " + std::to_string(text.size()) + "\n";
    }
    const std::string body = gzipped(text);
    std::string out;
    for (auto _ : state) {
        // out is reused across iterations, so its storage can be kept from one call to the next.
        decodeContent("gzip", body, out, 8 << 20);
        benchmark::DoNotOptimize(out.data());
    }
    // The rate is counted on decompressed bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_GunzipReply)->Arg(4 << 10)->Arg(1 << 20);

// Fills the cache with state.range(0) entries of 600 bytes each. The lookups then walk the keys in
// a cycle, so each key is asked for once per 10000 iterations and the key string is built inside
// the timed loop.
void BM_CacheHit(benchmark::State& state) {
    ResponseCache cache;
    const int32_t now = ResponseCache::now();
    for (int i = 0; i < state.range(0); ++i) {
        cache.store("AIRPORTK" + std::to_string(1000 + i), std::string(600, 'm'), 600, false, now);
    }
    std::string value;
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.lookup("AIRPORTK" + std::to_string(1000 + i), now, value));
        i = (i + 1) % static_cast<int>(state.range(0));
    }
}
BENCHMARK(BM_CacheHit)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
