// The type model of the command interface: declared types, named data types with their
// documentation, the type collection, command signatures, and the JSON writer that follows from
// a record's field list.
//
// A record describes itself once (`describe()`: its name, documentation, place of declaration and
// fields bound to members); its declared type, its entry in the type collection and its JSON form
// all come from that one description, so they cannot drift apart. The bindings generator reads
// the same collection and signatures.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace velloran::app {

// The command table uses Text, Bool, I32, U32, F32 and F64; the other kinds let the bindings
// generator describe (and refuse) what a front-end number cannot carry exactly.
enum class Primitive { Text, Bool, I32, U32, F32, F64, Char, I8, U8, I16, U16, I64, U64, I128, U128, ISize, USize };

// The identity of a named type: its name and a number that tells types of one name apart.
// Ordered by name (byte-wise), then by the number.
struct TypeId {
  std::string name;
  std::uint64_t id = 0;

  auto operator<=>(const TypeId&) const = default;
  bool operator==(const TypeId&) const = default;
};

struct Deprecation {
  std::optional<std::string> message;
  std::optional<std::string> since;

  bool operator==(const Deprecation&) const = default;
};

struct FieldDef;
struct VariantDef;

// A declared type. Record and Enum appear only as the body of a named type.
struct TypeExpr {
  enum class Kind { Primitive, Nullable, List, Map, Unit, Reference, Record, Enum };

  Kind kind = Kind::Unit;
  Primitive primitive = Primitive::Text;  // Primitive
  std::vector<TypeExpr> items;            // Nullable, List: the inner type; Map: key, value;
                                          // Reference: the generic arguments
  TypeId reference;                       // Reference
  std::vector<FieldDef> fields;           // Record
  std::vector<VariantDef> variants;       // Enum

  static TypeExpr primitive_of(Primitive p);
  static TypeExpr nullable(TypeExpr inner);
  static TypeExpr list(TypeExpr element);
  static TypeExpr map(TypeExpr key, TypeExpr value);
  static TypeExpr unit();
  static TypeExpr reference_to(TypeId id);

  bool operator==(const TypeExpr&) const;
};

struct FieldDef {
  std::string name;
  TypeExpr type;
  std::string docs;
  std::optional<Deprecation> deprecated;
  bool optional = false;
  bool flatten = false;
  bool inline_ = false;
  bool skipped = false;

  bool operator==(const FieldDef&) const = default;
};

struct VariantDef {
  std::string name;
  std::string docs;
  std::optional<Deprecation> deprecated;
  bool skipped = false;

  bool operator==(const VariantDef&) const = default;
};

inline bool TypeExpr::operator==(const TypeExpr& o) const {
  return kind == o.kind && primitive == o.primitive && items == o.items && reference == o.reference &&
         fields == o.fields && variants == o.variants;
}

struct Location {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  bool operator==(const Location&) const = default;
};

struct NamedType {
  std::string name;
  std::string docs;
  std::optional<Deprecation> deprecated;
  std::vector<std::string> generics;
  Location location;
  TypeExpr body;  // Record or Enum
};

// The type collection: named types by identity, in identity order. While a type's definition is
// being built its entry is a placeholder, which readers skip.
class TypeTable {
 public:
  // The reference to `id`; on first use enters a placeholder, builds the definition (which may
  // register further types) and stores it. A type already present is not built again.
  TypeExpr reference(const TypeId& id, const std::function<NamedType(TypeTable&)>& build);

  // The definitions, in identity order, placeholders skipped.
  std::vector<const NamedType*> types() const;
  const NamedType* find(std::string_view name) const;
  const NamedType* find(const TypeId& id) const;

 private:
  std::map<TypeId, std::optional<NamedType>> entries_;
};

// Values the shell supplies to a command besides the arguments the front end sends.
enum class HiddenArg { App, State, Engine };

struct ArgDef {
  std::string name;  // declared name; travels under arg_key(name)
  TypeExpr type;
};

struct CommandResult {
  enum class Kind { None, Value, Fallible };
  Kind kind = Kind::None;
  TypeExpr value;
  TypeExpr error;  // Fallible: a reference to IpcError
};

struct CommandSignature {
  std::string name;
  bool asynchronous = true;
  std::vector<ArgDef> args;
  CommandResult result;
  std::string docs;
  std::optional<Deprecation> deprecated;
  std::vector<HiddenArg> hidden;
};

// "invalid type: {what the value is}, expected {expected}".
std::string invalid_type_text(const base::Json& value, std::string_view expected);

// The index of the variant that the value names, compared exactly; otherwise the decoder's
// message.
base::Result<std::size_t, std::string> read_variant(const base::Json& value, std::string_view enum_name,
                                                    const std::vector<std::string_view>& variants);

// The JSON key of a declared argument name: each "_" dropped and the character after it in upper
// case ("bytes_b64" travels as "bytesB64").
std::string arg_key(std::string_view declared_name);

// ---- describing C++ types ----

Location location_of(const std::source_location& loc);
// A stable number for a type declared at `loc`.
std::uint64_t location_id(const Location& loc);

template <class T>
struct RecordInfo;

template <class T>
concept Record = requires { { T::describe() } -> std::same_as<const RecordInfo<T>&>; };

// Data-less enumerations describe themselves through this trait: `name`, `docs`, `location` and
// `variants` (the names, in declaration order, indexed by the enumerator's value).
template <class E>
struct EnumInfo;

