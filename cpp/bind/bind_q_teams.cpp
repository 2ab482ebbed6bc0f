// The team size a threaded kernel takes (lumaplot._threads tells how the count is chosen).
#include "quorlin/parallel.hpp"
#include "registry.hpp"

namespace nb = nanobind;

QBIND_QUORLIN(bind_teams) {
  m.def("team_size", &quorlin::team_size, nb::arg("n_threads"), nb::arg("items"), nb::arg("work"),
        "Threads a kernel given n_threads takes for `items` independent work items worth `work`\n"
        "elementary steps in all (about a nanosecond each): at most n_threads and one per item, one\n"
        "per 2**21 steps, and no more than the cores of this process's affinity mask that other\n"
        "processes leave free (unless QUORLIN_TEAM_IGNORE_LOAD is set). Raises ValueError unless\n"
        "1 <= n_threads <= 1024.");
}
