// What the open benchmarks share besides their clock: fresh memory, the two
// states a desktop's memory is in when a picture is opened, the process's
// resident sizes and the machine's name (docs/performance.md, "Memory
// states").
#pragma once

#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

// Fresh, untouched memory from new[]: 4 KiB pages (the system's policy here),
// or with `huge_pages` advised for 2 MiB pages where 2 MiB pages fit.
template <class T>
std::unique_ptr<T[]> Fresh(std::size_t n, bool huge_pages) {
  std::unique_ptr<T[]> block(new T[n]);
  constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(block.get());
  const std::uintptr_t begin = (at + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (at + n * sizeof(T)) & ~(kHuge - 1);
  if (huge_pages && end > begin)
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  return block;
}

// Keeps the compiler from dropping work whose result nobody reads.
template <class T>
void KeepAlive(const T& value) {
  asm volatile("" : : "g"(&value) : "memory");
}

// The two states a desktop's memory is in when a picture is opened.
enum class State { kWarm, kCold };
inline const char* StateName(State state) { return state == State::kWarm ? "warm" : "cold"; }

// Cold: this long after the last free. Here the host had taken freed memory
// back after 3 s (docs/performance.md says how that was seen).
constexpr auto kColdPause = std::chrono::seconds(6);

// The same memory for every contender. On a virtual machine, memory freed a
// few seconds ago has gone back to the host, and touching it again costs far
// more than touching memory freed just now. Warm: touch and free a block as
// large as any contender needs, in 2 MiB pages where they fit (the best case
// of the 2 MiB limit), so that all of them get recently used memory (as after
// opening another picture). Cold: wait until freed memory has gone back (the
// first open after a pause).
inline void Settle(State state, std::size_t bytes) {
  if (state == State::kCold) {
    std::this_thread::sleep_for(kColdPause);
    return;
  }
  const auto block = Fresh<std::uint8_t>(bytes, true);
  std::memset(block.get(), 1, bytes);
  KeepAlive(block);
}

// The process's resident size now and at its peak, in kB.
inline void ReadMemory(long& rss_kb, long& hwm_kb) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss_kb = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) hwm_kb = std::atol(line.c_str() + 6);
  }
}

inline std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "?";
}
