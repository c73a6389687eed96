/*
 * Turns one AppleScript line into one of two statements, in two passes. tokenize splits the text
 * into lower-cased words, unescaped string literals and the symbols "&", "(" and ")". Parser then
 * walks those tokens by recursive descent from statement. Its term and expression build a single
 * text from literals, "&" joins, parentheses and "quoted form of". Every failure is worded the way
 * AppleScript reports it: what was expected and what was found instead.
 */
#include "applescript.h"

#include <cctype>
#include <vector>

namespace corvane::standins {

namespace {

struct Token {
    enum Kind { word, text, symbol } kind;
    std::string value;  // words lower-cased (AppleScript's terms ignore case); texts unescaped
};

[[nodiscard]] Result<std::vector<Token>> tokenize(std::string_view script) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < script.size()) {
        const char c = script[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if (c == '"') {
            std::string value;
            for (++i;; ++i) {
                if (i >= script.size()) return fail("Expected “\"” but found end of script.");
                if (script[i] == '"') break;
                if (script[i] != '\\') {
                    value += script[i];
                    continue;
                }
                // A backslash as the script's last character leaves the literal open, so it fails
                // like any unterminated one.
                if (++i >= script.size()) return fail("Expected “\"” but found end of script.");
                switch (script[i]) {
                    case '"': value += '"'; break;
                    case '\\': value += '\\'; break;
                    case 'n': value += '\n'; break;
                    case 't': value += '\t'; break;
                    case 'r': value += '\r'; break;
                    // Only these five escapes are accepted; any other backslash sequence is an
                    // error that quotes it.
                    default: return fail(std::string("Expected “\"” but found unknown token “\\") + script[i] + "”.");
                }
            }
            // Steps past the closing quote, which the loop broke on without consuming.
            ++i;
            tokens.push_back({Token::text, std::move(value)});
        } else if (c == '&' || c == '(' || c == ')') {
            tokens.push_back({Token::symbol, std::string(1, c)});
            ++i;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::string word;
            while (i < script.size() && (std::isalnum(static_cast<unsigned char>(script[i])) || script[i] == '_'))
                word += static_cast<char>(std::tolower(static_cast<unsigned char>(script[i++])));
            tokens.push_back({Token::word, std::move(word)});
        } else {
            // Any other character outside a literal, such as "," or ".", ends tokenizing with an
            // error.
            return fail(std::string("Unknown token “") + c + "”.");
        }
    }
    return tokens;
}

// Each inner single quote becomes '\'' (close, escaped quote, reopen): it's becomes 'it'\''s'.
std::string shell_quoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    [[nodiscard]] Result<AppleScriptStatement> statement() {
        if (peek_word("do")) return shell_script();
        if (peek_word("tell")) return finder_delete();
        return fail(expected("a statement"));
    }

private:
    bool at_end() const { return pos_ >= tokens_.size(); }
    bool peek_word(std::string_view word) const {
        return !at_end() && tokens_[pos_].kind == Token::word && tokens_[pos_].value == word;
    }
    bool peek_symbol(char symbol) const {
        // Symbol tokens always hold exactly one character, so the first is the whole symbol.
        return !at_end() && tokens_[pos_].kind == Token::symbol && tokens_[pos_].value[0] == symbol;
    }
    std::string expected(std::string_view what) const {
        // Names the token at pos_ for error texts, or "end of script" once every token is used.
        const std::string found = at_end() ? "end of script" : "“" + tokens_[pos_].value + "”";
        return "Expected " + std::string(what) + " but found " + found + ".";
    }
    // Consumes the given words in order and fails at the first mismatch, with pos_ left after the
    // words already matched.
    [[nodiscard]] Status words(std::initializer_list<std::string_view> expected_words) {
        for (const auto word : expected_words) {
            if (!peek_word(word)) return fail(expected("“" + std::string(word) + "”"));
            ++pos_;
        }
        return {};
    }

    // term := text | quoted form of term | ( expression )
    [[nodiscard]] Result<std::string> term() {
        if (!at_end() && tokens_[pos_].kind == Token::text) return tokens_[pos_++].value;
        if (peek_word("quoted")) {
            // "quoted form of" binds to a single term, so quoted form of "a" & "b" quotes only "a"
            // and yields 'a'b.
            if (auto ok = words({"quoted", "form", "of"}); !ok) return fail(ok.error());
            auto inner = term();
            if (!inner) return inner;
            return shell_quoted(*inner);
        }
        if (peek_symbol('(')) {
            ++pos_;
            // Parentheses let a whole join sit inside one term: quoted form of ("a" & "b") yields
            // 'ab'.
            auto inner = expression();
            if (!inner) return inner;
            if (!peek_symbol(')')) return fail(expected("“)”"));
            ++pos_;
            return inner;
        }
        return fail(expected("a text"));
    }

    // expression := term { & term }
    [[nodiscard]] Result<std::string> expression() {
        auto value = term();
        if (!value) return value;
        // Joins left to right: "x" & "y" & "z" gives xyz.
        while (peek_symbol('&')) {
            ++pos_;
            auto next = term();
            if (!next) return next;
            *value += *next;
        }
        return value;
    }

    [[nodiscard]] Result<AppleScriptStatement> shell_script() {
        if (auto ok = words({"do", "shell", "script"}); !ok) return fail(ok.error());
        auto command = expression();
        if (!command) return fail(command.error());
        ShellScript script;
        script.command = std::move(*command);
        // Each clause must begin with "with"; they may come in any order, and a repeated prompt
        // keeps the last one.
        while (!at_end()) {
            if (auto ok = words({"with"}); !ok) return fail(ok.error());
            if (peek_word("prompt")) {
                ++pos_;
                auto prompt = expression();
                if (!prompt) return fail(prompt.error());
                script.prompt = std::move(*prompt);
            } else if (peek_word("administrator")) {
                if (auto ok = words({"administrator", "privileges"}); !ok) return fail(ok.error());
                script.administrator = true;
            } else {
                return fail(expected("“prompt” or “administrator privileges”"));
            }
        }
        return script;
    }

    [[nodiscard]] Result<AppleScriptStatement> finder_delete() {
        if (auto ok = words({"tell", "application"}); !ok) return fail(ok.error());
        // The application name is a term, so it may be joined or parenthesised; the comparison
        // with Finder is case-sensitive because texts are not lower-cased.
        auto application = term();
        if (!application) return fail(application.error());
        if (*application != "Finder") return fail("Only Finder can be told to delete items here, not “" + *application + "”.");
        if (auto ok = words({"to", "delete"}); !ok) return fail(ok.error());
        // Parentheses around "POSIX file" are optional, but an opening one must be closed.
        const bool parenthesised = peek_symbol('(');
        if (parenthesised) ++pos_;
        if (auto ok = words({"posix", "file"}); !ok) return fail(ok.error());
        auto path = term();
        if (!path) return fail(path.error());
        if (parenthesised) {
            if (!peek_symbol(')')) return fail(expected("“)”"));
            ++pos_;
        }
        // Unlike a shell script statement, nothing may follow the path.
        if (!at_end()) return fail(expected("end of line"));
        return FinderDelete{std::move(*path)};
    }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
};

}  // namespace

// A lexical error is reported before any parsing; otherwise the whole token list must form one
// statement.
Result<AppleScriptStatement> parse_applescript(std::string_view script) {
    auto tokens = tokenize(script);
    if (!tokens) return fail(tokens.error());
    return Parser(std::move(*tokens)).statement();
}

}  // namespace corvane::standins
