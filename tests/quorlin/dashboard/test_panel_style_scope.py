"""The panels' style sheet stays in the notebook's outputs, and on every page made of the notebook
(the documentation site's example pages, a user's own export): each of its rules reaches only the
panels' own elements. A bare ".title" made the site's title 10 px high, a bare ".btn" gave the
site theme's header buttons a margin of 10 px."""
import re

import pytest

from quorlin.dashboard.panels.css import STYLE_SHEET

# A class of the panels' own (the panel's frame and the parts it marks).
_OWN_CLASS = re.compile(r"\.quorlin-[\w-]+")


def _selectors(sheet):
    """Every selector of the sheet's style rules, those inside conditional groups included."""
    body = re.sub(r"/\*.*?\*/", "", sheet.removeprefix("<style>").removesuffix("</style>"), flags=re.S)
    for prelude in re.findall(r"([^{};]+)\{", body):
        if not prelude.strip().startswith("@"):
            yield from (part.strip() for part in prelude.split(","))


def _unscoped(sheet):
    """The selectors that need no class of the panels' own (one named only inside ``:not()`` is
    not needed)."""
    return [selector for selector in _selectors(sheet) if not _OWN_CLASS.search(selector.split(":not(")[0])]


def test_every_rule_of_the_panels_style_sheet_reaches_only_their_own_elements():
    selectors = list(_selectors(STYLE_SHEET))
    # The sheet's rules, read whole: its layout, readable colours, dark theme and dialog shade.
    assert {".quorlin-panel .title", ".quorlin-panel .btn", ".quorlin-panel .selected"} <= set(selectors)
    assert any(selector.startswith('body[data-jp-theme-light="false"] .quorlin-content') for selector in selectors)
    assert _unscoped(STYLE_SHEET) == []


@pytest.mark.parametrize("sheet, unscoped", [
    ("<style>\n.title { height: 10px; }\n</style>", [".title"]),
    ("<style>\n.quorlin-panel .a, button { margin: 0; }\n</style>", ["button"]),
    ("<style>\n@container (max-width: 9px) {\n  .col-lg-6 { flex: 0; }\n}\n</style>", [".col-lg-6"]),
    ("<style>\n:not(.quorlin-panel) .btn { margin: 10px; }\n</style>", [":not(.quorlin-panel) .btn"]),
])
def test_the_scope_check_finds_a_rule_that_reaches_a_page_s_own_elements(sheet, unscoped):
    assert _unscoped(sheet) == unscoped
