// desktop_api_request as the page sends it (the real start-up, dispatcher and request
// core on the headless window shell, its cookie hops through the main loop) against a
// bare libcurl client that moves the same bytes with one reused handle, taking turns
// request by request on one fake service API:
//   api_bench <port> [rounds] [small requests per round] [large rounds]
// Prints one line "ROUND <measure> <ours> <floor>" per round and measure, in milliseconds:
// small_get (the median of the round's requests), post_4mib, get_4mib, and cancel (the
// time from a cancel by id to the answer; no floor).
#include "context/page_assets.hpp"
#include "desktop_http/desktop_http.hpp"
#include "main/startup.hpp"
#include "shell/headless.hpp"
#include "support/settings.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvo {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Takes the vector by value so sorting leaves the caller's copy alone; an odd count returns the
// middle element, an even count averages the two middle ones, e.g. {1,3,5,7} gives (3+5)/2 = 4.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Builds the command body: a 4-byte big-endian length of the JSON header, then the header, then
// the raw body bytes; a 300-byte header gives the prefix 00 00 01 2C.
std::vector<std::uint8_t> frame(const std::string& json, const std::string& body) {
  std::vector<std::uint8_t> out(4);
  auto n = static_cast<std::uint32_t>(json.size());
  out[0] = static_cast<std::uint8_t>(n >> 24);
  out[1] = static_cast<std::uint8_t>(n >> 16);
  out[2] = static_cast<std::uint8_t>(n >> 8);
  out[3] = static_cast<std::uint8_t>(n);
  out.insert(out.end(), json.begin(), json.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Drives the real command path inside one headless app, with both API bases aimed at the fake
// service so every request reaches it.
class Transport {
public:
  explicit Transport(const std::string& base) : base_(base) {
    auto s = testing::default_settings();
    s.api_base = base_;
    s.page_api_base = base_;
    // Start-up failure ends the process, since no measurement can run without the prepared builder
    // and context.
    auto prepared = main::prepare(s, std::make_unique<context::PageAssets>(korvo_embedded_page));
    if (!prepared) {
      std::fprintf(stderr, "start-up failed: %s\n", prepared.error().debug.c_str());
      std::exit(1);
    }
    app_ = std::make_unique<shell::headless::HeadlessApp>(std::move(prepared->builder), std::move(prepared->context),
                                                          shell::headless::Options{});
    // The label "main" is the one each Invoke names in webview_label.
    window_ = app_->add_window("main", "shell://localhost/index.html");
  }

  // One call of the command, answered; false when it failed.
  bool request(const std::string& method, const std::string& path, const std::string& body, std::string id = "b") {
    // The id and path go into the JSON unescaped, so they must hold no quotes or backslashes;
    // hasBody is true only for a non-empty body.
    std::string json = R"({"id":")" + id + R"(","url":")" + base_ + path + R"(","method":")" + method +
                       R"(","hasBody":)" + (body.empty() ? "false" : "true") + "}";
    bool answered = false;
    bool ok = false;
    shell::Invoke invoke;
    invoke.command = "desktop_api_request";
    invoke.body = frame(json, body);
    invoke.app = app_.get();
    invoke.webview = window_;
    invoke.webview_label = "main";
    invoke.origin = "shell://localhost";
    // The reply is handed to the main loop before the flags change, so pump_until, which runs that
    // loop, sees them; only a bytes reply counts as success.
    invoke.responder = shell::Responder([this, &answered, &ok](shell::Reply reply) {
      app_->run_on_main([&answered, &ok, reply = std::move(reply)] {
        ok = reply.kind == shell::Reply::Kind::bytes;
        answered = true;
      });
    });
    app_->dispatch(std::move(invoke));
    // If 60 seconds pass unanswered, answered and ok stay false and the request reports failure.
    app_->pump_until([&] { return answered; }, Clock::now() + 60s);
    return ok;
  }

  // The time from a cancel by id to the answer of a request that waits for the service.
  double cancel_latency() {
    bool answered = false;
    Clock::time_point cancelled;
    Clock::time_point answer;
    shell::Invoke invoke;
    invoke.command = "desktop_api_request";
    invoke.body = frame(R"({"id":"c","url":")" + base_ + R"(/api/stall","method":"GET"})", "");
    invoke.app = app_.get();
    invoke.webview = window_;
    invoke.webview_label = "main";
    invoke.origin = "shell://localhost";
    // The answer time is taken as soon as the responder runs, before the hop to the main loop, so
    // that hop is left out of the latency.
    invoke.responder = shell::Responder([&answer, &answered, this](shell::Reply) {
      answer = Clock::now();
      app_->run_on_main([&answered] { answered = true; });
    });
    app_->dispatch(std::move(invoke));
    // Runs the loop for a fixed 30 ms (the predicate is never true) so the request can reach the
    // stalling endpoint before it is cancelled.
    app_->pump_until([] { return false; }, Clock::now() + 30ms);
    cancelled = Clock::now();
    desktop_http::cancel_request(app_->state<desktop_http::DesktopHttp>(), "c");
    app_->pump_until([&] { return answered; }, Clock::now() + 10s);
    return micros(answer - cancelled);
  }

