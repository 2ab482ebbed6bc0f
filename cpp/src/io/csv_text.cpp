// Comma-separated text of table rows, as the data-frame library's writer gives it.
#include "quorlin/io/csv_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "quorlin/io/float_text.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::io {
namespace {

// A float's shortest text in the layout of its type (the infinities as "inf" and "-inf").
template <class T>
void append_float(std::string &out, T value, const FloatLayout &layout) {
  char text[kFloatText];
  // The text carries no terminating zero, so its length comes from the end pointer that each of
  // the three branches returns. NaN is not handled here because append_field returns before the
  // call for a missing value.
  char *end = !std::isinf(value) ? put_finite_float(text, value, layout)
               : value < 0      ? std::copy_n("-inf", 4, text)
                                : std::copy_n("inf", 3, text);
  out.append(text, static_cast<std::size_t>(end - text));
}

template <class T>
void append_integer(std::string &out, T value) {
  // The longest values take 20 characters (18446744073709551615, or a minus sign and 19 digits),
  // so std::to_chars cannot run out of room and its error code is not read.
  char text[24];
  out.append(text, static_cast<std::size_t>(std::to_chars(text, text + sizeof text, value).ptr - text));
}

// Scans for a byte that forces quoting and stops at the first one found; text without one is
// copied unchanged. Otherwise the text goes between quotes with its inner quotes doubled, so a"b
// is written as "a""b".
void append_text(std::string &out, const char *bytes, std::size_t length, bool quote_carriage_return) {
  bool quote = false;
  for (std::size_t i = 0; i < length && !quote; ++i) {
    const char c = bytes[i];
    quote = c == ',' || c == '"' || c == '\n' || (c == '\r' && quote_carriage_return);
  }
  if (!quote) {
    out.append(bytes, length);
    return;
  }
  out += '"';
  std::size_t from = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] != '"') continue;
    out.append(bytes + from, i + 1 - from);  // through the quote, which is then written again
    // Leaving `from` on the quote itself makes the next append write it a second time. For a"b the
    // loop appends a" and the closing append adds "b.
    from = i;
  }
  out.append(bytes + from, length - from);
  out += '"';
}

// The mask is looked at first, and NaN in a float column counts as missing even without a mask.
bool is_missing(const CsvColumn &column, i64 row) {
  if (column.missing != nullptr && column.missing[row] != 0) return true;
  if (column.kind == kFloat64) return std::isnan(static_cast<const double *>(column.values)[row]);
  if (column.kind == kFloat32) return std::isnan(static_cast<const float *>(column.values)[row]);
  return false;
}

// Appends one field (nothing for a missing value).
void append_field(std::string &out, const CsvColumn &column, i64 row, const CsvDialect &dialect) {
  // Leaving before the value is read also means that the code of a masked text row is not
  // range-checked.
  if (is_missing(column, row)) return;
  switch (column.kind) {
    case kFloat64:
      append_float(out, static_cast<const double *>(column.values)[row], kReprLayout);
      break;
    case kFloat32:
      append_float(out, static_cast<const float *>(column.values)[row], kFloat32CsvLayout);
      break;
    case kInt64:
      append_integer(out, static_cast<const std::int64_t *>(column.values)[row]);
      break;
    case kUInt64:
      append_integer(out, static_cast<const std::uint64_t *>(column.values)[row]);
      break;
    case kBool:
      out += static_cast<const std::uint8_t *>(column.values)[row] != 0 ? "True" : "False";
      break;
    // Text rows hold codes into the column's entries, entry c taking the bytes from offsets[c] up
    // to offsets[c + 1]. With offsets 0, 3, 5, code 1 is the bytes 3 and 4. Code -1 writes
    // nothing, like a missing value.
    default: {
      const std::int64_t code = static_cast<const std::int64_t *>(column.values)[row];
      if (code == -1) return;
      require(code >= 0 && code < column.n_entries, "csv_rows: a text code lies outside the column's entries");
      const std::int64_t first = column.offsets[code], last = column.offsets[code + 1];
      append_text(out, column.bytes + first, static_cast<std::size_t>(last - first), dialect.quote_carriage_return);
    }
  }
}

