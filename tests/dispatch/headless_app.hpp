// A headless application built by the real start-up, for driving page commands.
#pragma once

#include "support/settings.hpp"
#include "main/startup.hpp"
#include "support/stderr_capture.hpp"
#include "shell/headless.hpp"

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
  explicit HeadlessApp(shell::headless::Options options = {}, const main::BuildSettings& settings = default_settings()) {
    StderrCapture quiet;
    auto prepared = main::prepare(settings, std::make_unique<NoFiles>());
    EXPECT_TRUE(prepared);
    app = std::make_unique<shell::headless::HeadlessApp>(std::move(prepared->builder), std::move(prepared->context),
                                                         std::move(options));
    main = app->add_window("main", "shell://localhost/index.html");
  }

  Answer invoke(std::string command, shell::InvokeBody body, std::string origin = "shell://localhost") {
    std::optional<Answer> answer;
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
    app->pump_until([&] { return answer.has_value(); }, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    EXPECT_TRUE(answer) << "no answer";
    return answer.value_or(Answer{shell::Reply::Kind::error, "no answer"});
  }

  Answer call(std::string command, std::string_view json_args = "{}") {
    auto args = ipc::parse(json_args);
    EXPECT_TRUE(args) << json_args;
    return invoke(std::move(command), shell::InvokeBody(std::move(*args)));
  }

  std::unique_ptr<shell::headless::HeadlessApp> app;
  std::shared_ptr<shell::headless::HeadlessWindow> main;
};

}  // namespace korvo::testing
