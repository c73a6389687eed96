// Records described once, read and written by that description.
//
// A record type R gets a specialisation of `record::Description<R>` naming it and listing its
// fields in declaration order:
//
//   template <> struct record::Description<Stage> {
//       static constexpr std::string_view name = "Stage";
//       static constexpr auto fields = std::make_tuple(
//           record::field<&Stage::id>("id", record::kRequired),
//           record::field<&Stage::label>("label", record::kRequired));
//   };
//
// The field's C++ type says how it reads and writes: std::string, bool, the integers u32, i32,
// u64 and i64 (range-checked), std::optional<T> (null or missing means absent), std::vector<T>,
// std::map<std::string, T>, nlohmann::json (any value), and other described records. A record
// reads from a JSON object or from an array of its values in declaration order.
//
// Two readers share the rules: `read_text` for JSON text (a record key given twice fails, and
// every failure names its line and column) and `read_value` for already parsed values (command
// arguments, server answers), where nlohmann has kept the last of repeated keys and members come
// in ascending key order.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error.h"
#include "support/json_text.h"
#include "support/json_write.h"

namespace corvane::record {

enum FieldFlags : unsigned {
    kDefault = 0,
    kRequired = 1,      // reading fails without it
    kOmitAbsent = 2,    // an absent optional value is left out instead of written as null
    kNeverWritten = 4,  // read, but never written
};

template <auto Member>
struct Field {
    std::string_view name;
    unsigned flags;
};

template <auto Member>
constexpr Field<Member> field(std::string_view name, unsigned flags = kDefault) {
    return {name, flags};
}

template <class R>
struct Description;

template <class T>
concept Described = requires { Description<T>::fields; };

namespace detail {

template <class>
struct MemberType;
template <class C, class T>
struct MemberType<T C::*> {
    using type = T;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::map<std::string, T>> : std::true_type {};

template <auto Member>
std::integral_constant<decltype(Member), Member> member_of(const Field<Member>&);

// A record whose array form must list every field (the local files' records); others give
// missing trailing values their defaults.
template <class R>
constexpr bool exact_array() {
    if constexpr (requires { Description<R>::exact_array; }) {
        return Description<R>::exact_array;
    } else {
        return false;
    }
}

template <class R>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::decay_t<decltype(Description<R>::fields)>>;
}

// Visits R's fields in declaration order as visit(index, field, record's member), stopping at the
// first visit that returns false; tells whether every visit returned true.
template <class R, class Record, class Visit>
bool each_field(Record& record, Visit&& visit) {
    std::size_t index = 0;
    return std::apply(
        [&](const auto&... fields) {
            return ([&](const auto& fld) { return visit(index++, fld, record.*(decltype(member_of(fld))::value)); }(
                        fields) &&
                    ...);
        },
        Description<R>::fields);
}

// What a reader expected, in its failure text.
template <class T>
std::string expectation() {
    if constexpr (IsOptional<T>::value) {
        return expectation<typename T::value_type>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        return "a string";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "a boolean";
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return "u32";
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return "i32";
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return "u64";
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return "i64";
    } else if constexpr (IsVector<T>::value) {
        return "a sequence";
    } else if constexpr (IsMap<T>::value) {
        return "a map";
    } else if constexpr (Described<T>) {
        return "struct " + std::string(Description<T>::name);
    } else {
        return "any value";
    }
}

std::string quote_text(std::string_view text);

// Adapts a text tree node for the reader.
class TextView {
public:
    static constexpr bool kRepeatedKeysFail = true;
    explicit TextView(const json::TextNode& node) : node_(&node) {}

    json::Kind kind() const { return node_->kind; }
    bool boolean() const { return node_->boolean; }
    std::int64_t integer() const { return node_->integer; }
    std::uint64_t unsigned_integer() const { return node_->unsigned_integer; }
    const std::string& string() const { return node_->text; }
    std::string float_text() const { return node_->text; }
    std::size_t size() const { return node_->items.size(); }
    TextView at(std::size_t i) const { return TextView(node_->items[i]); }
    std::size_t end() const { return node_->end; }
    std::size_t element_end(std::size_t i) const { return node_->items[i].end; }

    template <class F>
    bool each_member(F&& visit) const {
        for (std::size_t i = 0; i < node_->items.size(); ++i) {
            const auto& [name, key_end] = node_->keys[i];
            if (!visit(std::string_view(name), key_end, TextView(node_->items[i]))) return false;
        }
        return true;
    }
    nlohmann::json to_json() const;

private:
    const json::TextNode* node_;
};

// Adapts an already parsed nlohmann value for the reader. Positions are meaningless there.
class ValueView {
public:
    static constexpr bool kRepeatedKeysFail = false;
    explicit ValueView(const nlohmann::json& value) : value_(&value) {}

