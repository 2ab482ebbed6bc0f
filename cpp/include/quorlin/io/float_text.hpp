// The text of a finite float: its shortest decimal digits that read back as it, the nearest of
// them (the standard library's std::to_chars), laid out as Python's repr lays them out or in a
// variant of that layout. The record's writer and the CSV writer both write their floats here.
#pragma once
#include <cstddef>

namespace quorlin::io {

// Where the digits stand positionally ("0.0001", "12.5", "3.0") and how the exponent of the
// others is written.
struct FloatLayout {
  double low;            // the smallest magnitude written positionally
  double high;           // the bound at and above which the notation is scientific
  bool padded_exponent;  // two exponent digits at least ("1e-05"), else as few as it takes ("1e-5")
};

// Python's repr: positional from 1e-4 to below 1e16 (the data-frame library's CSV text of a
// double too).
inline constexpr FloatLayout kReprLayout{1e-4, 1e16, true};
// The text long figures of a registered record have been stored with: positional from 1e-5,
// the exponent not padded.
inline constexpr FloatLayout kLongFigureLayout{1e-5, 1e16, false};
// The data-frame library's CSV text of a float32: positional below 1e6.
inline constexpr FloatLayout kFloat32CsvLayout{1e-4, 1e6, true};

// The room a float's text needs ("-1.2345678901234567e-308" and the like are 24 bytes).
constexpr std::size_t kFloatText = 32;

// Writes the finite `value` (a double or a float, its own type's shortest digits) at `out`, with
// kFloatText bytes of room, in `layout`: whole numbers with ".0", the zeros as "0.0" and "-0.0",
// scientific ones as "1.5e+16". Returns the end. (Hidden, so that the module's calls of it are
// direct, not through the table of exported functions.)
template <class T>
[[gnu::visibility("hidden")]] char *put_finite_float(char *out, T value, const FloatLayout &layout);

}  // namespace quorlin::io
