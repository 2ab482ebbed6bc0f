// Binding files register themselves here so that adding a domain never touches the module files.
#pragma once
#include <nanobind/nanobind.h>
#include <vector>

namespace qbind {

using BindFn = void (*)(nanobind::module_ &);

inline std::vector<BindFn> &quorlin_binders() {
  static std::vector<BindFn> v;
  return v;
}
inline std::vector<BindFn> &lumaplot_binders() {
  static std::vector<BindFn> v;
  return v;
}

struct QuorlinBinder {
  explicit QuorlinBinder(BindFn f) { quorlin_binders().push_back(f); }
};
struct LumaplotBinder {
  explicit LumaplotBinder(BindFn f) { lumaplot_binders().push_back(f); }
};

}  // namespace qbind

// Usage in a bind_q_*.cpp file:  QBIND_QUORLIN(bind_stats) { m.def(...); }
#define QBIND_QUORLIN(name)                                   \
  static void name(nanobind::module_ &m);                     \
  static qbind::QuorlinBinder name##_registrar(&name);        \
  static void name(nanobind::module_ &m)
#define QBIND_LUMAPLOT(name)                                  \
  static void name(nanobind::module_ &m);                     \
  static qbind::LumaplotBinder name##_registrar(&name);       \
  static void name(nanobind::module_ &m)
