#include "quorlin/io/json_text.hpp"

namespace quorlin::io {

namespace detail {
const char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
}  // namespace detail

namespace {

constexpr char kHex[] = "0123456789abcdef";

inline char *put_unit_escape(char *out, std::uint32_t unit) {
  out[0] = '\\';
  out[1] = 'u';
  out[2] = kHex[(unit >> 12) & 15];
  out[3] = kHex[(unit >> 8) & 15];
  out[4] = kHex[(unit >> 4) & 15];
  out[5] = kHex[unit & 15];
  return out + 6;
}

// Printable ASCII written as it is: all but the quote and the backslash.
constexpr bool plain_code(std::uint32_t c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; }

struct PlainTable {
  bool code[256];
  constexpr PlainTable() : code() {
    for (std::uint32_t c = 0; c < 256; ++c) code[c] = plain_code(c);
  }
};
constexpr PlainTable kPlain;

inline bool plain(std::uint32_t c) { return c < 256 && kPlain.code[c]; }

}  // namespace

// Whether any of the 8 bytes of `word` is to be escaped: below 0x20, the quote, the backslash,
// 0x7f or beyond.
inline bool escapes_any(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t below_space = (word - 0x20 * kOnes) & ~word & kHigh;
  return (below_space | has_zero(word ^ ('"' * kOnes)) | has_zero(word ^ ('\\' * kOnes)) |
          has_zero(word ^ (0x7f * kOnes)) | (word & kHigh)) != 0;
}

template <class Unit>
void append_json_text(JsonText &out, const Unit *text, std::size_t n) {
  // A code point takes 6 bytes at most ("\u00e9"), 12 beyond the basic plane ("\ud83d\ude00").
  char *o = out.room((sizeof(Unit) == 4 ? 12 : 6) * n + 2);
  *o++ = '"';
  std::size_t i = 0;
  if constexpr (sizeof(Unit) == 1) {
    // Eight bytes at a time while none is to be escaped.
    for (; i + 8 <= n; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, text + i, 8);
      if (escapes_any(word)) break;
      std::memcpy(o, &word, 8);
      o += 8;
    }
  }
  for (; i < n; ++i) {
    const std::uint32_t c = static_cast<std::uint32_t>(text[i]);
    if (plain(c)) {
      *o++ = static_cast<char>(c);
      continue;
    }
    *o++ = '\\';
    switch (c) {
      case '"': *o++ = '"'; break;
      case '\\': *o++ = '\\'; break;
      case '\b': *o++ = 'b'; break;
      case '\f': *o++ = 'f'; break;
      case '\n': *o++ = 'n'; break;
      case '\r': *o++ = 'r'; break;
      case '\t': *o++ = 't'; break;
      default:
        --o;
        if (c >= 0x10000) {
          const std::uint32_t v = c - 0x10000;
          o = put_unit_escape(o, 0xd800 | ((v >> 10) & 0x3ff));
          o = put_unit_escape(o, 0xdc00 | (v & 0x3ff));
        } else {
          o = put_unit_escape(o, c);
        }
    }
  }
  *o++ = '"';
  out.done(o);
}

template void append_json_text<std::uint8_t>(JsonText &, const std::uint8_t *, std::size_t);
template void append_json_text<std::uint16_t>(JsonText &, const std::uint16_t *, std::size_t);
template void append_json_text<std::uint32_t>(JsonText &, const std::uint32_t *, std::size_t);

}  // namespace quorlin::io
