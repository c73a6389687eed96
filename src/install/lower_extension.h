// The lower-cased extension of a file name, which decides how a download is installed.
#pragma once

#include <filesystem>
#include <string>

namespace corvane {

// The text after the last "." of the path's last component, fully lower-cased ("Setup.PKG"
// gives "pkg", "archive.tar.gz" gives "gz"). Empty when the name has no ".", when its only
// "." is its first character (".DS_Store"), or when the extension is not valid UTF-8.
std::string lower_extension(const std::filesystem::path& path);

}  // namespace corvane
