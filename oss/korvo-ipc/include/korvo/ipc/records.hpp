// The records exchanged with the local daemon, and the notice records handed to the
// page. Each record is a plain value with one table below that gives its members in
// declaration order, their codecs, rules and wire names; the writer, both decoders and
// the text form all follow that table.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "korvo/ipc/codecs.hpp"

namespace korvo::ipc {

// ---------------------------------------------------------------------------------------
// Text-spelled enums.

enum class AuthState : std::uint8_t { signed_in, signed_out };
// Spelled on the wire by the names in its EnumTraits below, listed in the same order as these
// enumerators; HelloInfo::engine and EngineStatusInfo::state both use it, so a new state goes into
// the enum and the names at the same place.
enum class EngineAvailability : std::uint8_t { available, signed_out, expiring, unavailable };
// Six enumerators against a names array of size six; if the array were declared larger than its
// initializers, the extra entries would be empty views.
enum class SignInState : std::uint8_t { never, active, expiring, expired, signed_out, revoked };
// Only RunnerStatusSnapshot::status uses this enum in this file; its names are the enumerator
// identifiers spelled the same way.
enum class RunnerStatus : std::uint8_t { idle, busy, reconnecting, awaiting_reauth };
// The decision kept in ApprovalResolution; accept_for_session is written out in full on the wire,
// underscores included.
enum class ApprovalDecision : std::uint8_t { accept, decline, accept_for_session };
// The origin of a resolution, stored next to the decision in ApprovalResolution.
enum class ApprovalSource : std::uint8_t { local, cloud, policy };
// The kind of request an ApprovalRecord describes; its free-form details travel separately in the
// record's payload.
enum class ApprovalKind : std::uint8_t { command_execution, file_change, network_access, other };
enum class ApprovalMode : std::uint8_t { ask, workspace, full_access };

// Each specialization below gives one enum's wire names, one per enumerator in enumerator order,
// so signed_in is the name at index 0 and signed_out the one at index 1.
template <>
struct EnumTraits<AuthState> {
  // Both names are the enumerator identifiers themselves, so the wire text and the C++ spelling
  // match.
  static constexpr std::array<std::string_view, 2> names{"signed_in", "signed_out"};
};
template <>
struct EnumTraits<EngineAvailability> {
  // signed_out appears here and in SignInState's names too; each enum has its own traits, so the
  // same text becomes a different enumerator depending on the member's codec.
  static constexpr std::array<std::string_view, 4> names{"available", "signed_out", "expiring", "unavailable"};
};
template <>
struct EnumTraits<SignInState> {
  // Split over two lines only for layout; the six names still follow never, active, expiring,
  // expired, signed_out, revoked as declared.
  static constexpr std::array<std::string_view, 6> names{"never",   "active",     "expiring",
                                                         "expired", "signed_out", "revoked"};
};
template <>
struct EnumTraits<RunnerStatus> {
  // Four names for the four RunnerStatus enumerators, awaiting_reauth last as in the enum.
  static constexpr std::array<std::string_view, 4> names{"idle", "busy", "reconnecting", "awaiting_reauth"};
};
template <>
struct EnumTraits<ApprovalDecision> {
  // The three decisions in enumerator order; accept_for_session is the third, at index 2.
  static constexpr std::array<std::string_view, 3> names{"accept", "decline", "accept_for_session"};
};
template <>
struct EnumTraits<ApprovalSource> {
  static constexpr std::array<std::string_view, 3> names{"local", "cloud", "policy"};
};
template <>
struct EnumTraits<ApprovalKind> {
  // Four kinds; other is last here and in the enum, so it keeps index 3.
  static constexpr std::array<std::string_view, 4> names{"command_execution", "file_change", "network_access", "other"};
};
template <>
struct EnumTraits<ApprovalMode> {
  static constexpr std::array<std::string_view, 3> names{"ask", "workspace", "full_access"};
};

// ---------------------------------------------------------------------------------------
// Engine records.

struct EngineStatusInfo {
  // A required member: its table entry carries no rule, as does sign_in_state's; the other eight
  // members are optional.
  EngineAvailability state{};
  std::optional<std::string> reason_code;
  SignInState sign_in_state{};
  // Times go through codec::Time in the table, here and in every other Time member of this file.
  std::optional<Time> credential_expires_at;
  std::optional<std::string> model;
  std::optional<std::string> binary;
  std::optional<Time> profile_fetched_at;
  std::optional<bool> paused_by_owner;
  std::optional<std::string> auto_pause_reason;
  std::optional<Time> pause_checked_at;
  bool operator==(const EngineStatusInfo&) const = default;
};

// The table lists all ten members in declaration order, which the writer, both decoders and the
// text form rely on; a member added to the struct needs its entry at the same place here.
template <>
struct RecordTraits<EngineStatusInfo> {
  using R = EngineStatusInfo;
  // Every record's name in this file is "struct " followed by its type name, except
  // ApprovalResolution's, which names the status variant it fills.
  static constexpr std::string_view name = "struct EngineStatusInfo";
  static constexpr std::tuple fields{
      field<&R::state, codec::Enum<EngineAvailability>>("state"),
      field<&R::reason_code, codec::Text, Rule::optional>("reason_code"),
      field<&R::sign_in_state, codec::Enum<SignInState>>("sign_in_state"),
      field<&R::credential_expires_at, codec::Time, Rule::optional>("credential_expires_at"),
      field<&R::model, codec::Text, Rule::optional>("model"),
      field<&R::binary, codec::Text, Rule::optional>("binary"),
      field<&R::profile_fetched_at, codec::Time, Rule::optional>("profile_fetched_at"),
      field<&R::paused_by_owner, codec::Bool, Rule::optional>("paused_by_owner"),
      field<&R::auto_pause_reason, codec::Text, Rule::optional>("auto_pause_reason"),
      field<&R::pause_checked_at, codec::Time, Rule::optional>("pause_checked_at"),
  };
};

struct EngineSettings {
  // A filesystem path through codec::Path; a path that is not valid UTF-8 is the one input the
  // writer fails on, and the failure sticks.
  std::filesystem::path task_root;
  bool task_root_is_default = false;
  // The only member in this file with Rule::defaulted_omit_empty; the other defaulted lists use
  // Rule::defaulted.
  std::vector<std::string> warnings;
  bool operator==(const EngineSettings&) const = default;
};

// Three entries, the first two with no rule, the list last with its omit-empty rule.
template <>
struct RecordTraits<EngineSettings> {
  using R = EngineSettings;
  static constexpr std::string_view name = "struct EngineSettings";
  static constexpr std::tuple fields{
      field<&R::task_root, codec::Path>("task_root"),
      field<&R::task_root_is_default, codec::Bool>("task_root_is_default"),
      field<&R::warnings, codec::List<codec::Text>, Rule::defaulted_omit_empty>("warnings"),
  };
};

// All five members are required: none of their entries carries a rule.
struct EngineRunnerInfo {
  std::string runner;
  Uuid runner_id;
  std::string workspace;
  std::string project;
  std::filesystem::path working_dir;
  bool operator==(const EngineRunnerInfo&) const = default;
};

template <>
struct RecordTraits<EngineRunnerInfo> {
  using R = EngineRunnerInfo;
  static constexpr std::string_view name = "struct EngineRunnerInfo";
  // Two entries share a line for layout only; the order is still runner, runner_id, workspace,
  // project, working_dir, as declared.
  static constexpr std::tuple fields{
      field<&R::runner, codec::Text>("runner"),           field<&R::runner_id, codec::Uuid>("runner_id"),
      field<&R::workspace, codec::Text>("workspace"),     field<&R::project, codec::Text>("project"),
      field<&R::working_dir, codec::Path>("working_dir"),
  };
};

// ---------------------------------------------------------------------------------------
// Hello records.

struct HelloAccount {
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  // Required, while user_id and email are optional, so a hello without an account identity still
  // decodes as long as cloud_url is present.
  std::string cloud_url;
  bool operator==(const HelloAccount&) const = default;
};

template <>
struct RecordTraits<HelloAccount> {
  using R = HelloAccount;
  static constexpr std::string_view name = "struct HelloAccount";
  // Same three entries, codecs and rules as AuthEventAccountInfo's table; the two tables share no
  // code, so a change to one leaves the other as it was.
  static constexpr std::tuple fields{
      field<&R::user_id, codec::Text, Rule::optional>("user_id"),
      field<&R::email, codec::Text, Rule::optional>("email"),
      field<&R::cloud_url, codec::Text>("cloud_url"),
  };
};

// The account an authentication event concerned; the same members as HelloAccount.
struct AuthEventAccountInfo {
  // A separate type with its own table and name, so it can change apart from HelloAccount.
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  std::string cloud_url;
  bool operator==(const AuthEventAccountInfo&) const = default;
};

template <>
struct RecordTraits<AuthEventAccountInfo> {
  using R = AuthEventAccountInfo;
  static constexpr std::string_view name = "struct AuthEventAccountInfo";
  static constexpr std::tuple fields{
      field<&R::user_id, codec::Text, Rule::optional>("user_id"),
      field<&R::email, codec::Text, Rule::optional>("email"),
      field<&R::cloud_url, codec::Text>("cloud_url"),
  };
};

struct AuthEventInfo {
  // A U64 member: the reader keeps any integer without a minus sign that fits 64 bits as an
  // unsigned number, so 18446744073709551615 reaches the codec exact rather than as a double.
  std::uint64_t seq = 0;
  std::string kind;
  std::optional<std::string> reason;
  // A nested record through codec::Record; its entry is optional, so an event without an account
  // leaves this empty.
  std::optional<AuthEventAccountInfo> account;
  Time at;
  bool operator==(const AuthEventInfo&) const = default;
};

template <>
struct RecordTraits<AuthEventInfo> {
  using R = AuthEventInfo;
  static constexpr std::string_view name = "struct AuthEventInfo";
  static constexpr std::tuple fields{
      field<&R::seq, codec::U64>("seq"),
      field<&R::kind, codec::Text>("kind"),
      field<&R::reason, codec::Text, Rule::optional>("reason"),
      field<&R::account, codec::Record<AuthEventAccountInfo>, Rule::optional>("account"),
      field<&R::at, codec::Time>("at"),
  };
};

struct HelloWorkspace {
  std::string slug;
  bool signed_in = false;
  // Read with codec::Count and Rule::defaulted, so a workspace entry that omits runners keeps the
  // default 0.
  std::uint64_t runners = 0;
  bool operator==(const HelloWorkspace&) const = default;
};

template <>
struct RecordTraits<HelloWorkspace> {
  using R = HelloWorkspace;
  static constexpr std::string_view name = "struct HelloWorkspace";
  static constexpr std::tuple fields{
      field<&R::slug, codec::Text>("slug"),
      field<&R::signed_in, codec::Bool>("signed_in"),
      field<&R::runners, codec::Count, Rule::defaulted>("runners"),
  };
};

struct HelloInfo {
  std::string daemon_version;
  // A 32-bit member paired with codec::U32; the member type and the codec in the table must change
  // together.
  std::uint32_t ipc_version = 0;
  std::string cloud_url;
  std::optional<HelloAccount> account;
  std::optional<AuthState> auth_state;
  std::optional<AuthEventInfo> auth_event;
  // A list of records with Rule::defaulted, unlike StatusSnapshot::runners, whose list entry has
  // no rule.
  std::vector<HelloWorkspace> workspaces;
  std::optional<Uuid> machine_id;
  // Required, while the detailed engine status beside it is optional.
  EngineAvailability engine{};
  std::optional<EngineStatusInfo> engine_detail;
  bool operator==(const HelloInfo&) const = default;
};

template <>
struct RecordTraits<HelloInfo> {
  using R = HelloInfo;
  static constexpr std::string_view name = "struct HelloInfo";
  // Ten entries in declaration order; the nested records (account, auth_event, engine_detail) are
  // read through their own tables by codec::Record.
  static constexpr std::tuple fields{
      field<&R::daemon_version, codec::Text>("daemon_version"),
      field<&R::ipc_version, codec::U32>("ipc_version"),
      field<&R::cloud_url, codec::Text>("cloud_url"),
      field<&R::account, codec::Record<HelloAccount>, Rule::optional>("account"),
      field<&R::auth_state, codec::Enum<AuthState>, Rule::optional>("auth_state"),
      field<&R::auth_event, codec::Record<AuthEventInfo>, Rule::optional>("auth_event"),
      field<&R::workspaces, codec::List<codec::Record<HelloWorkspace>>, Rule::defaulted>("workspaces"),
      field<&R::machine_id, codec::Uuid, Rule::optional>("machine_id"),
      field<&R::engine, codec::Enum<EngineAvailability>>("engine"),
      field<&R::engine_detail, codec::Record<EngineStatusInfo>, Rule::optional>("engine_detail"),
  };
};

// ---------------------------------------------------------------------------------------
// Agent observability and token usage.

struct TokenUsage {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t total = 0;
  std::optional<std::uint64_t> cache_read;
  std::optional<std::uint64_t> cache_write;
  std::optional<std::uint64_t> reasoning;
  // A free-form value held as its compact written form, so two TokenUsage values with the same raw
  // value compare equal: that form orders object keys and drops repeated ones.
  std::optional<JsonText> raw;
  bool operator==(const TokenUsage&) const = default;
};

template <>
struct RecordTraits<TokenUsage> {
  using R = TokenUsage;
  static constexpr std::string_view name = "struct TokenUsage";
  // input, output and total are required; the three cache and reasoning counts and raw are
  // optional.
  static constexpr std::tuple fields{
      field<&R::input, codec::U64>("input"),
      field<&R::output, codec::U64>("output"),
      field<&R::total, codec::U64>("total"),
      field<&R::cache_read, codec::U64, Rule::optional>("cache_read"),
      field<&R::cache_write, codec::U64, Rule::optional>("cache_write"),
      field<&R::reasoning, codec::U64, Rule::optional>("reasoning"),
      field<&R::raw, codec::AnyText, Rule::optional>("raw"),
  };
};

// The last command the agent ran. It exists in memory only: it has no wire form and
// nothing in this program sets it, but the text form shows it.
struct ExecCommandSnapshot {
  std::string command;
  std::optional<std::string> cwd;
  std::optional<std::string> tool_call_id;
  Time started_at;
  std::optional<Time> completed_at;
  std::optional<bool> completed_success;
  bool operator==(const ExecCommandSnapshot&) const = default;
};

// Kept though the snapshot has no wire form, because the text form follows this table too.
template <>
struct RecordTraits<ExecCommandSnapshot> {
  using R = ExecCommandSnapshot;
  static constexpr std::string_view name = "struct ExecCommandSnapshot";
  static constexpr std::tuple fields{
      field<&R::command, codec::Text>("command"),
      field<&R::cwd, codec::Text, Rule::optional>("cwd"),
      field<&R::tool_call_id, codec::Text, Rule::optional>("tool_call_id"),
      field<&R::started_at, codec::Time>("started_at"),
      field<&R::completed_at, codec::Time, Rule::optional>("completed_at"),
      field<&R::completed_success, codec::Bool, Rule::optional>("completed_success"),
  };
};

struct ObservabilitySnapshot {
  // Every member of this snapshot is optional, so an empty object decodes to a snapshot with
  // nothing set.
  std::optional<Time> last_event_at;
  std::optional<std::string> last_event_kind;
  std::optional<std::string> last_event_summary;
  std::optional<std::uint32_t> agent_pid;
  std::optional<bool> agent_subprocess_alive;
  std::optional<TokenUsage> tokens;
  std::optional<std::string> model;
  std::optional<std::uint32_t> turn_count;
  // Its entry uses Rule::memory, the only such entry in this file.
  std::optional<ExecCommandSnapshot> last_exec_command;
  bool operator==(const ObservabilitySnapshot&) const = default;
};

template <>
struct RecordTraits<ObservabilitySnapshot> {
  using R = ObservabilitySnapshot;
  static constexpr std::string_view name = "struct ObservabilitySnapshot";
  static constexpr std::tuple fields{
      field<&R::last_event_at, codec::Time, Rule::optional>("last_event_at"),
      field<&R::last_event_kind, codec::Text, Rule::optional>("last_event_kind"),
      field<&R::last_event_summary, codec::Text, Rule::optional>("last_event_summary"),
      field<&R::agent_pid, codec::U32, Rule::optional>("agent_pid"),
      field<&R::agent_subprocess_alive, codec::Bool, Rule::optional>("agent_subprocess_alive"),
      field<&R::tokens, codec::Record<TokenUsage>, Rule::optional>("tokens"),
      field<&R::model, codec::Text, Rule::optional>("model"),
      field<&R::turn_count, codec::U32, Rule::optional>("turn_count"),
      field<&R::last_exec_command, codec::Record<ExecCommandSnapshot>, Rule::memory>("last_exec_command"),
  };
};

// ---------------------------------------------------------------------------------------
// Runner status records.

struct CurrentRunSummary {
  // A required Uuid through codec::Uuid.
  Uuid run_id;
  // Rule::nullable here, while most optional members of the runner records use Rule::optional; the
  // table's rule, not the member's C++ type, decides which applies.
  std::optional<std::string> thread_id;
  std::string status;
  Time started_at;
  // codec::U64, while queue sizes and pending counts elsewhere use codec::Count; the two are
  // different codecs in the table.
  std::uint64_t events = 0;
  bool operator==(const CurrentRunSummary&) const = default;
};

template <>
struct RecordTraits<CurrentRunSummary> {
  using R = CurrentRunSummary;
  static constexpr std::string_view name = "struct CurrentRunSummary";
  static constexpr std::tuple fields{
      field<&R::run_id, codec::Uuid>("run_id"), field<&R::thread_id, codec::Text, Rule::nullable>("thread_id"),
      field<&R::status, codec::Text>("status"), field<&R::started_at, codec::Time>("started_at"),
      field<&R::events, codec::U64>("events"),
  };
};

struct RunnerStatusSnapshot {
  Uuid runner_id;
  std::string name;
  std::optional<std::string> project_slug;
  std::optional<Uuid> pod_id;
  RunnerStatus status{};
  bool connected = false;
  // Nullable like last_heartbeat, while the other optional members of this record use
  // Rule::optional.
  std::optional<CurrentRunSummary> current_run;
  // Required: its Count entry carries no rule, unlike the defaulted counters further down.
  std::uint64_t approvals_pending = 0;
  std::optional<Time> last_heartbeat;
  std::optional<Time> last_session_open;
  std::uint32_t consecutive_bootstrap_failures = 0;
  std::optional<Time> next_retry_at;
  std::optional<std::string> disconnect_reason;
  std::uint32_t cloud_deleted_confirmations = 0;
  bool workspace_signed_out = false;
  std::optional<ObservabilitySnapshot> observability;
  bool operator==(const RunnerStatusSnapshot&) const = default;
};

template <>
struct RecordTraits<RunnerStatusSnapshot> {
  using R = RunnerStatusSnapshot;
  static constexpr std::string_view name = "struct RunnerStatusSnapshot";
  // Sixteen entries for the sixteen members, in declaration order; connected, the two U32 counters
  // and workspace_signed_out are defaulted.
  static constexpr std::tuple fields{
      field<&R::runner_id, codec::Uuid>("runner_id"),
      field<&R::name, codec::Text>("name"),
      field<&R::project_slug, codec::Text, Rule::optional>("project_slug"),
      field<&R::pod_id, codec::Uuid, Rule::optional>("pod_id"),
      field<&R::status, codec::Enum<RunnerStatus>>("status"),
      field<&R::connected, codec::Bool, Rule::defaulted>("connected"),
      field<&R::current_run, codec::Record<CurrentRunSummary>, Rule::nullable>("current_run"),
      field<&R::approvals_pending, codec::Count>("approvals_pending"),
      field<&R::last_heartbeat, codec::Time, Rule::nullable>("last_heartbeat"),
      field<&R::last_session_open, codec::Time, Rule::optional>("last_session_open"),
      field<&R::consecutive_bootstrap_failures, codec::U32, Rule::defaulted>("consecutive_bootstrap_failures"),
      field<&R::next_retry_at, codec::Time, Rule::optional>("next_retry_at"),
      field<&R::disconnect_reason, codec::Text, Rule::optional>("disconnect_reason"),
      field<&R::cloud_deleted_confirmations, codec::U32, Rule::defaulted>("cloud_deleted_confirmations"),
      field<&R::workspace_signed_out, codec::Bool, Rule::defaulted>("workspace_signed_out"),
      field<&R::observability, codec::Record<ObservabilitySnapshot>, Rule::optional>("observability"),
  };
};

// ---------------------------------------------------------------------------------------
// Status snapshot records.

struct UpdateAdvisory {
  // The only required member: the three versions are optional and auto_update_enabled is
  // defaulted.
  std::string running_version;
  std::optional<std::string> on_disk_version;
  std::optional<std::string> latest_announced;
  std::optional<std::string> min_required;
  bool auto_update_enabled = false;
  bool operator==(const UpdateAdvisory&) const = default;
};

template <>
struct RecordTraits<UpdateAdvisory> {
  using R = UpdateAdvisory;
  static constexpr std::string_view name = "struct UpdateAdvisory";
  static constexpr std::tuple fields{
      field<&R::running_version, codec::Text>("running_version"),
      field<&R::on_disk_version, codec::Text, Rule::optional>("on_disk_version"),
      field<&R::latest_announced, codec::Text, Rule::optional>("latest_announced"),
      field<&R::min_required, codec::Text, Rule::optional>("min_required"),
      field<&R::auto_update_enabled, codec::Bool, Rule::defaulted>("auto_update_enabled"),
  };
};

struct RunQueueSnapshot {
  std::string mode;
  // 16 bits wide, so its table entry uses codec::U16; widening the member means changing the codec
  // with it.
  std::uint16_t limit = 0;
  std::uint64_t active = 0;
  std::uint64_t waiting = 0;
  std::uint64_t held = 0;
  // A U64 member among Count members: active, waiting and held use Count, revision does not.
  std::uint64_t revision = 0;
  std::optional<std::string> blocked_reason;
  bool operator==(const RunQueueSnapshot&) const = default;
};

template <>
struct RecordTraits<RunQueueSnapshot> {
  using R = RunQueueSnapshot;
  static constexpr std::string_view name = "struct RunQueueSnapshot";
  static constexpr std::tuple fields{
      field<&R::mode, codec::Text>("mode"),
      field<&R::limit, codec::U16>("limit"),
      field<&R::active, codec::Count>("active"),
      field<&R::waiting, codec::Count>("waiting"),
      field<&R::held, codec::Count>("held"),
      field<&R::revision, codec::U64>("revision"),
      field<&R::blocked_reason, codec::Text, Rule::optional>("blocked_reason"),
  };
};

struct DaemonInfo {
  std::string cloud_url;
  bool connected = false;
  std::uint64_t uptime_secs = 0;
  // Both nested snapshots are optional, each read through its own table when present.
  std::optional<UpdateAdvisory> update;
  std::optional<RunQueueSnapshot> run_queue;
  bool operator==(const DaemonInfo&) const = default;
};

template <>
struct RecordTraits<DaemonInfo> {
  using R = DaemonInfo;
  static constexpr std::string_view name = "struct DaemonInfo";
  static constexpr std::tuple fields{
      field<&R::cloud_url, codec::Text>("cloud_url"),
      field<&R::connected, codec::Bool>("connected"),
      field<&R::uptime_secs, codec::U64>("uptime_secs"),
      field<&R::update, codec::Record<UpdateAdvisory>, Rule::optional>("update"),
      field<&R::run_queue, codec::Record<RunQueueSnapshot>, Rule::optional>("run_queue"),
  };
};

struct StatusSnapshot {
  // Required and decoded through DaemonInfo's table, so a missing or malformed daemon member fails
  // the whole snapshot.
  DaemonInfo daemon;
  // A required list: its entry has no rule, so the snapshot needs a runners member even when no
  // runner exists.
  std::vector<RunnerStatusSnapshot> runners;
  bool operator==(const StatusSnapshot&) const = default;
};

template <>
struct RecordTraits<StatusSnapshot> {
  using R = StatusSnapshot;
  static constexpr std::string_view name = "struct StatusSnapshot";
  static constexpr std::tuple fields{
      field<&R::daemon, codec::Record<DaemonInfo>>("daemon"),
      field<&R::runners, codec::List<codec::Record<RunnerStatusSnapshot>>>("runners"),
  };
};

// ---------------------------------------------------------------------------------------
// Runs and approvals.

struct RunSummary {
  Uuid run_id;
  // Nullable, as are ended_at and title; the other three members are required.
  std::optional<Uuid> work_item_id;
  std::string status;
  Time started_at;
  std::optional<Time> ended_at;
  std::optional<std::string> title;
  bool operator==(const RunSummary&) const = default;
};

template <>
struct RecordTraits<RunSummary> {
  using R = RunSummary;
  static constexpr std::string_view name = "struct RunSummary";
  static constexpr std::tuple fields{
      field<&R::run_id, codec::Uuid>("run_id"),
      field<&R::work_item_id, codec::Uuid, Rule::nullable>("work_item_id"),
      field<&R::status, codec::Text>("status"),
      field<&R::started_at, codec::Time>("started_at"),
      field<&R::ended_at, codec::Time, Rule::nullable>("ended_at"),
      field<&R::title, codec::Text, Rule::nullable>("title"),
  };
};

// The members of a resolved approval.
struct ApprovalResolution {
  ApprovalDecision decision{};
  ApprovalSource source{};
  Time decided_at;
  bool operator==(const ApprovalResolution&) const = default;
};

template <>
struct RecordTraits<ApprovalResolution> {
  using R = ApprovalResolution;
  // Named after the resolved status variant rather than the struct, since these members are read
  // as the data of ApprovalStatus's resolved state.
  static constexpr std::string_view name = "struct variant ApprovalStatus::Resolved";
  // The three required members of a resolution; ApprovalStatusCodec reads them through this table
  // with fields<ApprovalResolution>().
  static constexpr std::tuple fields{
      field<&R::decision, codec::Enum<ApprovalDecision>>("decision"),
      field<&R::source, codec::Enum<ApprovalSource>>("source"),
      field<&R::decided_at, codec::Time>("decided_at"),
  };
};

struct ApprovalStatus {
  // The enumerators follow the codec's names array, pending 0, resolved 1, expired 2, because read
  // turns the name's index into a State by a plain cast.
  enum class State : std::uint8_t { pending, resolved, expired };
  State state = State::pending;
  // The defaulted equality compares resolution in every state; read leaves it default-constructed
  // for pending and expired, so records decoded from the same text compare equal.
  ApprovalResolution resolution;  // meaningful when resolved
  bool operator==(const ApprovalStatus&) const = default;
};

namespace codec {

// "pending" and "expired" are names; "resolved" carries its three members.
struct ApprovalStatusCodec {
  using type = ipc::ApprovalStatus;
  // Index order is the State order: "expired" is found at index 2 and becomes State::expired.
  static constexpr std::array<std::string_view, 3> names{"pending", "resolved", "expired"};
  // The two words name the shapes this codec takes: a bare name for a state without members, or a
  // map for resolved.
  static constexpr std::string_view expected = "string or map";

