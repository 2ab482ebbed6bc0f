#include "quorlin/stats/association.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorlin/common.hpp"
#include "quorlin/numpy_sum.hpp"
#include "quorlin/interrupt.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::stats {
namespace {

// Ascending order with every NaN after every number and NaNs equal to each other;
// -0.0 and 0.0 are equal. This is the order (and the equality) of a stable NumPy sort.
inline bool value_less(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

struct ColumnInfo {
  std::vector<std::int32_t> order;        // stable ascending order of the rows
  std::vector<std::int32_t> sorted_code;  // per row: index of its value among the sorted distinct values
  std::vector<std::int64_t> group_start;  // per sorted distinct value: number of smaller entries
  std::vector<std::int64_t> group_size;
  std::vector<std::int32_t> fa_code;      // per row: code of its value in first-appearance order
  std::vector<std::int64_t> fa_count;     // per first-appearance code: occurrences
  std::int64_t k = 0;                     // number of distinct values
  bool has_nan = false;
  double entropy = 0.0;                   // natural-log entropy of the relative frequencies
  double tie_denominator = 0.0;           // sum over rows of l * (n - l), l the "max" rank
};

void describe_column(const double *x, std::int64_t n, ColumnInfo &info) {
  info.order.resize(n);
  std::iota(info.order.begin(), info.order.end(), 0);
  std::stable_sort(info.order.begin(), info.order.end(),
                   [x](std::int32_t i, std::int32_t j) { return value_less(x[i], x[j]); });
  info.sorted_code.assign(n, 0);
  std::vector<std::int32_t> group_first;  // smallest row index of each group (stable sort: its first)
  for (std::int64_t p = 0; p < n; ++p) {
    const std::int32_t row = info.order[p];
    if (p == 0 || value_less(x[info.order[p - 1]], x[row])) {
      info.group_start.push_back(p);
      info.group_size.push_back(0);
      group_first.push_back(row);
    }
    info.sorted_code[row] = static_cast<std::int32_t>(info.group_start.size() - 1);
    ++info.group_size.back();
    if (std::isnan(x[row])) info.has_nan = true;
  }
  info.k = static_cast<std::int64_t>(info.group_start.size());

  std::vector<std::int32_t> by_first(info.k);
  std::iota(by_first.begin(), by_first.end(), 0);
  std::sort(by_first.begin(), by_first.end(),
            [&](std::int32_t a, std::int32_t b) { return group_first[a] < group_first[b]; });
  std::vector<std::int32_t> fa_of_group(info.k);
  info.fa_count.resize(info.k);
  for (std::int64_t r = 0; r < info.k; ++r) {
    fa_of_group[by_first[r]] = static_cast<std::int32_t>(r);
    info.fa_count[r] = info.group_size[by_first[r]];
  }
  info.fa_code.resize(n);
  for (std::int64_t i = 0; i < n; ++i) info.fa_code[i] = fa_of_group[info.sorted_code[i]];

  // Relative frequencies, normalised once more as the entropy routine of SciPy does.
  std::vector<double> p(info.k);
  for (std::int64_t r = 0; r < info.k; ++r) p[r] = static_cast<double>(info.fa_count[r]) / static_cast<double>(n);
  const double total = numpy_sum(p);
  for (std::int64_t r = 0; r < info.k; ++r) {
    const double q = p[r] / total;
    p[r] = q > 0.0 ? -q * std::log(q) : 0.0;
  }
  info.entropy = numpy_sum(p);

  // Up to n^3 / 4: past the int64 range from about three million rows.
  unsigned __int128 tie_sum = 0;
  for (std::int64_t g = 0; g < info.k; ++g) {
    const std::int64_t l = info.group_start[g] + info.group_size[g];
    tie_sum += static_cast<unsigned __int128>(info.group_size[g]) * static_cast<unsigned __int128>(l) *
               static_cast<unsigned __int128>(n - l);
  }
  info.tie_denominator = static_cast<double>(tie_sum);
}

// xi correlation of y on x (the statistic only).
double xi_statistic(const ColumnInfo &x, const ColumnInfo &y, std::int64_t n) {
  if (y.has_nan) return std::numeric_limits<double>::quiet_NaN();
  std::vector<std::int64_t> seen(y.k, 0);
  double s = 0.0;
  std::int64_t previous = 0;
  for (std::int64_t p = 0; p < n; ++p) {
    const std::int32_t code = y.sorted_code[x.order[p]];
    // Ordinal rank: entries below the value, plus its occurrence count so far.
    const std::int64_t rank = y.group_start[code] + (++seen[code]);
    if (p > 0) s += static_cast<double>(std::llabs(rank - previous));
    previous = rank;
  }
  const bool ties = y.k < n;
  if (!ties) return 1.0 - 3.0 * s / static_cast<double>(n * n - 1);
  return 1.0 - static_cast<double>(n) * s / (2.0 * y.tie_denominator);
}

inline double round_unit(double v, bool allow_zero, std::int64_t &flag) {
  flag = kNotRounded;
  if (allow_zero && v >= -kPrecision && v < 0.0) {
    flag = kRoundedToZero;
    return 0.0;
  }
  if (v > 1.0 && v <= 1.0 + kPrecision) {
    flag = kRoundedToOne;
    return 1.0;
  }
  return v;
}

// Symmetric uncertainty coefficient; the joint counts give both conditional entropies.
double symmetric_theil(const ColumnInfo &x, const ColumnInfo &y, std::int64_t n, double *raw,
                       std::int64_t *flag) {
  std::vector<std::int64_t> pair_count;
  std::vector<std::int32_t> pair_x, pair_y;
  const std::int64_t cells = x.k * y.k;
  auto note = [&](std::int32_t a, std::int32_t b) {
    pair_count.push_back(0);
    pair_x.push_back(a);
    pair_y.push_back(b);
    return static_cast<std::int32_t>(pair_count.size() - 1);
  };
  if (cells <= std::max<std::int64_t>(8 * n, 1 << 16)) {
    std::vector<std::int32_t> slot(cells, -1);
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int32_t a = x.fa_code[i], b = y.fa_code[i];
      std::int32_t &s = slot[static_cast<std::int64_t>(a) * y.k + b];
      if (s < 0) s = note(a, b);
      ++pair_count[s];
    }
  } else {
    std::unordered_map<std::int64_t, std::int32_t> slot;
    slot.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int32_t a = x.fa_code[i], b = y.fa_code[i];
      auto it = slot.try_emplace(static_cast<std::int64_t>(a) * y.k + b, -1).first;
      if (it->second < 0) it->second = note(a, b);
      ++pair_count[it->second];
    }
  }
  // Terms in first-appearance order of the pairs, summed in that order.
  const double total = static_cast<double>(n);
  double h_x_given_y = 0.0, h_y_given_x = 0.0;
  for (std::size_t s = 0; s < pair_count.size(); ++s) {
    const double p_xy = static_cast<double>(pair_count[s]) / total;
    const double p_x = static_cast<double>(x.fa_count[pair_x[s]]) / total;
    const double p_y = static_cast<double>(y.fa_count[pair_y[s]]) / total;
    h_x_given_y += p_xy * std::log(p_y / p_xy);
    h_y_given_x += p_xy * std::log(p_x / p_xy);
  }
  auto theil = [&](double h, double h_cond, double *raw_out, std::int64_t *flag_out) {
    *flag_out = kNotRounded;
    if (h == 0.0) {
      *raw_out = 1.0;
      return 1.0;
    }
    const double u = (h - h_cond) / h;
    *raw_out = u;
    return round_unit(u, true, *flag_out);
  };
  const double u_xy = theil(x.entropy, h_x_given_y, raw, flag);
  const double u_yx = theil(y.entropy, h_y_given_x, raw + 1, flag + 1);
  return (x.entropy * u_xy + y.entropy * u_yx) / (x.entropy + y.entropy);
}

