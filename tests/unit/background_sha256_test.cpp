// The hash computed beside a stream must equal the one-call hash of the same bytes however the
// stream is cut, including cuts at and across the hand-over buffers and streams longer than all
// buffers together (where adding waits for the hashing thread).
#include <gtest/gtest.h>

#include <string>

#include "support/background_sha256.h"
#include "support/sha256.h"

namespace corvane {
namespace {

constexpr std::size_t kBuffer = BackgroundSha256::kBufferBytes;

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return bytes;
}

TEST(BackgroundSha256Test, DigestOfTheWholeStreamWhateverItsPieces) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t piece;
    } cases[] = {
        {"nothing", 0, 1},
        {"one byte", 1, 1},
        {"exactly one buffer", kBuffer, kBuffer},
        {"one byte past a buffer", kBuffer + 1, 4096},
        {"pieces that straddle buffers", 3 * kBuffer + 5, 65537},
        {"a piece larger than every buffer together", (BackgroundSha256::kBuffers + 2) * kBuffer + 3,
         (BackgroundSha256::kBuffers + 1) * kBuffer},
        {"many small pieces past every buffer", (BackgroundSha256::kBuffers * 3) * kBuffer + 11, 7001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = pattern(c.size);
        BackgroundSha256 hash;
        for (std::size_t at = 0; at < bytes.size(); at += c.piece)
            hash.add(std::string_view(bytes).substr(at, c.piece));
        auto digest = hash.hex_digest();
        ASSERT_TRUE(digest) << error_text(digest.error());
        EXPECT_EQ(*digest, Sha256::of(bytes));
    }
}

TEST(BackgroundSha256Test, KnownDigest) {
    BackgroundSha256 hash;
    hash.add("ab");
    hash.add("c");
    auto digest = hash.hex_digest();
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A download that fails part-way drops its hash without asking for the digest: that must end
// whether the thread has every buffer queued, some, or none yet.
TEST(BackgroundSha256Test, AbandonedAtAnyPoint) {
    const std::string bytes = pattern((BackgroundSha256::kBuffers + 1) * kBuffer);
    for (std::size_t size : {std::size_t{0}, std::size_t{10}, kBuffer, bytes.size()}) {
        SCOPED_TRACE(size);
        BackgroundSha256 hash;
        hash.add(std::string_view(bytes).substr(0, size));
    }
}

}  // namespace
}  // namespace corvane
