// The "files" kind of component: a zip whose folders the catalog's map rules send into the
// host applications' install locations (title packs, effects, look-up tables, plug-ins).
#pragma once

#include <filesystem>

#include "install/file_changes.h"
#include "install/installed.h"
#include "records/catalog_records.h"
#include "support/error.h"

namespace corvane {

// Unpacks `download` into work/"unpacked-<id>", finds the content root, and copies the folder
// of every map rule into each folder its install location resolves to (below the rule's
// `subdir`): files one by one, plug-in and application bundles whole after removing the old
// one, ".DS_Store" never. The copies are staged in `changes`, confined to the outermost install
// location that holds their folder; the caller commits them. The result lists every copied file
// and bundle, in order, and no application.
// Fails with the errors of unpack_zip, resolve_location, the walk and FileChanges::stage; with
// "<label> holds a link that leads outside its folder: <link> -> <target>" for a link whose
// target, read where it will be installed, leaves the rule's folder; or with "<label> didn't
// contain any of the expected folders (<from>, …)" when nothing was found.
[[nodiscard]] Result<InstalledComponent> install_files(const Component& component,
                                                       const std::filesystem::path& download,
                                                       const std::filesystem::path& work, FileChanges& changes);

}  // namespace corvane
