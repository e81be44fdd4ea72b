// How far a piece of work raises this process's peak resident memory, for loose bounds on
// what input of any size may cost. The peak is measured by the kernel (VmHWM), reset just
// before the work; sanitizers keep freed memory aside on purpose, so there the figure
// says nothing and a test skips its bound.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace korvo::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool memory_is_measurable = false;
#else
inline constexpr bool memory_is_measurable = true;
#endif

// A "Vm...:  <n> kB" line of /proc/self/status, in KiB; -1 when it is missing.
inline std::int64_t status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) {
      return std::stoll(line.substr(field.size() + 1));
    }
  }
  return -1;
}

// The growth of the peak resident memory, in MiB, while `work` runs.
template <class Work>
double peak_growth_mib(Work work) {
  const auto before = status_kib("VmRSS");
  // Writing 5 starts the peak again from the memory in use now.
  std::ofstream("/proc/self/clear_refs") << "5";
  work();
  return static_cast<double>(status_kib("VmHWM") - before) / 1024.0;
}

}  // namespace korvo::testing
