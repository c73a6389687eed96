#include "support/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace corvane {

namespace {

// Walks `text` code point by code point; `c` is negative for an ill-formed sequence, which
// ICU ends after its maximal valid prefix, as the Unicode replacement practice asks.
template <class Visit>
void for_each_code_point(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        visit(c, start, i);
    }
}

bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::string to_lower_full(std::string_view utf8) {
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.toLower(icu::Locale::getRoot());
    std::string lowered;
    text.toUTF8String(lowered);
    return lowered;
}

std::string_view trim_white_space(std::string_view utf8) {
    size_t begin = utf8.size();
    size_t end = 0;
    for_each_code_point(utf8, [&](UChar32 c, int32_t start, int32_t next) {
        if (is_white_space(c)) return;
        if (begin == utf8.size()) begin = static_cast<size_t>(start);
        end = static_cast<size_t>(next);
    });
    if (begin >= end) return utf8.substr(0, 0);
    return utf8.substr(begin, end - begin);
}

std::string to_valid_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string text;
    text.reserve(bytes.size() + 8);
    for_each_code_point(bytes, [&](UChar32 c, int32_t start, int32_t next) {
        if (c < 0)
            text += "\xEF\xBF\xBD";
        else
            text.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(next - start)));
    });
    return text;
}

bool is_valid_utf8(std::string_view bytes) {
    bool valid = true;
    for_each_code_point(bytes, [&](UChar32 c, int32_t, int32_t) {
        if (c < 0) valid = false;
    });
    return valid;
}

}  // namespace corvane
