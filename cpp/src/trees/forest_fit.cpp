#include "quorlin/trees/forest_fit.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quorlin/buffer.hpp"
#include "quorlin/common.hpp"
#include "quorlin/counter_rng.hpp"
#include "quorlin/interrupt.hpp"
#include "quorlin/parallel.hpp"
#include "quorlin/trees/path_gain.hpp"

namespace quorlin::trees {
namespace {

using i32 = std::int32_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr u32 kMissing = std::numeric_limits<u32>::max();
// A node whose impurity is at most this is pure.
constexpr double kPure = DBL_EPSILON;
// Below this many present rows a node's values are sorted by comparison, above by radix,
// with 8-bit digits up to kWideDigitsFrom rows and 11-bit ones beyond.
constexpr i64 kRadixFrom = 64;
// Two-class nodes of fewer present rows than this sort their 32-bit keys by comparison; from
// here on the one pass into buckets costs less than a comparison sort's unforeseeable branches.
constexpr i64 kBucketsFrom = 16;
// A two-class node whose rows span fewer ranks than it has rows counts them by rank instead
// of sorting them, up to this many ranks (a larger table of counts would take more memory than
// the sort's buffers).
constexpr u32 kMostBuckets = u32{1} << 16;
constexpr i64 kWideDigitsFrom = 4096;
// Two-class cuts of nodes of at least this many present rows are scanned in groups of
// kGroupKeys / 2 to kGroupKeys keys on average, each skipped when it cannot hold the best cut (see
// bounded_scan): most are, so that a node sorts and scores the keys of the few others alone.
// Smaller nodes sort all their keys and score every cut a leaf allows: their groups' bounds and
// set-up cost more than that sort, whose insertion pass takes no branch on a key (nodes of
// 64-127 present rows: about a fifth less time than in groups).
constexpr i64 kBoundsFrom = 128, kGroupKeys = 12;

// One stable pass of a least-significant-digit radix sort: the digit's counts become each
// bucket's first place, and the items move there in their order.
template <class Item>
void radix_pass(const Item *from, Item *to, size_t n, u32 *count, size_t buckets, int at) {
  u32 sum = 0;
  for (size_t b = 0; b < buckets; ++b) {
    const u32 here = count[b];
    count[b] = sum;
    sum += here;
  }
  const auto mask = static_cast<Item>(buckets - 1);
  for (size_t k = 0; k < n; ++k) {
    const Item item = from[k];
    to[count[(item >> at) & mask]++] = item;
  }
}
// Two-class nodes of up to this many present rows sort their 32-bit keys into buckets, and
// buckets of up to kInsertionUpTo keys by insertion (see radix_digits).
constexpr i64 kBucketsUpTo = i64{1} << 14;
constexpr u32 kInsertionUpTo = 16;
// Up to this many rows, a node reads the next feature's ranks into cache while it tries one
// (beyond, they would leave the cache before they are gathered).
constexpr i64 kReadAheadUpTo = 4096;
constexpr int kNarrowDigit = 8, kWideDigit = 11;
// Two-class subtrees of up to this many rows keep their rows sorted by every feature (see
// build_lists): their nodes then scan the drawn features' lists instead of sorting them.
constexpr i64 kListsUpTo = i64{1} << 14;
constexpr int kListIdBits = 14;
// ... when the features are at most this many times the features drawn at a node, and at
// most kListsMostFeatures (a thread's lists then take at most 8 MB).
constexpr i64 kListsFeaturesPerDraw = 4, kListsMostFeatures = 64;

// Rows read ahead of the one gathered, so that their cache misses overlap.
constexpr i64 kGatherAhead = 24;
// A tree helped by threads that have no tree left to grow tries the features drawn at a node
// of at least this many rows at once, one thread each (a smaller node's features take less
// time than handing them out), when at most kCrewMostItems features are drawn.
constexpr i64 kCrewFrom = 256;
constexpr i64 kCrewMostItems = 8;
// Grown trees waiting for their rows' walk take at most this many bytes (see forest_path_gains
// and fit_forest), about this many a node (the scored rows' walk).
constexpr size_t kWalksBytes = size_t{32} << 20, kWalkNodeBytes = 24;
// Out-of-bag rows walk a tree this many at a time (their numbers as the walk takes them).
constexpr size_t kWalkBlock = size_t{1} << 14;

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// A thread waiting for work spins a while (a node's features come within microseconds of each
// other), then sleeps between looks, so that a wait through nodes no crew can share (or for the
// last trees to be grown) takes no core.
class Waiting {
 public:
  void reset() { idle_ = 0; }
  void wait() {
    if (++idle_ < kSpins) {
      spin_pause();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }

 private:
  static constexpr int kSpins = 1 << 15;
  int idle_ = 0;
};

inline void prefetch_rank(const std::uint32_t *rank, std::int64_t at) {
#if defined(__GNUC__)
  __builtin_prefetch(rank + at);
#else
  (void)rank;
  (void)at;
#endif
}

// Every feature's values as dense ranks among its distinct values (kMissing for NaN), feature
// major, so that a node's values of one feature are gathered from one compact column and
// sorted as integers; the distinct values give the thresholds back.
//
// A node holding a small share of the rows finds each row's rank on a line of its own in every
// feature's column (at 800k rows the table is beyond the cache): such nodes read the same ranks
// row major instead, from `by_row` (rank of feature f at row r at r * row_stride + f, empty when
// not made), where the drawn features of a row share one or two lines, read once at the node.
struct Ranked {
  Buffer<u32> rank;
  Buffer<u32> by_row_storage;
  const u32 *by_row = nullptr;
  i64 row_stride = 0;
  std::vector<std::vector<float>> distinct;
  // Bits of each feature's largest rank.
  std::vector<int> bits;
};

// A float's bits as an unsigned key in the float's order (-0.0 as 0.0, so that they share a key).
inline u32 order_key(float v) {
  u32 bits;
  const float canonical = v == 0.0f ? 0.0f : v;
  std::memcpy(&bits, &canonical, sizeof bits);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// The float whose order_key is `key` (0.0 for a zero).
inline float from_order_key(u32 key) {
  const u32 bits = (key & 0x80000000u) != 0 ? key & 0x7FFFFFFFu : ~key;
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Rows whose values become order keys together (see rank_features): their lines stay in cache
// while every feature's keys are taken from them.
constexpr i64 kRankBlock = 512;
// The ranking's sort buffers come from the C heap up to this size (see rank_features).
constexpr size_t kSortHeapUpTo = size_t{32} << 20;

// The message of scikit-learn's input check for an infinite value, which the forests' rows
// went through before and their callers match.
constexpr const char *kInfinityMessage = "Input contains infinity or a value too large for dtype('float32').";

// Whether any of the n values is infinite, on the team the work takes.
bool any_infinite(const float *v, i64 n, int n_threads) {
  const int team = team_size(n_threads, (n + kRankBlock - 1) / kRankBlock, static_cast<double>(n));
  int found = 0;
#pragma omp parallel for num_threads(team) schedule(static) reduction(| : found)
  for (i64 i = 0; i < n; ++i) found |= std::isinf(v[i]) ? 1 : 0;
  return found != 0;
}

Ranked rank_features(const float *x, i64 n_rows, i64 n_features, int n_threads, Interruption &stop) {
  Ranked r;
  r.rank = Buffer<u32>(checked_mul(n_rows, n_features, "feature ranks"), "feature ranks");
  r.distinct.resize(static_cast<size_t>(n_features));
  const double work = static_cast<double>(n_rows) * static_cast<double>(n_features) * 3.0 * 8.0;
  const int team = team_size(n_threads, n_features, work);
  FirstError error;
  // Each member's two sort buffers, one block for the team. A small one comes from the C heap,
  // which keeps it for the next forest's ranking: fresh pages, faulted in by every member at
  // once, took a third of the ranking's time at 8 threads. A large one is mapped and handed
  // back, so that the trees grown next do not hold it.
  const size_t sort_items = static_cast<size_t>(team) * 2 * static_cast<size_t>(n_rows);
  const bool sort_on_heap = sort_items * sizeof(u64) <= kSortHeapUpTo;
  Buffer<u64> sort_heap;
  struct Mapped {
    u64 *data = nullptr;
    size_t bytes = 0;
    ~Mapped() {
      if (data != nullptr) unmap_pages(data, bytes);
    }
  } sort_mapped;
  if (sort_on_heap) {
    sort_heap = Buffer<u64>(static_cast<i64>(sort_items), "feature sort buffers");
  } else {
    sort_mapped.bytes = sort_items * sizeof(u64);
    sort_mapped.data = static_cast<u64 *>(map_pages(sort_mapped.bytes));
    if (sort_mapped.data == nullptr) throw std::bad_alloc();
    prefer_huge_pages(sort_mapped.data, sort_mapped.bytes);
  }
  u64 *const sort_buffers = sort_on_heap ? sort_heap.data() : sort_mapped.data;
  std::atomic<size_t> members{0};
  // Infinity is refused here, where every value is read anyway: a scan of its own before the
  // call took about 3 ms at 160,000 rows of 23 features, as long as this pass at 8 threads.
  std::atomic<bool> infinite{false};
#pragma omp parallel num_threads(team)
  {
    // A feature's present rows, (order key << 32) | row, sorted by key in three stable passes
    // of 11-bit digits: equal values then lie in row order, as a sort of (value, row) pairs
    // leaves them, so that a value's first row gives its distinct value (0.0 or -0.0).
    u64 *const pairs = sort_buffers + members.fetch_add(1, std::memory_order_relaxed) * 2 * static_cast<size_t>(n_rows);
    std::vector<u32> counts;
    constexpr int kDigit = 11;
    constexpr u32 kDigits = u32{1} << kDigit;
    // First every value's order key (kMissing for NaN, which no other value's key is) into the
    // rank table, feature major, a block of rows at a time: the rows are read in order once,
    // where a feature's pass over the rows would read every row's line for each feature.
    const i64 n_blocks = (n_rows + kRankBlock - 1) / kRankBlock;
#pragma omp for schedule(static)
    for (i64 b = 0; b < n_blocks; ++b) {
      const i64 begin = b * kRankBlock, end = std::min(n_rows, begin + kRankBlock);
      bool inf = false;
      for (i64 f = 0; f < n_features; ++f) {
        u32 *keys = r.rank.data() + f * n_rows;
        for (i64 i = begin; i < end; ++i) {
          const float v = x[i * n_features + f];
          inf |= std::isinf(v);
          keys[i] = std::isnan(v) ? kMissing : order_key(v);
        }
      }
      if (inf) infinite.store(true, std::memory_order_relaxed);
    }
    // Read by every thread after the barrier that ends the pass, so all skip the sorts or none.
    const bool sort = !infinite.load(std::memory_order_relaxed);
#pragma omp for schedule(dynamic, 1)
    for (i64 f = 0; f < (sort ? n_features : 0); ++f)
      error.run([&] {
        stop.poll();
        u32 *rank = r.rank.data() + f * n_rows;
        // The digits are counted from the column, and the first pass takes the rows from it
        // (a digit the same for every row leaves them in row order), so that the pairs are
        // written and read once less than if they were gathered first.
        counts.resize(3 * kDigits);
        std::fill(counts.begin(), counts.end(), 0u);
        size_t n = 0;
        for (i64 i = 0; i < n_rows; ++i) {
          const u32 key = rank[i];
          if (key == kMissing) continue;
          ++n;
          ++counts[key & (kDigits - 1)];
          ++counts[kDigits + ((key >> kDigit) & (kDigits - 1))];
          ++counts[2 * kDigits + (key >> (2 * kDigit))];
        }
        u64 *from = pairs, *to = pairs + n_rows;
        {
          u32 *count = counts.data(), sum = 0;
          for (u32 b = 0; b < kDigits; ++b) {
            const u32 here = count[b];
            count[b] = sum;
            sum += here;
          }
          for (i64 i = 0; i < n_rows; ++i) {
            const u32 key = rank[i];
            if (key != kMissing) from[count[key & (kDigits - 1)]++] = (static_cast<u64>(key) << 32) | static_cast<u32>(i);
          }
        }
        for (int d = 1; d < 3; ++d) {
          u32 *count = counts.data() + static_cast<size_t>(d) * kDigits;
          const int at = 32 + d * kDigit;
          // A digit the same for every row sorts nothing.
          if (n == 0 || count[(from[0] >> at) & (kDigits - 1)] == n) continue;
          radix_pass(from, to, n, count, kDigits, at);
          std::swap(from, to);
        }
        std::vector<float> &distinct = r.distinct[static_cast<size_t>(f)];
        // Counted first: grown value by value, a feature of 150k distinct values was copied and
        // its pages faulted in afresh at every doubling.
        size_t n_distinct = n > 0 ? 1 : 0;
        for (size_t k = 1; k < n; ++k) n_distinct += (from[k] >> 32) != (from[k - 1] >> 32) ? 1 : 0;
        distinct.clear();
        distinct.reserve(n_distinct);
        for (size_t k = 0; k < n; ++k) {
          const u64 item = from[k];
          const auto row = static_cast<u32>(item);
          if (k == 0 || (item >> 32) != (from[k - 1] >> 32)) {
            // A zero's sign is read from its first row (the others are the values of their keys).
            const float v = from_order_key(static_cast<u32>(item >> 32));
            distinct.push_back(v == 0.0f ? x[static_cast<i64>(row) * n_features + f] : v);
          }
          rank[row] = static_cast<u32>(distinct.size() - 1);
        }
      });
  }
  error.rethrow();
  if (infinite.load()) throw std::invalid_argument(kInfinityMessage);
  r.bits.resize(static_cast<size_t>(n_features));
  for (i64 f = 0; f < n_features; ++f) {
    const size_t d = r.distinct[static_cast<size_t>(f)].size();
    int bits = 0;
    while (bits < 32 && (static_cast<u64>(d > 0 ? d - 1 : 0) >> bits) != 0) ++bits;
    r.bits[static_cast<size_t>(f)] = bits;
  }
  return r;
}

// The row-major copy of the ranks is made for a feature-major table of at least
// kByRowFromBytes, and takes at most kByRowMostBytes (a million rows of 24 features).
// - Below, the table stays in the shared cache, whose share the copy would take (at 160k rows
//   of 23 features, 15 MB, the forest took 3 % more time with it); above, the scattered reads
//   of sparse nodes go to memory, and the copy saves about half of them (at 800k rows, 15 %
//   of the forest's time).
// - The information forests' rows are a fold of the table; the adversarial forest's are the
//   table twice over, and there the copy (184 MB at two million rows of 23 features) would
//   raise the peak memory of the whole road past its aim.
constexpr size_t kByRowFromBytes = size_t{24} << 20, kByRowMostBytes = size_t{96} << 20;
// A node reads the row-major ranks when it holds fewer than one row in this many of the table
// (beyond, a feature's column of a node's rows shares its lines between rows, and reading
// every feature of a row would read more lines, not fewer).
constexpr i64 kByRowSparser = 8;
// A node of at least this many rows that reads row major reads its first drawn features all at
// once (see stage_ranks): the lines of a smaller one stay in cache from one feature to the next.
constexpr i64 kStageFrom = 4096;

// Makes r.by_row from r.rank, within the bounds above. The table starts on a cache line and a
// row's ranks are padded to 8, 16 or a multiple of 8, so that a row of up to 16 features lies
// on one line and one of 17 to 24 on two.
void add_rows_major(Ranked &r, i64 n_rows, i64 n_features, int n_threads) {
  const i64 stride = n_features <= 8 ? 8 : n_features <= 16 ? 16 : (n_features + 7) / 8 * 8;
  const double rows = static_cast<double>(n_rows) * sizeof(u32);
  if (rows * static_cast<double>(n_features) < static_cast<double>(kByRowFromBytes) ||
      rows * static_cast<double>(stride) > static_cast<double>(kByRowMostBytes))
    return;
  // 16 more ranks than the table, to start it on a line.
  constexpr i64 kLineRanks = 16;
  r.by_row_storage = Buffer<u32>(n_rows * stride + kLineRanks, "row-major feature ranks");
  u32 *by_row = r.by_row_storage.data();
  by_row += (kLineRanks - (reinterpret_cast<std::uintptr_t>(by_row) / sizeof(u32)) % kLineRanks) % kLineRanks;
  const u32 *rank = r.rank.data();
  const i64 n_blocks = (n_rows + kRankBlock - 1) / kRankBlock;
  const int team = team_size(n_threads, n_blocks, static_cast<double>(n_rows) * static_cast<double>(stride));
#pragma omp parallel for num_threads(team) schedule(static)
  for (i64 b = 0; b < n_blocks; ++b) {
    const i64 begin = b * kRankBlock, end = std::min(n_rows, begin + kRankBlock);
    for (i64 f = 0; f < n_features; ++f)
      for (i64 i = begin; i < end; ++i) by_row[i * stride + f] = rank[f * n_rows + i];
    for (i64 i = begin; i < end; ++i) std::fill(by_row + i * stride + n_features, by_row + (i + 1) * stride, 0u);
  }
  r.by_row = by_row;
  r.row_stride = stride;
}

// The per-row contributions a node sums: one weight per class (classification), or the
// weight, weighted target and weighted squared target (regression).
struct Problem {
  Criterion criterion;
  i64 n_classes;  // 0 for regression
  i64 n_stats;
  const i32 *label;   // classification
  const double *y;    // regression
  // w ln w for every whole weight 0 .. n_rows (a node's class weights are bootstrap counts,
  // whole numbers summing to at most n_rows), so the entropy of a cut takes no logarithm.
  const double *xlogx;
};

inline void add_row(const Problem &pb, i64 row, double w, double *s) {
  if (pb.n_classes > 0) {
    s[pb.label[row]] += w;
  } else {
    const double v = pb.y[row];
    s[0] += w;
    s[1] += w * v;
    s[2] += w * v * v;
  }
}

inline double weight_of(const Problem &pb, const double *s) {
  if (pb.n_classes == 0) return s[0];
  double w = 0.0;
  for (i64 k = 0; k < pb.n_classes; ++k) w += s[k];
  return w;
}

// The node's impurity: Gini, entropy in bits, or the variance of the target.
double impurity(const Problem &pb, const double *s) {
  const double w = weight_of(pb, s);
  if (w <= 0.0) return 0.0;
  switch (pb.criterion) {
    case Criterion::kGini: {
      double sq = 0.0;
      for (i64 k = 0; k < pb.n_classes; ++k) sq += (s[k] / w) * (s[k] / w);
      return 1.0 - sq;
    }
    case Criterion::kEntropy: {
      double h = 0.0;
      for (i64 k = 0; k < pb.n_classes; ++k)
        if (s[k] > 0.0) h -= (s[k] / w) * std::log2(s[k] / w);
      return h;
    }
    case Criterion::kSquaredError:
      return std::max(0.0, s[2] / w - (s[1] / w) * (s[1] / w));
  }
  return 0.0;
}

// A side's share of the split's score: the larger the sum over both sides, the smaller the
// weighted impurity of the children (the node's own weighted impurity is the same for all).
inline double side_score(const Problem &pb, const double *s) {
  switch (pb.criterion) {
    case Criterion::kGini: {
      double sq = 0.0, w = 0.0;
      for (i64 k = 0; k < pb.n_classes; ++k) {
        sq += s[k] * s[k];
        w += s[k];
      }
      return w > 0.0 ? sq / w : 0.0;
    }
    case Criterion::kEntropy: {
      double sum = 0.0, w = 0.0;
      for (i64 k = 0; k < pb.n_classes; ++k) {
        sum += pb.xlogx[static_cast<i64>(s[k])];
        w += s[k];
      }
      return sum - pb.xlogx[static_cast<i64>(w)];
    }
    case Criterion::kSquaredError:
      return s[0] > 0.0 ? s[1] * s[1] / s[0] : 0.0;
  }
  return 0.0;
}

struct Split {
  bool found = false;
  double score = -std::numeric_limits<double>::infinity();
  i64 feature = -1;
  u32 key = 0;    // present rows with a rank below it go left
  u32 below = 0;  // the rank just left of the cut (the threshold's lower value)
  bool missing_left = false;
  i64 n_left = 0;
  std::vector<double> left;  // the left child's sums
  i64 slot = -1;             // the node's gathered column of the feature (see gather)

  // Takes a candidate that scores above the best so far; the caller fills in ``left``.
  bool take(double candidate, i64 f, u32 at, u32 before, bool missing_goes_left, i64 rows_left, i64 column_slot) {
    if (!(candidate > score)) return false;
    found = true;
    score = candidate;
    feature = f;
    key = at;
    below = before;
    missing_left = missing_goes_left;
    n_left = rows_left;
    slot = column_slot;
    return true;
  }
};

// A gathered column's present ranks run from lo to hi; n_missing of its rows are missing.
// Gathered with the rows' packed weights and classes (two classes), `keyed`: the present rows'
// keys, rank << packed bits | packed weight and class, lie in the sort buffer in the node's
// order, and the missing rows' class weights are mw.
struct Span {
  u32 lo, hi;
  i64 n_missing;
  bool keyed = false;
  i64 mw[2] = {0, 0};
};

// A packed weight and class (weight << 1 | class) as the class weights it adds to a group's:
// class 0's in the low half, class 1's in the high (each sums to less than 2^31).
inline u64 class_weights(u32 item) { return static_cast<u64>(item >> 1) << ((item & 1u) * 32); }

// std::max(a, b) in one instruction (the compiler made it a branch where a loop updates a
// maximum only now and then, which mispredicted about as often as it was taken).
inline double larger(double a, double b) {
#if defined(__SSE2__)
  return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(b), _mm_set_sd(a)));
#else
  return std::max(a, b);
#endif
}

// Bits needed to write v (one instruction; a loop over the bits cost up to 32 steps a node).
inline int bit_width(u32 v) { return static_cast<int>(std::bit_width(v)); }

struct Task {
  i64 start, end, depth, parent;
  bool is_left;
  size_t stats;  // offset of the node's sums in the task pool
  bool sorted = false;  // the node's rows lie sorted in the lists of its subtree
};

class TreeBuilder;

// The threads helping one tree (see kCrewFrom). The tree's owner posts a node's drawn features
// as a job, numbered, in `ticket` (job << 32 | items << 16 | next item); each thread of the crew,
// the owner too, takes the next item by raising the ticket while it still names that job, tries
// the feature into its own result and counts it done. The owner takes the results once all
// are done, in the order drawn.
struct alignas(64) Crew {
  std::atomic<bool> open{false};
  std::atomic<int> helpers{0};
  alignas(64) std::atomic<u64> ticket{0};
  alignas(64) std::atomic<i64> done{0};
  // The posted job, written before its ticket.
  TreeBuilder *owner = nullptr;
  i64 start = 0, end = 0;
  const std::vector<double> *total = nullptr;
  i64 features[kCrewMostItems] = {};
  Split results[kCrewMostItems];
  bool varies[kCrewMostItems] = {}, missing[kCrewMostItems] = {};
  std::exception_ptr errors[kCrewMostItems];
};

class TreeBuilder {
 public:
  TreeBuilder(const Ranked &ranked, const Problem &pb, i64 n_rows, i64 n_features, const ForestSettings &s)
      : ranked_(ranked), pb_(pb), n_rows_(n_rows), n_features_(n_features), s_(s) {}

