// New secrets (tokens, device codes) and the short user codes people type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace corvane::server {

// 264 random bits (at least the 256 a token needs, and a whole number of base64 characters)
// from the system's cryptographic generator, as 44 base64url characters.
[[nodiscard]] Result<std::string> random_secret();

// Eight letters from RFC 8628's alphabet of 20 consonants (no vowels, so no words; no
// look-alike letters), stored in that bare form.
[[nodiscard]] Result<std::string> random_user_code();
// The form people read and type: "XXXX-XXXX".
std::string display_user_code(std::string_view code);
// What a person typed, brought to the stored form: case, dashes and white space ignored. None
// when it cannot be a user code.
std::optional<std::string> normal_user_code(std::string_view typed);

}  // namespace corvane::server
