// The Deflate64 decoder on arbitrary bytes. The first byte chooses how the stream is cut into
// pieces; the rest is the stream. Besides crashes and hangs, it checks that the outcome does not
// depend on the cut: the whole stream at once must decode to the same bytes, or fail as well.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "install/zip/deflate64.h"

namespace {

using corvane::Result;
using corvane::Status;

// Enough to reach every length and distance many times over, small enough to stay fast.
constexpr std::uint64_t kOutputCap = 16u << 20;

struct Outcome {
    bool ok = false;
    std::uint64_t size = 0;
    uLong crc = 0;
};

Outcome decode(std::span<const std::uint8_t> stream, std::size_t piece) {
    std::size_t at = 0;
    Outcome outcome;
    outcome.crc = crc32(0, nullptr, 0);
    const auto status = corvane::inflate64(
        [&]() -> Result<std::span<const std::uint8_t>> {
            const auto n = std::min(piece, stream.size() - at);
            const auto chunk = stream.subspan(at, n);
            at += n;
            return chunk;
        },
        [&](std::span<const std::uint8_t> bytes) -> Status {
            outcome.size += bytes.size();
            if (outcome.size > kOutputCap) return corvane::fail("output cap");
            outcome.crc = crc32_z(outcome.crc, bytes.data(), bytes.size());
            return {};
        });
    outcome.ok = status.has_value();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    const auto in_pieces = decode(stream, piece);
    const auto at_once = decode(stream, stream.size() + 1);
    if (in_pieces.size > kOutputCap || at_once.size > kOutputCap) return 0;
    if (in_pieces.ok != at_once.ok || (in_pieces.ok && (in_pieces.size != at_once.size || in_pieces.crc != at_once.crc)))
        std::abort();
    return 0;
}
