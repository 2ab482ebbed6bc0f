// Thinning of a drawn curve: the points that keep its shape, within a budget of points.
#pragma once
#include <cstdint>
#include <vector>

namespace quorlin::chartcalc {

// Ascending positions of at most `max_points` of the n points (x[i], y[i]) of a curve drawn in
// position order (columns read with their own strides, in elements). While more than
// `max_points` remain, the interior point whose dropping changes the area under the drawn curve
// least is dropped (ties: the smaller position first): for a straight-line curve the area of
// its triangle with its two remaining neighbours, for steps at the end of each interval
// (`step_end`: a point's value holds until the next point) its rise times the width it holds.
// Areas are measured with both axes scaled to the range of their finite values, the shape a
// chart box shows. The two end points, points with a missing or infinite coordinate and their
// neighbours (the ends of each drawn piece) always stay, so they alone can exceed the budget. A
// curve of at most `max_points` points is kept whole.
std::vector<std::int64_t> thin_curve(const double *x, std::int64_t x_stride, const double *y, std::int64_t y_stride,
                                     std::int64_t n, std::int64_t max_points, bool step_end);

}  // namespace quorlin::chartcalc
