"""The test suite: diagnostics, explanations, interpretations and comparisons of models on data."""
# The parts the models use of the suite are handed down to them as the suite loads.
from quorlin.testsuite import _handed_down  # noqa: F401
