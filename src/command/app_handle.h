// What a command body may reach of the running application: the opener facility, the page's
// event channel and the restart used by the launcher's own update. The GTK window and
// corvane-invoke each provide one.
#pragma once

#include <string>
#include <string_view>

#include "platform/opener.h"

namespace corvane {

// A JSON value already written as compact text, so records keep their declared key order on the
// way to the page.
struct JsonText {
    std::string text;
};

class AppHandle {
public:
    virtual ~AppHandle() = default;
    virtual Opener& opener() = 0;
    // Sends an event with its payload (compact JSON text) to the page. Safe from any thread;
    // delivery happens on the main thread.
    virtual void emit(std::string_view event, const JsonText& payload) = 0;
    // Restarts the application after its own update: a new instance starts and this process
    // ends, so the call does not come back. No default: a handle that relaunched the process
    // by accident would end a test run. A shell first ends its event loop and cleans up; a
    // test's handle records the call.
    virtual void restart() = 0;
};

}  // namespace corvane
