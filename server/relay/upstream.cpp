/*
 * Finds answer headers by name and decides which upstream headers reach a client, comparing names
 * without regard to ASCII case.
 */
#include "relay/upstream.h"

#include <array>

#include "support/ascii.h"

namespace corvane::relay {
std::optional<std::string_view> UpstreamAnswer::header(std::string_view name) const {
    for (const auto& h : headers)
        if (equals_ignoring_ascii_case(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

bool passes_to_client(std::string_view header_name) {
    static constexpr std::array<std::string_view, 7> kept = {
        "Content-Type", "Content-Range", "Accept-Ranges", "ETag", "Last-Modified", "Content-Disposition", "Retry-After"};
    for (auto name : kept)
        if (equals_ignoring_ascii_case(name, header_name)) return true;
    return false;
}

}  // namespace corvane::relay
