// An AppHandle for tests: it keeps every event the commands send, every item they ask to open or
// reveal, and every restart they ask for, instead of reaching a window.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_handle.h"

namespace corvane::testing {

struct RecordedEvent {
    std::string name;
    nlohmann::json payload;
    std::string text;  // the payload exactly as sent
};

class RecordingOpener : public Opener {
public:
    Status open(const std::string& target) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(target);
        return {};
    }
    Status reveal(const std::filesystem::path& item) override {
        std::lock_guard lock(mutex_);
        revealed_.push_back(item);
        return {};
    }
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    std::vector<std::filesystem::path> revealed() const {
        std::lock_guard lock(mutex_);
        return revealed_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::vector<std::filesystem::path> revealed_;
};

class RecordingApp : public AppHandle {
public:
    Opener& opener() override { return opener_; }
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
    const RecordingOpener& recording_opener() const { return opener_; }

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
    int restarts_ = 0;
    RecordingOpener opener_;
};

}  // namespace corvane::testing
