// The daemon records on both decoding paths: each case is read straight from the text
// and from the held value, and written again.
#include <gtest/gtest.h>

#include <string>

#include "korvo/ipc/records.hpp"

namespace korvo::ipc {
namespace {

// One decoding case: the record is looked up by name, its input is decoded on both paths, and each
// result is compared as a string.
struct Case {
  std::string_view record;
  std::string input;
  // "ok " and the record written again, or the error's message.
  std::string expected;
  // For an error read straight from the text: the column it names (line 1), or -1 when
  // only the presence of a position is checked.
  int column = -1;
  // The held path's result when it differs from `expected` (other than by the position).
  std::string held = {};
};

// Success gets an "ok " prefix ahead of the record written again, so a written record can never be
// taken for an error message.
std::string show(const Result<std::string>& r) { return r ? "ok " + *r : r.error().text(); }

// Runs one case on the straight-from-text path first, then on the held path, checking both against
// the same expectation.
void check(const Case& c) {
  SCOPED_TRACE(std::string(c.record) + " " + c.input);
  // Stops this case if the name has no registered record, since both paths below go through it.
  const RecordByName* record = find_record(c.record);
  ASSERT_NE(record, nullptr);
  std::string text = show(record->from_text(c.input));
  if (c.expected.starts_with("ok ")) {
    EXPECT_EQ(text, c.expected);
  } else if (c.column >= 0) {
    EXPECT_EQ(text, c.expected + " at line 1 column " + std::to_string(c.column));
  } else {
    EXPECT_TRUE(text.starts_with(c.expected + " at line 1 column ")) << text;
  }
  // The held path first parses the whole input into a value; its errors carry no position, so
  // `expected`, or the `held` override where the paths disagree, is compared exactly.
  auto held = parse(c.input);
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_EQ(show(record->from_value(*held, HeldMode::buffered)), c.held.empty() ? c.expected : c.held);
}

// Each case runs on its own, so a failure in one does not skip the rest.
void check_all(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    check(c);
  }
}

// The members every hello needs, and that hello written again.
const std::string hello = R"("daemon_version":"1.2.3","ipc_version":7,"cloud_url":"https://c","engine":"available")";
// The written hello has workspaces as [] even when the input left it out, and places it before
// engine, following the record's member order rather than the input's.
const std::string hello_out =
    R"(ok {"daemon_version":"1.2.3","ipc_version":7,"cloud_url":"https://c","workspaces":[],"engine":"available"})";

// Joins two member lists into one object; `more` must not be empty, or the object would end in a
// stray comma.
std::string with(const std::string& members, const std::string& more) { return "{" + members + "," + more + "}"; }

// Null optional members count as absent, unknown members are skipped, and member names are
// case-sensitive, so "Engine" is an unknown member, not a duplicate of engine.
TEST(HelloRecords, OptionalMembersAreLeftOutAndDefaultsWritten) {
  check_all({
      {"HelloInfo", "{" + hello + "}", hello_out},
      {"HelloInfo",
       with(hello, R"("account":null,"auth_state":null,"auth_event":null,"machine_id":null,"engine_detail":null)"),
       hello_out},
      {"HelloInfo", with(hello, R"("extra":{"deep":[1,{"x":null}]},"Engine":"nonsense")"), hello_out},
      {"HelloInfo", with(hello, R"("account":{"cloud_url":"https://a"},"auth_state":"signed_out")"),
       R"(ok {"daemon_version":"1.2.3","ipc_version":7,"cloud_url":"https://c","account":{"cloud_url":"https://a"},)"
       R"("auth_state":"signed_out","workspaces":[],"engine":"available"})"},
      {"HelloInfo",
       R"({"engine_detail":{"sign_in_state":"active","state":"expiring"},"machine_id":"{67E55044-10B1-426F-9247-BB680E5FE0C8}",)"
       R"("workspaces":[{"slug":"w","signed_in":true},{"runners":3,"signed_in":false,"slug":"v"}],)"
       R"("auth_event":{"at":"2026-01-05T11:03:07+02:00","kind":"never-seen-before","seq":4,"account":{"email":"e","cloud_url":"u"}},)"
       R"("engine":"signed_out","cloud_url":"c","ipc_version":6,"daemon_version":"d","auth_state":{"signed_in":null}})",
       R"(ok {"daemon_version":"d","ipc_version":6,"cloud_url":"c","auth_state":"signed_in",)"
       R"("auth_event":{"seq":4,"kind":"never-seen-before","account":{"email":"e","cloud_url":"u"},"at":"2026-01-05T09:03:07Z"},)"
       R"("workspaces":[{"slug":"w","signed_in":true,"runners":0},{"slug":"v","signed_in":false,"runners":3}],)"
       R"("machine_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","engine":"signed_out",)"
       R"("engine_detail":{"state":"expiring","sign_in_state":"active"}})"},
  });
}

// A missing member is reported at the object's closing brace and names the first missing one in
// declaration order. In the first case the brace is character 59, and in the second, where engine
// is also absent, daemon_version is named.
TEST(HelloRecords, MissingAndBadMembersFailTheWholeHello) {
  check_all({
      {"HelloInfo", R"({"daemon_version":"1","ipc_version":7,"engine":"available"})", "missing field `cloud_url`", 59},
      {"HelloInfo", R"({"ipc_version":7,"cloud_url":"c"})", "missing field `daemon_version`", 33},
      {"HelloInfo", with(hello, R"("account":{"user_id":"u"})"), "missing field `cloud_url`"},
      {"HelloInfo", with(hello, R"("workspaces":null)"), "invalid type: null, expected a sequence"},
      {"HelloInfo", with(hello, R"("workspaces":[{"slug":"w"}])"), "missing field `signed_in`"},
      {"HelloInfo", with(hello, R"("auth_state":"SignedIn")"),
       "unknown variant `SignedIn`, expected `signed_in` or `signed_out`"},
      {"HelloInfo", with(hello, R"("auth_event":{"seq":1,"kind":"k"})"), "missing field `at`"},
      {"HelloInfo", with(hello, R"("machine_id":"not-a-uuid")"),
       "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
       "[0-9a-fA-F-], found `n` at 1"},
      {"HelloInfo", R"({"ipc_version":4294967296})", "invalid value: integer `4294967296`, expected u32", 25},
      {"HelloInfo", R"({"ipc_version":-1})", "invalid value: integer `-1`, expected u32", 17},
      {"HelloInfo", with(hello, R"("engine":"available")"), "duplicate field `engine`", 95},
  });
}

// In array form, the length in the message is the index of the first required member that is
// missing, not the count given. Three elements stop before index 8 (engine, as the nine-element
// case shows), because the members before it may be absent; the column is the closing bracket.
TEST(HelloRecords, ArrayFormNamesThePositionOfTheFirstMissingRequiredMember) {
  check_all({
      {"HelloInfo", R"(["d",7,"c"])", "invalid length 8, expected struct HelloInfo with 10 elements", 11},
      {"HelloInfo", R"(["d",7,"c",null,null,null,[],null,"available"])",
       R"(ok {"daemon_version":"d","ipc_version":7,"cloud_url":"c","workspaces":[],"engine":"available"})"},
      {"HelloInfo", R"(["d",7,"c",null,null,null,[],null,"available",null,1])", "trailing characters", 52,
       "invalid length 11, expected 10 elements in sequence"},
      {"HelloAccount", "[]", "invalid length 2, expected struct HelloAccount with 3 elements", 2},
      {"AuthEventInfo", R"([1,"k"])", "invalid length 4, expected struct AuthEventInfo with 5 elements"},
      {"HelloWorkspace", R"(["w",true])", R"(ok {"slug":"w","signed_in":true,"runners":0})"},
      {"HelloWorkspace", R"({"slug":"w","signed_in":true,"runners":null})", "invalid type: null, expected usize"},
  });
}

// uptime_secs holds the largest u64 and must be written back digit for digit.
const std::string daemon = R"("daemon":{"cloud_url":"c","connected":true,"uptime_secs":18446744073709551615})";
const std::string daemon_out = R"("daemon":{"cloud_url":"c","connected":true,"uptime_secs":18446744073709551615})";

// Null optional members are dropped on writing, update gets auto_update_enabled false when absent,
// and the min_required null is not written back. A limit of 65535, the u16 maximum, is accepted.
TEST(StatusRecords, PassEveryMemberThroughInDeclarationOrder) {
  check_all({
      {"StatusSnapshot", "{" + daemon + R"(,"runners":[]})", "ok {" + daemon_out + R"(,"runners":[]})"},
      {"StatusSnapshot",
       R"({"runners":[],"daemon":{"uptime_secs":1,"run_queue":null,"update":null,"connected":false,"cloud_url":"c"}})",
       R"(ok {"daemon":{"cloud_url":"c","connected":false,"uptime_secs":1},"runners":[]})"},
      {"DaemonInfo",
       R"({"cloud_url":"c","connected":true,"uptime_secs":2,"update":{"running_version":"1","min_required":null},)"
       R"("run_queue":{"revision":9,"held":0,"waiting":1,"active":2,"limit":65535,"mode":"m","blocked_reason":null}})",
       R"(ok {"cloud_url":"c","connected":true,"uptime_secs":2,"update":{"running_version":"1","auto_update_enabled":false},)"
       R"("run_queue":{"mode":"m","limit":65535,"active":2,"waiting":1,"held":0,"revision":9}})"},
      {"DaemonInfo", R"(["c",true,3])", R"(ok {"cloud_url":"c","connected":true,"uptime_secs":3})"},
      {"DaemonInfo", R"(["c",true])", "invalid length 2, expected struct DaemonInfo with 5 elements"},
      {"UpdateAdvisory", R"(["1"])", R"(ok {"running_version":"1","auto_update_enabled":false})"},
      {"UpdateAdvisory", "[]", "invalid length 0, expected struct UpdateAdvisory with 5 elements"},
      {"RunQueueSnapshot", R"(["m",1,2,3,4,5,"why"])",
       R"(ok {"mode":"m","limit":1,"active":2,"waiting":3,"held":4,"revision":5,"blocked_reason":"why"})"},
  });
}

TEST(StatusRecords, RefuseMissingNullAndOutOfRangeMembers) {
  // Leaves limit out so that each case below can add its own value with `with`.
  const std::string queue = R"("mode":"m","active":0,"waiting":0,"held":0,"revision":0)";
  check_all({
      {"StatusSnapshot", "{" + daemon + "}", "missing field `runners`"},
      {"StatusSnapshot", "{" + daemon + R"(,"runners":null})", "invalid type: null, expected a sequence"},
      {"DaemonInfo", R"({"connected":true})", "missing field `cloud_url`"},
      {"UpdateAdvisory", R"({"running_version":"1","auto_update_enabled":null})",
       "invalid type: null, expected a boolean"},
      {"RunQueueSnapshot", with(queue, R"("limit":65536)"), "invalid value: integer `65536`, expected u16"},
      {"RunQueueSnapshot", with(queue, R"("limit":-1)"), "invalid value: integer `-1`, expected u16"},
      {"RunQueueSnapshot", with(queue, R"("limit":5.0)"), "invalid type: floating point `5.0`, expected u16"},
      {"RunQueueSnapshot", R"({"mode":"a","limit":1,"mode":"b"})", "duplicate field `mode`", 28},
  });
}

// Upper-case runner id; every expected output has it in lower case.
const std::string runner =
    R"("runner_id":"67E55044-10B1-426F-9247-BB680E5FE0C8","name":"r","status":"busy","approvals_pending":0)";
// Nullable members (current_run, last_heartbeat) are written as null, counters and flags get 0 or
// false, and optional members such as pod_id do not appear at all.
const std::string runner_out =
    R"({"runner_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"r","status":"busy","connected":false,)"
    R"("current_run":null,"approvals_pending":0,"last_heartbeat":null,"consecutive_bootstrap_failures":0,)"
    R"("cloud_deleted_confirmations":0,"workspace_signed_out":false})";

TEST(RunnerRecords, NullableMembersAreWrittenAsNullAndOptionalOnesLeftOut) {
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  check_all({
      {"RunnerStatusSnapshot", "{" + runner + "}", "ok " + runner_out},
      {"RunnerStatusSnapshot",
       with(runner, R"("current_run":null,"last_heartbeat":null,"project_slug":null,"pod_id":null,)"
                    R"("last_session_open":null,"next_retry_at":null,"disconnect_reason":null,"observability":null)"),
       "ok " + runner_out},
      {"RunnerStatusSnapshot", with(runner, R"("status":{"busy":null})"), "duplicate field `status`"},
      {"RunnerStatusSnapshot",
       R"({"status":{"busy":null},"name":"r","runner_id":")" + id +
           R"(","approvals_pending":18446744073709551615,)"
           R"("current_run":{"run_id":")" +
           id +
           R"(","status":"s","started_at":"2026-01-05T09:03:07Z","events":1},)"
           R"("observability":{"turn_count":0},"pod_id":")" +
           id + R"(","consecutive_bootstrap_failures":4294967295})",
       R"(ok {"runner_id":")" + id + R"(","name":"r","pod_id":")" + id +
           R"(","status":"busy","connected":false,)"
           R"("current_run":{"run_id":")" +
           id +
           R"(","thread_id":null,"status":"s","started_at":"2026-01-05T09:03:07Z","events":1},)"
           R"("approvals_pending":18446744073709551615,"last_heartbeat":null,"consecutive_bootstrap_failures":4294967295,)"
           R"("cloud_deleted_confirmations":0,"workspace_signed_out":false,"observability":{"turn_count":0}})"},
      {"RunnerStatusSnapshot", R"([")" + id + R"(","r",null,null,"busy",false,null,0,null])", "ok " + runner_out},
  });
}

