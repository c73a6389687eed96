// The file written beside a stream must hold every byte in order, and its hash equal the one-call
// hash of the same bytes, however the stream is cut: at and across the hand-over buffers, and
// longer than all buffers together (where adding waits for the writing). A write that fails
// must stop the stream rather than leave a hole, and a writer dropped part-way must end.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>

#include "kit/temp_folder.h"
#include "support/background_writer.h"
#include "support/file_descriptor.h"
#include "support/json_file.h"
#include "support/sha256.h"

namespace corvane {
namespace {

constexpr std::size_t kBuffer = BackgroundWriter::kBufferBytes;
constexpr std::size_t kAllBuffers = BackgroundWriter::kBuffers * kBuffer;

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return bytes;
}

FileDescriptor open_for_writing(const std::filesystem::path& path) {
    return FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

TEST(BackgroundWriterTest, TheWholeStreamInOrderWhateverItsPieces) {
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
        {"a piece larger than every buffer together", kAllBuffers + 2 * kBuffer + 3, kAllBuffers + kBuffer},
        {"many small pieces past every buffer", 3 * kAllBuffers + 11, 7001},
    };
    kit::TempFolder folder;
    for (const bool with_sha256 : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (with_sha256 ? ", hashed" : ", not hashed"));
            const std::string bytes = pattern(c.size);
            FileDescriptor file = open_for_writing(folder / "out");
            ASSERT_TRUE(file.valid());
            BackgroundWriter writer(file.get(), with_sha256);
            for (std::size_t at = 0; at < bytes.size(); at += c.piece)
                ASSERT_TRUE(writer.add(std::string_view(bytes).substr(at, c.piece)));
            ASSERT_TRUE(writer.finish());
            ASSERT_EQ(file.close(), 0);
            EXPECT_TRUE(read_text_file(folder / "out") == bytes) << "the file differs from the stream";
            auto digest = writer.hex_digest();
            if (with_sha256) {
                ASSERT_TRUE(digest) << error_text(digest.error());
                EXPECT_EQ(*digest, Sha256::of(bytes));
            } else {
                EXPECT_FALSE(digest) << "no digest was asked for";
            }
        }
    }
}

TEST(BackgroundWriterTest, KnownDigest) {
    kit::TempFolder folder;
    FileDescriptor file = open_for_writing(folder / "abc");
    BackgroundWriter writer(file.get(), true);
    ASSERT_TRUE(writer.add("ab"));
    ASSERT_TRUE(writer.add("c"));
    ASSERT_TRUE(writer.finish());
    auto digest = writer.hex_digest();
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// /dev/full refuses every write with ENOSPC. The failure must reach the side that adds, which
// then stops, whether it is still adding (a stream longer than every buffer) or already done.
TEST(BackgroundWriterTest, AFailedWriteEndsTheStreamWithTheSystemsText) {
    const std::string bytes = pattern(kAllBuffers + 3 * kBuffer);
    for (const std::size_t size : {std::size_t{10}, bytes.size()}) {
        for (const bool with_sha256 : {true, false}) {
            SCOPED_TRACE(std::to_string(size) + (with_sha256 ? " bytes, hashed" : " bytes, not hashed"));
            FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
            ASSERT_TRUE(full.valid());
            BackgroundWriter writer(full.get(), with_sha256);
            Status added;
            for (std::size_t at = 0; at < size && added; at += 65536)
                added = writer.add(std::string_view(bytes).substr(at, std::min<std::size_t>(65536, size - at)));
            if (size > kAllBuffers) {
                ASSERT_FALSE(added) << "adding goes on past a failed write";
                EXPECT_EQ(error_text(added.error()), "No space left on device (os error 28)");
            }
            auto finished = writer.finish();
            ASSERT_FALSE(finished);
            EXPECT_EQ(error_text(finished.error()), "No space left on device (os error 28)");
            EXPECT_FALSE(writer.hex_digest()) << "no digest of a file that is not whole";
        }
    }
}

// A download that fails part-way drops its writer without finishing it: that must end whether
// the tasks have every buffer queued, some, or none yet.
TEST(BackgroundWriterTest, AbandonedAtAnyPoint) {
    kit::TempFolder folder;
    const std::string bytes = pattern(kAllBuffers + kBuffer);
    for (const std::size_t size : {std::size_t{0}, std::size_t{10}, kBuffer, bytes.size()}) {
        for (const bool with_sha256 : {true, false}) {
            SCOPED_TRACE(std::to_string(size) + (with_sha256 ? " bytes, hashed" : " bytes, not hashed"));
            FileDescriptor file = open_for_writing(folder / "out");
            BackgroundWriter writer(file.get(), with_sha256);
            ASSERT_TRUE(writer.add(std::string_view(bytes).substr(0, size)));
        }
    }
}

}  // namespace
}  // namespace corvane
