// The team size a threaded kernel takes (lumaplot._threads tells how the count is chosen).
#include "quorlin/parallel.hpp"
#include "registry.hpp"

namespace nb = nanobind;

// Exposes the library's own team_size directly, with no wrapper around it, so Python code can ask
// for the thread count without running a kernel. It releases no GIL, and its three arguments can
// be given by position or by name.
QBIND_QUORLIN(bind_teams) {
  m.def("team_size", &quorlin::team_size, nb::arg("n_threads"), nb::arg("items"), nb::arg("work"),
        "Threads a kernel given n_threads takes for `items` independent work items worth `work`\n"
        "elementary steps in all (about a nanosecond each): at most n_threads and one per item, one\n"
        "per 2**21 steps, and no more than the cores of this process's affinity mask that other\n"
        "processes leave free (unless the yes/no setting QUORLIN_TEAM_IGNORE_LOAD says yes). Raises\n"
        "ValueError unless 1 <= n_threads <= 1024, and while QUORLIN_TEAM_IGNORE_LOAD holds no yes/no value.");
}
