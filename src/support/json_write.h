// A small JSON text writer: compact, or pretty with two-space indentation. Never fails: bytes
// that are not UTF-8 are written as U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::json {

class Writer {
public:
    explicit Writer(bool pretty) : pretty_(pretty) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view name);

    void null() { scalar("null"); }
    void boolean(bool value) { scalar(value ? "true" : "false"); }
    void integer(std::int64_t value) { scalar(std::to_string(value)); }
    void unsigned_integer(std::uint64_t value) { scalar(std::to_string(value)); }
    void string(std::string_view value);
    void value(const nlohmann::json& value);

    std::string take() { return std::move(out_); }

private:
    void open(char bracket);
    void close(char bracket);
    void before_value();
    void scalar(std::string_view text);
    void newline();

    std::string out_;
    bool pretty_;
    int depth_ = 0;
    bool first_in_container_ = true;
    bool after_key_ = false;
};

void append_escaped(std::string& out, std::string_view text);

}  // namespace corvane::json
