// A data file built into the program at build time.
#pragma once

#include <span>
#include <string_view>

namespace corvane {

struct EmbeddedFile {
    std::string_view path;  // relative to its source folder, with a leading "/"
    std::span<const unsigned char> bytes;

    std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

}  // namespace corvane
