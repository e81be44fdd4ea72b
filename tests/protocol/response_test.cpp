// Answer lines of every kind in both member orders and in the array form, the errors of
// the envelope and of the data with their places, and the form written for the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvo/ipc/response.hpp"

namespace korvo::ipc {
namespace {

// Input UUIDs are uppercase; written answers carry them in lowercase.
const std::string uuid_in = R"("67E55044-10B1-426F-9247-BB680E5FE0C8")";
const std::string uuid = R"("67e55044-10b1-426f-9247-bb680e5fe0c8")";
// The input carries a +02:00 offset; written answers give the same instant in UTC with "Z", so
// 11:03:07 becomes 09:03:07.
const std::string time_in = R"("2026-01-05T11:03:07+02:00")";
const std::string time = R"("2026-01-05T09:03:07Z")";

// Turns a decode result into one string: the error text, the rewritten JSON, or "unwritable: "
// with the write error. One comparison thus covers all three outcomes.
std::string show(const Result<Response>& r) {
  if (!r) {
    return r.error().text();
  }
  auto json = r->to_json();
  return json ? *json : "unwritable: " + json.error().text();
}

// "result" comes first, so the kind is known before the data is read.
std::string result_first(std::string_view kind, std::string_view data) {
  return R"({"result":")" + std::string(kind) + R"(","data":)" + std::string(data) + "}";
}

// "data" comes before "result", so the data must be held until the kind is known.
std::string data_first(std::string_view kind, std::string_view data) {
  return R"({"data":)" + std::string(data) + R"(,"result":")" + std::string(kind) + R"("})";
}

// The two-element array form: the kind, then the data.
std::string array_form(std::string_view kind, std::string_view data) {
  return R"([")" + std::string(kind) + R"(",)" + std::string(data) + "]";
}

// Also reused by the data-fault cases, where written holds the expected error message instead.
struct KindCase {
  std::string_view kind;
  std::string data;
  // The data as the page receives it.
  std::string written;
};

// Each kind is decoded result-first, then its name and written form are checked. Every other form,
// including the written output itself, must then decode to an equal Response, so writing must read
// back unchanged.
TEST(Responses, EveryKindDecodesAlikeInEitherMemberOrderAndInTheArrayForm) {
  // The written forms show: object keys in payloads and config sorted, a repeated key keeping its
  // last value, and numbers normalized (1.50 to 1.5, 1e3 to 1000.0). Unknown members such as
  // "extra" are dropped, and members follow the declared order. The object-form kind
  // {"file_change":null} is written as a string. Whether a missing optional member appears as null
  // or is left out differs by field. The positional hello form may stop after nine of its ten
  // elements.
  const std::vector<KindCase> cases = {
      {"hello",
       R"({"daemon_version":"1.2.3","ipc_version":7,"cloud_url":"https://c","account":{"user_id":"u","email":null,)"
       R"("cloud_url":"https://c"},"auth_state":"signed_in","workspaces":[{"slug":"w","signed_in":true}],"machine_id":)" +
           uuid_in +
           R"(,"engine":"available","engine_detail":{"state":"expiring","sign_in_state":"active","model":"m"}})",
       R"({"daemon_version":"1.2.3","ipc_version":7,"cloud_url":"https://c","account":{"user_id":"u","cloud_url":"https://c"},)"
       R"("auth_state":"signed_in","workspaces":[{"slug":"w","signed_in":true,"runners":0}],"machine_id":)" +
           uuid +
           R"(,"engine":"available","engine_detail":{"state":"expiring","sign_in_state":"active","model":"m"}})"},
      {"hello", R"(["d",1,"c",null,null,null,[],null,"signed_out"])",
       R"({"daemon_version":"d","ipc_version":1,"cloud_url":"c","workspaces":[],"engine":"signed_out"})"},
      {"engine_model_token", R"({"expires_at":)" + time_in + R"(,"token":"secret-1"})",
       R"({"token":"secret-1","expires_at":)" + time + "}"},
      {"engine_status", R"({"sign_in_state":"expired","state":"unavailable","reason_code":null})",
       R"({"state":"unavailable","sign_in_state":"expired"})"},
      {"engine_runner_added",
       R"({"runner":"r","runner_id":)" + uuid_in + R"(,"workspace":"w","project":"p","working_dir":"/w"})",
       R"({"runner":"r","runner_id":)" + uuid + R"(,"workspace":"w","project":"p","working_dir":"/w"})"},
      {"engine_settings", R"({"task_root":"/t","task_root_is_default":true,"warnings":[]})",
       R"({"task_root":"/t","task_root_is_default":true})"},
      {"status", R"({"runners":[],"daemon":{"cloud_url":"c","connected":true,"uptime_secs":5}})",
       R"({"daemon":{"cloud_url":"c","connected":true,"uptime_secs":5},"runners":[]})"},
      {"config", R"({"b":1,"a":[null,1.50,1e3],"b":{"y":2,"x":-1}})", R"({"a":[null,1.5,1000.0],"b":{"x":-1,"y":2}})"},
      {"config", "null", "null"},
      {"runs", R"([{"run_id":)" + uuid_in + R"(,"status":"running","started_at":)" + time_in + "}]",
       R"([{"run_id":)" + uuid + R"(,"work_item_id":null,"status":"running","started_at":)" + time +
           R"(,"ended_at":null,"title":null}])"},
      {"runs", "[]", "[]"},
      {"run",
       R"({"events":[{"b":1,"a":2,"b":3},null],"summary":{"run_id":)" + uuid_in + R"(,"status":"done","started_at":)" +
           time_in + R"(,"title":"x"}})",
       R"({"summary":{"run_id":)" + uuid + R"(,"work_item_id":null,"status":"done","started_at":)" + time +
           R"(,"ended_at":null,"title":"x"},"events":[{"a":2,"b":3},null]})"},
      {"approvals",
       R"([{"approval_id":"a","run_id":)" + uuid_in +
           R"(,"kind":"command_execution","payload":{"cmd":"ls"},"requested_at":)" + time_in +
           R"(,"status":{"resolved":{"decision":"accept","source":"local","decided_at":)" + time_in + "}}}]",
       R"([{"approval_id":"a","runner_id":"00000000-0000-0000-0000-000000000000","run_id":)" + uuid +
           R"(,"kind":"command_execution","payload":{"cmd":"ls"},"reason":null,"requested_at":)" + time +
           R"(,"expires_at":null,"status":{"resolved":{"decision":"accept","source":"local","decided_at":)" + time +
           "}}}]"},
      {"approvals", "[]", "[]"},
      {"doctor", R"({"checks":[{"name":"n","ok":true,"detail":"d","blocker":false}]})",
       R"({"checks":[{"name":"n","ok":true,"detail":"d","blocker":false}]})"},
      {"ack", "null", ""},
      {"machine_run_limit_result", R"({"revision":9,"limit":65535})", R"({"limit":65535,"revision":9})"},
      {"run_queue_snapshot",
       R"({"mode":"m","limit":2,"active":1,"waiting":0,"held":0,"revision":4,"blocked_reason":null})",
       R"({"mode":"m","limit":2,"active":1,"waiting":0,"held":0,"revision":4})"},
      {"session_handoff", R"({"code":"c"})", R"({"code":"c","user_id":null,"email":null})"},
      {"session_handoff", R"({"email":"e","user_id":"u","code":"c"})", R"({"code":"c","user_id":"u","email":"e"})"},
      {"error", R"({"message":"m","code":-9223372036854775808})", R"({"code":-9223372036854775808,"message":"m"})"},
      {"status_delta",
       R"({"daemon":{"cloud_url":"c","connected":false,"uptime_secs":0,"run_queue":{"mode":"m","limit":1,"active":0,)"
       R"("waiting":0,"held":0,"revision":1}},"runners":[]})",
       R"({"daemon":{"cloud_url":"c","connected":false,"uptime_secs":0,"run_queue":{"mode":"m","limit":1,"active":0,)"
       R"("waiting":0,"held":0,"revision":1}},"runners":[]})"},
      {"chat_started",
       R"({"chat_session_id":)" + uuid_in + R"(,"local_thread_id":"t","local_session_id":null,"started_at":)" +
           time_in + "}",
       R"({"chat_session_id":)" + uuid + R"(,"local_thread_id":"t","started_at":)" + time + "}"},
      {"chat_message_started",
       R"({"chat_session_id":)" + uuid_in + R"(,"message_id":)" + uuid_in + R"(,"turn_id":"x","started_at":)" +
           time_in + "}",
       R"({"chat_session_id":)" + uuid + R"(,"message_id":)" + uuid + R"(,"turn_id":"x","started_at":)" + time + "}"},
      {"chat_event",
       R"({"chat_session_id":)" + uuid_in + R"(,"bridge_seq":18446744073709551615,"kind":"k","payload":null})",
       R"({"chat_session_id":)" + uuid + R"(,"bridge_seq":18446744073709551615,"kind":"k","payload":null})"},
      {"chat_approval_request",
       R"({"chat_session_id":)" + uuid_in +
           R"(,"local_approval_id":"a","kind":{"file_change":null},"payload":{"b":1,"a":true},"reason":null})",
       R"({"chat_session_id":)" + uuid +
           R"(,"local_approval_id":"a","kind":"file_change","payload":{"a":true,"b":1}})"},
      {"chat_approval_request",
       R"({"chat_session_id":)" + uuid_in +
           R"(,"local_approval_id":"a","kind":"other","payload":[],"reason":"r","expires_at":)" + time_in + "}",
       R"({"chat_session_id":)" + uuid +
           R"(,"local_approval_id":"a","kind":"other","payload":[],"reason":"r","expires_at":)" + time + "}"},
      {"chat_message_completed",
       R"({"chat_session_id":)" + uuid_in + R"(,"message_id":)" + uuid_in +
           R"(,"assistant_message":"hi","status":"completed","completed_at":"2026-01-05T09:03:07.000001Z"})",
       R"({"chat_session_id":)" + uuid + R"(,"message_id":)" + uuid +
           R"(,"assistant_message":"hi","status":"completed","completed_at":"2026-01-05T09:03:07.000001Z"})"},
      {"chat_failed",
       R"({"chat_session_id":)" + uuid_in + R"(,"code":"c","detail":null,"failed_at":)" + time_in +
           R"(,"extra":"not-a-uuid"})",
       R"({"chat_session_id":)" + uuid + R"(,"code":"c","failed_at":)" + time + "}"},
      {"chat_closed", R"({"closed_at":)" + time_in + R"(,"chat_session_id":)" + uuid_in + "}",
       R"({"chat_session_id":)" + uuid + R"(,"closed_at":)" + time + "}"},
  };
  std::vector<bool> seen(EnumTraits<ResponseKind>::names.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.data);
    // The expected written line puts result first, and adds "data" only when written is non-empty,
    // so ack becomes {"result":"ack"}.
    std::string written =
        R"({"result":")" + std::string(c.kind) + '"' + (c.written.empty() ? "" : ",\"data\":") + c.written + "}";
    auto first = Response::from_json(result_first(c.kind, c.data));
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->name(), c.kind);
    seen[static_cast<std::size_t>(first->kind())] = true;
    EXPECT_EQ(show(first), written);
    // Besides data-first and the array form: unknown members before or after data, the kind as a
    // one-member object with white space around, and the written line.
    for (const auto& line : {
             data_first(c.kind, c.data),
             array_form(c.kind, c.data),
             R"({"result":")" + std::string(c.kind) + R"(","extra":[1,2],"data":)" + c.data + R"(,"more":true})",
             // Other members anywhere, the kind in its object form, white space around.
             R"( {"x":[1,{"y":2}], "data" : )" + c.data + R"(,"z":"" , "result":{")" + std::string(c.kind) +
                 "\":null}}\t",
             written,
         }) {
      SCOPED_TRACE(line);
      auto other = Response::from_json(line);
      ASSERT_TRUE(other) << other.error().text();
      EXPECT_EQ(*other, *first);
    }
  }
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i]) << EnumTraits<ResponseKind>::names[i] << " has no case";
  }
}