  // The crew that helps this builder's trees.
  void lead(Crew *crew) { crew_ = crew; }
  // The call's watch for a signal, polled at every node.
  void watch(Interruption &stop) { stop_ = &stop; }

  // Gives back the buffers that span a tree's rows once this builder grows no more trees:
  // helping needs only the sort buffers, which grow again to the nodes it tries (a node's rows
  // and columns are its owner's). Kept while their threads helped, they raised a forest's
  // peak by tens of megabytes a thread.
  void let_go() {
    PagedVector<i32>().swap(samples_);
    PagedVector<double>().swap(weight_);
    PagedVector<u32>().swap(packed_);
    PagedVector<u32>().swap(columns_);
    PagedVector<u32>().swap(staged_);
    PagedVector<u32>().swap(keys32_);
    PagedVector<u32>().swap(tmp32_);
    PagedVector<u64>().swap(keys_);
    PagedVector<u64>().swap(tmp_);
    PagedVector<u64>().swap(lists_);
    PagedVector<u64>().swap(list_right_);
    std::vector<unsigned char>().swap(goes_left_);
    std::vector<u64>().swap(class_weight_);
    std::vector<Cut>().swap(cuts_);
  }

  // Tries the features of the jobs `crew` posts until its tree is grown.
  void help(Crew &crew) {
    Waiting idle;
    while (crew.open.load(std::memory_order_acquire)) {
      // Stopped, the helper leaves; the crew's owner stops at its next node and closes the crew.
      if (stop_ != nullptr && !poll_quietly()) return;
      if (take_items(crew)) {
        idle.reset();
        continue;
      }
      idle.wait();
    }
  }

  // Fits tree t; `out_of_bag`, when given, gets the rows the tree did not draw, in order. The
  // bootstrap counts of every row are kept in the node columns' buffer, which the tree's
  // growth then overwrites (the sampled rows carry their own counts), rather than in pages
  // mapped and faulted in afresh for every tree.
  FittedTree fit(i64 t, PagedVector<i32> *out_of_bag) {
    ItemStream stream(s_.seed, static_cast<u64>(t));
    cuts_.clear();
    fit_size(columns_, static_cast<size_t>(n_rows_));
    u32 *const drawn = columns_.data();
    std::fill_n(drawn, n_rows_, 0u);
    for (i64 k = 0; k < n_rows_; ++k) ++drawn[stream.below(static_cast<u64>(n_rows_))];
    // Whether a row was drawn is a coin toss to a branch: every row is written, and the place
    // moves on past the drawn ones.
    samples_.resize(static_cast<size_t>(n_rows_));
    size_t n_drawn = 0;
    for (i64 i = 0; i < n_rows_; ++i) {
      samples_[n_drawn] = static_cast<i32>(i);
      n_drawn += drawn[static_cast<size_t>(i)] > 0 ? 1 : 0;
    }
    samples_.resize(n_drawn);
    if (pb_.n_classes != 2) weight_.assign(drawn, drawn + n_rows_);
    if (pb_.n_classes == 2) {
      // Two classes: a row's weight and class travel with it, packed, so that a node reads
      // them in order instead of from the rows' tables.
      packed_.resize(samples_.size());
      for (size_t k = 0; k < samples_.size(); ++k) {
        const i32 row = samples_[k];
        packed_[k] = (static_cast<u32>(drawn[static_cast<size_t>(row)]) << 1) | static_cast<u32>(pb_.label[row]);
      }
      u32 most = 0;
      for (u32 item : packed_) most = std::max(most, item);
      packed_bits_ = bit_width(most);
      // Every packed weight and class of the tree as the class weights it adds to a group's.
      class_weight_.resize(size_t{1} << packed_bits_);
      for (size_t item = 0; item < class_weight_.size(); ++item)
        class_weight_[item] = class_weights(static_cast<u32>(item));
    }
    features_.resize(static_cast<size_t>(n_features_));
    keys32_.resize(samples_.size());
    tmp32_.resize(samples_.size());
    FittedTree tree;
    reserve_nodes(tree);
    const i64 ns = pb_.n_stats;
    pool_.assign(static_cast<size_t>(ns), 0.0);
    if (pb_.n_classes == 2) {
      // The class weights are whole numbers, summed exactly as integers (as doubles, each sum
      // waited for the one before).
      i64 all = 0, ones = 0;
      for (u32 item : packed_) {
        const u32 weight = item >> 1;
        all += weight;
        ones += (item & 1u) != 0 ? weight : 0;
      }
      pool_[0] = static_cast<double>(all - ones);
      pool_[1] = static_cast<double>(ones);
    } else {
      for (i32 r : samples_) add_row(pb_, r, static_cast<double>(drawn[static_cast<size_t>(r)]), pool_.data());
    }
    if (out_of_bag != nullptr) {
      out_of_bag->clear();
      for (i64 i = 0; i < n_rows_; ++i)
        if (drawn[static_cast<size_t>(i)] == 0) out_of_bag->push_back(static_cast<i32>(i));
    }
    // The counts are done with: the columns take their place.
    fit_size(columns_, 2 * samples_.size());
    // A split partitions every feature's list where a node sorts only the features it draws:
    // the lists pay when it draws a large enough share (11 features of which 3 drawn: 13% less
    // time; 23 of which 4: 3% more).
    const bool use_lists = pb_.n_classes == 2 && kListIdBits + packed_bits_ <= 32 &&
                           n_features_ <= kListsFeaturesPerDraw * s_.max_features && n_features_ <= kListsMostFeatures;
    std::vector<Task> stack{{0, static_cast<i64>(samples_.size()), 0, -1, false, 0}};
    std::vector<double> total(static_cast<size_t>(ns));
    Split best;
    while (!stack.empty()) {
      if (stop_ != nullptr) stop_->poll();
      const Task task = stack.back();
      stack.pop_back();
      std::copy_n(pool_.begin() + static_cast<std::ptrdiff_t>(task.stats), ns, total.begin());
      pool_.resize(task.stats);
      double node_impurity = 0.0;
      const i64 node = add_node(tree, task, total, node_impurity);
      const i64 m = task.end - task.start;
      const bool leaf_now = (s_.max_depth >= 0 && task.depth >= s_.max_depth) || m < 2 ||
                            m < 2 * s_.min_samples_leaf || node_impurity <= kPure;
      best.found = false;
      const bool sorted = task.sorted || (!leaf_now && use_lists && m <= kListsUpTo);
      if (sorted && !task.sorted) build_lists(task.start, task.end);
      if (!leaf_now) find_split(task.start, task.end, total, stream, best, sorted);
      if (!best.found) continue;
      // Children: the right one is pushed first, so that the left subtree is numbered first.
      const i64 mid = sorted ? partition_lists(task.start, task.end, best) : partition(task.start, task.end, best);
      finish_split(tree, node, best, mid - task.start, task.end - mid);
      const size_t left_at = pool_.size();
      pool_.insert(pool_.end(), best.left.begin(), best.left.end());
      const size_t right_at = pool_.size();
      for (i64 k = 0; k < ns; ++k) pool_.push_back(total[static_cast<size_t>(k)] - best.left[static_cast<size_t>(k)]);
      // The stack holds right above left in the pool: swap so that the top task owns the top.
      std::swap_ranges(pool_.begin() + static_cast<std::ptrdiff_t>(left_at),
                       pool_.begin() + static_cast<std::ptrdiff_t>(right_at), pool_.begin() + static_cast<std::ptrdiff_t>(right_at));
      stack.push_back({mid, task.end, task.depth + 1, node, false, left_at, sorted});
      stack.push_back({task.start, mid, task.depth + 1, node, true, right_at, sorted});
    }
    set_thresholds(tree);
    nodes_ = static_cast<i64>(tree.left.size());
    return tree;
  }

