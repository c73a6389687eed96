// The collected body of an answer, or why it could not be read whole.
#pragma once

#include <string>

#include "platform/http_client.h"
#include "support/error.h"

namespace corvane {

// The body, moved out of the response; fails with the client's text when it broke off.
[[nodiscard]] inline Result<std::string> response_body(HttpResponse& response) {
    if (response.body_error) return fail(Error::caused_by("error reading response body", *response.body_error));
    return std::move(response.body);
}

}  // namespace corvane
