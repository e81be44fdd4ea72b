/*
 * Runs the sign-in handoff. A fresh 32-byte verifier is made and only its SHA-256 challenge goes
 * to the daemon, which answers with a one-time code and the account it vouches for. If that
 * account matches the page's expected user, the code and the verifier are POSTed to the service's
 * redeem endpoint through the page's webview. The reply's user_id and email, or null for either,
 * go back to the page. The verifier's bytes are wiped once they are encoded into the redeem body.
 */
#include "handoff/handoff.hpp"

#include "base/http_status.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "daemon/daemon.hpp"
#include "desktop_http/desktop_http.hpp"

#include "korvo/ipc/json_writer.hpp"

#include <sodium.h>

#include <algorithm>

namespace korvo::handoff {
namespace {

// Index 0–63 to character, with '-' and '_' at 62 and 63 in place of base64's '+' and '/', so the
// text can go into URLs and JSON unescaped.
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// The longest wait for the daemon's code; the redeem request below has its own, shorter limit.
constexpr auto daemon_deadline = std::chrono::seconds(20);
constexpr auto redeem_deadline = std::chrono::seconds(15);

// Null unless `v` is an object whose `key` member is a string; a number or null member gives null
// too, not an error.
std::optional<std::string> string_member(const ipc::Value& v, std::string_view key) {
  if (!v.is_object()) {
    return std::nullopt;
  }
  const auto* m = v.find(key);
  if (!m || !m->is_string()) {
    return std::nullopt;
  }
  return m->as_string();
}

// Writes `key` and then either the string or a JSON null, so the answer always carries both keys.
void write_optional(ipc::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}

}  // namespace

// Three bytes become four characters, and the 32 bytes are one tail short of a whole group, so the
// size is fixed: 10 full groups make 40 characters and the 2-byte tail makes 3, giving 43.
std::string base64url_encode(std::span<const std::uint8_t, 32> bytes) {
  std::string out;
  out.reserve(43);
  std::size_t i = 0;
  // For 32 bytes this runs 10 times and leaves `i` at 30, which is what the tail code below relies
  // on.
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  // 32 bytes leave a tail of two: 16 bits and two zero bits make three characters.
  std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
  out += alphabet[(n >> 18) & 63];
  out += alphabet[(n >> 12) & 63];
  out += alphabet[(n >> 6) & 63];
  return out;
}

std::expected<std::array<std::uint8_t, 32>, std::string> make_verifier() {
  // Two random version-4 UUIDs. A predictable verifier must never go out: without the
  // random source the handoff fails instead.
  auto first = base::random_uuid_bytes();
  auto second = base::random_uuid_bytes();
  if (!first || !second) {
    // When both fail, the first one's error is the one reported.
    return std::unexpected(!first ? first.error() : second.error());
  }
  std::array<std::uint8_t, 32> bytes{};
  std::ranges::copy(*first, bytes.begin());
  std::ranges::copy(*second, bytes.begin() + 16);
  return bytes;
}

// A SHA-256 digest is exactly 32 bytes, so it fits the same fixed-size encoder and the challenge
// is also 43 characters.
std::string challenge_of(std::span<const std::uint8_t, 32> verifier) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), verifier.data(), verifier.size());
  return base64url_encode(std::span<const std::uint8_t, 32>(digest));
}

// The keys are written in a fixed order and the Writer escapes each value, so a code holding
// quotes cannot break the body.
std::string redeem_body(std::string_view code, std::string_view expected_user_id, std::string_view verifier) {
  std::string out;
  ipc::Writer w(out);
  w.begin_object();
  w.key("code");
  w.string(code);
  w.key("expected_user_id");
  w.string(expected_user_id);
  w.key("verifier");
  w.string(verifier);
  w.end_object();
  return out;
}

