// The one-line text form of answers and records, as error messages quote them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvo/ipc/response.hpp"

namespace korvo::ipc {
namespace {

using namespace std::string_literals;

// Turns one answer line into its text form, or into "error: " plus the parse error's text, so a
// line that fails to parse shows up as an unequal string in the comparison rather than stopping
// the test.
std::string debug(std::string_view line) {
  auto r = Response::from_json(line);
  return r ? r->text_form() : "error: " + r.error().text();
}

// Fixed id and time shared by the record cases below; `.value()` assumes both parse.
const Uuid id = Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8").value();
// Given in UTC with whole seconds, so every text form below shows it back unchanged with a
// trailing Z.
const Time at = Time::parse_rfc3339("2026-01-05T09:03:07Z").value();

// Records list every member in declaration order: empty optionals show as None, set ones as
// Some(...), and required members show bare.
TEST(TextForm, RecordsShowEveryMemberInTableOrder) {
  // Braced in member order: input, output and total set, then the four optional members left
  // empty.
  EXPECT_EQ(text_form(TokenUsage{10, 4, 14, {}, {}, {}, {}}),
            "TokenUsage { input: 10, output: 4, total: 14, cache_read: None, cache_write: None, reasoning: None, "
            "raw: None }");
  EXPECT_EQ(text_form(ObservabilitySnapshot{}),
            "ObservabilitySnapshot { last_event_at: None, last_event_kind: None, last_event_summary: None, "
            "agent_pid: None, agent_subprocess_alive: None, tokens: None, model: None, turn_count: None, "
            "last_exec_command: None }");
  // The memory-only member shows like any other.
  ObservabilitySnapshot observed;
  observed.agent_pid = 7;
  // Positional: command, cwd, tool_call_id, started_at, completed_at, completed_success; strings
  // inside Some stay quoted, while the required started_at shows without Some.
  observed.last_exec_command = ExecCommandSnapshot{"ls", {}, "t", at, {}, true};
  EXPECT_EQ(text_form(observed),
            "ObservabilitySnapshot { last_event_at: None, last_event_kind: None, last_event_summary: None, "
            "agent_pid: Some(7), agent_subprocess_alive: None, tokens: None, model: None, turn_count: None, "
            "last_exec_command: Some(ExecCommandSnapshot { command: \"ls\", cwd: None, tool_call_id: Some(\"t\"), "
            "started_at: 2026-01-05T09:03:07Z, completed_at: None, completed_success: Some(true) }) }");
  // A default Uuid shows as the all-zero form, an empty JsonText as Null, and the resolved status
  // nests its three members inside `Resolved { ... }`.
  ApprovalRecord approval{"a",
                          Uuid(),
                          id,
                          ApprovalKind::network_access,
                          JsonText(),
                          {},
                          at,
                          at,
                          ApprovalStatus{ApprovalStatus::State::resolved,
                                         {ApprovalDecision::accept_for_session, ApprovalSource::local, at}}};
  EXPECT_EQ(text_form(approval),
            "ApprovalRecord { approval_id: \"a\", runner_id: 00000000-0000-0000-0000-000000000000, run_id: "
            "67e55044-10b1-426f-9247-bb680e5fe0c8, kind: NetworkAccess, payload: Null, reason: None, requested_at: "
            "2026-01-05T09:03:07Z, expires_at: Some(2026-01-05T09:03:07Z), status: Resolved { decision: "
            "AcceptForSession, source: Local, decided_at: 2026-01-05T09:03:07Z } }");
  // Only the state changes; the decision members are still stored but no longer shown, because an
  // expired status shows as its name alone.
  approval.status.state = ApprovalStatus::State::expired;
  EXPECT_TRUE(text_form(approval).ends_with(", status: Expired }"));
  // A default runner snapshot shows connected as false and approvals_pending as 0; find() checks a
  // middle slice because members before and after it are not under test.
  RunnerStatusSnapshot runner;
  runner.status = RunnerStatus::awaiting_reauth;
  EXPECT_TRUE(text_form(runner).find(", status: AwaitingReauth, connected: false, current_run: None, "
                                     "approvals_pending: 0,") != std::string::npos);
}

TEST(TextForm, TextsAreQuotedAndEscapedOntoOneLine) {
  EXPECT_EQ(text_form(RpcError{-1, "a\"b\\c\nd'e\tf\r\0g\x1b\x7f é\xcc\x81 \xe2\x80\x8b"s}),
            "RpcError { code: -1, message: \"a\\\"b\\\\c\\nd'e\\tf\\r\\0g\\u{1b}\\u{7f} é\\u{301} \\u{200b}\" }");
  // Strings are escaped the same way inside lists.
  EXPECT_EQ(text_form(EngineSettings{"/a \"b\"", true, {"w\n"}}),
            R"(EngineSettings { task_root: "/a \"b\"", task_root_is_default: true, warnings: ["w\n"] })");
}

TEST(TextForm, AnyValuesShowTheirJsonKind) {
  // The key "b" appears twice and the later value is the one shown; object keys show sorted,
  // integers show as written, and numbers with a fraction or exponent show as floats, so 1e3
  // becomes Number(1000.0).
  auto value = JsonText::parse(R"({"b":1,"a":[null,true,1.0,-2,"x\ny",{},[]],"b":{"d":1e3,"c":"z"}})").value();
  std::string shown;
  // Appends to `shown` rather than replacing it, so it starts empty here.
  append_text_form(shown, value.view());
  EXPECT_EQ(shown,
            R"(Object {"a": Array [Null, Bool(true), Number(1.0), Number(-2), String("x\ny"), Object {}, Array []], )"
            R"("b": Object {"c": String("z"), "d": Number(1000.0)}})");
}

TEST(TextForm, AnswersShowTheirKindAndData) {
  // Upper-case input; the text forms below show the id in lower case.
  const std::string uuid_in = R"("67E55044-10B1-426F-9247-BB680E5FE0C8")";
  const std::string chat = R"({"chat_session_id":)" + uuid_in;
  struct Case {
    std::string line;
    std::string text;
  };
  // Answers without data show their name alone, most others wrap their data in Name(...), and some
  // show their members directly in `Name { ... }`. The largest u64 revision stays exact, and times
  // given with an offset show converted to Z with their milliseconds kept.
  const std::vector<Case> cases = {
      {R"({"result":"ack"})", "Ack"},
      {R"({"result":"error","data":{"code":-1,"message":"no \"runner\"\n"}})",
       R"(Error(RpcError { code: -1, message: "no \"runner\"\n" }))"},
      {R"({"result":"runs","data":[]})", "Runs([])"},
      {R"({"result":"config","data":{"b":1,"a":true}})", R"(Config(Object {"a": Bool(true), "b": Number(1)}))"},
      {R"({"result":"session_handoff","data":{"code":"c"}})",
       R"(SessionHandoff { code: "c", user_id: None, email: None })"},
      {R"({"result":"status","data":{"daemon":{"cloud_url":"c","connected":true,"uptime_secs":5,"update":null},"runners":[]}})",
       R"(Status(StatusSnapshot { daemon: DaemonInfo { cloud_url: "c", connected: true, uptime_secs: 5, update: None, )"
       R"(run_queue: None }, runners: [] }))"},
      {R"({"result":"status_delta","data":{"daemon":{"cloud_url":"c","connected":true,"uptime_secs":5,)"
       R"("run_queue":{"mode":"m","limit":1,"active":0,"waiting":2,"held":0,"revision":3}},"runners":[]}})",
       R"(StatusDelta(StatusSnapshot { daemon: DaemonInfo { cloud_url: "c", connected: true, uptime_secs: 5, update: )"
       R"(None, run_queue: Some(RunQueueSnapshot { mode: "m", limit: 1, active: 0, waiting: 2, held: 0, revision: 3, )"
       R"(blocked_reason: None }) }, runners: [] }))"},
      {R"({"result":"hello","data":{"daemon_version":"1","ipc_version":2,"cloud_url":"c","engine":"signed_out",)"
       R"("workspaces":[{"slug":"w","signed_in":true}]}})",
       R"(Hello(HelloInfo { daemon_version: "1", ipc_version: 2, cloud_url: "c", account: None, auth_state: None, )"
       R"(auth_event: None, workspaces: [HelloWorkspace { slug: "w", signed_in: true, runners: 0 }], machine_id: None, )"
       R"(engine: SignedOut, engine_detail: None }))"},
      {R"({"result":"engine_settings","data":{"task_root":"/t","task_root_is_default":false}})",
       R"(EngineSettings(EngineSettings { task_root: "/t", task_root_is_default: false, warnings: [] }))"},
      {R"({"result":"doctor","data":{"checks":[]}})", "Doctor(Report { checks: [] })"},
      {R"({"result":"machine_run_limit_result","data":{"limit":4,"revision":18446744073709551615}})",
       "MachineRunLimitResult { limit: 4, revision: 18446744073709551615 }"},
      {R"({"result":"run","data":{"summary":{"run_id":)" + uuid_in +
           R"(,"status":"s","started_at":"2026-01-05T11:03:07.250+02:00"},"events":[1]}})",
       "Run { summary: RunSummary { run_id: 67e55044-10b1-426f-9247-bb680e5fe0c8, work_item_id: None, status: \"s\", "
       "started_at: 2026-01-05T09:03:07.250Z, ended_at: None, title: None }, events: [Number(1)] }"},
      {R"({"result":"chat_event","data":)" + chat + R"(,"bridge_seq":1,"kind":"k","payload":{"b":1,"a":true}}})",
       R"(ChatEvent { chat_session_id: 67e55044-10b1-426f-9247-bb680e5fe0c8, bridge_seq: 1, kind: "k", )"
       R"(payload: Object {"a": Bool(true), "b": Number(1)} })"},
      {R"({"result":"chat_approval_request","data":)" + chat +
           R"(,"local_approval_id":"l","kind":"file_change","payload":null}})",
       R"(ChatApprovalRequest { chat_session_id: 67e55044-10b1-426f-9247-bb680e5fe0c8, local_approval_id: "l", )"
       R"(kind: FileChange, payload: Null, reason: None, expires_at: None })"},
      {R"({"result":"chat_closed","data":)" + chat + R"(,"closed_at":"2026-01-05T11:03:07+02:00"}})",
       "ChatClosed { chat_session_id: 67e55044-10b1-426f-9247-bb680e5fe0c8, closed_at: 2026-01-05T09:03:07Z }"},
  };
  for (const auto& c : cases) {
    // Streaming the input line names the failing case in the test output.
    EXPECT_EQ(debug(c.line), c.text) << c.line;
  }
}

