// Chunked bodies undone in place, whichever way the bytes were split by the socket reads.
#include "relay/chunked_decoder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::relay {
namespace {

// ok turns false on the first refused read. done is read from the decoder after all input. body
// joins the decoded bytes of every read.
struct Decoded {
    bool ok = true;
    bool done = false;
    std::string body;
};

// Feeds `coded` in reads of `piece` bytes, as a socket might hand them over.
Decoded decode_in_pieces(const std::string& coded, std::size_t piece) {
    ChunkedDecoder decoder;
    Decoded decoded;
    for (std::size_t at = 0; at < coded.size(); at += piece) {
        std::string read = coded.substr(at, piece);
        // decode rewrites the read buffer so that its first *size bytes are body data. It returns
        // nothing on malformed framing, after which the helper stops feeding input.
        auto size = decoder.decode(read.data(), read.size());
        if (!size) {
            decoded.ok = false;
            return decoded;
        }
        decoded.body.append(read.data(), *size);
    }
    decoded.done = decoder.done();
    return decoded;
}

TEST(ChunkedDecoder, UndoesTheFramingHoweverTheReadsFall) {
    struct Case {
        const char* name;
        std::string coded;
        std::string body;
        bool done;
    };
    // 70000 is 0x11170, the size line of the "a large chunk" case.
    const std::string big(70000, 'x');
    const std::vector<Case> cases = {
        {"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", true},
        {"upper-case size, leading zeros", "00A\r\n0123456789\r\n0\r\n\r\n", "0123456789", true},
        {"extensions", "5;name=value\r\nhello\r\n0;last\r\n\r\n", "hello", true},
        {"trailer fields", "3\r\nabc\r\n0\r\nDigest: x\r\nOther: y\r\n\r\n", "abc", true},
        {"a large chunk", "11170\r\n" + big + "\r\n0\r\n\r\n", big, true},
        {"bytes after the end are not body", "1\r\na\r\n0\r\n\r\nHTTP/1.1 200", "a", true},
        {"not ended yet", "5\r\nhello\r\n", "hello", false},
        {"cut inside a chunk", "5\r\nhel", "hel", false},
    };
    for (const Case& c : cases) {
        // Reads of 1, 2, 3 and 7 bytes split size lines, CRLFs and data at every possible point.
        // The last size feeds the whole input in one read.
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, c.coded.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(piece));
            Decoded decoded = decode_in_pieces(c.coded, piece);
            ASSERT_TRUE(decoded.ok);
            EXPECT_EQ(decoded.body, c.body);
            EXPECT_EQ(decoded.done, c.done);
        }
    }
}

TEST(ChunkedDecoder, RefusesMalformedFraming) {
    const std::vector<std::string> cases = {
        "\r\nhello\r\n0\r\n\r\n",                  // no size
        "zz\r\nhello\r\n0\r\n\r\n",                // not hex
        "5\rhello\r\n0\r\n\r\n",                   // CR without LF
        "5\r\nhelloX\r\n0\r\n\r\n",                // data longer than its size
        "1000000000000000\r\n",                    // a size no body has
        "0\r\n\rX",                                // the end line broken
    };
    for (const std::string& coded : cases) {
        SCOPED_TRACE(coded);
        // Each input is refused both when it arrives whole and when it comes one byte at a time.
        EXPECT_FALSE(decode_in_pieces(coded, coded.size()).ok);
        EXPECT_FALSE(decode_in_pieces(coded, 1).ok);
    }
}

}  // namespace
}  // namespace corvane::relay
