"""What a layer of the package uses of a layer above it, handed down by that layer as it loads.

A model's ``interpret(dataset)`` answers with the suite's interpretation of it, the zoo's
registration keeps the scores the suite's leaderboard reads, the suite shows its report in the
dashboard's widget, and the data set's feature selection fits the zoo's boosters. No layer imports one above it: the upper layer names these parts here
(``hand_down``), each by a function that gives the part on first use, and the lower one asks for
them by name (``handed_down``). Importing any module of the package loads every layer first.
"""
import importlib

_PARTS = {}


def hand_down(**parts):
    """Make each name's part the one ``handed_down`` gives: a function of no arguments that
    returns it (called on each use, so that the part's module loads only when it is asked)."""
    _PARTS.update(parts)


def handed_down(name):
    """The part named ``name`` (a class or a function)."""
    part = _PARTS.get(name)
    if part is None:
        raise RuntimeError("The part " + repr(name) + " of the package is not loaded: import quorlin first.")
    return part()


def defined_in(module, name):
    """A part for ``hand_down``: ``name`` of ``module``, imported when first asked for."""
    return lambda: getattr(importlib.import_module(module), name)
