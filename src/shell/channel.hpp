// A channel the page created and passed as a command argument ("__CHANNEL__:<id>"):
// the command sends it messages, which reach the page's handler in order. Once the
// document that created it is gone, every send is refused.
#pragma once

#include "shell/app.hpp"
#include "shell/invoke.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace korvo::shell {

class Channel {
public:
  // The channel named by the argument `key`; the usual argument errors otherwise.
  static std::expected<Channel, std::string> from_arg(const Invoke& invoke, std::string_view command,
                                                      std::string_view key);

  // Sends one message, a JSON text. Safe from any thread.
  Result<> send(std::string json) const;

  std::uint32_t id() const { return id_; }

private:
  Channel() = default;
  App* app_ = nullptr;
  std::shared_ptr<Window> webview_;
  std::uint64_t document_ = 0;
  std::uint32_t id_ = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> next_seq_;
};

}  // namespace korvo::shell
