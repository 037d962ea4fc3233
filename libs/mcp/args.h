// The argument records of the MCP tools: one plain record per tool, described once by a list
// of fields from which both the reader of a call's `arguments` object and the JSON Schema that
// `tools/list` publishes are made, so the two can never disagree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "mcp/json_rpc.h"

namespace velloran::mcp {

// One field of a record: its JSON key, the member it fills, the description clients read and
// whether its property schema carries "default": null.
template <class R, class T>
struct FieldSpec {
  // A view, not a copy: the text has to outlive the spec. The records below pass string literals
  // or a constant, which last as long as the program.
  std::string_view key;
  // Names the member without an object. read_args applies it to the record being filled, and both
  // templates take the field's type, and so its kind, from it.
  T R::*member;
  std::string_view description;
  // Affects the published schema only. Reading does not look at it, so an absent optional field
  // stays empty either way.
  bool default_null = false;
};

// Deduces R and T from the member pointer, so the field lists need not spell out types.
template <class R, class T>
constexpr FieldSpec<R, T> field(std::string_view key, T R::*member, std::string_view description,
                                bool default_null = false) {
  return {key, member, description, default_null};
}

inline constexpr std::string_view kNotePathDescription =
    "Note path relative to the Velloran root, e.g. \"notes/idea.md\".";

// With every field optional, an empty object is a valid call. Reading checks the JSON type and not
// the ranges or words named in the descriptions: a limit of 500 is stored as 500.
struct SearchArgs {
  std::optional<std::string> query;
  // Kept as text, so an unknown word passes the reader and is still there for the code that picks
  // the mode.
  std::optional<std::string> mode;
  std::optional<std::string> tag;
  std::optional<std::string> folder;
  std::optional<std::string> path_prefix;
  std::optional<std::string> updated_since;
  std::optional<std::string> updated_until;
  std::optional<std::string> created_since;
  std::optional<std::string> created_until;
  // The word and link counts are signed, so their schema has no minimum, while limit and offset
  // are unsigned and publish a minimum of 0.
  std::optional<std::int32_t> min_words;
  std::optional<std::int32_t> max_words;
  std::optional<std::int32_t> min_links;
  std::optional<bool> starred_only;
  std::optional<std::string> sort;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;

  // Appears in two places: as the title of the schema and in the error for arguments that are not
  // an object ("expected struct SearchArgs").
  static constexpr std::string_view kName = "SearchArgs";
  // The one list that both read_args and build_arg_schema walk. A member left out of it would be
  // neither read nor published. It is constexpr because read_args sizes an array by the number of
  // its entries.
  static constexpr auto fields() {
    using S = SearchArgs;
    return std::make_tuple(
        field("query", &S::query, "Search query text. Omit to just filter without ranking."),
        field("mode", &S::mode,
              "Search mode when `query` is given. One of: \"hybrid\" (default,\nkeyword + semantic fused), "
              "\"semantic\" (vector only), \"keyword\"\n(full-text only). Case-insensitive; unknown values fall "
              "back to hybrid."),
        field("tag", &S::tag, "Only return notes that have this tag (without the leading '#')."),
        field("folder", &S::folder, "Only return notes under this folder (relative path)."),
        field("path_prefix", &S::path_prefix,
              "Only return notes whose path starts with this prefix (substring of folder).\nUseful for matching "
              "across folders, e.g. `bookmark/2026-`.",
              true),
        field("updated_since", &S::updated_since, "Only include notes whose `updated_at` is on or after this ISO date.",
              true),
        field("updated_until", &S::updated_until,
              "Only include notes whose `updated_at` is on or before this ISO date.", true),
        field("created_since", &S::created_since, "Only include notes whose `created_at` is on or after this ISO date.",
              true),
        field("created_until", &S::created_until,
              "Only include notes whose `created_at` is on or before this ISO date.", true),
        field("min_words", &S::min_words, "Minimum word count.", true),
        field("max_words", &S::max_words, "Maximum word count.", true),
        field("min_links", &S::min_links, "Minimum number of backlinks (incoming links).", true),
        field("starred_only", &S::starred_only, "Only include starred notes when true.", true),
        field("sort", &S::sort,
              "Override ranking with explicit sort. One of: \"relevance\" (default\nwhen `query` is given), "
              "\"updated_desc\", \"updated_asc\", \"created_desc\",\n\"created_asc\", \"title\", \"words_desc\". "
              "With no `query`, default is\n`updated_desc`.",
              true),
        field("limit", &S::limit, "Max number of results (default 20, max 100)."),
        field("offset", &S::offset, "Number of results to skip (for paging: offset = page * limit).", true));
  }
};

// Here too nothing is required. An omitted field stays empty, so the code using the record can
// tell it from a given value; the defaults named in the descriptions are not filled in while
// reading.
struct ListArgs {
  std::optional<std::string> folder;
  std::optional<std::string> sort;
  std::optional<std::string> updated_since;
  std::optional<std::string> updated_until;
  std::optional<std::string> created_since;
  std::optional<std::string> created_until;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;