double correlation_ratio(const std::int64_t *cat, const double *meas, std::int64_t n,
                         double *raw, std::int64_t *flag) {
  std::int64_t k = 0;
  for (std::int64_t i = 0; i < n; ++i) k = std::max(k, cat[i] + 1);
  std::vector<double> count(k, 0.0), sum(k, 0.0);
  for (std::int64_t i = 0; i < n; ++i) {
    if (cat[i] < 0) continue;
    count[cat[i]] += 1.0;
    sum[cat[i]] += meas[i];
  }
  std::vector<double> mean(k), term(k);
  for (std::int64_t c = 0; c < k; ++c) {
    mean[c] = sum[c] / count[c];
    term[c] = mean[c] * count[c];
  }
  const double overall = numpy_sum(term) / numpy_sum(count);
  for (std::int64_t c = 0; c < k; ++c) {
    const double d = mean[c] - overall;
    term[c] = count[c] * (d * d);
  }
  const double numerator = numpy_sum(term);
  // The spread is that of the rows with a category, the rows the means are taken over.
  std::vector<double> spread;
  spread.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    if (cat[i] < 0) continue;
    const double d = meas[i] - overall;
    spread.push_back(d * d);
  }
  const double denominator = numpy_sum(spread);
  if (numerator == 0.0) {
    raw[0] = 0.0;
    return 0.0;
  }
  const double eta = std::sqrt(numerator / denominator);
  raw[0] = eta;
  return round_unit(eta, false, flag[0]);
}

}  // namespace

