#include "support/json_text.h"

#include <iterator>

#include <nlohmann/json.hpp>

namespace corvane::json {
namespace {

// An input iterator that publishes how far the parser has read, so every SAX event can be given
// the offset at which it happened.
struct CountingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at = nullptr;
    const char** progress = nullptr;

    reference operator*() const { return *at; }
    CountingIterator& operator++() {
        ++at;
        if (progress) *progress = at;
        return *this;
    }
    CountingIterator operator++(int) {
        auto old = *this;
        ++*this;
        return old;
    }
    friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.at == b.at; }
};

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    TreeBuilder(TextNode& root, std::string_view text, const char** progress, TextError& error)
        : root_(root), text_(text), progress_(progress), error_(error) {}

    bool null() override { return add(Kind::Null); }
    bool boolean(bool value) override {
        add_value(Kind::Bool).boolean = value;
        return true;
    }
    bool number_integer(number_integer_t value) override {
        add_number(Kind::Integer).integer = value;
        return true;
    }
    bool number_unsigned(number_unsigned_t value) override {
        add_number(Kind::Unsigned).unsigned_integer = value;
        return true;
    }
    bool number_float(number_float_t value, const string_t& literal) override {
        auto& node = add_number(Kind::Float);
        node.floating = value;
        node.text = literal;
        return true;
    }
    bool string(string_t& value) override {
        add_value(Kind::String).text = std::move(value);
        return true;
    }
    bool binary(binary_t&) override { return add(Kind::Null); }
    bool key(string_t& value) override {
        stack_.back()->keys.emplace_back(std::move(value), offset());
        return true;
    }
    bool start_object(std::size_t) override { return open(Kind::Object); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Kind::Array); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        if (!failed_) {
            failed_ = true;
            error_.offset = position == 0 ? 0 : position - 1;
            if (error_.offset > text_.size()) error_.offset = text_.size();
            error_.message = describe(ex.what(), error_.offset >= text_.size());
        }
        return false;
    }

    bool failed() const { return failed_; }

private:
    std::uint32_t offset() const { return static_cast<std::uint32_t>(*progress_ - text_.data()); }

    TextNode& add_value(Kind kind) {
        TextNode* node;
        if (stack_.empty()) {
            node = &root_;
        } else {
            node = &stack_.back()->items.emplace_back();
        }
        node->kind = kind;
        node->end = offset();
        return *node;
    }
    // The lexer knows a number has ended only once it has read the character after it.
    TextNode& add_number(Kind kind) {
        auto& node = add_value(kind);
        if (node.end > 0 && node.end <= text_.size()) {
            const char last = text_[node.end - 1];
            const bool part_of_number = (last >= '0' && last <= '9') || last == '.' || last == '-' ||
                                        last == '+' || last == 'e' || last == 'E';
            if (!part_of_number) --node.end;
        }
        return node;
    }
    bool add(Kind kind) {
        add_value(kind);
        return true;
    }
    bool open(Kind kind) {
        if (static_cast<int>(stack_.size()) >= kMaxDepth) {
            failed_ = true;
            error_.message = "recursion limit exceeded";
            error_.offset = offset();
            return false;
        }
        stack_.push_back(&add_value(kind));
        return true;
    }
    bool close() {
        stack_.back()->end = offset();
        stack_.pop_back();
        return true;
    }

    // nlohmann's texts carry an id and a position of their own; keep only the reason. A text
    // that ends inside a value (a string without its closing quote, "tru", "[1,") ended too
    // early, whatever nlohmann calls it. nlohmann reads a NUL byte as the end, which is not one
    // here; "unexpected end of input" also holds "expected end of input", so it goes first.
    static std::string describe(std::string_view what, bool at_the_end) {
        if (at_the_end) return "unexpected end of input";
        if (what.find("unexpected end of input") != what.npos) return "unexpected NUL character";
        if (what.find("expected end of input") != what.npos) return "trailing characters";
        if (auto bracket = what.find("] "); what.starts_with("[json.exception") && bracket != what.npos)
            what.remove_prefix(bracket + 2);
        if (what.starts_with("parse error")) {
            if (auto colon = what.find(": "); colon != what.npos) what.remove_prefix(colon + 2);
        }
        return std::string(what);
    }

    TextNode& root_;
    std::string_view text_;
    const char** progress_;
    TextError& error_;
    std::vector<TextNode*> stack_;
    bool failed_ = false;
};

}  // namespace

bool parse_text(std::string_view text, TextNode& root, TextError& error) {
    root = TextNode{};
    const char* progress = text.data();
    TreeBuilder builder(root, text, &progress, error);
    CountingIterator first{text.data(), &progress};
    CountingIterator last{text.data() + text.size(), nullptr};
    bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    if (!ok && !builder.failed()) {
        error.message = "invalid JSON";
        error.offset = static_cast<std::size_t>(progress - text.data());
    }
    if (!ok || builder.failed()) return false;
    // nlohmann takes a NUL byte for the end of the input; here it is a byte like any other.
    if (auto nul = text.find('\0'); nul != text.npos) {
        error = {"trailing characters", nul};
        return false;
    }
    return true;
}

std::string position_suffix(std::string_view text, std::size_t offset) {
    if (offset > text.size()) offset = text.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

}  // namespace corvane::json
