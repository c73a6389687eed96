/*
 * Builds the HTTP responses for the pages. html_response and redirect add headers that keep
 * private pages out of caches, referrers and frames. static_file serves style sheets and images
 * built into the program, picking one of three embedded file lists by path prefix.
 */
#include "web/page_response.h"

#include <span>

#include "support/embedded_file.h"

namespace corvane {
// Built into the program: the launcher's style sheets and brand images, and our own pages.
std::span<const EmbeddedFile> embedded_page_styles();
std::span<const EmbeddedFile> embedded_page_assets();
std::span<const EmbeddedFile> embedded_server_pages();
}  // namespace corvane

namespace corvane::server::web {

namespace {

using field = http::beast_http::field;

// Referrer-Policy keeps these pages' addresses out of the Referer header of any request they lead
// to; DENY refuses every frame, like the policy's frame-ancestors.
void private_headers(http::Response& response) {
    // Pages name the person signed in and carry form secrets: no cache may keep them.
    response.set(field::cache_control, "no-store");
    response.set("Referrer-Policy", "no-referrer");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
}

// An unknown extension falls back to a generic binary type, which the browser, under nosniff,
// won't treat as script or markup.
std::string_view content_type(std::string_view path) {
    if (path.ends_with(".css")) return "text/css; charset=utf-8";
    if (path.ends_with(".svg")) return "image/svg+xml";
    if (path.ends_with(".png")) return "image/png";
    return "application/octet-stream";
}

const EmbeddedFile* find_file(std::span<const EmbeddedFile> files, std::string_view path) {
    for (const EmbeddedFile& file : files)
        if (file.path == path) return &file;
    return nullptr;
}

}  // namespace

http::Response html_response(unsigned status, std::string markup, const std::vector<std::string>& set_cookies) {
    // 11 is HTTP/1.1 in Beast's version numbering.
    http::Response response{static_cast<http::beast_http::status>(status), 11};
    response.set(field::content_type, "text/html; charset=utf-8");
    response.set("Content-Security-Policy", content_security_policy);
    private_headers(response);
    // insert rather than set, so each cookie gets its own Set-Cookie header instead of replacing
    // the previous one.
    for (const std::string& cookie : set_cookies) response.insert(field::set_cookie, cookie);
    response.body() = std::move(markup);
    return response;
}

http::Response redirect(std::string_view location, const std::vector<std::string>& set_cookies) {
    http::Response response{http::beast_http::status::see_other, 11};
    response.set(field::location, location);
    private_headers(response);
    for (const std::string& cookie : set_cookies) response.insert(field::set_cookie, cookie);
    return response;
}

http::Response static_file(const http::Request& request) {
    const EmbeddedFile* file = nullptr;
    // Checked before the general /styles/ prefix, so the server's own sheet wins over a launcher
    // sheet of the same name.
    if (request.path == "/styles/pages.css") {
        file = find_file(embedded_server_pages(), "/pages.css");
    } else if (request.path.starts_with("/styles/")) {
        // substr keeps the leading slash: "/styles/x.css" is looked up as "/x.css".
        file = find_file(embedded_page_styles(), request.path.substr(std::string_view("/styles").size()));
    } else if (request.path.starts_with("/assets/")) {
        file = find_file(embedded_page_assets(), request.path.substr(std::string_view("/assets").size()));
    }
    if (!file)
        return http::error_response(http::beast_http::status::not_found, "There is nothing at this address");
    http::Response response{http::beast_http::status::ok, 11};
    response.set(field::content_type, content_type(file->path));
    // Unlike the pages, these files get no private_headers and may be kept by any cache for an
    // hour.
    response.set(field::cache_control, "public, max-age=3600");
    response.set("X-Content-Type-Options", "nosniff");
    response.body().assign(file->text());
    return response;
}

}  // namespace corvane::server::web
