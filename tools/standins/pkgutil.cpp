// pkgutil --pkg-info ID
// Reads the receipt that the installer stand-in wrote and prints it as macOS does.
#include <plist/plist.h>

#include <cstdio>

#include "plist_file.h"
#include "standin.h"

namespace corvane::standins {

namespace {

// Identifiers are reverse-DNS names; anything that could name another file is no receipt.
bool plausible_id(std::string_view id) {
    // The id becomes part of the receipt path. Empty ids, ids starting with '.', and ids
    // containing '/' or NUL are therefore never looked up.
    return !id.empty() && id.front() != '.' && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

std::string field(const PlistFile& receipt, std::string_view key, std::string fallback = "") {
    // Missing keys give the fallback; for example, a receipt without PackageVersion prints
    // "version: ".
    auto text = receipt.raw_text(key);
    return text ? *text : fallback;
}

}  // namespace

int pkgutil_main(const Args& args) {
    if (args.size() != 2 || args[0] != "--pkg-info") {
        complain("usage: pkgutil --pkg-info <package-id>");
        return 1;
    }
    const auto& id = args[1];
    // An implausible id takes the same path as a missing receipt, so both print the same message.
    const auto receipt = plausible_id(id) ? PlistFile::read(receipt_path(id)) : fail("no receipt");
    if (!receipt) {
        complain("No receipt for '" + id + "' found at '/'.");
        return 1;
    }
    std::string install_time = "0";
    // install-time stays "0" unless InstallDate is present and really a date. The date's seconds
    // are offset by kPlistEpoch, and its microseconds are dropped.
    if (plist_t date = receipt->at("InstallDate"); date && plist_get_node_type(date) == PLIST_DATE) {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(date, &sec, &usec);
        install_time = std::to_string(kPlistEpoch + sec);
    }
    // The package-id line falls back to the id that was asked for.
    const std::string text = "package-id: " + field(*receipt, "PackageIdentifier", id) + "\n" +
                             "version: " + field(*receipt, "PackageVersion") + "\n" +
                             "volume: /\n" +
                             "location: " + field(*receipt, "InstallPrefixPath", "/") + "\n" +
                             "install-time: " + install_time + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

}  // namespace corvane::standins
