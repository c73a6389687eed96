// A folder or application of a tool that the page can show: `find_places` lists them and
// `open_place` opens (folders) or reveals (applications) one.
#pragma once

#include <string>

#include "support/json_record.h"

namespace corvane {

struct Place {
    std::string label;
    std::string path;     // absolute path of a folder or application bundle
    bool reveal = false;  // true: an application to show selected in Finder; false: a folder to open
    bool operator==(const Place&) const = default;
};

}  // namespace corvane

namespace corvane::record {

template <>
struct Description<Place> {
    static constexpr std::string_view name = "Place";
    static constexpr auto fields = std::make_tuple(field<&Place::label>("label"), field<&Place::path>("path"),
                                                   field<&Place::reveal>("reveal"));
};

}  // namespace corvane::record
