// A fake of tests/fakes (a Python script) as a child of the test, started through the
// base's child-process facility. The fake prints one line once it listens ("ready", or
// "ready PORT"); the child goes, with its process group, when the object does.
#pragma once

#include "base/child_process.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvo::testing {

class FakeProcess {
public:
  FakeProcess(const std::filesystem::path& script, std::vector<std::string> args) {
    base::Command command;
    const char* python = std::getenv("KORVO_PYTHON");
    command.program = python ? python : "python3";
    command.search_path = true;
    command.args.push_back(script.string());
    command.args.insert(command.args.end(), args.begin(), args.end());
    auto child = base::spawn(command);
    if (!child) {
      ADD_FAILURE() << "the fake " << script.filename() << " does not start: " << child.error();
      return;
    }
    child_.emplace(*std::move(child));
    char c = 0;
    while (::read(child_->out.get(), &c, 1) == 1 && c != '\n') {
      ready_line_ += c;
    }
  }

  // What the fake printed once it listened; empty when it ended first.
  const std::string& ready_line() const { return ready_line_; }

  // The port of a "ready PORT" line, else 0.
  int port() const { return ready_line_.starts_with("ready ") ? std::atoi(ready_line_.c_str() + 6) : 0; }

private:
  std::optional<base::Child> child_;
  std::string ready_line_;
};

}  // namespace korvo::testing