 private:
  // Sizes v to n, with room for exactly n when it must grow (a doubling would hold up to
  // twice the memory for the rest of the forest).
  static void fit_size(PagedVector<u32> &v, size_t n) {
    if (v.capacity() < n) v.reserve(n);
    v.resize(n);
  }

  // Room for the nodes of the thread's last tree and a few more: the trees of a forest are of
  // about one size, and arrays grown node by node would be copied and mapped afresh at every
  // doubling.
  void reserve_nodes(FittedTree &tree) const {
    if (nodes_ == 0) return;
    const auto n = static_cast<size_t>(nodes_ + nodes_ / 16);
    tree.left.reserve(n);
    tree.right.reserve(n);
    tree.feature.reserve(n);
    tree.threshold.reserve(n);
    tree.missing_left.reserve(n);
    if (!s_.walk_only) {
      tree.n_node_samples.reserve(n);
      tree.weighted_n_node_samples.reserve(n);
      tree.impurity.reserve(n);
    }
    if (!s_.walk_only || s_.oob) tree.value.reserve(n * static_cast<size_t>(pb_.n_classes > 0 ? pb_.n_classes : 1));
  }

  i64 add_node(FittedTree &tree, const Task &task, const std::vector<double> &total, double &node_impurity) {
    const i64 node = static_cast<i64>(tree.left.size());
    // Walks number a tree's nodes in 32 bits.
    if (node == std::numeric_limits<i32>::max()) throw std::invalid_argument("a tree of the forest has too many nodes");
    if (task.parent >= 0) (task.is_left ? tree.left : tree.right)[static_cast<size_t>(task.parent)] = static_cast<i32>(node);
    tree.left.push_back(-1);
    tree.right.push_back(-1);
    tree.feature.push_back(-2);
    tree.threshold.push_back(-2.0);
    tree.missing_left.push_back(0);
    const double w = weight_of(pb_, total.data());
    node_impurity = impurity(pb_, total.data());
    if (!s_.walk_only) {
      tree.n_node_samples.push_back(task.end - task.start);
      tree.weighted_n_node_samples.push_back(w);
      tree.impurity.push_back(node_impurity);
    }
    // Walks alone need no value, but the out-of-bag votes read it.
    if (!s_.walk_only || s_.oob) {
      if (pb_.n_classes > 0) {
        for (i64 k = 0; k < pb_.n_classes; ++k) tree.value.push_back(w > 0.0 ? total[static_cast<size_t>(k)] / w : 0.0);
      } else {
        tree.value.push_back(w > 0.0 ? total[1] / w : 0.0);
      }
    }
    tree.max_depth = std::max(tree.max_depth, task.depth);
    return node;
  }

  void finish_split(FittedTree &tree, i64 node, const Split &best, i64 n_left, i64 n_right) {
    const auto v = static_cast<size_t>(node);
    tree.feature[v] = static_cast<i32>(best.feature);
    if (best.key == kMissing)
      tree.threshold[v] = std::numeric_limits<double>::infinity();
    else
      cuts_.push_back({node, best.below, best.key});
    // Without missing values at the node, missing values later go where most rows went.
    tree.missing_left[v] = best.missing_left || (!has_missing_ && n_left > n_right) ? 1 : 0;
  }

  // The thresholds of the tree's cuts, each midway between the distinct values on its sides:
  // taken once the tree is grown, so that the reads of the distinct values, which miss the
  // cache, overlap one another instead of each holding up its node.
  void set_thresholds(FittedTree &tree) {
    for (const Cut &c : cuts_) {
      const std::vector<float> &d = ranked_.distinct[static_cast<size_t>(tree.feature[static_cast<size_t>(c.node)])];
      const double lo = d[c.below], hi = d[c.key];
      double t = lo / 2.0 + hi / 2.0;
      if (std::isinf(t) || t == hi) t = lo;
      tree.threshold[static_cast<size_t>(c.node)] = t;
    }
    cuts_.clear();
  }

  // Draws max_features features at random without replacement, and more while every one
  // drawn so far was constant at the node (as scikit-learn's forests do). The first
  // max_features draws happen whatever the features hold, so they are drawn first; each
  // feature is then gathered and tried in turn, in one of two columns (a thread's columns span
  // the tree's rows, and every thread holds them while its forest grows).
  void find_split(i64 start, i64 end, const std::vector<double> &total, ItemStream &stream, Split &best,
                  bool sorted) {
    std::iota(features_.begin(), features_.end(), i64{0});
    best.score = -std::numeric_limits<double>::infinity();
    best.left.assign(static_cast<size_t>(pb_.n_stats), 0.0);
    best.slot = -1;
    const i64 first = std::min(s_.max_features, n_features_);
    auto draw = [&](i64 j) {
      const i64 pick = j + static_cast<i64>(stream.below(static_cast<u64>(n_features_ - j)));
      std::swap(features_[static_cast<size_t>(j)], features_[static_cast<size_t>(pick)]);
    };
    for (i64 j = 0; j < first; ++j) draw(j);
    i64 constant = 0;
    bool best_missing = false;
    auto attempt = [&](i64 j, i64 slot, const Span &span) {
      const i64 f = features_[static_cast<size_t>(j)];
      const u32 *column = column_of(slot, end - start);
      bool varies;
      if (pb_.n_classes != 2)
        varies = try_feature(f, slot, column, start, end, total, best, best_missing);
      else if (pb_.criterion == Criterion::kEntropy)
        varies = try_two_classes<true>(f, slot, column, span, start, end, total, best, best_missing);
      else
        varies = try_two_classes<false>(f, slot, column, span, start, end, total, best, best_missing);
      if (!varies) ++constant;
    };
    // The features take turns in two columns, so that the best one so far stays gathered.
    i64 spare = 0, n_staged = 0;
    auto gather_and_attempt = [&](i64 j) {
      if (sorted) {
        const i64 f = features_[static_cast<size_t>(j)];
        const u64 *list = list_of(f, start);
        const i64 m = end - start;
        i64 n_present = m;
        while (n_present > 0 && static_cast<u32>(list[n_present - 1] >> 32) == kMissing) --n_present;
        const Span span{n_present > 0 ? static_cast<u32>(list[0] >> 32) : kMissing,
                        n_present > 0 ? static_cast<u32>(list[n_present - 1] >> 32) : 0u, m - n_present};
        bool varies;
        if (pb_.criterion == Criterion::kEntropy)
          varies = try_two_classes<true>(f, -1, nullptr, span, start, end, total, best, best_missing, list);
        else
          varies = try_two_classes<false>(f, -1, nullptr, span, start, end, total, best, best_missing, list);
        if (!varies) ++constant;
        return;
      }
      const Span span = j < n_staged ? gather_staged(start, end, j, spare)
                                     : gather(start, end, features_[static_cast<size_t>(j)], spare);
      // The next feature drawn already is read into cache while this one is tried.
      // (Read row major, its ranks came in with this one's.)
      ahead_ = j + 1 < first && end - start <= kReadAheadUpTo && !by_row(end - start)
                   ? ranked_.rank.data() + features_[static_cast<size_t>(j + 1)] * n_rows_
                   : nullptr;
      attempt(j, spare, span);
      if (best.slot == spare) spare = 1 - spare;
    };
    if (crew_ != nullptr && first > 1 && first <= kCrewMostItems && !sorted && pb_.n_classes == 2 &&
        end - start >= kCrewFrom && crew_->helpers.load(std::memory_order_relaxed) > 0) {
      crew_split(start, end, total, first, best, best_missing, constant);
    } else {
      if (!sorted && first <= kCrewMostItems && end - start >= kStageFrom && by_row(end - start)) {
        stage_ranks(start, end, first);
        n_staged = first;
      }
      for (i64 j = 0; j < first; ++j) gather_and_attempt(j);
    }
    for (i64 j = first; j < n_features_ && j <= constant; ++j) {
      draw(j);
      gather_and_attempt(j);
    }
    has_missing_ = best_missing;
  }

  // The first features drawn at the node tried at once by the crew, each gathered into a
  // column of its own; the first best of them in the order drawn is the best, as when they are
  // tried in turn (a feature's candidates displace the best only when they score above it).
  void crew_split(i64 start, i64 end, const std::vector<double> &total, i64 first, Split &best, bool &best_missing,
                  i64 &constant) {
    Crew &c = *crew_;
    fit_size(columns_, static_cast<size_t>(first) * samples_.size());
    c.owner = this;
    c.start = start;
    c.end = end;
    c.total = &total;
    for (i64 j = 0; j < first; ++j) c.features[j] = features_[static_cast<size_t>(j)];
    c.done.store(0, std::memory_order_relaxed);
    const u64 job = (c.ticket.load(std::memory_order_relaxed) >> 32) + 1;
    c.ticket.store((job << 32) | (static_cast<u64>(first) << 16), std::memory_order_release);
    take_items(c);
    while (c.done.load(std::memory_order_acquire) < first) spin_pause();
    for (i64 j = 0; j < first; ++j)
      if (c.errors[j]) {
        const std::exception_ptr error = c.errors[j];
        c.errors[j] = nullptr;
        std::rethrow_exception(error);
      }
    for (i64 j = 0; j < first; ++j) {
      if (!c.varies[j]) {
        ++constant;
        continue;
      }
      const Split &r = c.results[j];
      if (!r.found || !(r.score > best.score)) continue;
      best.found = true;
      best.score = r.score;
      best.feature = r.feature;
      best.key = r.key;
      best.below = r.below;
      best.missing_left = r.missing_left;
      best.n_left = r.n_left;
      best.slot = r.slot;
      std::copy(r.left.begin(), r.left.end(), best.left.begin());
      best_missing = c.missing[j];
    }
  }

  // Takes and tries items of the crew's posted job until none is left; whether it took one.
  bool take_items(Crew &c) {
    u64 ticket = c.ticket.load(std::memory_order_acquire);
    bool took = false;
    for (;;) {
      const u64 items = (ticket >> 16) & 0xFFFFu, next = ticket & 0xFFFFu;
      if (next >= items) return took;
      if (!c.ticket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel, std::memory_order_acquire))
        continue;
      took = true;
      try_item(c, static_cast<i64>(next));
      c.done.fetch_add(1, std::memory_order_release);
      ticket = c.ticket.load(std::memory_order_acquire);
    }
  }

  // Item j of the crew's job: its feature gathered into the owner's column j and tried with
  // this builder's sort buffers.
  void try_item(Crew &c, i64 j) noexcept {
    try {
      const TreeBuilder &own = *c.owner;
      const i64 f = c.features[j];
      u32 *column = c.owner->columns_.data() + j * (c.end - c.start);
      fit_scratch(c.end - c.start);
      // Each item's feature is read on a thread of its own, sharing no line with the others.
      const Span span = gather_into(own, c.start, c.end, f, column, false);
      Split &r = c.results[j];
      r.found = false;
      r.score = -std::numeric_limits<double>::infinity();
      r.left.assign(2, 0.0);
      r.slot = -1;
      bool missing = false;
      const u32 *ahead = ahead_;
      ahead_ = nullptr;
      node_ = &own;
      c.varies[j] = pb_.criterion == Criterion::kEntropy
                        ? try_two_classes<true>(f, j, column, span, c.start, c.end, *c.total, r, missing)
                        : try_two_classes<false>(f, j, column, span, c.start, c.end, *c.total, r, missing);
      node_ = this;
      ahead_ = ahead;
      c.missing[j] = missing;
    } catch (...) {
      node_ = this;
      c.errors[j] = std::current_exception();
    }
  }

  // Polls the call's watch; false once stopped.
  bool poll_quietly() {
    try {
      stop_->poll();
      return true;
    } catch (const Interrupted &) {
      return false;
    }
  }

  // Room for n keys in the 32-bit sort buffers (a helper's may be smaller than the node).
  void fit_scratch(i64 n) {
    if (keys32_.size() < static_cast<size_t>(n)) {
      keys32_.resize(static_cast<size_t>(n));
      tmp32_.resize(static_cast<size_t>(n));
    }
  }

