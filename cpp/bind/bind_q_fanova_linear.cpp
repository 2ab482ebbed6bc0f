// Unwrapping of trees with linear leaves (quorlin.testsuite.interpret.fanova.tree_linear): the
// soft-split terms of neural trees.
#include <string>
#include <vector>

#include "numpy.hpp"
#include "quorlin/buffer.hpp"
#include "quorlin/common.hpp"
#include "quorlin/fanova/soft_split.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using i64 = std::int64_t;
using quorlin::require;
namespace fa = quorlin::fanova;

namespace {
template <class T>
using In1 = qbind::In<T, 1>;
template <class T>
using In2 = qbind::In<T, 2>;
}  // namespace

QBIND_QUORLIN(bind_fanova_linear) {
  // The segments of a gate group are blended by weights w_i. With weights 0.25 and 0.75,
  // coefficients 2 and 4 for x_a = 10 and d_a = 1, the first part is (0.5 + 3) * 10 = 35;
  // intercepts 1 and 2 with d_0 = 1 add 0.25 + 1.5 = 1.75.
  m.def(
      "fanova_soft_split_terms",
      [](In2<double> x, In1<i64> gate_column, In1<double> temperature, In1<i64> segment_offsets, In1<double> lower,
         In1<double> upper, In2<double> coef, In1<double> intercept, In1<i64> term_group, In1<i64> term_a,
         In1<i64> term_b, In2<double> divisor, In1<i64> term_output, i64 n_outputs, int n_threads) {
        // Three counts rule the checks: g gate groups, s segments and t terms. Each is read from
        // one array, and the others of its kind must match it.
        const size_t g = gate_column.shape(0);
        require(temperature.shape(0) == g, "temperature needs one entry per gate group");
        // Offsets 0, 3, 5 describe two groups, with segments 0 to 2 and segments 3 and 4.
        require(segment_offsets.shape(0) == g + 1, "segment_offsets needs one entry per gate group plus one");
        const size_t s = coef.shape(0);
        require(lower.shape(0) == s && upper.shape(0) == s && intercept.shape(0) == s,
                "lower, upper and intercept need one entry per segment");
        // Each segment has a coefficient for every column of X, and the kernel is told one column
        // count for both matrices.
        require(coef.shape(1) == x.shape(1),
                "X has " + std::to_string(x.shape(1)) + " columns, but the segments have " +
                    std::to_string(coef.shape(1)) + " coefficients");
        const size_t t = term_group.shape(0);
        require(term_a.shape(0) == t && term_b.shape(0) == t && term_output.shape(0) == t && divisor.shape(0) == t,
                "term_a, term_b, divisor and term_output need one entry per term");
        // A term uses three divisors, one for each of its two features and one for the intercept,
        // and the kernel is not told the width.
        require(divisor.shape(1) == 3, "divisor needs three columns");
        // Checked before the product below is formed; zero is allowed and gives an array of n rows
        // and no columns.
        require(n_outputs >= 0, "n_outputs must not be negative");
        const i64 n = static_cast<i64>(x.shape(0));
        fa::SoftSplits split{gate_column.data(), temperature.data(), segment_offsets.data(), static_cast<i64>(g),
                             lower.data(), upper.data(), coef.data(), intercept.data(), static_cast<i64>(s),
                             term_group.data(), term_a.data(), term_b.data(), divisor.data(), term_output.data(),
                             static_cast<i64>(t), n_outputs};
        // The product goes through checked_mul because it sizes the memory the kernel writes: 1000
        // rows and 3 outputs need 3000 sums.
        quorlin::Buffer<double> out(quorlin::checked_mul(n, n_outputs, "the term sums"), "the term sums");
        {
          nb::gil_scoped_release release;
          fa::soft_split_terms(split, x.data(), n, static_cast<i64>(x.shape(1)), out.data(), n_threads);
        }
        // The flat buffer becomes an array with one row per row of X and one column per output,
        // made after the lock is held again.
        return qbind::to_numpy(std::move(out), {qbind::extent(n), qbind::extent(n_outputs)});
      },
      nb::arg("X").noconvert(), nb::arg("gate_column").noconvert(), nb::arg("temperature").noconvert(),
      nb::arg("segment_offsets").noconvert(), nb::arg("lower").noconvert(), nb::arg("upper").noconvert(),
      nb::arg("coef").noconvert(), nb::arg("intercept").noconvert(), nb::arg("term_group").noconvert(),
      nb::arg("term_a").noconvert(), nb::arg("term_b").noconvert(), nb::arg("divisor").noconvert(),
      nb::arg("term_output").noconvert(), nb::arg("n_outputs"), nb::kw_only(), nb::arg("n_threads").noconvert(),
      "Sums of soft-split terms per output: the gates of each group once per row, then per term\n"
      "(sum_i w_i c_ia) / d_a x_a + (sum_i w_i c_ib) / d_b x_b + (sum_i w_i b_i) / d_0.");
}
