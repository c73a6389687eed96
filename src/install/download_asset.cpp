#include "install/download_asset.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "github/api_url.h"
#include "github/error_body_message.h"
#include "install/progress.h"
#include "support/ascii.h"
#include "support/background_writer.h"
#include "support/file_descriptor.h"
#include "support/os_error.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// A failed answer's body is read for its "error" text only; more than this is not a message.
constexpr std::size_t kErrorBodyLimit = 1 << 20;

struct Source {
    std::string url;
    std::string accept;
};

Source download_source(const Asset& asset, bool with_token) {
    if (!with_token && !via_account_proxy()) return {asset.browser_download_url, "*/*"};
    return {api_url(asset.url), "application/octet-stream"};
}

bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The SHA-256 that the release publishes for the asset, in lower case. Another algorithm, or
// none, cannot be checked here: the download then goes as it always did.
std::optional<std::string> published_sha256(const Asset& asset) {
    constexpr std::string_view prefix = "sha256:";
    if (!asset.digest || !std::string_view(*asset.digest).starts_with(prefix)) return std::nullopt;
    return to_lower_ascii(std::string_view(*asset.digest).substr(prefix.size()));
}

// One download in flight: the file it fills, written (and hashed, when the release publishes a
// digest) beside the receiving, and the counters of its reports.
class Download {
public:
    Download(AppHandle& app, const Asset& asset, const fs::path& folder, std::string_view app_id,
             std::string_view label)
        : app_(app), asset_(asset), folder_(folder), app_id_(app_id), label_(label),
          published_(published_sha256(asset)) {}

    // The final answer's head: a success is streamed into the file, anything else collected
    // for its error text.
    bool begin(const HttpResponse& head) {
        if (!head.ok()) return false;
        progress_ = DownloadProgress(head.content_length.value_or(asset_.size));
        if (auto opened = open_file(); !opened) setup_error_ = std::move(opened.error());
        // Streamed even when the file could not be made: the first chunk then stops the transfer.
        return true;
    }

    [[nodiscard]] Status take(std::string_view bytes) {
        if (setup_error_) return fail(*setup_error_);
        if (auto added = writer_->add(bytes); !added) return added;
        if (progress_.add(bytes.size()))
            emit_progress(app_, {.app_id = app_id_, .phase = "download", .label = label_,
                                 .received = progress_.received(), .total = progress_.total()});
        return {};
    }

    // Waits until every byte received is in the file, whatever ended the transfer: a broken
    // download keeps its part. The system's text of a write that failed.
    [[nodiscard]] Status finish_writing() {
        if (!writer_) return {};
        return writer_->finish();
    }

    // After the body and its writing: the setup failure of an empty body, then the file's last
    // write, then whether the bytes are the ones the release published. A file that is not is
    // removed: what lies in the work folder gets installed, and what lies in Downloads gets opened.
    [[nodiscard]] Result<fs::path> finish() {
        if (setup_error_) return fail(std::move(*setup_error_));
        // Writes go straight to the file, so closing it is the flush; a failed close can be the
        // first report of a failed write.
        if (const int error = file_.close(); error != 0) return fail(os_error(error));
        if (auto wrong = check_published(); !wrong) {
            std::error_code ignored;
            fs::remove(path_, ignored);
            return fail(std::move(wrong.error()));
        }
        return path_;
    }

private:
    // A server that closes early without having stated a length looks like a complete answer;
    // the release's own size tells them apart. A size of 0 is a size nobody knows.
    [[nodiscard]] Status check_published() {
        const std::uint64_t received = progress_.received();
        if (asset_.size != 0 && received < asset_.size) return fail("Download of " + asset_.name + " was cut short");
        if (asset_.size != 0 && received > asset_.size)
            return fail("Download of " + asset_.name + " was longer than the release says (" +
                        std::to_string(received) + " bytes instead of " + std::to_string(asset_.size) + ")");
        if (!published_) return {};
        auto digest = writer_->hex_digest();
        if (!digest) return fail(Error::caused_by("Couldn't check " + asset_.name + " against its published checksum",
                                                  std::move(digest.error())));
        if (*digest != *published_) return fail(asset_.name + " didn't match its published checksum");
        return {};
    }

    [[nodiscard]] Status open_file() {
        std::error_code ec;
        fs::create_directories(folder_, ec);
        if (ec) return fail(os_error(ec));
        if (!is_plain_file_name(asset_.name)) return fail("Refusing to save a download named " + asset_.name);
        path_ = folder_ / asset_.name;
        file_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!file_.valid()) return fail(os_error(errno));
        writer_.emplace(file_.get(), published_.has_value());
        return {};
    }

    AppHandle& app_;
    const Asset& asset_;
    const fs::path& folder_;
    std::string app_id_;
    std::string label_;
    fs::path path_;
    FileDescriptor file_;
    std::optional<Error> setup_error_;
    DownloadProgress progress_{0};
    std::optional<std::string> published_;
    std::optional<BackgroundWriter> writer_;  // after file_: gone before the file is closed
};

std::string window_text(std::chrono::milliseconds window) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(window).count();
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

Error stalled(const Asset& asset, std::string_view label, const StallRule& rule) {
    return Error(std::string(label.empty() ? std::string_view(asset.name) : label) +
                 " stopped downloading: less than 1 KB a second arrived for " + window_text(rule.window) +
                 ". Check your internet connection, then try again.");
}

}  // namespace

StallRule download_stall_rule() {
    StallRule rule;
    const char* set = std::getenv("CORVANE_DOWNLOAD_STALL_SECONDS");
    const std::string_view text = set ? set : "";
    unsigned seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error == std::errc() && end == text.data() + text.size() && seconds > 0)
        rule.window = std::chrono::seconds(seconds);
    return rule;
}

Result<fs::path> download_asset(AppHandle& app, HttpClient& client, const Asset& asset,
                                const std::optional<std::string>& token, const fs::path& folder,
                                std::string_view app_id, std::string_view label) {
    const Source source = download_source(asset, token.has_value());
    HttpRequest request;
    request.url = source.url;
    request.headers.push_back({"Accept", source.accept});
    if (token && on_api_base(request.url)) request.headers.push_back({"Authorization", "Bearer " + *token});
    request.max_body_size = kErrorBodyLimit;
    StallWatch watch(download_stall_rule(), StallWatch::Clock::now());
    request.keep_going = [&](std::uint64_t received) { return watch.keeps_pace(received, StallWatch::Clock::now()); };

    Download download(app, asset, folder, app_id, label);
    BodySink sink{
        .head = [&](const HttpResponse& head) { return download.begin(head); },
        .chunk = [&](std::string_view bytes) { return download.take(bytes); },
    };
    auto sent = client.send(request, sink);
    const Status written = download.finish_writing();
    // Whatever the stop looked like to the client, the user is told what happened and what to do.
    if (watch.stalled()) return fail(stalled(asset, label, watch.rule()));
    if (!sent) return fail(Error::caused_by("Couldn't download " + asset.name, std::move(sent.error())));
    HttpResponse& response = *sent;

    if (!response.ok()) {
        const std::string status = std::to_string(response.status);
        if (auto message = error_body_message(std::move(response))) return fail(std::move(*message));
        return fail("Download of " + asset.name + " failed (" + status + ")");
    }
    if (response.sink_error) return fail(std::move(*response.sink_error));
    if (!written) return fail(written.error());
    if (response.body_error) return fail(Error::caused_by("Download interrupted", std::move(*response.body_error)));
    return download.finish();
}

}  // namespace corvane
