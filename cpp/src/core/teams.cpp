// Team sizes of the threaded kernels: bounded by the caller's count, by the work, and by the
// cores of this process's affinity mask that other processes leave free.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#if defined(__linux__)
#include <dirent.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>
#endif

#include "quorlin/common.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin {
namespace {

#if defined(__linux__)
using Clock = std::chrono::steady_clock;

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

// One of this process's threads, from /proc/self/task/<tid>/stat.
struct OwnThread {
  long tid = 0;
  double seconds = 0.0;  // CPU time so far (user and system)
  int cpu = -1;          // the CPU it ran on last
  bool runnable = false;
};

// This process's threads: the caller, and pool threads that may still spin after a parallel
// region (an OpenMP runtime keeps them busy for a while before they sleep). Empty when the
// task list cannot be read.
std::vector<OwnThread> own_threads(long ticks) {
  std::vector<OwnThread> threads;
  DIR *tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return threads;
  char path[64], line[1024];
  while (const dirent *entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::snprintf(path, sizeof path, "/proc/self/task/%s/stat", entry->d_name);
    FILE *file = std::fopen(path, "r");
    if (file == nullptr) continue;
    const size_t got = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[got] = '\0';
    // "pid (name) state ...": the name may hold spaces or parentheses, the state follows the last ')'.
    const char *close = std::strrchr(line, ')');
    if (close == nullptr || close[1] != ' ') continue;
    OwnThread thread;
    thread.tid = std::strtol(entry->d_name, nullptr, 10);
    thread.runnable = close[2] == 'R';
    // After the state come 36 more fields; utime and stime are the 12th and 13th after it, the
    // last CPU the 37th (fields 14, 15 and 39 of proc(5)).
    const char *field = close + 2;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; index <= 39 && *field; ++index) {
      if (index == 14) utime = std::strtoull(field, nullptr, 10);
      if (index == 15) stime = std::strtoull(field, nullptr, 10);
      if (index == 39) thread.cpu = static_cast<int>(std::strtol(field, nullptr, 10));
      while (*field && *field != ' ') ++field;
      while (*field == ' ') ++field;
    }
    if (ticks > 0) thread.seconds = static_cast<double>(utime + stime) / static_cast<double>(ticks);
    threads.push_back(thread);
  }
  closedir(tasks);
  return threads;
}

// What the kernel has counted on every core, and this process's own CPU time, at one moment.
// The difference of two samples gives the time other processes kept each core busy between
// them: the load that competes for exactly the cores this process may run on, whereas the
// machine's runnable count also holds tasks that run (or are pinned) elsewhere.
struct Sample {
  Clock::time_point at{};
  std::vector<double> busy;  // seconds per CPU number, non-idle (idle and iowait left out)
  std::vector<OwnThread> own;  // this process's threads
  double own_seconds = 0.0;    // CPU time of all this process's threads, ended ones too
  bool valid = false;
};

Sample take_sample() {
  Sample s;
  s.at = Clock::now();
  timespec own{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own) != 0) return s;
  s.own_seconds = static_cast<double>(own.tv_sec) + 1e-9 * static_cast<double>(own.tv_nsec);
  const long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return s;
  s.own = own_threads(ticks);
  FILE *file = std::fopen("/proc/stat", "r");
  if (file == nullptr) return s;
  char line[512];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, "cpu", 3) != 0) break;  // the CPU lines come first
    if (line[3] < '0' || line[3] > '9') continue;  // the machine's total
    unsigned long long f[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int cpu = -1;
    // user nice system idle iowait irq softirq steal (guest time is already in user)
    if (std::sscanf(line + 3, "%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &f[0], &f[1], &f[2], &f[3], &f[4],
                    &f[5], &f[6], &f[7]) < 8 ||
        cpu < 0 || cpu >= CPU_SETSIZE)
      continue;
    if (static_cast<size_t>(cpu) >= s.busy.size()) s.busy.resize(static_cast<size_t>(cpu) + 1, 0.0);
    const unsigned long long busy = f[0] + f[1] + f[2] + f[5] + f[6] + f[7];
    s.busy[static_cast<size_t>(cpu)] = static_cast<double>(busy) / static_cast<double>(ticks);
  }
  std::fclose(file);
  s.valid = !s.busy.empty();
  return s;
}

// The first sample is taken when the library loads, so that the first kernel call usually
// finds a span to measure over.
struct Samples {
  std::mutex mutex;
  Sample older, newer = take_sample();
  Clock::time_point read_at{};
  int cached = -1;
};
Samples samples;

// /proc/stat counts in ticks (10 ms): spans shorter than this are too coarse to read, and a
// new reference is kept every kKeepEvery, so that the span measured is recent.
constexpr auto kShortestSpan = std::chrono::milliseconds(100);
constexpr auto kKeepEvery = std::chrono::milliseconds(200);

// A core counts as taken when other processes ran on it for this share of the span or more. A
// competitor that shares a core with one of this process's threads gets only about half of it
// (a third beside two), so its time on the core is less than what it would take; a share this
// low is what a core that is mostly idle to others shows.
constexpr double kTakenShare = 0.3;

