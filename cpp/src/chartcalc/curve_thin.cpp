#include "quorlin/chartcalc/curve_thin.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "quorlin/common.hpp"
#include "quorlin/interrupt.hpp"

namespace quorlin::chartcalc {

namespace {

constexpr double kKeep = std::numeric_limits<double>::infinity();

// A binary min-heap of point positions keyed by their triangle areas (ties: smaller position
// first), which knows where each point sits so that a point's key can change in place. Keys
// live in the entries, so that sifting reads contiguous memory.
class AreaHeap {
 public:
  AreaHeap(const std::vector<double> &area, const std::vector<i64> &members, std::size_t n) : slot_(n, -1) {
    heap_.reserve(members.size());
    for (const i64 p : members) {
      slot_[p] = static_cast<i64>(heap_.size());
      heap_.push_back(Entry{area[p], p});
    }
    for (std::size_t s = heap_.size() / 2; s-- > 0;) sift_down(s);
  }
  bool empty() const { return heap_.empty(); }
  i64 top() const { return heap_.front().point; }
  void pop() {
    slot_[heap_.front().point] = -1;
    heap_.front() = heap_.back();
    heap_.pop_back();
    if (!heap_.empty()) sift_down(0);
  }
  // Member p's key becomes `key`.
  void update(i64 p, double key) {
    const std::size_t s = static_cast<std::size_t>(slot_[p]);
    const double old = heap_[s].area;
    heap_[s].area = key;
    if (key < old) {
      sift_up(s);
    } else {
      sift_down(s);
    }
  }

 private:
  struct Entry {
    double area;
    i64 point;
  };
  static bool less(const Entry &a, const Entry &b) { return a.area < b.area || (a.area == b.area && a.point < b.point); }
  void place(std::size_t s, const Entry &e) {
    heap_[s] = e;
    slot_[e.point] = static_cast<i64>(s);
  }
  void sift_up(std::size_t s) {
    const Entry e = heap_[s];
    while (s > 0) {
      const std::size_t parent = (s - 1) / 2;
      if (!less(e, heap_[parent])) break;
      place(s, heap_[parent]);
      s = parent;
    }
    place(s, e);
  }
  void sift_down(std::size_t s) {
    const Entry e = heap_[s];
    const std::size_t size = heap_.size();
    for (;;) {
      std::size_t child = 2 * s + 1;
      if (child >= size) break;
      if (child + 1 < size && less(heap_[child + 1], heap_[child])) ++child;
      if (!less(heap_[child], e)) break;
      place(s, heap_[child]);
      s = child;
    }
    place(s, e);
  }

  std::vector<Entry> heap_;
  std::vector<i64> slot_;
};

}  // namespace

std::vector<i64> thin_curve(const double *x, i64 x_stride, const double *y, i64 y_stride, i64 n, i64 max_points,
                            bool step_end) {
  require(n >= 0, "thin_curve: the number of points must not be negative");
  require(max_points >= 2, "thin_curve: max_points must be at least 2, got " + std::to_string(max_points));
  std::vector<i64> kept;
  if (n <= max_points) {
    kept.resize(static_cast<std::size_t>(n));
    std::iota(kept.begin(), kept.end(), i64{0});
    return kept;
  }
  require_allocatable(n, 4 * sizeof(double) + 4 * sizeof(i64), "thin_curve");

  // Both axes scaled to their finite range (a flat axis keeps its units), so that areas
  // compare as the chart box shows them.
  double x_low = kKeep, x_high = -kKeep, y_low = kKeep, y_high = -kKeep;
  for (i64 i = 0; i < n; ++i) {
    const double a = x[i * x_stride], b = y[i * y_stride];
    if (std::isfinite(a) && std::isfinite(b)) {
      x_low = std::min(x_low, a);
      x_high = std::max(x_high, a);
      y_low = std::min(y_low, b);
      y_high = std::max(y_high, b);
    }
  }
  const double x_span = x_high > x_low ? x_high - x_low : 1.0;
  const double y_span = y_high > y_low ? y_high - y_low : 1.0;
  std::vector<double> u(static_cast<std::size_t>(n)), v(static_cast<std::size_t>(n));
  for (i64 i = 0; i < n; ++i) {
    const double a = x[i * x_stride], b = y[i * y_stride];
    const bool finite = std::isfinite(a) && std::isfinite(b);
    u[i] = finite ? (a - x_low) / x_span : std::numeric_limits<double>::quiet_NaN();
    v[i] = finite ? (b - y_low) / y_span : std::numeric_limits<double>::quiet_NaN();
  }
  // The area that dropping b (between a and c) changes: twice the triangle of a straight-line
  // curve; for steps at the end of each interval, b's rise times the width it held. A missing
  // coordinate makes it NaN, and such a point stays.
  auto cost = [&](i64 a, i64 b, i64 c) {
    const double area = step_end ? std::fabs(v[b] - v[a]) * std::fabs(u[c] - u[b])
                                 : std::fabs((u[a] - u[b]) * (v[c] - v[b]) - (u[c] - u[b]) * (v[a] - v[b]));
    return std::isnan(area) ? kKeep : area;
  };

  std::vector<i64> prev(static_cast<std::size_t>(n)), next(static_cast<std::size_t>(n));
  std::vector<double> area(static_cast<std::size_t>(n), kKeep);
  std::vector<i64> interior;
  interior.reserve(static_cast<std::size_t>(n - 2));
  for (i64 i = 0; i < n; ++i) {
    prev[i] = i - 1;
    next[i] = i + 1;
    if (i > 0 && i + 1 < n) {
      area[i] = cost(i - 1, i, i + 1);
      if (area[i] < kKeep) interior.push_back(i);
    }
  }
  AreaHeap heap(area, interior, static_cast<std::size_t>(n));
  interior = std::vector<i64>();
  i64 remaining = n;
  Interruption stop;
  i64 until_poll = 0;
  while (remaining > max_points && !heap.empty()) {
    if (--until_poll < 0) {
      stop.poll();
      until_poll = 4096;
    }
    const i64 p = heap.top();
    if (area[p] == kKeep) break;
    heap.pop();
    const i64 before = prev[p], after = next[p];
    next[before] = after;
    prev[after] = before;
    --remaining;
    // The neighbours' triangles now span the gap; the curve's ends and kept points never move.
    for (const i64 q : {before, after}) {
      if (q == 0 || q == n - 1 || area[q] == kKeep) continue;
      area[q] = cost(prev[q], q, next[q]);
      heap.update(q, area[q]);
    }
  }
  kept.reserve(static_cast<std::size_t>(remaining));
  for (i64 i = 0; i < n; i = next[i]) kept.push_back(i);
  return kept;
}

}  // namespace quorlin::chartcalc
