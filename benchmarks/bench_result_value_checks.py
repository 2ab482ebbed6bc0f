"""What making a result costs for the checks of its value: the walk that finds a cycle and the walk
that finds an item no record can be written of, against writing the record of that value.

The values are of the shapes the tests answer: ``--records`` segment records (a dictionary each,
with a dictionary of bounds inside, as the slicing tests hold them), a list of ``--rows`` Python
floats (per-row figures), a NumPy array of ``--rows`` numbers and a list of ``--rows`` texts.
Printed per value: the best of ``--repeats`` seconds of each check, of the two together (what
``ValidationResult(value=...)`` pays), and of the record's text (``stored_record`` then
``record_bytes``, as a registration writes it), with the checks' share of that write. The machine
may be shared: the line "load" says how busy it was.

Measured at the defaults (best of 3, load average 47 on 15 cores): 20,000 segment records 0.052 s
for the cycle walk and 0.039 s for the writable walk (the native write of their record 0.007 s);
a million per-row floats 0.012 s each (write 0.021 s); a per-row array nothing (it is written
from its buffer, looked at by its dtype alone); a million texts 0.012 s each.

    python benchmarks/bench_result_value_checks.py [--records 20000] [--rows 1000000] [--repeats 5]
"""
import argparse
import os
import time


def _best(work, repeats):
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    return best


def values(records, rows):
    import numpy as np

    segment = lambda i: {"Feature": "x1", "Segment": "[%d, %d)" % (i, i + 1), "Size": 10, "AUC": 0.5 + i * 1e-6,
                         "Weak": False, "Segment_Info": {"x1": [float(i), float(i + 1)]}}
    return {
        "segment records": {"records": [segment(i) for i in range(records)]},
        "per-row floats": {"rows": np.arange(rows, dtype=float).tolist()},
        "per-row array": {"rows": np.arange(rows, dtype=float)},
        "per-row texts": {"labels": ["row %d" % i for i in range(rows)]},
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--records", type=int, default=20_000)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=5)
    options = parser.parse_args()

    from quorlin.testsuite._test_registry import stored_record
    from quorlin.utils._record_json import record_bytes
    from quorlin.utils.results import ValidationResult, unwritable_fault, value_fault

    print("load average %.1f %.1f %.1f, cores %d" % (*os.getloadavg(), os.cpu_count()))
    print("%-16s %10s %12s %10s %10s %7s" % ("value", "cycle s", "writable s", "both s", "write s", "share"))
    for name, value in values(options.records, options.rows).items():
        cycle = _best(lambda: value_fault("value", value, "r"), options.repeats)
        writable = _best(lambda: unwritable_fault("value", value, "r"), options.repeats)
        both = _best(lambda: ValidationResult(key="bench", value=value), options.repeats)
        result = ValidationResult(key="bench", value=value)
        write = _best(lambda: record_bytes(stored_record(result)), options.repeats)
        print("%-16s %10.4f %12.4f %10.4f %10.4f %6.0f%%" % (name, cycle, writable, both, write,
                                                            100 * both / write))


if __name__ == "__main__":
    main()
