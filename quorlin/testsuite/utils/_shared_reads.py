"""Each model's predictions on a split, and each whole-split result that a slicing test cuts
into segments, computed once inside ``shared_reads()``: kept with the models
(``quorlin.models._shared_reads``), under the zoo's prediction cache; this path keeps working."""
from quorlin.models._shared_reads import _same_rows, prediction, shared_run  # noqa: F401
