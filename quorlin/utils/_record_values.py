"""The values a registered record holds in place of its long lists and table columns: each
stands for the plain value the standard encoder writes of it. Apart from the writer, so that the
encoder of the lower layer reads them without importing the writer."""


class TableColumn:
    """A column of numbers of a registered table, held as its row labels (integers) and its values
    (one-dimensional arrays), standing for the dictionary ``{label: value}`` of ``DataFrame.to_dict``
    (``as_dict``), which the standard encoder writes of it."""

    __slots__ = ("labels", "values")

    def __init__(self, labels, values):
        self.labels = labels
        self.values = values

    def __len__(self):
        return len(self.values)

    def as_dict(self):
        return dict(zip(self.labels.tolist(), self.values.tolist()))


class NumberList:
    """A long list of Python numbers (or of rows of them: a chart's data) that a registered record
    holds, marked as such once (``number_list``) so that no later step walks it item by item; it
    stands for the list itself (``items``), which orjson writes as the standard encoder does (with
    ``exact``, a short list, each number in the standard encoder's very text; ``text``, orjson's
    text of it when made already, and ``nulls`` whether that holds null, when known)."""

    __slots__ = ("items", "exact", "text", "nulls")

    def __init__(self, items, exact=False, text=None, nulls=None):
        self.items = items
        self.exact = exact
        self.text = text
        self.nulls = nulls
