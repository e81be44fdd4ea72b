// The updater against the fake update server: the manifest check, and the download that
// is installed only when its signature, key id and version all pass.
#include "updates/updater.hpp"

#include "base/files.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/peak_memory.hpp"
#include "support/run_task.hpp"
#include "updates/fake_server.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace korvo::testing {
namespace {

using updates::InstallType;
using updates::PendingUpdate;
using updates::Updater;
using updates::UpdaterSettings;

std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Every test starts from a fresh temporary folder holding an "apps" folder with the running
// AppImage and a "tmp" folder that TMPDIR points at, so any file an install leaves behind shows up
// in one of them.
class UpdaterTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The fake server is one shared instance whose routes outlive a test, so each test clears them
    // before setting its own.
    server.set_routes(nlohmann::json::object());
    std::filesystem::create_directory(app_dir());
    std::filesystem::create_directory(tmp());
    // The marker text "old program" is what every refused install must leave in place; the mode
    // 0750 is what a successful AppImage install must carry over.
    std::ofstream(appimage()) << "old program";
    ::chmod(appimage().c_str(), 0750);
  }

  // Both paths are under the test's own folder, so nothing of the real machine is touched.
  std::filesystem::path app_dir() const { return folder.path() / "apps"; }
  std::filesystem::path appimage() const { return app_dir() / "Korvo.AppImage"; }

  // Built anew on each call, so changes a test makes to install_type or limits reach the next
  // Updater; the "/x" value is what a package install reports as the program, as the package test
  // expects.
  UpdaterSettings settings() const {
    return UpdaterSettings{{server.endpoint()}, key.public_key(), "0.3.5", install_type, appimage(), "/x", limits};
  }

  // Each check and install gets a new Updater made from the current settings; the EXPECT reports
  // why creation failed.
  Updater updater() {
    auto made = Updater::create(settings(), rt);
    EXPECT_TRUE(made) << made.error();
    return *std::move(made);
  }

  // run_task drives the coroutine on rt and gives back its result.
  std::expected<std::optional<PendingUpdate>, std::string> check() {
    auto u = updater();
    return run_task(rt, u.check());
  }

  std::expected<updates::Installed, std::string> install(PendingUpdate update) {
    auto u = updater();
    return run_task(rt, u.download_and_install(std::move(update)));
  }

  // Serves `manifest` and `file`, and gives the record the check finds.
  PendingUpdate offer(const nlohmann::json& manifest, std::string_view file, int file_status = 200) {
    // The download is always served at /files/update; file_status lets a test make that route fail
    // while the manifest still answers.
    server.set_routes({{std::string(FakeUpdateServer::manifest_path), FakeUpdateServer::body(manifest.dump())},
                       {"/files/update", FakeUpdateServer::body(file, file_status)}});
    // The record is built by hand the way a check would fill it: the manifest's version, the
    // running version "0.3.5", and the same manifest text.
    PendingUpdate update{manifest["version"], "0.3.5", std::nullopt};
    update.manifest = manifest.dump();
    return update;
  }

  // Package folders go to the test's own temporary folder.
  std::filesystem::path tmp() const { return folder.path() / "tmp"; }

  // Declared before tmpdir, since members are set up in declaration order and tmpdir reads
  // folder's path.
  TempFolder folder;
  ScopedEnv tmpdir{"TMPDIR", (folder.path() / "tmp").string()};
  // A reference to the process-wide fake, hence the route reset in SetUp.
  FakeUpdateServer& server = FakeUpdateServer::shared();
  // A fresh key per test, so a signature made in one test never verifies in another.
  TestKey key = TestKey::make();
  InstallType install_type = InstallType::appimage;
  // Default limits, which tests change before the Updater is made.
  updates::UpdateLimits limits;
  runtime::Runtime rt{2, 4};
};

