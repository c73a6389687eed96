/*
 * Computes SHA-256 through an OpenSSL digest context kept behind the private State, so callers
 * feed bytes piece by piece with add(), can fork a running hash with copy(), and finish once with
 * hex_digest(). Every OpenSSL call that reports failure becomes std::bad_alloc.
 */
#include "support/sha256.h"

#include <openssl/evp.h>

#include <new>

namespace corvane {

struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

// OpenSSL fails these calls only when it cannot allocate; that is what they report.
Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}
// Used only by copy(), whose State already holds an initialised and filled context.
Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::add(std::string_view bytes) {
    if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) throw std::bad_alloc();
}

Sha256 Sha256::copy() const {
    auto state = std::make_unique<State>();
    if (!state->context || EVP_MD_CTX_copy_ex(state->context, state_->context) != 1) throw std::bad_alloc();
    return Sha256(std::move(state));
}

std::string Sha256::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finalising ends this context's hashing; nothing here sets it up again for more input.
    if (EVP_DigestFinal_ex(state_->context, digest, &length) != 1) throw std::bad_alloc();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: byte 0xA5 gives 'a' and then '5', so 32 bytes give 64 characters.
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

std::string Sha256::of(std::string_view bytes) {
    Sha256 hash;
    hash.add(bytes);
    return hash.hex_digest();
}

}  // namespace corvane
