// What the daemon answers: one of 24 kinds with its data, one JSON value per line, as
// {"result":name,"data":...} with the two members in either order, or as the array
// [name, data]. The data of each kind is decoded by one codec (a record, a list, any
// value, or the members of a struct-like kind described by a field table), so an answer
// read straight from the line and one whose data had to be held first follow the same
// rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "korvo/ipc/codecs.hpp"
#include "korvo/ipc/records.hpp"
#include "korvo/ipc/text_form.hpp"

namespace korvo::ipc {

// In declaration order, which is the index of a kind, of its codec in `ResponseCodecs`
// and of its data in `Response::Data`, and the order in which an unknown kind's error
// lists the names.
enum class ResponseKind : std::uint8_t {
  hello,
  engine_model_token,
  engine_status,
  engine_runner_added,
  engine_settings,
  status,
  config,
  runs,
  run,
  approvals,
  doctor,
  ack,
  machine_run_limit_result,
  run_queue_snapshot,
  session_handoff,
  error,
  status_delta,
  chat_started,
  chat_message_started,
  chat_event,
  chat_approval_request,
  chat_message_completed,
  chat_failed,
  chat_closed,
};

template <>
struct EnumTraits<ResponseKind> {
  static constexpr std::array<std::string_view, 24> names{
      "hello",
      "engine_model_token",
      "engine_status",
      "engine_runner_added",
      "engine_settings",
      "status",
      "config",
      "runs",
      "run",
      "approvals",
      "doctor",
      "ack",
      "machine_run_limit_result",
      "run_queue_snapshot",
      "session_handoff",
      "error",
      "status_delta",
      "chat_started",
      "chat_message_started",
      "chat_event",
      "chat_approval_request",
      "chat_message_completed",
      "chat_failed",
      "chat_closed",
  };
};

// ---------------------------------------------------------------------------------------
// The members of the struct-like kinds. Their data is an object only: there is no
// positional form, and decode errors name them as "struct variant Response::...".

// A model token of the engine. The token is a credential: the text form never shows it.
struct EngineModelToken {
  std::string token;
  Time expires_at;
  bool operator==(const EngineModelToken&) const = default;
};

template <>
struct RecordTraits<EngineModelToken> {
  using R = EngineModelToken;
  static constexpr std::string_view name = "struct variant Response::EngineModelToken";
  static constexpr bool array_form = false;
  static constexpr std::tuple fields{
      field<&R::token, codec::SecretText>("token"),
      field<&R::expires_at, codec::Time>("expires_at"),
  };
};

// The events are any values, held together as the text of their array.
struct Run {
  RunSummary summary;
  JsonText events;
  bool operator==(const Run&) const = default;
};

template <>
struct RecordTraits<Run> {
  using R = Run;
  static constexpr std::string_view name = "struct variant Response::Run";
  static constexpr bool array_form = false;
  static constexpr std::tuple fields{
      field<&R::summary, codec::Record<RunSummary>>("summary"),
      field<&R::events, codec::AnyList>("events"),
  };
};

struct MachineRunLimitResult {
  std::uint16_t limit = 0;
  std::uint64_t revision = 0;
  bool operator==(const MachineRunLimitResult&) const = default;
};

template <>
struct RecordTraits<MachineRunLimitResult> {
  using R = MachineRunLimitResult;
  static constexpr std::string_view name = "struct variant Response::MachineRunLimitResult";
  static constexpr bool array_form = false;
  static constexpr std::tuple fields{
      field<&R::limit, codec::U16>("limit"),
      field<&R::revision, codec::U64>("revision"),
  };
};

struct SessionHandoff {
  std::string code;
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  bool operator==(const SessionHandoff&) const = default;
};

template <>
struct RecordTraits<SessionHandoff> {
  using R = SessionHandoff;
  static constexpr std::string_view name = "struct variant Response::SessionHandoff";
  static constexpr bool array_form = false;
  static constexpr std::tuple fields{
      field<&R::code, codec::Text>("code"),
      field<&R::user_id, codec::Text, Rule::nullable>("user_id"),
      field<&R::email, codec::Text, Rule::nullable>("email"),
  };
};

struct ChatStarted {
  Uuid chat_session_id;
  std::string local_thread_id;
  std::optional<std::string> local_session_id;
  Time started_at;
  bool operator==(const ChatStarted&) const = default;
};

template <>
struct RecordTraits<ChatStarted> {
  using R = ChatStarted;
  static constexpr std::string_view name = "struct variant Response::ChatStarted";
  static constexpr bool array_form = false;
  static constexpr std::tuple fields{
      field<&R::chat_session_id, codec::Uuid>("chat_session_id"),
      field<&R::local_thread_id, codec::Text>("local_thread_id"),
      field<&R::local_session_id, codec::Text, Rule::optional>("local_session_id"),
      field<&R::started_at, codec::Time>("started_at"),
  };
};

struct ChatMessageStarted {
  Uuid chat_session_id;
  Uuid message_id;
  std::optional<std::string> turn_id;
  Time started_at;
  bool operator==(const ChatMessageStarted&) const = default;
};

template <>
struct RecordTraits<ChatMessageStarted> {
  using R = ChatMessageStarted;
  static constexpr std::string_view name = "struct variant Response::ChatMessageStarted";
  static constexpr bool array_form = false;
  static constexpr std::tuple fields{
      field<&R::chat_session_id, codec::Uuid>("chat_session_id"),
      field<&R::message_id, codec::Uuid>("message_id"),
      field<&R::turn_id, codec::Text, Rule::optional>("turn_id"),
      field<&R::started_at, codec::Time>("started_at"),
  };
};

// The payload is required but may be null, which is a value of its own.
struct ChatEvent {
  Uuid chat_session_id;
  std::uint64_t bridge_seq = 0;
  std::string kind;
  JsonText payload;
  bool operator==(const ChatEvent&) const = default;
};

template <>
struct RecordTraits<ChatEvent> {
  using R = ChatEvent;
  static constexpr std::string_view name = "struct variant Response::ChatEvent";
  static constexpr bool array_form = false;
  static constexpr std::tuple fields{
      field<&R::chat_session_id, codec::Uuid>("chat_session_id"),
      field<&R::bridge_seq, codec::U64>("bridge_seq"),
      field<&R::kind, codec::Text>("kind"),
      field<&R::payload, codec::AnyText>("payload"),
  };
};

struct ChatApprovalRequest {
  Uuid chat_session_id;
  std::string local_approval_id;
  ApprovalKind kind{};
  JsonText payload;
  std::optional<std::string> reason;
  std::optional<Time> expires_at;
  bool operator==(const ChatApprovalRequest&) const = default;
};

template <>
struct RecordTraits<ChatApprovalRequest> {
  using R = ChatApprovalRequest;
  static constexpr std::string_view name = "struct variant Response::ChatApprovalRequest";
  static constexpr bool array_form = false;
  static constexpr std::tuple fields{
      field<&R::chat_session_id, codec::Uuid>("chat_session_id"),
      field<&R::local_approval_id, codec::Text>("local_approval_id"),
      field<&R::kind, codec::Enum<ApprovalKind>>("kind"),
      field<&R::payload, codec::AnyText>("payload"),
      field<&R::reason, codec::Text, Rule::optional>("reason"),
      field<&R::expires_at, codec::Time, Rule::optional>("expires_at"),
  };
};

struct ChatMessageCompleted {
  Uuid chat_session_id;
  Uuid message_id;
  std::optional<std::string> turn_id;
  std::optional<std::string> assistant_message;
  std::string status;
  Time completed_at;
  bool operator==(const ChatMessageCompleted&) const = default;
};

template <>
struct RecordTraits<ChatMessageCompleted> {
  using R = ChatMessageCompleted;
  static constexpr std::string_view name = "struct variant Response::ChatMessageCompleted";
  static constexpr bool array_form = false;
  static constexpr std::tuple fields{
      field<&R::chat_session_id, codec::Uuid>("chat_session_id"),
      field<&R::message_id, codec::Uuid>("message_id"),
      field<&R::turn_id, codec::Text, Rule::optional>("turn_id"),
      field<&R::assistant_message, codec::Text, Rule::optional>("assistant_message"),
      field<&R::status, codec::Text>("status"),
      field<&R::completed_at, codec::Time>("completed_at"),
  };
};

struct ChatFailed {
  Uuid chat_session_id;
  std::string code;
  std::optional<std::string> detail;
  Time failed_at;
  bool operator==(const ChatFailed&) const = default;
};

template <>
struct RecordTraits<ChatFailed> {
  using R = ChatFailed;
  static constexpr std::string_view name = "struct variant Response::ChatFailed";
  static constexpr bool array_form = false;
  static constexpr std::tuple fields{
      field<&R::chat_session_id, codec::Uuid>("chat_session_id"),
      field<&R::code, codec::Text>("code"),
      field<&R::detail, codec::Text, Rule::optional>("detail"),
      field<&R::failed_at, codec::Time>("failed_at"),
  };
};

struct ChatClosed {
  Uuid chat_session_id;
  Time closed_at;
  bool operator==(const ChatClosed&) const = default;
};

template <>
struct RecordTraits<ChatClosed> {
  using R = ChatClosed;
  static constexpr std::string_view name = "struct variant Response::ChatClosed";
  static constexpr bool array_form = false;
  static constexpr std::tuple fields{
      field<&R::chat_session_id, codec::Uuid>("chat_session_id"),
      field<&R::closed_at, codec::Time>("closed_at"),
  };
};

// ---------------------------------------------------------------------------------------

namespace codec {

// The ack answer carries nothing; where its data is given, it must be null.
struct Ack {
  using type = std::monostate;
  static constexpr std::string_view expected = "unit variant Response::Ack";
  template <class In>
  static Result<type> read(In in) {
    auto n = in.null();
    if (!n) {
      return fail(n.error());
    }
    if (*n) {
      return type{};
    }
    // Opening neither an object nor an array is the invalid-type error for whatever
    // value stands there, on both paths.
    auto refused = in.open(expected, false, false);
    return fail(refused.error());
  }
};

}  // namespace codec

// The codec of each kind's data, in kind order.
using ResponseCodecs = std::tuple<codec::Record<HelloInfo>,                    // hello
                                  codec::Record<EngineModelToken>,             // engine_model_token
                                  codec::Record<EngineStatusInfo>,             // engine_status
                                  codec::Record<EngineRunnerInfo>,             // engine_runner_added
                                  codec::Record<EngineSettings>,               // engine_settings
                                  codec::Record<StatusSnapshot>,               // status
                                  codec::AnyText,                              // config
                                  codec::List<codec::Record<RunSummary>>,      // runs
                                  codec::Record<Run>,                          // run
                                  codec::List<codec::Record<ApprovalRecord>>,  // approvals
                                  codec::Record<Report>,                       // doctor
                                  codec::Ack,                                  // ack
                                  codec::Record<MachineRunLimitResult>,        // machine_run_limit_result
                                  codec::Record<RunQueueSnapshot>,             // run_queue_snapshot
                                  codec::Record<SessionHandoff>,               // session_handoff
                                  codec::Record<RpcError>,                     // error
                                  codec::Record<StatusSnapshot>,               // status_delta
                                  codec::Record<ChatStarted>,                  // chat_started
                                  codec::Record<ChatMessageStarted>,           // chat_message_started
                                  codec::Record<ChatEvent>,                    // chat_event
                                  codec::Record<ChatApprovalRequest>,          // chat_approval_request
                                  codec::Record<ChatMessageCompleted>,         // chat_message_completed
                                  codec::Record<ChatFailed>,                   // chat_failed
                                  codec::Record<ChatClosed>>;                  // chat_closed
static_assert(std::tuple_size_v<ResponseCodecs> == EnumTraits<ResponseKind>::names.size());

namespace detail {
template <class Codecs>
struct DataOf;
template <class... Cs>
struct DataOf<std::tuple<Cs...>> {
  using type = std::variant<typename Cs::type...>;
};
}  // namespace detail

class Response {
public:
  // The data of each kind, in kind order; `status` and `status_delta` hold the same
  // record, so kinds are told apart by index, never by type.
  using Data = detail::DataOf<ResponseCodecs>::type;