// The text form hides the token while the JSON written from the same answer still holds it, so
// only text meant for messages is redacted.
TEST(TextForm, AModelTokenNeverReachesTheText) {
  std::string line =
      R"({"result":"engine_model_token","data":{"token":"sk-live-123","expires_at":"2026-01-05T09:03:07Z"}})";
  EXPECT_EQ(debug(line), R"(EngineModelToken { token: "<redacted>", expires_at: 2026-01-05T09:03:07Z })");
  // The page's written form is the answer itself.
  EXPECT_NE(Response::from_json(line)->to_json()->find("sk-live-123"), std::string::npos);
}

// An offset of -00:30 moves the time forward 30 minutes to UTC, and the nanosecond fraction
// survives in both the written JSON and the text form.
TEST(TextForm, TimesShowAsTheWrittenFormHasThem) {
  std::string line = R"({"result":"chat_failed","data":{"chat_session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
                     R"("code":"c","detail":"d","failed_at":"2026-01-05T09:03:07.000000001-00:30"}})";
  auto response = Response::from_json(line);
  ASSERT_TRUE(response);
  // to_json() returns a wrapper that is dereferenced to reach the string it holds.
  EXPECT_NE(response->to_json()->find(R"("failed_at":"2026-01-05T09:33:07.000000001Z")"), std::string::npos);
  EXPECT_EQ(response->text_form(), R"(ChatFailed { chat_session_id: 67e55044-10b1-426f-9247-bb680e5fe0c8, code: "c", )"
                                   R"(detail: Some("d"), failed_at: 2026-01-05T09:33:07.000000001Z })");
}

}  // namespace
}  // namespace korvo::ipc