  u32 *column_of(i64 slot, i64 m) { return columns_.data() + slot * m; }

  // The ranks of feature f at the node's rows into column `slot` (position k - start): the
  // rows lie scattered over the feature's column, so their reads are started ahead, and the
  // tries and the partition that follow read them in order instead of from the table of all
  // rows. Returns the span of the present ranks and the count of missing ones, noted on the
  // way.
  Span gather(i64 start, i64 end, i64 f, i64 slot) {
    return gather_into(*this, start, end, f, column_of(slot, end - start), by_row(end - start));
  }

  // The ranks of the node's first `first` drawn features, read row major in one pass over
  // the rows into staged_ (feature j's at j * m): each row's line(s) are read once at the node
  // whatever the node's size, where gathering feature after feature reads them again once
  // they have left the cache.
  void stage_ranks(i64 start, i64 end, i64 first) {
    const i64 m = end - start, stride = ranked_.row_stride;
    fit_size(staged_, static_cast<size_t>(first * m));
    i64 at[kCrewMostItems];
    for (i64 j = 0; j < first; ++j) at[j] = features_[static_cast<size_t>(j)];
    const u32 *by_row = ranked_.by_row;
    const i32 *rows = samples_.data();
    u32 *staged = staged_.data();
    auto take = [&](i64 k) __attribute__((always_inline)) {
      const u32 *row = by_row + rows[k] * stride;
      for (i64 j = 0; j < first; ++j) staged[j * m + (k - start)] = row[at[j]];
    };
    auto ahead = [&](i64 k) __attribute__((always_inline)) {
      const u32 *row = by_row + rows[k] * stride;
      __builtin_prefetch(row);
      __builtin_prefetch(row + stride - 1);
    };
    const i64 lead = std::min(end, start + kGatherAhead);
    for (i64 k = start; k < lead; ++k) ahead(k);
    const i64 last = std::max(start, end - kGatherAhead);
    i64 k = start;
    for (; k < last; ++k) {
      ahead(k + kGatherAhead);
      take(k);
    }
    for (; k < end; ++k) take(k);
  }

  // Feature j of the node's staged ranks gathered as gather does.
  Span gather_staged(i64 start, i64 end, i64 j, i64 slot) {
    const i64 m = end - start, f = features_[static_cast<size_t>(j)];
    u32 *out = column_of(slot, m);
    if (pb_.n_classes != 2 || ranked_.bits[static_cast<size_t>(f)] + packed_bits_ > 32) {
      const u32 *staged = staged_.data() + j * m;
      u32 lo = kMissing, hi_past = 0;
      i64 n_missing = 0;
      for (i64 q = 0; q < m; ++q) {
        const u32 key = staged[q];
        out[q] = key;
        lo = std::min(lo, key);
        hi_past = std::max(hi_past, key + 1u);
        n_missing += key == kMissing;
      }
      return {lo, hi_past == 0 ? 0u : hi_past - 1u, n_missing};
    }
    return gather_keys<From::kStaged>(*this, start, end, f, out, staged_.data() + j * m);
  }

  // Gathers feature f at the node of `own`'s tree into `out`, from the row-major ranks when
  // `rows_major`; with two classes, and ranks and packed weights that fit one 32-bit key, the
  // present rows' keys too (see Span), into this builder's sort buffer: the tries then read them
  // instead of the column and the weights again.
  Span gather_into(const TreeBuilder &own, i64 start, i64 end, i64 f, u32 *out, bool rows_major) {
    if (pb_.n_classes != 2 || ranked_.bits[static_cast<size_t>(f)] + own.packed_bits_ > 32)
      return gather_into(own.samples_.data(), start, end, f, out, rows_major);
    if (rows_major) return gather_keys<From::kByRow>(own, start, end, f, out);
    return gather_keys<From::kColumn>(own, start, end, f, out);
  }

  // Where gather_keys reads the ranks: a feature's column, the rows' ranks, or the staged ones.
  enum class From { kColumn, kByRow, kStaged };

  // Whether a node of m rows reads the row-major ranks (see Ranked).
  bool by_row(i64 m) const { return ranked_.by_row != nullptr && m * kByRowSparser < n_rows_; }

  // Where gather_keys and gather_ranks read feature f's ranks: at rank[row * stride].
  template <bool kByRow>
  const u32 *ranks_of(i64 f) const {
    return kByRow ? ranked_.by_row + f : ranked_.rank.data() + f * n_rows_;
  }

  template <From kFrom>
  Span gather_keys(const TreeBuilder &own, i64 start, i64 end, i64 f, u32 *out, const u32 *staged = nullptr) {
    constexpr bool kByRow = kFrom == From::kByRow;
    const u32 *rank = ranks_of<kByRow>(f);
    const i64 stride = kByRow ? ranked_.row_stride : 1;
    const i32 *rows = own.samples_.data();
    const u32 *packed = own.packed_.data();
    const int shift = own.packed_bits_;
    u32 *keys = keys32_.data();
    const i64 ahead = kFrom == From::kStaged ? start : std::min(end, start + kGatherAhead);
    for (i64 k = start; k < ahead; ++k) prefetch_rank(rank, rows[k] * stride);
    // The least rank (a missing one is above all) and the largest present one.
    u32 lo = kMissing, hi = 0;
    i64 p = 0;
    Span span{0, 0, 0, true, {0, 0}};
    // key << shift as a product: a shift by a count in a register costs three steps, a product one.
    const u32 scale = u32{1} << shift;
    auto take = [&](i64 k) __attribute__((always_inline)) {
      const u32 key = kFrom == From::kStaged ? staged[k - start] : rank[rows[k] * stride], item = packed[k];
      out[k - start] = key;
      lo = std::min(lo, key);
      // Every row's key is written, and the place moves on past the present ones.
      keys[p] = key * scale | item;
      if (key == kMissing) {
        span.mw[item & 1u] += item >> 1;
      } else {
        hi = std::max(hi, key);
        ++p;
      }
    };
    // The rows whose reads are started ahead, then the last ones (read already).
    const i64 last = std::max(start, end - kGatherAhead);
    i64 k = start;
    for (; k < last; ++k) {
      if constexpr (kFrom != From::kStaged) prefetch_rank(rank, rows[k + kGatherAhead] * stride);
      take(k);
    }
    for (; k < end; ++k) take(k);
    span.lo = lo;
    span.hi = hi;
    span.n_missing = (end - start) - p;
    return span;
  }

  Span gather_into(const i32 *rows, i64 start, i64 end, i64 f, u32 *out, bool rows_major) const {
    return rows_major ? gather_ranks<true>(rows, start, end, f, out) : gather_ranks<false>(rows, start, end, f, out);
  }

  template <bool kByRow>
  Span gather_ranks(const i32 *rows, i64 start, i64 end, i64 f, u32 *out) const {
    const u32 *rank = ranks_of<kByRow>(f);
    const i64 stride = kByRow ? ranked_.row_stride : 1;
    const i64 ahead = std::min(end, start + kGatherAhead);
    for (i64 k = start; k < ahead; ++k) prefetch_rank(rank, rows[k] * stride);
    // Missing ranks are the largest u32: one past them wraps to 0, below every present one.
    u32 lo = kMissing, hi_past = 0;
    i64 n_missing = 0;
    for (i64 k = start; k < end; ++k) {
      if (k + kGatherAhead < end) prefetch_rank(rank, rows[k + kGatherAhead] * stride);
      const u32 key = rank[rows[k] * stride];
      out[k - start] = key;
      lo = std::min(lo, key);
      hi_past = std::max(hi_past, key + 1u);
      n_missing += key == kMissing;
    }
    return {lo, hi_past == 0 ? 0u : hi_past - 1u, n_missing};
  }

  // The score of a cut into (a0, a1) and (b0, b1) class weights, as side_score sums it.
  template <bool kEntropy>
  [[gnu::always_inline]] double two_class_score(i64 a0, i64 a1, i64 b0, i64 b1) const {
    if constexpr (kEntropy) {
      const double *t = pb_.xlogx;
      return (0.0 + t[a0] + t[a1] - t[a0 + a1]) + (0.0 + t[b0] + t[b1] - t[b0 + b1]);
    } else {
      const double x0 = static_cast<double>(a0), x1 = static_cast<double>(a1);
      const double y0 = static_cast<double>(b0), y1 = static_cast<double>(b1);
      const double left = a0 + a1 > 0 ? (x0 * x0 + x1 * x1) / (x0 + x1) : 0.0;
      const double right = b0 + b1 > 0 ? (y0 * y0 + y1 * y1) / (y0 + y1) : 0.0;
      return left + right;
    }
  }

