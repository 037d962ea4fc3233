/*
 * Checks the name matcher against the command table from both sides: each table name must lead
 * back to its own row, and slightly altered names may match nothing but themselves.
 */
#include "app/commands/command_names.h"

#include <gtest/gtest.h>

#include "app/commands/table.h"

namespace velloran::app {
namespace {

TEST(CommandNames, EveryTableNameMatchesItsOwnCommand) {
  TypeTable types;
  const auto table = command_registry(types);
  ASSERT_EQ(table.size(), kCommandCount);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto found = match_command(table[i].name);
    ASSERT_TRUE(found.has_value()) << table[i].name;
    // The dispatcher uses the enum value as a row index, so a row out of step with the enum would
    // pass the name checks but fail here.
    EXPECT_EQ(static_cast<std::size_t>(*found), i) << table[i].name;
    EXPECT_EQ(command_name(*found), table[i].name);
  }
}

TEST(CommandNames, NothingElseMatches) {
  TypeTable types;
  const auto table = command_registry(types);
  std::vector<std::string> near;
  for (const auto& c : table) {
    std::string upper = c.name;
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    near.push_back(upper);
    near.push_back(c.name + " ");
    near.push_back(" " + c.name);
    near.push_back(c.name.substr(0, c.name.size() - 1));
    near.push_back(c.name + "s");
    std::string last = c.name;
    // Picking 'y' for a name that ends in 'x' guarantees a change: vault_reset_index becomes
    // vault_reset_indey.
    last.back() = last.back() == 'x' ? 'y' : 'x';
    near.push_back(last);
    near.push_back(std::string(c.name).append(1, '\0'));
  }
  for (const char* other : {"", "p", "pong", "plugin:dialog|open", "vault", "notes_list_", "set_semantic_threshold_x",
                            "aaaaa", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
    near.push_back(other);
  }
  for (const auto& name : near) {
    // A near name may happen to be another command; it may only ever match exactly itself.
    const auto found = match_command(name);
    if (found) {
      EXPECT_EQ(command_name(*found), name);
    }
  }
  EXPECT_FALSE(match_command("Ping").has_value());
  EXPECT_FALSE(match_command("ping ").has_value());
  // The explicit length keeps the NUL as a fifth byte; without it the view would end at "ping" and
  // match.
  EXPECT_FALSE(match_command(std::string_view("ping\0", 5)).has_value());
}

}  // namespace
}  // namespace velloran::app
