// Decoding a daemon status line into its record, against nlohmann::json::parse of the
// same bytes in the same run. Prints the ratio at the end, and the allocations of one
// decode with and without unknown members (skipping must allocate nothing).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "korvo/ipc/records.hpp"

// Counted by the replaced global operator new (allocation_count.cpp).
std::size_t allocation_count();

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

const std::string with_unknown = status_line(true);
const std::string without_unknown = status_line(false);

void korvo_decode(benchmark::State& state) {
  for (auto _ : state) {
    auto s = korvo::ipc::decode_text<StatusCodec>(with_unknown);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * with_unknown.size()));
}

void nlohmann_parse(benchmark::State& state) {
  for (auto _ : state) {
    auto j = nlohmann::json::parse(with_unknown);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * with_unknown.size()));
}

void korvo_held_decode(benchmark::State& state) {
  for (auto _ : state) {
    auto v = korvo::ipc::parse(with_unknown);
    auto s = korvo::ipc::decode_value<StatusCodec>(*v);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * with_unknown.size()));
}

BENCHMARK(korvo_decode);
BENCHMARK(nlohmann_parse);
BENCHMARK(korvo_held_decode);

class Collector : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

std::size_t allocations_of_one_decode(const std::string& line) {
  std::size_t before = allocation_count();
  auto s = korvo::ipc::decode_text<StatusCodec>(line);
  std::size_t after = allocation_count();
  if (!s) {
    std::fprintf(stderr, "the benchmark line does not decode: %s\n", s.error().text().c_str());
    std::exit(1);
  }
  return after - before;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  double korvo = collector.times["korvo_decode"];
  double nlohmann = collector.times["nlohmann_parse"];
  if (korvo > 0 && nlohmann > 0) {
    std::printf(
        "status line of %zu bytes: record decode %.0f ns, nlohmann::json::parse %.0f ns, ratio %.2fx (goal: 2x)\n",
        with_unknown.size(), korvo, nlohmann, nlohmann / korvo);
  }
  std::size_t with = allocations_of_one_decode(with_unknown);
  std::size_t without = allocations_of_one_decode(without_unknown);
  std::printf("allocations per decode: %zu with unknown members, %zu without (skipping allocates %s)\n", with, without,
              with == without ? "nothing" : "memory");
  return with == without ? 0 : 1;
}
