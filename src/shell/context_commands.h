// The commands that read and save the settings and open web addresses. They run on the main
// thread.
#pragma once

#include <string>

#include "catalog/settings.h"
#include "command/command.h"

namespace corvane {

// What the page learns at start: this build's platform and version, the stored settings and the
// catalog address used when none is set.
struct StartupContext {
    std::string platform;
    std::string version;
    Settings settings;
    std::string default_catalog_url;
};

StartupContext read_startup_context();

CommandAnswer get_context(const CommandCall& call);
CommandAnswer save_settings(const CommandCall& call);
CommandAnswer open_url(const CommandCall& call);
CommandAnswer open_account_page(const CommandCall& call);

}  // namespace corvane

namespace corvane::record {

template <>
struct Description<StartupContext> {
    static constexpr std::string_view name = "StartupContext";
    static constexpr auto fields = std::make_tuple(
        field<&StartupContext::platform>("platform"), field<&StartupContext::version>("version"),
        field<&StartupContext::settings>("settings"), field<&StartupContext::default_catalog_url>("defaultCatalogUrl"));
};

}  // namespace corvane::record
