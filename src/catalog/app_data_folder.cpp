/*
 * Builds the data folder path under the home folder's Library/Application Support and creates it
 * with its parents; an existing folder is no error.
 */
#include "catalog/app_data_folder.h"

#include "platform/home.h"
#include "support/os_error.h"
#include "support/product.h"

namespace corvane {

Result<std::filesystem::path> app_data_folder() {
    const auto home = home_folder();
    if (!home) return fail("unknown path");
    auto folder = *home / "Library" / "Application Support" / product::kIdentifier;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail(os_error(error));
    return folder;
}

}  // namespace corvane
