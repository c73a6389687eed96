// An application handle for command tests: its opener records what it was asked to open or
// reveal and fails on demand; it keeps every event the commands send and counts the restarts
// they ask for, instead of reaching a window.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command/app_handle.h"

namespace corvane::kit {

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

struct RecordedEvent {
    std::string name;
    nlohmann::json payload;
    std::string text;  // the payload exactly as sent
};

class RecordingApp final : public AppHandle {
public:
    Opener& opener() override { return recording; }
    void emit(std::string_view event, const JsonText& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), nlohmann::json::parse(payload.text, nullptr, false), payload.text});
    }
    void restart() override {
        std::lock_guard lock(mutex_);
        ++restarts_;
    }

    void clear_events() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The payloads of the "progress" events, in order.
    std::vector<nlohmann::json> progress() const {
        std::vector<nlohmann::json> payloads;
        for (const auto& event : events())
            if (event.name == "progress") payloads.push_back(event.payload);
        return payloads;
    }
    int restarts() const {
        std::lock_guard lock(mutex_);
        return restarts_;
    }

    RecordingOpener recording;

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
    int restarts_ = 0;
};

}  // namespace corvane::kit
