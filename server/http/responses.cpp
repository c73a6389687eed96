/*
 * Builds the JSON responses that handlers send: a body that is never cached, and the error form
 * carrying one message under "error".
 */
#include "http/responder.h"

namespace corvane::server::http {

Response json_response(beast_http::status status, const nlohmann::json& body) {
    Response response(status, 11);
    response.set(beast_http::field::content_type, "application/json");
    response.set(beast_http::field::cache_control, "no-store");
    // Compact output, and invalid UTF-8 in a string becomes U+FFFD instead of throwing.
    response.body() = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return response;
}

Response error_response(beast_http::status status, std::string_view message) {
    return json_response(status, {{"error", std::string(message)}});
}

}  // namespace corvane::server::http