  // try_feature for two classes, with whole-number weights summed exactly as integers.
  template <bool kEntropy>
  bool try_two_classes(i64 f, i64 slot, const u32 *column, const Span &span, i64 start, i64 end,
                       const std::vector<double> &total, Split &best, bool &best_missing,
                       const u64 *list = nullptr) {
    const i64 m = end - start, n_missing = span.n_missing, n_present = m - n_missing;
    const u32 lo = span.lo, hi = span.hi;
    if (n_present == 0 || lo == hi) return false;
    // The node is of the tree that `node_` grows (this builder's, or the one it helps); the
    // buffers the feature is sorted in are this builder's.
    const u32 *packed = node_->packed_.data() + start;
    const i32 *rows = node_->samples_.data() + start;
    const int packed_bits = node_->packed_bits_;
    const u64 *weights_of = node_->class_weight_.data();
    const u32 *ahead = ahead_;
    const i64 t0 = static_cast<i64>(total[0]), t1 = static_cast<i64>(total[1]);
    const i64 leaf = s_.min_samples_leaf;
    // The weights of the missing rows, and of the present ones by difference.
    i64 mw[2] = {0, 0};
    double best_score = best.score;
    // Both are inlined at each of their uses: a call per cut would cost more than the cut.
    auto consider = [&](double score, bool missing_left, u32 key, u32 below, i64 n_left, i64 c0,
                        i64 c1) __attribute__((always_inline)) {
      if (!(score > best_score)) return;
      best_score = score;
      best.take(score, f, key, below, missing_left, n_left, slot);
      best.left[0] = static_cast<double>(c0);
      best.left[1] = static_cast<double>(c1);
      best_missing = n_missing > 0;
    };
    i64 p0 = 0, p1 = 0;
    // The cut between rank `key` (the last on the left) and rank `next`, n_left present rows
    // and class weights l0, l1 on the left: missing rows on the right, then on the left.
    const double *xlogx = pb_.xlogx;
    auto cut = [&](u32 key, u32 next, i64 n_left, i64 l0, i64 l1) __attribute__((always_inline)) {
#if defined(__SSE2__)
      if constexpr (kEntropy) {
        if (n_missing > 0) {
          // Both sides of the missing rows at once, one in each half of a register, each
          // summed in two_class_score's order (so to the same bits: its leading 0.0 + changes
          // no entry of the table, none of which is -0.0); the candidates are looked at in turn
          // only when one scores above the best.
          const double *t = xlogx;
          const i64 a0 = l0 + mw[0], a1 = l1 + mw[1], b0 = p0 - l0, b1 = p1 - l1;
          __m128d left = _mm_loadh_pd(_mm_load_sd(t + l0), t + a0);
          left = _mm_add_pd(left, _mm_loadh_pd(_mm_load_sd(t + l1), t + a1));
          left = _mm_sub_pd(left, _mm_loadh_pd(_mm_load_sd(t + (l0 + l1)), t + (a0 + a1)));
          __m128d right = _mm_loadh_pd(_mm_load_sd(t + (t0 - l0)), t + b0);
          right = _mm_add_pd(right, _mm_loadh_pd(_mm_load_sd(t + (t1 - l1)), t + b1));
          right = _mm_sub_pd(right, _mm_loadh_pd(_mm_load_sd(t + ((t0 - l0) + (t1 - l1))), t + (b0 + b1)));
          const __m128d score = _mm_add_pd(left, right);
          if (_mm_movemask_pd(_mm_cmpgt_pd(score, _mm_set1_pd(best_score))) == 0) return;
          if (n_left >= leaf && m - n_left >= leaf)
            consider(_mm_cvtsd_f64(score), false, next, key, n_left, l0, l1);
          if (n_left + n_missing >= leaf && n_present - n_left >= leaf)
            consider(_mm_cvtsd_f64(_mm_unpackhi_pd(score, score)), true, next, key, n_left + n_missing, a0, a1);
          return;
        }
      }
#endif
      if (n_left >= leaf && m - n_left >= leaf)
        consider(two_class_score<kEntropy>(l0, l1, t0 - l0, t1 - l1), false, next, key, n_left, l0, l1);
      if (n_missing > 0 && n_left + n_missing >= leaf && n_present - n_left >= leaf)
        consider(two_class_score<kEntropy>(l0 + mw[0], l1 + mw[1], p0 - l0, p1 - l1), true, next, key,
                 n_left + n_missing, l0 + mw[0], l1 + mw[1]);
    };
    // The cuts of the present rows' keys (rank less lo above the packed weight and class), sorted
    // a group at a time: a group's cuts are looked at only when they could score at least the
    // best found or a cut known to exist. The score is convex in the left side's class weights
    // (both sides' negative entropies are, and so are both sides' sums of squared class weights
    // over their weight, the Gini score's terms), so no cut of a group, whose left weights lie between
    // the group's first and last, scores above the four corners of that box; with a margin far
    // above the rounding of the scores, a group whose corners score below a known cut holds no
    // cut that could be the first best, and is neither sorted nor scanned. The cuts looked at
    // are the same, in the same order, as a scan of every cut would take.
    auto bounded_scan = [&](i64 n, int shift, const Digits &digits, u32 base) {
      // hist_ holds the count of each group's keys (the keys in keys32_ in the node's order),
      // group_weight_ its class weights.
      const u32 item_mask = (u32{1} << shift) - 1;
      const i64 n_groups = i64{1} << digits.bits;
      const int at = shift + digits.top;
      const u32 *count = hist_.data();
      const u64 *gw = group_weight_.data();
      auto right_missing = [&](i64 l0, i64 l1) { return two_class_score<kEntropy>(l0, l1, t0 - l0, t1 - l1); };
      auto left_missing = [&](i64 l0, i64 l1) {
        return two_class_score<kEntropy>(l0 + mw[0], l1 + mw[1], p0 - l0, p1 - l1);
      };
      // Far above the rounding of any score of the node: each at most a few units in the last
      // place of the largest entry of the table it reads (entropy), or of the node's weight, which
      // bounds a Gini score and each of its terms (Gini).
      const double margin = 1e-12 * ((kEntropy ? xlogx[t0 + t1] : static_cast<double>(t0 + t1)) + 1.0);
      // A cut known to exist: the present rows against the missing ones, or one between groups.
      double known = -std::numeric_limits<double>::infinity();
      if (n_missing > 0 && n_present >= leaf && n_missing >= leaf)
        known = two_class_score<kEntropy>(p0, p1, mw[0], mw[1]);
      // Each group's bound (its corners between groups are the cuts there, scored once), then
      // whether it may hold the best cut: the keys of those kept go to their places among all
      // keys (so that a key's place is its count of rows on the left).
      group_bound_.resize(static_cast<size_t>(n_groups));
      group_place_.resize(static_cast<size_t>(n_groups));
      group_kept_.resize(static_cast<size_t>(n_groups));
      double *bound = group_bound_.data();
      u32 *place = group_place_.data();
      unsigned char *kept = group_kept_.data();
      {
        constexpr double kNone = -std::numeric_limits<double>::infinity();
        i64 n_left = 0, a0 = 0, a1 = 0;
        double right_a = right_missing(0, 0), left_a = n_missing > 0 ? left_missing(0, 0) : kNone;
        for (i64 g = 0; g < n_groups; ++g) {
          place[g] = static_cast<u32>(n_left);
          if (count[g] == 0) {
            bound[g] = kNone;
            continue;
          }
          n_left += count[g];
          const i64 b0 = a0 + static_cast<u32>(gw[g]), b1 = a1 + static_cast<u32>(gw[g] >> 32);
          const double right_b = right_missing(b0, b1), left_b = n_missing > 0 ? left_missing(b0, b1) : kNone;
          double b = std::max(std::max(right_a, right_missing(a0, b1)), std::max(right_missing(b0, a1), right_b));
          if (n_missing > 0)
            b = std::max(b, std::max(std::max(left_a, left_missing(a0, b1)), std::max(left_missing(b0, a1), left_b)));
          bound[g] = b;
          if (n_left < n) {
            if (n_left >= leaf && m - n_left >= leaf) known = larger(known, right_b);
            if (n_missing > 0 && n_left + n_missing >= leaf && n_present - n_left >= leaf) known = larger(known, left_b);
          }
          right_a = right_b;
          left_a = left_b;
          a0 = b0;
          a1 = b1;
        }
        const double beat = std::max(known, best_score);
        // Both tests taken, not one then the other: which groups are kept is a coin toss to a branch.
        for (i64 g = 0; g < n_groups; ++g)
          kept[g] = static_cast<unsigned char>(static_cast<int>(count[g] > 0) & static_cast<int>(!(bound[g] + margin < beat)));
      }
      // The kept keys picked out in order (each written, the place moving on past the kept
      // ones: whether a key is kept is a coin toss to a branch), then to their places.
      const u32 *from = keys32_.data();
      if (group_run_.size() < static_cast<size_t>(n)) group_run_.resize(static_cast<size_t>(n));
      u32 *picked = group_run_.data();
      i64 n_picked = 0;
      for (i64 k = 0; k < n; ++k) {
        const u32 key = from[k];
        picked[n_picked] = key;
        n_picked += kept[key >> at];
      }
      u32 *keys = tmp32_.data();
      for (i64 k = 0; k < n_picked; ++k) {
        const u32 key = picked[k];
        keys[place[key >> at]++] = key;
      }
      const bool sort_groups = digits.top > 0;
      // The group whose lowest rank a best cut so far leaves unknown (right of it), or -1.
      i64 unknown = -1;
      i64 cum = 0, l1 = 0, begin = 0;
      for (i64 g = 0; g < n_groups; ++g) {
        const i64 end = begin + count[g];
        if (begin == end) continue;
        if (kept[g] == 0 || bound[g] + margin < std::max(known, best_score)) {
          cum += static_cast<u32>(gw[g]) + static_cast<i64>(gw[g] >> 32);
          l1 += static_cast<i64>(gw[g] >> 32);
          begin = end;
          continue;
        }
        if (sort_groups) sort_group(keys + begin, end - begin, shift, digits.top);
        // The rank right of the group's last key: the least of the next group's, when its keys
        // are at hand.
        u32 after = 0;
        i64 next = g + 1;
        if (end < n) {
          while (count[next] == 0) ++next;
          if (kept[next] != 0) {
            after = keys[end] >> shift;
            if (sort_groups)
              for (i64 k = end + 1; k < end + count[next]; ++k) after = std::min(after, keys[k] >> shift);
          }
        }
        const double before = best_score;
        bool last_taken = false;
        for (i64 q = begin; q < end; ++q) {
          const u32 item = keys[q];
          const u32 weight = (item & item_mask) >> 1;
          cum += weight;
          l1 += (item & 1u) != 0 ? weight : 0;
          if (q + 1 == n) break;
          const u32 key = item >> shift;
          if (q + 1 < end) {
            const u32 right = keys[q + 1] >> shift;
            if (key != right) cut(key + base, right + base, q + 1, cum - l1, l1);
            continue;
          }
          const double inside = best_score;
          cut(key + base, after + base, q + 1, cum - l1, l1);
          last_taken = best_score != inside;
        }
        if (best_score != before) unknown = last_taken && kept[next] == 0 ? next : -1;
        begin = end;
      }
      if (unknown >= 0) {
        // The best cut so far lies left of a group passed over: its lowest rank. (A cut left of
        // a group passed over scores, as that group's corner, below a cut known to exist, which
        // the scan then takes: this only makes sure.)
        u32 least = std::numeric_limits<u32>::max();
        for (i64 k = 0; k < n; ++k)
          if ((from[k] >> at) == static_cast<u32>(unknown)) least = std::min(least, from[k] >> shift);
        best.key = least + base;
      }
    };
    const u32 width = hi - lo;
    const int rank_bits = bit_width(width);
    if (list != nullptr) {
      // The rows already lie sorted by the feature, the missing ones last.
      const u32 item_mask = (u32{1} << packed_bits) - 1;
      for (i64 q = n_present; q < m; ++q) {
        const u32 item = static_cast<u32>(list[q]) & item_mask;
        mw[item & 1u] += item >> 1;
      }
      p0 = t0 - mw[0];
      p1 = t1 - mw[1];
      i64 cum = 0, l1 = 0;
      for (i64 q = 0; q < n_present; ++q) {
        const u64 entry = list[q];
        const u32 item = static_cast<u32>(entry) & item_mask;
        const u32 weight = item >> 1;
        cum += weight;
        l1 += (item & 1u) != 0 ? weight : 0;
        if (q + 1 == n_present) break;
        const auto key = static_cast<u32>(entry >> 32), next = static_cast<u32>(list[q + 1] >> 32);
        if (key != next) cut(key, next, q + 1, cum - l1, l1);
      }
    } else if (static_cast<i64>(width) < n_present && width < kMostBuckets) {
      // As many rows as ranks in the node's span: count the rows and weights of every rank
      // instead of sorting; the cuts come in the same order with the same sums.
      buckets_.assign(static_cast<size_t>(width) + 1, Bucket{});
      if (span.keyed) {
        const u32 *keys = keys32_.data();
        const u32 item_mask = (u32{1} << packed_bits) - 1;
        for (i64 q = 0; q < n_present; ++q) {
          if (ahead != nullptr) prefetch_rank(ahead, rows[q]);
          const u32 key = keys[q], item = key & item_mask;
          Bucket &b = buckets_[(key >> packed_bits) - lo];
          ++b.rows;
          b.weight[item & 1u] += item >> 1;
        }
        if (ahead != nullptr)
          for (i64 k = n_present; k < m; ++k) prefetch_rank(ahead, rows[k]);
        mw[0] = span.mw[0];
        mw[1] = span.mw[1];
      } else {
        for (i64 k = 0; k < m; ++k) {
          if (ahead != nullptr) prefetch_rank(ahead, rows[k]);
          const u32 key = column[k], item = packed[k];
          if (key == kMissing) {
            mw[item & 1u] += item >> 1;
            continue;
          }
          Bucket &b = buckets_[key - lo];
          ++b.rows;
          b.weight[item & 1u] += item >> 1;
        }
      }
      p0 = t0 - mw[0];
      p1 = t1 - mw[1];
      i64 n_left = 0, l0 = 0, l1 = 0;
      u32 previous = kMissing;
      for (u32 r = 0; r <= width; ++r) {
        const Bucket &b = buckets_[r];
        if (b.rows == 0) continue;
        if (previous != kMissing) cut(previous + lo, r + lo, n_left, l0, l1);
        n_left += b.rows;
        l0 += b.weight[0];
        l1 += b.weight[1];
        previous = r;
      }
    } else if (rank_bits + packed_bits <= 32) {
      // Each present row as one 32-bit key, its rank (less the node's lowest) above its
      // packed weight and class, sorted by rank alone: the order of rows of one rank does not
      // matter, since no cut falls between them and their sums are exact.
      const int shift = packed_bits;
      const bool bounded = n_present >= kBoundsFrom;
      const Digits digits = bounded ? group_digits(n_present, rank_bits) : radix_digits(n_present, rank_bits);
      u32 *keys = keys32_.data();
      hist_.assign(static_cast<size_t>(digits.passes) << digits.bits, 0);
      if (bounded) group_weight_.assign(size_t{1} << digits.bits, 0);
      u32 *hist = hist_.data();
      const u32 mask = (u32{1} << digits.bits) - 1;
      if (span.keyed) {
        // The keys lie gathered, of absolute ranks: made relative in place.
        const u32 base = lo << shift;
        if (bounded) {
          const int top = shift + digits.top;
          const u32 item_mask = (u32{1} << shift) - 1;
          u64 *gw = group_weight_.data();
          for (i64 q = 0; q < n_present; ++q) {
            if (ahead != nullptr) prefetch_rank(ahead, rows[q]);
            const u32 key = keys[q] - base;
            keys[q] = key;
            const u32 g = key >> top;
            ++hist[g];
            gw[g] += weights_of[key & item_mask];
          }
        } else if (digits.top >= 0) {
          const int top = shift + digits.top;
          for (i64 q = 0; q < n_present; ++q) {
            if (ahead != nullptr) prefetch_rank(ahead, rows[q]);
            const u32 key = keys[q] - base;
            keys[q] = key;
            ++hist[key >> top];
          }
        } else {
          for (i64 q = 0; q < n_present; ++q) {
            if (ahead != nullptr) prefetch_rank(ahead, rows[q]);
            const u32 key = keys[q] - base;
            keys[q] = key;
            const u32 rel = key >> shift;
            for (int d = 0; d < digits.passes; ++d) ++hist[(d << digits.bits) + ((rel >> (d * digits.bits)) & mask)];
          }
        }
        if (ahead != nullptr)
          for (i64 k = n_present; k < m; ++k) prefetch_rank(ahead, rows[k]);
        mw[0] = span.mw[0];
        mw[1] = span.mw[1];
      } else {
        i64 p = 0;
        for (i64 k = 0; k < m; ++k) {
          if (ahead != nullptr) prefetch_rank(ahead, rows[k]);
          const u32 key = column[k], item = packed[k];
          if (key == kMissing) {
            mw[item & 1u] += item >> 1;
            continue;
          }
          const u32 rel = key - lo;
          keys[p++] = (rel << shift) | item;
          if (bounded) {
            ++hist[rel >> digits.top];
            group_weight_[rel >> digits.top] += weights_of[item];
          } else if (digits.top >= 0) {
            ++hist[rel >> digits.top];
          } else {
            for (int d = 0; d < digits.passes; ++d) ++hist[(d << digits.bits) + ((rel >> (d * digits.bits)) & mask)];
          }
        }
      }
      p0 = t0 - mw[0];
      p1 = t1 - mw[1];
      if (bounded) {
        bounded_scan(n_present, shift, digits, lo);
      } else {
        keys = sort_keys32(n_present, shift, digits);
        // No cut leaving fewer than leaf rows on the right, missing ones or not, can be taken:
        // a small node's scan stops there.
        const i64 stop = std::min(n_present, m - leaf + 1);
        // Nor one leaving fewer on the left: the first rows' weights are only summed.
        const i64 first = std::clamp<i64>(leaf - n_missing - 1, 0, n_present);
        i64 cum = 0, l1 = 0;
        for (i64 q = 0; q < first; ++q) {
          const u32 item = keys[q];
          const u32 weight = (item & ((u32{1} << shift) - 1)) >> 1;
          cum += weight;
          l1 += (item & 1u) != 0 ? weight : 0;
        }
        for (i64 q = first; q < n_present; ++q) {
          const u32 item = keys[q];
          const u32 weight = (item & ((u32{1} << shift) - 1)) >> 1;
          cum += weight;
          l1 += (item & 1u) != 0 ? weight : 0;
          if (q + 1 >= stop) break;
          const u32 key = item >> shift, next = keys[q + 1] >> shift;
          if (key != next) cut(key + lo, next + lo, q + 1, cum - l1, l1);
        }
      }
    } else {
      // Ranks too wide for one 32-bit key with the packed weight: 64-bit keys.
      keys_.clear();
      for (i64 k = 0; k < m; ++k) {
        const u32 key = column[k], item = packed[k];
        if (key == kMissing) {
          mw[item & 1u] += item >> 1;
          continue;
        }
        keys_.push_back((static_cast<u64>(key) << 32) | item);
      }
      p0 = t0 - mw[0];
      p1 = t1 - mw[1];
      sort_keys(lo, hi);
      i64 l[2] = {0, 0};
      for (i64 q = 0; q < n_present; ++q) {
        const u64 item = keys_[static_cast<size_t>(q)];
        const auto bits = static_cast<u32>(item);
        l[bits & 1u] += bits >> 1;
        if (q + 1 == n_present) break;
        const auto key = static_cast<u32>(item >> 32), next = static_cast<u32>(keys_[static_cast<size_t>(q + 1)] >> 32);
        if (key != next) cut(key, next, q + 1, l[0], l[1]);
      }
    }
    if (n_missing > 0 && n_present >= leaf && n_missing >= leaf)
      consider(two_class_score<kEntropy>(p0, p1, mw[0], mw[1]), false, kMissing, hi, n_present, p0, p1);
    return true;
  }

