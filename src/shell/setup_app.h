// The step that runs once, right after the window "main" exists.
#pragma once

#include "shell/webview_bridge.h"

namespace corvane {

// Makes sure the application data folder exists and titles the window. Never fails: a data
// folder that cannot be made is made again by the first command that writes a file.
void setup_app(WebviewHost& host);

}  // namespace corvane
