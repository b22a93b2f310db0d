// PNG encoding and the own deflate compressor against zlib at the same 2 KiB window, on generated
// images like the ones the server converts (aircraft silhouettes) and photo-like pictures.
// The table printed first compares compressed sizes; the benchmarks give the speeds.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "image/ColorProfile.h"
#include "image/Deflate.h"
#include "image/PngEncoder.h"
#include "image/PngFilter.h"

namespace {

// deflateInit2 reads windowBits as the base-2 logarithm of the window, so 11 gives 2048 bytes.
constexpr int kZlibWindowBits = 11;  // 2 KiB, the compressor's own window
// 8 is zlib's default memory level.
constexpr int kZlibMemLevel = 8;

// rgba holds width × height × 4 bytes, row by row. scanlines stays empty until prepareScanlines
// fills it.
struct TestImage {
    std::string name;
    unsigned width;
    unsigned height;
    std::vector<uint8_t> rgba;
    std::vector<uint8_t> scanlines;  // what the PNG encoder hands to deflate
};

// Smooth lattice noise in [0, 1], summed over octaves.
double latticeValue(int x, int y, unsigned seed) {
    // Mixes the coordinates and seed with unsigned wraparound and keeps 16 bits of the result,
    // mapping 0 to 0.0 and 0xFFFF to 1.0. The same point and seed always give the same value.
    uint32_t h =
        static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return ((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}

// Interpolates the four corner values with the smoothstep weight s = f²(3 − 2f). At f = 0, 0.5 and
// 1 the weight is 0, 0.5 and 1, with zero slope at both ends, so cell borders show no creases.
// floor rather than truncation sends negative coordinates to the cell below.
double smoothNoise(double x, double y, unsigned seed) {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double top = latticeValue(x0, y0, seed) * (1 - sx) + latticeValue(x0 + 1, y0, seed) * sx;
    const double bottom = latticeValue(x0, y0 + 1, seed) * (1 - sx) + latticeValue(x0 + 1, y0 + 1, seed) * sx;
    return top * (1 - sy) + bottom * sy;
}

// Each octave doubles the frequency, halves the amplitude and uses its own seed. Dividing by the
// summed amplitudes keeps the result in [0, 1]; with 3 octaves that sum is 0.5 + 0.25 + 0.125 =
// 0.875.
double fractalNoise(double x, double y, unsigned seed, int octaves) {
    double sum = 0, amplitude = 0.5, total = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * smoothNoise(x, y, seed + i);
        total += amplitude;
        x *= 2;
        y *= 2;
        amplitude *= 0.5;
    }
    return sum / total;
}

// Clamps to [0, 255] before rounding to the nearest integer, so the cast to uint8_t never wraps.
uint8_t clampByte(double v) {
    return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
}

// Top view of an airliner in unit coordinates (u along the fuselage, v across).
bool insideAircraft(double u, double v) {
    // Every test uses the distance from the centreline, so the shape is mirror-symmetric about v =
    // 0.5.
    const double across = std::fabs(v - 0.5);
    if (u > 0.04 && u < 0.96) {
        // The fuselage half-width rises from 0 at u = 0.04 to full at u = 0.12, rounded by the
        // square root. Past u = 0.8 it tapers, down to 0.4 of full width at u = 0.96.
        const double nose = std::fmin(1.0, (u - 0.04) / 0.08);
        const double tailTaper = u > 0.8 ? 1.0 - (u - 0.8) / 0.16 * 0.6 : 1.0;
        if (across < 0.055 * std::sqrt(nose) * tailTaper) return true;
    }
    if (u > 0.36 && u < 0.62) {
        // The half-span grows from 0 at u = 0.36 to 0.46 at u = 0.62. The second bound moves aft
        // as across grows, which gives a swept wing; on the centreline the limit is 0.36 + 0.078 +
        // 0.06 = 0.498.
        const double reach = (u - 0.36) / 0.26 * 0.46;  // swept wing
        if (across < reach && u < 0.36 + 0.26 * (0.3 + across / 0.46 * 0.7) + 0.06) return true;
    }
    // The tailplane half-span widens from 0.03 at u = 0.84 to 0.20 at u = 0.95.
    if (u > 0.84 && u < 0.95 && across < (u - 0.84) / 0.11 * 0.17 + 0.03) return true;
    if (u > 0.45 && u < 0.53 && std::fabs(across - 0.17) < 0.025) return true;  // engines
    return false;
}

// Silhouette: dark aircraft with antialiased edges and a coloured cheat line, on white (opaque, as a
// 24-bit BMP) or on transparency (as a 32-bit BMP).
TestImage makeSilhouette(const std::string& name, unsigned width, unsigned height, bool transparent) {
    TestImage image{name, width, height, {}, {}};
    // A 4 × 4 grid gives 16 samples per pixel, so coverage moves in steps of 1/16.
    constexpr int kSamples = 4;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    // (sx + 0.5) / 4 places the samples at 0.125, 0.375, 0.625 and 0.875 of the
                    // pixel, the centres of the sub-cells.
                    const double u = (x + (sx + 0.5) / kSamples) / width;
                    const double v = (y + (sy + 0.5) / kSamples) / height;
                    covered += insideAircraft(u, v);
                }
            }
            const double coverage = covered / double(kSamples * kSamples);
            const double v = (y + 0.5) / height;
            // The cheat line is drawn only within 0.012 of the centreline, and only in fully
            // covered pixels. 15 of 16 samples is 0.9375, so coverage > 0.99 means all 16.
            const bool stripe = std::fabs(v - 0.5) < 0.012 && coverage > 0.99;
            uint8_t r = stripe ? 200 : 48, g = stripe ? 30 : 52, b = stripe ? 40 : 60;
            // The transparent image keeps the full colour and puts coverage into alpha, with
            // wholly uncovered pixels all zero. The opaque image blends towards white instead: r =
            // 48 at half coverage gives 255 − 0.5 × 207 = 151.5, which rounds to 152.
            if (transparent) {
                image.rgba.insert(image.rgba.end(),
                                  {coverage > 0 ? r : uint8_t{0}, coverage > 0 ? g : uint8_t{0},
                                   coverage > 0 ? b : uint8_t{0}, clampByte(coverage * 255)});
            } else {
                image.rgba.insert(image.rgba.end(), {clampByte(255 - coverage * (255 - r)),
                                                     clampByte(255 - coverage * (255 - g)),
                                                     clampByte(255 - coverage * (255 - b)), 255});
            }
        }
    }
    return image;
}

