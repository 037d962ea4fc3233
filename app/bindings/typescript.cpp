#include "app/bindings/typescript.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/unicode.h"
#include "platform/files.h"

namespace velloran::app::bindings {

namespace {

constexpr std::string_view kExporter = "typemint";
constexpr std::string_view kExporterPage = "app/bin/typemint.cpp";
constexpr std::string_view kInvokeAlias = "SHELL_INVOKE";

// The declarations every file carries. Only the invoke alias is used by the wrappers; the
// channel import is part of the script API the front end shares with the bindings.
constexpr std::string_view kGlobals =
    "import {\n"
    "\tinvoke as SHELL_INVOKE,\n"
    "\tChannel as SHELL_CHANNEL,\n"
    "} from \"@velloran/shell/core\";\n"
    "import * as SHELL_EVENT from \"@velloran/shell/event\";\n"
    "import { type ShellWindow as __WebviewWindow__ } from \"@velloran/shell/window\";\n"
    "\n"
    "type __EventObj__<T> = {\n"
    "\tlisten: (\n"
    "\t\tcb: SHELL_EVENT.EventHandler<T>,\n"
    "\t) => ReturnType<typeof SHELL_EVENT.listen<T>>;\n"
    "\tonce: (\n"
    "\t\tcb: SHELL_EVENT.EventHandler<T>,\n"
    "\t) => ReturnType<typeof SHELL_EVENT.once<T>>;\n"
    "\temit: null extends T\n"
    "\t\t? (payload?: T) => ReturnType<typeof SHELL_EVENT.emit>\n"
    "\t\t: (payload: T) => ReturnType<typeof SHELL_EVENT.emit>;\n"
    "};\n"
    "\n"
    "export type Result<T, E> =\n"
    "\t| { status: \"ok\"; data: T }\n"
    "\t| { status: \"error\"; error: E };\n"
    "\n"
    "function __makeEvents__<T extends Record<string, any>>(\n"
    "\tmappings: Record<keyof T, string>,\n"
    ") {\n"
    "\treturn new Proxy(\n"
    "\t\t{} as unknown as {\n"
    "\t\t\t[K in keyof T]: __EventObj__<T[K]> & {\n"
    "\t\t\t\t(handle: __WebviewWindow__): __EventObj__<T[K]>;\n"
    "\t\t\t};\n"
    "\t\t},\n"
    "\t\t{\n"
    "\t\t\tget: (_, event) => {\n"
    "\t\t\t\tconst name = mappings[event as keyof T];\n"
    "\n"
    "\t\t\t\treturn new Proxy((() => {}) as any, {\n"
    "\t\t\t\t\tapply: (_, __, [window]: [__WebviewWindow__]) => ({\n"
    "\t\t\t\t\t\tlisten: (arg: any) => window.listen(name, arg),\n"
    "\t\t\t\t\t\tonce: (arg: any) => window.once(name, arg),\n"
    "\t\t\t\t\t\temit: (arg: any) => window.emit(name, arg),\n"
    "\t\t\t\t\t}),\n"
    "\t\t\t\t\tget: (_, command: keyof __EventObj__<any>) => {\n"
    "\t\t\t\t\t\tswitch (command) {\n"
    "\t\t\t\t\t\t\tcase \"listen\":\n"
    "\t\t\t\t\t\t\t\treturn (arg: any) => SHELL_EVENT.listen(name, arg);\n"
    "\t\t\t\t\t\t\tcase \"once\":\n"
    "\t\t\t\t\t\t\t\treturn (arg: any) => SHELL_EVENT.once(name, arg);\n"
    "\t\t\t\t\t\t\tcase \"emit\":\n"
    "\t\t\t\t\t\t\t\treturn (arg: any) => SHELL_EVENT.emit(name, arg);\n"
    "\t\t\t\t\t\t}\n"
    "\t\t\t\t\t},\n"
    "\t\t\t\t});\n"
    "\t\t\t},\n"
    "\t\t},\n"
    "\t);\n"
    "}\n";

// Words a type name may not be: reserved in the script language or in its type syntax.
constexpr std::array<std::string_view, 60> kReservedNames = {
    "break", "case", "catch", "class", "const", "continue", "debugger", "default", "delete", "do",
    "else", "enum", "export", "extends", "false", "finally", "for", "function", "if", "import",
    "in", "instanceof", "new", "null", "return", "super", "switch", "this", "throw", "true",
    "try", "typeof", "var", "void", "while", "with", "as", "implements", "interface", "let",
    "package", "private", "protected", "public", "static", "yield", "any", "boolean", "constructor", "declare",
    "get", "module", "require", "number", "set", "string", "symbol", "type", "from", "of"};

// A string literal of the script language (JSON's form is one).
std::string string_literal(std::string_view text) {
  return base::Json(std::string(text)).dump(-1, ' ', false, base::Json::error_handler_t::replace);
}

// "vault_pick_existing" -> "vaultPickExisting", "bytes_b64" -> "bytesB64": the first word in
// lower case, each later word with its first letter upper case and the rest lower case.
std::string lower_camel(std::string_view name) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(name.find('_', start), name.size());
    std::string word = base::ascii_lower(name.substr(start, end - start));
    if (start > 0 && !word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
    out += word;
    if (end == name.size()) break;
    start = end + 1;
  }
  return out;
}

// A field key that needs no quotes: letters, digits, "$" and "_", not starting with a digit.
bool is_plain_key(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '_';
  });
}

