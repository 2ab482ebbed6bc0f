/*
 * Reports how many threads OpenMP would use, or 1 without it.
 */
#include "quorlin/common.hpp"
#ifdef _OPENMP
#include <omp.h>
#endif

namespace quorlin {

int max_threads() {
#ifdef _OPENMP
  return omp_get_max_threads();
#else
  return 1;
#endif
}

}  // namespace quorlin
