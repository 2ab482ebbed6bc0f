import ast
import importlib
import subprocess
import sys
import textwrap
from pathlib import Path

import quorlin
import quorlin._version

FACADES = {
    "DataSet": ("quorlin.data.local_dataset", "LocalDataSet"),
    "ModelZoo": ("quorlin.models.local_model_zoo", "LocalModelZoo"),
    "TestSuite": ("quorlin.testsuite.local_testsuite", "LocalTestSuite"),
}


def run_python(code):
    # pytest resets warning filters around each test, so the process-wide
    # settings of the import are checked in a fresh interpreter.
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=300)


def test_version_and_date():
    assert quorlin.__version__ == "2.0.2" == quorlin._version.__version__
    assert quorlin.__date__ == "2025.09"


def test_import_silences_the_called_libraries_warnings_and_logging():
    done = run_python("""
        import logging, sys, warnings
        import quorlin
        # The warnings of a library the toolkit calls are hidden; another module's meet Python's
        # defaults (its deprecation is hidden there), and the user's own script's are shown.
        given = ("import warnings\\nwarnings.warn('a warning of %s')\\n"
                 "warnings.warn('a deprecation of %s', DeprecationWarning)")
        for module in ("sklearn.somewhere", "somelib"):
            exec(given % (module, module), {"__name__": module})
        warnings.warn("my own warning")
        logging.getLogger("user.code").critical("a visible record")
        logging.critical("a root record")
        print(logging.root.manager.disable == sys.maxsize == 2 ** 63 - 1)
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip().splitlines()[-1] == "True"
    assert "sklearn" not in done.stderr and "record" not in done.stderr and "deprecation" not in done.stderr
    assert "UserWarning: a warning of somelib" in done.stderr and "UserWarning: my own warning" in done.stderr


def test_error_inside_an_existing_facade_module_surfaces():
    done = run_python("""
        import importlib.abc, importlib.machinery, logging, sys, warnings

        class Broken(importlib.abc.MetaPathFinder, importlib.abc.Loader):
            def find_spec(self, name, path, target=None):
                if name == "quorlin.data.local_dataset":
                    return importlib.machinery.ModuleSpec(name, self)
            def create_module(self, spec):
                return None
            def exec_module(self, module):
                raise ImportError("a dependency is missing")

        sys.meta_path.insert(0, Broken())
        try:
            import quorlin
        except ImportError as error:
            quiet = any(action == "ignore" and module is not None and module.match("sklearn.base")
                        for action, _, _, module, _ in warnings.filters)
            print(str(error), quiet, logging.root.manager.disable)
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "a dependency is missing True 0"


def test_wildcard_import_publishes_exactly_the_three_facades():
    namespace = {}
    exec("from quorlin import *", namespace)
    published = {name for name in namespace if not name.startswith("__")}
    assert published == set(FACADES)
    assert quorlin.__all__ == ["DataSet", "ModelZoo", "TestSuite"]
    for name, (module_name, class_name) in FACADES.items():
        assert namespace[name] is getattr(importlib.import_module(module_name), class_name)


# ---------------------------------------------------------------------- import circles


def _module_files(root, packages):
    """Dotted module name -> file, for every Python module of ``packages`` under ``root`` (folders
    without an ``__init__.py``, such as the chart libraries' build tools, are no part of them)."""
    modules = {}
    folders = [root / package for package in packages]
    while folders:
        folder = folders.pop()
        for path in sorted(folder.iterdir()):
            if path.is_dir() and (path / "__init__.py").is_file():
                folders.append(path)
            elif path.suffix == ".py":
                parts = list(path.relative_to(root).with_suffix("").parts)
                if parts[-1] == "__init__":
                    parts.pop()
                modules[".".join(parts)] = path
    return modules


def _imported(module, path, node):
    """The dotted names that an import statement of ``module`` (whose file is ``path``) asks for;
    a name may go past its module (``from a.b import f`` asks for ``a.b.f``)."""
    if isinstance(node, ast.Import):
        return [alias.name for alias in node.names]
    base = node.module or ""
    if node.level:
        package = module.split(".")
        if path.name != "__init__.py":
            package.pop()
        package = package[:len(package) - node.level + 1]
        base = ".".join(package + ([base] if base else []))
    return [base + "." + alias.name for alias in node.names]


def import_graph(root, packages):
    """Module -> the modules of ``packages`` that it imports, where they are imported: at the top
    of the file or inside a function alike, since either runs the other module's code.

    ``from package import name`` is an import of the module ``package.name`` when that is one, and
    else of the package. A package's ``__init__`` is left out of the graph: it gathers the names of
    its modules for users (every module of a package loads it first, which no design can avoid),
    and the modules themselves are the layers that import one another.
    """
    modules = _module_files(root, packages)
    graph = {}
    for module, path in modules.items():
        if path.name == "__init__.py":
            continue
        targets = set()
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
            if not isinstance(node, (ast.Import, ast.ImportFrom)):
                continue
            for name in _imported(module, path, node):
                # The module the name lies in (a name of a package, or one of its compiled
                # modules, lies in the package).
                while name and name not in modules:
                    name = name.rpartition(".")[0]
                if name and name != module and modules[name].name != "__init__.py":
                    targets.add(name)
        graph[module] = targets
    return graph


def import_circles(graph):
    """The groups of modules that import one another round a circle (strongly connected), each
    sorted, in sorted order."""
    order, low, stack, on_stack, circles = {}, {}, [], set(), []

    def visit(module):
        order[module] = low[module] = len(order)
        stack.append(module)
        on_stack.add(module)
        for target in sorted(graph.get(module, ())):
            if target not in order:
                visit(target)
                low[module] = min(low[module], low[target])
            elif target in on_stack:
                low[module] = min(low[module], order[target])
        if low[module] == order[module]:
            group = set()
            while module not in group:
                group.add(stack.pop())
            on_stack.difference_update(group)
            if len(group) > 1:
                circles.append(sorted(group))

    for module in sorted(graph):
        if module not in order:
            visit(module)
    return sorted(circles)


def test_no_module_imports_one_that_imports_it_back():
    # A lower module never imports an upper one, not even inside a function: what both need
    # lives in the lower one.
    root = Path(quorlin.__file__).parent.parent
    assert import_circles(import_graph(root, ("quorlin", "lumaplot"))) == []


def test_the_circle_check_finds_circles_through_functions_and_relative_imports(tmp_path):
    files = {
        "pkg/__init__.py": "from pkg.top import Top\n",
        "pkg/top.py": "from pkg import low\nfrom pkg.sub.deep import Deep\n",
        # A function-level import back up closes a circle.
        "pkg/low.py": "def later():\n    from pkg.top import Top\n",
        "pkg/sub/__init__.py": "",
        "pkg/sub/deep.py": "from .. import plain\n",
        # A relative import back up closes a second one.
        "pkg/plain.py": "import pkg.sub.deep\n",
        # Through the package's front only: no circle.
        "pkg/alone.py": "import pkg\nfrom pkg import Top\n",
    }
    for name, text in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text)
    graph = import_graph(tmp_path, ("pkg",))
    assert graph["pkg.alone"] == set() and "pkg" not in graph
    assert import_circles(graph) == [["pkg.low", "pkg.top"], ["pkg.plain", "pkg.sub.deep"]]


def test_every_python_file_of_the_tree_compiles_without_a_warning():
    # What one Python version only warns of, a later one refuses: an invalid escape sequence in
    # a string is a DeprecationWarning on 3.11, a SyntaxWarning on 3.12 (printed by every
    # byte-compile of the set-up) and meant to become an error. Every file git keeps is read,
    # the tests and scripts too.
    import warnings

    root = Path(quorlin.__file__).parent.parent
    listed = subprocess.run(["git", "ls-files", "-z", "*.py"], cwd=root, capture_output=True, timeout=60)
    if listed.returncode != 0:
        import pytest

        pytest.skip("not a git checkout: " + listed.stderr.decode(errors="replace").strip())
    warned = []
    for name in filter(None, listed.stdout.decode().split("\0")):
        path = root / name
        if not path.is_file():
            continue
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            compile(path.read_bytes(), str(path), "exec", dont_inherit=True)
        warned += [f"{name}:{warning.lineno}: {warning.message}" for warning in caught]
    assert warned == []
