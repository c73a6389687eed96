// Server-side HTML: text is escaped on the way in unless it is already markup of ours.
//
// A template is a file of markup with `{{name}}` holes. A hole filled with text gets the text
// escaped; only a value of type `Html` (built by rendering another template, or by `escape`)
// goes in as it stands, so user-supplied text cannot become markup by forgetting a call.
// A file may also hold named pieces, written `{{block NAME}}…{{end}}`; they are rendered as
// "FILE.NAME" and the rest of the file as "FILE".
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/error.h"

namespace corvane::server::web {

struct Html {
    std::string markup{};

    Html& operator+=(const Html& more) {
        markup += more.markup;
        return *this;
    }
};

// Escapes the five characters that can end a text or an attribute value.
Html escape(std::string_view text);

using TemplateValue = std::variant<std::string, Html>;
using TemplateVars = std::map<std::string, TemplateValue, std::less<>>;

class Templates {
public:
    // `files` pairs a name (the file's stem) with its text. Fails on a hole or block that is
    // never closed, so a broken template stops the server at start rather than on a page.
    [[nodiscard]] static Result<Templates> parse(const std::vector<std::pair<std::string, std::string>>& files);

    // Renders a template. A hole without a value fails: it would be a page with a piece missing.
    [[nodiscard]] Result<Html> render(std::string_view name, const TemplateVars& vars) const;

private:
    struct Piece {
        bool hole = false;
        std::string text{};  // literal markup, or the hole's name
    };
    std::map<std::string, std::vector<Piece>, std::less<>> templates_;
};

}  // namespace corvane::server::web
