// The notes a query's filters may keep, read from the index with the filters narrowed in SQL, so
// that the summaries built (with their tags and backlink counts) grow with the result, not with
// the vault. What SQL keeps is a superset of what apply_query keeps (SQL folds only ASCII
// letters, the query language lower-cases fully), so filtering these summaries with apply_query
// gives exactly what filtering every alive note's summary gives.
#pragma once

#include <vector>

#include "base/result.h"
#include "core/db/pool.h"
#include "core/error.h"
#include "core/notes.h"
#include "query/query.h"

namespace velloran::app {

// The alive notes that may pass every filter, newest update first, ties by path ascending (the
// order of the full listing); every alive note without filters.
base::Result<std::vector<core::NoteSummary>, core::VaultError> summaries_for_filters(
    const core::db::Pool& pool, const std::vector<query::Filter>& filters);

}  // namespace velloran::app
