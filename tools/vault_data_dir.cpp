// Prints the data folder of a vault; with --create also creates it (private to the user), as
// the desktop program does when it first opens the vault.
//
//   vault_data_dir [--create] <vault folder>
#include <cstdio>
#include <string_view>

#include "core/vault.h"
#include "platform/dirs.h"

int main(int argc, char** argv) {
  using namespace velloran;
  bool create = false;
  const char* vault = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--create") {
      create = true;
    } else {
      vault = argv[i];
    }
  }
  if (!vault) {
    std::fputs("usage: vault_data_dir [--create] <vault folder>\n", stderr);
    return 2;
  }
  auto dir = core::vault_data_dir(vault);
  if (!dir) {
    std::fprintf(stderr, "vault_data_dir: %s\n", dir.error().to_string().c_str());
    return 1;
  }
  if (create) {
    if (auto made = platform::create_private_dirs(*dir); !made) {
      std::fprintf(stderr, "vault_data_dir: %s\n", made.error().message().c_str());
      return 1;
    }
  }
  std::printf("%s\n", dir->c_str());
  return 0;
}
