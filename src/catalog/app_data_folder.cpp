#include "catalog/app_data_folder.h"

#include "platform/home.h"
#include "support/os_error.h"

namespace corvane {

Result<std::filesystem::path> app_data_folder() {
    const auto home = home_folder();
    if (!home) return fail("unknown path");
    auto folder = *home / "Library" / "Application Support" / "com.corvane.launcher";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail(os_error(error));
    return folder;
}

Status write_data_file(std::string_view stem, std::string_view text, WriteOptions options) {
    auto folder = app_data_folder();
    if (!folder) return fail(std::move(folder.error()));
    return write_json_file(*folder, stem, text, options);
}

}  // namespace corvane
