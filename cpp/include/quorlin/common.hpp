// Argument checks shared by every kernel: a failed check throws std::invalid_argument, which
// reaches Python as ValueError.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorlin {

using i64 = std::int64_t;

inline void require(bool ok, const std::string &message) {
  if (!ok) throw std::invalid_argument(message);
}

// a * b and a + b for sizes (both >= 0); a result past the int64 range is refused with a
// message naming what was being sized.
i64 checked_mul(i64 a, i64 b, std::string_view what);
i64 checked_add(i64 a, i64 b, std::string_view what);

// Refuses `count` values of `bytes_each` bytes when they cannot fit into this machine's memory
// at all, before anything is allocated (a size asked for by the caller, not by the data, could
// otherwise reach the allocator or the kernel's out-of-memory killer).
void require_allocatable(i64 count, std::size_t bytes_each, std::string_view what);

}  // namespace quorlin
