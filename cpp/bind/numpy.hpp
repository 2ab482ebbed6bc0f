// What every binding file shares: the input array types and the one way a C++ buffer becomes
// a NumPy array (without a copy; the array owns the storage from then on).
#pragma once
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <vector>

#include "quorlin/buffer.hpp"

namespace qbind {

namespace nb = nanobind;

// Read-only C-contiguous input. Bind such arguments with .noconvert(): a wrong dtype or layout
// is then a TypeError instead of a silent copy (or a silent float-to-integer cast).
template <class T, std::size_t D>
using In = nb::ndarray<const T, nb::ndim<D>, nb::c_contig, nb::device::cpu>;

template <class T>
using Array = nb::ndarray<nb::numpy, T>;

namespace detail {
inline void check_shape(std::initializer_list<std::size_t> shape, std::size_t size) {
  std::size_t total = 1;
  for (std::size_t s : shape) total *= s;
  if (total != size) throw std::logic_error("array shape does not match its buffer");
}
}  // namespace detail

template <class T>
Array<T> to_numpy(quorlin::Buffer<T> &&buffer, std::initializer_list<std::size_t> shape) {
  detail::check_shape(shape, static_cast<std::size_t>(buffer.size()));
  nb::capsule owner(buffer.data(), [](void *p) noexcept { delete[] static_cast<T *>(p); });
  T *data = buffer.release();  // the capsule owns it now
  return Array<T>(data, shape.size(), shape.begin(), owner);
}

template <class T, class A>
Array<T> to_numpy(std::vector<T, A> &&values, std::initializer_list<std::size_t> shape) {
  detail::check_shape(shape, values.size());
  auto heap = std::make_unique<std::vector<T, A>>(std::move(values));
  if (heap->empty()) heap->reserve(1);  // a valid address even for an empty array
  T *data = heap->data();
  nb::capsule owner(heap.get(), [](void *p) noexcept { delete static_cast<std::vector<T, A> *>(p); });
  heap.release();  // the capsule owns it now
  return Array<T>(data, shape.size(), shape.begin(), owner);
}

// The same with a shape known only at run time (tables with any number of axes).
template <class T>
Array<T> to_numpy(std::vector<T> &&values, const std::vector<std::size_t> &shape) {
  std::size_t total = 1;
  for (std::size_t s : shape) total *= s;
  if (total != values.size()) throw std::logic_error("array shape does not match its buffer");
  auto heap = std::make_unique<std::vector<T>>(std::move(values));
  if (heap->empty()) heap->reserve(1);
  T *data = heap->data();
  nb::capsule owner(heap.get(), [](void *p) noexcept { delete static_cast<std::vector<T> *>(p); });
  heap.release();
  return Array<T>(data, shape.size(), shape.data(), owner);
}

inline std::size_t extent(quorlin::i64 n) { return static_cast<std::size_t>(n); }

}  // namespace qbind
