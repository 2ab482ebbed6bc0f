"""What the models use of the test suite, handed down to them by the suite when it loads.

A model's ``interpret(dataset)`` answers with the suite's interpretation of it, its
``extract_model_info`` fits the suite's unwrapper of its kind, and the zoo's registration keeps
the scores the suite's leaderboard reads. The models import nothing of the suite, which sits
above them: its interpretation package names these parts here (``hand_down``), each by a
function that gives the part on first use, and the models ask for them by name
(``handed_down``). Importing any module of the package loads the suite first.
"""
_PARTS = {}


def hand_down(**parts):
    """Make each name's part the one ``handed_down`` gives: a function of no arguments that
    returns it (called on each use, so that the part's module loads only when it is asked)."""
    _PARTS.update(parts)


def handed_down(name):
    """The suite's part named ``name`` (a class or a function)."""
    part = _PARTS.get(name)
    if part is None:
        # Importing any module of the package loads the suite first.
        raise RuntimeError("The test suite's " + repr(name) + " is not loaded: import quorlin first.")
    return part()
