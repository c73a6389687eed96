#include "support/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include <memory>

namespace corvane {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// U8_NEXT reads one code point and moves `at`; an ill-formed sequence gives a negative value
// after consuming its maximal subpart, which is how one U+FFFD per bad sequence comes about.
UChar32 next_code_point(std::string_view text, int32_t& at) {
    UChar32 c;
    U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), c);
    return c;
}

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (int32_t at = 0; at < static_cast<int32_t>(bytes.size());)
        if (next_code_point(bytes, at) < 0) return false;
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string text;
    text.reserve(bytes.size() + 8);
    for (int32_t at = 0; at < static_cast<int32_t>(bytes.size());) {
        const int32_t start = at;
        if (next_code_point(bytes, at) < 0)
            text += replacement_character;
        else
            text.append(bytes.substr(start, at - start));
    }
    return text;
}

std::string cp437_to_utf8(std::string_view bytes) {
    // Each byte becomes one character of at most three UTF-8 bytes.
    std::string text(bytes.size() * 3 + 1, '\0');
    UErrorCode status = U_ZERO_ERROR;
    const auto size = ucnv_convert("UTF-8", "ibm-437", text.data(), static_cast<int32_t>(text.size()), bytes.data(),
                                   static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) return to_valid_utf8(bytes);
    text.resize(static_cast<std::size_t>(size));
    return text;
}

std::string to_lower_full(std::string_view utf8) {
    const std::string valid = to_valid_utf8(utf8);
    UErrorCode status = U_ZERO_ERROR;
    // "" is ICU's root locale: no Turkish or Lithuanian special cases, but the context rules
    // that apply everywhere (final sigma) still hold.
    std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) return valid;
    std::string lower(valid.size() + valid.size() / 2 + 4, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const int32_t length = ucasemap_utf8ToLower(map.get(), lower.data(), static_cast<int32_t>(lower.size()),
                                                    valid.data(), static_cast<int32_t>(valid.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            lower.resize(static_cast<size_t>(length));
            continue;
        }
        if (U_FAILURE(status)) return valid;
        lower.resize(static_cast<size_t>(length));
        return lower;
    }
    return valid;
}

std::string_view trim_white_space(std::string_view utf8) {
    const auto size = static_cast<int32_t>(utf8.size());
    int32_t begin = 0;
    while (begin < size) {
        int32_t next = begin;
        const UChar32 c = next_code_point(utf8, next);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = size;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(utf8.data(), begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return utf8.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

}  // namespace corvane
