/*
 * Escapes text for HTML and compiles each template once into a list of literal pieces and named
 * holes. Rendering then concatenates the pieces and fills the holes from the caller's variables.
 * Each block is stored as its own template under "FILE.NAME". The rest of the file, with the
 * blocks cut out, becomes "FILE".
 */
#include "web/html.h"

namespace corvane::server::web {

Html escape(std::string_view text) {
    Html out;
    out.markup.reserve(text.size());
    // Characters are handled one at a time, so bytes of multibyte UTF-8 pass through unchanged.
    for (char c : text) {
        switch (c) {
        case '&': out.markup += "&amp;"; break;
        case '<': out.markup += "&lt;"; break;
        case '>': out.markup += "&gt;"; break;
        case '"': out.markup += "&quot;"; break;
        case '\'': out.markup += "&#39;"; break;
        default: out.markup.push_back(c);
        }
    }
    return out;
}

Result<Templates> Templates::parse(const std::vector<std::pair<std::string, std::string>>& files) {
    Templates result;
    for (const auto& [file, text] : files) {
        std::vector<Piece> main;
        // target is the piece list being filled: the file's main list, or the current block's list
        // inside templates_.
        std::vector<Piece>* target = &main;
        std::string block;
        std::size_t at = 0;
        while (at < text.size()) {
            const auto open = text.find("{{", at);
            if (open == std::string::npos) {
                target->push_back({false, text.substr(at)});
                break;
            }
            if (open > at) target->push_back({false, text.substr(at, open - at)});
            const auto close = text.find("}}", open);
            if (close == std::string::npos) return fail("template " + file + ": a hole is never closed");
            // The hole name is taken exactly as written, spaces included, so "{{ name }}" needs a
            // variable named " name ".
            const std::string inner = text.substr(open + 2, close - open - 2);
            at = close + 2;
            if (inner.starts_with("block ")) {
                // Blocks cannot nest: a second opening before an end fails.
                if (!block.empty()) return fail("template " + file + ": block " + block + " is never ended");
                block = inner.substr(6);
                // Pointers to std::map values stay valid when more entries are inserted, so target
                // survives later blocks.
                target = &result.templates_[file + "." + block];
                // The line break after the opening mark belongs to the file's layout, not to the block.
                if (at < text.size() && text[at] == '\n') ++at;
            } else if (inner == "end") {
                if (block.empty()) return fail("template " + file + ": an end without a block");
                block.clear();
                target = &main;
                if (at < text.size() && text[at] == '\n') ++at;
            } else {
                target->push_back({true, inner});
            }
        }
        if (!block.empty()) return fail("template " + file + ": block " + block + " is never ended");
        // Every file gets a main entry, even one that is made of blocks only.
        result.templates_[file] = std::move(main);
    }
    return result;
}

Result<Html> Templates::render(std::string_view name, const TemplateVars& vars) const {
    const auto found = templates_.find(name);
    if (found == templates_.end()) return fail("no template " + std::string(name));
    Html out;
    for (const Piece& piece : found->second) {
        if (!piece.hole) {
            out.markup += piece.text;
            continue;
        }
        const auto value = vars.find(piece.text);
        // A missing variable fails the whole render; extra variables are ignored.
        if (value == vars.end()) return fail("template " + std::string(name) + ": no value for " + piece.text);
        // Html values go in unchanged, while a std::string is escaped, so "a<b" becomes "a&lt;b".
        if (const auto* html = std::get_if<Html>(&value->second)) {
            out += *html;
        } else {
            out += escape(std::get<std::string>(value->second));
        }
    }
    return out;
}

}  // namespace corvane::server::web
