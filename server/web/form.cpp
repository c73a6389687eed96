/*
 * Splits query strings and form bodies on '&' and '=', percent-decodes both halves into a
 * name-to-value map, and checks that a return path stays on this site.
 */
#include "web/form.h"

#include "support/ascii.h"

namespace corvane::server::web {

namespace {

// A '%' without two hex digits after it is copied as it stands. "%41" becomes "A", but "%4" and
// "%zz" stay unchanged.
std::string decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
                   hex_digit_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

Form Form::parse(std::string_view text) {
    Form form;
    while (!text.empty()) {
        const auto end = text.find('&');
        const std::string_view pair = text.substr(0, end);
        // Empty pairs, as in "a=1&&b=2" or from a trailing '&', are skipped.
        if (!pair.empty()) {
            const auto equals = pair.find('=');
            std::string name = decode(pair.substr(0, equals));
            std::string value = equals == std::string_view::npos ? std::string() : decode(pair.substr(equals + 1));
            // try_emplace leaves a name that is already present unchanged, which keeps its first
            // value.
            form.fields_.try_emplace(std::move(name), std::move(value));
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return form;
}

const std::string& Form::operator[](std::string_view name) const {
    // A static empty string lets a missing field return a reference that stays valid after the
    // call.
    static const std::string empty;
    const auto found = fields_.find(name);
    return found == fields_.end() ? empty : found->second;
}

bool is_local_path(std::string_view path) {
    if (path.empty() || path.size() > 512 || path[0] != '/') return false;
    // "//host" and "/\host" are refused; "/" alone passes.
    if (path.size() > 1 && (path[1] == '/' || path[1] == '\\')) return false;
    // Bytes below 0x20, DEL and a backslash anywhere fail. Bytes of 0x80 and above pass because c
    // is unsigned.
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f || c == '\\') return false;
    return true;
}

}  // namespace corvane::server::web