// A letter (ASCII or any Unicode letter) or "_" first, then letters, digits and "_".
bool is_identifier(std::string_view name) {
  if (name.empty() || !base::is_valid_utf8(name)) return false;
  bool first = true;
  for (std::size_t pos = 0; pos < name.size();) {
    const auto [c, length] = base::decode_utf8(name, pos);
    pos += length;
    const bool ok = c == U'_' || u_isalpha(static_cast<UChar32>(c)) || (!first && u_isdigit(static_cast<UChar32>(c)));
    if (!ok) return false;
    first = false;
  }
  return true;
}

// The JSDoc block of a documentation text and an optional deprecation note, or nothing. The
// deprecation line leads for commands and follows the text for everything else.
std::string doc_block(std::string_view docs, const std::optional<Deprecation>& deprecated, bool deprecation_first) {
  std::string deprecation;
  if (deprecated) {
    deprecation = " * @deprecated";
    if (deprecated->message && !base::trim(*deprecated->message).empty()) {
      deprecation += " ";
      deprecation += base::trim(*deprecated->message);
    }
    if (deprecated->since && !base::trim(*deprecated->since).empty()) {
      deprecation += " since ";
      deprecation += base::trim(*deprecated->since);
    }
    deprecation += "\n";
  }
  std::string lines;
  if (!docs.empty()) {
    std::size_t start = 0;
    while (true) {
      const std::size_t end = std::min(docs.find('\n', start), docs.size());
      lines += " * ";
      lines += base::trim(docs.substr(start, end - start));
      lines += "\n";
      if (end == docs.size()) break;
      start = end + 1;
    }
  }
  if (deprecation.empty() && lines.empty()) return {};
  return "/**\n" + (deprecation_first ? deprecation + lines : lines + deprecation) + " */\n";
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  return fmt::format("{}", fmt::join(parts, sep));
}

std::string_view wide_integer_name(Primitive p) {
  switch (p) {
    case Primitive::I64: return "a 64-bit integer";
    case Primitive::U64: return "an unsigned 64-bit integer";
    case Primitive::I128: return "a 128-bit integer";
    case Primitive::U128: return "an unsigned 128-bit integer";
    case Primitive::ISize: return "a pointer-size integer";
    case Primitive::USize: return "an unsigned pointer-size integer";
    default: return {};
  }
}

std::string_view kind_name(const TypeExpr& t) {
  switch (t.kind) {
    case TypeExpr::Kind::Primitive: return t.primitive == Primitive::Bool ? "a boolean" : "a primitive";
    case TypeExpr::Kind::Nullable: return "a nullable type";
    case TypeExpr::Kind::List: return "a list";
    case TypeExpr::Kind::Map: return "a map";
    case TypeExpr::Kind::Unit: return "nothing";
    case TypeExpr::Kind::Reference: return "a reference";
    case TypeExpr::Kind::Record: return "a record";
    case TypeExpr::Kind::Enum: return "an enum";
  }
  return "a type";
}