TEST(RunnerRecords, RefuseBadMembers) {
  // A run with every member but events, for the CurrentRunSummary case below.
  const std::string run =
      R"("run_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","status":"s","started_at":"2026-01-05T09:03:07Z")";
  check_all({
      {"RunnerStatusSnapshot", with(runner, R"("connected":null)"), "invalid type: null, expected a boolean"},
      {"RunnerStatusSnapshot", with(runner, R"("consecutive_bootstrap_failures":null)"),
       "invalid type: null, expected u32"},
      {"RunnerStatusSnapshot", R"({"runner_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"r","status":"idle"})",
       "missing field `approvals_pending`"},
      {"RunnerStatusSnapshot", R"({"runner_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})", "missing field `name`"},
      {"RunnerStatusSnapshot", R"({"approvals_pending":-1})", "invalid value: integer `-1`, expected usize"},
      {"RunnerStatusSnapshot", R"({"approvals_pending":2.0})", "invalid type: floating point `2.0`, expected usize"},
      {"RunnerStatusSnapshot", R"({"consecutive_bootstrap_failures":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"RunnerStatusSnapshot", R"({"status":{"idle":{}}})", "invalid type: map, expected unit", 18,
       "missing field `runner_id`"},
      {"RunnerStatusSnapshot", R"({"status":"Idle"})",
       "unknown variant `Idle`, expected one of `idle`, `busy`, `reconnecting`, `awaiting_reauth`", 16},
      {"RunnerStatusSnapshot", R"({"current_run":null,"current_run":null})", "duplicate field `current_run`", 33},
      {"RunnerStatusSnapshot", R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","r",null,null,"busy",false,null,0])",
       "invalid length 8, expected struct RunnerStatusSnapshot with 16 elements"},
      {"RunnerStatusSnapshot", R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","r"])",
       "invalid length 4, expected struct RunnerStatusSnapshot with 16 elements"},
      {"CurrentRunSummary", "{" + run + "}", "missing field `events`"},
      {"CurrentRunSummary", R"(["67e55044-10b1-426f-9247-bb680e5fe0c8",null,"s","2026-01-05T09:03:07Z"])",
       "invalid length 4, expected struct CurrentRunSummary with 5 elements"},
  });
}

