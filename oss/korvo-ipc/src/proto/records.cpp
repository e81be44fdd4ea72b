/*
 * Builds a name-indexed table of the protocol's record and enumeration types. Each entry holds two
 * function pointers that decode input with the type's codec and encode it back to JSON text. The
 * record, enumeration and entry helpers make the entries at compile time, and records_by_name and
 * find_record read them. The write side of the approval status codec also lives here, along with
 * the to_page_result overloads, which encode a record and flatten its error to a string.
 */
#include "korvo/ipc/records.hpp"

namespace korvo::ipc {
namespace {

// Encodes with the Record codec and turns an encoding failure into a plain message prefixed "JSON
// error: ".
template <class T>
std::expected<std::string, std::string> page_result(const T& record) {
  auto text = encode<codec::Record<T>>(record);
  if (!text) {
    return std::unexpected("JSON error: " + text.error().message);
  }
  return std::move(*text);
}

// Round trip from JSON text. A decode failure is returned as is; otherwise the decoded value is
// encoded again with the same codec C, so the output is the codec's own layout.
template <class C>
Result<std::string> rewrite_text(std::string_view json) {
  auto v = decode_text<C>(json);
  if (!v) {
    return fail(v.error());
  }
  return encode<C>(*v);
}

// The same round trip from an already-parsed Value, with mode passed through to decode_value.
template <class C>
Result<std::string> rewrite_value(const Value& value, HeldMode mode) {
  auto v = decode_value<C>(value, mode);
  if (!v) {
    return fail(v.error());
  }
  return encode<C>(*v);
}

template <class C>
constexpr RecordByName entry(std::string_view name) {
  return {name, &rewrite_text<C>, &rewrite_value<C>};
}

template <class T>
constexpr RecordByName record(std::string_view name) {
  return entry<codec::Record<T>>(name);
}

template <class E>
constexpr RecordByName enumeration(std::string_view name) {
  return entry<codec::Enum<E>>(name);
}

// find_record matches on the string alone, so each name must match the type it labels.
// ApprovalStatus is the one entry built with entry and a hand-written codec, rather than with
// record or enumeration.
constexpr RecordByName by_name[] = {
    record<HelloInfo>("HelloInfo"),
    record<HelloAccount>("HelloAccount"),
    record<AuthEventInfo>("AuthEventInfo"),
    record<AuthEventAccountInfo>("AuthEventAccountInfo"),
    record<HelloWorkspace>("HelloWorkspace"),
    record<StatusSnapshot>("StatusSnapshot"),
    record<DaemonInfo>("DaemonInfo"),
    record<UpdateAdvisory>("UpdateAdvisory"),
    record<RunQueueSnapshot>("RunQueueSnapshot"),
    record<RunnerStatusSnapshot>("RunnerStatusSnapshot"),
    record<CurrentRunSummary>("CurrentRunSummary"),
    record<ObservabilitySnapshot>("ObservabilitySnapshot"),
    record<TokenUsage>("TokenUsage"),
    record<EngineStatusInfo>("EngineStatusInfo"),
    record<EngineSettings>("EngineSettings"),
    record<EngineRunnerInfo>("EngineRunnerInfo"),
    record<RunSummary>("RunSummary"),
    record<ApprovalRecord>("ApprovalRecord"),
    entry<codec::ApprovalStatusCodec>("ApprovalStatus"),
    record<Report>("Report"),
    record<Check>("Check"),
    record<RpcError>("RpcError"),
    record<Notices>("Notices"),
    record<LegacyFolderNotice>("LegacyFolderNotice"),
    record<PodMemberNotice>("PodMemberNotice"),
    record<NoticeState>("NoticeState"),
    enumeration<AuthState>("AuthState"),
    enumeration<EngineAvailability>("EngineAvailability"),
    enumeration<SignInState>("SignInState"),
    enumeration<RunnerStatus>("RunnerStatus"),
    enumeration<ApprovalDecision>("ApprovalDecision"),
    enumeration<ApprovalSource>("ApprovalSource"),
    enumeration<ApprovalKind>("ApprovalKind"),
    enumeration<ApprovalMode>("ApprovalMode"),
};

}  // namespace

std::span<const RecordByName> records_by_name() { return by_name; }

// Linear scan in table order. Returns the first entry whose name matches exactly, or nullptr when
// none does. The table has static storage, so returned pointers stay valid.
const RecordByName* find_record(std::string_view name) {
  for (const auto& r : by_name) {
    if (r.name == name) {
      return &r;
    }
  }
  return nullptr;
}

namespace codec {

// Each state other than resolved is written as a bare string from names, indexed by the state.
// Resolved becomes a one-member object whose key is names[1] and whose value is the resolution
// record.
void ApprovalStatusCodec::write(Writer& w, const type& v) {
  if (v.state != type::State::resolved) {
    w.string(names[static_cast<std::size_t>(v.state)]);
    return;
  }
  w.begin_object();
  w.key(names[1]);
  Record<ApprovalResolution>::write(w, v.resolution);
  w.end_object();
}

}  // namespace codec

std::expected<std::string, std::string> to_page_result(const EngineSettings& settings) { return page_result(settings); }

std::expected<std::string, std::string> to_page_result(const EngineStatusInfo& status) { return page_result(status); }

std::expected<std::string, std::string> to_page_result(const NoticeState& state) { return page_result(state); }

}  // namespace korvo::ipc
