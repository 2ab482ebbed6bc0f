// What the record's walks share: the one table of the Python types they tell apart, and the
// items of a NumPy buffer of numbers as they write them (their kind, read in either byte order,
// and their text as the standard encoder writes the number `tolist` makes).
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "quorlin/io/json_text.hpp"

namespace quorlin::record_items {

// The types the record's walks tell apart, given once by the Python side (`record_types`). Held
// for the life of the process, as the module's own types are.
struct RecordTypes {
  PyTypeObject *ndarray = nullptr;
  PyTypeObject *masked = nullptr;
  PyTypeObject *row_list = nullptr;
  PyTypeObject *number_list = nullptr;
  PyTypeObject *table_column = nullptr;
  PyTypeObject *labelled_column = nullptr;
  // NumPy's float64: a float of its own, its text a float's.
  PyTypeObject *float64 = nullptr;
  // masked_parts(array) -> (data, mask or None): a masked array's plain values and its mask, each
  // C-contiguous.
  PyObject *masked_parts = nullptr;
  // NumPy's scalar types written by value: floats of 2 and 4 bytes, integers, booleans.
  std::vector<PyTypeObject *> small_floats, integers, booleans;
  // NumPy's types of plain values (a list of those alone is kept as it is), and the figures: the
  // stored form keeps both as they are, without a converter call.
  std::vector<PyTypeObject *> plain, figures;
  bool ready = false;
};

inline RecordTypes &record_types() {
  static RecordTypes t;
  return t;
}

inline void check_ready() {
  if (!record_types().ready) throw nanobind::type_error("record writer: record_types() has not been called");
}

inline bool among(const std::vector<PyTypeObject *> &list, PyTypeObject *type) {
  for (PyTypeObject *item : list)
    if (item == type) return true;
  return false;
}

enum class Kind { kBool, kSigned, kUnsigned, kFloat };

// A buffer's item format past its byte-order mark, and whether that order is the other one.
inline const char *item_format(const Py_buffer &view, bool &swapped) {
  const char *format = view.format == nullptr ? "B" : view.format;
  swapped = false;
  if (*format == '@' || *format == '=' || *format == '<') {
    ++format;
  } else if (*format == '>' || *format == '!') {
    swapped = true;
    ++format;
  }
  return format;
}

// The kind of a NumPy buffer's items and whether they are in the other byte order; false for
// items the walk does not write (objects, texts, complex numbers, long doubles, records).
inline bool item_kind(const Py_buffer &view, Kind &kind, bool &swapped) {
  const char *format = item_format(view, swapped);
  if (format[0] == '\0' || format[1] != '\0') return false;
  const Py_ssize_t size = view.itemsize;
  switch (format[0]) {
    case '?': kind = Kind::kBool; return size == 1;
    case 'b': case 'h': case 'i': case 'l': case 'q': case 'n':
      kind = Kind::kSigned;
      return size == 1 || size == 2 || size == 4 || size == 8;
    case 'B': case 'H': case 'I': case 'L': case 'Q': case 'N':
      kind = Kind::kUnsigned;
      return size == 1 || size == 2 || size == 4 || size == 8;
    case 'e': case 'f': case 'd':
      kind = Kind::kFloat;
      return size == 2 || size == 4 || size == 8;
    default: return false;
  }
}

template <class T>
inline T load(const char *at, bool swapped) {
  T value;
  if (!swapped) {
    std::memcpy(&value, at, sizeof(T));
  } else {
    char bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = at[sizeof(T) - 1 - i];
    std::memcpy(&value, bytes, sizeof(T));
  }
  return value;
}

inline double half_to_double(std::uint16_t h) {
  const int sign = h >> 15, exponent = (h >> 10) & 31, mantissa = h & 1023;
  double value;
  if (exponent == 0) {
    value = std::ldexp(static_cast<double>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa ? std::nan("") : HUGE_VAL;
  } else {
    value = std::ldexp(static_cast<double>(mantissa | 1024), exponent - 25);
  }
  return sign ? -value : value;
}

template <class T>
inline char *put_number(char *out, T value, bool long_figure = false) {
  if constexpr (std::is_same_v<T, bool>) {
    if (value) {
      std::memcpy(out, "true", 4);
      return out + 4;
    }
    std::memcpy(out, "false", 5);
    return out + 5;
  } else if constexpr (std::is_floating_point_v<T>) {
    return quorlin::io::put_json_float(out, static_cast<double>(value), long_figure);
  } else if constexpr (std::is_signed_v<T>) {
    return quorlin::io::put_json_int(out, value);
  } else {
    return quorlin::io::put_json_uint(out, value);
  }
}

// Calls `f` with a value of the integer type of `size` bytes and the signedness of `kind`.
template <typename F>
decltype(auto) with_integer_type(Kind kind, Py_ssize_t size, F &&f) {
  const bool is_signed = kind == Kind::kSigned;
  switch (size) {
    case 1: return is_signed ? f(std::int8_t{}) : f(std::uint8_t{});
    case 2: return is_signed ? f(std::int16_t{}) : f(std::uint16_t{});
    case 4: return is_signed ? f(std::int32_t{}) : f(std::uint32_t{});
    default: return is_signed ? f(std::int64_t{}) : f(std::uint64_t{});
  }
}

// One item of a buffer, as the standard encoder writes the Python number `tolist` makes of it (a
// float in the long figures' form with `long_figure`).
inline void append_item(quorlin::io::JsonText &out, const char *at, Kind kind, Py_ssize_t size, bool swapped,
                 bool long_figure = false) {
  char *o = out.room(quorlin::io::kMaxNumberText);
  switch (kind) {
    case Kind::kBool: o = put_number(o, *at != 0); break;
    case Kind::kSigned:
    case Kind::kUnsigned:
      o = with_integer_type(kind, size, [&](auto type) { return put_number(o, load<decltype(type)>(at, swapped)); });
      break;
    case Kind::kFloat:
      switch (size) {
        case 2: o = put_number(o, half_to_double(load<std::uint16_t>(at, swapped)), long_figure); break;
        case 4: o = put_number(o, load<float>(at, swapped), long_figure); break;
        default: o = put_number(o, load<double>(at, swapped), long_figure);
      }
  }
  out.done(o);
}

}  // namespace quorlin::record_items