private:
  std::string base_;
  std::unique_ptr<shell::headless::HeadlessApp> app_;
  std::shared_ptr<shell::headless::HeadlessWindow> window_;
};

// libcurl write callback: appends each chunk to the string and returns its full size, which tells
// libcurl every byte was taken.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

class Bare {
public:
  explicit Bare(std::string base) : base_(std::move(base)), easy_(curl_easy_init()) {
    // An empty "Expect:" drops libcurl's 100-continue wait on large POSTs, and an empty
    // "Content-Type:" drops its default form type.
    list_ = curl_slist_append(list_, "Expect:");
    list_ = curl_slist_append(list_, "Content-Type:");
  }
  ~Bare() {
    curl_slist_free_all(list_);
    curl_easy_cleanup(easy_);
  }

  // The one handle is reused, so its connection can carry over between calls; the options are set
  // again on every call.
  bool request(const std::string& method, const std::string& path, const std::string& body) {
    std::string url = base_ + path;
    std::string got;
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &got);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, list_);
    // Setting HTTPGET puts the handle back to GET after an earlier POST on the same handle.
    if (method == "POST") {
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      // POSTFIELDS points into body without copying, which holds because body outlives
      // curl_easy_perform here.
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body.data());
    } else {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    }
    return curl_easy_perform(easy_) == CURLE_OK;
  }

private:
  std::string base_;
  CURL* easy_;
  curl_slist* list_ = nullptr;
};

// Any failed request ends the run, so every printed time comes from a successful one.
template <class F>
double timed(F f) {
  auto start = Clock::now();
  if (!f()) {
    std::fprintf(stderr, "a request failed\n");
    std::exit(1);
  }
  return micros(Clock::now() - start);
}

}  // namespace
}  // namespace korvo

int main(int argc, char** argv) {
  using namespace korvo;
  if (argc < 2) {
    std::fprintf(stderr, "usage: api_bench <port> [rounds] [small requests per round] [large rounds]\n");
    return 2;
  }
  std::string base = std::string("http://127.0.0.1:") + argv[1];
  // Counts come from atoi with defaults of 20 rounds, 50 small requests and 10 large rounds.
  int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  int small = argc > 3 ? std::atoi(argv[3]) : 50;
  int large = argc > 4 ? std::atoi(argv[4]) : 10;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Transport transport(base);
  Bare bare(base);
  // 4 << 20 is 4,194,304 bytes, the same size the get_4mib path asks for with n=4194304.
  const std::string four_mib(4 << 20, 'x');

  // Warm both: connections, the fake's threads, the code paths.
  for (int i = 0; i < 20; ++i) {
    transport.request("GET", "/api/status/200", "");
    bare.request("GET", "/api/status/200", "");
  }

  auto report = [](const char* measure, double ours_us, double floor_us) {
    std::printf("ROUND %s %.4f %.4f\n", measure, ours_us / 1000, floor_us / 1000);
    std::fflush(stdout);
  };
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> ours, floor;
    // Ours and the floor alternate request by request, so slow spells of the machine fall on both
    // alike.
    for (int i = 0; i < small; ++i) {
      ours.push_back(timed([&] { return transport.request("GET", "/api/status/200", ""); }));
      floor.push_back(timed([&] { return bare.request("GET", "/api/status/200", ""); }));
    }
    report("small_get", median(ours), median(floor));
  }
  for (int r = 0; r < large; ++r) {
    double ours = timed([&] { return transport.request("POST", "/api/sink", four_mib); });
    report("post_4mib", ours, timed([&] { return bare.request("POST", "/api/sink", four_mib); }));
    ours = timed([&] { return transport.request("GET", "/api/bytes?n=4194304", ""); });
    report("get_4mib", ours, timed([&] { return bare.request("GET", "/api/bytes?n=4194304", ""); }));
  }
  for (int r = 0; r < large; ++r) {
    // Cancel has no bare counterpart, so its floor column prints "-".
    std::printf("ROUND cancel %.4f -\n", transport.cancel_latency() / 1000);
    std::fflush(stdout);
  }
  return 0;
}