  static constexpr std::string_view kName = "ListArgs";
  static constexpr auto fields() {
    using S = ListArgs;
    return std::make_tuple(
        field("folder", &S::folder, "Restrict to notes under this folder. Omit for all notes."),
        field("sort", &S::sort,
              "Sort order. One of: \"path\" (default, alphabetical), \"updated_desc\"\n(newest updated first), "
              "\"updated_asc\", \"created_desc\"\n(newest created first), \"created_asc\".",
              true),
        field("updated_since", &S::updated_since,
              "Only include notes whose `updated_at` is on or after this date.\nAccepts ISO date (`2026-05-26`) or "
              "datetime (`2026-05-26T00:00:00Z`).\nUseful for \"show me today's notes\" — combine with `sort: "
              "\"updated_desc\"`.",
              true),
        field("updated_until", &S::updated_until,
              "Only include notes whose `updated_at` is on or before this date.\nSame format as `updated_since`.", true),
        field("created_since", &S::created_since,
              "Only include notes whose `created_at` is on or after this date.\nSame format as `updated_since`.", true),
        field("created_until", &S::created_until,
              "Only include notes whose `created_at` is on or before this date.\nSame format as `updated_since`.", true),
        field("limit", &S::limit, "Max number of notes to return. Default 100, max 500.", true),
        field("offset", &S::offset, "Number of notes to skip (for paging: offset = page * limit).", true));
  }
};

// Only path has to be given.
struct ReadNoteArgs {
  std::string path;
  std::optional<std::string> heading;
  std::optional<std::uint32_t> max_chars;
  // A plain bool may be absent and then keeps this false, because is_required leaves its kind out.
  // The initialiser and the published default must stay the same value.
  bool include_related = false;
  // Read on its own: giving it while include_related is false is no error.
  std::optional<std::uint32_t> related_limit;

  static constexpr std::string_view kName = "ReadNoteArgs";
  static constexpr auto fields() {
    using S = ReadNoteArgs;
    return std::make_tuple(
        field("path", &S::path, kNotePathDescription),
        field("heading", &S::heading,
              "Read only the section under this heading (exact heading text without\nthe leading '#'s), instead of "
              "the whole body. The section ends at the\nnext heading of the same or higher level.",
              true),
        field("max_chars", &S::max_chars,
              "Truncate the returned body to this many characters. When truncated,\n`truncated: true` and the full "
              "`total_chars` are included so you can\ndecide whether to read more (e.g. via `heading`).",
              true),
        field("include_related", &S::include_related,
              "If true, also return up to `related_limit` semantically related notes\n(paths + titles + similarity "
              "scores). Default: false."),
        field("related_limit", &S::related_limit,
              "Maximum number of related notes to attach when include_related = true.\nDefault: 5, max: 20.", true));
  }
};

struct RelatedArgs {
  std::string path;
  std::optional<std::uint32_t> limit;

  static constexpr std::string_view kName = "RelatedArgs";
  static constexpr auto fields() {
    return std::make_tuple(
        field("path", &RelatedArgs::path, kNotePathDescription),
        field("limit", &RelatedArgs::limit, "Maximum number of related notes to return. Default: 5, max: 20.", true));
  }
};

struct ResolveArgs {
  // Required means that the key is present, not that the text has content: {"name": ""} is read
  // without an error.
  std::string name;

