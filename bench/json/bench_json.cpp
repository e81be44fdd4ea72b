// Decoding a daemon status line into its record, against nlohmann::json::parse of the
// same bytes in the same run; and the memory that decoding an answer line at the line
// cap takes.
//
// The speed is measured in rounds that alternate ours and the floor's (ours, floor, ours,
// floor ...), and the ratio is the median of the rounds' ratios, with their spread. Time
// is the thread's processor time, which does not count while another process has the
// processor; a round keeps the best of a few short slices of each side, so that a slice
// that shared its core or lost its cache to a busy neighbour weighs little; and a busy
// machine slows both sides of a round alike. Each measure ends as one line
//   BENCH {"measure":...,"unit":...,"floor":...,"ours":...,"ratio":...,"spread":[min,max],
//          "goal":...,"met":...}
// whose ratio is how many times better ours is (>= the goal means met).
//
//   bench_json [--rounds N]     the measures (default 31 rounds)
//   bench_json --profile N      decodes the status line N times and nothing else, for a
//                               profiler (perf, valgrind --tool=callgrind)
//   bench_json --profile-floor N  the same with nlohmann::json::parse, so that instruction
//                               counts of both sides give the ratio on a machine too busy
//                               to time
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "korvo/ipc/records.hpp"
#include "korvo/ipc/response.hpp"

// Counted by the replaced global operator new (allocation_count.cpp).
std::size_t allocation_count();
std::size_t allocated_bytes();
std::size_t peak_allocated_bytes();
void reset_peak_allocated_bytes();

namespace {

using korvo::ipc::StatusSnapshot;
using StatusCodec = korvo::ipc::codec::Record<StatusSnapshot>;

// A status line as a busy daemon sends it: eight runners with their current runs and
// agent observations, and, when `unknown` is set, the members a newer daemon adds that
// this program does not read.
std::string status_line(bool unknown) {
  std::string extra = unknown ? R"("labels":{"tier":"gold","zone":["a","b"],"limits":{"cpu":4,"mem":8.5}},)"
                                R"("history":[{"at":"2026-01-05T09:00:00Z","event":"connected","detail":null},)"
                                R"({"at":"2026-01-05T09:01:00Z","event":"heartbeat","detail":{"rtt_ms":12.5}}],)"
                              : "";
  std::string line = R"({"daemon":{"cloud_url":"https://api.korvo.example","connected":true,"uptime_secs":86400,)"
                     R"("update":{"running_version":"0.9.12","on_disk_version":"0.9.13","latest_announced":"0.9.13",)"
                     R"("auto_update_enabled":true},)";
  line += extra;
  line += R"("run_queue":{"mode":"fair","limit":4,"active":3,"waiting":2,"held":0,"revision":1532}},"runners":[)";
  for (int i = 0; i < 8; ++i) {
    if (i > 0) {
      line += ',';
    }
    std::string n = std::to_string(i);
    line += R"({"runner_id":"67e55044-10b1-426f-9247-bb680e5fe0c)" + n + R"(","name":"runner-)" + n +
            R"(","project_slug":"web-app","status":"busy","connected":true,)";
    line += extra;
    line += R"("current_run":{"run_id":"a1b2c3d4-10b1-426f-9247-bb680e5fe0c)" + n +
            R"(","thread_id":"thr_8f2a","status":"running","started_at":"2026-01-05T09:03:07.250Z","events":412},)"
            R"("approvals_pending":1,"last_heartbeat":"2026-01-05T09:14:59.001Z","consecutive_bootstrap_failures":0,)"
            R"("cloud_deleted_confirmations":0,"workspace_signed_out":false,)"
            R"("observability":{"last_event_at":"2026-01-05T09:14:58Z","last_event_kind":"tool_call",)"
            R"("last_event_summary":"ran \"npm test\" in /home/dev/web-app","agent_pid":41233,)"
            R"("agent_subprocess_alive":true,"tokens":{"input":183442,"output":20931,"total":204373,)"
            R"("cache_read":120000,"reasoning":8800},"model":"large-2","turn_count":37}})";
  }
  line += "]}";
  return line;
}

// The client's cap on an answer line (IpcClient::max_line, in the library on Asio that
// this benchmark does not link).
constexpr std::size_t line_cap = 16 * 1024 * 1024;

// A chat event just under the line cap whose payload is a long list of small nested
// values: the answer that costs the most to hold once decoded.
std::string capped_chat_line() {
  const std::string head =
      R"({"result":"chat_event","data":{"chat_session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","bridge_seq":1,)"
      R"("kind":"delta","payload":{"items":[)";
  const std::string tail = "]}}}";
  const std::string element = R"({"k":[1,{"v":null}],"s":"x"})";
  std::string line = head;
  while (line.size() + element.size() + 1 + tail.size() < line_cap) {
    if (line.size() > head.size()) {
      line += ',';
    }
    line += element;
  }
  line += tail;
  return line;
}

template <class F>
void require(bool condition, F&& explain) {
  if (!condition) {
    explain();
    std::exit(1);
  }
}

void decode_once(std::string_view line) {
  auto s = korvo::ipc::decode_text<StatusCodec>(line);
  require(s.has_value(),
          [&] { std::fprintf(stderr, "the status line does not decode: %s\n", s.error().text().c_str()); });
  asm volatile("" : : "r"(&s) : "memory");
}

void parse_once(std::string_view line) {
  auto j = nlohmann::json::parse(line);
  asm volatile("" : : "r"(&j) : "memory");
}

