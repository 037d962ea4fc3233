/*
 * Checks the agent's registration against a temporary home folder and canned program answers, so
 * the tests run neither "id" nor "launchctl"; xmllint and python3 are run for real to read the
 * plist. FakePrograms keeps the answers and a record of the runs, and AgentFixture joins it with
 * the home and a program path into a LaunchdHost. The host's callbacks point back into the
 * fixture, so the fixture must outlive the host, and answers changed after host() still take
 * effect.
 */
#include "app/commands/launchd_agent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/testing/temp_dir.h"

namespace velloran::app {
namespace {

namespace fs = std::filesystem;
using platform::ProcessOutput;

struct ProgramRun {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const ProgramRun&) const = default;
};

// Stands for "id" and "launchctl": records every run and answers from its table.
struct FakePrograms {
  // The defaults describe a first registration: user 501, nothing loaded yet, so bootout fails,
  // and a bootstrap that succeeds.
  base::Result<ProcessOutput, std::error_code> id = ProcessOutput{true, "501\n", ""};
  base::Result<ProcessOutput, std::error_code> bootout = ProcessOutput{false, "", "Boot-out failed: 3: No such process\n"};
  base::Result<ProcessOutput, std::error_code> bootstrap = ProcessOutput{true, "", ""};
  std::vector<ProgramRun> runs;

  ProcessRunner runner() {
    // The function holds a pointer to this object, which must therefore stay where it is while the
    // runner is in use.
    return [this](const std::string& program, const std::vector<std::string>& args) {
      runs.push_back(ProgramRun{program, args});
      if (program == "id") return id;
      // Whatever is not "id" is taken as launchctl, told apart by its first argument.
      return args.at(0) == "bootout" ? bootout : bootstrap;
    };
  }
};

// Reads the bytes as they are; a file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Decides whether a missing xmllint fails the test or skips it. Only the exact value "true"
// counts.
bool ci() {
  const char* v = std::getenv("CI");
  return v != nullptr && std::string(v) == "true";
}

// Kept apart from the test class so that Failures can build a fresh one for every case.
struct AgentFixture {
  LaunchdHost host() {
    return LaunchdHost{home_.path(), programs_.runner(),
                       [this]() -> base::Result<fs::path, std::error_code> {
                         // exe_ is looked at when the callback runs, so resetting it after host()
                         // works. The home path is copied into the host, so a test must reset that
                         // in the host itself.
                         if (exe_) return *exe_;
                         return base::fail(std::make_error_code(std::errc::no_such_file_or_directory));
                       }};
  }
  fs::path agent() const { return launchd_agent_path(home_.path()); }

  base::testing::TempDir home_;
  FakePrograms programs_;
  std::optional<fs::path> exe_ = fs::path("/Applications/Velloran.app/Contents/MacOS/velloran");
};

class LaunchdAgentTest : public ::testing::Test, protected AgentFixture {};

TEST(LaunchdAgent, LabelAndEscaping) {
  EXPECT_EQ(launchd_label().size(), 21u);
  EXPECT_TRUE(launchd_label().ends_with(".mcp-http"));
  // The "&amp;" in the input is plain text, so its "&" is escaped too; a reader of the XML then
  // gets back exactly what went in.
  EXPECT_EQ(xml_escape("R&D <a> \"q\" 'x' &amp;"), "R&amp;D &lt;a&gt; \"q\" 'x' &amp;amp;");
}

// The agent file as launchd's own readers see it: a well-formed document (xmllint) and a
// property list with the expected values (Python's plistlib).
TEST_F(LaunchdAgentTest, EnablingWritesAPropertyListAndLoadsIt) {
  // The name holds the characters that must be escaped and both kinds of quotes, which must stay.
  const fs::path vault = "/Users/me/R&D <notes> \"q\" 'it'";
  ASSERT_TRUE(set_launchd_autostart(host(), vault, true));

  const std::string text = slurp(agent());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 19);
  EXPECT_TRUE(text.ends_with("</plist>\n"));
  EXPECT_NE(text.find("<string>/Users/me/R&amp;D &lt;notes&gt; \"q\" 'it'</string>"), std::string::npos) << text;
  // The order matters as much as the arguments: the old agent is unloaded before the new one is
  // loaded. The runs are joined with "|" to compare them in one string.
  const std::string want_runs = "launchctl bootout gui/501/" + std::string(launchd_label()) + "|launchctl bootstrap gui/501 " +
                                agent().string();
  std::string runs;
  for (const auto& r : programs_.runs) {
    // The "id" run is checked on its own below, as the first of all runs.
    if (r.program == "id") continue;
    if (!runs.empty()) runs += "|";
    runs += r.program;
    for (const auto& a : r.args) runs += " " + a;
  }
  EXPECT_EQ(runs, want_runs);
  EXPECT_EQ(programs_.runs.front(), (ProgramRun{"id", {"-u"}}));
  EXPECT_TRUE(launchd_autostart_registered(home_.path()));

