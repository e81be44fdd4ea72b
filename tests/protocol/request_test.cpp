// Request lines byte for byte, for every method, and the one way writing one can fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvo/ipc/request.hpp"

namespace korvo::ipc {
namespace {

// The input is uppercase; every expected line writes the UUID in lowercase.
const Uuid session = Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8").value();
const Uuid message = Uuid::parse("00000000-0000-0000-0000-0000000000ff").value();

// A request and the exact JSON it must produce; to_line adds only the newline.
struct Case {
  Request request;
  std::string line;
};

// Params members follow the declared field order, whatever order the designated initializers give.
TEST(Requests, EveryMethodIsWrittenWithItsParamsInTableOrder) {
  // The cases show that some methods write no "params" key while others write "params":{} when
  // empty. runs_list writes "limit":null but leaves out an absent runner. An empty Value patch is
  // written as null. Enums are written in snake_case. Quotes and newlines inside strings are
  // escaped.
  const std::vector<Case> cases = {
      {Request::make<Method::hello>(), R"({"method":"hello"})"},
      {Request::make<Method::runner_activate_local>({"r"}),
       R"({"method":"runner_activate_local","params":{"runner":"r"}})"},
      {Request::make<Method::runner_reconfigure>({"r", {}}),
       R"({"method":"runner_reconfigure","params":{"runner":"r","changes":{}}})"},
      {Request::make<Method::runner_reconfigure>({"r", {"/home/u/w d"}}),
       R"({"method":"runner_reconfigure","params":{"runner":"r","changes":{"working_dir":"/home/u/w d"}}})"},
      {Request::make<Method::credentials_reload>(), R"({"method":"credentials_reload"})"},
      {Request::make<Method::engine_model_token>(), R"({"method":"engine_model_token"})"},
      {Request::make<Method::engine_status>(), R"({"method":"engine_status"})"},
      {Request::make<Method::engine_set_paused>({true}), R"({"method":"engine_set_paused","params":{"paused":true}})"},
      {Request::make<Method::engine_set_paused>({false}),
       R"({"method":"engine_set_paused","params":{"paused":false}})"},
      {Request::make<Method::engine_runner_add>({"w", "p", {}}),
       R"({"method":"engine_runner_add","params":{"workspace":"w","project":"p"}})"},
      {Request::make<Method::engine_runner_add>({"w", "p", "/x"}),
       R"({"method":"engine_runner_add","params":{"workspace":"w","project":"p","working_dir":"/x"}})"},
      {Request::make<Method::engine_runner_remove>({"r"}),
       R"({"method":"engine_runner_remove","params":{"runner":"r"}})"},
      {Request::make<Method::engine_settings_get>(), R"({"method":"engine_settings_get"})"},
      {Request::make<Method::engine_settings_set>(), R"({"method":"engine_settings_set","params":{}})"},
      {Request::make<Method::engine_settings_set>({"/t"}),
       R"({"method":"engine_settings_set","params":{"task_root":"/t"}})"},
      {Request::make<Method::status_get>(), R"({"method":"status_get"})"},
      {Request::make<Method::status_subscribe>(), R"({"method":"status_subscribe"})"},
      {Request::make<Method::config_get>(), R"({"method":"config_get"})"},
      {Request::make<Method::config_update>({Value(Object{{"a", Value(std::uint64_t{1})}}), {}}),
       R"({"method":"config_update","params":{"patch":{"a":1}}})"},
      {Request::make<Method::config_update>({Value(), "r"}),
       R"({"method":"config_update","params":{"patch":null,"runner":"r"}})"},
      {Request::make<Method::runs_list>({.limit = 200}), R"({"method":"runs_list","params":{"limit":200}})"},
      {Request::make<Method::runs_list>(), R"({"method":"runs_list","params":{"limit":null}})"},
      {Request::make<Method::runs_list>({.runner = "r"}),
       R"({"method":"runs_list","params":{"limit":null,"runner":"r"}})"},
      {Request::make<Method::runs_get>({session, {}}),
       R"({"method":"runs_get","params":{"run_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"}})"},
      {Request::make<Method::approvals_list>(), R"({"method":"approvals_list","params":{}})"},
      {Request::make<Method::approvals_decide>({"a", ApprovalDecision::accept_for_session, "r"}),
       R"({"method":"approvals_decide","params":{"approval_id":"a","decision":"accept_for_session","runner":"r"}})"},
      {Request::make<Method::doctor_run>({"r"}), R"({"method":"doctor_run","params":{"runner":"r"}})"},
      {Request::make<Method::runner_reconnect>(), R"({"method":"runner_reconnect"})"},
      {Request::make<Method::reconnect>(), R"({"method":"reconnect","params":{}})"},
      {Request::make<Method::reconnect>({"r"}), R"({"method":"reconnect","params":{"runner":"r"}})"},
      {Request::make<Method::runner_disconnect>(), R"({"method":"runner_disconnect"})"},
      {Request::make<Method::runner_remove_local>({"r"}),
       R"({"method":"runner_remove_local","params":{"runner":"r"}})"},
      {Request::make<Method::machine_run_limit_set>({65535}),
       R"({"method":"machine_run_limit_set","params":{"limit":65535}})"},
      {Request::make<Method::run_queue_snapshot>(), R"({"method":"run_queue_snapshot"})"},
      {Request::make<Method::session_handoff>({"c\"h\n"}),
       R"({"method":"session_handoff","params":{"challenge":"c\"h\n"}})"},
      {Request::make<Method::chat_warm>({session}),
       R"({"method":"chat_warm","params":{"chat_session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"}})"},
      {Request::make<Method::chat_warm>({session, "r", "", "m", ApprovalMode::full_access, "t", "s"}),
       R"({"method":"chat_warm","params":{"chat_session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","runner":"r",)"
       R"("cwd":"","model":"m","mode":"full_access","local_thread_id":"t","local_session_id":"s"}})"},
      {Request::make<Method::chat_send>({session, message, "hi"}),
       R"({"method":"chat_send","params":{"chat_session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
       R"("message_id":"00000000-0000-0000-0000-0000000000ff","content":"hi"}})"},
      {Request::make<Method::chat_send>({.chat_session_id = session,
                                         .message_id = message,
                                         .content = "",
                                         .cwd = "",
                                         .mode = ApprovalMode::ask,
                                         .local_session_id = "s"}),
       R"({"method":"chat_send","params":{"chat_session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
       R"("message_id":"00000000-0000-0000-0000-0000000000ff","content":"","cwd":"","mode":"ask","local_session_id":"s"}})"},
      {Request::make<Method::chat_cancel>({session, {}, "user"}),
       R"({"method":"chat_cancel","params":{"chat_session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","reason":"user"}})"},
      {Request::make<Method::chat_close>({session, "r", {}}),
       R"({"method":"chat_close","params":{"chat_session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","runner":"r"}})"},
      {Request::make<Method::chat_decide>({session, "a1", ApprovalDecision::decline, {}}),
       R"({"method":"chat_decide","params":{"chat_session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
       R"("local_approval_id":"a1","decision":"decline"}})"},
  };
  // One flag per Method name. Each case marks its method, and the final loop fails for any method
  // without a case, so a new Method needs a case here.
  std::vector<bool> seen(EnumTraits<Method>::names.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A Method value is used directly as an index into the names table.
    seen[static_cast<std::size_t>(c.request.method())] = true;
    EXPECT_EQ(c.request.to_json(), c.line);
    // to_line is to_json followed by exactly one newline.
    EXPECT_EQ(c.request.to_line(), c.line + "\n");
    EXPECT_EQ(c.request.name(), EnumTraits<Method>::names[static_cast<std::size_t>(c.request.method())]);
  }
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i]) << EnumTraits<Method>::names[i] << " has no case";
  }
}

// The working dir of runner_reconfigure, the dir of engine_runner_add and the task root of
// engine_settings_set each pass a UTF-8 check. One bad byte fails the whole line instead of being
// replaced.
TEST(Requests, APathThatIsNotUtf8FailsTheWholeRequest) {
  const std::string bad = "/home/u/\xff\xfe";
  for (const auto& request : {
           Request::make<Method::runner_reconfigure>({"r", {bad}}),
           Request::make<Method::engine_runner_add>({"w", "p", bad}),
           Request::make<Method::engine_settings_set>({bad}),
       }) {
    SCOPED_TRACE(request.name());
    auto line = request.to_line();
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().text(), "path contains invalid UTF-8 characters");
  }
  // Non-ASCII is fine as long as it is UTF-8.
  EXPECT_TRUE(Request::make<Method::runner_reconfigure>({"r", {"/home/\xc3\xa9t\xc3\xa9"}}).to_line());
}

}  // namespace
}  // namespace korvo::ipc
