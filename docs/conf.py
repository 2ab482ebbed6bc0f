"""Sphinx configuration of the quorlin site (built by scripts/docs.sh, warnings as errors; it also
builds from docs/ alone, ``python -m sphinx -W -b html docs OUT``, without the example notebooks).

The API reference is written here, page by page, from docs/public_api.py; the example notebooks
are shown with the outputs of the suite's run (nothing is executed while building).
"""
import inspect
import os
import re
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import logging  # noqa: E402

import public_api  # noqa: E402

import quorlin  # noqa: E402

# Importing quorlin silences the logging module for the whole process, Sphinx's own messages with
# it, and so its warnings too (which -W turns into errors): they are switched back on.
logging.disable(logging.NOTSET)

project = "quorlin"
author = "The quorlin developers"
copyright = "the quorlin developers"
release = quorlin.__version__
version = release

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.autosummary",
    "numpydoc",
    "myst_nb",
]

# A public name without a docstring, with a parameter its docstring does not list or with an
# entry of no parameter, fails the build (the suite checks the same with tests/test_docstrings.py,
# and the defaults too).
numpydoc_validation_checks = {"GL08", "PR01", "PR02"}
# The public data set has no docstring of its own: the page shows its base's, which
# tests/test_docstrings.py checks against the class's parameters.
numpydoc_validation_exclude = {r"^quorlin\.DataSet$"}
numpydoc_show_class_members = False
numpydoc_class_members_toctree = False
autosummary_generate = False
autodoc_default_options = {"members": False}
autodoc_typehints = "none"
autodoc_member_order = "bysource"

# The notebooks carry the outputs of their run in the suite (scripts/docs.sh copies them here).
nb_execution_mode = "off"
nb_output_stderr = "remove"
source_suffix = {".rst": "restructuredtext", ".md": "myst-nb", ".ipynb": "myst-nb"}
myst_enable_extensions = ["colon_fence"]
myst_heading_anchors = 3

exclude_patterns = ["_build", "public_api.py", "**/.ipynb_checkpoints"]
# Quotes stay as written: a default shown as default="main" can be copied as Python.
smartquotes = False

html_theme = "pydata_sphinx_theme"
html_title = "quorlin " + release
html_theme_options = {
    "navigation_with_keys": False,
    "show_toc_level": 2,
    "header_links_before_dropdown": 5,
}
html_show_sourcelink = False
# The theme's colour mode when the reader has chosen none: the browser's (without it, the theme's
# script logs an error in a fresh browser).
html_context = {"default_mode": "auto"}
html_copy_source = False
# The chart outputs are large pages of their own; the search index need not hold them.
html_search_options = {}

# ---------------------------------------------------------------------------- the API reference

_GROUPS = (  # the test suite's methods, by what they do
    ("Diagnose", "diagnose_"), ("Explain", "explain_"), ("Interpret", "interpret_"), ("Compare", "compare_"),
)


def _title(text, underline="="):
    return f"{text}\n{underline * len(text)}\n\n"


def _member_groups(dotted, cls):
    members = public_api.members(cls)
    methods = [(name, kind) for name, kind, _f in members if kind == "method"]
    properties = [(name, kind) for name, kind, _f in members if kind == "property"]
    if dotted == "quorlin.TestSuite":
        groups = []
        rest = list(methods)
        for title, prefix in _GROUPS:
            chosen = [item for item in rest if item[0].startswith(prefix) or item[0].startswith("get_" + prefix[:-1])]
            if prefix == "interpret_":
                chosen += [item for item in rest if item[0] in ("get_main_effects", "get_interactions")]
            rest = [item for item in rest if item not in chosen]
            groups.append((title, chosen))
        groups.append(("Registry and set-up", rest))
    else:
        groups = [("Methods", methods)]
    groups.append(("Attributes", properties))
    return [(title, items) for title, items in groups if items]


def _exception_text(dotted):
    """The reference's text of one of the toolkit's exception classes (they have no docstrings of
    their own), or None for any other name."""
    module, _, name = dotted.rpartition(".")
    return public_api.EXCEPTION_TEXTS.get(name) if module == "quorlin.exceptions" else None


def _page(dotted):
    module, _, name = dotted.rpartition(".")
    value = public_api.resolve(dotted)
    text = _title(dotted) + f".. currentmodule:: {module}\n\n"
    if _exception_text(dotted) is not None:
        return text + (f".. py:exception:: {name}\n\n   {_exception_text(dotted)}\n\n"
                       f"   Base: :py:exc:`{value.__base__.__name__}`.\n")
    if inspect.isclass(value) and issubclass(value, BaseException):
        return text + f".. autoexception:: {name}\n"
    if not inspect.isclass(value):
        return text + f".. autofunction:: {name}\n"
    text += f".. autoclass:: {name}\n\n"
    groups = _member_groups(dotted, value)
    for title, items in groups:
        text += f".. rubric:: {title}\n\n.. autosummary::\n\n"
        text += "".join(f"   ~{name}.{member}\n" for member, _kind in items) + "\n"
    for title, items in groups:
        for member, kind in items:
            directive = "autoproperty" if kind == "property" else "automethod"
            text += f".. {directive}:: {name}.{member}\n\n"
    return text


