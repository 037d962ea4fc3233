/*
 * Covers the origin check, percent-decoding and the asset protocol, mostly as tables of input and
 * expected answer. The asset cases run against a real temporary tree with a link, a FIFO and a
 * name with a space, because the answer depends on what is on the disk as well as on the URL text.
 * A 200 answer is read to its end through the descriptor it carries.
 */
#include "shell/protocol.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.h"

namespace velloran::shell {
namespace {

TEST(AppPage, OnlyTheApplicationsOwnOriginCounts) {
  struct Case {
    const char* url;
    bool own;
  };
  const Case cases[] = {
      {"velloran://localhost", true},
      {"velloran://localhost/index.html", true},
      {"velloran://localhost/?q=1", true},
      {"velloran://localhost#top", true},
      {"velloran://localhost.evil.example/", false},
      {"velloran://localhost:8080/", false},
      {"velloran://other/", false},
      {"VELLORAN://localhost/", false},
      {"http://localhost/", false},
      {"https://evil.example/velloran://localhost/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_page(c.url), c.own) << c.url;
  EXPECT_EQ(app_page_url("index.html"), "velloran://localhost/index.html");
  EXPECT_EQ(app_page_url("/index.html"), "velloran://localhost/index.html");
}

TEST(PercentDecode, DecodesOrRefuses) {
  EXPECT_EQ(percent_decode("%2Fhome%2Fa%20b.png"), "/home/a b.png");
  // Bytes above 127 pass through as they are; three escapes give the three bytes of one UTF-8
  // character.
  EXPECT_EQ(percent_decode("%e6%97%a5"), "\xe6\x97\xa5");
  EXPECT_EQ(percent_decode("plain"), "plain");
  // "%", "%2" and "a%2" end before two digits are there; "%zz" has two characters that are no
  // digits.
  for (const char* bad : {"%", "%2", "%zz", "a%2"}) EXPECT_EQ(percent_decode(bad), std::nullopt) << bad;
}

// Reads from the descriptor's current position, so a match with the whole content also shows that
// the response was handed over at the file's start. A read error ends the loop like the end of the
// file.
std::string read_all(int fd) {
  std::string out;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(AssetProtocol, ServesReadableFilesAndRefusesTheRest) {
  base::testing::TempDir dir;
  // Scope patterns are matched against canonical paths. If the temporary folder lay behind a link,
  // a pattern built from the plain path would match nothing.
  const std::string root = std::filesystem::canonical(dir.path()).string();
  std::filesystem::create_directories(dir / "images" / "sub");
  std::ofstream(dir / "images" / "cat photo.PNG") << "png bytes";
  std::ofstream(dir / "images" / "notes.bin") << "xyz";
  std::ofstream(dir / "secret.txt") << "secret";
  std::filesystem::create_symlink(dir / "secret.txt", dir / "images" / "link.txt");
  // Nobody writes to this pipe, so a blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((dir / "images" / "pipe").c_str(), 0600), 0);

  const std::vector<std::string> everything = {"**"};
  const std::vector<std::string> images_only = {root + "/images/*"};
  struct Case {
    std::string name;
    std::string url_path;
    std::vector<std::string> deny;
    // Points at one of the two lists above, which must outlive the table.
    const std::vector<std::string>* allow;
    int status;
    std::string content_type;
    std::string body;
  };
  // In the first row "/" and "%2F" decode to two leading slashes, which are reduced to one; its
  // upper-case "PNG" also tests the extension lookup. Refused rows leave type and body empty
  // because those are not compared.
  const std::vector<Case> cases = {
      {"encoded absolute path", "/" + std::string("%2F") + root.substr(1) + "/images/cat%20photo.PNG", {}, &everything,
       200, "image/png", "png bytes"},
      {"plain absolute path", root + "/images/notes.bin", {}, &everything, 200, "application/octet-stream", "xyz"},
      {"query ignored", root + "/images/notes.bin?v=2", {}, &everything, 200, "application/octet-stream", "xyz"},
      {"missing file", root + "/images/none.png", {}, &everything, 404, "", ""},
      {"directory, no listing", root + "/images", {}, &everything, 404, "", ""},
      {"fifo", root + "/images/pipe", {}, &everything, 404, "", ""},
      {"embedded NUL", root + "/secret.txt%00.png", {}, &everything, 400, "", ""},
      {"malformed escape", root + "/images/%zz", {}, &everything, 400, "", ""},
      {"outside a narrow scope", root + "/secret.txt", {}, &images_only, 403, "", ""},
      {"dot-dot out of a narrow scope", root + "/images/../secret.txt", {}, &images_only, 403, "", ""},
      {"link out of a narrow scope", root + "/images/link.txt", {}, &images_only, 403, "", ""},
      {"inside a narrow scope", root + "/images/notes.bin", {}, &images_only, 200, "application/octet-stream", "xyz"},
      {"denied", root + "/images/notes.bin", {"**/*.bin"}, &everything, 403, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AssetResponse r = serve_asset_request(c.url_path, *c.allow, c.deny);
    EXPECT_EQ(r.status, c.status) << r.body;
    // Whatever the answer, a file shown as a page of its own runs no script.
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Security-Policy", "sandbox"}}));
    // A refusal must carry a reason and no open file; the remaining checks apply to 200 only.
    if (c.status != 200) {
      EXPECT_FALSE(r.file);
      EXPECT_FALSE(r.body.empty());
      continue;
    }
    EXPECT_EQ(r.content_type, c.content_type);
    EXPECT_EQ(r.size, c.body.size());
    ASSERT_TRUE(r.file);
    EXPECT_EQ(read_all(r.file.get()), c.body);
  }
}

}  // namespace
}  // namespace velloran::shell
