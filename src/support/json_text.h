// Strict reading of JSON text into a tree that keeps what a record reader needs and nlohmann's
// DOM drops: members in their order (repeated keys included) and where each value ended.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::json {

enum class Kind : std::uint8_t { Null, Bool, Integer, Unsigned, Float, String, Array, Object };

struct TextNode {
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    std::uint32_t end = 0;         // byte offset just after the value was read
    std::string text;              // a string's value, or a float's literal
    std::vector<TextNode> items;   // array elements, or object member values
    std::vector<std::pair<std::string, std::uint32_t>> keys;  // object keys and where each ended
};

// Containers nested deeper than this are refused rather than risking the stack of the readers.
inline constexpr int kMaxDepth = 128;

struct TextError {
    std::string message;   // without position
    std::size_t offset;
};

// Member keys from the root down to members that hold long lists of strings a reader does not
// need: "*" stands for any key. {"apps", "*", "files"} names every "files" member of the objects
// in the root's "apps" object, and nothing of that name elsewhere.
using SkipPath = std::span<const std::string_view>;

// Parses exactly one JSON value with nothing but white space around it. Strings must be valid
// UTF-8; lone surrogate escapes are refused. An array on the `skip` path is checked as strictly as
// the rest and must hold only strings, but it is kept as an empty array, so its size costs no
// memory; any other value there is kept as it is (for the reader to judge).
bool parse_text(std::string_view text, TextNode& root, TextError& error, SkipPath skip = {});

// " at line L column C" for a byte offset: lines count from 1, columns count the bytes read on
// the line, so an error before the first byte of a line is at column 0.
std::string position_suffix(std::string_view text, std::size_t offset);

}  // namespace corvane::json
