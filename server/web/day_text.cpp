/*
 * Formats a time as the day without a leading zero, the month's three-letter abbreviation and the
 * year, separated by spaces, in UTC.
 */
#include "web/day_text.h"

#include <array>

namespace corvane::server::web {

std::string day_text(Time time) {
    static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Flooring to days drops the time of day. month() runs 1 to 12, so minus one indexes kMonths.
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(time)};
    return std::to_string(static_cast<unsigned>(day.day())) + " " + kMonths[static_cast<unsigned>(day.month()) - 1] +
           " " + std::to_string(static_cast<int>(day.year()));
}

std::string day_text(const std::optional<Time>& time) { return time ? day_text(*time) : "never"; }

}  // namespace corvane::server::web
