/*
 * Guards sizes before memory is requested and wraps the page calls that supply it. The arithmetic
 * helpers reject negative operands and overflow, and the allocation check compares a request with
 * the address range, then with physical memory. Failures carry the caller's label in front of the
 * message.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "quorlin/buffer.hpp"
#include "quorlin/common.hpp"

namespace quorlin {
namespace {

std::string sized(std::string_view what, std::string_view rest) {
  std::string message(what);
  message += rest;
  return message;
}

// Physical memory of the machine in bytes (0 when unknown).
double physical_memory() {
  // Queried once, on the first call; later calls reuse the value.
  static const double bytes = [] {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 0.0;
  }();
  return bytes;
}

}  // namespace

i64 checked_mul(i64 a, i64 b, std::string_view what) {
  i64 out = 0;
  require(a >= 0 && b >= 0, sized(what, ": sizes must not be negative"));
  require(!__builtin_mul_overflow(a, b, &out), sized(what, ": size is too large"));
  return out;
}

i64 checked_add(i64 a, i64 b, std::string_view what) {
  i64 out = 0;
  require(a >= 0 && b >= 0, sized(what, ": sizes must not be negative"));
  require(!__builtin_add_overflow(a, b, &out), sized(what, ": size is too large"));
  return out;
}

void require_allocatable(i64 count, std::size_t bytes_each, std::string_view what) {
  require(count >= 0, sized(what, ": size must not be negative"));
  // Dividing the maximum avoids a product that could itself overflow.
  const i64 limit = std::numeric_limits<std::ptrdiff_t>::max() / static_cast<i64>(bytes_each);
  require(count <= limit, sized(what, ": size is too large"));
  const double bytes = static_cast<double>(count) * static_cast<double>(bytes_each);
  const double memory = physical_memory();
  // An unknown memory size (0) skips this test, leaving just the range limit above.
  if (memory > 0.0 && bytes > memory) {
    char text[160];
    std::snprintf(text, sizeof text, ": %lld values need %.3g GB, more than the %.3g GB of memory of this machine",
                  static_cast<long long>(count), bytes / 1e9, memory / 1e9);
    throw std::invalid_argument(sized(what, text));
  }
}

void *map_pages(std::size_t bytes) {
  void *data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null, so it is translated for callers that
  // test for null.
  return data == MAP_FAILED ? nullptr : data;
}

void unmap_pages(void *data, std::size_t bytes) { munmap(data, bytes); }

void prefer_huge_pages(void *data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kHuge = std::size_t{2} << 20, kWorth = std::size_t{4} << 20;
  if (bytes < kWorth) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Rounds inward to whole 2 MiB pages, so neighbouring memory is never advised: 4 MiB starting at
  // 1 MiB gives [2 MiB, 4 MiB). From kWorth up, at least one whole page fits.
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1), last = (begin + bytes) & ~(kHuge - 1);
  if (last > first) madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace quorlin
