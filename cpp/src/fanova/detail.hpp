// Helpers private to the functional-ANOVA kernels: thread counts, the first error of a
// parallel region, and size arithmetic that refuses to overflow.
#pragma once
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace quorlin::fanova::detail {

using i64 = std::int64_t;

// Threads for a loop of `items` pieces worth about `work` elementary steps in all: the
// caller's count (0: OpenMP's default), never more than there are pieces, and one thread per
// kWorkPerThread steps at most, since waking a thread (more so on a busy machine) costs more
// than a fraction of a millisecond of work saves.
inline constexpr double kWorkPerThread = 262144.0;

inline int team(int n_threads, i64 items, double work) {
  if (n_threads < 0) throw std::invalid_argument("n_threads must be 0 (the default) or positive");
#ifdef _OPENMP
  double t = n_threads > 0 ? n_threads : omp_get_max_threads();
#else
  double t = 1;
#endif
  t = std::min(t, static_cast<double>(items));
  t = std::min(t, std::floor(work / kWorkPerThread));
  return t < 1 ? 1 : static_cast<int>(t);
}

// Keeps the first exception thrown inside a parallel region; rethrown after it.
class FirstError {
 public:
  template <class F>
  void run(F &&f) noexcept {
    if (failed_.load(std::memory_order_relaxed)) return;
    try {
      f();
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
    }
  }
  void rethrow() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::exception_ptr error_;
};

inline i64 checked_mul(i64 a, i64 b, const char *what) {
  i64 out;
  if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &out))
    throw std::invalid_argument(std::string(what) + " is too large");
  return out;
}

inline i64 checked_add(i64 a, i64 b, const char *what) {
  i64 out;
  if (a < 0 || b < 0 || __builtin_add_overflow(a, b, &out))
    throw std::invalid_argument(std::string(what) + " is too large");
  return out;
}

}  // namespace quorlin::fanova::detail
