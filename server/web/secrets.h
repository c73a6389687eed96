// Random secrets and their stored forms. A secret handed to a browser or a mailbox is kept only
// as its SHA-256 hash, so a leaked database signs nobody in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::server::web {

// `bytes` bytes from the operating system's generator, base64url without padding.
std::string random_token(std::size_t bytes = 32);

// `length` characters drawn uniformly from `alphabet` (rejection sampling: no modulo bias).
std::string random_code(std::size_t length, std::string_view alphabet);

// The raw 32-byte SHA-256 digest.
std::string sha256(std::string_view text);

// Compares in time that depends only on the lengths, so a guess learns nothing from timing.
bool constant_time_equal(std::string_view a, std::string_view b);

std::string base64url_encode(std::string_view bytes);
// The standard alphabet with "=" padding, as mail headers take it.
std::string base64_encode(std::string_view bytes);
// Padding is accepted and ignored; any other character outside the alphabet fails.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace corvane::server::web
