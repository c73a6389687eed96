// What the window shell is started with: constants only, assembled once at start-up. The page
// files are served straight from the table the build embeds (serve_page_file).
#pragma once

#include <string>
#include <vector>

#include "shell/app_config.h"

namespace corvane {

struct AppContext {
    WindowConfig window;
    // Injected into the page at document start, in this order.
    std::vector<std::string> page_scripts;
};

// Reads and writes nothing.
AppContext build_context();

}  // namespace corvane
