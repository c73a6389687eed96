// Test helpers: a temporary folder removed with its contents, and an environment variable set
// for the life of a scope.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/temporary_folder.h"

namespace corvane::kit {

// The product's temporary folder made for a test: "corvane-test-XXXXXX", or an exception.
inline TemporaryFolder temporary_folder(std::string_view prefix = "corvane-test-") {
    auto folder = TemporaryFolder::create(prefix);
    if (!folder) throw std::runtime_error("cannot make a temporary folder: " + error_text(folder.error()));
    return std::move(*folder);
}

// The same as a member or local that makes itself, with `/` for the paths inside it.
class TempFolder : public TemporaryFolder {
public:
    TempFolder() : TemporaryFolder(temporary_folder()) {}
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path() / relative; }
};

class ScopedEnv {
public:
    // Sets `name` to `value`, or unsets it when `value` is none, until the end of the scope.
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = ::getenv(name_.c_str())) old_ = old;
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace corvane::kit