  static constexpr std::string_view kName = "ResolveArgs";
  static constexpr auto fields() {
    return std::make_tuple(field("name", &ResolveArgs::name,
                                 "Note name to resolve: a title, a wikilink text like \"[[My Note]]\" or\n\"My "
                                 "Note#Section\", a path without extension, or a full path."));
  }
};

// The smallest record with a required field: an empty object fails with "missing field `path`".
struct PathArg {
  std::string path;

  static constexpr std::string_view kName = "PathArg";
  static constexpr auto fields() { return std::make_tuple(field("path", &PathArg::path, kNotePathDescription)); }
};

struct CreateArgs {
  std::string path;
  // Required even for an empty note, which is asked for with "".
  std::string content;
  // Omitted and null both leave this empty, while [] gives a list that is present but has no
  // items.
  std::optional<std::vector<std::string>> tags;

  static constexpr std::string_view kName = "CreateArgs";
  static constexpr auto fields() {
    return std::make_tuple(
        field("path", &CreateArgs::path, kNotePathDescription),
        field("content", &CreateArgs::content, "Markdown body of the note."),
        field("tags", &CreateArgs::tags,
              "Tags to set on the note (without the leading '#'). A YAML frontmatter\nblock is generated "
              "automatically. Omit if `content` already contains\nits own frontmatter.",
              true));
  }
};

// Unlike CreateArgs it has no tags. A call that sends them anyway is still read, since read_args
// passes over keys that match no field.
struct WriteArgs {
  std::string path;
  std::string content;

  static constexpr std::string_view kName = "WriteArgs";
  static constexpr auto fields() {
    return std::make_tuple(field("path", &WriteArgs::path, kNotePathDescription),
                           field("content", &WriteArgs::content, "Markdown body of the note."));
  }
};

// All three texts are required. Deleting a passage therefore takes an explicit "new_string": "",
// and leaving the key out is an error.
struct EditArgs {
  std::string path;
  std::string old_string;
  std::string new_string;
  // Optional where include_related in ReadNoteArgs is a plain bool: null is accepted here, and the
  // schema publishes a null default instead of false.
  std::optional<bool> replace_all;

  static constexpr std::string_view kName = "EditArgs";
  static constexpr auto fields() {
    return std::make_tuple(
        field("path", &EditArgs::path, kNotePathDescription),
        field("old_string", &EditArgs::old_string,
              "Exact text to find in the current body. Must match exactly, including\nwhitespace and indentation. "
              "Copy it from read_note output."),
        field("new_string", &EditArgs::new_string, "Text to replace it with."),
        field("replace_all", &EditArgs::replace_all,
              "Replace every occurrence instead of requiring a unique match. Default: false.", true));
  }
};

// Has the same members as WriteArgs, but a type of its own gives the tool its own title and its
// own description of content.
struct AppendArgs {
  std::string path;
  std::string content;

  static constexpr std::string_view kName = "AppendArgs";
  static constexpr auto fields() {
    return std::make_tuple(field("path", &AppendArgs::path, kNotePathDescription),
                           field("content", &AppendArgs::content, "Markdown text to append at the end of the note."));
  }
};

struct HistoryArgs {
  std::string path;
  // Stays empty when omitted; the default of 50 named in the description is not put in here.
  std::optional<std::uint32_t> limit;

  static constexpr std::string_view kName = "HistoryArgs";
  static constexpr auto fields() {
    return std::make_tuple(field("path", &HistoryArgs::path, kNotePathDescription),
                           field("limit", &HistoryArgs::limit,
                                 "Max number of history entries to return (most recent first).\nDefault: 50, max: 500.",
                                 true));
  }
};

struct VersionArg {
  std::string path;
  // The 0 only initialises the member and is no default for callers: this kind is required, so a
  // call without version_id fails and no record is returned.
  std::int64_t version_id = 0;

  static constexpr std::string_view kName = "VersionArg";
  static constexpr auto fields() {
    return std::make_tuple(field("path", &VersionArg::path, "Note path relative to the Velloran root."),
                           field("version_id", &VersionArg::version_id, "Version id (from note_history)."));
  }
};

// The two ids differ in kind: from must be given, to may be absent. {"path": "a.md", "from": 3}
// reads as from = 3 with to empty, the case the description of to gives to the current note.
struct DiffArg {
  std::string path;
  std::int64_t from = 0;
  std::optional<std::int64_t> to;