TEST_F(UpdaterTest, TheCheckAsksTheFilledEndpointAndOffersOnlyAHigherVersion) {
  struct Case {
    nlohmann::json route;
    std::optional<std::string> offered;  // the version found; none: nothing offered
  };
  auto manifest = [](std::string_view version) {
    return FakeUpdateServer::body(nlohmann::json{{"version", version}}.dump());
  };
  // A prerelease of a higher version is offered, while 0.3.5-beta ranks below 0.3.5 and is not; a
  // 204 answer means no update and is not an error.
  const Case cases[] = {
      {manifest("0.3.6"), "0.3.6"},      {manifest("1.0.0-rc.1"), "1.0.0-rc.1"}, {manifest("0.3.5"), std::nullopt},
      {manifest("0.3.4"), std::nullopt}, {manifest("0.3.5-beta"), std::nullopt}, {{{"status", 204}}, std::nullopt},
  };
  for (const auto& c : cases) {
    server.set_routes({{std::string(FakeUpdateServer::manifest_path), c.route}});
    auto found = check();
    ASSERT_TRUE(found) << c.route.dump() << ": " << found.error();
    // A version is offered only with the running version recorded beside it.
    if (c.offered) {
      ASSERT_TRUE(*found) << c.route.dump();
      EXPECT_EQ((*found)->version, *c.offered);
      EXPECT_EQ((*found)->current_version, "0.3.5");
    } else {
      EXPECT_FALSE(*found) << c.route.dump();
    }
  }

  // The record keeps the notes, the date and the manifest as the server sent it.
  auto m = server.manifest("0.4.0", "sig");
  // The server's own manifest carries notes and a date, which must come through unchanged.
  server.set_routes({{std::string(FakeUpdateServer::manifest_path), FakeUpdateServer::body(m.dump())}});
  auto found = check();
  ASSERT_TRUE(found && *found);
  // Leading spaces and the trailing newline stay: the notes are not trimmed.
  EXPECT_EQ((*found)->notes, "  Faster.\n");
  EXPECT_EQ((*found)->date, "2026-12-01T00:00:00Z");
  // Compared as parsed JSON, so key order and spacing in the kept text do not matter.
  EXPECT_EQ(nlohmann::json::parse((*found)->manifest), m);
}

TEST_F(UpdaterTest, ACheckFailsOnABadAnswer) {
  // Each bad answer gives its own error, naming the status with its reason phrase or what the body
  // lacks.
  const std::pair<nlohmann::json, std::string> cases[] = {
      {{{"status", 500}}, "the update endpoint answered with status: 500 Internal Server Error"},
      {FakeUpdateServer::body("not json"), "the update manifest is not a JSON object"},
      {FakeUpdateServer::body(R"({"notes":"x"})"), "the update manifest has no version"},
  };
  for (const auto& [route, error] : cases) {
    server.set_routes({{std::string(FakeUpdateServer::manifest_path), route}});
    auto found = check();
    ASSERT_FALSE(found) << route.dump();
    EXPECT_EQ(found.error(), error);
  }
  // No route for the filled path: the endpoint's placeholders were not filled as expected.
  server.set_routes(nlohmann::json::object());
  // With no route the fake answers 404, and that status is reported like any other failure.
  auto found = check();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "the update endpoint answered with status: 404 Not Found");
}

TEST_F(UpdaterTest, AnUnusableKeyOrEndpointFailsConstruction) {
  auto s = settings();
  // A key text that does not decode fails creation without waiting for a check.
  s.pubkey = "key";
  EXPECT_FALSE(Updater::create(s, rt));
  s = settings();
  // Only https endpoints are accepted; the error names the refused URL.
  s.endpoints = {"ftp://127.0.0.1/updates"};
  auto made = Updater::create(s, rt);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "the update endpoint must be an https URL: ftp://127.0.0.1/updates");
}