class Renderer {
 public:
  explicit Renderer(const TypeTable& types) : types_(types) {}

  // `where` names the place for a refusal ("command `x`, argument `y`").
  base::Result<std::string, std::string> type(const TypeExpr& t, bool docs, const std::string& where) const {
    switch (t.kind) {
      case TypeExpr::Kind::Primitive: return primitive(t.primitive, where);
      case TypeExpr::Kind::Nullable: {
        auto inner = type(t.items.at(0), docs, where);
        if (!inner) return inner;
        if (!inner->ends_with(" | null")) *inner += " | null";
        return inner;
      }
      case TypeExpr::Kind::List: {
        auto inner = type(t.items.at(0), docs, where);
        if (!inner) return inner;
        const bool has_space = inner->find(' ') != std::string::npos;
        const bool compound = !inner->ends_with("}") || inner->find_first_of("&|") != std::string::npos;
        return (has_space && compound ? "(" + *inner + ")" : *inner) + "[]";
      }
      case TypeExpr::Kind::Map: {
        if (auto ok = check_map_key(t.items.at(0), where); !ok) return base::fail(ok.error());
        auto key = type(t.items.at(0), docs, where);
        if (!key) return key;
        auto value = type(t.items.at(1), docs, where);
        if (!value) return value;
        return "Partial<{ [key in " + *key + "]: " + *value + " }>";
      }
      case TypeExpr::Kind::Unit: return std::string("null");
      case TypeExpr::Kind::Reference: {
        if (t.items.empty()) return t.reference.name;
        std::vector<std::string> args;
        for (const auto& a : t.items) {
          auto arg = type(a, docs, where);
          if (!arg) return arg;
          args.push_back(std::move(*arg));
        }
        return t.reference.name + "<" + join(args, ", ") + ">";
      }
      case TypeExpr::Kind::Record: return record(t, docs, where);
      case TypeExpr::Kind::Enum: return enumeration(t, docs, where);
    }
    return base::fail(where + ": a type of unknown kind");
  }

  base::Result<std::string, std::string> wrapper(const CommandSignature& c) const {
    const std::string where = "command `" + c.name + "`";
    std::vector<std::string> params;
    std::vector<std::string> keys;
    for (const auto& a : c.args) {
      auto t = type(a.type, false, where + ", argument `" + a.name + "`");
      if (!t) return t;
      keys.push_back(lower_camel(a.name));
      params.push_back(keys.back() + ": " + *t);
    }

    std::string result;
    switch (c.result.kind) {
      case CommandResult::Kind::None: result = "void"; break;
      case CommandResult::Kind::Value: {
        auto v = type(c.result.value, false, where + ", result");
        if (!v) return v;
        result = *v;
        break;
      }
      case CommandResult::Kind::Fallible: {
        auto v = type(c.result.value, false, where + ", result");
        if (!v) return v;
        auto e = type(c.result.error, false, where + ", error");
        if (!e) return e;
        result = "Result<" + *v + ", " + *e + ">";
        break;
      }
    }

    std::string invoke = "await " + std::string(kInvokeAlias) + "(" + string_literal(c.name);
    if (!keys.empty()) invoke += ", { " + join(keys, ", ") + " }";
    invoke += ")";

    std::string body;
    switch (c.result.kind) {
      case CommandResult::Kind::None: body = invoke + ";"; break;
      case CommandResult::Kind::Value: body = "return " + invoke + ";"; break;
      case CommandResult::Kind::Fallible:
        body = "try {\n"
               "    return { status: \"ok\", data: " + invoke + " };\n"
               "} catch (e) {\n"
               "    if(e instanceof Error) throw e;\n"
               "    else return { status: \"error\", error: e  as any };\n"
               "}";
        break;
    }

    return doc_block(c.docs, c.deprecated, true) + "async " + lower_camel(c.name) + "(" + join(params, ", ") +
           ") : Promise<" + result + "> {\n    " + body + "\n}";
  }