// Every member may be absent, so {} and [] both write {}. last_exec_command is read but never
// written, and the null cache_read is dropped.
TEST(ObservabilityRecords, EveryMemberIsOptionalAndRawIsWrittenSorted) {
  check_all({
      {"ObservabilitySnapshot", "{}", "ok {}"},
      {"ObservabilitySnapshot", "[]", "ok {}"},
      {"ObservabilitySnapshot", R"({"last_exec_command":{"command":"ls"},"turn_count":0})", R"(ok {"turn_count":0})"},
      {"ObservabilitySnapshot", R"({"tokens":{"total":3,"output":2,"input":1,"cache_read":null}})",
       R"(ok {"tokens":{"input":1,"output":2,"total":3}})"},
      {"TokenUsage", R"({"input":10,"output":4,"total":1,"raw":{"b":[1.50,1e3],"a":7}})",
       R"(ok {"input":10,"output":4,"total":1,"raw":{"a":7,"b":[1.5,1000.0]}})"},
      {"TokenUsage", R"({"input":1,"output":2,"total":3,"raw":null})", R"(ok {"input":1,"output":2,"total":3})"},
      {"TokenUsage", "[1,2]", "invalid length 2, expected struct TokenUsage with 7 elements", 5},
      {"TokenUsage", "[1,2,3]", R"(ok {"input":1,"output":2,"total":3})"},
      {"TokenUsage", R"({"input":1,"input":1})", "duplicate field `input`"},
      {"TokenUsage", R"({"input":1,"total":3})", "missing field `output`"},
      {"ObservabilitySnapshot", R"({"turn_count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"ObservabilitySnapshot", R"({"agent_pid":-1})", "invalid value: integer `-1`, expected u32"},
      {"ObservabilitySnapshot", R"({"tokens":"x"})", R"(invalid type: string "x", expected struct TokenUsage)"},
  });
}

