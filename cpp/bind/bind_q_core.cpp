/*
 * Binds one query without arguments, the kernels' thread count, for Python.
 */
#include "registry.hpp"

namespace quorlin { int max_threads(); }

QBIND_QUORLIN(bind_core) {
  m.def("max_threads", &quorlin::max_threads, "Number of threads the native kernels may use.");
}
