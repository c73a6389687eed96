// Answers of the pages: HTML under a strict content policy (our own styles and images only, no
// script at all, forms back to us, never framed), redirects, and the static files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/responder.h"

namespace corvane::server::web {

inline constexpr std::string_view content_security_policy =
    "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; frame-ancestors 'none'; "
    "base-uri 'none'";

http::Response html_response(unsigned status, std::string markup, const std::vector<std::string>& set_cookies = {});

// 303: the browser follows with a GET, so a reload does not post a form twice.
http::Response redirect(std::string_view location, const std::vector<std::string>& set_cookies = {});

// A style sheet or image of the pages, or a JSON 404.
http::Response static_file(const http::Request& request);

}  // namespace corvane::server::web