  int status = -1;
  const std::string lint = base::testing::run_command("xmllint --noout '" + agent().string() + "' 2>&1", &status);
  // 127 is the shell's status for a command it cannot find. Both branches leave the test, so the
  // plistlib check below does not run either.
  if (status == 127) {
    if (ci()) FAIL() << "xmllint missing: run scripts/bootstrap";
    GTEST_SKIP() << "xmllint missing: run scripts/bootstrap";
  }
  EXPECT_EQ(status, 0) << lint;

  // Comparing the whole dictionary makes an extra or missing key fail as well as a wrong value.
  const std::string script =
      "import plistlib, sys\n"
      "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
      "want = {'Label': sys.argv[2], 'ProgramArguments': ['/Applications/Velloran.app/Contents/MacOS/velloran', 'mcp',\n"
      "        '--vault', sys.argv[3], '--http', '0.0.0.0:8787'], 'RunAtLoad': True, 'KeepAlive': True,\n"
      "        'StandardErrorPath': '/tmp/velloran-mcp-http.log'}\n"
      "print('ok' if d == want else repr(d))\n";
  const fs::path py = home_ / "check.py";
  std::ofstream(py) << script;
  // The vault path holds a single quote, so it goes to the shell in double quotes with its own
  // double quotes escaped; the other arguments stand in single quotes.
  const std::string out = base::testing::run_command("python3 '" + py.string() + "' '" + agent().string() + "' '" +
                                                     std::string(launchd_label()) + "' \"/Users/me/R&D <notes> \\\"q\\\" 'it'\" 2>&1");
  EXPECT_EQ(out, "ok\n");
}

TEST_F(LaunchdAgentTest, EnablingAgainReplacesTheAgent) {
  ASSERT_TRUE(set_launchd_autostart(host(), "/vaults/first", true));
  ASSERT_TRUE(set_launchd_autostart(host(), "/vaults/second", true));
  const std::string text = slurp(agent());
  EXPECT_EQ(text.find("/vaults/first"), std::string::npos);
  EXPECT_NE(text.find("<string>/vaults/second</string>"), std::string::npos);
  // Two registrations with a bootout and a bootstrap each. The bootout answer is a failure both
  // times and does not stop them.
  EXPECT_EQ(std::count_if(programs_.runs.begin(), programs_.runs.end(), [](const ProgramRun& r) { return r.program == "launchctl"; }), 4);
}