TEST_F(UpdaterTest, AVerifiedAppImageReplacesTheRunningOneWithItsMode) {
  // Both signature forms must install the same way; the second pass replaces what the first
  // installed.
  for (bool prehashed : {true, false}) {
    const std::string file = prehashed ? "#!/bin/sh\necho new\n" : "#!/bin/sh\necho legacy\n";
    auto installed = install(offer(server.manifest("0.3.6", key.sign(file, prehashed)), file));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed->program, appimage());
    EXPECT_EQ(read_text(appimage()), file);
    struct stat st{};
    ASSERT_EQ(::stat(appimage().c_str(), &st), 0);
    // Masking with 07777 compares all permission bits, so the old file's 0750 must be kept and not
    // a default mode.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    // The app folder holds only the AppImage afterwards: no temporary or backup file is left
    // beside it.
    EXPECT_EQ(entries(app_dir()), std::vector<std::string>{"Korvo.AppImage"});
  }
  // The generic Linux entry serves an AppImage too.
  const std::string file = "generic";
  // The manifest's third argument names the platform entry; the plain linux-x86_64 entry is
  // accepted for an AppImage.
  auto installed = install(offer(server.manifest("0.3.7", key.sign(file), "linux-x86_64"), file));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_text(appimage()), file);
}

TEST_F(UpdaterTest, NothingIsReplacedUnlessEverythingChecksOut) {
  const std::string file = "new program";
  TestKey other = TestKey::make();
  TestKey same_id = TestKey::make();
  // This key passes the key id check, so only the signature check itself can refuse it.
  same_id.id = key.id;  // another key that claims the configured key's id
  // Flipping the lowest bit of the first byte makes an id that differs from the configured one by
  // a single bit.
  std::array<unsigned char, 8> wrong_id = key.id;
  wrong_id[0] ^= 1;
  struct Case {
    std::string what;
    nlohmann::json manifest;
    std::string served;
    std::string error;
  };
  // Each case breaks one thing and keeps the rest valid, so the error names exactly which check
  // refused it.
  const Case cases[] = {
      {"tampered file", server.manifest("0.3.6", key.sign(file)), file + "!",
       "the update's signature does not match its content"},
      {"tampered legacy file", server.manifest("0.3.6", key.sign(file, false)), "new progran",
       "the update's signature does not match its content"},
      {"another key", server.manifest("0.3.6", other.sign(file)), file,
       "the update was signed with another key than the configured one"},
      {"wrong key id", server.manifest("0.3.6", key.sign(file, true, {.key_id = wrong_id})), file,
       "the update was signed with another key than the configured one"},
      {"another key with the key id", server.manifest("0.3.6", same_id.sign(file)), file,
       "the update's signature does not match its content"},
      {"edited trusted comment", server.manifest("0.3.6", key.sign(file, true, {.altered_trusted_comment = true})),
       file, "the update's trusted comment does not match its signature"},
      {"same version", server.manifest("0.3.5", key.sign(file)), file,
       "the update's version 0.3.5 is not higher than the running version 0.3.5"},
      {"older version", server.manifest("0.2.9", key.sign(file)), file,
       "the update's version 0.2.9 is not higher than the running version 0.3.5"},
      {"no entry of its type", server.manifest("0.3.6", key.sign(file), "linux-x86_64-deb"), file,
       "the update manifest has no download for linux-x86_64-appimage"},
      {"garbage signature", server.manifest("0.3.6", "bm90IGEgc2lnbmF0dXJl"), file,
       "the update's signature is not a minisign signature file"},
  };
  for (const auto& c : cases) {
    auto installed = install(offer(c.manifest, c.served));
    ASSERT_FALSE(installed) << c.what;
    EXPECT_EQ(installed.error(), c.error) << c.what;
    // After any refusal the old program is untouched and nothing new sits in the app folder.
    EXPECT_EQ(read_text(appimage()), "old program") << c.what;
    EXPECT_EQ(entries(app_dir()), std::vector<std::string>{"Korvo.AppImage"}) << c.what;
  }
}

TEST_F(UpdaterTest, AFailedDownloadNamesTheStatus) {
  // The manifest and signature are valid; only the download route answers 404.
  auto installed = install(offer(server.manifest("0.3.6", key.sign("x")), "gone", 404));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Download request failed with status: 404 Not Found");
  EXPECT_EQ(read_text(appimage()), "old program");
  EXPECT_EQ(entries(app_dir()), std::vector<std::string>{"Korvo.AppImage"});
}

