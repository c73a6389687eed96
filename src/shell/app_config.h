// The window's fixed configuration: built into the program, never read at run time. The
// program's name, version and identifier are in support/product.h.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane {

struct Rgba {
    std::uint8_t red, green, blue, alpha;
};

struct WindowConfig {
    std::string_view label;
    std::string_view page;  // a path of the page files
    std::string_view title;
    int width, height;          // logical points
    int min_width, min_height;  // the user cannot make the window smaller
    Rgba background;            // shown before the page paints and behind it
};

// The one window, created at start-up.
inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .page = "index.html",
    .title = "Corvane",
    .width = 1180,
    .height = 800,
    .min_width = 880,
    .min_height = 600,
    .background = {14, 15, 17, 255},
};

// Where the page lives and where its command calls go. The page is served as
// "corvane://app/…"; commands are POSTed to "corvane-ipc://localhost/<command>".
inline constexpr std::string_view kPageScheme = "corvane";
inline constexpr std::string_view kPageOrigin = "corvane://app";
inline constexpr std::string_view kCommandScheme = "corvane-ipc";
// The script message handler that carries command calls when the command scheme fails.
inline constexpr std::string_view kMessageHandlerName = "corvane";

}  // namespace corvane