TEST_F(LaunchdAgentTest, UserId) {
  struct Case {
    base::Result<ProcessOutput, std::error_code> id;
    std::string uid;
  };
  // The 501 rows are the fallback: no output, no number, a sign the unsigned type cannot take,
  // 2^32 as one past the range, a byte that is not UTF-8, and an "id" that cannot be run.
  const Case cases[] = {
      {ProcessOutput{true, " 502 \n", ""}, "502"},
      {ProcessOutput{true, "+42", ""}, "42"},
      {ProcessOutput{false, "77\n", "ignored"}, "77"},  // the exit status is not looked at
      {ProcessOutput{true, "", ""}, "501"},
      {ProcessOutput{true, "abc", ""}, "501"},
      {ProcessOutput{true, "-1", ""}, "501"},
      {ProcessOutput{true, "4294967296", ""}, "501"},
      {ProcessOutput{true, "5\xFF", ""}, "501"},
      {base::fail(std::make_error_code(std::errc::no_such_file_or_directory)), "501"},
  };
  for (const auto& c : cases) {
    programs_.id = c.id;
    programs_.runs.clear();
    // Disabling is the shortest way to see the id: it makes just two runs, and the second carries
    // the id in the service name.
    ASSERT_TRUE(set_launchd_autostart(host(), "/v", false));
    ASSERT_EQ(programs_.runs.size(), 2u);
    EXPECT_EQ(programs_.runs[1], (ProgramRun{"launchctl", {"bootout", "gui/" + c.uid + "/" + std::string(launchd_label())}}))
        << (c.id ? c.id->out : "no id");
  }
}

TEST_F(LaunchdAgentTest, Disabling) {
  EXPECT_TRUE(set_launchd_autostart(host(), "/v", false)) << "nothing registered: bootout fails, no file";
  ASSERT_TRUE(set_launchd_autostart(host(), "/v", true));
  // An error in place of an output means the program could not be started, unlike the default
  // answer, where it ran and failed. The file has to go in both cases.
  programs_.bootout = base::fail(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_TRUE(set_launchd_autostart(host(), "/v", false)) << "launchctl cannot even be run";
  EXPECT_FALSE(fs::exists(agent()));
  EXPECT_FALSE(launchd_autostart_registered(home_.path()));
}

TEST_F(LaunchdAgentTest, Failures) {
  struct Case {
    const char* what;
    std::function<void(AgentFixture&, LaunchdHost&)> arrange;
    IpcError error;
  };
  // Each case breaks one step and leaves those before it working, so the error shows which step
  // stopped the procedure. With a file in place of the agents folder, creating the folder fails
  // silently and the write reports it.
  const Case cases[] = {
      {"no home", [](AgentFixture&, LaunchdHost& h) { h.home.reset(); }, {"Io", "home directory not found", false}},
      {"no program path", [](AgentFixture& t, LaunchdHost&) { t.exe_.reset(); },
       {"Io", "current_exe: No such file or directory (os error 2)", false}},
      {"agents folder is a file",
       [](AgentFixture& t, LaunchdHost&) {
         fs::create_directories(t.home_ / "Library");
         std::ofstream(t.home_ / "Library" / "LaunchAgents") << "x";
       },
       {"Io", "write plist: Not a directory (os error 20)", true}},
      {"launchctl missing",
       [](AgentFixture& t, LaunchdHost&) { t.programs_.bootstrap = base::fail(std::make_error_code(std::errc::permission_denied)); },
       {"Io", "launchctl: Permission denied (os error 13)", true}},
      {"bootstrap refused",
       [](AgentFixture& t, LaunchdHost&) {
         t.programs_.bootstrap = ProcessOutput{false, "", "Bootstrap failed: 5: Input/output error\n"};
       },
       {"Io", "launchctl bootstrap failed: Bootstrap failed: 5: Input/output error\n", true}},
  };
  for (const auto& c : cases) {
    AgentFixture t;
    LaunchdHost h = t.host();
    // arrange comes after host() and may change either the fixture or the host's own copy of the
    // home.
    c.arrange(t, h);
    auto r = set_launchd_autostart(h, "/v", true);
    ASSERT_FALSE(r) << c.what;
    // The comparison takes in the kind and the retriable flag along with the message.
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace velloran::app