// The calling thread's processor time in nanoseconds.
double cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Nanoseconds per call of `f` over `n` calls.
template <class F>
double time_per_call(F&& f, std::size_t n) {
  double start = cpu_ns();
  for (std::size_t i = 0; i < n; ++i) {
    f();
  }
  return (cpu_ns() - start) / static_cast<double>(n);
}

// How many calls of `f` fill about `slice` nanoseconds.
template <class F>
std::size_t calls_per_slice(F&& f, double slice) {
  std::size_t n = 1;
  for (;;) {
    double start = cpu_ns();
    for (std::size_t i = 0; i < n; ++i) {
      f();
    }
    if (cpu_ns() - start >= slice / 4) {
      return n * 4;
    }
    n *= 2;
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

struct Measure {
  std::string name;
  std::string unit;
  double floor;
  double ours;
  double ratio;
  double low;
  double high;
  std::string goal;
  bool met;
};

void print(const Measure& m) {
  std::printf(
      "BENCH {\"measure\":\"%s\",\"unit\":\"%s\",\"floor\":%.0f,\"ours\":%.0f,\"ratio\":%.2f,\"spread\":[%.2f,%.2f],"
      "\"goal\":\"%s\",\"met\":%s}\n",
      m.name.c_str(), m.unit.c_str(), m.floor, m.ours, m.ratio, m.low, m.high, m.goal.c_str(),
      m.met ? "true" : "false");
}

// Ours against the floor in alternating rounds.
template <class Ours, class Floor>
Measure interleaved(std::string name, Ours&& ours, Floor&& floor, int rounds, double goal) {
  constexpr double slice = 2e6;
  constexpr int slices_per_round = 5;
  // Both sides warm up before anything counts.
  std::size_t n_ours = calls_per_slice(ours, slice);
  std::size_t n_floor = calls_per_slice(floor, slice);
  std::vector<double> t_ours;
  std::vector<double> t_floor;
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    double best_ours = 1e300;
    double best_floor = 1e300;
    for (int k = 0; k < slices_per_round; ++k) {
      best_ours = std::min(best_ours, time_per_call(ours, n_ours));
      best_floor = std::min(best_floor, time_per_call(floor, n_floor));
    }
    t_ours.push_back(best_ours);
    t_floor.push_back(best_floor);
    ratios.push_back(best_floor / best_ours);
  }
  double ratio = median(ratios);
  char goal_text[32];
  std::snprintf(goal_text, sizeof goal_text, ">= %gx", goal);
  return {std::move(name),
          "ns",
          median(t_floor),
          median(t_ours),
          ratio,
          *std::min_element(ratios.begin(), ratios.end()),
          *std::max_element(ratios.begin(), ratios.end()),
          goal_text,
          ratio >= goal};
}

std::size_t allocations_of_one_decode(const std::string& line) {
  std::size_t before = allocation_count();
  decode_once(line);
  return allocation_count() - before;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view option = argc > 1 ? argv[1] : "";
  const std::string with_unknown = status_line(true);
  const std::string without_unknown = status_line(false);

  if ((option == "--profile" || option == "--profile-floor") && argc == 3) {
    long n = std::atol(argv[2]);
    for (long i = 0; i < n; ++i) {
      if (option == "--profile") {
        decode_once(with_unknown);
      } else {
        parse_once(with_unknown);
      }
    }
    return 0;
  }
  int rounds = 31;
  if (option == "--rounds" && argc == 3) {
    rounds = std::max(1, std::atoi(argv[2]));
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: bench_json [--rounds N | --profile N | --profile-floor N]\n");
    return 2;
  }

  // Skipping what the program does not read must allocate nothing.
  std::size_t with = allocations_of_one_decode(with_unknown);
  std::size_t without = allocations_of_one_decode(without_unknown);
  std::printf("allocations per decode: %zu with unknown members, %zu without (skipping allocates %s)\n", with, without,
              with == without ? "nothing" : "memory");

  Measure decode = interleaved(
      "daemon record decode", [&] { decode_once(with_unknown); }, [&] { parse_once(with_unknown); }, rounds, 5);
  std::printf(
      "status line of %zu bytes: record decode %.0f ns, nlohmann::json::parse %.0f ns, ratio %.2fx (%.2f-%.2f)\n",
      with_unknown.size(), decode.ours, decode.floor, decode.ratio, decode.low, decode.high);

  // The peak of the heap while one answer at the line cap is decoded, the line itself
  // not counted, against the budget of four times the line.
  const std::string capped = capped_chat_line();
  std::size_t held = allocated_bytes();
  reset_peak_allocated_bytes();
  {
    auto response = korvo::ipc::Response::from_json(capped);
    require(response.has_value(),
            [&] { std::fprintf(stderr, "the capped line does not decode: %s\n", response.error().text().c_str()); });
  }
  double peak = static_cast<double>(peak_allocated_bytes() - held);
  double budget = 4.0 * static_cast<double>(capped.size());
  std::printf("answer line of %zu bytes: decoding it peaks at %.0f bytes, %.2f bytes per line byte (goal: at most 4)\n",
              capped.size(), peak, peak / static_cast<double>(capped.size()));

  print(decode);
  print({"daemon answer decoded memory (floor: 4x the line)", "bytes", budget, peak, budget / peak, budget / peak,
         budget / peak, ">= 1x", peak <= budget});
  return with == without ? 0 : 1;
}
