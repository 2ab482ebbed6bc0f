// The number of fields of each record of CSV text, as the data-frame library's C tokenizer
// splits it: quoted fields (with doubled quotes or an escape character) may hold separators
// and line breaks, blank lines and comment lines hold no record. The text arrives in chunks;
// the tokenizer's state is carried from one chunk to the next.
#pragma once
#include <cstdint>
#include <vector>

#include "quorlin/common.hpp"

namespace quorlin::io {

struct CsvFieldDialect {
  int delimiter = ',';        // a byte; ignored when `whitespace`
  bool whitespace = false;    // fields are separated by runs of spaces and tabs
  int quote = '"';            // -1: no quoting
  bool doublequote = true;    // "" inside a quoted field is one quote
  int escape = -1;            // -1: none
  int comment = -1;           // -1: none
  int terminator = -1;        // -1: \n, \r\n and \r all end a line
  bool skip_blank_lines = true;
  bool skip_initial_space = false;
};

// What is carried between chunks (all int64 so that it lives in one small array).
inline constexpr int kCsvStateSize = 6;

// Tokenizes `n` bytes and appends, for each record that ends in them (or, with `final`, at the
// end of the text), its number of fields to `counts` and the line (from 1) it begins on to
// `lines`. `state` holds kCsvStateSize values, all 0 before the first chunk.
void csv_field_counts(const std::uint8_t *data, i64 n, bool final, const CsvFieldDialect &dialect,
                      i64 *state, std::vector<i64> &counts, std::vector<i64> &lines);

}  // namespace quorlin::io
