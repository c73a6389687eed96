/*
 * Reads and writes settings.json through the local-file helpers, and derives the account server's
 * base address from the settings.
 */
#include "catalog/settings.h"

#include "catalog/local_file.h"
#include "support/product.h"
#include "support/unicode.h"

namespace corvane {

Settings read_settings() { return read_local_file<Settings>("settings").value_or(Settings{}); }

Status save_settings_file(const Settings& settings) { return write_local_file("settings", settings); }

std::string account_base_url(const Settings& settings) {
    std::string url;
    if (settings.account_url) url = std::string(trim_white_space(*settings.account_url));
    if (url.empty()) url = std::string(product::kDefaultAccountUrl);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace corvane
