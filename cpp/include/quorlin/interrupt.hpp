// A Ctrl-C during a long native loop. The loop polls an Interruption at a bounded interval (at
// the level of a tree, a node, a segment or a row block); the thread that made the call asks the
// host whether a signal is pending and its handler raised, at most every kEvery, and once it has,
// every thread that polls throws Interrupted. Inside an OpenMP region the throw is caught by
// FirstError and thrown again after the region, so the team ends, its threads joined, and the
// call returns nothing half-made: the bindings turn Interrupted back into the exception the
// signal's handler raised (KeyboardInterrupt for a Ctrl-C).
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#if defined(__linux__)
#include <time.h>
#endif

namespace quorlin {

// Runs the pending signals' handlers on the calling thread; true when one raised (its exception
// is then kept for the bindings to raise). Set once by each extension module; without it (the
// core alone) nothing is ever pending. A plain global, not an inline one: each module keeps its own
// (an inline variable would be one for the whole process).
using SignalCheck = bool (*)();
extern std::atomic<SignalCheck> signal_check;

class Interrupted : public std::exception {
 public:
  Interrupted() noexcept : origin_(&signal_check) {}
  const char *what() const noexcept override { return "interrupted by a signal"; }
  // The copy of the core that threw it: each extension module links its own, and the modules'
  // exception translators are shared, so each raises only what its own look kept.
  const void *origin() const noexcept { return origin_; }

 private:
  const void *origin_;
};

class Interruption {
 public:
  using Nanoseconds = std::chrono::nanoseconds;

  Interruption() noexcept : owner_(std::this_thread::get_id()), next_(now() + kEvery) {}
  Interruption(const Interruption &) = delete;
  Interruption &operator=(const Interruption &) = delete;

  // Throws Interrupted once a signal's handler raised; cheap between looks (a relaxed load, and
  // on the calling thread a read of the coarse clock, a few nanoseconds).
  void poll() {
    if (stopped_.load(std::memory_order_relaxed)) [[unlikely]]
      throw_interrupted();
    if (std::this_thread::get_id() == owner_) look();
  }

  bool stopped() const noexcept { return stopped_.load(std::memory_order_relaxed); }

  // For a thread whose share of a loop is done while others still work on long items: polls
  // while busy() holds, so that the calling thread keeps looking for a signal until the team
  // ends (rather than waiting unseen at the region's barrier).
  template <class Busy>
  void poll_while(Busy busy) {
    while (busy()) {
      poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  // The host's look takes the interpreter's lock: a look that had to wait for it (another thread
  // running Python) spaces the next ones out, so that they cost at most about 2% of the loop,
  // and never more than kLongest apart.
  static constexpr Nanoseconds kEvery = std::chrono::milliseconds(25);
  static constexpr Nanoseconds kLongest = std::chrono::milliseconds(250);

  // The monotonic clock at the resolution of the scheduler's tick (a few milliseconds) where the
  // system has one that cheap: the precise clock may cost 80 ns a read, too much for a poll at
  // every node of a tree.
  static Nanoseconds now() noexcept {
#if defined(__linux__) && defined(CLOCK_MONOTONIC_COARSE)
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return std::chrono::seconds(t.tv_sec) + Nanoseconds(t.tv_nsec);
#else
    return std::chrono::duration_cast<Nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
#endif
  }

  void look() {
    if (now() >= next_) [[unlikely]]
      ask();
  }
  // Out of line, so that a loop that polls keeps only the two reads above.
  [[noreturn]] static void throw_interrupted();
  void ask();

  std::atomic<bool> stopped_{false};
  std::thread::id owner_;
  Nanoseconds next_;
};

}  // namespace quorlin
