/*
 * Hashes a secret with Sha256::of and returns that digest unchanged.
 */
#include "storage/secret_hash.h"

#include "support/sha256.h"

namespace corvane::server {

std::string secret_hash(std::string_view secret) { return Sha256::of(secret); }

}  // namespace corvane::server
