#include "support/product.h"

// The project's version, unless the target that compiles this file says another.
#ifndef CORVANE_VERSION
#error "CORVANE_VERSION names the program's version"
#endif

namespace corvane::product {

std::string_view version() { return CORVANE_VERSION; }

std::string_view user_agent() { return "Corvane/" CORVANE_VERSION; }

}  // namespace corvane::product