  template <ResponseKind K>
  using data_type = std::variant_alternative_t<static_cast<std::size_t>(K), Data>;

  // Response::make<ResponseKind::chat_closed>({id, at}), Response::make<ResponseKind::ack>().
  template <ResponseKind K>
  static Response make(data_type<K> data = {}) {
    return Response(Data(std::in_place_index<static_cast<std::size_t>(K)>, std::move(data)));
  }

  // Decodes one answer line (without its line end; white space around the value is
  // allowed). Errors carry the line and column where the fault was found.
  static Result<Response> from_json(std::string_view line);
  // Decodes the data of a known kind that was held before the kind was known, as for an
  // answer whose "data" came before its "result": `data` is the data's text, checked whole
  // (`Reader::check`). Errors carry no position.
  static Result<Response> read_buffered_data(ResponseKind kind, std::string_view data);

  ResponseKind kind() const { return static_cast<ResponseKind>(data_.index()); }
  // The kind's wire name ("chat_closed").
  std::string_view name() const { return EnumTraits<ResponseKind>::names[data_.index()]; }

  const Data& data() const { return data_; }
  Data& data() { return data_; }
  // The data when the answer is of kind K, else null.
  template <ResponseKind K>
  const data_type<K>* get() const {
    return std::get_if<static_cast<std::size_t>(K)>(&data_);
  }
  template <ResponseKind K>
  data_type<K>* get() {
    return std::get_if<static_cast<std::size_t>(K)>(&data_);
  }

  // The written form the page receives: {"result":name,"data":...}, or {"result":"ack"}.
  // Fails only for a path that is not valid UTF-8, which no decoded answer holds.
  Result<std::string> to_json() const;

  // The one-line text form for messages: the kind's name alone for ack, the members under
  // the kind's name for a struct-like kind, else the data in parentheses after the name
  // ("Runs([])"). A model token shows as "<redacted>".
  std::string text_form() const;
  void append_text_form(std::string& out) const;

  bool operator==(const Response&) const = default;

private:
  explicit Response(Data data) : data_(std::move(data)) {}
  Data data_;
};

}  // namespace korvo::ipc
