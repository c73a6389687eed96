#include "support/os_error.h"

#include <string.h>

namespace corvane {

std::string os_error_text(int errnum) {
    char buffer[256];
    // GNU strerror_r: returns a pointer to the text, which may or may not be `buffer`.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_text(const std::error_code& code) {
    // The file system library reports errno values in both the generic and the system category.
    if (code.category() == std::generic_category() || code.category() == std::system_category())
        return os_error_text(code.value());
    return code.message();
}

}  // namespace corvane
