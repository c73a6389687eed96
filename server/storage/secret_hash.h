// What the database keeps of a secret (a token, a device code, a session, a sign-in code): its
// SHA-256 digest, so a copy of the database lets nobody sign in.
#pragma once

#include <string>
#include <string_view>

namespace corvane::server {

// The lower-case hexadecimal SHA-256 digest of `secret`.
std::string secret_hash(std::string_view secret);

}  // namespace corvane::server
