// The commands that find where a tool lives and show it: open_app starts the tool (or opens a
// web tool's address), reveal_app shows it selected in Finder, find_places lists its folders and
// applications, open_place opens or reveals one of those. All run on the main thread.
#pragma once

#include <string>

#include "command/app_handle.h"
#include "command/command.h"
#include "records/catalog_records.h"
#include "support/error.h"

namespace corvane {

// Opens the web tool's address, else the recorded application, else the one the entry names,
// else DaVinci Resolve for a tool that needs it. Fails with "No address set for this app" or
// "Couldn't find {name} on this computer", or with the opener's failure.
[[nodiscard]] Status open_app(Opener& opener, const AppEntry& entry);

// Reveals the recorded application or the first recorded file that exists, else the application
// the entry names. Fails with "Couldn't find {name} on this computer" or the opener's failure.
[[nodiscard]] Status reveal_app(Opener& opener, const AppEntry& entry);

// Acts on the place of the entry whose path is exactly `path`: reveals an application; opens a
// folder, or its nearest parent that exists. Fails with "That folder isn't part of this app",
// "That folder doesn't exist on this computer" or the opener's failure.
[[nodiscard]] Status open_place(Opener& opener, const AppEntry& entry, const std::string& path);

CommandAnswer open_app(const CommandCall& call);
CommandAnswer reveal_app(const CommandCall& call);
CommandAnswer find_places(const CommandCall& call);
CommandAnswer open_place(const CommandCall& call);

}  // namespace corvane
