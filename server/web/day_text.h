// Dates as the pages show them: "17 Dec 2026", in UTC like every time the server keeps.
#pragma once

#include <optional>
#include <string>

#include "storage/account_store.h"

namespace corvane::server::web {

std::string day_text(Time time);
// "never" for a device not used since it signed in.
std::string day_text(const std::optional<Time>& time);

}  // namespace corvane::server::web
