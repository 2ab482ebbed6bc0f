#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace quorlin {

inline void require(bool ok, const std::string &message) {
  if (!ok) throw std::invalid_argument(message);
}

}  // namespace quorlin
