// The page's files, built into the program Brotli-compressed and decompressed when served.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/embedded_file.h"

namespace corvane {

struct ServedFile {
    std::string bytes;
    std::string mime_type;
};

// The file for a request path: "/" gives index.html; a path not in the table is tried as
// "{}.html" and "{}/index.html". None when nothing matches.
std::optional<ServedFile> serve_page_file(std::string_view request_path);

// The same lookup in any table of Brotli-compressed files. A file whose bytes do not decode
// is served as nothing.
std::optional<ServedFile> serve_file(std::span<const EmbeddedFile> table, std::string_view request_path);

// The table the build embeds: every file under page/, by its path with a leading "/".
std::span<const EmbeddedFile> embedded_page_files();

}  // namespace corvane
