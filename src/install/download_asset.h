// Downloading one release asset into a folder, with byte progress for the page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "command/app_handle.h"
#include "github/release.h"
#include "platform/http_client.h"
#include "support/error.h"
#include "support/stall_watch.h"

namespace corvane {

// Bytes received since the last report after which the next one is sent.
inline constexpr std::uint64_t kProgressStep = 256 * 1024;

// Which chunks of a download are followed by a progress report: one whose arrival brings at
// least 256 KiB since the last report, and the one at which the received count equals the
// expected total. At most 4,096 reports per GiB, whatever the chunk sizes.
class DownloadProgress {
public:
    explicit DownloadProgress(std::uint64_t total) : total_(total) {}

    // Counts a chunk; true when a report of received() is due now.
    bool add(std::uint64_t bytes) {
        received_ += bytes;
        if (received_ - reported_ < kProgressStep && received_ != total_) return false;
        reported_ = received_;
        return true;
    }

    std::uint64_t received() const { return received_; }
    std::uint64_t total() const { return total_; }

private:
    std::uint64_t total_;
    std::uint64_t received_ = 0;
    std::uint64_t reported_ = 0;
};

// The pace below which a download has stalled: less than 1 KB a second over 60 seconds. The
// environment variable CORVANE_DOWNLOAD_STALL_SECONDS, a whole number above 0, sets another
// window (tests shorten it).
StallRule download_stall_rule();

// Streams the asset into "<folder>/<asset name>" (the folder created with its parents, a file of
// that name truncated) and returns the file's path. Sends a "download" progress event for
// `app_id` and `label` whenever 256 KiB have arrived since the last one, and when the received
// count reaches the expected total (the answer's stated length, else the asset's size).
//
// Without a token and with the API base at the public interface, the asset's public download
// address is fetched with Accept "*/*"; otherwise its REST address, moved onto the API base,
// with Accept "application/octet-stream". The token goes along as a bearer credential only to an
// address on the API base.
//
// Failures: "Couldn't download {name}" (cause: the client's error) when no answer arrived; the
// server's "error" text, else "Download of {name} failed ({status})", for a status outside
// 200-299; "{label} stopped downloading: less than 1 KB a second arrived for {window}. Check
// your internet connection, then try again." (the asset's name when the label is empty) when the
// transfer stalled by download_stall_rule, before or during the body; "Download interrupted"
// (cause: the client's error) when the body broke off; the system's text alone for the folder,
// the file and its writes; "Refusing to save a download named {name}" for a name that is not a
// plain file name. A partly written file stays, except when the whole answer arrived and does
// not match the release: "Download of {name} was cut short" (or "… was longer than the release
// says …") when the asset's size is known and differs, "{name} didn't match its published
// checksum" when its "sha256:" digest differs; that file is removed. The digest is computed as
// the bytes stream in.
[[nodiscard]] Result<std::filesystem::path> download_asset(AppHandle& app, HttpClient& client, const Asset& asset,
                                                           const std::optional<std::string>& token,
                                                           const std::filesystem::path& folder, std::string_view app_id,
                                                           std::string_view label);

}  // namespace corvane
