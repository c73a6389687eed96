// What a command body may reach of the running application: the opener facility, the page's
// event channel and the restart used by the launcher's own update. The GTK window and
// corvane-invoke each provide one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/error.h"

namespace corvane {

// A JSON value already written as compact text, so records keep their declared key order on the
// way to the page.
struct JsonText {
    std::string text;
};

class Opener {
public:
    virtual ~Opener() = default;
    // Opens a path or an address with its default handler (runs "/usr/bin/open -- target").
    virtual Status open(const std::string& target) = 0;
    // Shows an item in the file manager (runs "/usr/bin/open -R target").
    virtual Status reveal(const std::filesystem::path& item) = 0;
};

class AppHandle {
public:
    virtual ~AppHandle() = default;
    virtual Opener& opener() = 0;
    // Sends an event with its payload (compact JSON text) to the page. Safe from any thread;
    // delivery happens on the main thread.
    virtual void emit(std::string_view event, const JsonText& payload) = 0;
};

}  // namespace corvane
