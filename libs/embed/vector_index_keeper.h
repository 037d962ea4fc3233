// Keeps the vector index of one vault holding exactly the active vectors of its index database,
// for a process that searches it. The index is built on a background thread of its own, on
// several threads, never on a caller's; afterwards each caller that finds the stored vectors
// changed brings in a small change itself (the new vectors added, the removed ones marked) and
// hands a large one, or a graph with too many marked points, to a background rebuild. While no
// fitting index exists, callers are answered with nothing and answer from the stored vectors.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/db.h"
#include "core/embed_index.h"
#include "embed/vector_index.h"

namespace velloran::embed {

class VectorIndexKeeper {
 public:
  struct Options {
    // Threads of a build; 0: one per processor.
    unsigned build_threads = 0;
    // The most vectors a caller reads and adds itself; a larger change goes to a rebuild.
    std::size_t caller_limit = 256;
  };

  // What the keeper has done, for diagnostics and tests.
  struct Stats {
    std::uint64_t builds = 0;           // indexes built and installed
    std::uint64_t changes_applied = 0;  // changes brought into the installed index by callers
    std::uint64_t points_added = 0;     // by those changes
    std::uint64_t points_removed = 0;   // by those changes
    std::uint64_t unanswered = 0;       // calls of current() answered with nothing
  };

  explicit VectorIndexKeeper(core::Pool pool, Options options);
  explicit VectorIndexKeeper(core::Pool pool) : VectorIndexKeeper(std::move(pool), Options()) {}
  // Stops a build under way and waits for the background thread.
  ~VectorIndexKeeper();
  VectorIndexKeeper(const VectorIndexKeeper&) = delete;
  VectorIndexKeeper& operator=(const VectorIndexKeeper&) = delete;

  // Starts a build in the background unless one is under way or wanted already.
  void start_build();

  // The index, holding exactly the active vectors that `conn` sees, or nothing: when no index
  // has been built yet, while the stored vectors differ from the index by more than
  // `caller_limit` vectors, or when they cannot be read. A smaller difference is applied here,
  // on the caller's thread, through the caller's connection. Answering nothing starts a build
  // when none is under way. Never waits for a build.
  std::shared_ptr<const VectorIndex> current(core::db::Connection& conn);

  Stats stats() const;
  // Waits until no build is wanted or under way.
  void wait_idle() const;

 private:
  void run(std::stop_token stop);
  void build(std::stop_token stop);
  // Brings the installed index up to date through `conn`; false when it cannot be done here.
  bool catch_up(core::db::Connection& conn);

  core::Pool pool_;
  Options options_;

  // Guards the installed index, its fingerprint, the build flags and the stats. Held only to
  // read or swap them, never across database calls or index changes.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::shared_ptr<VectorIndex> index_;
  core::ActiveFingerprint fingerprint_;  // the state of the stored vectors index_ holds
  bool build_wanted_ = false;
  bool building_ = false;
  Stats stats_;

  // One change of the installed index at a time (callers catching up, and the swap after a
  // build). Lock order: change_ before mu_.
  std::mutex change_;

  std::jthread worker_;  // last: started after, and stopped before, everything above
};

}  // namespace velloran::embed
