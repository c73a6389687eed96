/*
 * Serves request paths from a table of embedded Brotli-compressed files. serve_file turns the
 * request into a table path, decompresses that entry's bytes, and pairs them with a MIME type
 * chosen from the resolved path's extension. The lookup scans the table for an exact path match,
 * first as given, then as "{stem}.html", then as "{stem}/index.html". A path that matches nothing,
 * or a file that does not decode, yields nothing.
 */
#include "shell/page_files.h"

#include <array>
#include <memory>
#include <span>

#include <brotli/decode.h>

#include "support/embedded_file.h"

namespace corvane {

namespace {

// Matching is by case-sensitive suffix, so "logo.PNG" gets no entry here.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kMimeTypes{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".css", "text/css"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".json", "application/json"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain"},
}};

std::string mime_type_for(std::string_view path) {
    for (const auto& [extension, type] : kMimeTypes) {
        if (path.ends_with(extension)) return std::string(type);
    }
    // Any extension not in the table, including a path with none, is served as generic bytes.
    return "application/octet-stream";
}

// The table's bytes were compressed by our own build, so a stream that fails to decode means a
// broken build; it is served as nothing rather than as a truncated file.
std::optional<std::string> decompress(std::span<const unsigned char> compressed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;

    std::string out;
    // The decoder advances next_in and lowers available_in as it consumes input.
    size_t available_in = compressed.size();
    const uint8_t* next_in = compressed.data();
    std::array<uint8_t, 16384> buffer;
    for (;;) {
        size_t available_out = buffer.size();
        uint8_t* next_out = buffer.data();
        BrotliDecoderResult result = BrotliDecoderDecompressStream(
            state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Whatever the decoder wrote in this round is kept before the result is judged, including
        // the last partial buffer on success.
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
        // Success with input left over means trailing bytes after the stream, which is rejected.
        // NEEDS_MORE_INPUT also ends up as nothing, because all input was given at the start.
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return available_in == 0 ? std::optional(out) : std::nullopt;
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
    }
}

const EmbeddedFile* find(std::span<const EmbeddedFile> table, std::string_view path) {
    for (const EmbeddedFile& file : table) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

}  // namespace

std::optional<ServedFile> serve_page_file(std::string_view request_path) {
    return serve_file(embedded_page_files(), request_path);
}

std::optional<ServedFile> serve_file(std::span<const EmbeddedFile> table, std::string_view request_path) {
    // The root maps to "/index.html". Any other path, including "/docs/", is first looked up
    // exactly as given.
    std::string path = request_path == "/" ? std::string("/index.html") : std::string(request_path);
    const EmbeddedFile* file = find(table, path);
    if (!file) {
        // "/docs/" and "/docs" both stand for the folder "/docs".
        std::string stem = path.size() > 1 && path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
        for (const std::string& candidate : {stem + ".html", stem + "/index.html"}) {
            file = find(table, candidate);
            if (file) {
                path = candidate;
                break;
            }
        }
    }
    if (!file) return std::nullopt;
    std::optional<std::string> bytes = decompress(file->bytes);
    if (!bytes) return std::nullopt;
    // The type comes from the path that matched, so "/docs" served from "/docs/index.html" goes
    // out as text/html.
    return ServedFile{std::move(*bytes), mime_type_for(path)};
}

}  // namespace corvane
