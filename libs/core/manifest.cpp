/*
 * Turns the manifest into TOML text and back, and guards the writes to its file. Reading parses
 * with toml++ and then checks the fields one at a time, stopping at the first problem with a
 * message that read_manifest wraps as a TOML error. Writing is done by hand in a fixed key order.
 * Mounting joins the two under the writers' lock: it reads the old manifest, changes the path and
 * mount time, and writes the whole text again.
 */
#include "core/manifest.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <toml++/toml.h>

#include "core/text_file.h"
#include "platform/files.h"

namespace velloran::core {

namespace {

using Error = std::string;

// Gives the "found" half of a type error. Scalars show their value, as in integer `5`, while
// tables and arrays show only their kind. The default case takes dates, times and date-times
// alike.
std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return fmt::format("string \"{}\"", node.as_string()->get());
    case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point: return fmt::format("floating point `{}`", node.as_floating_point()->get());
    case toml::node_type::boolean: return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::table: return "map";
    case toml::node_type::array: return "sequence";
    default: return "datetime";
  }
}

std::string invalid_type(const toml::node& node, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(node), expected);
}

// A missing key is a success without a value, and only a value of another type fails. An empty
// string counts as present.
base::Result<std::optional<std::string>, Error> opt_string(const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  if (!n->is_string()) return base::fail(invalid_type(*n, "a string"));
  return std::optional<std::string>(n->as_string()->get());
}

// There is no conversion: 1.5 and "1" are both refused, and so is a missing key.
base::Result<std::int64_t, Error> req_i64(const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  if (!n) return base::fail(fmt::format("missing field `{}`", key));
  if (!n->is_integer()) return base::fail(invalid_type(*n, "i64"));
  return n->as_integer()->get();
}

// Only the known keys are looked up, so others in the table are ignored. An empty table gives
// settings with nothing set, which still count as present in the manifest.
base::Result<AppearanceSettings, Error> read_appearance(const toml::node& node) {
  const toml::table* t = node.as_table();
  if (!t) return base::fail(invalid_type(node, "struct AppearanceSettings"));
  AppearanceSettings a;
  auto theme = opt_string(*t, "theme_mode");
  if (!theme) return base::fail(theme.error());
  a.theme_mode = *theme;
  auto accent = opt_string(*t, "accent_color");
  if (!accent) return base::fail(accent.error());
  a.accent_color = *accent;
  if (const toml::node* n = t->get("base_font_size")) {
    if (n->is_floating_point()) {
      a.base_font_size = n->as_floating_point()->get();
    } else if (n->is_integer()) {
      // TOML keeps 16 and 16.0 apart as types, so a size typed without a fraction needs this
      // branch.
      a.base_font_size = static_cast<double>(n->as_integer()->get());
    } else {
      return base::fail(invalid_type(*n, "f64"));
    }
  }
  auto css = opt_string(*t, "css_theme");
  if (!css) return base::fail(css.error());
  a.css_theme = *css;
  return a;
}

base::Result<Manifest, Error> parse_manifest(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    // toml++ reports bad syntax by throwing. The exception ends here and becomes a message with
    // the position, so callers see only a Result.
    const auto& at = e.source().begin;
    return base::fail(fmt::format("{} at line {}, column {}", e.description(), at.line, at.column));
  }
  Manifest m;
  const toml::node* version = root.get("schema_version");
  if (!version) return base::fail(Error("missing field `schema_version`"));
  if (!version->is_integer()) return base::fail(invalid_type(*version, "u32"));
  const std::int64_t v = version->as_integer()->get();
  // The range is checked on the 64-bit value, before the cast. Otherwise 4294967296 would wrap to
  // 0 and -1 to 4294967295, and the message could not show the number from the file.
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) {
    return base::fail(fmt::format("invalid value: integer `{}`, expected u32", v));
  }
  m.schema_version = static_cast<std::uint32_t>(v);

  const toml::node* path = root.get("vault_path");
  if (!path) return base::fail(Error("missing field `vault_path`"));
  if (!path->is_string()) return base::fail(invalid_type(*path, "a string"));
  m.vault_path = path->as_string()->get();

  auto created = req_i64(root, "created_at");
  if (!created) return base::fail(created.error());
  m.created_at = *created;
  auto mounted = req_i64(root, "last_mounted_at");
  if (!mounted) return base::fail(mounted.error());
  m.last_mounted_at = *mounted;

  auto answer = opt_string(root, "obsidian_import");
  if (!answer) return base::fail(answer.error());
  m.obsidian_import = *answer;

  if (const toml::node* app = root.get("appearance")) {
    auto a = read_appearance(*app);
    if (!a) return base::fail(a.error());
    m.appearance = std::move(*a);
  }
  return m;
}

