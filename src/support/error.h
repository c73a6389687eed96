// Failures as values: a message plus the chain of causes that led to it.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

class Error {
public:
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // The outermost message: what the user is told first.
    const std::string& message() const { return chain_.front(); }
    // The messages below the outermost one, outermost first.
    std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }
    const std::vector<std::string>& chain() const { return chain_; }

    // Wraps this error in a new outer message; the old message becomes the first cause.
    Error context(std::string message) && {
        chain_.insert(chain_.begin(), std::move(message));
        return std::move(*this);
    }
    Error context(std::string message) const& { return Error(*this).context(std::move(message)); }

    // An error whose outer message is `message`, caused by `cause`.
    static Error caused_by(std::string message, Error cause) {
        return std::move(cause).context(std::move(message));
    }
    static Error with_cause(std::string message, std::string cause) {
        Error e(std::move(message));
        e.chain_.push_back(std::move(cause));
        return e;
    }

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// The one text a failed command rejects with: the message and every cause, joined by ": ".
std::string error_text(Error error);

}  // namespace corvane