  // In is the decoder's input; the same body serves each input that read_variant accepts.
  template <class In>
  static Result<type> read(In in) {
    // read_variant matches the variant's name against names and hands over its index with the
    // variant's data.
    return read_variant<type>(in, names, [](std::size_t index, const auto& data) -> Result<type> {
      type status;
      // Relies on names and State being in the same order; reordering either one alone would
      // decode every name to the wrong state.
      status.state = static_cast<type::State>(index);
      if (status.state == type::State::resolved) {
        // The template keyword is needed because data's type depends on In, and fields is called
        // with an explicit template argument.
        auto fields = data.template fields<ApprovalResolution>();
        if (!fields) {
          // The nested decode error is returned unchanged, so its text and place reach the caller
          // as they are.
          return fail(fields.error());
        }
        status.resolution = std::move(*fields);
      } else if (auto u = data.unit(); !u) {
        return fail(u.error());
      }
      return status;
    });
  }
  static void write(Writer& w, const type& v);
};

}  // namespace codec

// Nine members; status uses ApprovalStatusCodec instead of a plain Enum, because the resolved
// state carries members.
struct ApprovalRecord {
  std::string approval_id;
  // A Uuid with Rule::defaulted, while run_id beside it is required.
  Uuid runner_id;
  Uuid run_id;
  ApprovalKind kind{};
  // A free-form value kept as its compact written form; equal payloads have equal texts, so the
  // defaulted equality compares them directly.
  JsonText payload;
  std::optional<std::string> reason;
  Time requested_at;
  std::optional<Time> expires_at;
  ApprovalStatus status;
  bool operator==(const ApprovalRecord&) const = default;
};

template <>
struct RecordTraits<ApprovalRecord> {
  using R = ApprovalRecord;
  static constexpr std::string_view name = "struct ApprovalRecord";
  // Three entries are nullable (reason, expires_at) or defaulted (runner_id); the rest are
  // required.
  static constexpr std::tuple fields{
      field<&R::approval_id, codec::Text>("approval_id"),
      field<&R::runner_id, codec::Uuid, Rule::defaulted>("runner_id"),
      field<&R::run_id, codec::Uuid>("run_id"),
      field<&R::kind, codec::Enum<ApprovalKind>>("kind"),
      field<&R::payload, codec::AnyText>("payload"),
      field<&R::reason, codec::Text, Rule::nullable>("reason"),
      field<&R::requested_at, codec::Time>("requested_at"),
      field<&R::expires_at, codec::Time, Rule::nullable>("expires_at"),
      field<&R::status, codec::ApprovalStatusCodec>("status"),
  };
};

// ---------------------------------------------------------------------------------------
// Doctor report and daemon errors.

struct RpcError {
  // A signed 64-bit code read with codec::I64; a JSON-RPC code such as -32601 is a negative
  // integer that fits, so the reader keeps it in its signed class.
  std::int64_t code = 0;
  std::string message;
  bool operator==(const RpcError&) const = default;
};

template <>
struct RecordTraits<RpcError> {
  using R = RpcError;
  static constexpr std::string_view name = "struct RpcError";
  static constexpr std::tuple fields{
      field<&R::code, codec::I64>("code"),
      field<&R::message, codec::Text>("message"),
  };
};

struct Check {
  std::string name;
  bool ok = false;
  std::string detail;
  bool blocker = false;
  bool operator==(const Check&) const = default;
};

template <>
struct RecordTraits<Check> {
  using R = Check;
  static constexpr std::string_view name = "struct Check";
  // All four members are required: no entry carries a rule.
  static constexpr std::tuple fields{
      field<&R::name, codec::Text>("name"),
      field<&R::ok, codec::Bool>("ok"),
      field<&R::detail, codec::Text>("detail"),
      field<&R::blocker, codec::Bool>("blocker"),
  };
};

struct Report {
  // A required list of Check records; a report without a checks member does not decode.
  std::vector<Check> checks;
  bool operator==(const Report&) const = default;
};

template <>
struct RecordTraits<Report> {
  using R = Report;
  static constexpr std::string_view name = "struct Report";
  static constexpr std::tuple fields{
      field<&R::checks, codec::List<codec::Record<Check>>>("checks"),
  };
};

// ---------------------------------------------------------------------------------------
// Notices, as the page sees an account's notices and dismissed keys.

struct LegacyFolderNotice {
  std::string workspace;
  std::string project;
  // A std::string with codec::Text rather than a filesystem path, so this member never meets the
  // writer's path failure.
  std::string path;
  bool operator==(const LegacyFolderNotice&) const = default;
};

template <>
struct RecordTraits<LegacyFolderNotice> {
  using R = LegacyFolderNotice;
  static constexpr std::string_view name = "struct LegacyFolderNotice";
  static constexpr std::tuple fields{
      field<&R::workspace, codec::Text>("workspace"),
      field<&R::project, codec::Text>("project"),
      field<&R::path, codec::Text>("path"),
  };
};

struct PodMemberNotice {
  // Held as text with codec::Text, unlike the Uuid runner_id of the runner records.
  std::string runner_id;
  std::string workspace;
  std::string project;
  bool operator==(const PodMemberNotice&) const = default;
};

template <>
struct RecordTraits<PodMemberNotice> {
  using R = PodMemberNotice;
  static constexpr std::string_view name = "struct PodMemberNotice";
  static constexpr std::tuple fields{
      field<&R::runner_id, codec::Text>("runner_id"),
      field<&R::workspace, codec::Text>("workspace"),
      field<&R::project, codec::Text>("project"),
  };
};

struct Notices {
  // Both lists are defaulted, so a Notices object with either list missing still decodes.
  std::vector<LegacyFolderNotice> legacy_folders;
  std::vector<PodMemberNotice> pod_member_projects;
  bool operator==(const Notices&) const = default;
};

template <>
struct RecordTraits<Notices> {
  using R = Notices;
  static constexpr std::string_view name = "struct Notices";
  static constexpr std::tuple fields{
      field<&R::legacy_folders, codec::List<codec::Record<LegacyFolderNotice>>, Rule::defaulted>("legacy_folders"),
      field<&R::pod_member_projects, codec::List<codec::Record<PodMemberNotice>>, Rule::defaulted>(
          "pod_member_projects"),
  };
};

// What the notice commands answer: the account's notices and its dismissed keys.
struct NoticeState {
  Notices notices;
  // A required list of keys, while notices beside it is a required nested record.
  std::vector<std::string> dismissed;
  bool operator==(const NoticeState&) const = default;
};

template <>
struct RecordTraits<NoticeState> {
  using R = NoticeState;
  static constexpr std::string_view name = "struct NoticeState";
  static constexpr std::tuple fields{
      field<&R::notices, codec::Record<Notices>>("notices"),
      field<&R::dismissed, codec::List<codec::Text>>("dismissed"),
  };
};

// ---------------------------------------------------------------------------------------
// Records by type name ("HelloInfo"): read, then written again. Scripts, the fuzz target
// and the tests drive every record and enum of this file through the same two paths.

struct RecordByName {
  // The bare type name, such as "HelloInfo", without the "struct " of the RecordTraits names.
  std::string_view name;
  // Straight from a whole JSON text.
  Result<std::string> (*from_text)(std::string_view json);
  // From a held value.
  Result<std::string> (*from_value)(const Value& value, HeldMode mode);
};

// Every entry pairs a name with its two paths, both of which give the record's written text.
std::span<const RecordByName> records_by_name();
// Looks up one entry of records_by_name by its bare type name.
const RecordByName* find_record(std::string_view name);

// ---------------------------------------------------------------------------------------
// Page results: the record's JSON text for a command's answer, or the text that rejects
// the page's call ("JSON error: {}").

std::expected<std::string, std::string> to_page_result(const EngineSettings& settings);
// Success carries the record's JSON text; failure carries the text that rejects the page's call,
// shaped "JSON error: {}".
std::expected<std::string, std::string> to_page_result(const EngineStatusInfo& status);
// Writes the notices and the dismissed keys together, as one NoticeState record.
std::expected<std::string, std::string> to_page_result(const NoticeState& state);

}  // namespace korvo::ipc