// ack reads with no data, with "data":null, or as {"ack":null}, and all three write back without a
// data member.
TEST(Responses, AckNeedsNoDataButRefusesAnyButNull) {
  for (const std::string line :
       {R"({"result":"ack"})", R"({"result":{"ack":null}})", R"({"data":null,"result":"ack"})"}) {
    EXPECT_EQ(show(Response::from_json(line)), R"({"result":"ack"})") << line;
  }
  EXPECT_EQ(Response::from_json(R"({"result":"ack"})")->text_form(), "Ack");
}

struct ErrorCase {
  std::string line;
  std::string error;
};

// A case that unexpectedly decodes shows its rewritten JSON instead of an error, so the comparison
// still fails clearly.
void check_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(show(Response::from_json(c.line)), c.error) << c.line;
  }
}

// Every kind in declaration order, as an unknown-variant message lists them.
const std::string all_kinds =
    "expected one of `hello`, `engine_model_token`, `engine_status`, `engine_runner_added`, `engine_settings`, "
    "`status`, `config`, `runs`, `run`, `approvals`, `doctor`, `ack`, `machine_run_limit_result`, "
    "`run_queue_snapshot`, `session_handoff`, `error`, `status_delta`, `chat_started`, `chat_message_started`, "
    "`chat_event`, `chat_approval_request`, `chat_message_completed`, `chat_failed`, `chat_closed`";

