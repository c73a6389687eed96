/*
 * Extracts the "error" string from a failed answer's JSON body.
 */
#include "github/error_body_message.h"

#include <nlohmann/json.hpp>

namespace corvane {

std::optional<std::string> error_body_message(HttpResponse&& response) {
    // The body is moved out first, so the response's body is used up even on the early returns.
    const std::string body = std::move(response.body);
    if (response.body_error) return std::nullopt;
    // Parsing without exceptions gives a discarded value for bad JSON, which the object test then
    // rejects.
    auto value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return std::nullopt;
    auto error = value.find("error");
    if (error == value.end() || !error->is_string()) return std::nullopt;
    return error->get<std::string>();
}

}  // namespace corvane