TEST_F(UpdaterTest, ACopyFromNoPackageOrWithoutItsAppImageIsNotReplaced) {
  auto update = offer(server.manifest("0.3.6", key.sign("x")), "x");
  auto s = settings();
  // With no package type, installing is refused even though the update itself would verify.
  s.install_type = InstallType::none;
  auto u = Updater::create(s, rt);
  ASSERT_TRUE(u);
  auto installed = run_task(rt, u->download_and_install(update));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "this copy of the program was not installed from a package that can be updated");
  s = settings();
  // Without an AppImage path an AppImage install has nothing to replace and is refused.
  s.appimage.reset();
  u = Updater::create(s, rt);
  ASSERT_TRUE(u);
  installed = run_task(rt, u->download_and_install(update));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "APPIMAGE does not name the running AppImage, so it cannot be replaced");
  EXPECT_EQ(read_text(appimage()), "old program");
}

TEST_F(UpdaterTest, ADownloadThatStallsDripsOrNeverEndsFailsAtItsLimit) {
  // A server that sends nothing meets the stall limit whatever the machine's load; one that
  // sends must not meet it between two of its pieces only because a busy machine let the
  // fake write late. So the drips that must never count as a stall come far apart from the
  // limit (a tenth of it), and the endless drip is judged against a stall limit far past the
  // time limit: which of the two ends it does not depend on the fake's pace.
  limits.download_time = std::chrono::seconds(3);
  limits.download_bytes = 1 << 20;
  using Stream = FakeUpdateServer::Stream;
  using std::chrono::milliseconds;
  // A 64 KiB piece sent without end passes 1 MiB after about seventeen pieces.
  const std::string chunk(64 << 10, 'u');
  std::string steady;
  // "abc" fifteen times, 45 bytes, which must equal what the slow but steady stream delivers,
  // since the installed file is compared with it.
  for (int i = 0; i < 15; ++i) {
    steady += "abc";
  }
  struct Case {
    std::string what;
    nlohmann::json route;
    std::string served;  // what the signature is made over
    std::string error;   // empty: installed
    // Cases that give no stall limit use 300 ms; "drips without end" uses one minute so that only
    // the 3 s time limit can end it.
    milliseconds stall = milliseconds(300);
  };
  const Case cases[] = {
      {"no head", FakeUpdateServer::hang(), "x", "Download failed: the server sent nothing for 300 ms"},
      {"stalls after its first bytes", FakeUpdateServer::stream(Stream{"abc", 1, 0, true, 1000}), "x",
       "Download failed: the server sent nothing for 300 ms"},
      {"drips without end", FakeUpdateServer::stream(Stream{"a", std::nullopt, 100}), "x",
       "Download failed: the download took longer than 3 s", std::chrono::minutes(1)},
      {"without end", FakeUpdateServer::stream(Stream{chunk, std::nullopt}), "x",
       "Download failed: the update is larger than 1 MiB"},
      {"announces more than the limit", FakeUpdateServer::stream(Stream{"x", 1, 0, true, (1 << 20) + 1}), "x",
       "Download failed: the update is larger than 1 MiB"},
      // Longer in all than the stall limit: each piece that arrives starts the wait anew.
      {"slow but steady", FakeUpdateServer::stream(Stream{"abc", 15, 100}), steady, "", milliseconds(1000)},
  };
  for (const auto& c : cases) {
    // Set before install, which makes a new Updater that takes the current limits.
    limits.stall = c.stall;
    auto m = server.manifest("0.3.6", key.sign(c.served));
    server.set_routes(
        {{std::string(FakeUpdateServer::manifest_path), FakeUpdateServer::body(m.dump())}, {"/files/update", c.route}});
    // Made by hand because the download route here is a stream, not the plain body that offer
    // serves.
    PendingUpdate update{"0.3.6", "0.3.5", std::nullopt};
    update.manifest = m.dump();
    auto installed = install(update);
    // An empty error marks the one case that must install despite taking longer in all than its
    // stall limit.
    if (c.error.empty()) {
      ASSERT_TRUE(installed) << c.what << ": " << installed.error();
      EXPECT_EQ(read_text(appimage()), c.served) << c.what;
      continue;
    }
    ASSERT_FALSE(installed) << c.what;
    EXPECT_EQ(installed.error(), c.error) << c.what;
    EXPECT_EQ(read_text(appimage()), "old program") << c.what;
    EXPECT_EQ(entries(app_dir()), std::vector<std::string>{"Korvo.AppImage"}) << c.what;
  }
}

