/*
 * Runs the installed signal check, spaces out the next one by its cost, and turns a raised signal
 * into an exception.
 */
#include "quorlin/interrupt.hpp"

namespace quorlin {

std::atomic<SignalCheck> signal_check{nullptr};

void Interruption::throw_interrupted() { throw Interrupted(); }

void Interruption::ask() {
  const SignalCheck check = signal_check.load(std::memory_order_relaxed);
  if (check == nullptr) {
    next_ = Nanoseconds::max();
    return;
  }
  const Nanoseconds before = now();
  const bool raised = check();
  const Nanoseconds after = now();
  // A check that took 1 ms asks for a 50 ms pause, subject to both limits.
  next_ = after + std::clamp<Nanoseconds>(50 * (after - before), kEvery, kLongest);
  if (raised) {
    stopped_.store(true, std::memory_order_relaxed);
    throw_interrupted();
  }
}

}  // namespace quorlin