void association_pairs(const double *F, std::int64_t kf, const std::int64_t *C, std::int64_t kc,
                       std::int64_t n, const std::int64_t *pairs, std::int64_t m, double *value,
                       double *raw, std::int64_t *flag, int n_threads) {
  require(kf >= 0 && kc >= 0 && n >= 0 && m >= 0, "association_pairs: negative sizes");
  require(n < std::numeric_limits<std::int32_t>::max(), "association_pairs: too many rows");
  std::vector<char> need(kf, 0);
  for (std::int64_t p = 0; p < m; ++p) {
    const std::int64_t kind = pairs[3 * p], a = pairs[3 * p + 1], b = pairs[3 * p + 2];
    if (kind == kXi || kind == kTheilU) {
      require(a >= 0 && a < kf && b >= 0 && b < kf, "association_pairs: float column index out of range");
      need[a] = need[b] = 1;
    } else if (kind == kCorrRatio) {
      require(a >= 0 && a < kc, "association_pairs: code column index out of range");
      require(b >= 0 && b < kf, "association_pairs: float column index out of range");
    } else {
      require(false, "association_pairs: pair kind must be 0 (xi), 1 (Theil's U) or 2 (correlation ratio)");
    }
  }
  for (std::int64_t i = 0; i < kc * n; ++i)
    require(C[i] >= -1 && C[i] < n, "association_pairs: factor codes must lie in [-1, n)");

  // Sorting a column costs about n log n steps, a pair about n.
  const double rows = static_cast<double>(n), log_rows = std::log2(rows + 2.0);
  std::vector<ColumnInfo> info(kf);
  Interruption stop;
  FirstError error;
  const int column_team = team_size(n_threads, kf, static_cast<double>(kf) * rows * log_rows);
#pragma omp parallel for schedule(dynamic, 1) num_threads(column_team)
  for (std::int64_t c = 0; c < kf; ++c)
    if (need[c]) error.run([&] { describe_column(F + c * n, n, info[c]); });
  error.rethrow();

  const int pair_team = team_size(n_threads, m, static_cast<double>(m) * rows * 4.0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(pair_team)
  for (std::int64_t p = 0; p < m; ++p) error.run([&] {
    stop.poll();
    const std::int64_t kind = pairs[3 * p], a = pairs[3 * p + 1], b = pairs[3 * p + 2];
    raw[2 * p] = raw[2 * p + 1] = std::numeric_limits<double>::quiet_NaN();
    flag[2 * p] = flag[2 * p + 1] = kNotRounded;
    if (kind == kXi) {
      value[p] = xi_statistic(info[a], info[b], n);
    } else if (kind == kTheilU) {
      value[p] = symmetric_theil(info[a], info[b], n, raw + 2 * p, flag + 2 * p);
    } else {
      value[p] = correlation_ratio(C + a * n, F + b * n, n, raw + 2 * p, flag + 2 * p);
    }
  });
  error.rethrow();
}

}  // namespace quorlin::stats
