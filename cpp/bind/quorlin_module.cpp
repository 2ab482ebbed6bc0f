/*
 * Installs interrupt handling, then runs the quorlin binders in registration order.
 */
#include "interrupts.hpp"
#include "registry.hpp"

NB_MODULE(_native, m) {
  m.doc() = "Native kernels of quorlin";
  qbind::interrupts::install(m);
  for (auto f : qbind::quorlin_binders()) f(m);
}
