"""The state number of a data set: what its kept computations are keyed on."""
import itertools

_STATE_NUMBERS = itertools.count(1)


def new_state(ds):
    """Called first by every method that changes what the data set holds (tables, columns
    and their roles, splits, rows, name). A refused call counts as a change too: that costs
    a computation again, never a stale result."""
    ds._DataSetBase__state = next(_STATE_NUMBERS)
    return ds._DataSetBase__state
