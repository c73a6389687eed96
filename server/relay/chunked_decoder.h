// HTTP/1.1 chunked transfer coding, undone in place: the relay reads an upstream's body straight
// into the buffer its client is served from, so the chunk framing is taken out of that buffer
// rather than copied around it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/error.h"

namespace corvane::relay {

class ChunkedDecoder {
public:
    // Takes the framing out of `data[0, size)`, the next bytes of the coded body, moving the
    // body's bytes to the front: their count. Bytes after the end of the body are ignored. The
    // error: a malformed size or framing.
    [[nodiscard]] Result<std::size_t> decode(char* data, std::size_t size);
    // The last chunk and the trailer after it have been read.
    bool done() const { return state_ == State::done; }

private:
    enum class State { size, extension, size_end, data, data_cr, data_lf, trailer_start, trailer, trailer_end, done };
    State state_ = State::size;
    std::uint64_t remaining_ = 0;  // of the current chunk's data
    unsigned size_digits_ = 0;
};

}  // namespace corvane::relay
