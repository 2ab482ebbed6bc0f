"""The four example tables that ship with the package.

The tables are synthetic: they imitate the schemas of well-known public data sets, but
every value was drawn by ``scripts/make_builtin_datasets.py`` with fixed seeds. Each ends
with its target column: "BikeSharing" and "CaliforniaHousing" have a regression target,
"TaiwanCredit" and "SimuCredit" a binary one.
"""
import difflib
from pathlib import Path

from quorlin.data.utils._csv_rows import read_csv

BUILTIN_DATASETS = ["BikeSharing", "TaiwanCredit", "SimuCredit", "CaliforniaHousing"]


def _meant_name(name):
    """The built-in name that ``name`` is likely a misspelling of, or None."""
    if not isinstance(name, str):
        return None
    plain = name.strip().lower()
    if plain.endswith(".csv"):
        plain = plain[:-4]
    by_letters = {builtin.lower(): builtin for builtin in BUILTIN_DATASETS}
    if plain in by_letters:
        return by_letters[plain]
    close = difflib.get_close_matches(plain, list(by_letters), n=1)
    return by_letters[close[0]] if close else None


def check_builtin_name(name):
    """Refuse a name that is not one of ``BUILTIN_DATASETS``, naming it and the built-in ones.

    Names are matched exactly, letter case included; the refusal suggests the built-in name
    that was probably meant.
    """
    if name in BUILTIN_DATASETS:
        return
    meant = _meant_name(name)
    raise RuntimeError(
        "The specified data does not exist. " + repr(name) + " is not a built-in data set: the built-in "
        "ones are " + ", ".join(repr(builtin) for builtin in BUILTIN_DATASETS) + ", spelt exactly so"
        + (" (did you mean " + repr(meant) + "?)" if meant else "")
        + ". A table of your own loads with load_csv or load_dataframe."
    )


def load_builtin_data(name: str):
    """Read the built-in table ``name`` (one of ``BUILTIN_DATASETS``) into a new data frame.

    Any other name raises ``RuntimeError`` "The specified data does not exist.", followed by
    the name and the built-in ones, before anything is read.
    """
    folder = str(Path(__file__).parent.parent.absolute()) + "/dataset/"
    check_builtin_name(name)
    return read_csv(folder + name + ".csv")