  base::Result<std::string, std::string> type_entry(const NamedType& n) const {
    const std::string where = "type `" + n.name + "`";
    if (std::ranges::find(kReservedNames, n.name) != kReservedNames.end()) {
      return base::fail(where + ": the name is a reserved word of TypeScript");
    }
    if (!is_identifier(n.name)) return base::fail(where + ": the name is not an identifier");
    auto body = type(n.body, true, where);
    if (!body) return body;
    std::string out = doc_block(n.docs, n.deprecated, false) + "export type " + n.name;
    if (!n.generics.empty()) out += "<" + join(n.generics, ", ") + ">";
    return out + " = " + *body;
  }

 private:
  static base::Result<std::string, std::string> primitive(Primitive p, const std::string& where) {
    switch (p) {
      case Primitive::Text:
      case Primitive::Char: return std::string("string");
      case Primitive::Bool: return std::string("boolean");
      case Primitive::I8:
      case Primitive::U8:
      case Primitive::I16:
      case Primitive::U16:
      case Primitive::I32:
      case Primitive::U32:
      case Primitive::F32:
      case Primitive::F64: return std::string("number");
      case Primitive::I64:
      case Primitive::U64:
      case Primitive::I128:
      case Primitive::U128:
      case Primitive::ISize:
      case Primitive::USize:
        return base::fail(where + ": " + std::string(wide_integer_name(p)) +
                          " cannot travel as a TypeScript number without losing precision");
    }
    return base::fail(where + ": a primitive of unknown kind");
  }

  // A JSON object key is a string: text, characters, numbers and data-less enum variants read
  // back from one; nothing else does.
  base::Result<void, std::string> check_map_key(const TypeExpr& key, const std::string& where) const {
    const TypeExpr* k = &key;
    std::set<TypeId> seen;
    while (k->kind == TypeExpr::Kind::Reference) {
      const NamedType* def = types_.find(k->reference);
      if (def == nullptr || !seen.insert(k->reference).second) {
        return base::fail(where + ": the map key `" + k->reference.name + "` is not a known type");
      }
      k = &def->body;
    }
    const bool ok = (k->kind == TypeExpr::Kind::Primitive && k->primitive != Primitive::Bool) ||
                    (k->kind == TypeExpr::Kind::Enum);
    if (!ok) {
      return base::fail(where + ": a map key must be text, a character, a number or a data-less enum, not " +
                        std::string(kind_name(*k)));
    }
    return {};
  }

  base::Result<std::string, std::string> record(const TypeExpr& t, bool docs, const std::string& where) const {
    std::vector<std::string> fields;
    std::vector<std::string> flattened;
    for (const auto& f : t.fields) {
      if (f.skipped) continue;
      auto ft = type(f.type, docs, where + ", field `" + f.name + "`");
      if (!ft) return ft;
      if (f.flatten) {
        flattened.push_back(ft->find('|') != std::string::npos ? "(" + *ft + ")" : *ft);
        continue;
      }
      std::string field;
      if (docs) {
        const std::string block = doc_block(f.docs, f.deprecated, false);
        if (!block.empty()) field = "\n" + block;
      }
      field += (is_plain_key(f.name) ? f.name : string_literal(f.name)) + (f.optional ? "?" : "") + ": " + *ft;
      fields.push_back(std::move(field));
    }
    // Flattened fields merge the keys of their own type into this one.
    if (fields.empty() && flattened.empty()) return std::string("Record<string, never>");
    std::vector<std::string> parts;
    if (!fields.empty()) parts.push_back("{ " + join(fields, "; ") + " }");
    parts.insert(parts.end(), flattened.begin(), flattened.end());
    return join(parts, " & ");
  }

