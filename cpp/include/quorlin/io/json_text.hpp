// The pieces of a JSON text as Python's standard encoder writes them (json.dumps with its
// defaults): floats as Python's repr writes them, NaN and the infinities as its words, texts
// quoted with every character outside printable ASCII escaped (ensure_ascii).
#pragma once
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "quorlin/io/float_text.hpp"

namespace quorlin::io {

// The room a number's text needs where it is written (24 bytes at most).
constexpr std::size_t kMaxNumberText = kFloatText;

// Writes the text of `value` at `out` (with kMaxNumberText bytes of room) as Python's repr does:
// its shortest digits that read back as it, the nearest of them, positional from 1e-4 to below
// 1e16, else "1e-05", "1.5e+16" (two exponent digits at least); ".0" on whole numbers; NaN and
// the infinities as the standard encoder's words. With `long_figure`, as the long figures of a
// registered record have been stored (orjson's form): positional also for a decimal exponent of
// -5 ("0.0000123"), exponents without padding below it ("1.5e-7"). Returns the end.
inline char *put_json_float(char *out, double value, bool long_figure = false) {
  if (!std::isfinite(value)) {
    if (std::isnan(value)) {
      std::memcpy(out, "NaN", 3);
      return out + 3;
    }
    if (value > 0) {
      std::memcpy(out, "Infinity", 8);
      return out + 8;
    }
    std::memcpy(out, "-Infinity", 9);
    return out + 9;
  }
  return put_finite_float(out, value, long_figure ? kLongFigureLayout : kReprLayout);
}

namespace detail {
// "00" to "99": two digits a step.
extern const char kDigitPairs[201];
}  // namespace detail

// The decimal digits of `value` (per-row labels and indices are mostly a digit or a few: a
// digit alone costs one store).
inline char *put_json_uint(char *out, std::uint64_t value) {
  if (value < 10) {
    *out = static_cast<char>('0' + value);
    return out + 1;
  }
  if (value >= 100000000) return std::to_chars(out, out + 20, value).ptr;
  int n = 2;
  for (std::uint64_t bound = 100; value >= bound; bound *= 10) ++n;
  // Written from the last digit back, in place (a copy of a length known only at run time
  // costs more to start than the digits).
  char *p = out + n;
  while (value >= 100) {
    const std::uint64_t pair = value % 100;
    value /= 100;
    p -= 2;
    p[0] = detail::kDigitPairs[2 * pair];
    p[1] = detail::kDigitPairs[2 * pair + 1];
  }
  if (value >= 10) {
    p[-2] = detail::kDigitPairs[2 * value];
    p[-1] = detail::kDigitPairs[2 * value + 1];
  } else {
    p[-1] = static_cast<char>('0' + value);
  }
  return out + n;
}

inline char *put_json_int(char *out, std::int64_t value) {
  if (value >= 0) return put_json_uint(out, static_cast<std::uint64_t>(value));
  *out = '-';
  // The magnitude in unsigned arithmetic: -2**63 too.
  return put_json_uint(out + 1, ~static_cast<std::uint64_t>(value) + 1);
}

// A growing text: `room(n)` gives a place for n more bytes, `done(end)` takes what was written.
class JsonText {
 public:
  JsonText() = default;
  JsonText(const JsonText &) = delete;
  JsonText &operator=(const JsonText &) = delete;
  ~JsonText() { std::free(data_); }

  char *room(std::size_t n) {
    if (capacity_ - size_ < n) grow(n);
    return data_ + size_;
  }
  void done(char *end) { size_ = static_cast<std::size_t>(end - data_); }
  void append(const char *text, std::size_t n) {
    char *at = room(n);
    std::memcpy(at, text, n);
    size_ += n;
  }
  void push(char c) {
    *room(1) = c;
    ++size_;
  }
  // A short text known when compiled: copied by moves, not by the string instruction that a
  // copy of unknown length becomes (which costs more to start than such a text to copy).
  template <std::size_t N>
  void literal(const char (&text)[N]) {
    char *at = room(N - 1);
    std::memcpy(at, text, N - 1);
    size_ += N - 1;
  }
  void reserve_more(std::size_t n) { room(n); }
  void truncate(std::size_t size) { size_ = size; }
  std::size_t size() const { return size_; }
  const char *data() const { return data_; }

 private:
  void grow(std::size_t n) {
    std::size_t capacity = capacity_ < 256 ? 256 : capacity_;
    while (capacity - size_ < n) capacity *= 2;
    char *data = static_cast<char *>(std::realloc(data_, capacity));
    if (data == nullptr) throw std::bad_alloc();
    data_ = data;
    capacity_ = capacity;
  }
  char *data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Appends the quoted, escaped text of `n` code points held as `Unit`s (1, 2 or 4 bytes each,
// as Python holds texts); code points beyond the basic plane as a pair of surrogate escapes.
template <class Unit>
void append_json_text(JsonText &out, const Unit *text, std::size_t n);

}  // namespace quorlin::io
