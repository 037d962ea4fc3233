/*
 * Builds declared types, collects named type definitions by identity, and supplies the decoding
 * messages, argument keys and location numbers used with them. A definition is registered on first
 * reference and may register further types while it is built; users of the type hold a Reference,
 * not a copy of the definition. Identities rest on the declaration's place, so location_of has to
 * shorten the path before location_id hashes it.
 */
#include "app/commands/type_model.h"

#include <cctype>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace velloran::app {

TypeExpr TypeExpr::primitive_of(Primitive p) {
  TypeExpr t;
  t.kind = Kind::Primitive;
  t.primitive = p;
  return t;
}

TypeExpr TypeExpr::nullable(TypeExpr inner) {
  TypeExpr t;
  t.kind = Kind::Nullable;
  t.items.push_back(std::move(inner));
  return t;
}

TypeExpr TypeExpr::list(TypeExpr element) {
  TypeExpr t;
  t.kind = Kind::List;
  t.items.push_back(std::move(element));
  return t;
}

// Readers tell the two apart by position: items[0] is the key and items[1] the value.
TypeExpr TypeExpr::map(TypeExpr key, TypeExpr value) {
  TypeExpr t;
  t.kind = Kind::Map;
  t.items.push_back(std::move(key));
  t.items.push_back(std::move(value));
  return t;
}

// Relies on Unit being the default kind of a TypeExpr.
TypeExpr TypeExpr::unit() { return TypeExpr{}; }

TypeExpr TypeExpr::reference_to(TypeId id) {
  TypeExpr t;
  t.kind = Kind::Reference;
  t.reference = std::move(id);
  return t;
}

TypeExpr TypeTable::reference(const TypeId& id, const std::function<NamedType(TypeTable&)>& build) {
  if (!entries_.contains(id)) {
    // The placeholder goes in first, so a type that reaches itself again while being built does
    // not recurse.
    entries_.emplace(id, std::nullopt);
    // For a record A with a list of A, the inner call finds the placeholder and returns a
    // Reference at once; the definition is stored after build returns.
    NamedType def = build(*this);
    entries_[id] = std::move(def);
  }
  return TypeExpr::reference_to(id);
}

std::vector<const NamedType*> TypeTable::types() const {
  std::vector<const NamedType*> out;
  for (const auto& [id, def] : entries_) {
    if (def) out.push_back(&*def);
  }
  return out;
}

// Several identities can share a name; the one with the lowest number wins, since entries are
// ordered by name and then number.
const NamedType* TypeTable::find(std::string_view name) const {
  for (const auto& [id, def] : entries_) {
    if (def && id.name == name) return &*def;
  }
  return nullptr;
}

const NamedType* TypeTable::find(const TypeId& id) const {
  auto it = entries_.find(id);
  return it != entries_.end() && it->second ? &*it->second : nullptr;
}

std::string invalid_type_text(const base::Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", base::json_unexpected(value), expected);
}

base::Result<std::size_t, std::string> read_variant(const base::Json& value, std::string_view enum_name,
                                                    const std::vector<std::string_view>& variants) {
  if (!value.is_string()) return base::fail(invalid_type_text(value, fmt::format("enum {}", enum_name)));
  const auto& name = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (name == variants[i]) return i;
  }
  // The format supplies the outermost backticks and the join the inner ones, giving `A`, `B`.
  return base::fail(fmt::format("unknown variant `{}`, expected one of `{}`", name, fmt::join(variants, "`, `")));
}

std::string arg_key(std::string_view declared_name) {
  std::string out;
  out.reserve(declared_name.size());
  bool upper = false;
  for (char c : declared_name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // The cast to unsigned char is needed because toupper is undefined for negative values. A
    // digit after "_" passes unchanged.
    out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    upper = false;
  }
  return out;
}

Location location_of(const std::source_location& loc) {
  std::string file = loc.file_name();
  // Paths relative to the repository, so the identity does not depend on where it was built.
  const std::string_view root = VELLORAN_SOURCE_DIR "/";
  // The root ends in "/", so a sibling directory whose name merely starts the same is not cut.
  if (file.starts_with(root)) file.erase(0, root.size());
  return Location{std::move(file), loc.line(), loc.column()};
}

std::uint64_t location_id(const Location& loc) {
  // FNV-1a over "file:line:column".
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&](std::string_view s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 0x100000001b3ull;
    }
  };
  mix(loc.file);
  mix(":" + std::to_string(loc.line) + ":" + std::to_string(loc.column));
  return h;
}

}  // namespace velloran::app
