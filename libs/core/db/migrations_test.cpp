/*
 * Checks the migrations against real database files in temporary folders, seen from three sides.
 * The finished schema is dumped as text by the sqlite3 shell and compared with a literal, both
 * after one run and after several processes migrate the same new file at once. The script texts
 * are pinned by their hashes, and tampered or broken inputs must give exact error messages. The
 * remaining tests put rows in and check what the constraints, the cascades, the rebuild of a table
 * and a repeated run do to them. Most tests start from the helper that opens and migrates a new
 * folder; those about partial states call the runner with shorter or made-up lists.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "base/hash.h"
#include "core/db.h"
#include "core/db/test_support.h"

namespace velloran::core {
namespace {

using testing::TempDir;

// The schema as read by the sqlite3 shell: tables, columns in order (name, type, not null,
// default, primary-key position), indexes (unique, origin, key columns, partial condition),
// foreign keys, checks and the bookkeeping rows.
const char* kSchemaQuery = R"sql(
SELECT 'table|' || name FROM sqlite_master WHERE type = 'table' ORDER BY name;
SELECT 'other|' || type || '|' || name FROM sqlite_master WHERE type IN ('view', 'trigger');
SELECT 'col|' || m.name || '|' || p.name || '|' || p.type || '|' || p."notnull" || '|' || ifnull(p.dflt_value, '') || '|' || p.pk
  FROM sqlite_master m JOIN pragma_table_info(m.name) p
  WHERE m.type = 'table' AND m.name NOT IN ('notes_fts_config', 'notes_fts_content', 'notes_fts_data',
                                            'notes_fts_docsize', 'notes_fts_idx', 'sqlite_sequence')
  ORDER BY m.name, p.cid;
SELECT 'index|' || m.name || '|' || il.name || '|' || il."unique" || '|' || il.origin || '|' ||
       (SELECT group_concat(ifnull(x.name, '<expression>') || CASE x."desc" WHEN 1 THEN ' DESC' ELSE '' END, ',')
          FROM pragma_index_xinfo(il.name) x WHERE x.key = 1) || '|' ||
       CASE WHEN il.partial THEN substr(s.sql, instr(s.sql, ' WHERE ') + 7) ELSE '' END
  FROM sqlite_master m JOIN pragma_index_list(m.name) il JOIN sqlite_master s ON s.name = il.name
  WHERE m.type = 'table' AND m.name NOT LIKE 'notes\_fts\_%' ESCAPE '\' OR m.name = 'notes_fts_map'
  ORDER BY m.name, il.name;
SELECT 'fk|' || m.name || '|' || f."from" || '|' || f."table" || '|' || f."to" || '|' || f.on_delete
  FROM sqlite_master m JOIN pragma_foreign_key_list(m.name) f WHERE m.type = 'table' ORDER BY m.name, f."from";
SELECT 'check|' || name || '|' || substr(sql, instr(sql, 'CHECK'), instr(substr(sql, instr(sql, 'CHECK')), '))') + 1)
  FROM sqlite_master WHERE instr(sql, 'CHECK (') > 0 ORDER BY name;
SELECT 'fts|' || substr(sql, instr(sql, 'fts5'))  FROM sqlite_master WHERE name = 'notes_fts';
SELECT 'migration|' || version || '|' || description || '|' || success || '|' || length(checksum) || '|' ||
       (execution_time >= 0) || '|' || (installed_on IS NOT NULL)
  FROM _migrations ORDER BY version;
)sql";

// The expected dump, compared as one string, so the order of lines counts as well. No "other|"
// line appears, which means that the schema has no views or triggers. A TEXT PRIMARY KEY shows 0
// for not-null, because SQLite does not imply NOT NULL there. A line such as
// "migration|1|init|1|48|1|1" reads: version, description, success, 48 bytes of SHA-384, a
// duration of at least 0 (so the -1 was replaced) and an install time that is set. A new migration
// needs its line here along with its schema changes.
const char* kExpectedSchema = R"(table|_migrations
table|app_meta
table|chunk_embeddings
table|chunks
table|embeddings_meta
table|embeddings_tombstones
table|folder_locks
table|links
table|note_aliases
table|note_blocks
table|note_history
table|notes
table|notes_fts
table|notes_fts_config
table|notes_fts_content
table|notes_fts_data
table|notes_fts_docsize
table|notes_fts_idx
table|notes_fts_map
table|sqlite_sequence
table|tags
col|_migrations|version|BIGINT|0||1
col|_migrations|description|TEXT|1||0
col|_migrations|installed_on|TIMESTAMP|1|CURRENT_TIMESTAMP|0
col|_migrations|success|BOOLEAN|1||0
col|_migrations|checksum|BLOB|1||0
col|_migrations|execution_time|BIGINT|1||0
col|app_meta|key|TEXT|0||1
col|app_meta|value|TEXT|1||0
col|app_meta|updated_at|INTEGER|1||0
col|chunk_embeddings|content_hash|TEXT|0||1
col|chunk_embeddings|text|TEXT|1||0
col|chunk_embeddings|model_version|TEXT|1||0
col|chunk_embeddings|status|TEXT|1|'pending'|0
col|chunk_embeddings|dim|INTEGER|0||0
col|chunk_embeddings|vec|BLOB|0||0
col|chunk_embeddings|updated_at|INTEGER|1||0
col|chunk_embeddings|title|TEXT|1|'none'|0
col|chunks|id|TEXT|0||1
col|chunks|note_id|TEXT|1||0
col|chunks|chunk_idx|INTEGER|1||0
col|chunks|chunk_type|TEXT|1||0
col|chunks|content_hash|TEXT|1||0
col|chunks|content_preview|TEXT|0||0
col|chunks|heading_path|TEXT|0||0
col|chunks|start_line|INTEGER|1||0
col|chunks|end_line|INTEGER|1||0
col|chunks|start_byte|INTEGER|1||0
col|chunks|end_byte|INTEGER|1||0
col|chunks|token_count|INTEGER|0||0
col|chunks|parent_chunk_id|TEXT|0||0
col|chunks|code_language|TEXT|0||0
col|chunks|deleted_at|INTEGER|0||0
col|embeddings_meta|vector_id|INTEGER|0||1
col|embeddings_meta|chunk_id|TEXT|1||0
col|embeddings_meta|generation|INTEGER|1|1|0
col|embeddings_meta|model_version|TEXT|1||0
col|embeddings_meta|vec_offset|INTEGER|1||0
col|embeddings_meta|encoded_at|INTEGER|1||0
col|embeddings_meta|status|TEXT|1|'pending'|0
col|embeddings_tombstones|vec_offset|INTEGER|0||1
col|embeddings_tombstones|size|INTEGER|1||0
col|embeddings_tombstones|deleted_at|INTEGER|1||0
col|folder_locks|path|TEXT|0||1
col|folder_locks|locked_at|INTEGER|1||0
col|links|source_id|TEXT|1||1
col|links|target_id|TEXT|0||0
col|links|target_text|TEXT|1||2
col|links|link_type|TEXT|1||3
col|note_aliases|note_id|TEXT|1||1
col|note_aliases|alias|TEXT|1||0
col|note_aliases|alias_lc|TEXT|1||2
col|note_blocks|note_id|TEXT|1||1
col|note_blocks|block_id|TEXT|1||2
col|note_blocks|byte_offset|INTEGER|1||0
col|note_history|id|INTEGER|0||1
col|note_history|note_id|TEXT|1||0
col|note_history|saved_at|INTEGER|1||0
col|note_history|content|TEXT|1||0
col|notes|id|TEXT|0||1
col|notes|path|TEXT|1||0
col|notes|frontmatter_id|TEXT|0||0
col|notes|title|TEXT|0||0
col|notes|content_hash|TEXT|1||0
col|notes|word_count|INTEGER|0||0
col|notes|created_at|INTEGER|0||0
col|notes|updated_at|INTEGER|0||0
col|notes|frontmatter_json|TEXT|0||0
col|notes|deleted_at|INTEGER|0||0
col|notes|excerpt|TEXT|0||0
col|notes|cover_url|TEXT|0||0
col|notes|starred|INTEGER|1|0|0
col|notes|locked|INTEGER|1|0|0
col|notes_fts|title||0||0
col|notes_fts|body||0||0
col|notes_fts|tags||0||0
col|notes_fts_map|rowid|INTEGER|0||1
col|notes_fts_map|note_id|TEXT|1||0
col|tags|note_id|TEXT|1||1
col|tags|tag|TEXT|1||2
index|_migrations|sqlite_autoindex__migrations_1|1|pk|version|
index|app_meta|sqlite_autoindex_app_meta_1|1|pk|key|
index|chunk_embeddings|idx_chunk_emb_active|0|c|updated_at,status,content_hash|status = 'active'
index|chunk_embeddings|idx_chunk_emb_pending|0|c|status|status = 'pending'
index|chunk_embeddings|sqlite_autoindex_chunk_embeddings_1|1|pk|content_hash|
index|chunks|idx_chunks_hash|0|c|content_hash|
index|chunks|idx_chunks_note_alive|0|c|note_id|deleted_at IS NULL
index|chunks|idx_chunks_note_hash_alive|0|c|note_id,content_hash|deleted_at IS NULL
index|chunks|sqlite_autoindex_chunks_1|1|pk|id|
index|embeddings_meta|idx_emb_one_active|1|c|chunk_id|status = 'active'
index|embeddings_meta|idx_emb_pending|0|c|status|status = 'pending'
index|embeddings_meta|idx_emb_status|0|c|status|
index|folder_locks|sqlite_autoindex_folder_locks_1|1|pk|path|
index|links|idx_links_dangling_text|0|c|target_text|target_id IS NULL
index|links|idx_links_target|0|c|target_id|target_id IS NOT NULL
index|links|sqlite_autoindex_links_1|1|pk|source_id,target_text,link_type|
index|note_aliases|idx_note_aliases_lc|0|c|alias_lc|
index|note_aliases|sqlite_autoindex_note_aliases_1|1|pk|note_id,alias_lc|
index|note_blocks|idx_note_blocks_block_id|0|c|block_id|
index|note_blocks|sqlite_autoindex_note_blocks_1|1|pk|note_id,block_id|
index|note_history|idx_note_history_note|0|c|note_id,saved_at DESC|
index|notes|idx_notes_alive|0|c|deleted_at|deleted_at IS NULL
index|notes|idx_notes_file_name_alive|0|c|<expression>|deleted_at IS NULL
index|notes|idx_notes_fmid|0|c|frontmatter_id|frontmatter_id IS NOT NULL
index|notes|idx_notes_locked|0|c|locked|locked = 1
index|notes|idx_notes_path|0|c|path|
index|notes|idx_notes_path_alive|1|c|path|deleted_at IS NULL
index|notes|idx_notes_starred|0|c|starred|starred = 1 AND deleted_at IS NULL
index|notes|idx_notes_title_lower_alive|0|c|<expression>|deleted_at IS NULL
index|notes|sqlite_autoindex_notes_1|1|pk|id|
index|notes_fts_map|sqlite_autoindex_notes_fts_map_1|1|u|note_id|
index|tags|idx_tags_tag|0|c|tag|
index|tags|sqlite_autoindex_tags_1|1|pk|note_id,tag|
fk|chunks|note_id|notes|id|NO ACTION
fk|embeddings_meta|chunk_id|chunks|id|NO ACTION
fk|note_aliases|note_id|notes|id|CASCADE
fk|note_blocks|note_id|notes|id|CASCADE
check|chunk_embeddings|CHECK (status IN ('pending', 'active', 'failed'))
check|embeddings_meta|CHECK (status IN ('pending', 'active', 'retired'))
fts|fts5(
    title,
    body,
    tags,
    tokenize = 'unicode61 remove_diacritics 2'
)
migration|1|init|1|48|1|1
migration|2|links tags|1|48|1|1
migration|3|chunks|1|48|1|1
migration|4|note cover|1|48|1|1
migration|5|chunk embeddings|1|48|1|1
migration|6|note starred|1|48|1|1
migration|7|notes fts|1|48|1|1
migration|8|locks|1|48|1|1
migration|9|note aliases|1|48|1|1
migration|10|note blocks|1|48|1|1
migration|11|chunk embeddings title|1|48|1|1
migration|12|chunk embeddings failed status|1|48|1|1
migration|13|note history|1|48|1|1
migration|14|chunk embeddings active index|1|48|1|1
migration|15|chunk embeddings active covering index|1|48|1|1
)";

// SQLite stores the text of a CREATE statement as it was written, so the fts5 part of the dump
// carries the CR LF line ends of its migration, while the expected literal has plain LF.
std::string without_cr(std::string s) {
  std::erase(s, '\r');
  return s;
}

// Uses EXPECT, not ASSERT, because gtest's fatal assertions return without a value and so cannot
// stand in a function that returns one. The folder belongs to the caller and has to outlive the
// pool.
Pool migrated(const TempDir& dir) {
  auto pool = open_db(dir.path());
  EXPECT_TRUE(pool) << pool.error().to_string();
  auto r = run_migrations(*pool);
  EXPECT_TRUE(r) << r.error().to_string();
  return std::move(*pool);
}

// The dump covers the numbered migrations and the look-up indexes together, as run_migrations
// creates both. An index added to either place shows up as a difference here.
TEST(Migrations, NewDatabaseHasTheWholeSchema) {
  TempDir dir;
  auto pool = migrated(dir);
  // The first argument names the variable that the next line reads. The shell opens the file by
  // itself while the pool is still open, so it sees what has been committed, not the state of a
  // pool connection.
  VELLORAN_SQLITE3_CLI(schema, dir.path() / "meta.db", kSchemaQuery);
  EXPECT_EQ(without_cr(schema), kExpectedSchema);
}

// The vectors are most of the file: every search asks for the active embeddings' count and
// newest time, and the vector index lists their hashes, which must come from the index alone.
// A row read instead reads (and, through the memory map, keeps) the page holding its vector.
TEST(Migrations, ActiveEmbeddingQueriesReadTheIndexAlone) {
  // No rows are needed: the test looks at the plan SQLite chooses from the schema, not at results.
  TempDir dir;
  auto pool = migrated(dir);
  auto conn = pool.acquire();
  ASSERT_TRUE(conn);
  for (const char* sql : {
           "SELECT COUNT(*) FROM chunk_embeddings WHERE status = 'active'",
           "SELECT COUNT(*), MAX(updated_at) FROM chunk_embeddings WHERE status = 'active'",
           "SELECT COUNT(*) FROM chunk_embeddings WHERE status = 'active' AND updated_at > 5",
           "SELECT content_hash FROM chunk_embeddings WHERE status = 'active'",
       }) {
    SCOPED_TRACE(sql);
    // EXPLAIN QUERY PLAN returns four columns, three integers and a text. The text, at position 3,
    // says how a table is read.
    const auto plan = (*conn)->query<int, int, int, std::string>(std::string("EXPLAIN QUERY PLAN ") + sql).value();
    // One row means one step. A separate sort, for example, would add a row of its own. The check
    // is fatal because the next line reads the first row.
    ASSERT_EQ(plan.size(), 1u);
    // The word COVERING is what matters: a plan that says just "USING INDEX" would still fetch the
    // table row for the columns the index lacks. Dropping content_hash from the index, for
    // example, would break the last query.
    EXPECT_NE(std::get<3>(plan[0]).find("USING COVERING INDEX idx_chunk_emb_active"), std::string::npos)
        << std::get<3>(plan[0]);
  }
}

// Exercises the write lock that the runner takes before it reads its bookkeeping. If the record
// were read before the lock, two processes could both find it empty, and the later one would fail
// on tables that already exist.
TEST(Migrations, ProcessesOpeningOneNewDatabaseTogetherAllSucceed) {
  TempDir dir;
  constexpr int kProcesses = 8;
  // The pipe serves as a starting gate. Nothing is ever written to it; the children wait for its
  // end of file.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child closes its inherited write end first. A read reports end of file only when the
    // last write end is gone, so children keeping their copies would hold each other in the read
    // forever.
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)!::read(gate[0], &c, 1);  // returns once the parent closes its end: all start together
      // The pool is opened after the fork, in the child itself, because an SQLite connection must
      // not be carried over into a forked process.
      auto pool = open_db(dir.path());
      // A gtest failure recorded in a child would not reach the parent, so the child prints to
      // stderr and reports through its exit code: 2 for opening, 3 for migrating. It leaves with
      // _exit, which skips the destructors and exit handlers copied from the parent and keeps the
      // child from going on to the next tests.
      if (!pool) {
        std::fprintf(stderr, "open_db: %s\n", pool.error().to_string().c_str());
        ::_exit(2);
      }
      if (auto r = run_migrations(*pool); !r) {
        std::fprintf(stderr, "run_migrations: %s\n", r.error().to_string().c_str());
        ::_exit(3);
      }
      ::_exit(0);
    }
    // Reached in the parent alone, since the child's branch ends in _exit.
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  // Waiting for each child also makes sure that all of them have finished before the dump below is
  // taken.
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // WIFEXITED is false for a child ended by a signal, so a crash counts as a failure too. The
    // printed value is the raw wait status: on Linux an exit code of 2 shows as 512.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  // Success of the children is not enough: the file must also equal the one a single process
  // makes, with one bookkeeping row per version.
  VELLORAN_SQLITE3_CLI(schema, dir.path() / "meta.db", kSchemaQuery);
  EXPECT_EQ(without_cr(schema), kExpectedSchema);
}

// SQLite creates a missing file but not a missing folder, hence code 14, SQLITE_CANTOPEN. The
// message begins with "sqlite error", not "sqlite migration error", which shows that the failure
// came from opening. It also shows that open_db connects at once instead of waiting for the first
// use.
TEST(Migrations, OpenDbNeedsTheFolder) {
  TempDir dir;
  auto pool = open_db(dir.path() / "missing");
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().to_string(), "sqlite error: error returned from database: (code: 14) unable to open database file");
}

// The checksums of shipped migrations: a database migrated by an earlier build records them, and
// any edit of a migration text would make every such database refuse to open.
TEST(Migrations, TextsAreFrozen) {
  // The entry at index i belongs to version i + 1. Each is a SHA-384 in hexadecimal, 96 characters
  // for 48 bytes. A new migration adds an entry at the end; the existing entries stay as they are.
  const char* expected[] = {
      "45fb33c43aad330d29e92ace9ba39fe42ce7a957b44a2853f3dded6ff19272d3a0bcedbd55998a1cf57e5df2e880a79d",
      "cf71c12f76c5c4e96a080b55e24110ee328bbca70caad676bf2001a75ca28f4963c8844be61746568e1f73f05613fff9",
      "2c224b798ba4d175b0435ec1ebfb0e3ab5e474ab657a3e5f87c25ed306c4fb1661b18c28bf362c877d76eef1876b107c",
      "eeb18d8a62be90b9fa111caafda055e21d93172051019e7411261dbf18f71fe62cfa6ff95453e73af9ae91fef1dc87d9",
      "aac7b9328d177bff33eec49708e2e4df5a1bd1a21dba086befbe2d4414333c2a0f2812c732ba9dd97004c15cb4776e61",
      "1c898ccf470b7e42ac9e339df01c90197b002107a4624579f60d74163a06cd2a95084c13bc0508b44fd8525ce3a53658",
      "6489fe96395b278b8186c42425aa00c5a25f740b8b478159895235dcf9db9c2db330e1bae23b6494af86508fd2d02f03",
      "804c906c09962d981240028689b9d2c0c4182c7daed1ff57ac6ca76b709ba3c865410eaf0fbb7b1810680051cb9f7e30",
      "0a71f3c5c848ffc4d79bced65be52748d854d71dd0eedce319c4b973e184bab000c06f5e26dee5ed1332a6297c825b79",
      "85f24cb34018cc51d6cd4c204bc9864e097a324a3b66c2b0106637280ad0385781d09de025c3e46831999efd8ef74c73",
      "4a287ea5df5a160c881f4b76fcb37e001cec5e72539adb151150d30ef3c20018516eba57381ef8bc794458a1a14d22bd",
      "e9e1774c0e10c12cf51fcda1f2c0b6a999640221a9ab0021b7ca3abe758ac4e97906802c0d2d8bf9268b5970ff82f357",
      "a0fede1e205945da9b75e2d4c18fd4cfb7a4984cd07bdbae4d0044ebd851428dee7a5333f31ae22bc2c4aa3e1ebdc40c",
      "f3e56b8184043d0921216e397a47cb95cc8fb0c83e01d7218f3291e8f352ec89b9a20baae0f12e0f6aa07d0f638ad12a",
      "c8e56e770070f609ef60e5fd3f068d6bd6491cd142778a2711fa8e66905510273830a4ed59d8d70e271af7c1752d6606",
  };
  // Fatal, because the loop indexes expected by the position in the list and would read past its
  // end if the list were longer.
  ASSERT_EQ(migrations().size(), std::size(expected));
  for (std::size_t i = 0; i < migrations().size(); ++i) {
    const auto& m = migrations()[i];
    // Versions have to run from 1 without gaps or repeats, which also proves the ascending order
    // the header promises.
    EXPECT_EQ(m.version, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(base::sha384_hex(m.sql), expected[i]) << "migration " << m.version;
    // Every line ends with CR LF.
    std::size_t lf = 0, crlf = 0;
    // Counts all line feeds and those preceded by a carriage return; equal counts mean that no
    // bare LF slipped in. For "a;\r\nb;\n" the counts are 2 and 1, and the check fails. The hash
    // would differ as well, but this names the cause.
    for (std::size_t k = 0; k < m.sql.size(); ++k) {
      if (m.sql[k] == '\n') {
        ++lf;
        // The test of k keeps a line feed at position 0 from reading in front of the text.
        if (k > 0 && m.sql[k - 1] == '\r') ++crlf;
      }
    }
    // Without this, a text with no line ends at all would pass the comparison below as 0 equal to
    // 0.
    EXPECT_GT(lf, 0u);
    EXPECT_EQ(lf, crlf) << "migration " << m.version;
    EXPECT_TRUE(m.sql.ends_with("\r\n"));
  }
}

// The install time and the duration are part of the comparison, so a migration that was applied or
// timed again would show even if the schema came out the same.
TEST(Migrations, RunningAgainChangesNothing) {
  TempDir dir;
  auto pool = migrated(dir);
  auto conn = pool.acquire();
  const std::string rows_sql = "SELECT version, installed_on, execution_time FROM _migrations ORDER BY version";
  const std::string schema_sql = "SELECT name, sql FROM sqlite_master ORDER BY name";
  // The lambdas run the query anew at each call, so the same statements give the state before and
  // after.
  auto rows = [&] { return (*conn)->query<std::int64_t, std::string, std::int64_t>(rows_sql).value(); };
  // sql is optional because SQLite stores NULL there for the indexes it makes itself for primary
  // keys and UNIQUE columns.
  auto schema = [&] { return (*conn)->query<std::string, std::optional<std::string>>(schema_sql).value(); };
  const auto rows_before = rows();
  const auto schema_before = schema();
  // conn is still held here, so the second run works on another connection of the pool, and the
  // comparisons below read what that one committed.
  ASSERT_TRUE(run_migrations(pool));
  EXPECT_EQ(rows(), rows_before);
  EXPECT_EQ(schema(), schema_before);
}

// Each case damages the bookkeeping of a complete database in one way and expects the exact
// refusal. The tables themselves stay intact, which shows that the decision rests on the recorded
// rows alone.
TEST(Migrations, RefusesDatabasesItCannotVouchFor) {
  // The fields are a label for failure output, the SQL that alters the bookkeeping, and the full
  // text of the expected error. The "newer build" case uses 16, one past the last known version,
  // so it has to move on when a migration 16 is added. The "failed rows" case marks 9 and 5 to
  // show that the lower one is reported, whatever the order in the statement.
  struct Case {
    std::string name;
    std::string tamper;
    std::string message;
  } cases[] = {
      {"newer build", "INSERT INTO _migrations VALUES (16, 'future', CURRENT_TIMESTAMP, true, x'00', 1)",
       "sqlite migration error: migration 16 was applied to the database but is unknown to this build"},
      {"changed text", "UPDATE _migrations SET checksum = x'00' WHERE version = 3",
       "sqlite migration error: migration 3 was applied from a different text (checksum mismatch)"},
      {"failed rows", "UPDATE _migrations SET success = false WHERE version IN (9, 5)",
       "sqlite migration error: migration 5 is recorded as failed: the database holds a partially applied "
       "migration"},
  };
  // A new folder for each case keeps one alteration from being met by the next; a failed row, for
  // instance, is reported before a wrong checksum is even looked at.
  for (const auto& c : cases) {
    TempDir dir;
    auto pool = migrated(dir);
    ASSERT_TRUE((*pool.acquire())->execute_batch(c.tamper));
    // The alteration was committed by its own statement, so this run sees it whichever connection
    // it gets.
    auto r = run_migrations(pool);
    ASSERT_FALSE(r) << c.name;
    // The kind is checked apart from the text, since callers can branch on it without parsing a
    // message.
    EXPECT_EQ(r.error().kind, VaultError::Kind::Migrate) << c.name;
    EXPECT_EQ(r.error().to_string(), c.message) << c.name;
  }
}

// Uses a small list of its own, passed straight to the runner, because the real scripts are not
// meant to fail. The second script first creates a table and then fails, so there is something to
// roll back.
TEST(Migrations, AFailingMigrationLeavesNoTrace) {
  TempDir dir;
  auto pool = open_db(dir.path());
  ASSERT_TRUE(pool);
  const Migration list[] = {
      {1, "first", "CREATE TABLE a (x);\r\n"},
      {2, "broken", "CREATE TABLE b (x);\r\nINSERT INTO nowhere VALUES (1);\r\n"},
  };
  auto conn = pool->acquire();
  auto r = apply_migrations(**conn, list);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "sqlite migration error: while applying migration 2: error returned from database: (code: 1) no such "
            "table: nowhere");
  // Version 1 was applied before the failure and must remain recorded, which needs the commit on
  // the runner's error path.
  EXPECT_EQ((*conn)->query<std::int64_t>("SELECT version FROM _migrations").value(), (std::vector<std::int64_t>{1}));
  // Table b was created before the statement that failed. Its absence shows that the savepoint
  // undid the whole script, not just the failing statement.
  EXPECT_EQ((*conn)->query_one<int>("SELECT COUNT(*) FROM sqlite_master WHERE name = 'b'").value(), 0);
  // The connection can be used again by others, so the runner must not leave its outer transaction
  // open after an error.
  EXPECT_FALSE((*conn)->in_transaction());
}

// Stops the real list at two points to put in rows as an older database would hold them, then runs
// the rest. This way the rebuild in migration 12 meets rows from before and after the title column
// was added.
TEST(Migrations, RebuildOfChunkEmbeddingsKeepsEveryRow) {
  TempDir dir;
  auto pool = open_db(dir.path());
  ASSERT_TRUE(pool);
  auto conn = pool->acquire();
  auto& c = **conn;
  // After ten migrations the table exists but has no title column, so h1 is inserted without one.
  ASSERT_TRUE(apply_migrations(c, migrations().first(10)));
  ASSERT_TRUE(c.execute("INSERT INTO chunk_embeddings (content_hash, text, model_version, status, dim, vec, updated_at) "
                        "VALUES ('h1', 'one', 'm', 'active', 2, ?, 5)",
                        db::Blob{1, 2, 3, 4, 5, 6, 7, 8}));
  // The longer list finds the first ten versions recorded with matching hashes, skips them and
  // applies 11 alone. h1 gets the title 'none' there.
  ASSERT_TRUE(apply_migrations(c, migrations().first(11)));
  // h2 leaves out status, dim and vec, so the copy is also tested with a default status and with
  // NULLs.
  ASSERT_TRUE(c.execute("INSERT INTO chunk_embeddings (content_hash, text, model_version, updated_at, title) "
                        "VALUES ('h2', 'two', 'm', 6, 'Plan')"));
  // Before the rebuild, 'failed' is not allowed yet.
  EXPECT_EQ(c.execute("UPDATE chunk_embeddings SET status = 'failed' WHERE content_hash = 'h2'").error().code,
            275);  // SQLITE_CONSTRAINT_CHECK

  // Applies 12 to 15 through another connection while conn is still held. conn has no transaction
  // open, so it does not block the write, and its next query sees the rebuilt table.
  ASSERT_TRUE(run_migrations(*pool));
  using Row = std::tuple<std::string, std::string, std::string, std::string, std::optional<std::int64_t>,
                         std::optional<db::Blob>, std::int64_t, std::string>;
  // dim and vec are read as optionals because they are the nullable columns; h2 has neither.
  auto rows = c.query<std::string, std::string, std::string, std::string, std::optional<std::int64_t>,
                      std::optional<db::Blob>, std::int64_t, std::string>(
                   "SELECT content_hash, text, model_version, status, dim, vec, updated_at, title "
                   "FROM chunk_embeddings ORDER BY content_hash")
                  .value();
  // The vector of h1 must come back byte for byte, and the title 'none' shows that the default
  // from migration 11 was carried over as a value. h2 keeps its own title and its pending status.
  EXPECT_EQ(rows, (std::vector<Row>{
                      {"h1", "one", "m", "active", 2, db::Blob{1, 2, 3, 4, 5, 6, 7, 8}, 5, "none"},
                      {"h2", "two", "m", "pending", std::nullopt, std::nullopt, 6, "Plan"},
                  }));
  // The same update was refused before the rebuild, so its success shows that the new check is in
  // force.
  EXPECT_TRUE(c.execute("UPDATE chunk_embeddings SET status = 'failed' WHERE content_hash = 'h2'"));
  // The rebuilt table still has a check: 'retired' is a status of embeddings_meta, not of this
  // table.
  EXPECT_EQ(c.execute("UPDATE chunk_embeddings SET status = 'retired' WHERE content_hash = 'h2'").error().code, 275);
}

// Follows a note through its life: a second alive note on its path, rows that depend on it, a
// refused delete and one that works. The steps build on each other, so their order matters.
TEST(Migrations, ConstraintsBetweenRows) {
  TempDir dir;
  auto pool = migrated(dir);
  auto conn = pool.acquire();
  auto& c = **conn;
  // An empty optional binds NULL, which makes the note alive; a number makes it soft-deleted. The
  // statement's result is returned unchecked because some callers expect it to fail.
  auto note = [&](const char* id, const char* path, std::optional<std::int64_t> deleted) {
    return c.execute("INSERT INTO notes (id, path, content_hash, deleted_at) VALUES (?, ?, 'h', ?)", id, path, deleted);
  };
  ASSERT_TRUE(note("n1", "a.md", std::nullopt));
  auto dup = note("n2", "a.md", std::nullopt);
  ASSERT_FALSE(dup);
  // 2067 is SQLite's extended code for a broken UNIQUE rule. It comes from idx_notes_path_alive,
  // as the other index on path is not unique.
  EXPECT_EQ(dup.error().to_string(), "error returned from database: (code: 2067) UNIQUE constraint failed: notes.path");
  EXPECT_TRUE(note("n3", "a.md", 100));  // a soft-deleted row beside the alive one
  // A second soft-deleted row on the same path shows that the partial index ignores such rows
  // altogether, rather than allowing one of them.
  EXPECT_TRUE(note("n4", "a.md", 200));

  // Gives n1 one row in each of three dependent tables: two whose foreign key cascades and one,
  // chunks, whose key blocks the delete.
  ASSERT_TRUE(c.execute_batch(
      "INSERT INTO note_aliases VALUES ('n1', 'Alpha', 'alpha');"
      "INSERT INTO note_blocks VALUES ('n1', 'b1', 0);"
      "INSERT INTO chunks (id, note_id, chunk_idx, chunk_type, content_hash, start_line, end_line, start_byte, "
      "end_byte) VALUES ('c1', 'n1', 0, 'paragraph', 'h', 0, 1, 0, 5);"));
  // SQLite checks foreign keys only on connections where that is switched on, so this refusal also
  // proves that the pool's connections have the setting.
  auto orphan = c.execute(
      "INSERT INTO chunks (id, note_id, chunk_idx, chunk_type, content_hash, start_line, end_line, start_byte, "
      "end_byte) VALUES ('c2', 'nobody', 0, 'paragraph', 'h', 0, 1, 0, 5)");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().to_string(), "error returned from database: (code: 787) FOREIGN KEY constraint failed");

  // Chunks hold the note: no delete while they point to it.
  auto refused = c.execute("DELETE FROM notes WHERE id = 'n1'");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 787);  // SQLITE_CONSTRAINT_FOREIGNKEY
  // With the chunk gone nothing blocks the delete any more. The alias and the block still point to
  // n1 at this point, but their keys cascade.
  ASSERT_TRUE(c.execute("DELETE FROM chunks WHERE note_id = 'n1'"));
  ASSERT_TRUE(c.execute("DELETE FROM notes WHERE id = 'n1'"));
  // Both counts are added up, so 0 means that the alias and the block went with the note although
  // no statement deleted them.
  EXPECT_EQ(c.query_one<int>("SELECT (SELECT COUNT(*) FROM note_aliases) + (SELECT COUNT(*) FROM note_blocks)").value(),
            0);

  // 'done' is in neither the first nor the rebuilt list of statuses, so the check refuses it with
  // 275, the code for a broken CHECK.
  EXPECT_EQ(c.execute("INSERT INTO chunk_embeddings (content_hash, text, model_version, status, updated_at) "
                      "VALUES ('x', 't', 'm', 'done', 1)")
                .error()
                .code,
            275);
}

}  // namespace
}  // namespace velloran::core
