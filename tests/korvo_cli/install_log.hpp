// A headless application whose install log a test reads, and the stand-ins it runs.
#pragma once

#include "dispatch/headless_app.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"

#include "korvo_cli/korvo_cli.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvo::testing {

// One event of the install log as the page gets it.
struct LogLine {
  std::string raw;     // the payload as sent
  std::string stream;  // "stdout" or "stderr"; empty for a progress line
  std::string line;
  std::optional<std::uint64_t> seq;
};

// Collects the install log from whatever thread sends it.
class InstallLog {
public:
  void add(std::string_view event, std::string_view payload) {
    if (event != korvo_cli::install_log_event) {
      return;
    }
    auto json = nlohmann::json::parse(payload);
    LogLine line{std::string(payload), json.value("stream", ""), json.at("line").get<std::string>(), std::nullopt};
    if (json.contains("seq")) {
      line.seq = json.at("seq").get<std::uint64_t>();
    }
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }

  std::vector<LogLine> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Every line's text, progress and output alike, in the order sent.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& l : lines()) {
      out.push_back(l.line);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

// The application with its install log, and the resource folder it reports (none when
// empty).
class LoggedApp {
public:
  explicit LoggedApp(std::filesystem::path resources = {}, const main::BuildSettings& settings = default_settings())
      : h(options(log, std::move(resources)), settings) {}

  shell::App& app() { return *h.app; }

  InstallLog log;
  HeadlessApp h;

private:
  static shell::headless::Options options(InstallLog& log, std::filesystem::path resources) {
    shell::headless::Options o;
    o.on_event = [&log](std::string_view event, std::string_view payload) { log.add(event, payload); };
    o.resource_dir = std::move(resources);
    return o;
  }
};

inline std::filesystem::path fake_korvo() { return test_path("KORVO_FAKE_KORVO"); }

// A shell script that stands in for a tool.
inline void write_script(const std::filesystem::path& path, std::string_view body) {
  write_text(path, "#!/bin/sh\n" + std::string(body) + "\n", std::filesystem::perms::owner_all);
}

}  // namespace korvo::testing
