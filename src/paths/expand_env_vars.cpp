#include "paths/expand_env_vars.h"

#include <cstdlib>
#include <system_error>

#include "platform/home.h"
#include "platform/system_root.h"
#include "support/unicode.h"

namespace corvane {
namespace {

bool is_name_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '(' ||
           c == ')';
}

// The value of a variable named between percent signs, when it can stand in a path text.
std::optional<std::string> variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::filesystem::path expand_env_vars(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '%') {
            // A name cannot hold "%", so the run of name characters decides the match: no
            // shorter reference can start at the same sign.
            std::size_t end = i + 1;
            while (end < text.size() && is_name_character(text[end])) ++end;
            if (end > i + 1 && end < text.size() && text[end] == '%') {
                const std::string name(text.substr(i + 1, end - i - 1));
                if (auto value = variable(name))
                    result += *value;
                else
                    result.append(text.substr(i, end - i + 1));
                i = end + 1;
                continue;
            }
        }
        result += text[i++];
    }
    if (result.starts_with("~/")) {
        if (auto home = home_folder()) return *home / result.substr(2);
    }
    return result;
}

std::optional<std::filesystem::path> first_existing_path(const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        std::filesystem::path path = local_path(expand_env_vars(candidate));
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) return path;
    }
    return std::nullopt;
}

}  // namespace corvane
