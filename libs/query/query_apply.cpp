// Matching, sorting and truncating note records by a parsed query.
#include <algorithm>
#include <numeric>

#include "base/unicode.h"
#include "query/query.h"

namespace velloran::query {
namespace {

// Filters, orders and cuts note records in memory. apply_query prepares the filters once, erases
// the notes that note_matches rejects, then sorts the rest and applies the limit last, so the
// limit counts matching notes in sorted order. Matching lower-cases the note's side, so text
// filters must have gone through prepare_filters first; a raw filter with capitals would miss.
bool compare(std::int64_t note_value, CompareOp op, std::int64_t query_value) {
  switch (op) {
    case CompareOp::Gt: return note_value > query_value;
    case CompareOp::Lt: return note_value < query_value;
    case CompareOp::Ge: return note_value >= query_value;
    case CompareOp::Le: return note_value <= query_value;
  }
  return false;
}

// Lower-cases the note's title and path at most once per note, however many filters ask.
class LoweredNote {
 public:
  // Keeps a reference, so the note must outlive this object and stay unchanged while the cached
  // texts are in use.
  explicit LoweredNote(const QueryNote& note) : note_(note) {}
  const std::string& title() {
    // The optional, not an empty string, marks "not computed yet", because a title can itself be
    // empty.
    if (!title_) title_ = base::to_lower(note_.title);
    return *title_;
  }
  const std::string& path() {
    if (!path_) path_ = base::to_lower(note_.path);
    return *path_;
  }

 private:
  const QueryNote& note_;
  std::optional<std::string> title_;
  std::optional<std::string> path_;
};

bool matches(const PreparedFilter& f, const QueryNote& note, LoweredNote& lowered) {
  switch (f.kind) {
    case FilterKind::Tag:
      // Only ASCII letters fold: a tag written "Ärger" does not find "ärger".
      return std::any_of(note.tags.begin(), note.tags.end(),
                         [&](const std::string& tag) { return base::ascii_iequals(tag, f.text); });
    case FilterKind::Folder: return lowered.path().starts_with(f.text);
    // Empty filter text is found at position 0, so it matches every note; the same holds for Title
    // and Text.
    case FilterKind::Path: return lowered.path().find(f.text) != std::string::npos;
    case FilterKind::Title: return lowered.title().find(f.text) != std::string::npos;
    // The whole text must lie within the title or within the path. Separate Text filters may each
    // match in a different one.
    case FilterKind::Text:
      return lowered.title().find(f.text) != std::string::npos ||
             lowered.path().find(f.text) != std::string::npos;
    case FilterKind::Created: return compare(note.created, f.op, f.value);
    case FilterKind::Updated: return compare(note.updated, f.op, f.value);
    case FilterKind::Words: return compare(note.words, f.op, f.value);
    case FilterKind::Links: return compare(note.links, f.op, f.value);
  }
  return false;
}

// Descending reverses the comparison; notes that compare equal keep their order either way.
void sort_notes(std::vector<QueryNote>& notes, Sort sort) {
  // Sorts indices instead of notes, so that titles[i] stays paired with notes[i] and the original
  // position is there to break ties.
  std::vector<std::size_t> order(notes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<std::string> titles;
  if (sort.key == SortKey::Title) {
    titles.reserve(notes.size());
    for (const QueryNote& n : notes) titles.push_back(base::to_lower(n.title));
  }
  auto less = [&](std::size_t a, std::size_t b) {
    const QueryNote& x = notes[a];
    const QueryNote& y = notes[b];
    switch (sort.key) {
      case SortKey::Created: return x.created < y.created;
      case SortKey::Updated: return x.updated < y.updated;
      case SortKey::Title: return titles[a] < titles[b];  // bytewise, prefix first
      case SortKey::Words: return x.words < y.words;
      case SortKey::Links: return x.links < y.links;
    }
    return false;
  };
  // Ties fall back to the given position, which makes the sort stable in both directions.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // For word counts 10, 250, 10 descending, index 1 comes first; 0 and 2 tie, both flags are
    // false, and 0 < 2 decides, giving 1, 0, 2.
    const bool before = sort.descending ? less(b, a) : less(a, b);
    const bool after = sort.descending ? less(a, b) : less(b, a);
    return before || (!after && a < b);
  });
  std::vector<QueryNote> sorted;
  sorted.reserve(notes.size());
  // Moving empties the source notes, so it must wait until the comparisons, which read them, are
  // finished.
  for (std::size_t i : order) sorted.push_back(std::move(notes[i]));
  notes = std::move(sorted);
}

}  // namespace

std::vector<PreparedFilter> prepare_filters(const std::vector<Filter>& filters) {
  std::vector<PreparedFilter> prepared;
  prepared.reserve(filters.size());
  for (const Filter& f : filters) {
    PreparedFilter p{f.kind, {}, f.op, f.value};
    switch (f.kind) {
      case FilterKind::Tag: p.text = f.text; break;
      // "projects" must not match "projects-old/...", so the folder becomes a prefix with "/".
      case FilterKind::Folder: p.text = base::to_lower(f.text) + "/"; break;
      case FilterKind::Path:
      case FilterKind::Title:
      case FilterKind::Text: p.text = base::to_lower(f.text); break;
      // Comparison kinds need only the op and value copied above; their text stays empty.
      default: break;
    }
    prepared.push_back(std::move(p));
  }
  return prepared;
}

bool note_matches(const std::vector<PreparedFilter>& filters, const QueryNote& note) {
  // One cache per call, shared by all filters on this note; all_of stops at the first filter that
  // fails.
  LoweredNote lowered(note);
  return std::all_of(filters.begin(), filters.end(),
                     [&](const PreparedFilter& f) { return matches(f, note, lowered); });
}

std::vector<QueryNote> apply_query(const Query& query, std::vector<QueryNote> notes) {
  const std::vector<PreparedFilter> filters = prepare_filters(query.filters);
  if (!filters.empty()) {
    std::erase_if(notes, [&](const QueryNote& n) { return !note_matches(filters, n); });
  }
  if (query.sort) sort_notes(notes, *query.sort);
  // The size check keeps resize from growing the list: limit 5 on 2 notes would otherwise append 3
  // blank ones. It also ensures the limit fits size_t.
  if (query.limit && notes.size() >= *query.limit) {
    notes.resize(static_cast<std::size_t>(*query.limit));
  }
  return notes;
}

}  // namespace velloran::query
