// What the page may reach: only the program's own page calls commands, and the page's own
// opener calls may open web addresses of four forms, never file paths.
#pragma once

#include <string_view>

namespace corvane {

// True for an address of the program's own page ("corvane://app/…").
bool is_own_page_address(std::string_view uri);

// True for the origin that the program's own page sends with its requests.
bool is_own_page_origin(std::string_view origin);

// True for an address the page may open in its default handler: "mailto:*", "tel:*",
// "http://*" or "https://*" (the scheme in any letter case).
bool may_open_web_address(std::string_view url);

}  // namespace corvane
