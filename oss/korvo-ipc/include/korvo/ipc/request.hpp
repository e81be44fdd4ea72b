// What the program asks of the local daemon: one of 32 methods with its parameters,
// written as one compact JSON line, {"method":name} or {"method":name,"params":{...}}.
// Requests are only ever written; the parameter records are described by field tables
// like every other record, and their rules decide what is written: a required member
// always, an optional one only when present, a nullable one as null when absent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "korvo/ipc/codecs.hpp"
#include "korvo/ipc/records.hpp"

namespace korvo::ipc {

// In declaration order, which is the index of a method and of its parameter record in
// `Request::Params`.
enum class Method : std::uint8_t {
  // Each enumerator's value, from 0 here to 31 for chat_decide, is used directly as a variant
  // index in Request, so inserting or reordering one shifts the parameter type and wire name of
  // every later method unless `names` and `Request::Params` move with it.
  hello,
  runner_activate_local,
  runner_reconfigure,
  credentials_reload,
  engine_model_token,
  engine_status,
  engine_set_paused,
  engine_runner_add,
  engine_runner_remove,
  engine_settings_get,
  engine_settings_set,
  status_get,
  status_subscribe,
  config_get,
  config_update,
  runs_list,
  runs_get,
  approvals_list,
  approvals_decide,
  doctor_run,
  runner_reconnect,
  reconnect,
  runner_disconnect,
  runner_remove_local,
  machine_run_limit_set,
  run_queue_snapshot,
  session_handoff,
  chat_warm,
  chat_send,
  chat_cancel,
  chat_close,
  chat_decide,
};

// Indexed by the enumerator value, so `Request::name()` reads an entry as
// `names[params_.index()]`. The static_assert in Request checks only the count of entries, not
// that each spelling matches its enumerator.
template <>
struct EnumTraits<Method> {
  // The array has a fixed size of 32. With fewer initializers the remaining entries would be empty
  // views and would still compile. With more, it would not compile.
  static constexpr std::array<std::string_view, 32> names{
      "hello",
      "runner_activate_local",
      "runner_reconfigure",
      "credentials_reload",
      "engine_model_token",
      "engine_status",
      "engine_set_paused",
      "engine_runner_add",
      "engine_runner_remove",
      "engine_settings_get",
      "engine_settings_set",
      "status_get",
      "status_subscribe",
      "config_get",
      "config_update",
      "runs_list",
      "runs_get",
      "approvals_list",
      "approvals_decide",
      "doctor_run",
      "runner_reconnect",
      "reconnect",
      "runner_disconnect",
      "runner_remove_local",
      "machine_run_limit_set",
      "run_queue_snapshot",
      "session_handoff",
      "chat_warm",
      "chat_send",
      "chat_cancel",
      "chat_close",
      "chat_decide",
  };
};

// ---------------------------------------------------------------------------------------
// Parameter records. An optional text is absent only when the caller gives none: an
// empty text is written as "".

// runner_activate_local, engine_runner_remove, runner_remove_local.
struct RunnerParams {
  // Required, so "runner" is always written, as "" when empty.
  std::string runner;
  // Memberwise comparison. Each parameter record needs one so that `Request::operator==` can be
  // defaulted over the variant.
  bool operator==(const RunnerParams&) const = default;
};

template <>
struct RecordTraits<RunnerParams> {
  using R = RunnerParams;
  static constexpr std::string_view name = "struct RunnerParams";
  // One entry per member, written in tuple order. A field with no Rule is required and always
  // written.
  static constexpr std::tuple fields{
      field<&R::runner, codec::Text>("runner"),
  };
};

// approvals_list, doctor_run, reconnect.
struct RunnerOptParams {
  // When absent, no "runner" key is written. An engaged empty string is still written, as
  // "runner":"".
  std::optional<std::string> runner;
  bool operator==(const RunnerOptParams&) const = default;
};

template <>
struct RecordTraits<RunnerOptParams> {
  using R = RunnerOptParams;
  static constexpr std::string_view name = "struct RunnerOptParams";
  // With Rule::optional, `make<Method::doctor_run>()` writes "params":{}, because the record
  // itself is not a monostate.
  static constexpr std::tuple fields{
      field<&R::runner, codec::Text, Rule::optional>("runner"),
  };
};

// Nested inside RunnerReconfigureParams as its "changes" object rather than sent as its own
// method's parameters.
struct RunnerChanges {
  // Written through codec::Path. A path that is not valid UTF-8 makes `Request::to_json` fail.
  std::optional<std::filesystem::path> working_dir;
  bool operator==(const RunnerChanges&) const = default;
};

template <>
struct RecordTraits<RunnerChanges> {
  using R = RunnerChanges;
  static constexpr std::string_view name = "struct RunnerChanges";
  static constexpr std::tuple fields{
      field<&R::working_dir, codec::Path, Rule::optional>("working_dir"),
  };
};

// "changes" is written also when it changes nothing, as {}.
struct RunnerReconfigureParams {
  std::string runner;
  // Required even though its only member is optional. A default-made RunnerChanges therefore
  // yields "changes":{}, not a missing key.
  RunnerChanges changes;
  bool operator==(const RunnerReconfigureParams&) const = default;
};

template <>
struct RecordTraits<RunnerReconfigureParams> {
  using R = RunnerReconfigureParams;
  static constexpr std::string_view name = "struct RunnerReconfigureParams";
  // Written as {"runner":…,"changes":{…}}. The nested record uses its own RecordTraits table.
  static constexpr std::tuple fields{
      field<&R::runner, codec::Text>("runner"),
      field<&R::changes, codec::Record<RunnerChanges>>("changes"),
  };
};

struct EngineSetPausedParams {
  // Required, so the default also goes on the wire: `make<Method::engine_set_paused>()` writes
  // "paused":false.
  bool paused = false;
  bool operator==(const EngineSetPausedParams&) const = default;
};

template <>
struct RecordTraits<EngineSetPausedParams> {
  using R = EngineSetPausedParams;
  static constexpr std::string_view name = "struct EngineSetPausedParams";
  static constexpr std::tuple fields{
      field<&R::paused, codec::Bool>("paused"),
  };
};

struct EngineRunnerAddParams {
  std::string workspace;
  std::string project;
  // Omitted when absent. When present it goes through codec::Path and can make the whole request
  // fail on invalid UTF-8.
  std::optional<std::filesystem::path> working_dir;
  bool operator==(const EngineRunnerAddParams&) const = default;
};

template <>
struct RecordTraits<EngineRunnerAddParams> {
  using R = EngineRunnerAddParams;
  static constexpr std::string_view name = "struct EngineRunnerAddParams";
  // Written as workspace, project, then working_dir when set. Empty texts for the first two are
  // still written as "".
  static constexpr std::tuple fields{
      field<&R::workspace, codec::Text>("workspace"),
      field<&R::project, codec::Text>("project"),
      field<&R::working_dir, codec::Path, Rule::optional>("working_dir"),
  };
};

struct EngineSettingsSetParams {
  // With no task_root, `make<Method::engine_settings_set>()` still writes "params":{}. That keeps
  // it distinct from engine_settings_get, which has no "params" member at all.
  std::optional<std::filesystem::path> task_root;
  bool operator==(const EngineSettingsSetParams&) const = default;
};

template <>
struct RecordTraits<EngineSettingsSetParams> {
  using R = EngineSettingsSetParams;
  static constexpr std::string_view name = "struct EngineSettingsSetParams";
  static constexpr std::tuple fields{
      field<&R::task_root, codec::Path, Rule::optional>("task_root"),
  };
};

// The patch is written as it is held: build it with its object members in ascending
// byte order of their keys (`Value::normalize`).
struct ConfigUpdateParams {
  // Written through codec::Any exactly as held, so member order on the wire is whatever order the
  // Value stores.
  Value patch;
  std::optional<std::string> runner;
  bool operator==(const ConfigUpdateParams&) const = default;
};

template <>
struct RecordTraits<ConfigUpdateParams> {
  using R = ConfigUpdateParams;
  static constexpr std::string_view name = "struct ConfigUpdateParams";
  // The patch is required and always written. "runner" follows only when set.
  static constexpr std::tuple fields{
      field<&R::patch, codec::Any>("patch"),
      field<&R::runner, codec::Text, Rule::optional>("runner"),
  };
};

// "limit" is always written, as null when absent.
struct RunsListParams {
  // Nullable rather than optional: `make<Method::runs_list>()` writes "limit":null, while {.limit
  // = 200} writes "limit":200.
  std::optional<std::uint64_t> limit;
  std::optional<std::string> runner;
  bool operator==(const RunsListParams&) const = default;
};

template <>
struct RecordTraits<RunsListParams> {
  using R = RunsListParams;
  static constexpr std::string_view name = "struct RunsListParams";
  // For contrast, "runner" here is optional and disappears entirely when absent, whereas "limit"
  // is always present.
  static constexpr std::tuple fields{
      field<&R::limit, codec::U64, Rule::nullable>("limit"),
      field<&R::runner, codec::Text, Rule::optional>("runner"),
  };
};

struct RunsGetParams {
  // Required and written through codec::Uuid. A default-constructed Uuid is written like any
  // other.
  Uuid run_id;
  std::optional<std::string> runner;
  bool operator==(const RunsGetParams&) const = default;
};

template <>
struct RecordTraits<RunsGetParams> {
  using R = RunsGetParams;
  static constexpr std::string_view name = "struct RunsGetParams";
  // The run id comes first, then "runner" only when set.
  static constexpr std::tuple fields{
      field<&R::run_id, codec::Uuid>("run_id"),
      field<&R::runner, codec::Text, Rule::optional>("runner"),
  };
};

struct ApprovalsDecideParams {
  std::string approval_id;
  // Value-initialized to the zero value of ApprovalDecision unless the caller sets it. It is
  // written as its name through codec::Enum.
  ApprovalDecision decision{};
  std::optional<std::string> runner;
  bool operator==(const ApprovalsDecideParams&) const = default;
};

template <>
struct RecordTraits<ApprovalsDecideParams> {
  using R = ApprovalsDecideParams;
  static constexpr std::string_view name = "struct ApprovalsDecideParams";
  // Two required members, approval_id and decision, followed by an optional runner.
  static constexpr std::tuple fields{
      field<&R::approval_id, codec::Text>("approval_id"),
      field<&R::decision, codec::Enum<ApprovalDecision>>("decision"),
      field<&R::runner, codec::Text, Rule::optional>("runner"),
  };
};

struct MachineRunLimitSetParams {
  // Range 0 to 65535, enforced by the type. The default 0 is always written, as "limit":0.
  std::uint16_t limit = 0;
  bool operator==(const MachineRunLimitSetParams&) const = default;
};

template <>
struct RecordTraits<MachineRunLimitSetParams> {
  using R = MachineRunLimitSetParams;
  static constexpr std::string_view name = "struct MachineRunLimitSetParams";
  // Uses codec::U16, matching the member type, unlike the 64-bit limit in runs_list.
  static constexpr std::tuple fields{
      field<&R::limit, codec::U16>("limit"),
  };
};

struct SessionHandoffParams {
  // Required text, written verbatim, as "" when empty.
  std::string challenge;
  bool operator==(const SessionHandoffParams&) const = default;
};

template <>
struct RecordTraits<SessionHandoffParams> {
  using R = SessionHandoffParams;
  static constexpr std::string_view name = "struct SessionHandoffParams";
  static constexpr std::tuple fields{
      field<&R::challenge, codec::Text>("challenge"),
  };
};

struct ChatWarmParams {
  // The only required member. Each of the six optionals that follow is omitted from the JSON when
  // absent.
  Uuid chat_session_id;
  std::optional<std::string> runner;
  std::optional<std::string> cwd;
  std::optional<std::string> model;
  // When set, it is written by its ApprovalMode name through codec::Enum.
  std::optional<ApprovalMode> mode;
  std::optional<std::string> local_thread_id;
  std::optional<std::string> local_session_id;
  bool operator==(const ChatWarmParams&) const = default;
};

template <>
struct RecordTraits<ChatWarmParams> {
  using R = ChatWarmParams;
  static constexpr std::string_view name = "struct ChatWarmParams";
  // Seven entries in member order. For example, {.chat_session_id = id, .model = "m"} writes only
  // "chat_session_id" and "model".
  static constexpr std::tuple fields{
      field<&R::chat_session_id, codec::Uuid>("chat_session_id"),
      field<&R::runner, codec::Text, Rule::optional>("runner"),
      field<&R::cwd, codec::Text, Rule::optional>("cwd"),
      field<&R::model, codec::Text, Rule::optional>("model"),
      field<&R::mode, codec::Enum<ApprovalMode>, Rule::optional>("mode"),
      field<&R::local_thread_id, codec::Text, Rule::optional>("local_thread_id"),
      field<&R::local_session_id, codec::Text, Rule::optional>("local_session_id"),
  };
};

// A message of a chat session; after its three own members, those of chat_warm.
struct ChatSendParams {
  Uuid chat_session_id;
  Uuid message_id;
  // Required, so an empty message is still sent as "content":"".
  std::string content;
  std::optional<std::string> runner;
  std::optional<std::string> cwd;
  std::optional<std::string> model;
  std::optional<ApprovalMode> mode;
  std::optional<std::string> local_thread_id;
  std::optional<std::string> local_session_id;
  bool operator==(const ChatSendParams&) const = default;
};

template <>
struct RecordTraits<ChatSendParams> {
  using R = ChatSendParams;
  static constexpr std::string_view name = "struct ChatSendParams";
  // The three required members lead. The six optional ones repeat ChatWarmParams' entries in the
  // same order, so both records write those keys identically.
  static constexpr std::tuple fields{
      field<&R::chat_session_id, codec::Uuid>("chat_session_id"),
      field<&R::message_id, codec::Uuid>("message_id"),
      field<&R::content, codec::Text>("content"),
      field<&R::runner, codec::Text, Rule::optional>("runner"),
      field<&R::cwd, codec::Text, Rule::optional>("cwd"),
      field<&R::model, codec::Text, Rule::optional>("model"),
      field<&R::mode, codec::Enum<ApprovalMode>, Rule::optional>("mode"),
      field<&R::local_thread_id, codec::Text, Rule::optional>("local_thread_id"),
      field<&R::local_session_id, codec::Text, Rule::optional>("local_session_id"),
  };
};

// chat_cancel and chat_close.
struct ChatStopParams {
  // The same record serves chat_cancel and chat_close. Only the variant index, and hence the
  // method name, tells them apart.
  Uuid chat_session_id;
  std::optional<std::string> runner;
  std::optional<std::string> reason;
  bool operator==(const ChatStopParams&) const = default;
};

template <>
struct RecordTraits<ChatStopParams> {
  using R = ChatStopParams;
  static constexpr std::string_view name = "struct ChatStopParams";
  // Both "runner" and "reason" are omitted when absent. A request with only a session id writes
  // just that key.
  static constexpr std::tuple fields{
      field<&R::chat_session_id, codec::Uuid>("chat_session_id"),
      field<&R::runner, codec::Text, Rule::optional>("runner"),
      field<&R::reason, codec::Text, Rule::optional>("reason"),
  };
};

struct ChatDecideParams {
  Uuid chat_session_id;
  std::string local_approval_id;
  // As in ApprovalsDecideParams, this holds the zero value unless set and is always written.
  ApprovalDecision decision{};
  std::optional<std::string> runner;
  bool operator==(const ChatDecideParams&) const = default;
};

template <>
struct RecordTraits<ChatDecideParams> {
  using R = ChatDecideParams;
  static constexpr std::string_view name = "struct ChatDecideParams";
  // Three required members, then an optional runner. local_approval_id is plain text, not a Uuid.
  static constexpr std::tuple fields{
      field<&R::chat_session_id, codec::Uuid>("chat_session_id"),
      field<&R::local_approval_id, codec::Text>("local_approval_id"),
      field<&R::decision, codec::Enum<ApprovalDecision>>("decision"),
      field<&R::runner, codec::Text, Rule::optional>("runner"),
  };
};

// ---------------------------------------------------------------------------------------

class Request {
public:
  // One alternative per method, in method order; std::monostate for a method without
  // parameters, which is written without a "params" member.
  using Params = std::variant<std::monostate,            // hello
                              RunnerParams,              // runner_activate_local
                              RunnerReconfigureParams,   // runner_reconfigure
                              std::monostate,            // credentials_reload
                              std::monostate,            // engine_model_token
                              std::monostate,            // engine_status
                              EngineSetPausedParams,     // engine_set_paused
                              EngineRunnerAddParams,     // engine_runner_add
                              RunnerParams,              // engine_runner_remove
                              std::monostate,            // engine_settings_get
                              EngineSettingsSetParams,   // engine_settings_set
                              std::monostate,            // status_get
                              std::monostate,            // status_subscribe
                              std::monostate,            // config_get
                              ConfigUpdateParams,        // config_update
                              RunsListParams,            // runs_list
                              RunsGetParams,             // runs_get
                              RunnerOptParams,           // approvals_list
                              ApprovalsDecideParams,     // approvals_decide
                              RunnerOptParams,           // doctor_run
                              std::monostate,            // runner_reconnect
                              RunnerOptParams,           // reconnect
                              std::monostate,            // runner_disconnect
                              RunnerParams,              // runner_remove_local
                              MachineRunLimitSetParams,  // machine_run_limit_set
                              std::monostate,            // run_queue_snapshot
                              SessionHandoffParams,      // session_handoff
                              ChatWarmParams,            // chat_warm
                              ChatSendParams,            // chat_send
                              ChatStopParams,            // chat_cancel
                              ChatStopParams,            // chat_close
                              ChatDecideParams>;         // chat_decide
  // Catches adding a method without a matching alternative or name, or vice versa. It does not
  // catch two same-length lists that are ordered differently.
  static_assert(std::variant_size_v<Params> == EnumTraits<Method>::names.size());