  // How n keys of `bits` rank bits are sorted. Fewer than kBucketsFrom by comparison. Up to
  // kBucketsUpTo, in one pass into about n buckets by their top rank bits (top >= 0: a bucket
  // holds the ranks that agree above bit `top`), each bucket then sorted by insertion: the
  // ranks of a node's rows spread over its span, so that a bucket holds few. More by their
  // digits, least significant first (top < 0), in as few passes as digits of at most 11 bits
  // allow, the digits as even as the passes allow.
  struct Digits {
    int passes = 0, bits = 0, top = -1;
  };
  static Digits radix_digits(i64 n, int bits) {
    if (n < kBucketsFrom || bits == 0) return {0, 0, -1};
    if (n <= kBucketsUpTo) {
      // n to 2n buckets: twice as many took more time to set out than their keys took to sort.
      const int buckets = std::min(bits, bit_width(static_cast<u32>(n)));
      return {1, buckets, bits - buckets};
    }
    const int passes = (bits + kWideDigit - 1) / kWideDigit;
    return {passes, (bits + passes - 1) / passes, -1};
  }

  // The groups of a bounded scan of n keys of `bits` rank bits: n / kGroupKeys to
  // 2 n / kGroupKeys buckets of whole spans of ranks (one pass, top >= 0).
  static Digits group_digits(i64 n, int bits) {
    const int buckets = std::min(bits, bit_width(static_cast<u32>(n / kGroupKeys)));
    return {1, buckets, bits - buckets};
  }

  // The buckets' counts become each bucket's first place; returns the largest count.
  static inline u32 starts_of_buckets(u32 *count, size_t size) {
    u32 sum = 0, fullest = 0;
    for (size_t b = 0; b < size; ++b) {
      const u32 here = count[b];
      count[b] = sum;
      sum += here;
      fullest = std::max(fullest, here);
    }
    return fullest;
  }

  // Sorts n keys of which those of earlier buckets are all smaller, by one insertion pass over
  // every bucket. Most buckets hold one or two keys, so that whether a key moves back is a coin
  // toss to a branch: the largest key so far waits in a register and each key trades places
  // with it by min and max; only a key below two of its bucket's moves further back.
  static inline __attribute__((always_inline)) void sort_buckets_by_insertion(u32 *to, i64 n) {
    u32 largest = to[0];
    for (i64 k = 1; k < n; ++k) {
      const u32 key = to[k];
      // As a mask, not std::min and std::max: the compiler made those one branch, which
      // mispredicted at every other key.
      const u32 lower = 0u - static_cast<u32>(key < largest);
      const u32 low = (key & lower) | (largest & ~lower);
      largest = (largest & lower) | (key & ~lower);
      i64 j = k - 1;
      for (; j > 0 && to[j - 1] > low; --j) to[j] = to[j - 1];
      to[j] = low;
    }
    to[n - 1] = largest;
  }

  // Sorts the n keys at `to` of one group of a bounded scan, whose ranks differ in their low
  // `low_bits` bits only: counted into about n buckets by the top of those bits (into a small
  // table, in cache), then, when a bucket spans more than one rank, by insertion as sort_keys32
  // does.
  void sort_group(u32 *to, i64 n, int shift, int low_bits) {
    if (n < 2) return;
    constexpr int kMostBits = 10;
    const int bits = std::min({low_bits, bit_width(static_cast<u32>(n)), kMostBits});
    const int at = shift + low_bits - bits;
    const u32 mask = (u32{1} << bits) - 1, size = u32{1} << bits;
    u32 count[u32{1} << kMostBits];
    std::fill_n(count, size, 0u);
    for (i64 k = 0; k < n; ++k) ++count[(to[k] >> at) & mask];
    const u32 fullest = starts_of_buckets(count, size);
    if (group_run_.size() < static_cast<size_t>(n)) group_run_.resize(static_cast<size_t>(n));
    u32 *run = group_run_.data();
    for (i64 k = 0; k < n; ++k) run[count[(to[k] >> at) & mask]++] = to[k];
    if (bits < low_bits) {
      if (fullest <= kInsertionUpTo) {
        sort_buckets_by_insertion(run, n);
      } else {
        std::sort(run, run + n);
      }
    }
    std::copy_n(run, n, to);
  }

  // Sorts the first n of keys32_ by their bits above `shift` (the relative rank), whose
  // digit counts hist_ holds (see radix_digits); returns where the sorted keys lie (keys32_
  // or tmp32_). A pass whose digit is the same for every key is skipped.
  u32 *sort_keys32(i64 n, int shift, const Digits &digits) {
    u32 *from = keys32_.data(), *to = tmp32_.data();
    if (digits.passes == 0) {
      std::sort(from, from + n);
      return from;
    }
    const size_t size = size_t{1} << digits.bits;
    if (digits.top >= 0) {
      u32 *count = hist_.data();
      const u32 fullest = starts_of_buckets(count, size);
      const int at = shift + digits.top;
      for (i64 k = 0; k < n; ++k) {
        const u32 key = from[k];
        to[count[key >> at]++] = key;
      }
      // A bucket of one rank (top 0) needs no sort; count[b] is now where bucket b ends.
      if (digits.top == 0) return to;
      if (fullest <= kInsertionUpTo) {
        sort_buckets_by_insertion(to, n);
      } else {
        u32 begin = 0;
        for (size_t b = 0; b < size; ++b) {
          std::sort(to + begin, to + count[b]);
          begin = count[b];
        }
      }
      return to;
    }
    const u32 mask = static_cast<u32>(size - 1);
    for (int d = 0; d < digits.passes; ++d) {
      u32 *count = hist_.data() + static_cast<size_t>(d) * size;
      const int at = shift + d * digits.bits;
      if (count[(from[0] >> at) & mask] == static_cast<u32>(n)) continue;
      radix_pass(from, to, static_cast<size_t>(n), count, size, at);
      std::swap(from, to);
    }
    return from;
  }

  // One feature's cuts; returns false when the feature is constant at the node.
  bool try_feature(i64 f, i64 slot, const u32 *column, i64 start, i64 end, const std::vector<double> &total,
                   Split &best, bool &best_missing) {
    const i64 ns = pb_.n_stats;
    keys_.clear();
    missing_.assign(static_cast<size_t>(ns), 0.0);
    i64 n_missing = 0;
    u32 lo = kMissing, hi = 0;
    for (i64 k = start; k < end; ++k) {
      const i32 row = samples_[static_cast<size_t>(k)];
      const u32 key = column[k - start];
      if (key == kMissing) {
        ++n_missing;
        add_row(pb_, row, weight_[static_cast<size_t>(row)], missing_.data());
        continue;
      }
      lo = std::min(lo, key);
      hi = std::max(hi, key);
      keys_.push_back((static_cast<u64>(key) << 32) | static_cast<u32>(row));
    }
    const i64 n_present = static_cast<i64>(keys_.size()), m = end - start;
    // One present value (missing ones aside) makes the feature constant at the node.
    if (n_present == 0 || lo == hi) return false;
    present_.assign(total.begin(), total.end());
    for (i64 k = 0; k < ns; ++k) present_[static_cast<size_t>(k)] -= missing_[static_cast<size_t>(k)];
    sort_keys(lo, hi);
    left_.assign(static_cast<size_t>(ns), 0.0);
    side_.resize(static_cast<size_t>(ns));
    with_missing_.resize(static_cast<size_t>(ns));
    const i64 leaf = s_.min_samples_leaf;
    auto consider = [&](double score, bool missing_left, u32 key, u32 below, i64 n_left, const double *left_sums) {
      if (!best.take(score, f, key, below, missing_left, n_left, slot)) return;
      std::copy_n(left_sums, ns, best.left.begin());
      best_missing = n_missing > 0;
    };
    for (i64 p = 0; p < n_present; ++p) {
      const u64 item = keys_[static_cast<size_t>(p)];
      const auto row = static_cast<i32>(item & 0xFFFFFFFFu);
      add_row(pb_, row, weight_[static_cast<size_t>(row)], left_.data());
      if (p + 1 == n_present) break;
      const auto key = static_cast<u32>(item >> 32), next = static_cast<u32>(keys_[static_cast<size_t>(p + 1)] >> 32);
      if (key == next) continue;
      const i64 n_left = p + 1;
      // Missing rows on the right, then on the left.
      if (n_left >= leaf && m - n_left >= leaf) {
        for (i64 k = 0; k < ns; ++k) side_[static_cast<size_t>(k)] = total[static_cast<size_t>(k)] - left_[static_cast<size_t>(k)];
        consider(side_score(pb_, left_.data()) + side_score(pb_, side_.data()), false, next, key, n_left, left_.data());
      }
      if (n_missing > 0 && n_left + n_missing >= leaf && n_present - n_left >= leaf) {
        for (i64 k = 0; k < ns; ++k) {
          side_[static_cast<size_t>(k)] = present_[static_cast<size_t>(k)] - left_[static_cast<size_t>(k)];
          with_missing_[static_cast<size_t>(k)] = left_[static_cast<size_t>(k)] + missing_[static_cast<size_t>(k)];
        }
        consider(side_score(pb_, with_missing_.data()) + side_score(pb_, side_.data()), true, next, key,
                 n_left + n_missing, with_missing_.data());
      }
    }
    // The present rows against the missing ones.
    if (n_missing > 0 && n_present >= leaf && n_missing >= leaf)
      consider(side_score(pb_, present_.data()) + side_score(pb_, missing_.data()), false, kMissing, hi, n_present,
               present_.data());
    return true;
  }

  // Sorts keys_ (rank above, payload below) by rank; items of one rank keep no particular
  // order that matters, since a cut never falls between them and their sums are exact. Few
  // items sort by comparison; more by their rank's digits (less the node's lowest rank), in
  // as many passes as the node's span of ranks needs, with digits sized to the items.
  void sort_keys(u32 lo, u32 hi) {
    const i64 n = static_cast<i64>(keys_.size());
    if (n < kRadixFrom) {
      std::sort(keys_.begin(), keys_.end());
      return;
    }
    const u32 span = hi - lo;
    int bits = 0;
    while (bits < 32 && (span >> bits) != 0) ++bits;
    const int digit = n < kWideDigitsFrom ? kNarrowDigit : kWideDigit;
    const u64 base = static_cast<u64>(lo) << 32;
    for (u64 &k : keys_) k -= base;
    tmp_.resize(keys_.size());
    const u64 mask = (u64{1} << digit) - 1;
    for (int shift = 0; shift < bits; shift += digit) {
      counts_.assign(size_t{1} << digit, 0);
      const int at = 32 + shift;
      for (u64 k : keys_) ++counts_[static_cast<size_t>((k >> at) & mask)];
      i64 sum = 0;
      for (i64 &c : counts_) {
        const i64 here = c;
        c = sum;
        sum += here;
      }
      for (u64 k : keys_) tmp_[static_cast<size_t>(counts_[static_cast<size_t>((k >> at) & mask)]++)] = k;
      keys_.swap(tmp_);
    }
    for (u64 &k : keys_) k += base;
  }

  // Moves the rows going left to the front of [start, end), keeping their order; returns
  // where the right child's rows begin. The right ones wait in the 32-bit sort buffers, free
  // between sorts, each row with its packed weight and class.
  i64 partition(i64 start, i64 end, const Split &best) {
    const u32 *column = column_of(best.slot, end - start);
    const bool packed = pb_.n_classes == 2;
    u32 *right_rows = keys32_.data(), *right_items = tmp32_.data();
    i64 out = start, n_right = 0;
    // Which side a row takes is a coin toss to a branch: each row is written to both places,
    // and only the count of its side moves on (the left writes land on rows already read).
    // A missing rank (the largest u32) is below no cut; it goes left when it is the key that
    // goes left (kMissing - 1 is no row's rank).
    const u32 cut = best.key, missing_key = best.missing_left ? kMissing : kMissing - 1;
    for (i64 k = start; k < end; ++k) {
      const i32 row = samples_[static_cast<size_t>(k)];
      const u32 key = column[k - start];
      const u32 left = (key < cut ? 1u : 0u) | (key == missing_key ? 1u : 0u);
      const u32 item = packed ? packed_[static_cast<size_t>(k)] : 0u;
      if (packed) packed_[static_cast<size_t>(out)] = item;
      samples_[static_cast<size_t>(out)] = row;
      right_rows[n_right] = static_cast<u32>(row);
      right_items[n_right] = item;
      out += left;
      n_right += left ^ 1u;
    }
    for (i64 j = 0; j < n_right; ++j) {
      samples_[static_cast<size_t>(out + j)] = static_cast<i32>(right_rows[j]);
      if (packed) packed_[static_cast<size_t>(out + j)] = right_items[j];
    }
    return out;
  }

  // The list of feature f at the node starting at `start` (of the subtree whose lists are built).
  u64 *list_of(i64 f, i64 start) { return lists_.data() + f * list_rows_ + (start - list_start_); }

  // At the root of a small two-class subtree, [start, end): each feature's rows sorted by rank,
  // the missing ones last, each entry (rank << 32) | (row's place in the subtree << packed bits)
  // | packed weight and class. Splits then partition the lists stably (partition_lists), so that
  // every node's rows lie sorted in each list. The cuts are scanned in the order of ranks with
  // exact integer sums, whatever the order of rows of one rank, as in try_two_classes.
  void build_lists(i64 start, i64 end) {
    const i64 m = end - start;
    list_start_ = start;
    list_rows_ = m;
    const auto size = static_cast<size_t>(n_features_ * m);
    if (lists_.capacity() < size) lists_.reserve(size);
    lists_.resize(size);
    if (list_right_.size() < static_cast<size_t>(m)) list_right_.resize(static_cast<size_t>(m));
    if (goes_left_.size() < static_cast<size_t>(m)) goes_left_.resize(static_cast<size_t>(m));
    const i32 *rows = samples_.data() + start;
    const u32 *packed = packed_.data() + start;
    for (i64 f = 0; f < n_features_; ++f) {
      const u32 *rank = ranked_.rank.data() + f * n_rows_;
      const i64 ahead = std::min(m, kGatherAhead);
      for (i64 k = 0; k < ahead; ++k) prefetch_rank(rank, rows[k]);
      keys_.clear();
      i64 n_missing = 0;
      u64 *missing = list_right_.data();
      u32 lo = kMissing, hi = 0;
      for (i64 k = 0; k < m; ++k) {
        if (k + kGatherAhead < m) prefetch_rank(rank, rows[k + kGatherAhead]);
        const u32 key = rank[rows[k]];
        const u64 entry = (static_cast<u64>(key) << 32) | (static_cast<u32>(k) << packed_bits_) | packed[k];
        if (key == kMissing) {
          missing[n_missing++] = entry;
          continue;
        }
        lo = std::min(lo, key);
        hi = std::max(hi, key);
        keys_.push_back(entry);
      }
      if (!keys_.empty()) sort_keys(lo, hi);
      u64 *list = lists_.data() + f * m;
      std::copy(keys_.begin(), keys_.end(), list);
      std::copy_n(missing, n_missing, list + keys_.size());
    }
  }

