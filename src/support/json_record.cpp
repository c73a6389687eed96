/*
 * Bridges the reader's two views and nlohmann values. A text-tree node becomes an nlohmann value
 * for fields typed nlohmann::json. An nlohmann value's type maps onto the json::Kind the shared
 * reader switches on.
 */
#include "support/json_record.h"

namespace corvane::record::detail {

std::string quote_text(std::string_view text) {
    std::string out;
    // Escaped as json::append_escaped writes it, for the "string …" part of failure texts.
    json::append_escaped(out, text);
    return out;
}

nlohmann::json TextView::to_json() const {
    switch (node_->kind) {
        case json::Kind::Null: return nullptr;
        case json::Kind::Bool: return node_->boolean;
        case json::Kind::Integer: return node_->integer;
        case json::Kind::Unsigned: return node_->unsigned_integer;
        case json::Kind::Float: return node_->floating;
        case json::Kind::String: return node_->text;
        case json::Kind::Array: {
            auto array = nlohmann::json::array();
            for (const auto& item : node_->items) array.push_back(TextView(item).to_json());
            return array;
        }
        case json::Kind::Object: {
            auto object = nlohmann::json::object();
            // keys and items are parallel lists. Through operator[], a key given twice keeps its
            // last value.
            for (std::size_t i = 0; i < node_->items.size(); ++i)
                object[node_->keys[i].first] = TextView(node_->items[i]).to_json();
            return object;
        }
    }
    // Reached only when kind holds a value outside the enum's listed cases.
    return nullptr;
}

json::Kind ValueView::kind() const {
    switch (value_->type()) {
        case nlohmann::json::value_t::boolean: return json::Kind::Bool;
        case nlohmann::json::value_t::number_integer: return json::Kind::Integer;
        case nlohmann::json::value_t::number_unsigned: return json::Kind::Unsigned;
        case nlohmann::json::value_t::number_float: return json::Kind::Float;
        case nlohmann::json::value_t::string: return json::Kind::String;
        case nlohmann::json::value_t::array: return json::Kind::Array;
        case nlohmann::json::value_t::object: return json::Kind::Object;
        // null, and any other type nlohmann can hold (discarded, binary), reads as Null.
        default: return json::Kind::Null;
    }
}

}  // namespace corvane::record::detail
