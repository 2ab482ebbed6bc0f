#include "registry.hpp"

NB_MODULE(_native, m) {
  m.doc() = "Native kernels of lumaplot";
  for (auto f : qbind::lumaplot_binders()) f(m);
}
