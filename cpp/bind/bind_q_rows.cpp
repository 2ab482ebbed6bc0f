// Row digests behind quorlin.models._fit_rows (the rows a model was fitted on).
#include "numpy.hpp"
#include "quorlin/rows/digest.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using quorlin::i64;
using qbind::extent;

namespace {

qbind::Array<std::uint64_t> row_digests(qbind::In<std::uint64_t, 2> keys) {
  const i64 n = static_cast<i64>(keys.shape(0)), p = static_cast<i64>(keys.shape(1));
  quorlin::Buffer<std::uint64_t> out(n, "row_digests: digests");
  {
    nb::gil_scoped_release release;
    quorlin::rows::row_digests(keys.data(), n, p, out.data());
  }
  return qbind::to_numpy(std::move(out), {extent(n)});
}

}  // namespace

QBIND_QUORLIN(bind_rows) {
  m.def("row_digests", &row_digests, nb::arg("keys").noconvert(),
        "One 64-bit digest per row of keys, an (n, p) C-contiguous uint64 array of cell keys.\n\n"
        "Rows with equal keys in the same columns get equal digests; the column position is part\n"
        "of the digest.");
}
