#include "quorlin/interrupt.hpp"

namespace quorlin {

std::atomic<SignalCheck> signal_check{nullptr};

}  // namespace quorlin
