// Reading a command's arguments. A failure is the text the call is rejected with.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "command/command.h"
#include "support/json_record.h"

namespace corvane {

template <class T>
using Argument = std::expected<T, std::string>;

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// The value stored under `key`, or the missing-key or bytes-payload failure.
Argument<const nlohmann::json*> argument_value(const CommandCall& call, std::string_view key);

// Reads a required argument as T by the record rules.
template <class T>
Argument<T> read_argument(const CommandCall& call, std::string_view key) {
    auto value = argument_value(call, key);
    if (!value) return std::unexpected(std::move(value.error()));
    auto read = record::read_value<T>(**value);
    if (!read) return std::unexpected(invalid_args_text(key, call.name, read.error().message()));
    return std::move(*read);
}

Argument<std::string> read_text_argument(const CommandCall& call, std::string_view key);

// A text that may be null or absent; both mean none.
Argument<std::optional<std::string>> read_optional_text_argument(const CommandCall& call, std::string_view key);

}  // namespace corvane