  static constexpr std::string_view kName = "DiffArg";
  static constexpr auto fields() {
    return std::make_tuple(
        field("path", &DiffArg::path, "Note path relative to the Velloran root."),
        field("from", &DiffArg::from, "Base version id (from note_history)."),
        field("to", &DiffArg::to, "Optional target version id; if omitted, the current note content is used.", true));
  }
};

// Both paths are required. An empty object reports path alone, as only the first missing field in
// list order is named.
struct RenameArgs {
  std::string path;
  std::string new_path;

  static constexpr std::string_view kName = "RenameArgs";
  static constexpr auto fields() {
    return std::make_tuple(field("path", &RenameArgs::path, "Current note path."),
                           field("new_path", &RenameArgs::new_path, "New note path."));
  }
};

// Shaped like PathArg, but the description speaks of a folder, so it needs its own field list.
struct FolderArg {
  std::string path;

  static constexpr std::string_view kName = "FolderArg";
  static constexpr auto fields() {
    return std::make_tuple(field("path", &FolderArg::path, "Folder path relative to the Velloran root."));
  }
};

// ---- reading and schemas -------------------------------------------------------------------

namespace detail {

// How a field's C++ type reads from JSON and which schema keywords it gets.
enum class ValueKind { Text, OptText, Bool, OptBool, OptU32, OptI32, I64, OptI64, OptTextList };

// Declared without a body, so a record member of an unsupported type stops the build. A new type
// needs a specialisation here, a read_value overload and, if it brings a new kind, a case in
// property_schema.
template <class T>
struct KindOf;
template <> struct KindOf<std::string> { static constexpr ValueKind value = ValueKind::Text; };
template <> struct KindOf<std::optional<std::string>> { static constexpr ValueKind value = ValueKind::OptText; };
template <> struct KindOf<bool> { static constexpr ValueKind value = ValueKind::Bool; };
template <> struct KindOf<std::optional<bool>> { static constexpr ValueKind value = ValueKind::OptBool; };
template <> struct KindOf<std::optional<std::uint32_t>> { static constexpr ValueKind value = ValueKind::OptU32; };
template <> struct KindOf<std::optional<std::int32_t>> { static constexpr ValueKind value = ValueKind::OptI32; };
template <> struct KindOf<std::int64_t> { static constexpr ValueKind value = ValueKind::I64; };
template <> struct KindOf<std::optional<std::int64_t>> { static constexpr ValueKind value = ValueKind::OptI64; };
template <> struct KindOf<std::optional<std::vector<std::string>>> {
  static constexpr ValueKind value = ValueKind::OptTextList;
};

// Reads `value` into `out` by the kind of T; the error is the reader's description
// ("invalid type: string \"5\", expected u32").
base::Result<void, std::string> read_value(const Json& value, std::string& out);
base::Result<void, std::string> read_value(const Json& value, std::optional<std::string>& out);
base::Result<void, std::string> read_value(const Json& value, bool& out);
base::Result<void, std::string> read_value(const Json& value, std::optional<bool>& out);
// Exists for the optional form only, as with the 32-bit signed type below: a record cannot hold a
// required value of either type without a new overload and kind.
base::Result<void, std::string> read_value(const Json& value, std::optional<std::uint32_t>& out);
base::Result<void, std::string> read_value(const Json& value, std::optional<std::int32_t>& out);
base::Result<void, std::string> read_value(const Json& value, std::int64_t& out);
base::Result<void, std::string> read_value(const Json& value, std::optional<std::int64_t>& out);
base::Result<void, std::string> read_value(const Json& value, std::optional<std::vector<std::string>>& out);

// Both the reader and the schema ask this one function, so the fields whose absence is an error
// are the ones published as required. Bool is left out because it has false to fall back on.
constexpr bool is_required(ValueKind k) { return k == ValueKind::Text || k == ValueKind::I64; }

// The property schema of one field, keywords in published order.
Json property_schema(ValueKind kind, std::string_view description, bool default_null);

// The root schema around the properties.
Json record_schema(std::string_view name, Json properties, const std::vector<std::string_view>& required);

// Describes a JSON value the way the reader's messages do ("integer `-1`", "map").
std::string describe_unexpected(const Json& value);

}  // namespace detail

// Reads a call's `arguments` (null: an empty object) into record R. The error is the text
// after "failed to deserialize parameters: ".
template <class R>
base::Result<R, std::string> read_args(const Json& arguments) {
  // Null counts as no arguments and goes on, so a record without required fields accepts it.
  // Another non-object, such as a list, is refused here before its content is looked at.
  if (!arguments.is_null() && !arguments.is_object()) {
    return base::fail("invalid type: " + detail::describe_unexpected(arguments) + ", expected struct " +
                      std::string(R::kName));
  }
  // Empty braces give each member its initialiser or its empty state, which is what absent fields
  // keep.
  R record{};
  constexpr auto fields = R::fields();
  constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
  // One flag per field in list order. The record itself cannot show whether a key was given: a
  // path of "" looks the same as no path.
  bool seen[n] = {};
  if (arguments.is_object()) {
    // Goes by the keys of the call and compares each with all fields, so a key without a match is
    // skipped silently. A bad value ends the reading at once and is reported ahead of a missing
    // field.
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
      std::optional<std::string> error;
      std::size_t index = 0;
      // apply unpacks the field tuple, and the fold over the comma operator runs the inner lambda
      // once per field from left to right. That order keeps index in step with the list.
      std::apply(
          [&](const auto&... f) {
            (([&] {
               // Once a value has failed, the remaining fields are passed over, so the first error
               // text is the one returned.
               if (!error && it.key() == f.key) {
                 seen[index] = true;
                 if (auto r = detail::read_value(it.value(), record.*(f.member)); !r) error = r.error();
               }
               // Counts fields that do not match as well; otherwise seen would be marked at the
               // wrong place.
               ++index;
             }()),
             ...);
          },
          fields);
      if (error) return base::fail(std::move(*error));
    }
  }
  // A second walk after all keys are read, because only then is it known which fields never came.
  // An explicit null for an optional field has been seen like another value.
  std::optional<std::string> missing;
  std::size_t index = 0;
  std::apply(
      [&](const auto&... f) {
        (([&] {
           using T = std::remove_cvref_t<decltype(record.*(f.member))>;
           // Keeps the first missing field only: EditArgs with just a path reports "missing field
           // `old_string`" and says nothing of new_string.
           if (!missing && !seen[index] && detail::is_required(detail::KindOf<T>::value)) {
             missing = "missing field `" + std::string(f.key) + "`";
           }
           ++index;
         }()),
         ...);
      },
      fields);
  if (missing) return base::fail(std::move(*missing));
  return record;
}

