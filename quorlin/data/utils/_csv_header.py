"""Column labels that a CSV header names more than once.

The CSV reader keeps every column of such a header and renames the later copies ("y",
"y.1", "y.2" ...), so a second copy of the target would become a feature. The renamed
labels cannot be told from genuine ones ("y" next to a real "y.1"), so when the table
holds a label of that form the header row is read again, as text, and counted.
"""
import re

_RENAMED = re.compile(r"^(.*)\.(\d+)$")

# Overrides that read the header row of the caller's source as plain text: nothing is
# converted, nothing taken for missing, no column chosen or made the index.
_AS_TEXT = dict(header=None, names=None, index_col=None, usecols=None, dtype=str, converters=None,
                parse_dates=False, date_format=None, keep_default_na=False, na_filter=False,
                na_values=None, true_values=None, false_values=None, skipfooter=0, chunksize=None,
                iterator=False)


def _header_line(kwargs):
    """Overrides that read just the header line of the caller's source, or None when the
    arguments name no single header line (no header, several, names of the caller's own)."""
    if kwargs.get("names") is not None:
        return None
    header = kwargs.get("header", "infer")
    if header == "infer":
        header = 0
    if not isinstance(header, int) or isinstance(header, bool) or header < 0:
        return None
    skiprows = kwargs.get("skiprows")
    if header == 0:
        return dict(_AS_TEXT, nrows=1)
    # The lines above the header may hold fewer fields: they are skipped, not read.
    if skiprows is not None and (not isinstance(skiprows, int) or isinstance(skiprows, bool)):
        return None
    return dict(_AS_TEXT, nrows=1, skiprows=(skiprows or 0) + header)


def repeated_header_labels(table, read_again, kwargs):
    """The labels that the header of a CSV source names more than once, in order.

    ``table`` is the frame the CSV reader returned with the caller's keyword arguments
    ``kwargs``; ``read_again(**overrides)`` reads the same source once more with those
    arguments and ``overrides``, or returns None when the source cannot be read again.
    """
    labels = [label for label in table.columns if isinstance(label, str)]
    present = set(labels)
    if not any(match and match.group(1) in present for match in map(_RENAMED.match, labels)):
        return []
    overrides = _header_line(kwargs)
    if overrides is None:
        return []
    try:
        header = read_again(**overrides)
    except (ValueError, OSError):
        # The source read whole a moment ago; what cannot be read again is left as it loaded.
        return []
    if header is None or header.shape[0] == 0:
        return []
    seen, repeated = set(), []
    for label in header.iloc[0].tolist():
        # Empty labels become "Unnamed: i", each of its own.
        if label == "":
            continue
        if label in seen and label not in repeated:
            repeated.append(label)
        seen.add(label)
    return repeated


def refuse_repeated_header(table, read_again, kwargs, source):
    """Raise ``ValueError`` naming the labels that the header of ``source`` repeats."""
    repeated = repeated_header_labels(table, read_again, kwargs)
    if repeated:
        raise ValueError(
            "Duplicate column names in data: " + ", ".join(repeated) + ". The header of " + source
            + " names them more than once, and a copy of a column (of the target, say) would "
            "become a feature under a new name. Rename the copies in the file."
        )
