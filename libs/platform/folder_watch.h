// The folder-change watcher: a recursive watch of one folder over inotify, reporting each change
// as an event with a kind and the absolute paths concerned, on the watcher's own thread.
//
// inotify watches single folders, so every folder of the tree gets a watch of its own. A folder
// that appears later gets its watch when its creation is seen, and is then listed once, so that
// whatever was made inside it before the watch existed (mkdir -p a/b/c followed at once by a
// file in c) is reported as created too. The two ends of a rename arrive as one event with both
// paths (old first); a folder renamed inside the tree also reports both paths of every file
// below it. A folder moved out of the tree or deleted loses its watches. When the kernel's event
// queue overflows, the handler gets an error report: changes were lost.
//
// When the user's inotify watch limit is reached, the folders beyond it stay unwatched; one
// warning names the limit and the watcher keeps working for the rest.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"

namespace velloran::platform {

struct FolderEvent {
  enum class Kind { Create, Modify, Remove, Access, Other };
  // Create and Remove use Any, File, Folder, Other; Modify uses Any, Data, Metadata, Name, Other.
  enum class Sub { Any, File, Folder, Data, Metadata, Name, Other };

  Kind kind = Kind::Other;
  Sub sub = Sub::Any;
  std::vector<std::filesystem::path> paths;

  bool operator==(const FolderEvent&) const = default;
};

// Something went wrong while watching (the kernel dropped events); the watcher goes on.
struct FolderWatchError {
  std::string message;
};

using FolderReport = std::variant<FolderEvent, FolderWatchError>;
using FolderHandler = std::function<void(FolderReport)>;

class FolderWatcher {
 public:
  // Creates the watcher and starts its thread; `handler` is called there for every report.
  static base::Result<std::unique_ptr<FolderWatcher>, std::string> create(FolderHandler handler);

  // Watches `root` and every folder below it (links are not followed). Fails when `root` is not
  // a folder that can be watched; the error text is the operating system's.
  base::Result<void, std::string> watch_recursive(const std::filesystem::path& root);

  // The folders watched now (for tests and diagnostics).
  std::size_t watch_count() const;

  // Stops the thread; the handler is not called any more once this returns.
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  struct State;

 private:
  explicit FolderWatcher(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace velloran::platform
