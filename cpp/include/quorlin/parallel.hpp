// Thread teams of the kernels. The caller passes the number of threads explicitly; a kernel
// never reads the OpenMP environment. An exception must not leave an OpenMP region, so work
// inside one runs through FirstError, which keeps the first exception and throws it again
// after the region, with its type (ValueError, MemoryError) intact.
#pragma once
#include <atomic>
#include <exception>
#include <mutex>

#include "quorlin/common.hpp"

namespace quorlin {

inline constexpr int kMaxThreads = 1024;

// Threads for a loop of `items` independent work items worth about `work` elementary steps in
// all (a step: about a nanosecond on one core): at most the caller's count, at most one per
// item, one more thread only for every kWorkPerThread steps (a millisecond or two of work),
// and no more than the cores of this process's affinity mask that other processes leave free
// (the time other processes kept those cores busy over the last few hundred milliseconds, read
// from /proc on Linux; load on cores the process may not use is not counted). A team waits at its end for its slowest
// member, and a member that finds no free core waits a scheduler time slice (milliseconds):
// threads with microseconds of work each, or more threads than free cores, made calls slower
// at every core than at one. The result of a kernel never depends on its team. Checks the
// caller's count.
inline constexpr i64 kWorkPerThread = i64{1} << 21;
int team_size(int n_threads, i64 items, double work);

class FirstError {
 public:
  // Runs f() unless an earlier item failed; returns whether f() ran and finished.
  template <class F>
  bool run(F &&f) noexcept {
    if (failed_.load(std::memory_order_relaxed)) return false;
    try {
      f();
      return true;
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
      return false;
    }
  }
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  // After the region: throws the kept exception, if any.
  void rethrow() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::exception_ptr error_;
};

}  // namespace quorlin
