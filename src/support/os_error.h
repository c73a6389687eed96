// The system's own description of a failed call, in one form everywhere:
// the C library's text followed by " (os error N)", e.g. "Permission denied (os error 13)".
#pragma once

#include <string>
#include <system_error>

#include "support/error.h"

namespace corvane {

std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& code);

// An Error holding only the system's text.
inline Error os_error(int errnum) { return Error(os_error_text(errnum)); }
inline Error os_error(const std::error_code& code) { return Error(os_error_text(code)); }

}  // namespace corvane
