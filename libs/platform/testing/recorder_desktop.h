// Test support: a private desktop on which folders, documents and the addresses http, https,
// mailto and tel open with a recorder, a program that writes the arguments it was started
// with into a file. Files reach it as paths, addresses as they were given.
//
// The desktop's launcher reads the user's folders once per process, so the desktop is made
// once, before the first launch, and lives until the process ends: get() it before anything
// opens a path.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temp_dir.h"

namespace velloran::platform::testing {

class RecorderDesktop {
 public:
  static RecorderDesktop& get() {
    static RecorderDesktop desktop;
    return desktop;
  }

  const std::filesystem::path& root() const { return home_.path(); }

  // The arguments of the recorder's next start, or nullopt when it did not start within `wait`.
  std::optional<std::vector<std::string>> arguments(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    namespace fs = std::filesystem;
    const fs::path out = home_ / "arguments";
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!fs::exists(out)) return std::nullopt;
    std::ifstream in(out, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    in.close();
    fs::remove(out);
    std::vector<std::string> args;
    const std::string text = bytes.str();
    for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
      args.push_back(text.substr(start, end - start));
    }
    return args;
  }

 private:
  RecorderDesktop() {
    namespace fs = std::filesystem;
    const fs::path data = home_ / "data";
    const fs::path config = home_ / "config";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    const fs::path recorder = home_ / "recorder";
    const std::string out = (home_ / "arguments").string();
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << out << ".tmp'\nmv '" << out << ".tmp' '"
                            << out << "'\n";
    fs::permissions(recorder, fs::perms::owner_all);
    std::ofstream(data / "applications" / "recorder-files.desktop")
        << "[Desktop Entry]\nType=Application\nName=Files\nExec=" << recorder.string()
        << " %f\nMimeType=inode/directory;text/plain;application/octet-stream;\n";
    std::ofstream(data / "applications" / "recorder-addresses.desktop")
        << "[Desktop Entry]\nType=Application\nName=Addresses\nExec=" << recorder.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
           "x-scheme-handler/tel;\n";
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\n"
                                               "inode/directory=recorder-files.desktop\n"
                                               "text/plain=recorder-files.desktop\n"
                                               "application/octet-stream=recorder-files.desktop\n"
                                               "x-scheme-handler/http=recorder-addresses.desktop\n"
                                               "x-scheme-handler/https=recorder-addresses.desktop\n"
                                               "x-scheme-handler/mailto=recorder-addresses.desktop\n"
                                               "x-scheme-handler/tel=recorder-addresses.desktop\n";
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // No session bus and no virtual file systems: the launcher works on local files alone.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_ / "no-bus").string()).c_str(), 1);
    ::setenv("GIO_USE_VFS", "local", 1);
  }

  base::testing::TempDir home_;
};

}  // namespace velloran::platform::testing
