// The sub-folders an install makes in the caller's work folder, named after the component.
#pragma once

#include <filesystem>

#include "records/catalog_records.h"

namespace corvane {

// work/"unpacked-<id>": where a downloaded zip is unpacked.
std::filesystem::path unpack_folder(const std::filesystem::path& work, const Component& component);

// work/"mnt-<id>": where a downloaded disk image is attached.
std::filesystem::path mount_point(const std::filesystem::path& work, const Component& component);

}  // namespace corvane
