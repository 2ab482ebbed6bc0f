// Owning array of uninitialised values for kernel outputs that are written in full: large
// outputs skip the zero fill that std::vector would do.
#pragma once
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "quorlin/common.hpp"

namespace quorlin {

// Asks the kernel to back a large fresh allocation with huge pages (as NumPy does for its
// arrays): written for the first time out of order, a table of tens of megabytes otherwise
// takes one page fault per 4 kB. Only a hint; does nothing elsewhere than on Linux.
void prefer_huge_pages(void *data, std::size_t bytes);

// Memory of at least kPagedFrom bytes mapped from the system, and handed back to it when freed
// (null: cannot be had). The C allocator keeps large blocks that threads free in their own
// heaps, for reuse, so that memory a kernel lets go while its threads work stays resident.
constexpr std::size_t kPagedFrom = std::size_t{1} << 20;
void *map_pages(std::size_t bytes);
void unmap_pages(void *data, std::size_t bytes);

// An allocator whose blocks of kPagedFrom bytes or more are mapped pages (see map_pages), for
// the large vectors that threaded kernels grow and let go as they work.
template <class T>
struct PagedAllocator {
  using value_type = T;
  PagedAllocator() = default;
  template <class U>
  PagedAllocator(const PagedAllocator<U> &) noexcept {}
  T *allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    if (bytes < kPagedFrom) return std::allocator<T>().allocate(n);
    void *data = map_pages(bytes);
    if (data == nullptr) throw std::bad_alloc();
    return static_cast<T *>(data);
  }
  void deallocate(T *data, std::size_t n) noexcept {
    if (n * sizeof(T) < kPagedFrom)
      std::allocator<T>().deallocate(data, n);
    else
      unmap_pages(data, n * sizeof(T));
  }
  template <class U>
  bool operator==(const PagedAllocator<U> &) const noexcept {
    return true;
  }
};

template <class T>
using PagedVector = std::vector<T, PagedAllocator<T>>;

template <class T>
class Buffer {
 public:
  Buffer() = default;
  // `what` names the output in the message when its size is refused.
  Buffer(i64 size, std::string_view what) : size_(size) {
    require_allocatable(size, sizeof(T), what);
    // At least one element, so that even an empty output has a valid address.
    data_ = std::make_unique_for_overwrite<T[]>(static_cast<std::size_t>(size > 0 ? size : 1));
    prefer_huge_pages(data_.get(), static_cast<std::size_t>(size) * sizeof(T));
  }

  T *data() { return data_.get(); }
  const T *data() const { return data_.get(); }
  i64 size() const { return size_; }
  T &operator[](i64 i) { return data_[static_cast<std::size_t>(i)]; }
  const T &operator[](i64 i) const { return data_[static_cast<std::size_t>(i)]; }

  // Hands the storage (allocated with new[]) to a new owner.
  T *release() {
    size_ = 0;
    return data_.release();
  }

 private:
  i64 size_ = 0;
  std::unique_ptr<T[]> data_;
};

}  // namespace quorlin
