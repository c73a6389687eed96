// The scripts every page of the window gets at document start, and the script that delivers an
// event. Shared by every platform's shell; only the transport underneath differs.
#pragma once

#include <string>
#include <string_view>

#include "command/app_handle.h"

namespace corvane {

// Defines `window.corvane`: `invoke(command, args)` → Promise of the command's JSON answer
// (rejected with the failure text), `event.listen(name, handler)` → Promise of an unlisten
// function, and `opener.openUrl(url)` / `opener.revealItem(path)`.
// Calls go to the command scheme; where that request fails, to the script message handler.
std::string bridge_script();

// Sends a left click on a link that would open a new window (target or base target "_blank",
// or Ctrl or Shift held) to an "http:", "https:", "mailto:" or "tel:" address to the default
// handler instead of the web view.
std::string link_click_script();

// Hands {event, payload} to the page's listeners of `event`.
std::string event_script(std::string_view event, const JsonText& payload);

}  // namespace corvane
