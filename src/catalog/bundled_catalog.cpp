/*
 * Builds the built-in catalog from files embedded in the program, found by exact path. The main
 * document must read, or its error is the result; the second is merged in only when it reads, and
 * its failure is otherwise dropped.
 */
#include "catalog/bundled_catalog.h"

#include <algorithm>
#include <span>

#include "catalog/merge_catalog.h"
#include "support/embedded_file.h"

namespace corvane {

std::span<const EmbeddedFile> embedded_catalog_documents();

namespace {

[[nodiscard]] Result<Catalog> read_document(std::string_view path) {
    const auto documents = embedded_catalog_documents();
    auto it = std::ranges::find(documents, path, &EmbeddedFile::path);
    if (it == documents.end()) return fail("built-in catalog document " + std::string(path) + " is missing");
    return parse_catalog(it->text());
}

}  // namespace

Result<Catalog> bundled_catalog() {
    auto catalog = read_document("/catalog.json");
    if (!catalog) return catalog;
    if (auto second = read_document("/morvith-catalog.json")) merge_catalog(*catalog, std::move(*second));
    return catalog;
}

}  // namespace corvane