TEST(EngineRecords, WriteOnlyWhatIsPresent) {
  check_all({
      {"EngineStatusInfo",
       R"({"sign_in_state":"never","state":"available","reason_code":null,"paused_by_owner":false})",
       R"(ok {"state":"available","sign_in_state":"never","paused_by_owner":false})"},
      {"EngineStatusInfo", R"(["unavailable",null,"revoked"])",
       R"(ok {"state":"unavailable","sign_in_state":"revoked"})"},
      {"EngineStatusInfo", R"(["unavailable"])", "invalid length 2, expected struct EngineStatusInfo with 10 elements"},
      {"EngineSettings", R"({"task_root":"/t","task_root_is_default":true,"warnings":[]})",
       R"(ok {"task_root":"/t","task_root_is_default":true})"},
      {"EngineSettings", R"({"task_root":"/t","task_root_is_default":true,"warnings":["b","a","b"]})",
       R"(ok {"task_root":"/t","task_root_is_default":true,"warnings":["b","a","b"]})"},
      {"EngineSettings", R"(["/t",false])", R"(ok {"task_root":"/t","task_root_is_default":false})"},
      {"EngineRunnerInfo", R"(["r","67E55044-10B1-426F-9247-BB680E5FE0C8","w","p","/d"])",
       R"(ok {"runner":"r","runner_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","workspace":"w","project":"p","working_dir":"/d"})"},
  });
}

