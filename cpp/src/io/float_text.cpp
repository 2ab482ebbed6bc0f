#include "quorlin/io/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "quorlin/io/json_text.hpp"

namespace quorlin::io {

template <class T>
char *put_finite_float(char *out, T value, const FloatLayout &layout) {
  *out = '-';
  out += std::signbit(value);
  const T magnitude = std::fabs(value);
  if (magnitude == 0) {
    std::memcpy(out, "0.0", 3);
    return out + 3;
  }
  char *const end = out + kFloatText - 1;
  const double wide = static_cast<double>(magnitude);
  if (wide >= layout.low && wide < layout.high) {
    // Whole numbers (labels, counts and flags held as floats): below the bound, a whole double
    // or float is its own shortest digits, as an integer's.
    const auto whole = static_cast<std::uint64_t>(wide);
    if (static_cast<double>(whole) == wide) {
      out = put_json_uint(out, whole);
      out[0] = '.';
      out[1] = '0';
      return out + 2;
    }
    // The shortest digits written positionally are the digits laid out so; a value that is not
    // whole keeps a fraction in them (its integer part alone reads back as another number).
    return std::to_chars(out, end, magnitude, std::chars_format::fixed).ptr;
  }
  // "d.ddde-XX", the exponent of two digits at least (three beyond 99).
  char *stop = std::to_chars(out, end, magnitude, std::chars_format::scientific).ptr;
  if (!layout.padded_exponent && stop[-2] == '0' && (stop[-3] == '-' || stop[-3] == '+')) {
    stop[-2] = stop[-1];
    --stop;
  }
  return stop;
}

template char *put_finite_float<double>(char *, double, const FloatLayout &);
template char *put_finite_float<float>(char *, float, const FloatLayout &);

}  // namespace quorlin::io