  // Maps a method to its alternative by index. For example, params_type<Method::runs_list> is
  // RunsListParams at index 15.
  template <Method M>
  using params_type = std::variant_alternative_t<static_cast<std::size_t>(M), Params>;

  // Request::make<Method::runs_list>({.limit = 200}), Request::make<Method::hello>().
  template <Method M>
  static Request make(params_type<M> params = {}) {
    // Construction goes by index, not by type, because types repeat: std::monostate is listed 11
    // times, RunnerParams 3, RunnerOptParams 3, and ChatStopParams 2, so only the index can select
    // the method.
    return Request(Params(std::in_place_index<static_cast<std::size_t>(M)>, std::move(params)));
  }

  // The inverse of the cast in make. A request built by make<Method::runs_list> holds index 15,
  // which reads back as Method::runs_list.
  Method method() const { return static_cast<Method>(params_.index()); }
  // The method's wire name ("runs_list").
  std::string_view name() const { return EnumTraits<Method>::names[params_.index()]; }
  // Callers should dispatch on `index()` or `method()`, because `holds_alternative<RunnerParams>`
  // would match three different methods.
  const Params& params() const { return params_; }
  // Returns nullptr for any other method, even one sharing the same type. For example,
  // get<Method::engine_runner_remove>() on a runner_activate_local request returns nullptr.
  template <Method M>
  const params_type<M>* get() const {
    return std::get_if<static_cast<std::size_t>(M)>(&params_);
  }

  // The compact JSON object. Fails only for a path member that is not valid UTF-8
  // ("path contains invalid UTF-8 characters"), and then nothing of the request is given.
  Result<std::string> to_json() const;
  // The same, ended by the line feed that the daemon's protocol puts after each request.
  Result<std::string> to_line() const;

  // Compares the variant index first. runner_activate_local and runner_remove_local with the same
  // runner are therefore unequal.
  bool operator==(const Request&) const = default;

private:
  // Private, so outside code creates a Request only through make or by copying one, and the method
  // and parameters come from the same index.
  explicit Request(Params params) : params_(std::move(params)) {}
  // The only state. Its index is the method, and the alternative it holds is that method's
  // parameters.
  Params params_;
};

}  // namespace korvo::ipc
