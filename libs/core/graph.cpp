#include "core/graph.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>

#include "base/unicode.h"

namespace velloran::core {

namespace {

// Texts go out as JSON, which has no room for bytes that are not UTF-8.
db::SqlResult<void> check_text(std::string_view text, std::string_view column) {
  if (base::is_valid_utf8(text)) return {};
  return base::fail(db::SqlError::decode(fmt::format("{}: invalid UTF-8 text", column)));
}

std::vector<std::string> split_tags(std::string_view csv) {
  std::vector<std::string> tags;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = csv.find(',', start);
    const std::string_view piece = base::trim(csv.substr(start, comma == std::string_view::npos ? csv.npos : comma - start));
    if (!piece.empty()) tags.emplace_back(piece);
    if (comma == std::string_view::npos) return tags;
    start = comma + 1;
  }
}

db::SqlResult<std::string_view> id_column(const db::Row& row, int index, std::string_view column) {
  if (row.is_null(index)) return base::fail(db::SqlError::decode(fmt::format("{}: unexpected NULL", column)));
  const std::string_view id = row.text_view(index);
  if (auto ok = check_text(id, column); !ok) return base::fail(std::move(ok.error()));
  return id;
}

// Ids to their places: open addressing over a flat array of (hash, place), so that finding an
// id costs one probe into the array and one comparison with the stored id, instead of the chain
// of nodes a std::unordered_map walks. The edges of a large vault look up an id twice each.
class IdPlaces {
 public:
  explicit IdPlaces(std::size_t expected) {
    std::size_t size = 16;
    while (size < expected * 2) size *= 2;
    slots_.assign(size, Slot{});
  }

  std::optional<std::uint32_t> find(std::string_view id) const {
    const std::uint64_t h = hash(id);
    for (std::size_t i = h & mask();; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.key.data() == nullptr) return std::nullopt;
      if (s.hash == h && s.key == id) return s.place;
    }
  }

  // `id` must outlive the table and not be present yet.
  void insert(std::string_view id, std::uint32_t place) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    put(Slot{hash(id), id, place});
    ++count_;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::string_view key{nullptr, 0};
    std::uint32_t place = 0;
  };

  static std::uint64_t hash(std::string_view id) { return std::hash<std::string_view>{}(id); }
  std::size_t mask() const { return slots_.size() - 1; }

  void put(const Slot& slot) {
    std::size_t i = slot.hash & mask();
    while (slots_[i].key.data() != nullptr) i = (i + 1) & mask();
    slots_[i] = slot;
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.key.data() != nullptr) put(s);
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

db::SqlResult<GraphData> load(db::Connection& conn) {
  GraphData out;
  auto nodes = conn.for_each_row(kGraphNodeSql, [&](const db::Row& row) -> db::SqlResult<void> {
    auto id = id_column(row, 0, "id");
    if (!id) return base::fail(std::move(id.error()));
    const std::string_view title = row.text_view(1);
    if (auto ok = check_text(title, "title"); !ok) return ok;
    std::vector<std::string> tags;
    if (!row.is_null(2)) {
      const std::string_view csv = row.text_view(2);
      if (auto ok = check_text(csv, "tags_csv"); !ok) return ok;
      tags = split_tags(csv);
    }
    auto weight = row.get<std::int64_t>(3);
    if (!weight) return base::fail(std::move(weight.error()));
    out.ids.emplace_back(*id);
    out.titles.emplace_back(title);
    out.tags.push_back(std::move(tags));
    out.weights.push_back(static_cast<std::uint32_t>(std::clamp<std::int64_t>(*weight, 0, UINT32_MAX)));
    return {};
  });
  if (!nodes) return base::fail(std::move(nodes.error()));

  // Places by id for the edges. The ids only edges name wait in a deque, whose elements stay
  // put, until the end.
  std::deque<std::string> outside;
  IdPlaces places(out.ids.size());
  for (std::uint32_t i = 0; i < out.ids.size(); ++i) places.insert(out.ids[i], i);
  // A note's links are stored together, so most rows name the previous row's source again.
  std::string last_source;
  std::uint32_t last_source_place = 0;
  const auto place_of = [&](std::string_view id) -> db::SqlResult<std::uint32_t> {
    if (auto found = places.find(id)) return *found;
    if (auto ok = check_text(id, "edge end"); !ok) return base::fail(std::move(ok.error()));
    const auto at = static_cast<std::uint32_t>(out.ids.size() + outside.size());
    places.insert(outside.emplace_back(id), at);
    return at;
  };
  auto edges = conn.for_each_row(kGraphEdgeSql, [&](const db::Row& row) -> db::SqlResult<void> {
    for (auto [index, column] : {std::pair{0, "source_id"}, std::pair{1, "target_id"}}) {
      if (row.is_null(index)) return base::fail(db::SqlError::decode(fmt::format("{}: unexpected NULL", column)));
      const std::string_view id = row.text_view(index);
      if (index == 0 && id == last_source && !out.edges.empty()) {
        out.edges.push_back(last_source_place);
        continue;
      }
      auto at = place_of(id);
      if (!at) return base::fail(std::move(at.error()));
      if (index == 0) {
        last_source.assign(id);
        last_source_place = *at;
      }
      out.edges.push_back(*at);
    }
    return {};
  });
  if (!edges) return base::fail(std::move(edges.error()));
  for (auto& id : outside) out.ids.push_back(std::move(id));
  return out;
}

}  // namespace

base::Result<GraphData, VaultError> load_graph_data(const db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return base::fail(VaultError(conn.error()));
  auto data = load(**conn);
  if (!data) return base::fail(VaultError(data.error()));
  return std::move(*data);
}

}  // namespace velloran::core
