// Deflate64 decoding (ours) against Deflate decoding through libarchive, on the same data, each
// compressed by 7-Zip at its highest level. Needs 7zz (Debian package 7zip).
//   deflate64_bench [--benchmark_filter=…]
// Throughput is reported as bytes of decoded output per second.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "install/zip/deflate64.h"
#include "install/zip/zip_directory.h"

namespace {

namespace fs = std::filesystem;

// Size of the decoded corpus, 64 MiB (64 << 20 bytes). Both benchmarks check their decoded size
// against it.
constexpr std::size_t kDataSize = 64 << 20;

// Text-like words with numbers, and a quarter of noise: about what a release archive holds.
std::string make_data() {
    static const char* kWords[] = {"frame ", "shot ", "scene ", "grade ", "render ", "clip ", "timeline ",
                                   "colour ", "fusion ", "node ", "title ", "effect ", "audio ", "\n"};
    // A fixed seed makes the same corpus on every run, so separate runs compare on identical
    // input.
    std::mt19937 gen(42);
    std::string data;
    data.reserve(kDataSize + 64);
    while (data.size() < kDataSize) {
        // One draw in four appends a 512-byte block of random bytes that compresses poorly. The
        // rest append 64 words.
        if (gen() % 4 == 0) {
            for (int i = 0; i < 512; ++i) data += static_cast<char>(gen());
        } else {
            for (int i = 0; i < 64; ++i) {
                data += kWords[gen() % std::size(kWords)];
                // About one word in five is followed by a number below 100000 and a space.
                if (gen() % 5 == 0) data += std::to_string(gen() % 100000) + ' ';
            }
        }
    }
    // The last block can run past kDataSize, so the string is cut back to exactly that size.
    data.resize(kDataSize);
    return data;
}

// ready is set only when both archives were made and the Deflate64 entry's data was located.
// Otherwise both benchmarks skip.
struct Corpus {
    std::string data;
    std::string deflate64_stream;  // the raw Deflate64 bytes of the entry
    std::string deflate_zip;       // a whole zip with the same data as one Deflate entry
    bool ready = false;
};

// Reads the file as raw bytes. A file that can't be opened gives an empty string.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A function-local static builds the corpus once, on the first call from either benchmark. Both
// benchmarks share it, and the cost of compressing falls outside their timings.
const Corpus& corpus() {
    static Corpus c = [] {
        Corpus corpus;
        corpus.data = make_data();
        // The process id in the directory name keeps concurrent runs apart.
        const auto dir = fs::temp_directory_path() / ("corvane-deflate64-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        { std::ofstream(dir / "data.bin", std::ios::binary) << corpus.data; }
        // Runs 7zz in the temporary directory at level 9 with the given method. Returns true only
        // when the command exits with 0.
        const auto zip = [&](const char* method, const char* name) {
            const auto command = "cd '" + dir.string() + "' && 7zz a -tzip -mx=9 -mm=" + method + " " + name +
                                 " data.bin > /dev/null";
            return std::system(command.c_str()) == 0;
        };
        if (zip("Deflate64", "d64.zip") && zip("Deflate", "d.zip")) {
            const auto d64 = dir / "d64.zip";
            const int fd = ::open(d64.c_str(), O_RDONLY);
            // The archive must hold exactly one entry. Its offset gives where that entry's
            // compressed bytes start.
            auto entries = corvane::read_zip_directory(fd);
            if (entries && entries->size() == 1) {
                auto offset = corvane::zip_entry_data_offset(fd, entries->front());
                if (offset) {
                    const auto whole = read_all(d64);
                    // Cutting compressed_size bytes from that offset leaves the bare Deflate64
                    // stream, so only inflate64 is timed, with no zip parsing.
                    corpus.deflate64_stream = whole.substr(*offset, entries->front().compressed_size);
                    // Libarchive gets the whole Deflate zip instead, so its timing also covers
                    // reading the zip's headers.
                    corpus.deflate_zip = read_all(dir / "d.zip");
                    corpus.ready = true;
                }
            }
            ::close(fd);
        }
        // The directory is removed whether or not the archives were made, since the corpus is kept
        // in memory.
        fs::remove_all(dir);
        return corpus;
    }();
    return c;
}

// Hands the whole stream over as one span and then an empty span on every later call. Each chunk
// of output is folded into a CRC-32 and counted.
void BM_Deflate64_Ours(benchmark::State& state) {
    const auto& c = corpus();
    if (!c.ready) return state.SkipWithError("7zz is needed to make the corpus");
    for (auto _ : state) {
        bool given = false;
        std::size_t out = 0;
        uLong crc = crc32(0, nullptr, 0);
        auto status = corvane::inflate64(
            [&]() -> corvane::Result<std::span<const std::uint8_t>> {
                if (given) return std::span<const std::uint8_t>();
                given = true;
                return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(c.deflate64_stream.data()),
                                                     c.deflate64_stream.size());
            },
            [&](std::span<const std::uint8_t> bytes) -> corvane::Status {
                crc = crc32_z(crc, bytes.data(), bytes.size());  // the zip reader checks it too
                out += bytes.size();
                return {};
            });
        // A failed status or a wrong output size ends the benchmark with an error instead of
        // reporting a throughput.
        if (!status || out != c.data.size()) return state.SkipWithError("decoding failed");
        // Keeps the CRC work from being optimized away.
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.data.size()));
    // Compressed size over decoded size. For example, 0.3 means the stream is 30% of the data's
    // size.
    state.counters["ratio"] = static_cast<double>(c.deflate64_stream.size()) / static_cast<double>(c.data.size());
}

void BM_Deflate_Libarchive(benchmark::State& state) {
    const auto& c = corpus();
    if (!c.ready) return state.SkipWithError("7zz is needed to make the corpus");
    // One 256 KiB buffer is allocated before the loop, so its allocation is not timed.
    auto buffer = std::make_unique<char[]>(256 * 1024);
    for (auto _ : state) {
        // A fresh reader on each iteration, freed by archive_read_free. Reading from memory keeps
        // disk I/O out of the timing.
        std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
        archive_read_support_format_zip_seekable(a.get());
        archive_read_open_memory(a.get(), c.deflate_zip.data(), c.deflate_zip.size());
        archive_entry* entry = nullptr;
        if (archive_read_next_header(a.get(), &entry) != ARCHIVE_OK) return state.SkipWithError("libarchive failed");
        std::size_t out = 0;
        // Stops at 0 for the end of data or at a negative error. An error then shows as a size
        // mismatch below.
        for (la_ssize_t n; (n = archive_read_data(a.get(), buffer.get(), 256 * 1024)) > 0;) out += static_cast<std::size_t>(n);
        if (out != c.data.size()) return state.SkipWithError("libarchive decoded the wrong size");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.data.size()));
}

// Each benchmark runs for at least 2 seconds, several 64 MiB decodes, before its average is
// reported.
BENCHMARK(BM_Deflate64_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Deflate_Libarchive)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
