/*
 * Strips a header line's surrounding blanks: spaces and tabs at the front; spaces, tabs, CR and LF
 * at the end. For example, "  gzip\t\r\n" gives "gzip".
 */
#include "platform/http_header_text.h"

namespace corvane {

std::string_view trim_header_space(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

}  // namespace corvane
