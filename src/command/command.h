// One call of a page command and the way it is answered.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "command/app_handle.h"

namespace corvane {

// A command's answer: the JSON that resolves the page's call, or the one text that rejects it.
using CommandAnswer = std::expected<JsonText, std::string>;

struct CommandCall {
    std::string name;
    // The arguments as the page sent them. A call whose payload was raw bytes rather than a
    // JSON object carries no arguments and has `bytes_payload` set.
    nlohmann::json args = nlohmann::json::object();
    bool bytes_payload = false;
    AppHandle* app = nullptr;
    // Answers the call once. Safe to call from any thread: the shell moves the answer to the
    // main thread before it reaches the page.
    std::function<void(CommandAnswer)> resolve;
};

}  // namespace corvane
