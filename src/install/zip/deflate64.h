// Deflate64 ("enhanced deflate", zip method 9), which no packaged library decodes. It is Deflate
// with a 64 KiB window, length symbol 285 carrying 16 extra bits (lengths 3 to 65538) and the
// distance symbols 30 and 31 (distances up to 65536).
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "support/error.h"

namespace corvane {

// Hands out the compressed bytes in order; an empty span means there are no more.
using Inflate64Source = std::function<Result<std::span<const std::uint8_t>>()>;
// Receives the decoded bytes in order, in pieces of any size.
using Inflate64Sink = std::function<Status(std::span<const std::uint8_t>)>;

// Decodes one Deflate64 stream, through its final block, streaming: memory stays at about
// 400 KiB whatever the size. Bytes after the final block are left unread. Fails on malformed
// data, on data that ends before the final block, and with the first error of `source` or `sink`.
[[nodiscard]] Status inflate64(const Inflate64Source& source, const Inflate64Sink& sink);

}  // namespace corvane
