/*
 * Installs interrupt handling, then lets each registered lumaplot binder fill the module.
 */
#include "interrupts.hpp"
#include "registry.hpp"

NB_MODULE(_native, m) {
  m.doc() = "Native kernels of lumaplot";
  qbind::interrupts::install(m);
  for (auto f : qbind::lumaplot_binders()) f(m);
}