  // Splits the node's rows in every list, stably: the lists of its children stay sorted. A list
  // of one rank throughout is left as it is (any part of it is of that one rank). Returns where
  // the right child's rows begin.
  i64 partition_lists(i64 start, i64 end, const Split &best) {
    const i64 m = end - start;
    const int shift = packed_bits_;
    unsigned char *left = goes_left_.data();
    const u64 *chosen = list_of(best.feature, start);
    const u32 cut = best.key, missing_side = best.missing_left ? 1u : 0u;
    i64 n_left = 0;
    for (i64 q = 0; q < m; ++q) {
      const u64 entry = chosen[q];
      const auto key = static_cast<u32>(entry >> 32);
      const u32 missing = key == kMissing ? 1u : 0u;
      const u32 l = (missing & missing_side) | ((missing ^ 1u) & (key < cut ? 1u : 0u));
      left[static_cast<u32>(entry) >> shift] = static_cast<unsigned char>(l);
      n_left += l;
    }
    u64 *right = list_right_.data();
    for (i64 f = 0; f < n_features_; ++f) {
      u64 *list = list_of(f, start);
      if ((list[0] >> 32) == (list[m - 1] >> 32)) continue;
      i64 out = 0, n_right = 0;
      for (i64 q = 0; q < m; ++q) {
        const u64 entry = list[q];
        const u32 l = left[static_cast<u32>(entry) >> shift];
        list[out] = entry;
        right[n_right] = entry;
        out += l;
        n_right += l ^ 1u;
      }
      std::copy_n(right, n_right, list + out);
    }
    return start + n_left;
  }

  const Ranked &ranked_;
  const Problem &pb_;
  i64 n_rows_, n_features_;
  const ForestSettings &s_;
  // The buffers that span the tree's rows are mapped pages (see PagedVector).
  PagedVector<i32> samples_;
  PagedVector<double> weight_;
  std::vector<double> pool_, missing_, present_, left_, side_, with_missing_;
  std::vector<i64> features_, counts_;
  PagedVector<u64> keys_, tmp_;
  PagedVector<u32> packed_;
  // 32-bit sort keys and their spare buffer (also where partition keeps the right rows), and
  // the digit counts of their radix sort.
  PagedVector<u32> keys32_, tmp32_;
  std::vector<u32> hist_;
  // Of each group of a bounded scan's keys: its class weights (class 1's in the high half),
  // the bound of its cuts' scores, and where its next key goes and whether it is kept; a
  // group's keys as they are sorted.
  std::vector<u64> group_weight_;
  std::vector<double> group_bound_;
  std::vector<u32> group_place_, group_run_;
  std::vector<unsigned char> group_kept_;
  // Bits of the largest packed weight and class of the tree's rows, and the class weights of
  // each packed item up to it (a look-up in cache costs less than the shifts that make them).
  int packed_bits_ = 0;
  std::vector<u64> class_weight_;
  // The rank column of the feature tried next at the node, read ahead (null: none).
  const u32 *ahead_ = nullptr;
  // The gathered columns of the feature tried at a node and of the best one so far (see gather).
  PagedVector<u32> columns_;
  // The ranks of a node's first drawn features, read at once (see stage_ranks).
  PagedVector<u32> staged_;
  // Rows and class weights of every rank of a node's span (whole numbers below 2^32: the
  // weights of a tree sum to its rows).
  struct Bucket {
    u32 rows = 0;
    u32 weight[2] = {0, 0};
  };
  std::vector<Bucket> buckets_;
  bool has_missing_ = false;
  // The tree's cuts between present ranks, whose thresholds set_thresholds takes.
  struct Cut {
    i64 node;
    u32 below, key;
  };
  std::vector<Cut> cuts_;
  // The sorted lists of the small subtree being grown (see build_lists), the rows they span,
  // the right rows of a list's split and which side each of the subtree's rows takes.
  PagedVector<u64> lists_, list_right_;
  std::vector<unsigned char> goes_left_;
  i64 list_start_ = 0, list_rows_ = 0;
  // Nodes of the last tree this builder grew.
  i64 nodes_ = 0;
  // The crew that helps this builder's trees (null: none).
  Crew *crew_ = nullptr;
  // The call's watch for a signal (null: none).
  Interruption *stop_ = nullptr;
  // The builder whose node is being tried: this one, or the one a crew item is of.
  const TreeBuilder *node_ = this;
};

}  // namespace

namespace {

// What every tree of a forest reads: the checked targets, the entropy table and the ranked
// features.
struct Prepared {
  std::vector<i32> label;
  std::vector<double> xlogx;
  Problem pb;
  Ranked ranked;
};

Prepared prepare(const float *x, i64 n_rows, i64 n_features, const double *y, i64 n_classes,
                 const ForestSettings &settings, int n_threads, Interruption &stop) {
  require(n_rows > 0, "cannot fit a forest on no rows");
  require(n_rows < std::numeric_limits<i32>::max(), "too many rows to fit a forest on");
  require(n_features > 0, "cannot fit a forest on rows without columns");
  require(settings.n_trees > 0, "n_trees must be positive, got " + std::to_string(settings.n_trees));
  require(settings.max_features >= 1 && settings.max_features <= n_features,
          "max_features must lie in 1 .. " + std::to_string(n_features) + ", got " + std::to_string(settings.max_features));
  require(settings.min_samples_leaf >= 1,
          "min_samples_leaf must be positive, got " + std::to_string(settings.min_samples_leaf));
  require(n_classes >= 0, "n_classes cannot be negative");
  require(n_classes > 0 || settings.criterion == Criterion::kSquaredError,
          "a regression forest needs the squared-error criterion");
  require(n_classes == 0 || settings.criterion != Criterion::kSquaredError,
          "a classification forest needs the Gini or entropy criterion");
  team_size(n_threads, 1, 0.0);
  Prepared p;
  // The labels are checked, and the x log x table made, in blocks on the team the work takes:
  // on one thread they took 0.6 ms at 160,000 rows, a tenth of the ranking at 8 threads. A
  // failed check is found again in order, so that the message names the first row that fails.
  const bool entropy = settings.criterion == Criterion::kEntropy;
  if (n_classes > 0) p.label.resize(static_cast<size_t>(n_rows));
  if (entropy) p.xlogx.resize(static_cast<size_t>(n_rows + 1), 0.0);
  auto fails = [&](i64 i) {
    const double c = y[i];
    return n_classes > 0 ? !(c >= 0 && c < static_cast<double>(n_classes) && c == std::floor(c)) : !std::isfinite(c);
  };
  const i64 n_blocks = (n_rows + kRankBlock - 1) / kRankBlock;
  int failed = 0;
#pragma omp parallel for num_threads(team_size(n_threads, n_blocks, static_cast<double>(n_rows) * (entropy ? 24.0 : 2.0))) \
    schedule(static) reduction(| : failed)
  for (i64 b = 0; b < n_blocks; ++b) {
    const i64 begin = b * kRankBlock, end = std::min(n_rows, begin + kRankBlock);
    for (i64 i = begin; i < end; ++i) {
      const int bad = fails(i) ? 1 : 0;
      failed |= bad;
      if (n_classes > 0) p.label[static_cast<size_t>(i)] = bad != 0 ? 0 : static_cast<i32>(y[i]);
    }
    // The block's entries of the table are one past its rows' (entry 0 stays 0).
    if (entropy)
      for (i64 w = begin + 1; w <= end; ++w)
        p.xlogx[static_cast<size_t>(w)] = static_cast<double>(w) * std::log(static_cast<double>(w));
  }
  if (failed != 0) {
    // The messages are built only for the row that fails: built for every row, they took
    // longer than the checks.
    i64 i = 0;
    while (!fails(i)) ++i;
    if (n_classes > 0)
      throw std::invalid_argument("class codes must be whole numbers from 0 to " + std::to_string(n_classes - 1) +
                                  ", got " + std::to_string(y[i]) + " at row " + std::to_string(i));
    throw std::invalid_argument("the target must be finite, got " + std::to_string(y[i]) + " at row " +
                                std::to_string(i));
  }
  p.pb = Problem{settings.criterion, n_classes, n_classes > 0 ? n_classes : 3, p.label.data(), y, p.xlogx.data()};
  p.ranked = rank_features(x, n_rows, n_features, n_threads, stop);
  add_rows_major(p.ranked, n_rows, n_features, n_threads);
  return p;
}

// Takes the oldest of the grown trees waiting for their walk into `walk` (see fit_forest and
// forest_path_gains), when one waits and, if `only_over_budget`, the waiting take more than
// kWalksBytes. The caller holds the lock of `waiting`.
template <class Walk>
bool take_oldest_walk(std::vector<Walk> &waiting, size_t &waiting_bytes, Walk &walk, bool only_over_budget) {
  if (waiting.empty() || (only_over_budget && waiting_bytes <= kWalksBytes)) return false;
  auto oldest = std::min_element(waiting.begin(), waiting.end(), [](const Walk &a, const Walk &b) { return a.t < b.t; });
  walk = std::move(*oldest);
  waiting.erase(oldest);
  waiting_bytes -= walk.bytes;
  return true;
}

// Fits tree t with `builder`, its crew open to helpers while it grows; `out_of_bag` as for
// TreeBuilder::fit.
FittedTree grow(TreeBuilder &builder, Crew &crew, i64 t, PagedVector<i32> *out_of_bag = nullptr) {
  struct Closer {
    Crew &crew;
    ~Closer() { crew.open.store(false, std::memory_order_release); }
  } closer{crew};
  crew.open.store(true, std::memory_order_release);
  return builder.fit(t, out_of_bag);
}

// A thread with no tree left to grow joins the crew of the growing tree with the fewest
// helpers until that tree is grown; false when no tree is growing.
bool help_one(TreeBuilder &builder, std::vector<Crew> &crews, const Crew &mine) {
  Crew *pick = nullptr;
  int fewest = std::numeric_limits<int>::max();
  for (Crew &c : crews) {
    if (&c == &mine || !c.open.load(std::memory_order_acquire)) continue;
    const int helpers = c.helpers.load(std::memory_order_relaxed);
    if (helpers < fewest) {
      fewest = helpers;
      pick = &c;
    }
  }
  if (pick == nullptr) return false;
  pick->helpers.fetch_add(1, std::memory_order_acq_rel);
  builder.help(*pick);
  pick->helpers.fetch_sub(1, std::memory_order_acq_rel);
  return true;
}

// Steps of fitting the whole forest, for team_size.
double forest_work(i64 n_rows, const ForestSettings &settings) {
  const double depth = std::log2(static_cast<double>(n_rows) + 2.0) * 2.0;
  return static_cast<double>(n_rows) * static_cast<double>(settings.n_trees) * depth *
         static_cast<double>(settings.max_features) * 20.0;
}

// Items of work a forest offers its team: its trees, and where threads beyond one a tree can
// help a tree grow (see Crew), the features drawn at each of its nodes.
i64 forest_items(i64 n_classes, const ForestSettings &settings) {
  const bool crews = n_classes == 2 && settings.max_features > 1 && settings.max_features <= kCrewMostItems;
  return settings.n_trees * (crews ? settings.max_features : 1);
}

// The walk arrays of a fitted tree, `value` at every node.
TreeArrays tree_view(const FittedTree &tree, const double *value) {
  TreeArrays view;
  view.size = static_cast<i64>(tree.left.size());
  view.left = {tree.left.data(), 1};
  view.right = {tree.right.data(), 1};
  view.feature = {tree.feature.data(), 1};
  view.threshold = {tree.threshold.data(), 1};
  view.missing_left = {tree.missing_left.data(), 1};
  view.value = {value, 1};
  return view;
}

}  // namespace

FittedForest fit_forest(const float *x, i64 n_rows, i64 n_features, const double *y, i64 n_classes,
                        const ForestSettings &settings, int n_threads) {
  Interruption stop;
  const Prepared prepared = prepare(x, n_rows, n_features, y, n_classes, settings, n_threads, stop);
  const Problem &pb = prepared.pb;
  const Ranked &ranked = prepared.ranked;

  FittedForest forest;
  forest.trees.resize(static_cast<size_t>(settings.n_trees));
  const i64 nv = n_classes > 0 ? n_classes : 1;
  if (settings.oob) {
    forest.oob_sum.assign(static_cast<size_t>(checked_mul(n_rows, nv, "out-of-bag sums")), 0.0);
    forest.oob_count.assign(static_cast<size_t>(n_rows), 0);
  }
  // The rows a tree did not draw walk it; their leaves wait here until every earlier tree's
  // votes are added, so that each row adds its votes in tree order whatever the threads. A
  // forest kept for walks then lets the tree's values go.
  struct Votes {
    PagedVector<i32> rows;
    PagedVector<i32> leaf;
  };
  // A grown tree's out-of-bag rows, one bit a row, wait for a thread that has no tree left to
  // grow, while their bits take at most kWalksBytes: the walks then fill the time in which the
  // last trees grow (30 trees on 8 threads left two threads a whole tree's time to help, which
  // speeds a tree up little), rather than lengthen every thread's share. A forest kept for
  // walks holds a waiting tree's values a little longer: at 2M rows and 30 trees about 30 MB
  // more at its peak, for about 5 % less time. The oldest are walked first, so that the votes
  // are added in order soon.
  struct Walk {
    i64 t = -1;
    std::vector<u64> drawn_not;
    size_t bytes = 0;
  };
  const size_t walk_bytes = static_cast<size_t>((n_rows + 63) / 64) * sizeof(u64);
  std::vector<Walk> deferred;
  size_t deferred_bytes = 0;
  std::atomic<i64> n_deferred{0};
  std::mutex mutex;
  std::vector<Votes> waiting(settings.oob ? static_cast<size_t>(settings.n_trees) : 0);
  std::vector<char> ready(waiting.size(), 0);
  i64 next = 0;
  auto add_votes = [&](i64 t) {
    FittedTree &tree = forest.trees[static_cast<size_t>(t)];
    Votes &votes = waiting[static_cast<size_t>(t)];
    const double *value = tree.value.data();
    for (size_t k = 0; k < votes.rows.size(); ++k) {
      const i64 i = votes.rows[k];
      for (i64 c = 0; c < nv; ++c)
        forest.oob_sum[static_cast<size_t>(i * nv + c)] += value[static_cast<i64>(votes.leaf[k]) * nv + c];
      ++forest.oob_count[static_cast<size_t>(i)];
    }
    votes = Votes{};
    if (settings.walk_only) PagedVector<double>().swap(tree.value);
  };
  auto take_walk = [&](Walk &walk, bool only_over_budget) {
    std::lock_guard<std::mutex> lock(mutex);
    return take_oldest_walk(deferred, deferred_bytes, walk, only_over_budget);
  };
  // A walk under way: its rows, in increasing order as the tree listed them, walk a block at a
  // time, each taken by any thread with no tree left to grow (so that the last trees' walks
  // do not leave the others idle); the thread that walks the last block adds the votes.
  struct Walking {
    i64 t = -1;
    Votes votes;
    std::unique_ptr<PackedTrees> packed;
    size_t n_blocks = 0;
    std::atomic<size_t> next_block{0}, blocks_done{0};
  };
  std::vector<std::shared_ptr<Walking>> walking;
  // n_deferred counts a taken tree until its votes are added, so that no thread leaves before.
  auto finish_walk = [&](Walking &job) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      walking.erase(std::find_if(walking.begin(), walking.end(), [&](const auto &w) { return w.get() == &job; }));
      waiting[static_cast<size_t>(job.t)] = std::move(job.votes);
      ready[static_cast<size_t>(job.t)] = 1;
      while (next < settings.n_trees && ready[static_cast<size_t>(next)]) add_votes(next++);
    }
    n_deferred.fetch_sub(1, std::memory_order_acq_rel);
  };
  // Takes and walks blocks of the job until none is left, looking for a signal at each (a tree's
  // walk of millions of rows takes longer than a Ctrl-C may wait).
  auto walk_blocks = [&](const std::shared_ptr<Walking> &job, std::vector<i64> &block) {
    for (;;) {
      stop.poll();
      const size_t b = job->next_block.fetch_add(1, std::memory_order_relaxed);
      if (b >= job->n_blocks) return;
      const size_t from = b * kWalkBlock, n = std::min(kWalkBlock, job->votes.rows.size() - from);
      block.assign(job->votes.rows.begin() + static_cast<std::ptrdiff_t>(from),
                   job->votes.rows.begin() + static_cast<std::ptrdiff_t>(from + n));
      job->packed->leaves(0, x, block.data(), static_cast<i64>(n), job->votes.leaf.data() + from);
      if (job->blocks_done.fetch_add(1, std::memory_order_acq_rel) + 1 == job->n_blocks) finish_walk(*job);
    }
  };
  // A walk under way with blocks left (null: none).
  auto join_walk = [&]() -> std::shared_ptr<Walking> {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto &job : walking)
      if (job->next_block.load(std::memory_order_relaxed) < job->n_blocks) return job;
    return nullptr;
  };
  // Starts the walk of a waiting tree and takes its blocks.
  auto walk_out_of_bag = [&](Walk &walk, std::vector<i64> &block) {
    auto job = std::make_shared<Walking>();
    job->t = walk.t;
    size_t n_rows_out = 0;
    for (u64 bits : walk.drawn_not) n_rows_out += static_cast<size_t>(std::popcount(bits));
    Votes &votes = job->votes;
    votes.rows.resize(n_rows_out);
    size_t k = 0;
    for (size_t w = 0; w < walk.drawn_not.size(); ++w)
      for (u64 bits = walk.drawn_not[w]; bits != 0; bits &= bits - 1)
        votes.rows[k++] = static_cast<i32>(w * 64 + static_cast<size_t>(std::countr_zero(bits)));
    std::vector<u64>().swap(walk.drawn_not);
    votes.leaf.resize(votes.rows.size());
    job->packed = std::make_unique<PackedTrees>(
        std::vector<TreeArrays>{tree_view(forest.trees[static_cast<size_t>(walk.t)], nullptr)}, n_features, false, 1);
    job->n_blocks = (n_rows_out + kWalkBlock - 1) / kWalkBlock;
    {
      std::lock_guard<std::mutex> lock(mutex);
      walking.push_back(job);
    }
    if (job->n_blocks == 0)
      finish_walk(*job);
    else
      walk_blocks(job, block);
  };
  const i64 items = forest_items(n_classes, settings);
  const bool helping = items > settings.n_trees;
  const int team = team_size(n_threads, items, forest_work(n_rows, settings));
  FirstError error;
  std::atomic<i64> unfinished{settings.n_trees};
  // One crew for each thread's trees (see Crew): a thread with no tree left helps those still
  // growing, so that the last trees do not leave the others idle.
  std::vector<Crew> crews(static_cast<size_t>(team));
  std::atomic<int> seats{0};