TEST(EngineRecords, RefuseBadMembers) {
  check_all({
      {"EngineStatusInfo", R"({"state":"available"})", "missing field `sign_in_state`"},
      {"EngineStatusInfo", R"({"model":"m"})", "missing field `state`"},
      {"EngineStatusInfo", R"({"state":"paused"})",
       "unknown variant `paused`, expected one of `available`, `signed_out`, `expiring`, `unavailable`"},
      {"EngineStatusInfo", R"({"state":null})", "expected value", 10, "invalid type: null, expected string or map"},
      {"EngineSettings", R"({"task_root":"/t","task_root_is_default":true,"warnings":null})",
       "invalid type: null, expected a sequence"},
      {"EngineRunnerInfo",
       R"({"runner":"r","runner_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","workspace":"w","project":"p"})",
       "missing field `working_dir`"},
      {"EngineRunnerInfo", R"({"runner_id":"67e55044"})",
       "UUID parsing failed: invalid length: expected length 32 for simple format, found 8"},
  });
}

// Every required ApprovalRecord member except the optional runner_id.
const std::string approval = R"("approval_id":"a-1","run_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","kind":"other",)"
                             R"("payload":null,"requested_at":"2026-01-05T09:03:07Z","status":"pending")";

// An absent runner_id is written as the all-zero id and reason and expires_at as null, yet an
// explicit null runner_id is refused.
TEST(RunRecords, NullableMembersAndDefaultsAreAlwaysWritten) {
  check_all({
      {"RunSummary",
       R"({"run_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","status":"s","started_at":"2026-01-05T09:03:07Z","title":null})",
       R"(ok {"run_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","work_item_id":null,"status":"s",)"
       R"("started_at":"2026-01-05T09:03:07Z","ended_at":null,"title":null})"},
      {"ApprovalRecord", "{" + approval + "}",
       R"(ok {"approval_id":"a-1","runner_id":"00000000-0000-0000-0000-000000000000",)"
       R"("run_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","kind":"other","payload":null,"reason":null,)"
       R"("requested_at":"2026-01-05T09:03:07Z","expires_at":null,"status":"pending"})"},
      {"ApprovalRecord", with(approval, R"("runner_id":null)"), "invalid type: null, expected a formatted UUID string"},
      {"ApprovalRecord", R"({"approval_id":"a","run_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","kind":"other"})",
       "missing field `payload`"},
      {"ApprovalRecord", R"(["a"])", "invalid length 2, expected struct ApprovalRecord with 9 elements"},
  });
}

