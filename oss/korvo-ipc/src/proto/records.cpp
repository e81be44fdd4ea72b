#include "korvo/ipc/records.hpp"

namespace korvo::ipc {
namespace {

template <class T>
std::expected<std::string, std::string> page_result(const T& record) {
  auto text = encode<codec::Record<T>>(record);
  if (!text) {
    return std::unexpected("JSON error: " + text.error().message);
  }
  return std::move(*text);
}

}  // namespace

namespace codec {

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

std::expected<std::string, std::string> to_page_result(const EngineSettings& settings) {
  return page_result(settings);
}

std::expected<std::string, std::string> to_page_result(const EngineStatusInfo& status) { return page_result(status); }

std::expected<std::string, std::string> to_page_result(const NoticeState& state) { return page_result(state); }

}  // namespace korvo::ipc
