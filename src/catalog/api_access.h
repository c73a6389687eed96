// The step every release-related command takes before its first request.
#pragma once

#include <optional>
#include <string>

#include "catalog/settings.h"

namespace corvane {

// Points the API base at the account server's relay ("<account base>/gh") and returns the
// stored account token when there is a non-empty one.
std::optional<std::string> prepare_api_access(const Settings& settings);

}  // namespace corvane
