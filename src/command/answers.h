// Building command answers.
#pragma once

#include "command/command.h"
#include "support/json_record.h"

namespace corvane {

inline CommandAnswer answer_null() { return JsonText{"null"}; }

// Resolves with a value written by its record description (or any value the writer knows).
template <class T>
CommandAnswer answer_with(const T& value) {
    return JsonText{record::write_compact(value)};
}

// Rejects with the error's message and causes joined by ": ".
inline CommandAnswer reject(Error error) { return std::unexpected(error_text(std::move(error))); }

// Resolves with the value, or rejects with the failure's text.
template <class T>
CommandAnswer answer_result(Result<T> result) {
    if (!result) return reject(std::move(result.error()));
    return answer_with(*result);
}

// Resolves with null, or rejects with the failure's text.
inline CommandAnswer answer_result(Status result) {
    if (!result) return reject(std::move(result.error()));
    return answer_null();
}

}  // namespace corvane