  static base::Result<std::string, std::string> enumeration(const TypeExpr& t, bool docs, const std::string& where) {
    if (t.variants.empty()) return std::string("never");
    std::vector<std::string> variants;
    for (const auto& v : t.variants) {
      if (v.skipped) continue;
      std::string text;
      if (docs) {
        const std::string block = doc_block(v.docs, v.deprecated, false);
        if (!block.empty()) text = "\n" + block;
      }
      text += string_literal(v.name);
      if (variants.empty() || variants.back() != text) variants.push_back(std::move(text));
    }
    if (variants.empty()) return base::fail(where + ": every variant of the enum is skipped");
    return join(variants, " | ");
  }

  const TypeTable& types_;
};

}  // namespace

base::Result<std::string, std::string> render_typescript(const std::vector<CommandSignature>& commands,
                                                         const TypeTable& types, const std::vector<EventDecl>& events,
                                                         const std::vector<ConstantDecl>& constants) {
  const Renderer r(types);

  std::vector<std::string> wrappers;
  for (const auto& c : commands) {
    auto w = r.wrapper(c);
    if (!w) return w;
    wrappers.push_back(std::move(*w));
  }

  std::string events_block;
  if (!events.empty()) {
    std::vector<const EventDecl*> sorted;
    for (const auto& e : events) sorted.push_back(&e);
    std::ranges::stable_sort(sorted, {}, &EventDecl::name);
    std::vector<std::string> payloads;
    std::vector<std::string> names;
    for (const EventDecl* e : sorted) {
      auto t = r.type(e->payload, false, "event `" + e->name + "`");
      if (!t) return t;
      payloads.push_back(lower_camel(e->name) + ": " + *t);
      names.push_back(lower_camel(e->name) + ": " + string_literal(e->name));
    }
    events_block = "\nexport const events = __makeEvents__<{\n" + join(payloads, ",\n") + "\n}>({\n" +
                   join(names, ",\n") + "\n})";
  }

  std::vector<std::string> constant_lines;
  for (const auto& c : constants) {
    constant_lines.push_back("export const " + c.name + " = " +
                             c.value.dump(-1, ' ', false, base::Json::error_handler_t::replace) +
                             (c.value.is_null() ? "" : " as const") + ";");
  }

  std::vector<std::string> entries;
  for (const NamedType* n : types.types()) {
    auto e = r.type_entry(*n);
    if (!e) return e;
    entries.push_back(std::move(*e));
  }

  std::string out;
  out += "\n";
  out += "// This file was generated by [" + std::string(kExporter) + "](" + std::string(kExporterPage) +
         "). Do not edit this file manually.";
  out += "\n\n/** user-defined commands **/\n\n";
  out += "\nexport const commands = {\n" + join(wrappers, ",\n") + "\n}";
  out += "\n\n/** user-defined events **/\n\n";
  out += events_block;
  out += "\n\n/** user-defined constants **/\n\n";
  out += join(constant_lines, "\n");
  out += "\n\n/** user-defined types **/\n\n";
  out += join(entries, "\n");
  out += "\n\n/** " + std::string(kExporter) + " globals **/\n\n";
  out += kGlobals;
  return out;
}

base::Result<std::filesystem::path, std::string> bindings_path(const std::filesystem::path& app_dir) {
  // "/repo/app/" names the same folder as "/repo/app".
  const std::filesystem::path dir = app_dir.has_filename() ? app_dir : app_dir.parent_path();
  if (!dir.has_relative_path() || !dir.has_parent_path()) {
    return base::fail("the application folder \"" + platform::path_text(app_dir) +
                      "\" has no parent folder; it is expected to lie inside the repository");
  }
  return dir.parent_path() / "packages/core-bindings/src/index.ts";
}

base::Result<void, std::string> export_bindings(const std::vector<CommandSignature>& commands, const TypeTable& types,
                                                const std::filesystem::path& target) {
  auto text = render_typescript(commands, types);
  if (!text) return base::fail("export bindings: " + text.error());
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) {
    return base::fail("export bindings: creating " + platform::path_text(target.parent_path()) + ": " +
                      base::os_error_text(ec));
  }
  if (auto written = platform::atomic_replace(target, *text); !written) {
    return base::fail("export bindings: writing " + platform::path_text(target) + ": " +
                      base::os_error_text(written.error()));
  }
  return {};
}

}  // namespace velloran::app::bindings
