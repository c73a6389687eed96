// Reading and writing the launcher's JSON files in the application data folder.
#pragma once

#include <optional>
#include <string_view>

#include "catalog/app_data_folder.h"
#include "support/json_file.h"
#include "support/json_record.h"

namespace corvane {

// Reads "<stem>.json" as a T, whole or not at all: any failure on the way gives none.
template <class T>
std::optional<T> read_local_file(std::string_view stem) {
    auto folder = app_data_folder();
    if (!folder) return std::nullopt;
    auto text = read_text_file(json_file_path(*folder, stem));
    if (!text) return std::nullopt;
    auto value = record::read_text<T>(*text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// Writes a T as "<stem>.json" by the common write rule.
template <class T>
[[nodiscard]] Status write_local_file(std::string_view stem, const T& value, WriteOptions options = {}) {
    auto folder = app_data_folder();
    if (!folder) return fail(std::move(folder.error()));
    return write_json_file(*folder, stem, record::write_pretty(value), options);
}

}  // namespace corvane
