import importlib
import subprocess
import sys
import textwrap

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


def test_import_silences_warnings_and_logging():
    done = run_python("""
        import logging, sys, warnings
        import quorlin
        warnings.warn("a visible warning")
        warnings.warn("a deprecation", DeprecationWarning)
        logging.getLogger("user.code").critical("a visible record")
        logging.critical("a root record")
        assert ("ignore", None, Warning, None, 0) in warnings.filters
        print(logging.root.manager.disable == sys.maxsize == 2 ** 63 - 1)
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip().splitlines()[-1] == "True"
    assert "visible" not in done.stderr and "record" not in done.stderr and "deprecation" not in done.stderr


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
            print(str(error), ("ignore", None, Warning, None, 0) in warnings.filters, logging.root.manager.disable)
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
