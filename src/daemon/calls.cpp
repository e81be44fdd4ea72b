// The one road of every daemon request but the chat's: connect, exchange under a
// deadline, and the three kinds of failure with the texts the user sees.
#include "runtime/frame_warning.hpp"

#include "daemon/daemon.hpp"

#include "base/text.hpp"

#include "korvo/ipc/client.hpp"

#include <atomic>
#include <cerrno>

namespace korvo::daemon {
namespace {

using std::chrono::steady_clock;

#if KORVO_TEST_HOOKS
// The factor every deadline is multiplied by; 1.0 leaves deadlines as given. Being atomic, it may
// be stored from a test thread while requests on other threads load it.
std::atomic<double> deadline_scale{1.0};
#endif

// With test hooks on and a factor other than 1.0, the nanosecond count is multiplied as a double
// and truncated toward zero: 20 seconds at 0.01 becomes 200 milliseconds. Otherwise the duration
// comes back unchanged.
std::chrono::nanoseconds scaled(std::chrono::nanoseconds duration) {
#if KORVO_TEST_HOOKS
  double factor = deadline_scale.load();
  if (factor != 1.0) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(duration.count()) * factor));
  }
#endif
  return duration;
}

std::unexpected<DaemonFailure> failure(DaemonFailure::Kind kind, std::string text) {
  return std::unexpected(DaemonFailure{kind, std::move(text)});
}

}  // namespace

#if KORVO_TEST_HOOKS
void scale_deadlines_for_tests(double factor) { deadline_scale.store(factor); }
#endif

runtime::Task<std::expected<ipc::Response, DaemonFailure>> request_with_deadline(std::filesystem::path socket,
                                                                                 ipc::Request request,
                                                                                 std::chrono::nanoseconds duration) {
  auto connecting = ipc::IpcClient::connect(std::move(socket));
  auto client = co_await std::move(connecting);
  if (!client) {
    const ipc::IpcError& e = client.error();
    // A missing socket file (ENOENT) or one nobody listens on (ECONNREFUSED) means not running;
    // every other connect error counts as not answering. Both keep the client's error text.
    bool absent = e.has_os_error(ENOENT) || e.has_os_error(ECONNREFUSED);
    co_return failure(absent ? DaemonFailure::Kind::not_running : DaemonFailure::Kind::not_answering, e.text());
  }

  // The deadline runs from the moment the connection is made; one too far away to be
  // reckoned is no deadline at all. The client looks at it each time it would wait, after
  // taking what the socket holds, so an answer complete at the deadline is taken.
  duration = scaled(duration);
  auto now = steady_clock::now();
  // Measuring against the room left below time_point::max keeps now + duration from overflowing. A
  // negative duration, which a negative test factor gives, also sets no deadline, so the exchange
  // waits without limit.
  if (duration.count() >= 0 && duration <= steady_clock::time_point::max() - now) {
    client->set_deadline(now + std::chrono::duration_cast<steady_clock::duration>(duration));
  }
  auto exchange = client->request(std::move(request));
  auto exchanged = co_await std::move(exchange);
  // A timeout is tested before any other exchange error, so it gets the fixed text and
  // not_answering rather than failed.
  if (!exchanged && exchanged.error().timed_out) {
    co_return failure(DaemonFailure::Kind::not_answering, "the Korvo daemon did not answer in time");
  }
  if (!exchanged) {
    co_return failure(DaemonFailure::Kind::failed, exchanged.error().text());
  }
  if (const auto* error = exchanged->get<ipc::ResponseKind::error>()) {
    co_return failure(DaemonFailure::Kind::failed, error->message);
  }
  co_return std::move(*exchanged);
}

// The socket path is resolved on each call; if it cannot be, its error text is returned before any
// connection is tried.
runtime::Task<std::expected<ipc::Response, std::string>> call(ipc::Request request, std::chrono::nanoseconds duration) {
  auto path = socket_path();
  if (!path) {
    co_return std::unexpected(path.error());
  }
  auto calling = request_with_deadline(*std::move(path), std::move(request), duration);
  auto outcome = co_await std::move(calling);
  if (outcome) {
    co_return std::move(*outcome);
  }
  // Only the first two kinds are wrapped in a sentence; a failed exchange, the daemon's own error
  // message included, reaches the user with no prefix.
  switch (outcome.error().kind) {
  case DaemonFailure::Kind::not_running:
    co_return std::unexpected("Korvo is not running on this computer (" + outcome.error().text + ")");
  case DaemonFailure::Kind::not_answering:
    co_return std::unexpected("Korvo on this computer is not answering (" + outcome.error().text + ")");
  case DaemonFailure::Kind::failed: break;
  }
  co_return std::unexpected(std::move(outcome.error().text));
}

std::string unexpected_answer(const ipc::Response& response) {
  return "unexpected answer from the Korvo daemon: " + response.text_form();
}

// Goes to the given socket directly rather than through call, so the probe keeps the failure kind
// instead of a finished sentence.
runtime::Task<HelloProbe> hello(std::filesystem::path socket) {
  auto calling = request_with_deadline(std::move(socket), ipc::Request::make<ipc::Method::hello>(), hello_deadline);
  auto outcome = co_await std::move(calling);
  HelloProbe probe;
  if (!outcome) {
    switch (outcome.error().kind) {
    case DaemonFailure::Kind::not_running: probe.kind = HelloProbe::Kind::not_running; break;
    case DaemonFailure::Kind::not_answering:
      probe.kind = HelloProbe::Kind::not_answering;
      probe.text = std::move(outcome.error().text);
      break;
    case DaemonFailure::Kind::failed:
      probe.kind = HelloProbe::Kind::failed;
      probe.text = std::move(outcome.error().text);
      break;
    }
    co_return probe;
  }
  // An answer of any other kind, even a well-formed one, is reported as failed with its text form.
  if (auto* info = outcome->get<ipc::ResponseKind::hello>()) {
    probe.kind = HelloProbe::Kind::hello;
    probe.info = std::move(*info);
  } else {
    probe.kind = HelloProbe::Kind::failed;
    probe.text = "unexpected answer to Hello: " + outcome->text_form();
  }
  co_return probe;
}

bool accounts_match(const AppIdentity& page, const ipc::HelloAccount& daemon) {
  if (daemon.user_id && !daemon.user_id->empty()) {
    return page.user_id == *daemon.user_id;
  }
  if (!daemon.email || daemon.email->empty()) {
    return true;
  }
  if (!page.email) {
    return false;
  }
  std::string_view a = base::trim_unicode_space(*page.email);
  std::string_view b = base::trim_unicode_space(*daemon.email);
  // Equal lengths let the loop index both views by the same i; only A to Z are folded, every other
  // byte must be equal.
  if (a.size() != b.size()) {
    return false;
  }
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace korvo::daemon
