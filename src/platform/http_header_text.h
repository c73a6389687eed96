// Header lines as libcurl hands them over, read alike by the launcher's client and the account
// server's relay.
#pragma once

#include <string_view>

namespace corvane {

// The text without the spaces and tabs around it and without the line's end (CR, LF).
std::string_view trim_header_space(std::string_view text);

}  // namespace corvane
