// How long a cache line takes to go from one processor to another and
// back, as two threads pinned to them hand a flag to each other: the cost
// the writer thread pays for every line of output it takes from the
// converting thread. On a virtual machine the host may place two of its
// processors on one die (sharing a last-level cache) or on two, and move
// them while a benchmark runs; the whole-file timings move with it.
//
//   round_trip A B    prints the median of 9 trials, in nanoseconds
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

constexpr int TRIPS = 20000;

alignas(64) std::atomic<int> flag{0};

bool pin(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// One trial: TRIPS round trips, the mean time of one.
double trial(int a, int b) {
  flag.store(0);
  std::thread other([b] {
    (void)pin(b);
    for (int i = 0; i < TRIPS; ++i) {
      while (flag.load(std::memory_order_acquire) != 1) {
      }
      flag.store(0, std::memory_order_release);
    }
  });
  (void)pin(a);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < TRIPS; ++i) {
    flag.store(1, std::memory_order_release);
    while (flag.load(std::memory_order_acquire) != 0) {
    }
  }
  const auto took = std::chrono::steady_clock::now() - start;
  other.join();
  return std::chrono::duration<double, std::nano>(took).count() / TRIPS;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: round_trip CPU CPU\n");
    return 2;
  }
  const int a = std::atoi(argv[1]);
  const int b = std::atoi(argv[2]);
  // Both threads spin: on one processor they would only take turns.
  if (a == b || !pin(b) || !pin(a)) {
    std::fprintf(stderr,
                 "round_trip: needs two processors this process may run on, not %d and %d\n", a, b);
    return 1;
  }
  std::array<double, 9> trials;
  for (double& t : trials) t = trial(a, b);
  std::nth_element(trials.begin(), trials.begin() + 4, trials.end());
  std::printf("%.0f\n", trials[4]);
  return 0;
}
