#include "http/engine.hpp"

#include "base/text.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvo::http::detail {
namespace {

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == name; });
}

// Header lines of the answer, one per call: status lines, fields, the blank line that
// ends a block, and trailers after the body.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  t->last_arrival = std::chrono::steady_clock::now();
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  if (t->head_published) {
    return length;  // trailers: not part of the head
  }
  if (line.starts_with("HTTP/")) {
    t->building = Head{};
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      auto code = line.substr(space + 1, 3);
      std::uint16_t status = 0;
      auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
      if (ec == std::errc() && end == code.data() + code.size()) {
        t->building.status = status;
      }
    }
    return length;
  }
  if (line.empty()) {
    // An interim answer (100 Continue and the like) is followed by the real one.
    if (t->building.status >= 200) {
      t->head_published = true;
      if (auto limit = t->request.max_body) {
        auto announced = t->building.content_length();
        t->over_body_limit = announced && *announced > *limit;
      }
      {
        std::lock_guard lock(t->mutex);
        t->head = std::move(t->building);
        t->head_ready = true;
      }
      t->wake_due = true;
    }
    return length;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded line continues the previous field's value.
    if (!t->building.headers.empty()) {
      auto& value = t->building.headers.back().second;
      value += ' ';
      value += trim_ows(line);
    }
    return length;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || !base::is_http_token(line.substr(0, colon))) {
    return length;  // not a field; a browser would drop it too
  }
  t->building.headers.emplace_back(lower(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (auto limit = t->request.max_body) {
    if (t->over_body_limit || length > *limit - t->body_taken) {
      // Any other count than the piece's length makes curl end the transfer.
      t->over_body_limit = true;
      return 0;
    }
  }
  bool gathered = false;
  {
    std::lock_guard lock(t->mutex);
    if (t->sink) {
      t->sink->append(data, length);
      gathered = true;
    } else if (t->buffered >= buffered_limit) {
      // The reader is behind: curl keeps this piece and offers it again on resume.
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    } else {
      t->pieces.emplace_back(data, length);
      t->buffered += length;
    }
  }
  t->body_taken += length;
  t->last_arrival = std::chrono::steady_clock::now();
  // A reader that takes the body whole waits for its end, which wakes it anyway.
  if (!gathered) {
    t->wake_due = true;
  }
  return length;
}

// How much curl reads off a connection at a time. Its own 16 KiB cost a read, a check of
// the socket and a call of on_body for every 16 KiB of a large body; four times that
// takes a few MiB in a quarter of the calls, and stays small enough for the allocator to
// serve a transfer's buffer from its heap rather than map it afresh.
constexpr long receive_buffer = 64L * 1024;

// "30 s", or "250 ms" for a limit of no whole seconds.
std::string duration_text(std::chrono::milliseconds d) {
  return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " s" : std::to_string(d.count()) + " ms";
}

Error error_of(const Transfer& t, CURLcode code) {
  // Only a request with a body limit can pass it.
  if (code == CURLE_WRITE_ERROR && t.over_body_limit && t.request.max_body) {
    return Error{Error::Kind::too_large,
                 "the answer's body is larger than " + std::to_string(*t.request.max_body) + " bytes"};
  }
  return Error{code == CURLE_OPERATION_TIMEDOUT ? Error::Kind::timed_out : Error::Kind::failed,
               curl_easy_strerror(code)};
}

}  // namespace

void Transfer::wake() {
  std::list<std::shared_ptr<runtime::detail::Waiter>> woken;
  {
    std::lock_guard lock(mutex);
    for (auto& w : waiters) {
      w->done = true;
    }
    woken.swap(waiters);
  }
  for (auto& w : woken) {
    w->complete(true);
  }
}

namespace {

// libcurl opens its sockets inheritable; a child of this process (a shell probe, an
// installer under pkexec, a relaunched program) must not hold the service connections.
curl_socket_t open_socket(void* /*unused*/, curlsocktype /*purpose*/, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The process-wide set-up of libcurl and its TLS layer, done by the first request of any
// client rather than at start-up: it costs milliseconds and a few MiB of the TLS library.
// Every curl call comes after it, since each goes through a multi handle made here.
std::expected<CURLM*, std::string> open_multi() {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) {
    return std::unexpected(std::string(curl_easy_strerror(global)));
  }
  CURLM* multi = curl_multi_init();
  if (!multi) {
    return std::unexpected(std::string("cannot create the HTTP client"));
  }
  return multi;
}

}  // namespace

Engine::~Engine() {
  stop();
  if (multi_) {
    curl_multi_cleanup(multi_);
  }
}

void Engine::post(Op op, std::shared_ptr<Transfer> transfer) {
  std::optional<std::string> refusal;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      refusal = "the HTTP client has stopped";
    } else if (!multi_) {
      if (auto multi = open_multi()) {
        multi_ = *multi;
      } else {
        refusal = multi.error();
      }
    }
    if (!refusal) {
      // The queue takes the transfer over; `transfer` is left empty.
      queue_.push_back(Command{op, std::exchange(transfer, nullptr)});
      if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
      }
    }
  }
  if (!refusal) {
    curl_multi_wakeup(multi_);
    return;
  }
  // Refused, so never queued: a start ends here with the reason.
  if (op == Op::start) {
    {
      std::lock_guard lock(transfer->mutex);
      transfer->finished = true;
      transfer->error = Error{Error::Kind::failed, *std::move(refusal)};
    }
    transfer->wake();
  }
}

void Engine::start(std::shared_ptr<Transfer> transfer) { post(Op::start, std::move(transfer)); }
void Engine::abandon(std::shared_ptr<Transfer> transfer) { post(Op::abandon, std::move(transfer)); }
void Engine::resume(std::shared_ptr<Transfer> transfer) { post(Op::resume, std::move(transfer)); }

