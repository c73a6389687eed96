#include "relay/upstream.h"

#include <array>
#include <future>
#include <memory>

namespace corvane::relay {

ByteStream::Piece ByteStream::next() {
    while (true) {
        if (auto piece = take()) return std::move(*piece);
        // Shared, since the producer may still be inside `ready` when this wait is over.
        auto arrived = std::make_shared<std::promise<void>>();
        auto waited = arrived->get_future();
        when_ready([arrived] { arrived->set_value(); });
        waited.wait();
    }
}

bool same_header_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<std::string_view> UpstreamAnswer::header(std::string_view name) const {
    for (const auto& h : headers)
        if (same_header_name(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

bool passes_to_client(std::string_view header_name) {
    static constexpr std::array<std::string_view, 7> kept = {
        "Content-Type", "Content-Range", "Accept-Ranges", "ETag", "Last-Modified", "Content-Disposition", "Retry-After"};
    for (auto name : kept)
        if (same_header_name(name, header_name)) return true;
    return false;
}

}  // namespace corvane::relay
