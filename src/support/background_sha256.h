// SHA-256 of a stream, computed on a thread of the blocking pool while the stream goes on.
//
// A download's receive path and SHA-256 each take about as long as the other on a fast link,
// and done one after the other they add up. Here the receive path only copies its bytes into
// one of a few fixed buffers and hands each full one over, so a checked download takes the
// longer of the two, not their sum. When every buffer waits to be hashed, `add` waits for one:
// memory stays at a few MiB whatever the stream's length.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"

namespace corvane {

class BackgroundSha256 {
public:
    // Bytes per buffer handed over, and the most buffers one hash holds.
    static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
    static constexpr std::size_t kBuffers = 4;

    BackgroundSha256();
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;
    // Abandons what is still queued and waits until the hashing thread has let go of it, so a
    // failed or cancelled download leaves no work running behind it.
    ~BackgroundSha256();

    // Queues a copy of `bytes`; waits while every buffer is full and still to be hashed.
    void add(std::string_view bytes);
    // Waits until everything added is hashed: the digest as 64 lower-case hexadecimal digits.
    // Ends the hashing.
    [[nodiscard]] Result<std::string> hex_digest();

private:
    struct Shared;
    void hand_over();

    std::shared_ptr<Shared> shared_;
    std::string filling_;  // the buffer `add` copies into, handed over once full
};

}  // namespace corvane
