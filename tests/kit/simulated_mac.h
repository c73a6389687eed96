// A throw-away macOS layout for tests: HOME and the system root (CORVANE_SYSTEM_ROOT) each in a
// temporary folder, with helpers to put bundles, folders and the launcher's data files in place.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "kit/temp_folder.h"

namespace corvane::kit {

class SimulatedMac {
public:
    // Where a macOS system path ("/Applications/…") lies here.
    std::filesystem::path system(std::string_view mac_path) const { return root.path().native() + std::string(mac_path); }
    std::filesystem::path in_home(std::string_view relative) const { return home.path() / relative; }
    std::filesystem::path data_folder() const { return in_home("Library/Application Support/com.corvane.launcher"); }
    std::filesystem::path fusion(std::string_view relative) const {
        return in_home("Library/Application Support/Blackmagic Design/DaVinci Resolve/Fusion") / relative;
    }

    static std::filesystem::path make_folder(const std::filesystem::path& path) {
        std::filesystem::create_directories(path);
        return path;
    }
    static std::filesystem::path make_file(const std::filesystem::path& path, std::string_view contents = "x") {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    void write_data_file(const std::string& name, std::string_view text) const { make_file(data_folder() / name, text); }

    TempFolder home;
    TempFolder root;
    ScopedEnv home_env{"HOME", home.path().string()};
    ScopedEnv root_env{"CORVANE_SYSTEM_ROOT", root.path().string()};
};

}  // namespace corvane::kit
