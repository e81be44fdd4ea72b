/*
 * Parses the page's `__CHANNEL__:<id>` argument into a Channel tied to the calling webview and its
 * current document generation. It sends JSON messages to that page by scheduling a script on the
 * main thread, numbered by a counter that all copies of one Channel share.
 */
#include "shell/channel.hpp"

#include "shell/args.hpp"

#include <charconv>

namespace korvo::shell {

std::expected<Channel, std::string> Channel::from_arg(const Invoke& invoke, std::string_view command,
                                                      std::string_view key) {
  auto text = required_arg<ipc::codec::Text>(invoke, command, key);
  if (!text) {
    return std::unexpected(text.error());
  }
  constexpr std::string_view prefix = "__CHANNEL__:";
  std::string_view s = *text;
  std::uint32_t id = 0;
  bool ok = s.starts_with(prefix);
  if (ok) {
    auto digits = s.substr(prefix.size());
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // Only digits filling the rest are accepted: `__CHANNEL__:7` gives 7, while `__CHANNEL__:` and
    // `__CHANNEL__:7x` are refused.
    ok = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
  }
  if (!ok || !invoke.webview) {
    return std::unexpected(invalid_args(
        command, key, "invalid channel value `" + *text + "`, expected a string in the `__CHANNEL__:ID` format"));
  }
  Channel c;
  c.app_ = invoke.app;
  c.webview_ = invoke.webview;
  c.document_ = invoke.webview->document_generation();
  c.id_ = id;
  c.next_seq_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  return c;
}

Result<> Channel::send(std::string json) const {
  if (webview_->document_generation() != document_) {
    return std::unexpected(Error{"the page that owned the channel is gone"});
  }
  std::uint64_t seq = next_seq_->fetch_add(1);
  app_->run_on_main([webview = webview_, document = document_, id = id_, seq, json = std::move(json)] {
    // Checked again on the main thread, because the page may have been replaced after send
    // returned; the message is then dropped silently.
    if (webview->document_generation() != document) {
      return;
    }
    webview->run_script("window.__TESSEL_INTERNALS__ && window.__TESSEL_INTERNALS__.channel(" + std::to_string(id) +
                        "," + std::to_string(seq) + "," + json + ")");
  });
  return {};
}

}  // namespace korvo::shell
