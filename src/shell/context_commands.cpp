/*
 * Implements the main-thread commands that read the start-up context, save settings and open
 * addresses. Each command reads its arguments, passes an argument's read error back unchanged, and
 * turns the result into the call's answer.
 */
#include "shell/context_commands.h"

#include "command/answers.h"
#include "command/arguments.h"
#include "support/product.h"

namespace corvane {

StartupContext read_startup_context() {
    return {std::string(product::kPlatform), std::string(product::version()), read_settings(),
            std::string(product::kDefaultCatalogUrl)};
}

CommandAnswer get_context(const CommandCall&) { return answer_with(read_startup_context()); }

CommandAnswer save_settings(const CommandCall& call) {
    auto settings = read_argument<Settings>(call, "settings");
    if (!settings) return std::unexpected(std::move(settings.error()));
    // A token sent by the page is dropped before writing, so this command never stores one.
    settings->github_token.reset();
    return answer_result(save_settings_file(*settings));
}

// Opener failures reach the page as the opener's own text.
static CommandAnswer open_with_opener(const CommandCall& call, const std::string& target) {
    return answer_result(call.app->opener().open(target));
}

CommandAnswer open_url(const CommandCall& call) {
    auto url = read_text_argument(call, "url");
    if (!url) return std::unexpected(std::move(url.error()));
    return open_with_opener(call, *url);
}

CommandAnswer open_account_page(const CommandCall& call) {
    auto page = read_optional_text_argument(call, "page");
    if (!page) return std::unexpected(std::move(page.error()));
    // Only "admin" selects "/admin". A missing page or any other text opens the account site's
    // root, base + "/".
    const std::string path = page->has_value() && **page == "admin" ? "/admin" : "/";
    return open_with_opener(call, account_base_url(read_settings()) + path);
}

}  // namespace corvane
