// A headless application built by the real start-up, for driving page commands.
#pragma once

#include "main/startup.hpp"
#include "shell/headless.hpp"
#include "support/settings.hpp"
#include "support/stderr_capture.hpp"

#include "korvo/ipc/value.hpp"

#include "support/no_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace korvo::testing {

struct Answer {
  shell::Reply::Kind kind;
  std::string text;  // the JSON answer or the error text
  bool operator==(const Answer&) const = default;
};

inline Answer ok(std::string json) { return {shell::Reply::Kind::json, std::move(json)}; }
inline Answer err(std::string text) { return {shell::Reply::Kind::error, std::move(text)}; }

inline void PrintTo(const Answer& a, std::ostream* os) {
  *os << (a.kind == shell::Reply::Kind::error ? "error " : "ok ") << a.text;
}

class HeadlessApp {
public:
  explicit HeadlessApp(shell::headless::Options options = {},
                       const main::BuildSettings& settings = default_settings()) {
    StderrCapture quiet;
    auto prepared = main::prepare(settings, std::make_unique<NoFiles>());
    EXPECT_TRUE(prepared);
    app = std::make_unique<shell::headless::HeadlessApp>(std::move(prepared->builder), std::move(prepared->context),
                                                         std::move(options));
    main = app->add_window("main", "shell://localhost/index.html");
  }

  // Dispatches the command without waiting; its answer lands in `answer` on the main
  // thread (pump_until runs it), which must outlive the command.
  void start(std::string command, shell::InvokeBody body, std::optional<Answer>& answer,
             std::string origin = "shell://localhost") {
    shell::Invoke i;
    i.command = std::move(command);
    i.body = std::move(body);
    i.app = app.get();
    i.webview = main;
    i.webview_label = "main";
    i.origin = std::move(origin);
    i.responder = shell::Responder([this, &answer](shell::Reply r) {
      app->run_on_main([&answer, r = std::move(r)] {
        answer = Answer{r.kind, r.kind == shell::Reply::Kind::error ? r.error : r.json};
      });
    });
    app->dispatch(std::move(i));
  }

  // Waits up to `limit` for the answer of a started command.
  Answer wait(std::optional<Answer>& answer, std::chrono::seconds limit = std::chrono::seconds(30)) {
    app->pump_until([&] { return answer.has_value(); }, std::chrono::steady_clock::now() + limit);
    EXPECT_TRUE(answer) << "no answer";
    return answer.value_or(Answer{shell::Reply::Kind::error, "no answer"});
  }

  // Runs the main-thread work queued so far, and whatever that work queues in turn, until
  // none is left.
  void run_queued() {
    app->pump_until([] { return true; }, std::chrono::steady_clock::now() + std::chrono::seconds(30));
  }

  Answer invoke(std::string command, shell::InvokeBody body, std::string origin = "shell://localhost") {
    std::optional<Answer> answer;
    start(std::move(command), std::move(body), answer, std::move(origin));
    return wait(answer);
  }

  Answer call(std::string command, std::string_view json_args = "{}") {
    return invoke(std::move(command), body(json_args));
  }

  static shell::InvokeBody body(std::string_view json_args) {
    auto args = ipc::parse(json_args);
    EXPECT_TRUE(args) << json_args;
    return shell::InvokeBody(std::move(*args));
  }

  std::unique_ptr<shell::headless::HeadlessApp> app;
  std::shared_ptr<shell::headless::HeadlessWindow> main;
};

}  // namespace korvo::testing
