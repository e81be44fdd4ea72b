// The about record and the system browser, through the dispatcher.
#include "headless_app.hpp"
#include "support/environment.hpp"

#include "context/context.hpp"

#include "korvo/ipc/json_writer.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace korvo::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder whose "resources" path is handed to the headless app, so
// the about command reads a licence file that the test controls.
class About : public ::testing::Test {
protected:
  // `folder` is declared before `h`, so its path exists when the app is built; the licences
  // directory is created in the body, before any test calls the app.
  About()
      : h(shell::headless::Options{
            .on_event = {}, .answer_dialog = {}, .answer_open = {}, .resource_dir = folder.path() / "resources"}) {
    fs::create_directories(folder.path() / "resources" / "licenses");
  }

  // Creates or truncates the licence file with exactly these bytes, in binary mode so nothing is
  // translated; the stream is a temporary, so the file is flushed and closed before the next
  // statement.
  void write_licence(std::string_view bytes) { std::ofstream(licence, std::ios::binary | std::ios::trunc) << bytes; }

  // The answer expected for a licence text, as JSON ("null" for none).
  static std::string record(std::string_view text_json) {
    // The text is spliced in raw, so callers pass either a JSON string literal or "null"; the
    // version comes from the build context and the single notice is fixed.
    return R"({"version":")" + std::string(context::package_version) +
           R"(","notices":[{"file":"korvo-LICENSE.txt","component":"Korvo","license":"Apache-2.0","text":)" +
           std::string(text_json) + "}]}";
  }

  TempFolder folder;
  HeadlessApp h;
  fs::path licence = folder.path() / "resources" / "licenses" / "korvo-LICENSE.txt";
};

// The second call sees the emptied file, so the text is not cached; an empty file is still
// readable and gives "" rather than null, and neither call writes to stderr.
TEST_F(About, TheLicenceIsReadAfreshAtEveryCall) {
  write_licence("Licensed \"as is\".\n");
  StderrCapture capture;
  EXPECT_EQ(h.call("desktop_about"), ok(record(R"("Licensed \"as is\".\n")")));
  write_licence("");
  EXPECT_EQ(h.call("desktop_about"), ok(record(R"("")")));
  EXPECT_EQ(capture.text(), "");
}

TEST_F(About, AnUnreadableLicenceGivesNullAndOneLine) {
  struct Case {
    std::function<void()> arrange;
    std::string_view line;
  };
  // Each case leaves the licence path in a state the read refuses: the answer still succeeds with
  // a null text, and exactly one line naming the cause goes to stderr. Cases share one fixture and
  // run in order, so later ones first remove what the previous case left; the first finds no file
  // at all.
  for (const auto& c : std::initializer_list<Case>{
           {[] {}, "about: korvo-LICENSE.txt is not readable: No such file or directory (os error 2)\n"},
           {[this] { write_licence("ok \xff\xfe"); },
            "about: korvo-LICENSE.txt is not readable: stream did not contain valid UTF-8\n"},
           {[this] {
              fs::remove(licence);
              fs::create_directory(licence);
            },
            "about: korvo-LICENSE.txt is not readable: Is a directory (os error 21)\n"},
           // A FIFO would block the main thread, a device would never end.
           {[this] {
              fs::remove(licence);
              // Opening a FIFO for reading waits for a writer, so the expected line shows it is
              // refused before any read.
              ASSERT_EQ(::mkfifo(licence.c_str(), 0600), 0);
            },
            "about: korvo-LICENSE.txt is not readable: not a regular file\n"},
           {[this] {
              fs::remove(licence);
              // The check follows the link to an endless device and refuses it as not a regular
              // file.
              fs::create_symlink("/dev/zero", licence);
            },
            "about: korvo-LICENSE.txt is not readable: not a regular file\n"},
           {[this] {
              fs::remove(licence);
              write_licence("");
              // resize_file stretches the empty file to one byte over 16 MiB without writing data,
              // which is enough to trip the size limit.
              fs::resize_file(licence, 16 * 1024 * 1024 + 1);
            },
            "about: korvo-LICENSE.txt is not readable: larger than 16 MiB\n"},
       }) {
    // The capture starts after arrange, so only the call's own output is compared.
    c.arrange();
    StderrCapture capture;
    EXPECT_EQ(h.call("desktop_about"), ok(record("null")));
    EXPECT_EQ(capture.text(), c.line);
  }
}

// Without a resource folder the command fails as a whole with the folder error, rather than
// answering with a null text, and logs nothing.
TEST(AboutWithoutResources, TheResourceFolderErrorIsTheAnswer) {
  HeadlessApp h;
  StderrCapture capture;
  EXPECT_EQ(h.call("desktop_about"), err("resource dir: unknown path"));
  EXPECT_EQ(capture.text(), "");
}

TEST(OpenInBrowser, OnlyWebAddressesReachTheOpenerAsTheyWereSent) {
  HeadlessApp h;
  struct Case {
    std::string_view url;
    std::string_view error;  // empty: opened as sent
  };
  // Accepted URLs include an upper-case scheme and host, surrounding whitespace and a web scheme
  // without slashes; each must reach the opener exactly as sent, neither trimmed nor normalised.
  // The rest fail on their scheme or on parsing.
  for (auto c : std::initializer_list<Case>{
           {"https://example.org/a?b#c", ""},
           {"HTTPS://Example.ORG/A", ""},
           {"  http://example.org/x \t", ""},
           {"http:example.org", ""},
           {"mailto:x@y", "scheme not allowed: mailto"},
           {"file:///etc/passwd", "scheme not allowed: file"},
           {"korvo://auth/callback", "scheme not allowed: korvo"},
           {"javascript:alert(1)", "scheme not allowed: javascript"},
           {"", "invalid URL: relative URL without a base"},
           {"https://", "invalid URL: empty host"},
       }) {
    // `opened` keeps every URL across calls, so it is emptied for each case.
    h.app->opened.clear();
    std::string args = R"({"url":)";
    // append_json_string escapes the URL, so its tab and other characters still form valid JSON.
    ipc::append_json_string(args, c.url);
    args += "}";
    StderrCapture capture;
    if (c.error.empty()) {
      EXPECT_EQ(h.call("open_in_browser", args), ok("null")) << c.url;
      EXPECT_EQ(h.app->opened, std::vector<std::string>{std::string(c.url)});
    } else {
      EXPECT_EQ(h.call("open_in_browser", args), err(std::string(c.error))) << c.url;
      EXPECT_TRUE(h.app->opened.empty()) << c.url;
    }
    EXPECT_EQ(capture.text(), "") << c.url;
  }
  // When the opener reports a failure, its text becomes the command's error unchanged.
  h.app->open_fails = "no application is set to open https links";
  EXPECT_EQ(h.call("open_in_browser", R"({"url":"https://example.org"})"),
            err("no application is set to open https links"));
}

}  // namespace
}  // namespace korvo::testing
