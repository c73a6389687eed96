// An application handle for command tests: its opener records what it was asked to open or
// reveal and fails on demand; events are dropped.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace corvane::testing {

class RecordingOpener final : public Opener {
public:
    Status open(const std::string& target) override {
        opened.push_back(target);
        if (failure) return fail(*failure);
        return {};
    }
    Status reveal(const std::filesystem::path& item) override {
        revealed.push_back(item);
        if (failure) return fail(*failure);
        return {};
    }

    std::vector<std::string> opened;
    std::vector<std::filesystem::path> revealed;
    std::optional<std::string> failure;  // the text every call fails with, when set
};

class RecordingApp final : public AppHandle {
public:
    Opener& opener() override { return recording; }
    void emit(std::string_view, const JsonText&) override {}
    RecordingOpener recording;
};

}  // namespace corvane::testing
