/*
 * Decides which addresses and origins count as the program's own page, and which addresses may be
 * opened outside it.
 */
#include "shell/page_permissions.h"

#include <array>

#include "shell/app_config.h"
#include "support/ascii.h"

namespace corvane {

bool is_own_page_address(std::string_view uri) {
    if (!uri.starts_with(kPageOrigin)) return false;
    std::string_view rest = uri.substr(kPageOrigin.size());
    // A bare prefix match would also accept an address that merely extends the origin text, such
    // as a longer host name. The origin must therefore end the address or be followed by '/', '?'
    // or '#'.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_own_page_origin(std::string_view origin) { return origin == kPageOrigin; }

bool may_open_web_address(std::string_view url) {
    constexpr std::array<std::string_view, 4> permitted{"mailto:", "tel:", "http://", "https://"};
    for (std::string_view prefix : permitted) {
        if (starts_with_ignoring_ascii_case(url, prefix)) return true;
    }
    return false;
}

}  // namespace corvane
