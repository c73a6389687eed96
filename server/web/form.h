// Form bodies (application/x-www-form-urlencoded) and query strings.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace corvane::server::web {

class Form {
public:
    // Names and values percent-decoded, "+" read as a space. A name given twice keeps its
    // first value; pairs without "=" have an empty value.
    static Form parse(std::string_view text);

    // The value, or "" when absent.
    const std::string& operator[](std::string_view name) const;
    bool has(std::string_view name) const { return fields_.contains(name); }

private:
    std::map<std::string, std::string, std::less<>> fields_;
};

// True for a path on this site that a sign-in may return to: "/" followed by anything but a
// second slash or a backslash (either would leave for another host), no control characters.
bool is_local_path(std::string_view path);

}  // namespace corvane::server::web