// Cores of the mask that other processes kept busy from `from` to `to`; -1 when the span is too
// short or a sample is missing. Each core is judged apart, by what others ran on it: the time of
// this process's own threads (pool threads that still spin after a fit among them) is taken off
// the core each ran on, so that neither a core this process used nor a competitor it pushed
// aside for a while counts as free. A core this process used through a thread that moved counts
// as busy, unless the time others ran on the mask as a whole cannot fill it.
int busy_cores(const Sample &from, const Sample &to, const cpu_set_t &mask) {
  if (!from.valid || !to.valid || to.at - from.at < kShortestSpan) return -1;
  const double span = std::chrono::duration<double>(to.at - from.at).count();
  std::vector<double> own(to.busy.size(), 0.0);
  for (const OwnThread &thread : to.own) {
    if (thread.cpu < 0 || static_cast<size_t>(thread.cpu) >= own.size()) continue;
    const OwnThread *earlier = nullptr;
    for (const OwnThread &candidate : from.own)
      if (candidate.tid == thread.tid) {
        earlier = &candidate;
        break;
      }
    // A thread found on another CPU than before may have run anywhere in between: its time is
    // taken off no core, so that the cores it ran on count as busy rather than one of them as
    // free (under load threads move often). A thread that is new since `from` ran its whole
    // time in the span.
    if (earlier != nullptr && earlier->cpu != thread.cpu) continue;
    const double before = earlier != nullptr ? earlier->seconds : 0.0;
    own[static_cast<size_t>(thread.cpu)] += std::max(0.0, thread.seconds - before);
  }
  int taken = 0;
  double mask_busy = 0.0;
  for (size_t cpu = 0; cpu < to.busy.size() && cpu < from.busy.size(); ++cpu) {
    if (!CPU_ISSET(cpu, &mask)) continue;
    const double busy = std::max(0.0, to.busy[cpu] - from.busy[cpu]);
    mask_busy += busy;
    if (busy - own[cpu] >= kTakenShare * span) ++taken;
  }
  // The time others ran on the mask is known exactly as a whole: a core they took holds at
  // least kTakenShare of the span of it, so no more cores than that time fills can be theirs,
  // however this process's threads moved between the readings.
  const double others = std::max(0.0, mask_busy - (to.own_seconds - from.own_seconds));
  return std::min(taken, static_cast<int>(std::floor(others / (kTakenShare * span) + 1e-9)));
}

// Cores of the mask not kept busy by other processes, read at most every 20 ms: the mask's
// cores less those that other processes kept busy over the last few hundred milliseconds (from
// /proc/stat), and never less than the machine's runnable tasks other than this process's
// leave free (from /proc/loadavg; all that is known before a span can be measured).
// With the load ignored (see ignore_load), every usable core counts as free.
int free_cores(bool ignore_load) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return kMaxThreads;
  const int cores = std::max(1, CPU_COUNT(&mask));
  if (ignore_load) return cores;
  const auto now = Clock::now();
  std::lock_guard<std::mutex> lock(samples.mutex);
  if (samples.cached > 0 && now - samples.read_at < std::chrono::milliseconds(20))
    return std::min(samples.cached, cores);
  Sample sample = take_sample();
  const int machine = runnable_tasks();
  int own = 0;
  for (const OwnThread &thread : sample.own) own += thread.runnable ? 1 : 0;
  int others = (machine < 0 || sample.own.empty()) ? -1 : std::max(0, machine - own);
  // The newest reference that gives a long enough span.
  const bool newer_old_enough = samples.newer.valid && sample.at - samples.newer.at >= kKeepEvery;
  const Sample &from = newer_old_enough || !samples.older.valid ? samples.newer : samples.older;
  const int busy = busy_cores(from, sample, mask);
  if (busy >= 0) others = others < 0 ? busy : std::min(others, busy);
  if (sample.valid && (!samples.newer.valid || newer_old_enough)) {
    samples.older = std::move(samples.newer);
    samples.newer = std::move(sample);
  }
  samples.cached = others < 0 ? cores : std::clamp(cores - others, 1, cores);
  samples.read_at = now;
  return samples.cached;
}
#else
int free_cores(bool) { return kMaxThreads; }
#endif

// QUORLIN_TEAM_IGNORE_LOAD, read once, when the first kernel asks (set it before the process
// starts), as a yes/no setting: "1", "true", "yes" or "on" (in any letter case) count every
// usable core as free, so that a kernel's threaded path runs however busy the machine is (the
// thread-count tests set it); unset, empty, "0", "false", "no" or "off" keep the bound. Any other
// value is refused at every kernel call, as a thread count that is no number is.
struct LoadSetting {
  bool ignore = false;
  std::string refused;  // the value, when it is no yes/no setting
};

LoadSetting read_load_setting() {
  LoadSetting read;
  const char *value = std::getenv("QUORLIN_TEAM_IGNORE_LOAD");
  if (value == nullptr) return read;
  const std::string text(value), blanks = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(blanks);
  std::string word = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(blanks) - first + 1);
  for (char &c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "1" || word == "true" || word == "yes" || word == "on")
    read.ignore = true;
  else if (!(word.empty() || word == "0" || word == "false" || word == "no" || word == "off"))
    read.refused = text;
  return read;
}

bool ignore_load() {
  static const LoadSetting setting = read_load_setting();
  if (!setting.refused.empty())
    throw std::invalid_argument(
        "QUORLIN_TEAM_IGNORE_LOAD must be a yes/no setting: 1, true, yes or on switch off the bound of the threads "
        "by the load of other processes; 0, false, no, off or leaving it unset keep it; got '" + setting.refused +
        "'.");
  return setting.ignore;
}

}  // namespace

int team_size(int n_threads, i64 items, double work) {
  require(n_threads >= 1 && n_threads <= kMaxThreads,
          "n_threads must lie between 1 and " + std::to_string(kMaxThreads));
  const double by_work = work / static_cast<double>(kWorkPerThread);
  i64 team = std::min<i64>(n_threads, std::max<i64>(items, 1));
  if (by_work < static_cast<double>(team)) team = std::max<i64>(1, static_cast<i64>(by_work));
  const bool ignore = ignore_load();
  // A member that finds no free core waits a scheduler time slice, and the whole team with it.
  if (team > 1) team = std::min<i64>(team, free_cores(ignore));
  return static_cast<int>(team);
}

}  // namespace quorlin
