// Stratified picks of the chart samplers: equal-count strata along one column, evenly spaced
// picks along another column inside each stratum.
#pragma once
#include <cstdint>
#include <vector>

namespace quorlin::chartcalc {

// Row positions picked from n rows (columns read with their own strides, in elements): the
// rows in ascending order of `first` are cut into `bins` strata of n / bins rows (the last
// takes the remainder); inside a stratum of m rows, in ascending order of `second`, the rows
// at (2k + 1) * ((m / per_bin) / 2) for k = 0 .. per_bin - 1 are picked. Stratum by stratum,
// in pick order. Missing values (NaN) sort after every number; equal keys keep their order of
// position (both sorts are stable).
template <class T>
std::vector<std::int64_t> stratified_picks(const T *first, std::int64_t first_stride, const T *second,
                                           std::int64_t second_stride, std::int64_t n, std::int64_t bins,
                                           std::int64_t per_bin);

}  // namespace quorlin::chartcalc