TEST_F(UpdaterTest, APackageInstallRunsItsToolOnTheVerifiedFileOnly) {
  const auto log = folder.path() / "pkexec.log";
  const auto copy = folder.path() / "handed";
  // The fake polkit folder comes first in PATH, so its pkexec runs instead of the system's and
  // logs what it is handed.
  ScopedEnv env{{"PATH", (test_path("KORVO_SOURCE_DIR") / "tests/fakes/polkit").string() + ":" + std::getenv("PATH")},
                {"KORVO_FAKE_PKEXEC_LOG", log.string()},
                {"KORVO_FAKE_PKEXEC_COPY", copy.string()}};
  struct Case {
    InstallType type;
    std::string platform;
    std::vector<std::string> command;  // before the file
  };
  const Case cases[] = {
      {InstallType::deb, "linux-x86_64-deb", {"dpkg", "-i"}},
      {InstallType::rpm, "linux-x86_64-rpm", {"rpm", "-U", "--replacepkgs"}},
  };
  for (const auto& c : cases) {
    install_type = c.type;
    const std::string package = "package for " + c.platform;
    auto installed = install(offer(server.manifest("0.3.6", key.sign(package), c.platform), package));
    ASSERT_TRUE(installed) << c.platform << ": " << installed.error();
    // The package tool has put the new program in place of the running one.
    EXPECT_EQ(installed->program, "/x");
    auto command = c.command;
    auto lines = split_lines(read_text(log));
    // The fake logs one line per word of the command and then the path of the file, so the last
    // line is the file.
    ASSERT_EQ(lines.size(), command.size() + 1) << c.platform;
    const std::filesystem::path handed = lines.back();
    lines.pop_back();
    EXPECT_EQ(lines, command);
    // The sealed file of this process, which nothing can change.
    EXPECT_EQ(handed.parent_path(), std::filesystem::path("/proc") / std::to_string(::getpid()) / "fd");
    EXPECT_EQ(read_text(copy), package);
    // The package folders made under TMPDIR are gone once the install ends.
    EXPECT_TRUE(entries(tmp()).empty()) << c.platform;
    // Removed so the next case's log holds only its own lines.
    std::filesystem::remove(log);
  }

  // Another process of the user that swaps the verified file, or writes into it, before
  // the tool reads it changes nothing of what the tool gets.
  {
    // The fake pkexec tries to replace the handed file's content with this text before reading it.
    ScopedEnv tamper{"KORVO_FAKE_PKEXEC_TAMPER", "not the verified package"};
    install_type = InstallType::deb;
    auto installed = install(offer(server.manifest("0.3.6", key.sign("package"), "linux-x86_64-deb"), "package"));
    ASSERT_TRUE(installed) << installed.error();
    // The copy the tool read is still the verified content.
    EXPECT_EQ(read_text(copy), "package");
    std::filesystem::remove(log);
  }

  // A package whose signature fails never reaches the tool.
  install_type = InstallType::deb;
  auto refused = install(offer(server.manifest("0.3.6", key.sign("package"), "linux-x86_64-deb"), "package!"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the update's signature does not match its content");
  // No log means pkexec was never run.
  EXPECT_FALSE(std::filesystem::exists(log));

  // The tool's failure is the install's, with its last line.
  ScopedEnv failing{{"KORVO_FAKE_PKEXEC_STATUS", "1"},
                    {"KORVO_FAKE_PKEXEC_ERROR", "dpkg: error: cannot access archive"}};
  auto failed = install(offer(server.manifest("0.3.6", key.sign("package"), "linux-x86_64-deb"), "package"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the package installer failed with exit status 1: dpkg: error: cannot access archive");
  // The tool did run; its exit status and last error line become the install's error.
  EXPECT_TRUE(std::filesystem::exists(log));
  // The temporary package folders are removed after a failed tool too.
  EXPECT_TRUE(entries(tmp()).empty());
}

// A file of `size` bytes of a pattern that is not one byte over and over.
void write_pattern(const std::filesystem::path& path, std::size_t size) {
  // One 1 MiB block, repeated to fill the file.
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) {
    // Bytes vary with the index both at the low bits and every 512 bytes, so the content is not a
    // single repeated byte.
    block[i] = static_cast<char>((i * 131) ^ (i >> 9));
  }
  std::ofstream out(path, std::ios::binary);
  // The last block is cut to what is left; for 160 MiB that is exactly 160 full blocks.
  for (std::size_t written = 0; written < size; written += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
  }
}

// The signature of a file too large to read into a text, through a mapping of it.
std::string sign_file(const TestKey& key, const std::filesystem::path& path, bool prehashed) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const auto size = std::filesystem::file_size(path);
  // Closing the descriptor after mapping keeps the mapping valid until munmap.
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  EXPECT_NE(mapped, MAP_FAILED);
  // The signature is computed over the mapped bytes, so the file is never copied into a string.
  auto signature = key.sign(std::string_view(static_cast<const char*>(mapped), size), prehashed);
  ::munmap(mapped, size);
  return signature;
}

TEST_F(UpdaterTest, LargeOrEndlessAnswersLeaveMemoryFlat) {
  // Under a sanitizer freed memory is not returned, so peak growth would not show streaming.
  if (!memory_is_measurable) {
    GTEST_SKIP() << "a sanitizer keeps freed memory aside";
  }
  // An endless manifest stops at the program's own limit.
  server.set_routes({{std::string(FakeUpdateServer::manifest_path),
                      FakeUpdateServer::stream({std::string(64 << 10, ' '), std::nullopt})}});
  std::expected<std::optional<PendingUpdate>, std::string> found;
  // An endless manifest must fail at its 1 MiB limit while peak memory grows by less than 64 MiB.
  EXPECT_LT(peak_growth_mib([&] { found = check(); }), 64);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "the update manifest is larger than 1 MiB");

  // A download far larger than what may stay in memory, verified in both forms, and an
  // endless one that stops at its limit.
  constexpr std::size_t size = 160 << 20;
  const auto served = folder.path() / "served";
  write_pattern(served, size);
  // The limit equals the file's size, so a file exactly at the limit is accepted.
  limits.download_bytes = size;
  for (bool prehashed : {true, false}) {
    auto m = server.manifest("0.3.6", sign_file(key, served, prehashed));
    server.set_routes({{std::string(FakeUpdateServer::manifest_path), FakeUpdateServer::body(m.dump())},
                       {"/files/update", FakeUpdateServer::file(served)}});
    PendingUpdate update{"0.3.6", "0.3.5", std::nullopt};
    update.manifest = m.dump();
    std::expected<updates::Installed, std::string> installed;
    // A 160 MiB download with peak growth under 64 MiB can only pass if neither download nor
    // verification holds the whole file in memory.
    double growth = peak_growth_mib([&] { installed = install(update); });
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_LT(growth, 64) << (prehashed ? "prehashed" : "legacy");
    EXPECT_EQ(std::filesystem::file_size(appimage()), size);
  }
  std::filesystem::remove(served);

  // The signature never comes into play: the endless download must stop at the 160 MiB limit
  // first.
  auto m = server.manifest("0.3.6", key.sign("x"));
  server.set_routes({{std::string(FakeUpdateServer::manifest_path), FakeUpdateServer::body(m.dump())},
                     {"/files/update", FakeUpdateServer::stream({std::string(1 << 20, 'e'), std::nullopt})}});
  PendingUpdate update{"0.3.6", "0.3.5", std::nullopt};
  update.manifest = m.dump();
  std::expected<updates::Installed, std::string> installed;
  EXPECT_LT(peak_growth_mib([&] { installed = install(update); }), 64);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Download failed: the update is larger than 160 MiB");
  // The stopped download leaves only the installed AppImage in the app folder.
  EXPECT_EQ(entries(app_dir()), std::vector<std::string>{"Korvo.AppImage"});
}

}  // namespace
}  // namespace korvo::testing