// Builds the JSON Schema (draft 2020-12) of record R.
template <class R>
Json build_arg_schema() {
  Json properties = Json::object();
  std::vector<std::string_view> required;
  // Walks the same list as read_args. No object of type R is created; the member's type is worked
  // out at compile time and leads through KindOf to the schema keywords.
  std::apply(
      [&](const auto&... f) {
        (([&] {
           using T = std::remove_cvref_t<decltype(std::declval<R&>().*(f.member))>;
           constexpr auto kind = detail::KindOf<T>::value;
           properties[std::string(f.key)] = detail::property_schema(kind, f.description, f.default_null);
           // Only a view of the key is kept. It points at the text behind R::fields() and not into
           // the temporary tuple, so it is still valid when record_schema reads the list.
           if (detail::is_required(kind)) required.push_back(f.key);
         }()),
         ...);
      },
      R::fields());
  return detail::record_schema(R::kName, std::move(properties), required);
}

// The schema of record R, built once per thread and shared read-only by every tool table that
// thread builds.
template <class R>
std::shared_ptr<const Json> cached_arg_schema() {
  // Each record type has its own variable in each thread, filled on the first call there, so no
  // lock is needed around the build. A table that keeps the pointer also keeps the schema alive
  // after the thread has ended.
  thread_local const std::shared_ptr<const Json> schema = std::make_shared<const Json>(build_arg_schema<R>());
  return schema;
}

// {"type": "object", "properties": {}}: the schema of a tool without arguments; a new object
// for every call.
std::shared_ptr<const Json> empty_arg_schema();

}  // namespace velloran::mcp
