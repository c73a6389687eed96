// The API base: the address that release requests go to. The one value the commands share;
// empty until a command first sets it, then replaced by every release-related command.
#pragma once

#include <string>

namespace corvane {

void set_api_base(std::string base);

// A copy of the stored text (empty before the first set).
std::string current_api_base();

}  // namespace corvane