// Runs once per column before the threads start. Row codes are left to append_field, since
// checking them means reading the rows. A text column needs n_entries + 1 offsets, as the loop
// reads one past the last entry.
void check_column(const CsvColumn &column) {
  require(column.kind >= kFloat64 && column.kind <= kText, "csv_rows: unknown column kind");
  require(column.values != nullptr, "csv_rows: a column has no values");
  if (column.kind != kText) return;
  require(column.offsets != nullptr && column.n_entries >= 0, "csv_rows: a text column has no entry offsets");
  require(column.offsets[0] >= 0, "csv_rows: text entry offsets must not be negative");
  for (i64 e = 0; e < column.n_entries; ++e)
    require(column.offsets[e] <= column.offsets[e + 1], "csv_rows: text entry offsets must not decrease");
  require(column.n_entries == 0 || column.bytes != nullptr, "csv_rows: a text column has no bytes");
}

}  // namespace

// Works in two parallel passes: the first formats each block of rows into its own string, the
// second copies the strings to their places in one buffer. The running sum of sizes between them
// fixes those places, so the bytes do not depend on the number of threads.
Buffer<std::uint8_t> csv_rows(const std::vector<CsvColumn> &columns, i64 n, i64 begin, i64 end,
                                   const CsvDialect &dialect, int n_threads) {
  require(n >= 0 && begin >= 0 && begin <= end && end <= n, "csv_rows: rows must satisfy 0 <= begin <= end <= n");
  require(!columns.empty(), "csv_rows: no columns");
  for (const CsvColumn &column : columns) check_column(column);
  const i64 rows = end - begin, width = static_cast<i64>(columns.size());
  // Blocks of rows, each formatted alone; their texts follow each other in row order.
  const i64 block_rows = std::max<i64>(1, (i64{1} << 15) / width);
  // Rounds up, so a last short block is counted. Ten columns give 3276 rows per block, and 10,000
  // rows make 4 blocks, the last with 172 rows. An empty range makes no block and an empty buffer.
  const i64 n_blocks = (rows + block_rows - 1) / block_rows;
  std::vector<std::string> blocks(static_cast<std::size_t>(n_blocks));
  const bool lone = width == 1 && dialect.quote_lone_empty;
  FirstError error;
  // A field takes some tens of nanoseconds.
  const int team = team_size(n_threads, n_blocks, static_cast<double>(rows) * static_cast<double>(width) * 40.0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
  for (i64 b = 0; b < n_blocks; ++b) error.run([&] {
    std::string &out = blocks[static_cast<std::size_t>(b)];
    const i64 first = begin + b * block_rows, last = std::min(end, first + block_rows);
    // Twelve bytes per field is only a starting size; longer text makes the string grow.
    out.reserve(static_cast<std::size_t>((last - first) * width * 12));
    for (i64 row = first; row < last; ++row) {
      const std::size_t line_start = out.size();
      for (i64 c = 0; c < width; ++c) {
        if (c > 0) out += ',';
        append_field(out, columns[static_cast<std::size_t>(c)], row, dialect);
      }
      // A lone empty field would leave a blank line. Comparing sizes catches a missing value, code
      // -1 and an empty entry alike.
      if (lone && out.size() == line_start) out += "\"\"";
      out += dialect.line_end;
    }
  });
  // Exceptions must not leave the parallel loop, so they surface here, before a half-written block
  // can be joined.
  error.rethrow();
  // Block sizes 5, 0 and 7 give starts 0, 5, 5, 12; the last entry is the total size.
  std::vector<i64> starts(static_cast<std::size_t>(n_blocks) + 1, 0);
  for (i64 b = 0; b < n_blocks; ++b)
    starts[static_cast<std::size_t>(b) + 1] =
        checked_add(starts[static_cast<std::size_t>(b)], static_cast<i64>(blocks[static_cast<std::size_t>(b)].size()),
                    "csv_rows: text");
  Buffer<std::uint8_t> text(starts.back(), "csv_rows: text");
#pragma omp parallel for schedule(static) num_threads(team)
  // Each block has its own byte range in the buffer, so the threads need no lock.
  for (i64 b = 0; b < n_blocks; ++b) {
    const std::string &block = blocks[static_cast<std::size_t>(b)];
    if (!block.empty()) std::memcpy(text.data() + starts[static_cast<std::size_t>(b)], block.data(), block.size());
  }
  return text;
}

}  // namespace quorlin::io