void Engine::stop() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  if (thread.joinable()) {
    curl_multi_wakeup(multi_);
    thread.join();
  }
}

void Engine::begin(const std::shared_ptr<Transfer>& t) {
  const Request& r = t->request;
  std::optional<long> time_limit_ms;
  if (r.deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*r.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      end(t, Error{Error::Kind::timed_out, "the time limit passed before the request was sent"});
      return;
    }
    time_limit_ms = static_cast<long>(left.count());
  }
  CURL* e = curl_easy_init();
  if (!e) {
    end(t, Error{Error::Kind::failed, "cannot create a transfer"});
    return;
  }
  t->easy = e;
  t->last_arrival = std::chrono::steady_clock::now();
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, receive_buffer);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  if (time_limit_ms) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, *time_limit_ms);
  }

  if (r.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (const std::string* body = body_of(r)) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body->data());
    if (r.method != "POST") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
  } else if (r.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }

  // The caller's headers as given. curl's own "Expect: 100-continue" would hold a large
  // body back for a second, and with a body it would invent a form Content-Type.
  curl_slist* list = nullptr;
  auto append = [&list](const std::string& line) {
    if (auto* grown = curl_slist_append(list, line.c_str())) {
      list = grown;
    }
  };
  std::string line;
  for (const auto& [name, value] : r.headers) {
    // "Name;" is curl's way to send a field whose value is empty.
    line.assign(name);
    if (value.empty()) {
      line += ';';
    } else {
      line += ": ";
      line += value;
    }
    append(line);
  }
  if (!has_header(r.headers, "expect")) {
    append("Expect:");
  }
  if (body_of(r) && !has_header(r.headers, "content-type")) {
    append("Content-Type:");
  }
  t->header_list = list;
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

  if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
    end(t, Error{Error::Kind::failed, "cannot start the transfer"});
    return;
  }
  running_.emplace(e, t);
}

void Engine::end(const std::shared_ptr<Transfer>& t, std::optional<Error> error) {
  if (t->easy) {
    running_.erase(t->easy);
    curl_multi_remove_handle(multi_, t->easy);
    curl_easy_cleanup(t->easy);
    t->easy = nullptr;
  }
  if (t->header_list) {
    curl_slist_free_all(t->header_list);
    t->header_list = nullptr;
  }
  {
    std::lock_guard lock(t->mutex);
    if (t->finished) {
      return;
    }
    t->finished = true;
    if (!error && !t->head_ready) {
      error = Error{Error::Kind::failed, "the answer ended before its head"};
    }
    t->error = std::move(error);
  }
  t->wake();
}

std::chrono::milliseconds Engine::end_stalled() {
  using namespace std::chrono;
  // An idle client's thread sleeps until a request wakes it: a client kept for the life
  // of the process costs no wake-up a second.
  milliseconds sleep = running_.empty() ? duration_cast<milliseconds>(hours(1)) : milliseconds(1000);
  const auto now = steady_clock::now();
  std::vector<std::pair<std::shared_ptr<Transfer>, milliseconds>> stalled;
  for (const auto& [easy, t] : running_) {
    const auto& limit = t->request.stall_limit;
    if (!limit) {
      continue;
    }
    {
      std::lock_guard lock(t->mutex);
      if (t->paused) {
        continue;
      }
    }
    auto waited = duration_cast<milliseconds>(now - t->last_arrival);
    if (waited >= *limit) {
      stalled.emplace_back(t, *limit);
    } else {
      sleep = std::min(sleep, *limit - waited);
    }
  }
  for (const auto& [t, limit] : stalled) {
    end(t, Error{Error::Kind::stalled, "nothing arrived for " + duration_text(limit)});
  }
  return std::max(sleep, milliseconds(1));
}

void Engine::run() {
  for (;;) {
    std::deque<Command> commands;
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      commands.swap(queue_);
      stopping = stopping_;
    }
    for (auto& c : commands) {
      switch (c.op) {
      case Op::start:
        if (stopping) {
          end(c.transfer, Error{Error::Kind::failed, "the HTTP client has stopped"});
        } else {
          begin(c.transfer);
        }
        break;
      case Op::abandon: end(c.transfer, Error{Error::Kind::canceled, "abandoned"}); break;
      case Op::resume:
        if (c.transfer->easy) {
          {
            std::lock_guard lock(c.transfer->mutex);
            c.transfer->paused = false;
            c.transfer->resume_asked = false;
          }
          // The wait for the reader was no wait for the server.
          c.transfer->last_arrival = std::chrono::steady_clock::now();
          curl_easy_pause(c.transfer->easy, CURLPAUSE_CONT);
        }
        break;
      }
    }
    if (stopping) {
      while (!running_.empty()) {
        auto t = running_.begin()->second;
        end(t, Error{Error::Kind::failed, "the HTTP client has stopped"});
      }
      return;
    }
    int still_running = 0;
    curl_multi_perform(multi_, &still_running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) {
        continue;
      }
      auto it = running_.find(msg->easy_handle);
      if (it == running_.end()) {
        continue;
      }
      auto t = it->second;
      CURLcode code = msg->data.result;
      end(t, code == CURLE_OK ? std::nullopt : std::optional<Error>(error_of(*t, code)));
    }
    for (auto& [easy, t] : running_) {
      if (t->wake_due) {
        t->wake_due = false;
        t->wake();
      }
    }
    auto sleep = end_stalled();
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(sleep.count()), nullptr);
  }
}

}  // namespace korvo::http::detail
