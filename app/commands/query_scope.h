// The notes a query's filters may keep, read from the index with the filters narrowed in SQL, so
// that the summaries built (with their tags and backlink counts) grow with the result, not with
// the vault. What SQL keeps is a superset of what apply_query keeps (SQL folds only ASCII
// letters, the query language lower-cases fully), so filtering these summaries with apply_query
// gives exactly what filtering every alive note's summary gives.
#pragma once

#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/db/pool.h"
#include "core/error.h"
#include "core/notes.h"
#include "query/query.h"

namespace velloran::app {

// The characters beyond ASCII whose full lower case holds an ASCII letter: the dotted capital I
// (to "i" and a combining dot) and the Kelvin sign (to "k").
inline constexpr std::string_view kAsciiLowering = "\u0130\u212A";

// The alive notes that may pass every filter, newest update first, ties by path ascending (the
// order of the full listing); every alive note without filters.
base::Result<std::vector<core::NoteSummary>, core::VaultError> summaries_for_filters(
    const core::db::Pool& pool, const std::vector<query::Filter>& filters);

}  // namespace velloran::app
