// Owning array of uninitialised values for kernel outputs that are written in full: large
// outputs skip the zero fill that std::vector would do.
#pragma once
#include <memory>

#include "quorlin/common.hpp"

namespace quorlin {

// Asks the kernel to back a large fresh allocation with huge pages (as NumPy does for its
// arrays): written for the first time out of order, a table of tens of megabytes otherwise
// takes one page fault per 4 kB. Only a hint; does nothing elsewhere than on Linux.
void prefer_huge_pages(void *data, std::size_t bytes);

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
