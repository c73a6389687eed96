// SHA-256 over bytes that arrive piece by piece, for checking a download against the digest
// its release publishes without reading the file a second time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace corvane {

class Sha256 {
public:
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void add(std::string_view bytes);
    // A second hash that goes on from where this one is.
    Sha256 copy() const;
    // The digest of everything added, as 64 lower-case hexadecimal digits. Ends the hashing.
    std::string hex_digest();

    // The digest of `bytes` in one call.
    static std::string of(std::string_view bytes);

private:
    struct State;
    explicit Sha256(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace corvane
