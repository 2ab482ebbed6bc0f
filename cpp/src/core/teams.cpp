// Team sizes of the threaded kernels: bounded by the caller's count, by the work, and by the
// cores that other processes leave free.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#if defined(__linux__)
#include <dirent.h>
#include <sched.h>
#endif

#include "quorlin/common.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin {
namespace {

#if defined(__linux__)
// Tasks of the whole machine that are running or waiting for a core (the fourth field of
// /proc/loadavg); -1 when unknown.
int runnable_tasks() {
  FILE *file = std::fopen("/proc/loadavg", "r");
  if (file == nullptr) return -1;
  double one = 0.0, five = 0.0, fifteen = 0.0;
  int running = -1, total = 0;
  if (std::fscanf(file, "%lf %lf %lf %d/%d", &one, &five, &fifteen, &running, &total) != 5) running = -1;
  std::fclose(file);
  return running;
}

// This process's threads in the same state: the caller, and pool threads that still spin
// after a parallel region (an OpenMP runtime keeps them busy for a while before they sleep).
int own_runnable_threads() {
  DIR *tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int running = 0;
  char path[64], line[512];
  while (const dirent *entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::snprintf(path, sizeof path, "/proc/self/task/%s/stat", entry->d_name);
    FILE *file = std::fopen(path, "r");
    if (file == nullptr) continue;
    const size_t got = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[got] = '\0';
    // "pid (name) state ...": the name may hold spaces or parentheses, the state follows the last ')'.
    const char *close = nullptr;
    for (const char *c = line; *c; ++c)
      if (*c == ')') close = c;
    if (close != nullptr && close[1] == ' ' && close[2] == 'R') ++running;
  }
  closedir(tasks);
  return running;
}

int usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return kMaxThreads;
}

// Cores not kept busy by other processes, read at most every 20 ms (two files of /proc).
// QUORLIN_TEAM_IGNORE_LOAD (set by the thread-count tests) counts every usable core as free, so
// that a kernel's threaded path runs however busy the machine is.
int free_cores() {
  static const bool ignore_load = std::getenv("QUORLIN_TEAM_IGNORE_LOAD") != nullptr;
  if (ignore_load) return usable_cores();
  static std::mutex mutex;
  static std::chrono::steady_clock::time_point read_at;
  static int cached = -1;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex);
  if (cached > 0 && now - read_at < std::chrono::milliseconds(20)) return cached;
  const int cores = usable_cores(), machine = runnable_tasks(), own = own_runnable_threads();
  cached = (machine < 0 || own < 0) ? cores : std::clamp(cores - std::max(0, machine - own), 1, cores);
  read_at = now;
  return cached;
}
#else
int free_cores() { return kMaxThreads; }
#endif

}  // namespace

int team_size(int n_threads, i64 items, double work) {
  require(n_threads >= 1 && n_threads <= kMaxThreads,
          "n_threads must lie between 1 and " + std::to_string(kMaxThreads));
  const double by_work = work / static_cast<double>(kWorkPerThread);
  i64 team = std::min<i64>(n_threads, std::max<i64>(items, 1));
  if (by_work < static_cast<double>(team)) team = std::max<i64>(1, static_cast<i64>(by_work));
  // A member that finds no free core waits a scheduler time slice, and the whole team with it.
  if (team > 1) team = std::min<i64>(team, free_cores());
  return static_cast<int>(team);
}

}  // namespace quorlin