// A status is a bare name or a single-key map. Resolved members come in any order or as a
// three-element array, and are written as a map in declaration order.
TEST(RunRecords, ApprovalStatusTakesNamesOrTheResolvedMembers) {
  const std::string at = R"("2026-01-05T09:03:07Z")";
  check_all({
      {"ApprovalStatus", R"("expired")", R"(ok "expired")"},
      {"ApprovalStatus", R"({"expired":null})", R"(ok "expired")"},
      {"ApprovalStatus", R"({"expired":{}})", "invalid type: map, expected unit", 11, R"(ok "expired")"},
      {"ApprovalStatus", R"({"pending":1})", "invalid type: integer `1`, expected unit", 12},
      {"ApprovalStatus",
       R"({"resolved":{"decided_at":)" + at + R"(,"source":"local","decision":"accept_for_session"}})",
       R"(ok {"resolved":{"decision":"accept_for_session","source":"local","decided_at":)" + at + "}}"},
      {"ApprovalStatus", R"({"resolved":["decline","cloud",)" + at + "]}",
       R"(ok {"resolved":{"decision":"decline","source":"cloud","decided_at":)" + at + "}}"},
      {"ApprovalStatus", R"({"resolved":{"decision":"accept","source":"policy"}})", "missing field `decided_at`"},
      {"ApprovalStatus", R"({"resolved":["accept","local"]})",
       "invalid length 2, expected struct variant ApprovalStatus::Resolved with 3 elements"},
      {"ApprovalStatus", R"({"resolved":5})",
       "invalid type: integer `5`, expected struct variant ApprovalStatus::Resolved", 13,
       "invalid type: integer `5`, expected struct variant"},
      {"ApprovalStatus", R"({"resolved":{"decision":"Accept"}})",
       "unknown variant `Accept`, expected one of `accept`, `decline`, `accept_for_session`"},
      {"ApprovalStatus", R"("unknown")", "unknown variant `unknown`, expected one of `pending`, `resolved`, `expired`"},
      {"ApprovalRecord", with(approval, R"("status":"resolved")"), "duplicate field `status`"},
      {"ApprovalRecord", "{" + approval.substr(0, approval.find(R"("status")")) + R"("status":"resolved"})",
       "invalid type: unit variant, expected struct variant"},
  });
}

