// A file written on a thread of the blocking pool while the stream that fills it goes on, with
// the SHA-256 of its bytes when one is asked for.
//
// On a fast link a download's receiving, its writes and its SHA-256 each take a good part of the
// time, and done one after the other they add up. Here the receiving thread only copies its bytes
// into one of a few fixed buffers and hands each full one over; another thread writes it and
// hashes it. A download then takes about as long as its receiving alone, checked or not. When
// every buffer waits to be written, `add` waits for one: memory stays at a few MiB whatever the
// stream's length.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"

namespace corvane {

class BackgroundWriter {
public:
    // Bytes per buffer handed over, and the most buffers one writer holds.
    static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
    static constexpr std::size_t kBuffers = 4;

    // Appends to the open file `fd`, which must stay open until finish() has returned or the
    // writer is gone. `with_sha256`: hash the bytes too, for hex_digest().
    BackgroundWriter(int fd, bool with_sha256);
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;
    // Drops what is still queued and waits until the writing thread has let go of it, so a failed
    // or cancelled download leaves no work running behind it (and nothing that writes to `fd`).
    ~BackgroundWriter();

    // Queues a copy of `bytes`; waits while every buffer is full and still to be written. Fails
    // with the system's text once a write has failed: nothing more is written after that.
    [[nodiscard]] Status add(std::string_view bytes);
    // Waits until every byte added is written: the system's text of the write that failed, if one
    // did. Ends the writing.
    [[nodiscard]] Status finish();
    // After finish(), for a writer made with_sha256: the SHA-256 of every byte added, as 64
    // lower-case hexadecimal digits.
    [[nodiscard]] Result<std::string> hex_digest();

private:
    struct Shared;
    void hand_over();

    std::shared_ptr<Shared> shared_;
    std::string* filling_ = nullptr;  // the slot `add` copies into, handed over once full
};

}  // namespace corvane
