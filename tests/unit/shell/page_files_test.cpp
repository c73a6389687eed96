/*
 * Tests how embedded page files are looked up and served. serve_file searches a table of paths and
 * compressed streams, tries a few fallback forms of the request, decompresses the whole stream and
 * picks a MIME type from the extension. The first two tests check the built-in table from
 * embedded_page_files and serve_page_file against the page folder in the source tree. The later
 * tests use a small local table of Brotli streams, two of which are damaged.
 */
#include "shell/page_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Binary mode keeps the bytes exactly as on disk, so they compare equal with the decompressed
// output.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedPageFiles, EveryFileDecompressesToItsSourceBytes) {
    const std::filesystem::path page = std::filesystem::path(CORVANE_SOURCE_DIR) / "page";
    // Counting the files on disk first means an added or removed source file fails the size check.
    // The per-file loop alone would miss an extra file on disk.
    size_t on_disk = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(page)) {
        if (entry.is_regular_file()) ++on_disk;
    }
    ASSERT_EQ(embedded_page_files().size(), on_disk);
    for (const EmbeddedFile& file : embedded_page_files()) {
        SCOPED_TRACE(std::string(file.path));
        std::optional<ServedFile> served = serve_page_file(file.path);
        ASSERT_TRUE(served);
        // Embedded paths start with "/", and joining an absolute path would replace the page
        // folder entirely. relative_path strips the leading "/" first.
        EXPECT_EQ(served->bytes, read_file(page / std::filesystem::path(file.path).relative_path()));
    }
}

TEST(EmbeddedPageFiles, RootIsTheDocument) {
    // "/" and "/index.html" must give the same bytes, and the root is served as HTML.
    std::optional<ServedFile> root = serve_page_file("/");
    std::optional<ServedFile> index = serve_page_file("/index.html");
    ASSERT_TRUE(root && index);
    EXPECT_EQ(root->bytes, index->bytes);
    EXPECT_EQ(root->mime_type, "text/html");
}

// Brotli streams of the texts in the comments, made with `brotli -q 11`.
constexpr unsigned char kRootPage[] = {0x0f, 0x04, 0x80, 0x72, 0x6f, 0x6f, 0x74, 0x20, 0x70, 0x61, 0x67, 0x65, 0x03};  // "root page"
constexpr unsigned char kDocsPage[] = {0x0f, 0x04, 0x80, 0x64, 0x6f, 0x63, 0x73, 0x20, 0x70, 0x61, 0x67, 0x65, 0x03};  // "docs page"
constexpr unsigned char kGuidePage[] = {0x8f, 0x04, 0x80, 0x67, 0x75, 0x69, 0x64, 0x65, 0x20, 0x70, 0x61, 0x67, 0x65, 0x03};  // "guide page"
constexpr unsigned char kStyle[] = {0x8f, 0x02, 0x80, 0x62, 0x6f, 0x64, 0x79, 0x7b, 0x7d, 0x03};  // "body{}"
constexpr unsigned char kTruncated[] = {0x8f, 0x04, 0x80, 0x67, 0x75, 0x69};
constexpr unsigned char kTrailingGarbage[] = {0x8f, 0x02, 0x80, 0x62, 0x6f, 0x64, 0x79, 0x7b, 0x7d, 0x03, 0x00};

// Keys are the exact strings that lookups compare with. A request that matches none of its forms
// gets nullopt.
constexpr EmbeddedFile kTable[] = {
    {"/index.html", kRootPage},
    {"/docs/index.html", kDocsPage},
    {"/guide.html", kGuidePage},
    {"/styles/site.css", kStyle},
    {"/broken.js", kTruncated},
    {"/padded.css", kTrailingGarbage},
};

TEST(ServeFile, LooksUpPathsAndTheirFallbackForms) {
    struct Case {
        std::string_view request;
        std::optional<std::string_view> bytes;
        std::string_view mime_type;
    };
    const Case cases[] = {
        {"/", "root page", "text/html"},
        {"/index.html", "root page", "text/html"},
        {"/styles/site.css", "body{}", "text/css"},
        {"/guide", "guide page", "text/html"},      // "{}.html"
        {"/docs", "docs page", "text/html"},       // "{}/index.html"
        {"/docs/", "docs page", "text/html"},
        {"/missing", std::nullopt, ""},
        {"/styles/site", std::nullopt, ""},        // no ".css" guessing
        {"/Index.html", std::nullopt, ""},         // exact, case-sensitive
        {"", "root page", "text/html"},           // "{}/index.html" of the empty path
        {"/broken.js", std::nullopt, ""},          // a stream cut short is not served half
        {"/padded.css", std::nullopt, ""},         // nor one with bytes after its end
    };
    // Worked fallbacks: "/guide" is not a key, so "/guide.html" is tried. "/docs" and "/docs/"
    // both reach "/docs/index.html", and the empty request reaches "/index.html". No form adds
    // ".css", and case must match exactly.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request));
        std::optional<ServedFile> served = serve_file(kTable, c.request);
        // A cut-short stream, or one with bytes after its end, must give no file at all rather
        // than partial bytes.
        ASSERT_EQ(served.has_value(), c.bytes.has_value());
        if (!served) continue;
        EXPECT_EQ(served->bytes, *c.bytes);
        EXPECT_EQ(served->mime_type, c.mime_type);
    }
}

TEST(ServeFile, MimeTypeFollowsTheExtension) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/a.html", "text/html"},   {"/a.js", "text/javascript"}, {"/a.css", "text/css"},
        {"/a.svg", "image/svg+xml"}, {"/a.png", "image/png"},     {"/a.json", "application/json"},
        {"/a.bin", "application/octet-stream"},
    };
    for (const auto& [path, mime_type] : cases) {
        // Every case uses the same stream, so only the path's extension decides the type. An
        // unknown extension falls back to application/octet-stream.
        const EmbeddedFile table[] = {{path, kStyle}};
        std::optional<ServedFile> served = serve_file(table, path);
        ASSERT_TRUE(served) << path;
        EXPECT_EQ(served->mime_type, mime_type) << path;
    }
}

}  // namespace
}  // namespace corvane