// Photo-like: sky with clouds over textured ground, with a little sensor noise.
TestImage makePhoto(const std::string& name, unsigned width, unsigned height, unsigned seed) {
    TestImage image{name, width, height, {}, {}};
    // Seeding each image's generator makes every photo reproducible. The sensor noise has a
    // standard deviation of 1.2 levels.
    std::mt19937 random(seed);
    std::normal_distribution<double> sensor(0.0, 1.2);
    const double horizon = 0.62;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            double r, g, b;
            // Noise in [0, 1], minus 0.5 and times 0.03, makes the horizon wander by up to 0.015
            // either side of 0.62.
            if (v < horizon + 0.03 * (fractalNoise(u * 6, 0.5, seed + 7, 3) - 0.5)) {
                const double t = v / horizon;
                r = 70 + 110 * t;
                g = 130 + 80 * t;
                b = 205 + 35 * t;
                // Clouds appear only where the noise passes 0.52, scaled by 3.2 and capped at 1.
                // For example, noise 0.7 gives 0.576 of the way towards white.
                const double cloud = std::fmax(0.0, fractalNoise(u * 5, v * 9, seed, 5) - 0.52) * 3.2;
                r += (245 - r) * std::fmin(1.0, cloud);
                g += (245 - g) * std::fmin(1.0, cloud);
                b += (248 - b) * std::fmin(1.0, cloud);
            } else {
                // A coarse six-octave field sets the broad shading and a fine two-octave layer
                // adds texture.
                const double field = fractalNoise(u * 8, v * 14, seed + 20, 6);
                const double detail = fractalNoise(u * 90, v * 90, seed + 40, 2);
                r = 60 + 90 * field + 25 * detail;
                g = 90 + 70 * field + 20 * detail;
                b = 40 + 30 * field + 10 * detail;
            }
            // A braced list evaluates its elements left to right, so the three noise draws happen
            // in a fixed order and a given seed always yields the same pixels.
            image.rgba.insert(image.rgba.end(), {clampByte(r + sensor(random)), clampByte(g + sensor(random)),
                                                 clampByte(b + sensor(random)), 255});
        }
    }
    return image;
}

// Picks a colour mode from the image's colour profile, converts the RGBA pixels to that mode and
// builds the scanlines with default encoder settings. The deflate benchmarks then compress exactly
// these bytes.
void prepareScanlines(TestImage& image) {
    const std::size_t pixels = std::size_t{image.width} * image.height;
    ColorTree tree;
    // The same tree goes first to computeColorProfile and then to convertFromRgba8.
    const ColorMode mode = chooseColorMode(computeColorProfile(image.rgba.data(), pixels, tree), pixels);
    std::vector<uint8_t> converted;
    convertFromRgba8(converted, image.rgba.data(), pixels, mode, tree);
    pngPrepareScanlines(image.scanlines, converted.data(), image.width, image.height, mode,
                        PngEncoderSettings{});
}

// A new vector is built on each call, so the timing also covers the output's allocation.
std::vector<uint8_t> ownDeflate(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    pngZlibCompress(out, data.data(), data.size(), DeflateSettings{});
    return out;
}

