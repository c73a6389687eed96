// The app ids the account paths answer to, from the catalog the relay keeps: the same apps the
// launcher shows, the packs its release tags announce included.
#pragma once

#include <memory>

#include "api/app_ids.h"
#include "relay/catalog_watch.h"

namespace corvane::relay {

std::unique_ptr<server::AppSource> watched_app_source(const CatalogWatch& catalog);

}  // namespace corvane::relay