// Fields are checked by exact type: a float, a numeric string or a value above the i64 maximum is
// refused for code.
TEST(DoctorAndErrorRecords, EveryMemberIsRequired) {
  check_all({
      {"RpcError", R"({"message":"m"})", "missing field `code`"},
      {"RpcError", R"({"code":-1,"message":"m"})", R"(ok {"code":-1,"message":"m"})"},
      {"RpcError", R"([0,"m"])", R"(ok {"code":0,"message":"m"})"},
      {"RpcError", R"({"code":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {"RpcError", R"({"code":"42"})", R"(invalid type: string "42", expected i64)"},
      {"RpcError", R"({"code":18446744073709551615})", "invalid value: integer `18446744073709551615`, expected i64"},
      {"RpcError", "[1]", "invalid length 1, expected struct RpcError with 2 elements"},
      {"Report", R"({"checks":[],"other":{"checks":1}})", R"(ok {"checks":[]})"},
      {"Report", R"({"checks":[["n",true,"d",false],{"blocker":true,"detail":"","ok":false,"name":"m"}]})",
       R"(ok {"checks":[{"name":"n","ok":true,"detail":"d","blocker":false},{"name":"m","ok":false,"detail":"","blocker":true}]})"},
      {"Report", R"({"checks":[{"name":"n","ok":true,"detail":"d"}]})", "missing field `blocker`"},
      {"Report", R"({"checks":[],"checks":[]})", "duplicate field `checks`"},
      {"Report", "[]", "invalid length 0, expected struct Report with 1 element"},
      {"Report", "[[],[]]", "trailing characters", 5, "invalid length 2, expected 1 element in sequence"},
  });
}

// An unknown member 500 levels deep is skipped when read straight.
TEST(RecordRules, UnknownMembersAreSkippedAtAnyDepthOnlyWhenReadStraight) {
  std::string deep = std::string(500, '[') + std::string(500, ']');
  std::string text = R"({"input":1,"output":2,"total":3,"unknown":)" + deep + "}";
  EXPECT_EQ(show(find_record("TokenUsage")->from_text(text)), R"(ok {"input":1,"output":2,"total":3})");
  // Held content was read whole, unknown members included, so its depth counts.
  EXPECT_EQ(parse(text).error().text(), "recursion limit exceeded at line 1 column 169");
  // Where a value is decoded, the record's own level counts with it.
  std::string raw = R"({"input":1,"output":2,"total":3,"raw":)" + std::string(127, '[');
  EXPECT_EQ(show(find_record("TokenUsage")->from_text(raw)), "recursion limit exceeded at line 1 column 165");
}

// Each registry entry is found by its own name at the same address, and a name outside the
// registry gives null rather than a close match.
TEST(RecordRules, EveryRecordAndEnumHasAName) {
  for (const auto& r : records_by_name()) {
    EXPECT_EQ(find_record(r.name), &r);
  }
  EXPECT_EQ(find_record("Hello"), nullptr);
  check_all({
      {"ApprovalMode", R"({"workspace":null})", R"(ok "workspace")"},
      {"ApprovalDecision", R"("Accept")",
       "unknown variant `Accept`, expected one of `accept`, `decline`, `accept_for_session`"},
      {"ApprovalKind", R"("network_access")", R"(ok "network_access")"},
      {"ApprovalSource", R"("policy")", R"(ok "policy")"},
      {"SignInState", R"("expired")", R"(ok "expired")"},
  });
}

// to_page_result writes a record as its JSON writer does, and the result holds either the text or
// an error string.
TEST(PageResults, RecordsReachThePageAsTheirWritersWriteThem) {
  EngineStatusInfo status;
  status.state = EngineAvailability::expiring;
  status.sign_in_state = SignInState::expiring;
  EXPECT_EQ(to_page_result(status).value(), R"({"state":"expiring","sign_in_state":"expiring"})");

  EngineSettings settings{"/tasks", true, {}};
  EXPECT_EQ(to_page_result(settings).value(), R"({"task_root":"/tasks","task_root_is_default":true})");
  // The byte after the slash is not valid UTF-8, so writing fails with an error instead of
  // producing text.
  settings.task_root = "/tasks/\xfe";
  EXPECT_EQ(to_page_result(settings).error(), "JSON error: path contains invalid UTF-8 characters");

  // Unlike empty EngineSettings warnings, NoticeState's empty lists are all written out.
  NoticeState empty;
  EXPECT_EQ(to_page_result(empty).value(),
            R"({"notices":{"legacy_folders":[],"pod_member_projects":[]},"dismissed":[]})");

  NoticeState state;
  state.notices.legacy_folders = {{"w1", "p1", "/old/a"}, {"w2", "p2", "/old/\"b\""}};
  state.notices.pod_member_projects = {{"runner-1", "w", "p"}};
  state.dismissed = {"folder:/old/c"};
  // The quotes in the path are escaped in the JSON, and list order is kept as assigned.
  EXPECT_EQ(to_page_result(state).value(),
            R"({"notices":{"legacy_folders":[{"workspace":"w1","project":"p1","path":"/old/a"},)"
            R"({"workspace":"w2","project":"p2","path":"/old/\"b\""}],)"
            R"("pod_member_projects":[{"runner_id":"runner-1","workspace":"w","project":"p"}]},)"
            R"("dismissed":["folder:/old/c"]})");
}

}  // namespace
}  // namespace korvo::ipc