template <class E>
concept DescribedEnum = std::is_enum_v<E> && requires { EnumInfo<E>::variants; };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// The "nothing" result of a command.
struct Unit {};

using TextMap = std::map<std::string, std::string>;

template <class T>
TypeExpr type_expr(TypeTable& table);

template <class T>
base::Json to_json(const T& value);

template <class T>
struct FieldInfo {
  std::string_view name;
  std::string_view docs;
  TypeExpr (*type)(TypeTable&);
  std::function<void(const T&, base::Json&)> write;
};

template <class T>
struct RecordInfo {
  std::string_view name;
  std::string_view docs;
  std::source_location declared;
  std::vector<FieldInfo<T>> fields;
};

template <class T, class M>
FieldInfo<T> field(std::string_view name, M T::*member, std::string_view docs = {}) {
  return FieldInfo<T>{name, docs, &type_expr<M>, [name, member](const T& value, base::Json& object) {
                        object.emplace(std::string(name), to_json(value.*member));
                      }};
}

template <Record T>
NamedType named_type_of(TypeTable& table) {
  const RecordInfo<T>& info = T::describe();
  NamedType out;
  out.name = std::string(info.name);
  out.docs = std::string(info.docs);
  out.location = location_of(info.declared);
  out.body.kind = TypeExpr::Kind::Record;
  for (const auto& f : info.fields) {
    FieldDef def;
    def.name = std::string(f.name);
    def.type = f.type(table);
    def.docs = std::string(f.docs);
    out.body.fields.push_back(std::move(def));
  }
  return out;
}

template <DescribedEnum E>
NamedType named_type_of(TypeTable&) {
  NamedType out;
  out.name = std::string(EnumInfo<E>::name);
  out.docs = std::string(EnumInfo<E>::docs);
  out.location = location_of(EnumInfo<E>::declared());
  out.body.kind = TypeExpr::Kind::Enum;
  for (std::string_view v : EnumInfo<E>::variants) {
    VariantDef variant;
    variant.name = std::string(v);
    out.body.variants.push_back(std::move(variant));
  }
  return out;
}

template <class T>
TypeId type_id_of() {
  if constexpr (Record<T>) {
    const auto& info = T::describe();
    return TypeId{std::string(info.name), location_id(location_of(info.declared))};
  } else {
    return TypeId{std::string(EnumInfo<T>::name), location_id(location_of(EnumInfo<T>::declared()))};
  }
}

template <class T>
TypeExpr type_expr(TypeTable& table) {
  if constexpr (std::is_same_v<T, std::string>) {
    return TypeExpr::primitive_of(Primitive::Text);
  } else if constexpr (std::is_same_v<T, bool>) {
    return TypeExpr::primitive_of(Primitive::Bool);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return TypeExpr::primitive_of(Primitive::I32);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return TypeExpr::primitive_of(Primitive::U32);
  } else if constexpr (std::is_same_v<T, float>) {
    return TypeExpr::primitive_of(Primitive::F32);
  } else if constexpr (std::is_same_v<T, double>) {
    return TypeExpr::primitive_of(Primitive::F64);
  } else if constexpr (std::is_same_v<T, Unit>) {
    return TypeExpr::unit();
  } else if constexpr (std::is_same_v<T, TextMap>) {
    return TypeExpr::map(TypeExpr::primitive_of(Primitive::Text), TypeExpr::primitive_of(Primitive::Text));
  } else if constexpr (is_optional<T>::value) {
    return TypeExpr::nullable(type_expr<typename T::value_type>(table));
  } else if constexpr (is_vector<T>::value) {
    return TypeExpr::list(type_expr<typename T::value_type>(table));
  } else if constexpr (Record<T> || DescribedEnum<T>) {
    return table.reference(type_id_of<T>(), [](TypeTable& t) { return named_type_of<T>(t); });
  } else {
    static_assert(sizeof(T) == 0, "not a type of the command interface");
  }
}

// The JSON form of a value: records as objects with every field, in order; whole float64 values
// with ".0"; non-finite numbers as null; float32 in its own shortest form.
template <class T>
base::Json to_json(const T& value) {
  if constexpr (std::is_same_v<T, float>) {
    return base::Json(base::json_f32(value));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::int32_t> ||
                       std::is_same_v<T, std::uint32_t> || std::is_same_v<T, double>) {
    return base::Json(value);
  } else if constexpr (std::is_same_v<T, Unit>) {
    return base::Json(nullptr);
  } else if constexpr (std::is_same_v<T, TextMap>) {
    base::Json out = base::Json::object();
    for (const auto& [k, v] : value) out.emplace(k, v);
    return out;
  } else if constexpr (is_optional<T>::value) {
    return value ? to_json(*value) : base::Json(nullptr);
  } else if constexpr (is_vector<T>::value) {
    base::Json out = base::Json::array();
    out.get_ref<base::Json::array_t&>().reserve(value.size());
    for (const auto& item : value) out.push_back(to_json(item));
    return out;
  } else if constexpr (Record<T>) {
    base::Json out = base::Json::object();
    for (const auto& f : T::describe().fields) f.write(value, out);
    return out;
  } else if constexpr (DescribedEnum<T>) {
    return base::Json(std::string(EnumInfo<T>::variants[static_cast<std::size_t>(value)]));
  } else {
    static_assert(sizeof(T) == 0, "not a type of the command interface");
  }
}

}  // namespace velloran::app
