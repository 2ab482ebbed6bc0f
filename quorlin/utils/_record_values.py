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


class LabelledColumn(TableColumn):
    """A column of numbers of a registered table whose distinct row labels are texts (a list),
    standing for the same dictionary ``{label: value}``: its text is written from the values'
    buffer (``as_dict`` for the standard encoder)."""

    __slots__ = ()

    def as_dict(self):
        return dict(zip(self.labels, self.values.tolist()))


class NumberList:
    """A long list of Python numbers (or of rows of them: a chart's data) that a registered record
    holds, marked by its stored form: it stands for the list itself (``items``), whose text keeps
    the form of long figures (see ``quorlin.utils._record_json``)."""

    __slots__ = ("items",)

    def __init__(self, items):
        self.items = items
