/*
 * Opens awkwardly named files and folders through a recording desktop and compares the arguments
 * it reports with the path sent, then checks that a missing file, a NUL byte and an unhandled
 * scheme come back as errors.
 */
#include "platform/opener.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/recorder_desktop.h"

namespace velloran::platform {
namespace {

namespace fs = std::filesystem;

using testing::RecorderDesktop;

TEST(Opener, PathReachesTheDefaultApplicationAsOneUnchangedArgument) {
  auto& desktop = RecorderDesktop::get();
  struct Case {
    std::string name;
    bool folder;
  };
  // Names that change if reinterpreted on the way: a shell acts on quotes, "&" and backquotes, and
  // a desktop entry's command line uses %f and %u as field codes.
  const std::vector<Case> cases = {
      {"a \"quoted\" & spaced folder", true},
      {"it's \"mine\" & yours; $(touch pwned) `touch pwned`.txt", false},
      {"  leading and trailing  ", true},
      {"100% %f %u.txt", false},
  };
  for (const auto& c : cases) {
    const fs::path target = desktop.root() / c.name;
    if (c.folder) {
      fs::create_directory(target);
    } else {
      std::ofstream(target) << "text\n";
    }
    ASSERT_TRUE(open_path_with_default_app(target.string()).has_value()) << c.name;
    const auto args = desktop.arguments();
    ASSERT_TRUE(args.has_value()) << c.name << ": the recorder did not start";
    EXPECT_EQ(*args, std::vector<std::string>{target.string()}) << c.name;
  }
  // The name's "touch pwned" is relative, so a shell expanding it would leave the file in its
  // working folder.
  EXPECT_FALSE(fs::exists(desktop.root() / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST(Opener, RefusalsCarryTheSystemsText) {
  auto& desktop = RecorderDesktop::get();
  const auto missing = open_path_with_default_app((desktop.root() / "no such file").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();

  // The length 3 keeps the bytes after the NUL; from the bare literal the string would be just
  // "a".
  const auto nul = open_path_with_default_app(std::string("a\0b", 3));
  EXPECT_FALSE(nul.has_value());

  // No program handles this scheme on the private desktop.
  const auto scheme = open_uri_with_default_app("velloran-unknown-scheme:x");
  EXPECT_FALSE(scheme.has_value());
}

}  // namespace
}  // namespace velloran::platform
