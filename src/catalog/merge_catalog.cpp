/*
 * Merges an included catalog by appending its stages and its apps whose ids are new, using one
 * helper that keeps the first item of each id.
 */
#include "catalog/merge_catalog.h"

#include <algorithm>

namespace corvane {
namespace {

// Searches `into` linearly for each item. Items already appended from `from` are part of that
// search, so duplicates within `from` are dropped too.
template <class T>
void append_new_ids(std::vector<T>& into, std::vector<T>&& from) {
    for (T& item : from)
        if (std::ranges::find(into, item.id, &T::id) == into.end()) into.push_back(std::move(item));
}

}  // namespace

void merge_catalog(Catalog& first, Catalog&& second) {
    append_new_ids(first.stages, std::move(second.stages));
    append_new_ids(first.apps, std::move(second.apps));
}

}  // namespace corvane
