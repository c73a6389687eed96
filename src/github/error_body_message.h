// The message that the relay and the account server put under "error" in a failed answer.
#pragma once

#include <optional>
#include <string>

#include "platform/http_client.h"

namespace corvane {

// The string under "error" when the whole body arrived and is a JSON object holding one (an
// empty string included); none for anything else. The response's body is used up.
std::optional<std::string> error_body_message(HttpResponse&& response);

}  // namespace corvane