runtime::Task<std::expected<shell::RawJson, std::string>> session_handoff(desktop_http::Webview webview,
                                                                          desktop_http::DesktopHttp& http,
                                                                          std::string expected_user_id) {
  // Without a verifier nothing is sent anywhere: the daemon is never asked.
  auto made = make_verifier();
  if (!made) {
    co_return std::unexpected(made.error());
  }
  auto& verifier = *made;
  std::string challenge = challenge_of(verifier);

  auto socket = daemon::socket_path();
  if (!socket) {
    co_return std::unexpected(socket.error());
  }
  // Only the challenge leaves for the daemon; the verifier stays in this frame until the redeem
  // body is built.
  auto asking = daemon::request_with_deadline(
      *socket, ipc::Request::make<ipc::Method::session_handoff>({.challenge = std::move(challenge)}), daemon_deadline);
  auto answer = co_await std::move(asking);
  if (!answer) {
    const auto& failure = answer.error();
    // Each failure kind gets its own message for the page, with the daemon layer's detail in
    // parentheses.
    switch (failure.kind) {
    case daemon::DaemonFailure::Kind::not_running:
      co_return std::unexpected("Korvo is not running on this computer (" + failure.text + ")");
    case daemon::DaemonFailure::Kind::not_answering:
      co_return std::unexpected("Korvo on this computer is not answering (" + failure.text + ")");
    case daemon::DaemonFailure::Kind::failed: co_return std::unexpected(failure.text);
    }
  }
  // An answer of any other kind is turned into an error, never read as a code.
  const auto* issued = answer->get<ipc::ResponseKind::session_handoff>();
  if (!issued) {
    co_return std::unexpected(daemon::unexpected_answer(*answer));
  }

  // The daemon's id is compared as it came; only the page's is trimmed.
  auto expected = base::trim_unicode_space(expected_user_id);
  // Example: the page sends " u1 " and the daemon says "u2", so after trimming "u1" differs and
  // the handoff stops. An empty expected id, or a daemon answer with no user_id, skips the check.
  if (!expected.empty() && issued->user_id && *issued->user_id != expected) {
    co_return std::unexpected(std::string("The handoff is not for this account."));
  }

  auto url = http.api_base.join("auth/desktop-handoff/redeem/");
  if (!url) {
    co_return std::unexpected(std::string("cannot build the redeem URL"));
  }
  desktop_http::ApiRequest request;
  request.id = "desktop-handoff";
  request.url = *std::move(url);
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}};
  request.has_body = true;
  request.timeout_ms = 15000;
  // The trimmed id goes to the service, the same one that was compared above.
  std::string body = redeem_body(issued->code, expected, base64url_encode(verifier));
  // The local verifier bytes are cleared here; the encoded copy lives on only inside `body`.
  sodium_memzero(verifier.data(), verifier.size());

  // Measured from here, after the daemon's wait, so the redeem gets its own 15 seconds, matching
  // `timeout_ms` above.
  auto deadline = std::chrono::steady_clock::now() + redeem_deadline;
  auto sending = desktop_http::execute_request(std::move(request), std::move(body), deadline, std::move(webview), http);
  auto core = co_await std::move(sending);
  if (!core) {
    co_return std::unexpected(core.error());
  }
  const auto status = core->response.head().status;
  // Any status outside 2xx, redirects included, is a refusal.
  if (status < 200 || status > 299) {
    co_return std::unexpected("the handoff was refused (HTTP " + base::status_line(status) + ")");
  }
  auto reading = core->response.read_all();
  auto text = co_await std::move(reading);
  if (!text) {
    co_return std::unexpected(std::string("cannot read the redeem response"));
  }
  // Any JSON is accepted; a reply that is valid JSON but not an object gives null for both fields.
  auto parsed = ipc::decode_text<ipc::codec::Any>(*text);
  if (!parsed) {
    co_return std::unexpected(std::string("cannot read the redeem response"));
  }
  std::string out;
  ipc::Writer w(out);
  w.begin_object();
  write_optional(w, "user_id", string_member(*parsed, "user_id"));
  write_optional(w, "email", string_member(*parsed, "email"));
  w.end_object();
  co_return shell::RawJson{std::move(out)};
}

}  // namespace korvo::handoff