#pragma omp parallel num_threads(team)
  {
    TreeBuilder builder(ranked, pb, n_rows, n_features, settings);
    Crew &mine = crews[static_cast<size_t>(seats.fetch_add(1))];
    builder.lead(&mine);
    builder.watch(stop);
    PagedVector<i32> out_of_bag;
    std::vector<i64> walk_rows;
    // No barrier after the loop: a thread that finds no tree left helps those still growing.
#pragma omp for schedule(dynamic, 1) nowait
    for (i64 t = 0; t < settings.n_trees; ++t) {
      error.run([&] {
        FittedTree &tree = forest.trees[static_cast<size_t>(t)];
        tree = grow(builder, mine, t, settings.oob ? &out_of_bag : nullptr);
        if (!settings.oob) return;
        Walk walk{t, std::vector<u64>(walk_bytes / sizeof(u64), 0), walk_bytes};
        for (i32 r : out_of_bag) walk.drawn_not[static_cast<size_t>(r) / 64] |= u64{1} << (r % 64);
        {
          std::lock_guard<std::mutex> lock(mutex);
          deferred_bytes += walk_bytes;
          deferred.push_back(std::move(walk));
          n_deferred.fetch_add(1, std::memory_order_release);
        }
        // Over the budget, the oldest trees are walked now.
        for (;;) {
          Walk oldest;
          if (!take_walk(oldest, true)) break;
          walk_out_of_bag(oldest, walk_rows);
        }
      });
      unfinished.fetch_sub(1, std::memory_order_acq_rel);
    }
    // No tree left to grow: walk the trees waiting for it, and help those still growing, the
    // calling thread looking for a signal until the last is grown and walked.
    PagedVector<i32>().swap(out_of_bag);
    builder.let_go();
    Waiting idle;
    while (!error.failed() && error.run([&] { stop.poll(); })) {
      if (const auto job = join_walk()) {
        error.run([&] { walk_blocks(job, walk_rows); });
        idle.reset();
        continue;
      }
      Walk oldest;
      if (take_walk(oldest, false)) {
        error.run([&] { walk_out_of_bag(oldest, walk_rows); });
        idle.reset();
        continue;
      }
      if (unfinished.load(std::memory_order_acquire) == 0 && n_deferred.load(std::memory_order_acquire) == 0) break;
      if (helping && help_one(builder, crews, mine))
        idle.reset();
      else
        idle.wait();
    }
  }
  error.rethrow();
  return forest;
}

void forest_path_gains(const float *x, i64 n_rows, i64 n_features, const double *y, i64 n_classes,
                       const ForestSettings &settings, const float *score_x, i64 n_score, double *path_sums,
                       double *tree_gains, int n_threads) {
  require(n_score >= 0, "rows to score cannot be negative in number");
  // The rows to score are refused as the rows fitted are (see rank_features), before any write.
  if (any_infinite(score_x, checked_mul(n_score, n_features, "rows to score"), n_threads))
    throw std::invalid_argument(kInfinityMessage);
  Interruption stop;
  const Prepared prepared = prepare(x, n_rows, n_features, y, n_classes, settings, n_threads, stop);
  std::fill(path_sums, path_sums + n_score, 0.0);
  std::fill(tree_gains, tree_gains + checked_mul(settings.n_trees, n_features, "feature gains"), 0.0);
  // A tree's path sums wait here until every earlier tree's are added, so that each row adds
  // them in tree order whatever the threads; then they, and the tree, are let go.
  std::mutex mutex;
  std::vector<PagedVector<double>> waiting(static_cast<size_t>(settings.n_trees));
  std::vector<char> ready(static_cast<size_t>(settings.n_trees), 0);
  i64 next = 0;
  const double work = forest_work(n_rows, settings) + static_cast<double>(n_score) * static_cast<double>(settings.n_trees) *
                                                          std::log2(static_cast<double>(n_rows) + 2.0) * 2.0;
  // Threads beyond one a tree help the trees grow (see Crew).
  const int team = team_size(n_threads, forest_items(n_classes, settings), work);
  FirstError error;
  // One crew for each thread's trees, and the trees not yet grown.
  std::vector<Crew> crews(static_cast<size_t>(team));
  std::atomic<int> seats{0};
  std::atomic<i64> growing{settings.n_trees};
  auto add_sums = [&](i64 t, PagedVector<double> sums) {
    std::lock_guard<std::mutex> lock(mutex);
    waiting[static_cast<size_t>(t)] = std::move(sums);
    ready[static_cast<size_t>(t)] = 1;
    while (next < settings.n_trees && ready[static_cast<size_t>(next)]) {
      PagedVector<double> &add = waiting[static_cast<size_t>(next)];
      for (i64 i = 0; i < n_score; ++i) path_sums[i] += add[static_cast<size_t>(i)];
      PagedVector<double>().swap(add);
      ++next;
    }
  };
  // A grown tree is packed for its walk and waits, while the waiting trees take at most
  // kWalksBytes, for a thread that has no tree left to grow: the walks then fill the time in
  // which the last trees grow, rather than lengthen every thread's share. The oldest are
  // walked first, so that the sums are added in order soon.
  struct Walk {
    i64 t = -1;
    std::unique_ptr<PackedTrees> packed;
    size_t bytes = 0;
  };
  std::vector<Walk> deferred;
  size_t deferred_bytes = 0;
  std::atomic<i64> n_deferred{0};
  auto take_walk = [&](Walk &walk, bool only_over_budget) {
    std::lock_guard<std::mutex> lock(mutex);
    return take_oldest_walk(deferred, deferred_bytes, walk, only_over_budget);
  };
  // n_deferred counts a taken tree until its sums are added, so that no thread leaves before.
  auto walk_rows = [&](Walk &walk) {
    struct Done {
      std::atomic<i64> &n;
      ~Done() { n.fetch_sub(1, std::memory_order_acq_rel); }
    } done{n_deferred};
    PagedVector<double> sums(static_cast<size_t>(n_score));
    walk.packed->path_sums(0, score_x, n_score, sums.data());
    walk.packed.reset();
    add_sums(walk.t, std::move(sums));
  };
#pragma omp parallel num_threads(team)
  {
    TreeBuilder builder(prepared.ranked, prepared.pb, n_rows, n_features, settings);
    Crew &mine = crews[static_cast<size_t>(seats.fetch_add(1))];
    builder.lead(&mine);
    builder.watch(stop);
    PagedVector<i32> leaf;
    PagedVector<i64> rows;
    PagedVector<double> gain;
    // No barrier after the loop: a thread that finds no tree left helps those still growing.
#pragma omp for schedule(dynamic, 1) nowait
    for (i64 t = 0; t < settings.n_trees; ++t) {
      error.run([&] {
        FittedTree tree = grow(builder, mine, t);
        const auto nodes = static_cast<i64>(tree.left.size());
        // Impurity decrease of every split node in units of sample weight; 0 at leaves.
        gain.assign(static_cast<size_t>(nodes), 0.0);
        double *feature_gain = tree_gains + t * n_features;
        for (i64 v = 0; v < nodes; ++v) {
          const i64 l = tree.left[static_cast<size_t>(v)], r = tree.right[static_cast<size_t>(v)];
          if (l == -1) continue;
          const auto &w = tree.weighted_n_node_samples;
          const auto &h = tree.impurity;
          const double g = w[static_cast<size_t>(v)] * h[static_cast<size_t>(v)] -
                           w[static_cast<size_t>(l)] * h[static_cast<size_t>(l)] -
                           w[static_cast<size_t>(r)] * h[static_cast<size_t>(r)];
          gain[static_cast<size_t>(v)] = g;
          feature_gain[tree.feature[static_cast<size_t>(v)]] += g;
        }
        if (n_score == 0) {
          add_sums(t, PagedVector<double>());
          return;
        }
        Walk walk{t, std::make_unique<PackedTrees>(std::vector<TreeArrays>{tree_view(tree, gain.data())}, n_features,
                                                   true, 1),
                  static_cast<size_t>(nodes) * kWalkNodeBytes};
        tree = FittedTree{};
        {
          std::lock_guard<std::mutex> lock(mutex);
          deferred_bytes += walk.bytes;
          deferred.push_back(std::move(walk));
          n_deferred.fetch_add(1, std::memory_order_release);
        }
        // Over the budget, the oldest trees are walked now.
        for (;;) {
          Walk oldest;
          if (!take_walk(oldest, true)) break;
          walk_rows(oldest);
        }
      });
      growing.fetch_sub(1, std::memory_order_acq_rel);
    }
    // No tree left to grow: walk the trees waiting for it, and help those still growing.
    builder.let_go();
    PagedVector<double>().swap(gain);
    Waiting idle;
    while (!error.failed() && error.run([&] { stop.poll(); })) {
      Walk oldest;
      if (take_walk(oldest, false)) {
        error.run([&] { walk_rows(oldest); });
        idle.reset();
        continue;
      }
      if (growing.load(std::memory_order_acquire) == 0 && n_deferred.load(std::memory_order_acquire) == 0) break;
      if (help_one(builder, crews, mine))
        idle.reset();
      else
        idle.wait();
    }
  }
  error.rethrow();
}

}  // namespace quorlin::trees
