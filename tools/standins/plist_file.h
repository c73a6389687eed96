// Property lists, XML or binary, through libplist.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

using plist_t = void*;

namespace corvane::standins {

class PlistFile {
public:
    // Reads an XML or binary property list; the error says why it is not one.
    [[nodiscard]] static Result<PlistFile> read(const std::filesystem::path& file);
    [[nodiscard]] static Result<PlistFile> parse(std::string_view bytes);
    static PlistFile new_dictionary();

    // The value at a plutil key path ("a.b.0": dictionary keys and array indexes, split at dots).
    plist_t at(std::string_view key_path) const;
    // The value as `plutil -extract … raw` prints it; an error for a missing or non-scalar value.
    [[nodiscard]] Result<std::string> raw_text(std::string_view key_path) const;
    std::optional<std::string> string_at(std::string_view key_path) const;

    void set_string(const std::string& key, const std::string& value);
    void set_date(const std::string& key, std::int64_t unix_seconds);

    // Writes an XML property list through "<file>.tmp" and a rename.
    [[nodiscard]] Status write_xml(const std::filesystem::path& file) const;

private:
    struct Deleter {
        void operator()(void* node) const;
    };
    std::unique_ptr<void, Deleter> root_;
};

// Seconds from the Unix epoch to the property-list epoch, 2001-01-01T00:00:00Z.
inline constexpr std::int64_t kPlistEpoch = 978307200;

}  // namespace corvane::standins
