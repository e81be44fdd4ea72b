// The fake update server (tests/fakes/fake_update_server.py) as a child of the test, with
// its routes in a file that each case rewrites.
#pragma once

#include "support/environment.hpp"
#include "support/fake_process.hpp"
#include "updates/minisign_signer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace korvo::testing {

class FakeUpdateServer {
public:
  explicit FakeUpdateServer(std::filesystem::path folder)
      : routes_path_(folder / "routes.json"),
        log_path_(folder / "requests.log"),
        connections_path_(folder / "connections.log") {
    set_routes(nlohmann::json::object());
    fake_.emplace(test_path("KORVO_SOURCE_DIR") / "tests/fakes/fake_update_server.py",
                  std::vector<std::string>{"--routes", routes_path_.string(), "--log", log_path_.string(),
                                           "--connections", connections_path_.string()});
    EXPECT_TRUE(fake_->ready_line().starts_with("ready ")) << fake_->ready_line();
    port_ = fake_->port();
  }

  // One server for the whole test program (each start costs the interpreter's start-up);
  // it goes when the program ends.
  static FakeUpdateServer& shared() {
    static TempFolder folder;
    static FakeUpdateServer server(folder.path());
    return server;
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The manifest's address for version 0.3.5 on this machine.
  static constexpr std::string_view manifest_path = "/api/desktop/updates/linux-x86_64/0.3.5/";
  std::string endpoint() const { return base() + "/api/desktop/updates/{{target}}-{{arch}}/{{current_version}}/"; }

  void set_routes(const nlohmann::json& routes) {
    auto temp = routes_path_;
    temp += ".new";
    std::ofstream(temp) << routes.dump();
    std::filesystem::rename(temp, routes_path_);
  }

  // The paths asked for so far, in order.
  std::vector<std::string> requested() const {
    std::vector<std::string> paths;
    std::ifstream in(log_path_);
    for (std::string line; std::getline(in, line);) {
      paths.push_back(line);
    }
    return paths;
  }

  // How many connections clients have opened so far.
  std::size_t connections() const {
    std::ifstream in(connections_path_);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) {
      ++n;
    }
    return n;
  }

  static nlohmann::json body(std::string_view bytes, int status = 200) {
    return {{"status", status}, {"body_b64", to_base64(bytes)}};
  }

  // `chunk` `count` times (none: without end) with `pause_ms` between chunks; the body
  // then ends, or the connection stays open without a byte more (`hang`).
  struct Stream {
    std::string chunk;
    std::optional<int> count;
    int pause_ms = 0;
    bool hang = false;
    std::optional<std::uint64_t> content_length;  // none: announced by no header
  };
  static nlohmann::json stream(const Stream& s) {
    nlohmann::json spec = {{"chunk_b64", to_base64(s.chunk)},
                           {"count", s.count ? nlohmann::json(*s.count) : nlohmann::json(nullptr)},
                           {"pause_ms", s.pause_ms}};
    if (s.hang) {
      spec["then"] = "hang";
    }
    if (s.content_length) {
      spec["content_length"] = *s.content_length;
    }
    return {{"stream", spec}};
  }
  // No answer at all until the client goes.
  static nlohmann::json hang() { return {{"hang", true}}; }
  // The bytes of a file, read as they are sent.
  static nlohmann::json file(const std::filesystem::path& path) { return {{"file", path.string()}}; }

  // A manifest offering `version` with one platform entry under `platform` (none: no
  // "platforms" at all), pointing at /files/update.
  nlohmann::json manifest(std::string_view version, const std::string& signature,
                          std::optional<std::string> platform = "linux-x86_64-appimage") const {
    nlohmann::json m = {{"version", version}, {"notes", "  Faster.\n"}, {"pub_date", "2026-12-01T00:00:00Z"}};
    if (platform) {
      m["platforms"] = {{*platform, {{"url", base() + "/files/update"}, {"signature", signature}}}};
    }
    return m;
  }

private:
  std::filesystem::path routes_path_;
  std::filesystem::path log_path_;
  std::filesystem::path connections_path_;
  std::optional<FakeProcess> fake_;  // after the routes file, which it reads
  int port_ = 0;
};

}  // namespace korvo::testing