// Columns are 1-based, at the byte where the fault is found, or 0 when nothing was read. For
// {"result":"ack","result" the duplicate's closing quote is byte 24. An unknown kind is case- and
// space-sensitive, a kind must be a string or a one-member object, and a surplus array element is
// reported as trailing characters.
TEST(Responses, EnvelopeErrorsNameTheirPlace) {
  check_errors({
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \t", "EOF while parsing a value at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected adjacently tagged enum Response at line 1 column 1"},
      {R"("ack")", R"(invalid type: string "ack", expected adjacently tagged enum Response at line 1 column 5)"},
      {"[]", "invalid length 0, expected adjacently tagged enum Response at line 1 column 2"},
      {R"(["ack"])", "invalid length 1, expected adjacently tagged enum Response at line 1 column 7"},
      {R"(["ack",null,null])", "trailing characters at line 1 column 13"},
      {R"(["ack",null,])", "trailing comma at line 1 column 13"},
      {"[5,null]", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {R"([{"ack":null},null])", "invalid type: map, expected variant identifier at line 1 column 1"},
      {"[}", "expected value at line 1 column 2"},
      {"{}", "missing field `result` at line 1 column 2"},
      {R"({"data":null})", "missing field `result` at line 1 column 13"},
      {R"({"result":"config"})", "missing field `data` at line 1 column 19"},
      {R"({"result":"ack","result":"ack"})", "duplicate field `result` at line 1 column 24"},
      {R"({"result":"ack","data":null,"data":null})", "duplicate field `data` at line 1 column 34"},
      {R"({"data":null,"data":null,"result":"ack"})", "duplicate field `data` at line 1 column 19"},
      {R"({"data":null,"result":"ack","result":"ack"})", "duplicate field `result` at line 1 column 36"},
      {R"({"result":5})", "expected value at line 1 column 11"},
      {R"({"data":null,"result":[]})", "expected value at line 1 column 23"},
      {R"({"result":{"ack":1}})", "invalid type: integer `1`, expected unit at line 1 column 18"},
      {R"({"result":{"ack":null,"data":null}})", "expected value at line 1 column 21"},
      {R"({"result":"Hello"})", "unknown variant `Hello`, " + all_kinds + " at line 1 column 17"},
      {R"({"data":1,"result":"nonsense"})", "unknown variant `nonsense`, " + all_kinds + " at line 1 column 29"},
      {R"(["ack ",null])", "unknown variant `ack `, " + all_kinds + " at line 1 column 7"},
      {R"({"result":"ack"} x)", "trailing characters at line 1 column 18"},
      {R"({"result":"ack","x":[1,}]})", "expected value at line 1 column 24"},
      {R"({"data":[1,}],"result":"ack"})", "expected value at line 1 column 12"},
  });
}

// A fault in the data gives one message whichever member comes first; read from the
// line it names the fault's place, held first it names the place after "result".
TEST(Responses, DataFaultsGiveTheSameMessageInEitherOrder) {
  const std::string closed_at = R"("closed_at":)" + time;
  const std::string id = R"("chat_session_id":)" + uuid;
  const std::vector<KindCase> cases = {
      {"ack", "{}", "invalid type: map, expected unit variant Response::Ack"},
      {"ack", "[]", "invalid type: sequence, expected unit variant Response::Ack"},
      {"ack", "false", "invalid type: boolean `false`, expected unit variant Response::Ack"},
      {"chat_closed", "{" + id + "," + id + "}", "duplicate field `chat_session_id`"},
      {"chat_closed", "[" + uuid + "," + time + "]",
       "invalid type: sequence, expected struct variant Response::ChatClosed"},
      {"chat_closed", R"("x")", R"(invalid type: string "x", expected struct variant Response::ChatClosed)"},
      {"run", "null", "invalid type: null, expected struct variant Response::Run"},
      {"engine_model_token", R"({"token":"x"})", "missing field `expires_at`"},
      {"engine_model_token", "{}", "missing field `token`"},
      {"chat_failed", "{" + id + R"(,"code":"c","detail":null,"detail":"d","failed_at":)" + time + "}",
       "duplicate field `detail`"},
      {"chat_message_completed", R"({"turn_id":null,"turn_id":"t"})", "duplicate field `turn_id`"},
      {"chat_event", "{" + id + R"(,"bridge_seq":1,"kind":"k"})", "missing field `payload`"},
      {"chat_event", "{" + id + R"(,"bridge_seq":-1,"kind":"k","payload":1})",
       "invalid value: integer `-1`, expected u64"},
      {"machine_run_limit_result", R"({"limit":65536,"revision":1})", "invalid value: integer `65536`, expected u16"},
      {"machine_run_limit_result", R"({"limit":-1,"revision":1})", "invalid value: integer `-1`, expected u16"},
      {"machine_run_limit_result", R"({"limit":1.0,"revision":1})", "invalid type: floating point `1.0`, expected u16"},
      {"session_handoff", R"({"code":null})", "invalid type: null, expected a string"},
      {"runs", "{}", "invalid type: map, expected a sequence"},
      {"approvals",
       R"([{"approval_id":"a","runner_id":null,"run_id":)" + uuid + R"(,"kind":"other","payload":1,"requested_at":)" +
           time + R"(,"status":"pending"}])",
       "invalid type: null, expected a formatted UUID string"},
      {"hello", R"({"daemon_version":"d","ipc_version":1,"engine":"available"})", "missing field `cloud_url`"},
      {"hello", R"(["d",1,"c",null,null,null,[],null])",
       "invalid length 8, expected struct HelloInfo with 10 elements"},
      {"error", R"({"code":9223372036854775808,"message":"m"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"chat_approval_request", "{" + id + R"(,"local_approval_id":"a","kind":"Other","payload":1})",
       "unknown variant `Other`, expected one of `command_execution`, `file_change`, `network_access`, `other`"},
      {"doctor", R"({"checks":[{"name":"n","ok":true,"detail":"d"}]})", "missing field `blocker`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.data);
    std::string straight = show(Response::from_json(result_first(c.kind, c.data)));
    // Read straight, the place is inside the data and differs per case, so only the message prefix
    // is checked.
    EXPECT_TRUE(straight.starts_with(c.written + " at line 1 column ")) << straight;
    std::string array = show(Response::from_json(array_form(c.kind, c.data)));
    EXPECT_TRUE(array.starts_with(c.written + " at line 1 column ")) << array;
    std::string line = data_first(c.kind, c.data);
    // Held data is checked once "result" is read as the last member, so each fault lands on the
    // closing brace, the line's full length.
    EXPECT_EQ(show(Response::from_json(line)), c.written + " at line 1 column " + std::to_string(line.size()));
  }
}

// When data is held, the place is where reading "result" stopped. {"data":{},"result":"ack"} is 26
// bytes, so the fault is at column 26, and a space before the brace moves it to 27. With a member
// after it, the place stays on the kind's closing quote, column 33.
TEST(Responses, HeldDataTakesThePlaceAfterResult) {
  check_errors({
      // The closing brace counts when "result" is the last member, a comma does not.
      {R"({"data":{},"result":"ack"})", "invalid type: map, expected unit variant Response::Ack at line 1 column 26"},
      {R"({"data":{},"result":"ack" })", "invalid type: map, expected unit variant Response::Ack at line 1 column 27"},
      {R"({"data":[],"result":"chat_closed","more":true})",
       "invalid type: sequence, expected struct variant Response::ChatClosed at line 1 column 33"},
      // Straight from the line the place is the fault's own.
      {R"({"result":"ack","data":{}})", "invalid type: map, expected unit variant Response::Ack at line 1 column 23"},
      {R"({"result":"machine_run_limit_result","data":{"revision":1,"limit":70000}})",
       "invalid value: integer `70000`, expected u16 at line 1 column 71"},
  });
}

// Read straight, the tenth element ends the record and the surplus is trailing characters. rfind
// gives the comma's 0-based index, and +2 lands on the "1" after it. Held, the length is counted
// first, and the place is the line's end.
TEST(Responses, PositionalRecordsWithSurplusElementsFailDifferentlyOnTheTwoPaths) {
  std::string data = R"(["d",1,"c",null,null,null,[],null,"available",null,1])";
  std::string line = result_first("hello", data);
  EXPECT_EQ(show(Response::from_json(line)),
            "trailing characters at line 1 column " + std::to_string(line.rfind(",1]") + 2));
  line = data_first("hello", data);
  EXPECT_EQ(show(Response::from_json(line)),
            "invalid length 11, expected 10 elements in sequence at line 1 column " + std::to_string(line.size()));
  // And an enum's unit value may be an empty object only when held.
  std::string request =
      R"({"chat_session_id":)" + uuid + R"(,"local_approval_id":"a","kind":{"other":{}},"payload":1})";
  EXPECT_TRUE(Response::from_json(data_first("chat_approval_request", request)));
  line = result_first("chat_approval_request", request);
  EXPECT_EQ(show(Response::from_json(line)),
            "invalid type: map, expected unit at line 1 column " + std::to_string(line.find("{}")));
}

// Gives n opening then n closing brackets, a value n levels deep.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The answer's own object or array is one level. 126 brackets plus it make 127, which is allowed;
// 127 brackets make 128, which fails in all three forms.
TEST(Responses, DecodedValuesNestAtMost127LevelsCountingTheAnswer) {
  for (auto form : {result_first, data_first, array_form}) {
    EXPECT_TRUE(Response::from_json(form("config", nested(126))));
    std::string deep = show(Response::from_json(form("config", nested(127))));
    EXPECT_TRUE(deep.starts_with("recursion limit exceeded at line 1 column ")) << deep;
  }
  // Unknown members are only scanned, at any depth, when read straight; held data was
  // read whole.
  std::string data = R"({"chat_session_id":)" + uuid + R"(,"closed_at":)" + time + R"(,"x":)" + nested(300) + "}";
  EXPECT_TRUE(Response::from_json(result_first("chat_closed", data)));
  EXPECT_TRUE(Response::from_json(R"({"x":)" + nested(300) + R"(,"result":"ack"})"));
  EXPECT_TRUE(show(Response::from_json(data_first("chat_closed", data))).starts_with("recursion limit exceeded"));
}

TEST(Responses, WrittenFormKeepsEveryAnswerOnOneLineAndReadsBack) {
  // The expected line escapes the newlines but leaves U+2028 unescaped, and the line still reads
  // back to an equal answer.
  auto response = Response::make<ResponseKind::chat_event>(
      {Uuid(), 3, "text\nmore", JsonText::from(Value(Object{{"k", Value("line\nbreak\u2028")}}))});
  auto json = response.to_json();
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"result":"chat_event","data":{"chat_session_id":"00000000-0000-0000-0000-000000000000","bridge_seq":3,)"
            R"("kind":"text\nmore","payload":{"k":"line\nbreak)"
            "\u2028"
            R"("}}})");
  EXPECT_EQ(Response::from_json(*json), response);
  // Only a path that is not UTF-8, which no decoded answer holds, makes it fail.
  auto settings = Response::make<ResponseKind::engine_settings>({"/\xff", false, {}});
  EXPECT_EQ(settings.to_json().error().text(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace korvo::ipc