def write_reference(app):
    """Writes api/index.rst and one page per public name into the build's source folder."""
    folder = Path(app.srcdir) / "api"
    folder.mkdir(exist_ok=True)
    index = _title("API reference") + (
        "Every public name of quorlin and lumaplot, from its docstring.\n\n"
        ".. toctree::\n   :hidden:\n\n")
    tables = ""
    for title, intro, names in public_api.sections():
        index += "".join(f"   {dotted}\n" for dotted in names)
        summarised = [dotted for dotted in names if _exception_text(dotted) is None]
        tables += _title(title, "-") + intro + "\n\n.. autosummary::\n\n"
        tables += "".join(f"   {dotted}\n" for dotted in summarised) + "\n"
        tables += "".join(f"- :py:exc:`{dotted}`: {_exception_text(dotted)}\n"
                          for dotted in names if dotted not in summarised) + "\n"
        for dotted in names:
            page = folder / f"{dotted}.rst"
            content = _page(dotted)
            if not page.exists() or page.read_text(encoding="utf-8") != content:
                page.write_text(content, encoding="utf-8")
    (folder / "index.rst").write_text(index + "\n" + tables, encoding="utf-8")


def _document_public_aliases():
    """``quorlin.DataSet``, ``TestSuite`` and ``ModelZoo`` are the classes ``LocalDataSet``, ...
    under their public names: autodoc would show such a name as "alias of" the class; the
    reference shows the class itself under it."""
    from sphinx.ext.autodoc import _property_types

    properties = getattr(_property_types, "_ClassDefProperties", None)
    alias = getattr(properties, "doc_as_attr", None)
    if not isinstance(alias, property):
        return
    public = {dotted for _title, _intro, names in public_api.sections() for dotted in names}

    def doc_as_attr(self):
        return False if self.full_name in public else alias.fget(self)

    properties.doc_as_attr = property(doc_as_attr)


def _inherited_class_text(app, what, name, obj, options, lines):
    """A class without a docstring of its own (the public data set) shows its base's, before
    numpydoc reads it."""
    if what == "class" and not lines and inspect.isclass(obj) and obj.__doc__ is None:
        lines.extend((inspect.getdoc(obj) or "").splitlines())


# ----------------------------------------------------------------------------- the examples

_NOTEBOOKS = "[0-9]*.ipynb"
_NOTEBOOKS_MISSING = (
    "The executed example notebooks are not in {folder}: bash scripts/docs.sh builds the site with "
    "them (it runs each notebook through its test first when the notebook's kept run is missing or "
    "older than its source, and copies the executed notebooks there)."
)
_NO_NOTEBOOKS_NOTE = """
:::{{note}}
This build holds no example notebooks. {word}
:::
"""


def _examples_or_a_word(app, docname, source):
    """The examples page lists the executed notebooks beside it; without them (a build of docs/
    alone, from a clone) it says where they come from, and so does the build's log."""
    if docname != "examples/index":
        return
    folder = Path(app.srcdir) / "examples"
    if any(folder.glob(_NOTEBOOKS)):
        return
    from sphinx.util import logging as sphinx_logging

    sphinx_logging.getLogger(__name__).info(_NOTEBOOKS_MISSING.format(folder=folder))
    note = _NO_NOTEBOOKS_NOTE.format(word=_NOTEBOOKS_MISSING.format(folder="docs/examples"))
    source[0] = re.sub(r"^```\{toctree\}\n.*?^```\n", note, source[0], count=1, flags=re.DOTALL | re.MULTILINE)


def _examples_asked_for(app):
    """A build that asks for the executed notebooks stops before reading anything without them."""
    if app.config.examples_required and not any((Path(app.srcdir) / "examples").glob(_NOTEBOOKS)):
        from sphinx.errors import ConfigError

        raise ConfigError(_NOTEBOOKS_MISSING.format(folder=Path(app.srcdir) / "examples"))


def setup(app):
    app.add_config_value("examples_required", False, "env", types=(bool,))
    app.connect("builder-inited", _examples_asked_for)
    app.connect("source-read", _examples_or_a_word)
    _document_public_aliases()
    app.connect("autodoc-process-docstring", _inherited_class_text, priority=100)
    app.connect("builder-inited", write_reference)
