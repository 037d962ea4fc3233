// The velloran program: the desktop application, or with the first argument "mcp" the MCP
// server over one vault.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fputs("velloran: the desktop program is not part of this build yet\n", stderr);
  return 2;
}
