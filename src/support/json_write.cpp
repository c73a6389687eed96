/*
 * Turns values into JSON text: `append_escaped` quotes a string, and `Writer` adds commas, keys
 * and indentation around each value. `Writer` keeps three pieces of state (`depth_`,
 * `first_in_container_`, `after_key_`) that `before_value` reads to decide what goes in front of
 * the next value. `key` sets `after_key_`, so the member value that follows gets no separator of
 * its own. Every `begin_*` call needs a matching `end_*` call, because `close` lowers `depth_`.
 */
#include "support/json_write.h"

namespace corvane::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    std::uint32_t min;
    // Starting at 0xC2 refuses the lead bytes 0xC0 and 0xC1, which can only start overlong
    // two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text counts as invalid.
    if (s.size() < length) return 0;
    // Keeps the payload bits of the lead byte: 0x7F >> 2 = 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 decodes to 0, which is below 0x800), UTF-16 surrogates, and
    // code points above U+10FFFF.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        // Copy the run of characters that need no attention in one go.
        std::size_t run = i;
        while (run < text.size()) {
            auto c = static_cast<unsigned char>(text[run]);
            // The run stops at control characters, quote, backslash and any byte of 0x80 or more.
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++run;
        }
        out.append(text.data() + i, run - i);
        i = run;
        if (i == text.size()) break;
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t length = utf8_sequence(text.substr(i));
            if (length == 0) {
                // Writes U+FFFD for one bad byte and moves on by one byte only, so the next byte
                // is checked afresh.
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.data() + i, length);
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
        ++i;
    }
    out.push_back('"');
}

void Writer::newline() {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

void Writer::before_value() {
    // The key already wrote the separator and the colon, so nothing goes before its value.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // Top-level values get no comma and no indentation.
    if (depth_ == 0) return;
    if (!first_in_container_) out_.push_back(',');
    first_in_container_ = false;
    if (pretty_) newline();
}

void Writer::open(char bracket) {
    before_value();
    out_.push_back(bracket);
    ++depth_;
    first_in_container_ = true;
}

void Writer::close(char bracket) {
    --depth_;
    // An empty container closes on the same line, giving "[]".
    if (pretty_ && !first_in_container_) newline();
    out_.push_back(bracket);
    // The closed container counts as a value, so its next sibling gets a comma.
    first_in_container_ = false;
}

void Writer::key(std::string_view name) {
    before_value();
    append_escaped(out_, name);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void Writer::scalar(std::string_view text) {
    before_value();
    out_ += text;
}

void Writer::string(std::string_view value) {
    before_value();
    append_escaped(out_, value);
}

void Writer::value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object:
            begin_object();
            for (const auto& [name, member] : value.items()) {
                key(name);
                this->value(member);
            }
            end_object();
            break;
        case nlohmann::json::value_t::array:
            begin_array();
            for (const auto& element : value) this->value(element);
            end_array();
            break;
        case nlohmann::json::value_t::string:
            string(value.get_ref<const std::string&>());
            break;
        case nlohmann::json::value_t::boolean:
            boolean(value.get<bool>());
            break;
        case nlohmann::json::value_t::number_integer:
            integer(value.get<std::int64_t>());
            break;
        case nlohmann::json::value_t::number_unsigned:
            unsigned_integer(value.get<std::uint64_t>());
            break;
        case nlohmann::json::value_t::number_float:
            scalar(value.dump());
            break;
        // Null and any remaining nlohmann kinds are written as null.
        default:
            null();
    }
}

}  // namespace corvane::json