// The output is sized by deflateBound, so a single Z_FINISH call has room for the whole stream.
// out keeps that bound size, so the real length is taken from total_out.
std::size_t zlibDeflate(const std::vector<uint8_t>& data, int level, std::vector<uint8_t>& out) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, kZlibWindowBits, kZlibMemLevel, Z_DEFAULT_STRATEGY);
    out.resize(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const std::size_t size = z.total_out;
    deflateEnd(&z);
    return size;
}

// Built once, on first use, as a function-local static. The size table and every registered
// benchmark point into this vector, which never changes afterwards, so the pointers stay valid.
std::vector<TestImage>& images() {
    static std::vector<TestImage> all = [] {
        std::vector<TestImage> list;
        list.push_back(makeSilhouette("silhouette 192x64 opaque", 192, 64, false));
        list.push_back(makeSilhouette("silhouette 192x64 alpha", 192, 64, true));
        list.push_back(makeSilhouette("silhouette 640x213 opaque", 640, 213, false));
        list.push_back(makeSilhouette("silhouette 640x213 alpha", 640, 213, true));
        list.push_back(makePhoto("photo 320x240", 320, 240, 1));
        list.push_back(makePhoto("photo 800x600", 800, 600, 2));
        for (TestImage& image : list) prepareScanlines(image);
        return list;
    }();
    return all;
}

// The ratio columns divide the own size by zlib's. A value below 1 means the own output is
// smaller; for example, 900 against 1000 prints 0.900.
void printSizeTable() {
    std::printf("%-28s %10s %10s %10s %10s %8s %8s\n", "image", "scanlines", "own", "zlib -6", "zlib -9",
                "own/z6", "own/z9");
    // Only the own and level 9 sizes are totalled, so the "all" row compares with zlib -9 alone.
    std::size_t totalOwn = 0, total9 = 0;
    for (const TestImage& image : images()) {
        std::vector<uint8_t> scratch;
        const std::size_t own = ownDeflate(image.scanlines).size();
        const std::size_t z6 = zlibDeflate(image.scanlines, 6, scratch);
        const std::size_t z9 = zlibDeflate(image.scanlines, 9, scratch);
        totalOwn += own;
        total9 += z9;
        std::printf("%-28s %10zu %10zu %10zu %10zu %8.3f %8.3f\n", image.name.c_str(), image.scanlines.size(),
                    own, z6, z9, double(own) / z6, double(own) / z9);
    }
    std::printf("%-28s %10s %10zu %10s %10zu %8s %8.3f\n\n", "all", "", totalOwn, "", total9, "",
                double(totalOwn) / total9);
    // Flushing makes the table appear before the benchmark library's output.
    std::fflush(stdout);
}

void ownDeflateBenchmark(benchmark::State& state, const TestImage* image) {
    std::size_t size = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> out = ownDeflate(image->scanlines);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput is counted on the uncompressed scanline bytes, so the own and zlib rates compare
    // directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image->scanlines.size()));
    // The counter holds the compressed size from the last iteration. The input never changes, so
    // every iteration gives the same size.
    state.counters["compressed"] = double(size);
}

void zlibDeflateBenchmark(benchmark::State& state, const TestImage* image, int level) {
    std::vector<uint8_t> out;
    std::size_t size = 0;
    for (auto _ : state) {
        size = zlibDeflate(image->scanlines, level, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image->scanlines.size()));
    state.counters["compressed"] = double(size);
}

void pngEncodeBenchmark(benchmark::State& state, const TestImage* image) {
    std::size_t size = 0;
    for (auto _ : state) {
        // A fresh state on each iteration means no encoder state carries over from one encode to
        // the next.
        PixmintState pixmint;
        std::vector<uint8_t> png;
        pngEncode(png, image->rgba.data(), image->width, image->height, pixmint);
        size = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    // This rate counts RGBA input bytes, not scanline bytes, so it does not line up with the
    // deflate rates.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image->rgba.size()));
    state.counters["png"] = double(size);
}

}  // namespace

int main(int argc, char** argv) {
    // The size table is printed before the command line is read, so it appears even when a filter
    // flag selects only some benchmarks.
    printSizeTable();
    for (const TestImage& image : images()) {
        benchmark::RegisterBenchmark(("OwnDeflate/" + image.name).c_str(), ownDeflateBenchmark, &image);
        benchmark::RegisterBenchmark(("ZlibDeflate6/" + image.name).c_str(), zlibDeflateBenchmark, &image, 6);
        benchmark::RegisterBenchmark(("ZlibDeflate9/" + image.name).c_str(), zlibDeflateBenchmark, &image, 9);
        benchmark::RegisterBenchmark(("PngEncode/" + image.name).c_str(), pngEncodeBenchmark, &image);
    }
    benchmark::Initialize(&argc, argv);
    // Any argument the library does not recognise ends the run with exit status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