    json::Kind kind() const;
    bool boolean() const { return value_->get<bool>(); }
    std::int64_t integer() const { return value_->get<std::int64_t>(); }
    std::uint64_t unsigned_integer() const { return value_->get<std::uint64_t>(); }
    const std::string& string() const { return value_->get_ref<const std::string&>(); }
    std::string float_text() const { return value_->dump(); }
    std::size_t size() const { return value_->size(); }
    ValueView at(std::size_t i) const { return ValueView((*value_)[i]); }
    std::size_t end() const { return 0; }
    std::size_t element_end(std::size_t) const { return 0; }

    template <class F>
    bool each_member(F&& visit) const {
        for (const auto& [name, member] : value_->items()) {
            if (!visit(std::string_view(name), std::size_t{0}, ValueView(member))) return false;
        }
        return true;
    }
    nlohmann::json to_json() const { return *value_; }

private:
    const nlohmann::json* value_;
};

struct Failure {
    std::string message;
    std::size_t offset = 0;
};

// How a found value is named in an "invalid type" text.
template <class View>
std::string unexpected(const View& v) {
    switch (v.kind()) {
        case json::Kind::Null: return "null";
        case json::Kind::Bool: return v.boolean() ? "boolean `true`" : "boolean `false`";
        case json::Kind::Integer: return "integer `" + std::to_string(v.integer()) + "`";
        case json::Kind::Unsigned: return "integer `" + std::to_string(v.unsigned_integer()) + "`";
        case json::Kind::Float: return "floating point `" + v.float_text() + "`";
        case json::Kind::String: return "string " + quote_text(v.string());
        case json::Kind::Array: return "sequence";
        case json::Kind::Object: return "map";
    }
    return "value";
}

template <class T, class View>
bool invalid_type(const View& v, Failure& failure) {
    failure = {"invalid type: " + unexpected(v) + ", expected " + expectation<T>(), v.end()};
    return false;
}

template <class T, class View>
bool read(const View& v, T& out, Failure& failure);

template <class Int, class View>
bool read_integer(const View& v, Int& out, Failure& failure) {
    using Limits = std::numeric_limits<Int>;
    if (v.kind() == json::Kind::Integer) {
        const std::int64_t n = v.integer();
        if (n < static_cast<std::int64_t>(Limits::min()) ||
            (n > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(Limits::max()))) {
            failure = {"invalid value: integer `" + std::to_string(n) + "`, expected " + expectation<Int>(), v.end()};
            return false;
        }
        out = static_cast<Int>(n);
        return true;
    }
    if (v.kind() == json::Kind::Unsigned) {
        const std::uint64_t n = v.unsigned_integer();
        if (n > static_cast<std::uint64_t>(Limits::max())) {
            failure = {"invalid value: integer `" + std::to_string(n) + "`, expected " + expectation<Int>(), v.end()};
            return false;
        }
        out = static_cast<Int>(n);
        return true;
    }
    return invalid_type<Int>(v, failure);
}

template <class R, class View>
bool read_record(const View& v, R& out, Failure& failure);

template <class T, class View>
bool read(const View& v, T& out, Failure& failure) {
    if constexpr (IsOptional<T>::value) {
        if (v.kind() == json::Kind::Null) {
            out.reset();
            return true;
        }
        typename T::value_type inner{};
        if (!read(v, inner, failure)) return false;
        out = std::move(inner);
        return true;
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        out = v.to_json();
        return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (v.kind() != json::Kind::String) return invalid_type<T>(v, failure);
        out = v.string();
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (v.kind() != json::Kind::Bool) return invalid_type<T>(v, failure);
        out = v.boolean();
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        return read_integer(v, out, failure);
    } else if constexpr (IsVector<T>::value) {
        if (v.kind() != json::Kind::Array) return invalid_type<T>(v, failure);
        out.clear();
        out.resize(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (!read(v.at(i), out[i], failure)) return false;
        }
        return true;
    } else if constexpr (IsMap<T>::value) {
        if (v.kind() != json::Kind::Object) return invalid_type<T>(v, failure);
        out.clear();
        // Inside maps a repeated key keeps its last value.
        return v.each_member([&](std::string_view key, std::size_t, const View& member) {
            typename T::mapped_type value{};
            if (!read(member, value, failure)) return false;
            out.insert_or_assign(std::string(key), std::move(value));
            return true;
        });
    } else {
        static_assert(Described<T>, "no JSON form for this type");
        return read_record(v, out, failure);
    }
}

template <class R, class View>
bool read_record(const View& v, R& out, Failure& failure) {
    constexpr std::size_t count = field_count<R>();
    R record{};

    if (v.kind() == json::Kind::Array) {
        const std::size_t length = v.size();
        if (length > count) {
            if constexpr (View::kRepeatedKeysFail) {
                failure = {"trailing characters", v.element_end(count - 1)};
            } else {
                failure = {"invalid length " + std::to_string(length) + ", expected fewer elements in array", 0};
            }
            return false;
        }
        const bool ok = each_field<R>(record, [&](std::size_t i, const auto& fld, auto& slot) {
            if (i < length) return read(v.at(i), slot, failure);
            if ((fld.flags & kRequired) || exact_array<R>()) {
                failure = {"invalid length " + std::to_string(i) + ", expected struct " +
                               std::string(Description<R>::name) + " with " + std::to_string(count) + " elements",
                           v.end()};
                return false;
            }
            return true;
        });
        if (!ok) return false;
        out = std::move(record);
        return true;
    }

    if (v.kind() != json::Kind::Object) return invalid_type<R>(v, failure);

    std::array<bool, count> seen{};
    bool ok = v.each_member([&](std::string_view key, std::size_t key_end, const View& member) {
        bool member_ok = true;
        each_field<R>(record, [&](std::size_t i, const auto& fld, auto& slot) {
            if (fld.name != key) return true;
            if (View::kRepeatedKeysFail && seen[i]) {
                failure = {"duplicate field `" + std::string(fld.name) + "`", key_end};
                member_ok = false;
            } else {
                seen[i] = true;
                member_ok = read(member, slot, failure);
            }
            return false;  // the key is this field's; no other field can have it
        });
        return member_ok;
    });
    if (!ok) return false;

    ok = each_field<R>(record, [&](std::size_t i, const auto& fld, auto&) {
        if ((fld.flags & kRequired) && !seen[i]) {
            failure = {"missing field `" + std::string(fld.name) + "`", v.end()};
            return false;
        }
        return true;
    });
    if (!ok) return false;
    out = std::move(record);
    return true;
}

template <class T>
void write(json::Writer& w, const T& value);

template <class R>
void write_record(json::Writer& w, const R& record) {
    w.begin_object();
    each_field<R>(record, [&](std::size_t, const auto& fld, const auto& value) {
        if (fld.flags & kNeverWritten) return true;
        if constexpr (IsOptional<std::remove_cvref_t<decltype(value)>>::value) {
            if ((fld.flags & kOmitAbsent) && !value) return true;
        }
        w.key(fld.name);
        write(w, value);
        return true;
    });
    w.end_object();
}

template <class T>
void write(json::Writer& w, const T& value) {
    if constexpr (IsOptional<T>::value) {
        if (value)
            write(w, *value);
        else
            w.null();
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        w.value(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        w.string(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        w.boolean(value);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        w.integer(value);
    } else if constexpr (std::is_integral_v<T>) {
        w.unsigned_integer(value);
    } else if constexpr (IsVector<T>::value) {
        w.begin_array();
        for (const auto& element : value) write(w, element);
        w.end_array();
    } else if constexpr (IsMap<T>::value) {
        w.begin_object();
        for (const auto& [key, element] : value) {
            w.key(key);
            write(w, element);
        }
        w.end_object();
    } else {
        static_assert(Described<T>, "no JSON form for this type");
        write_record(w, value);
    }
}

}  // namespace detail

// Reads JSON text as a T: one value with nothing but white space around it. The error is the
// reading error followed by its line and column.
// Members on the `skip` path are read as absent (see json::parse_text).
template <class T>
[[nodiscard]] Result<T> read_text(std::string_view text, json::SkipPath skip = {}) {
    json::TextNode tree;
    json::TextError syntax;
    if (!json::parse_text(text, tree, syntax, skip))
        return fail(syntax.message + json::position_suffix(text, syntax.offset));
    T value{};
    detail::Failure failure;
    if (!detail::read(detail::TextView(tree), value, failure))
        return fail(failure.message + json::position_suffix(text, failure.offset));
    return value;
}

// Reads an already parsed value as a T. The error is the reading error, without position.
template <class T>
[[nodiscard]] Result<T> read_value(const nlohmann::json& value) {
    T out{};
    detail::Failure failure;
    if (!detail::read(detail::ValueView(value), out, failure)) return fail(std::move(failure.message));
    return out;
}

// Writes a value as JSON text: compact (no white space at all) or pretty (two-space indentation,
// one member or element per line, empty containers as {} and []).
template <class T>
std::string write_compact(const T& value) {
    json::Writer w(false);
    detail::write(w, value);
    return w.take();
}

template <class T>
std::string write_pretty(const T& value) {
    json::Writer w(true);
    detail::write(w, value);
    return w.take();
}

}  // namespace corvane::record
