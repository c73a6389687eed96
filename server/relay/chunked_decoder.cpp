/*
 * Removes HTTP/1.1 chunk framing from a body in place, one buffer at a time. ChunkedDecoder keeps
 * its parser state, the bytes left in the current chunk and the count of size digits between
 * calls, so a chunk's size line or data may be split across any two decode calls.
 */
#include "relay/chunked_decoder.h"

#include <algorithm>
#include <cstring>

#include "support/ascii.h"

namespace corvane::relay {
namespace {

// A size of more than 15 hex digits would not fit; no body is that large.
constexpr unsigned kMostSizeDigits = 15;

}  // namespace

Result<std::size_t> ChunkedDecoder::decode(char* data, std::size_t size) {
    std::size_t out = 0;
    std::size_t at = 0;
    const auto malformed = [] { return fail("The upstream's chunked answer is malformed"); };
    while (at < size && state_ != State::done) {
        if (state_ == State::data) {
            // Data is copied as one run, bounded by both what the chunk still owes and what this
            // buffer holds.
            const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, size - at));
            // out never passes at, so the move only shifts body bytes toward the front over
            // framing already consumed; memmove handles the overlap.
            if (out != at) std::memmove(data + out, data + at, run);
            out += run;
            at += run;
            remaining_ -= run;
            if (remaining_ == 0) state_ = State::data_cr;
            continue;
        }
        const char c = data[at++];
        switch (state_) {
            case State::size:
                if (const int digit = hex_digit_value(c); digit >= 0) {
                    // At most 15 hex digits keep remaining_ within 60 bits, so multiplying by 16
                    // cannot overflow.
                    if (++size_digits_ > kMostSizeDigits) return malformed();
                    remaining_ = remaining_ * 16 + static_cast<unsigned>(digit);
                } else if (size_digits_ == 0) {
                    return malformed();
                } else if (c == ';' || c == ' ' || c == '\t') {
                    state_ = State::extension;
                } else if (c == '\r') {
                    state_ = State::size_end;
                } else {
                    return malformed();
                }
                break;
            case State::extension:  // chunk extensions mean nothing to the relay
                if (c == '\r') state_ = State::size_end;
                break;
            case State::size_end:
                if (c != '\n') return malformed();
                size_digits_ = 0;
                // A zero size is the last chunk; for example "5\r\nhello\r\n0\r\n\r\n" yields 5
                // bytes and reaches done at the final line feed.
                state_ = remaining_ == 0 ? State::trailer_start : State::data;
                break;
            case State::data_cr:
                if (c != '\r') return malformed();
                state_ = State::data_lf;
                break;
            case State::data_lf:
                if (c != '\n') return malformed();
                state_ = State::size;
                break;
            case State::trailer_start:  // an empty line ends the body; anything else is a trailer field
                state_ = c == '\r' ? State::trailer_end : State::trailer;
                break;
            case State::trailer:
                if (c == '\n') state_ = State::trailer_start;
                break;
            case State::trailer_end:
                if (c != '\n') return malformed();
                state_ = State::done;
                break;
            case State::data:
            case State::done:
                break;
        }
    }
    return out;
}

}  // namespace corvane::relay