void append_toml_string(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    // Where char is signed, a UTF-8 byte such as 0xE6 would be negative and pass the test for
    // control characters below. As unsigned it falls through and is copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_toml_float(std::string& out, double v) {
  // Only NaN differs from itself. NaN and the infinities must leave early, because their text has
  // neither a point nor an "e" and would get ".0" added, which is not TOML.
  if (v != v) {
    out += "nan";
    return;
  }
  if (v == std::numeric_limits<double>::infinity()) {
    out += "inf";
    return;
  }
  if (v == -std::numeric_limits<double>::infinity()) {
    out += "-inf";
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double,
  // which fits well within the buffer.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  out += text;
  // A TOML float needs a fraction or an exponent: 16 is written 16.0.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// The key is written bare and unescaped, so it must be a valid TOML bare key. Only the value is
// quoted.
void append_key_string(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += " = ";
  append_toml_string(out, value);
  out += '\n';
}

}  // namespace

std::string render_manifest(const Manifest& m) {
  std::string out;
  out += fmt::format("schema_version = {}\n", m.schema_version);
  append_key_string(out, "vault_path", m.vault_path);
  out += fmt::format("created_at = {}\n", m.created_at);
  out += fmt::format("last_mounted_at = {}\n", m.last_mounted_at);
  if (m.obsidian_import) append_key_string(out, "obsidian_import", *m.obsidian_import);
  // The table has to come last, since each key after its header belongs to it. The header is
  // written even when no setting is, so that empty settings read back as present.
  if (m.appearance) {
    const AppearanceSettings& a = *m.appearance;
    out += "\n[appearance]\n";
    if (a.theme_mode) append_key_string(out, "theme_mode", *a.theme_mode);
    if (a.accent_color) append_key_string(out, "accent_color", *a.accent_color);
    if (a.base_font_size) {
      out += "base_font_size = ";
      append_toml_float(out, *a.base_font_size);
      out += '\n';
    }
    if (a.css_theme) append_key_string(out, "css_theme", *a.css_theme);
  }
  return out;
}

base::Result<Manifest, VaultError> read_manifest(const std::filesystem::path& data_dir) {
  auto text = read_text_file(data_dir / kManifestFileName, kSettingsFileLimits);
  if (!text) return base::fail(text.error());
  auto m = parse_manifest(*text);
  if (!m) return base::fail(VaultError::toml_de(m.error()));
  return std::move(*m);
}

base::Result<void, VaultError> write_manifest(const std::filesystem::path& data_dir, const Manifest& manifest) {
  if (manifest.schema_version != kManifestSchemaVersion) {
    return base::fail(VaultError::schema_mismatch(manifest.schema_version, kManifestSchemaVersion));
  }
  return write_whole_file(data_dir / kManifestFileName, render_manifest(manifest));
}

// The static mutex is shared by all callers. The returned lock owns it until destroyed, so a
// caller must keep it in a named variable: a discarded result unlocks at once.
std::unique_lock<std::mutex> lock_manifest_writers() {
  static std::mutex writers;
  return std::unique_lock<std::mutex>(writers);
}

base::Result<void, VaultError> mount_workspace(const std::filesystem::path& data_dir,
                                               const std::filesystem::path& vault_root, std::int64_t now_ms) {
  // Held until return, so it covers the read, the change and the write.
  const auto lock = lock_manifest_writers();
  Manifest m;
  if (auto read = read_manifest(data_dir)) {
    m = std::move(*read);
    m.vault_path = platform::path_text(vault_root);
    m.last_mounted_at = now_ms;
    // The new path and time are so far only in memory, so returning here leaves the file as it
    // was.
    if (m.schema_version != kManifestSchemaVersion) {
      return base::fail(VaultError::schema_mismatch(m.schema_version, kManifestSchemaVersion));
    }
  } else {
    // Any failed read lands here, a missing file as well as one that does not parse. The manifest
    // starts afresh, with now_ms as its creation time and no import answer or appearance.
    m.schema_version = kManifestSchemaVersion;
    m.vault_path = platform::path_text(vault_root);
    m.created_at = now_ms;
    m.last_mounted_at = now_ms;
  }
  return write_whole_file(data_dir / kManifestFileName, render_manifest(m));
}

}  // namespace velloran::core
