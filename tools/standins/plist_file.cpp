/*
 * Wraps a libplist tree that the class owns through root_ and frees with Deleter. read loads a
 * whole file and hands its bytes to parse, which picks binary or XML decoding; new_dictionary
 * starts an empty dictionary instead. at walks a dotted key path through dictionaries and arrays,
 * and raw_text and string_at turn the node it finds into text. The setters add keys to the root
 * dictionary, and write_xml saves the tree through a temporary file that is then renamed over the
 * target.
 */
#include "plist_file.h"

#include <plist/plist.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>

#include "support/os_error.h"

namespace corvane::standins {

namespace fs = std::filesystem;

namespace {

// libplist hands back its own allocated copy of the text, which is freed here after copying; a
// null result becomes an empty string.
std::string take_string(plist_t node) {
    char* value = nullptr;
    plist_get_string_val(node, &value);
    std::string text = value ? value : "";
    std::free(value);
    return text;
}

std::string base64(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Each full group of three bytes becomes four digits, so six bytes give eight characters.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
    }
    // A leftover single byte gives two digits and "==", and two leftover bytes give three digits
    // and "="; a 4-byte input thus ends as 4 + 4 = 8 characters.
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
    }
    return out;
}

std::string iso_date(std::int64_t unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    // The result is in UTC, so 0 gives 1970-01-01T00:00:00Z.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace

void PlistFile::Deleter::operator()(void* node) const { plist_free(node); }

Result<PlistFile> PlistFile::parse(std::string_view bytes) {
    // libplist takes a 32-bit length, so larger inputs cannot be passed.
    if (bytes.size() > UINT32_MAX) return fail("Property list too large");
    plist_t root = nullptr;
    const auto length = static_cast<uint32_t>(bytes.size());
    // Input without a binary header is tried as XML; root stays null if neither parse succeeds.
    if (plist_is_binary(bytes.data(), length)) plist_from_bin(bytes.data(), length, &root);
    else plist_from_xml(bytes.data(), length, &root);
    if (!root) return fail("Property list is not in XML or binary format");
    PlistFile file;
    file.root_.reset(root);
    return file;
}

Result<PlistFile> PlistFile::read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // The stream may fail without setting errno, so ENOENT stands in for that case.
    if (!in) return fail(os_error(errno ? errno : ENOENT));
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse(bytes);
}

PlistFile PlistFile::new_dictionary() {
    PlistFile file;
    file.root_.reset(plist_new_dict());
    return file;
}

plist_t PlistFile::at(std::string_view key_path) const {
    plist_t node = root_.get();
    // For "a.b.0", this looks up "a", then "b", then treats "0" as an array index, and returns
    // after the last segment; a missing key ends the loop with nullptr.
    while (node) {
        const auto dot = key_path.find('.');
        const std::string key(key_path.substr(0, dot));
        const auto type = plist_get_node_type(node);
        if (type == PLIST_DICT) {
            node = plist_dict_get_item(node, key.c_str());
        } else if (type == PLIST_ARRAY) {
            uint32_t index = 0;
            const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
            // Only a whole non-empty run of digits counts, so "1x", "-1" and "" are rejected.
            if (ec != std::errc() || end != key.data() + key.size() || key.empty()) return nullptr;
            node = index < plist_array_get_size(node) ? plist_array_get_item(node, index) : nullptr;
        } else {
            return nullptr;
        }
        if (dot == std::string_view::npos) return node;
        key_path.remove_prefix(dot + 1);
    }
    return nullptr;
}

Result<std::string> PlistFile::raw_text(std::string_view key_path) const {
    plist_t node = at(key_path);
    if (!node) return fail("No value at that key path or invalid key path: " + std::string(key_path));
    switch (plist_get_node_type(node)) {
        case PLIST_STRING:
        case PLIST_KEY:
            return take_string(node);
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            return std::to_string(value);
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            char text[64];
            // %.17g keeps enough digits to round-trip a double, so 0.1 prints as
            // 0.10000000000000001.
            std::snprintf(text, sizeof text, "%.17g", value);
            return std::string(text);
        }
        case PLIST_BOOLEAN: {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return std::string(value ? "true" : "false");
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // Dates count seconds from the property-list epoch and the microseconds are dropped,
            // so 0 prints as 2001-01-01T00:00:00Z.
            return iso_date(kPlistEpoch + sec);
        }
        case PLIST_DATA: {
            char* data = nullptr;
            uint64_t length = 0;
            plist_get_data_val(node, &data, &length);
            // Binary data may contain zero bytes, so the length is passed explicitly rather than
            // relying on a terminator.
            std::string bytes(data ? data : "", data ? length : 0);
            std::free(data);
            return base64(bytes);
        }
        default:
            return fail("Value at [" + std::string(key_path) + "] is not a primitive type");
    }
}

std::optional<std::string> PlistFile::string_at(std::string_view key_path) const {
    plist_t node = at(key_path);
    // Unlike raw_text, only true strings are accepted here; keys and numbers give nullopt.
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    return take_string(node);
}

void PlistFile::set_string(const std::string& key, const std::string& value) {
    // The key is a single key of the root, not a dotted path, and the root must be a dictionary.
    plist_dict_set_item(root_.get(), key.c_str(), plist_new_string(value.c_str()));
}

void PlistFile::set_date(const std::string& key, std::int64_t unix_seconds) {
    // Stored as whole seconds since 2001-01-01, so 978307200 becomes 0.
    plist_dict_set_item(root_.get(), key.c_str(), plist_new_date(static_cast<int32_t>(unix_seconds - kPlistEpoch), 0));
}

Status PlistFile::write_xml(const fs::path& file) const {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root_.get(), &xml, &length);
    if (!xml) return fail("Couldn't write the property list");
    const std::string text(xml, length);
    plist_to_xml_free(xml);
    auto temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) return fail(os_error(errno ? errno : EIO));
    }
    std::error_code ec;
    // Readers of file see either the old contents or the new ones, never a partly written file.
    fs::rename(temporary, file, ec);
    if (ec) return fail(os_error(ec));
    return {};
}

}  // namespace corvane::standins
