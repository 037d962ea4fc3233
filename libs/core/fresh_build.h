// Building the index of a vault from nothing (used by the full scan; not part of the library's
// face). When a scan finds the index empty, every note it indexes is new, and the rows hanging
// off a note depend on nothing but the note itself, and for link targets on the other new notes.
// Those tables are then written on threads of their own, each group into a scratch file beside
// the index, and moved into the index at the end, a group at a time. A move copies every table
// and index in key order, which costs a fraction of placing the keys one at a time; the one
// thread that writes the index meanwhile only writes the full-text rows.
//
// Until the notes are moved in, readers of the index see the full-text rows of the new notes but
// not the notes themselves, so every search leaves them out. A scan of an index without notes
// removes such rows first, and the queued texts with them (a build that fails removes them
// itself).
#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/db.h"
#include "core/error.h"
#include "core/indexer_internal.h"

namespace velloran::core::indexer_detail {

// A note new to the index, as the writers of a fresh build share it.
struct FreshNote {
  std::string id;
  const NoteFile* file = nullptr;
  NoteWork work;  // read, hashed and parsed without error (made_content() is set)
  bool locked = false;  // "state.json" records a lock for its path
  // A piece of a large note's chunks, handed over as they are cut: then only `chunks` counts
  // (and `file`, for the title of the queued texts), and the writer of the notes skips it.
  bool chunks_only = false;
  std::vector<Chunk> chunks;
};

// Whether the index holds no note and no row hanging off one, so that a scan may build it fresh.
base::Result<bool, VaultError> index_is_empty(db::Connection& conn);

// Removes what a fresh build that stopped before its notes were moved in can leave: every
// full-text row and every queued text. Only for an index without notes (and so without chunks),
// where none of these rows belongs to anything.
base::Result<void, VaultError> clear_leftovers(db::Connection& conn);

class FreshBuild {
 public:
  // Empties `dir`, makes one scratch file per group of tables there with the schema that `conn`'s
  // index has, and starts a writer on each.
  static base::Result<std::unique_ptr<FreshBuild>, VaultError> start(db::Connection& conn, std::filesystem::path dir);
  ~FreshBuild();  // stops the writers and removes the scratch files
  FreshBuild(const FreshBuild&) = delete;
  FreshBuild& operator=(const FreshBuild&) = delete;

  // Hands the note to every writer (in runs, so that the writers wake once per run); false once
  // a writer has failed, which finish() then reports.
  bool add(FreshNote note);
  // Hands a piece of a large note's chunks to the writers at once, in a run of its own, so that
  // the pieces waiting for a writer stay few.
  bool add_chunks(FreshNote piece);
  // Hands over the notes added so far and waits until every writer is done with them and they
  // are freed: a caller about to write a large note's full-text row then no longer holds the
  // note's chunks beside it. False once a writer has failed, as for add().
  bool settle();

  // Why finish() stopped, and whether the notes are in the index already (without chunks).
  struct Failure {
    VaultError error;
    bool notes_moved = false;
  };

  // Waits for the writers, which resolve the links among the new notes, and moves the scratch
  // tables into the index on `conn`: the embedding queue, then the notes with their links, tags,
  // aliases and block ids, then the chunks, each in a transaction of its own. After each step
  // the next scan completes the index: queued texts that no chunk has are what maintenance
  // removes and the upsert queues again as they are, and notes without chunks get them from the
  // scan's repair of such notes.
  base::Result<void, Failure> finish(db::Connection& conn);

 private:
  struct Writer;
  explicit FreshBuild(std::filesystem::path dir);
  bool send_run(std::promise<void>* freed = nullptr);  // fulfilled once the run is freed

  std::filesystem::path dir_;
  std::vector<std::unique_ptr<Writer>> writers_;
  std::vector<FreshNote> run_;
};

}  // namespace velloran::core::indexer_detail
