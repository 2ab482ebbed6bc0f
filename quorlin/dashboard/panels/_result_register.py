"""Registering a panel's results: each tab's latest result shown since the panel last ran its tabs
goes to the experiment's test suite under a versioned name, and the registration dialog's
message says what was done.

Owns: nothing kept between registrations (the names come from the store each time).
May call: the panel's experiment, tabs (``switch_dict``) and frame (``whole_panel``), its content
area (``_main_area``); ``choices.selection_errors`` and ``tab_runs.was_seen``.
"""
from quorlin.dashboard._display import display_text
from quorlin.dashboard.panels.component import registration_message


def _result_version(stem, name):
    """The version of a result name of the family ``stem``: 1 for stem + "-Result", k for
    stem + "-Result-v" + k (a whole number from 2); None for any other name."""
    plain = stem + "-Result"
    if name == plain:
        return 1
    digits = str(name)[len(plain) + 2:] if str(name).startswith(plain + "-v") else ""
    if digits.isascii() and digits.isdigit() and not digits.startswith("0") and int(digits) >= 2:
        return int(digits)
    return None


def _next_result_version(stem, names):
    """The version of a new result of the family ``stem``: one above the highest present, so that
    a deleted version leaves no name to repeat (v1 and v3 left: v4)."""
    versions = [_result_version(stem, name) for name in names]
    return 1 + max([version for version in versions if version is not None], default=0)


class ResultRegister:
    """The registration of ``panel``'s results."""

    def __init__(self, panel):
        self.panel = panel

    def register_test_general(self):
        """Register each tab's latest result in the experiment's test suite under a versioned name,
        skipping a result identical to its family's first listed run; then show "TestSuite Registered".

        With no data set or no model chosen the latest results belong to an earlier choice: nothing
        is registered, and the alerts and the dialog's message say why.
        """
        errors = self.panel.choices.selection_errors()
        if errors:
            self.panel._main_area().children = errors
            self.registration_message("Nothing is registered: " + str(errors[0].children[0]))
            return
        suite = self.panel.experiment.fs
        for key, entry in self.panel.switch_dict.items():
            result = entry["latest_result"]
            if result is None or not self.panel.tab_runs.was_seen(key):
                continue
            stem = str(entry["display_name"])
            name = stem + "-Result"
            if name in suite.list_registered_tests()["Name"].tolist():
                listing = suite.list_registered_tests()
                number = _next_result_version(stem, listing["Name"])
                listing = suite.list_registered_tests()
                in_family = listing["Name"].map(lambda text: _result_version(stem, text) is not None)
                tags = listing[in_family]["Tags"].iloc[0]
                if (tags["model"] == display_text(result.model) and tags["dataset"] == display_text(result.data)
                        and tags["inputs"] == display_text(result.inputs)):
                    continue
                name = stem + "-Result-v" + str(number)
            self.panel.experiment.register_testsuite(name=name, test_result=result)
        self.registration_message("TestSuite Registered")

    def registration_message(self, text):
        """Show ``text`` in the registration dialog's message bar (beside its button)."""
        drawer = self.panel.whole_panel.children[0]
        snackbar = registration_message(drawer.children[-1].children[0].children[0])
        snackbar.children = [text] + list(snackbar.children[1:])
        snackbar.v_model = True
