#include "quorlin/rows/duplicates.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "quorlin/buffer.hpp"
#include "quorlin/parallel.hpp"
#include "quorlin/rows/digest.hpp"

namespace quorlin::rows {

namespace {

// Rows digested per work item (the digests of a block stay in cache while its columns fold in).
constexpr i64 kDigestBlock = 1 << 14;
// The digests' top bits split the rows into this many parts, each grouped on its own.
constexpr int kPartBits = 8;
constexpr int kParts = 1 << kPartBits;

inline int part_of(std::uint64_t digest) { return static_cast<int>(digest >> (64 - kPartBits)); }

template <class T>
Column<T> view(const ExactColumn &c, i64 begin) {
  return {static_cast<const T *>(c.data) + begin * c.stride, c.stride};
}

Column<bool> gaps(const ExactColumn &c, i64 begin) {
  if (c.missing == nullptr) return {};
  return {reinterpret_cast<const bool *>(c.missing + begin * c.missing_stride), c.missing_stride};
}

// Folds column j of rows [begin, begin + n) into their digests h.
void fold(std::uint64_t *h, i64 begin, i64 n, i64 j, const ExactColumn &c) {
  if (c.floating) {
    if (c.width == 8)
      fold_numbers<double>(h, n, j, view<double>(c, begin), gaps(c, begin));
    else
      fold_numbers<float>(h, n, j, view<float>(c, begin), gaps(c, begin));
    return;
  }
  switch (c.width) {
    case 1: fold_numbers<std::uint8_t>(h, n, j, view<std::uint8_t>(c, begin), gaps(c, begin)); return;
    case 2: fold_numbers<std::uint16_t>(h, n, j, view<std::uint16_t>(c, begin), gaps(c, begin)); return;
    case 4: fold_numbers<std::uint32_t>(h, n, j, view<std::uint32_t>(c, begin), gaps(c, begin)); return;
    default:
      // Eight bytes keyed as they are: as numbers, neighbouring large integers (time stamps in
      // nanoseconds) would share a key. A missing cell's bytes are its value's, which the
      // comparison does not read.
      if (c.missing == nullptr)
        fold_keys(h, n, j, view<std::uint64_t>(c, begin));
      else
        fold_numbers<std::int64_t>(h, n, j, view<std::int64_t>(c, begin), gaps(c, begin));
  }
}

template <class T>
bool same_number(const void *data, i64 stride, i64 a, i64 b) {
  const T x = static_cast<const T *>(data)[a * stride], y = static_cast<const T *>(data)[b * stride];
  return x == y || (x != x && y != y);
}

bool same_bytes(const void *data, int width, i64 stride, i64 a, i64 b) {
  const auto *bytes = static_cast<const unsigned char *>(data);
  const i64 step = stride * width;
  return std::memcmp(bytes + a * step, bytes + b * step, static_cast<std::size_t>(width)) == 0;
}

bool same_row(const std::vector<ExactColumn> &columns, i64 a, i64 b) {
  for (const ExactColumn &c : columns) {
    if (c.missing != nullptr) {
      const bool gap_a = c.missing[a * c.missing_stride] != 0, gap_b = c.missing[b * c.missing_stride] != 0;
      if (gap_a != gap_b) return false;
      if (gap_a) continue;
    }
    const bool same = !c.floating ? same_bytes(c.data, c.width, c.stride, a, b)
                      : c.width == 8 ? same_number<double>(c.data, c.stride, a, b)
                                     : same_number<float>(c.data, c.stride, a, b);
    if (!same) return false;
  }
  return true;
}

void check_column(const ExactColumn &c) {
  require(c.data != nullptr, "duplicated_rows: a column has no values");
  require(c.floating ? (c.width == 4 || c.width == 8) : (c.width == 1 || c.width == 2 || c.width == 4 || c.width == 8),
          "duplicated_rows: a column's cells must be floats of 4 or 8 bytes or other values of 1, 2, 4 or 8 bytes, "
          "not " + std::to_string(c.width));
}

}  // namespace

void duplicated_rows(const std::vector<ExactColumn> &columns, i64 n, std::uint8_t *out, int n_threads) {
  require(n >= 0, "duplicated_rows: the number of rows must not be negative");
  for (const ExactColumn &c : columns) check_column(c);
  std::fill(out, out + n, std::uint8_t{0});
  if (n < 2) return;
  const i64 p = static_cast<i64>(columns.size());
  Buffer<std::uint64_t> digests(n, "duplicated_rows: digests");
  std::uint64_t *h = digests.data();
  FirstError errors;

  // The digests, block by block.
  const i64 n_blocks = (n + kDigestBlock - 1) / kDigestBlock;
  int threads = team_size(n_threads, n_blocks, static_cast<double>(n) * static_cast<double>(p + 1) * 4.0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (i64 b = 0; b < n_blocks; ++b) {
    errors.run([&] {
      const i64 begin = b * kDigestBlock, count = std::min(kDigestBlock, n - begin);
      digests_start(p, h + begin, count);
      for (i64 j = 0; j < p; ++j) fold(h + begin, begin, count, j, columns[static_cast<std::size_t>(j)]);
    });
  }
  errors.rethrow();

  // The rows of each part, in row order: counted per block, then placed.
  std::vector<i64> counts(static_cast<std::size_t>(n_blocks) * kParts, 0);
  threads = team_size(n_threads, n_blocks, static_cast<double>(n) * 2.0);
#pragma omp parallel for schedule(static) num_threads(threads)
  for (i64 b = 0; b < n_blocks; ++b) {
    i64 *count = counts.data() + b * kParts;
    for (i64 i = b * kDigestBlock, end = std::min(n, i + kDigestBlock); i < end; ++i) ++count[part_of(h[i])];
  }
  std::vector<i64> part_begin(kParts + 1, 0);
  {
    i64 at = 0;
    for (int q = 0; q < kParts; ++q) {
      part_begin[static_cast<std::size_t>(q)] = at;
      for (i64 b = 0; b < n_blocks; ++b) {
        i64 &count = counts[static_cast<std::size_t>(b * kParts + q)];
        const i64 size = count;
        count = at;  // from here on: where the block's rows of the part go
        at += size;
      }
    }
    part_begin[kParts] = at;
  }
  Buffer<i64> order(n, "duplicated_rows: rows by part");
  i64 *rows = order.data();
#pragma omp parallel for schedule(static) num_threads(threads)
  for (i64 b = 0; b < n_blocks; ++b) {
    i64 *next = counts.data() + b * kParts;
    for (i64 i = b * kDigestBlock, end = std::min(n, i + kDigestBlock); i < end; ++i) rows[next[part_of(h[i])]++] = i;
  }

  // Each part grouped by an open-addressing table of its first rows of each kind; a row that
  // meets an equal one marks both (the first row of a group stands for it).
  threads = team_size(n_threads, kParts, static_cast<double>(n) * 40.0);
#pragma omp parallel num_threads(threads)
  {
    std::vector<i64> table;
#pragma omp for schedule(dynamic, 1)
    for (int q = 0; q < kParts; ++q) {
      errors.run([&] {
        const i64 first = part_begin[static_cast<std::size_t>(q)], size = part_begin[static_cast<std::size_t>(q) + 1] - first;
        if (size < 2) return;
        std::size_t slots = 4;
        while (slots < static_cast<std::size_t>(size) * 2) slots <<= 1;
        const std::size_t mask = slots - 1;
        table.assign(slots, -1);
        for (i64 k = first; k < first + size; ++k) {
          const i64 i = rows[k];
          const std::uint64_t digest = h[i];
          std::size_t slot = static_cast<std::size_t>(digest) & mask;
          while (true) {
            const i64 seen = table[slot];
            if (seen < 0) {
              table[slot] = i;
              break;
            }
            if (h[seen] == digest && same_row(columns, seen, i)) {
              out[seen] = 1;
              out[i] = 1;
              break;
            }
            slot = (slot + 1) & mask;
          }
        }
      });
    }
  }
  errors.rethrow();
}

}  // namespace quorlin::rows
