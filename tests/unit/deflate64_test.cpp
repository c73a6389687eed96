/*
 * Tests the Deflate64 decoder `inflate64`, which pulls compressed bytes from a source callback and
 * pushes decoded bytes to a sink callback until the stream's last block. The round trips encode
 * inputs with the two fixture encoders and feed the result in pieces of varying size, down to one
 * byte, so chunk ends fall at many points inside codes and blocks. Malformed, cut and bit-flipped
 * streams must end in a failure that names a reason, or in a bounded output. A failing source or
 * sink must stop decoding, and its own error text must come back unchanged.
 */
#include "install/zip/deflate64.h"

#include <gtest/gtest.h>

#include <random>

#include "fixtures/fixtures.h"

namespace corvane {
namespace {

using fixtures::deflate64_fixed;
using fixtures::deflate64_stored;

// Feeds `compressed` in pieces of `piece` bytes and collects what comes out.
Result<std::string> inflate(std::string_view compressed, std::size_t piece = 1 << 16) {
    // `at` counts the bytes already handed out. Once it reaches the end, `n` is zero and every
    // later call returns an empty span.
    std::size_t at = 0;
    std::string out;
    auto status = inflate64(
        [&]() -> Result<std::span<const std::uint8_t>> {
            const auto n = std::min(piece, compressed.size() - at);
            std::span<const std::uint8_t> chunk(reinterpret_cast<const std::uint8_t*>(compressed.data()) + at, n);
            at += n;
            return chunk;
        },
        [&](std::span<const std::uint8_t> bytes) -> Status {
            // Returning an empty `Status` accepts the bytes and lets decoding continue.
            out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return {};
        });
    if (!status) return fail(status.error());
    return out;
}

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    // Each 32-bit draw is cut to its low byte. The fixed seed gives the same bytes on every run,
    // so a failure can be repeated.
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

struct RoundTrip {
    const char* name;
    std::string data;
    std::size_t piece;
};

// Each `RoundTrip` runs through both encoders, and its name becomes the test's suffix.
class Deflate64RoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(Deflate64RoundTrip, FixedCodeStreamsDecodeToTheirInput) {
    const auto& data = GetParam().data;
    const auto out = inflate(deflate64_fixed(data), GetParam().piece);
    ASSERT_TRUE(out) << error_text(out.error());
    EXPECT_EQ(out->size(), data.size());
    EXPECT_TRUE(*out == data);
}

TEST_P(Deflate64RoundTrip, StoredStreamsDecodeToTheirInput) {
    const auto& data = GetParam().data;
    const auto out = inflate(deflate64_stored(data), GetParam().piece);
    ASSERT_TRUE(out) << error_text(out.error());
    EXPECT_TRUE(*out == data);
}

// A block of noise repeated 60000 bytes later: one match longer than 258 (symbol 285 with its 16
// extra bits) at a distance beyond 32 KiB (distance symbols 30 and 31).
std::string far_repeat() {
    // Noise has no inner repeats to compress, so the second copy can only come from
    // back-references reaching 60000 bytes back. The trailing "tail" ends the stream on literals.
    const auto noise = random_bytes(60000, 7);
    return noise + noise + "tail";
}

// Piece sizes range from 1 byte to 100000 bytes. The 200000-byte run of 'a' is read in 4096-byte
// pieces, and the 3 MiB of sample text spans several blocks.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Deflate64RoundTrip,
    testing::Values(RoundTrip{"empty", "", 1 << 16}, RoundTrip{"one_byte", "x", 1},
                    RoundTrip{"far_repeat", far_repeat(), 1 << 16},
                    RoundTrip{"far_repeat_byte_by_byte", far_repeat(), 1},
                    RoundTrip{"longest_match", std::string(200000, 'a'), 4096},
                    RoundTrip{"text_several_blocks", fixtures::sample_text(3 << 20), 100000},
                    RoundTrip{"noise", random_bytes(300000, 3), 777}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Deflate64, MalformedStreamsFailWithAReason) {
    // A valid stream cut at half its length must fail because it ends before its last block, not
    // because of a bad code.
    const auto valid = deflate64_fixed(far_repeat());
    struct Case {
        const char* name;
        std::string data;
        const char* reason;
    } cases[] = {
        {"no data", "", "ends before its last block"},
        {"cut in the middle", valid.substr(0, valid.size() / 2), "ends before its last block"},
        {"block type 3", std::string(1, '\x07'), "invalid block type"},
        {"stored length without its complement", std::string("\x01\x05\x00\x00\x00", 5), "complement"},
        // Fixed block: literal 'a', then length 3 at distance 2 with one byte written so far.
        {"distance beyond the start", std::string("\x4b\x04\x42\x00", 4), "distance too far back"},
    };
    for (const auto& c : cases) {
        // These cases use the default piece of 65536 bytes, so each short input arrives in a
        // single chunk.
        const auto out = inflate(c.data);
        ASSERT_FALSE(out) << c.name;
        EXPECT_NE(error_text(out.error()).find(c.reason), std::string::npos) << c.name << ": " << error_text(out.error());
    }
}

// Noise and damaged streams end in a result, success or failure, never in a crash or a hang
// (the sanitizers watch every read and write).
TEST(Deflate64, DamagedOrRandomInputNeverCrashes) {
    // One round in three is pure noise of 1 to 4000 bytes. The other rounds flip between 1 and 8
    // single bits at random positions of a valid stream, and the piece size is drawn from 1 to
    // 512.
    const auto valid = deflate64_fixed(fixtures::sample_text(20000, 4) + random_bytes(3000, 4));
    std::mt19937 gen(99);
    for (int round = 0; round < 600; ++round) {
        std::string input;
        if (round % 3 == 0) {
            input = random_bytes(1 + gen() % 4000, static_cast<unsigned>(round));
        } else {
            input = valid;
            for (int flips = 1 + static_cast<int>(gen() % 8); flips > 0; --flips)
                input[gen() % input.size()] ^= static_cast<char>(1 << (gen() % 8));
        }
        const auto out = inflate(input, 1 + gen() % 512);
        if (out) {
            // A damaged stream that still decodes must not yield more than 64 MiB.
            EXPECT_LE(out->size(), 64u << 20);
        }
    }
}

TEST(Deflate64, ErrorsOfSourceAndSinkEndTheDecoding) {
    const auto compressed = deflate64_fixed(fixtures::sample_text(1 << 20));
    // This source fails on its very first call, before any byte has been decoded.
    auto from_source = inflate64([]() -> Result<std::span<const std::uint8_t>> { return fail("disk gone"); },
                                 [](std::span<const std::uint8_t>) -> Status { return {}; });
    ASSERT_FALSE(from_source);
    EXPECT_EQ(error_text(from_source.error()), "disk gone");

    // `given` makes the source hand over the whole stream once and then only empty spans. That way
    // the only failure can come from the sink, which refuses the first bytes it is given.
    bool given = false;
    auto from_sink = inflate64(
        [&]() -> Result<std::span<const std::uint8_t>> {
            if (given) return std::span<const std::uint8_t>();
            given = true;
            return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(compressed.data()), compressed.size());
        },
        [](std::span<const std::uint8_t>) -> Status { return fail("disk full"); });
    ASSERT_FALSE(from_sink);
    EXPECT_EQ(error_text(from_sink.error()), "disk full");
}

}  // namespace
}  // namespace corvane
