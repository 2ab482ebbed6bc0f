"""The package's layers: no module imports a layer above its own (scripts/package_layers.py), and
the store's modules none of its two doors (scripts/store_layers.py)."""
import importlib
import importlib.util
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def _script(name):
    module_spec = importlib.util.spec_from_file_location(name, ROOT / "scripts" / (name + ".py"))
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


layers = _script("package_layers")


@pytest.mark.parametrize("script", ["package_layers", "store_layers"])
def test_the_tree_keeps_its_layers(script):
    done = subprocess.run([sys.executable, str(ROOT / "scripts" / (script + ".py"))], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr


def _tree(tmp_path, files):
    """A tree of the two packages, every folder a package, with the given sources."""
    for path, source in {"quorlin/__init__.py": "", "lumaplot/__init__.py": "", **files}.items():
        target = tmp_path / path
        target.parent.mkdir(parents=True, exist_ok=True)
        for folder in target.relative_to(tmp_path).parents:
            if str(folder) != "." and not (tmp_path / folder / "__init__.py").exists():
                (tmp_path / folder / "__init__.py").write_text("")
        target.write_text(textwrap.dedent(source))
    return tmp_path


_BELOW = {"quorlin/utils/low.py": "X = 1\n", "quorlin/models/base.py": "Y = 1\n",
          "quorlin/testsuite/base.py": "Z = 1\n", "quorlin/data/loader.py": "W = 1\n"}


@pytest.mark.parametrize("module, source, found", [
    ("quorlin/data/up.py", "from quorlin.models.base import Y\n", [("quorlin.data.up", "quorlin.models.base", False)]),
    ("quorlin/data/up.py", "def f():\n    import quorlin.testsuite.base\n",
     [("quorlin.data.up", "quorlin.testsuite.base", True)]),
    ("quorlin/data/up.py", "from ..models import base\n", [("quorlin.data.up", "quorlin.models.base", False)]),
    ("quorlin/data/up.py", "from quorlin import models\n", [("quorlin.data.up", "quorlin.models", False)]),
    ("quorlin/utils/up.py", "from quorlin import DataSet\n", [("quorlin.utils.up", "quorlin", False)]),
    ("quorlin/models/up.py", "import importlib\n\ndef f():\n    importlib.import_module('quorlin.testsuite.base')\n",
     [("quorlin.models.up", "quorlin.testsuite.base", True)]),
    ("quorlin/models/up.py", "__getattr__, __dir__ = lazy_names(__name__, {'Z': '..testsuite.base'})\n",
     [("quorlin.models.up", "quorlin.testsuite.base", True)]),
    ("quorlin/models/up.py", "LOADED = ('quorlin.testsuite.base', 'numpy')\n",
     [("quorlin.models.up", "quorlin.testsuite.base", False)]),
    ("lumaplot/up.py", "def f():\n    from quorlin.utils.low import X\n", [("lumaplot.up", "quorlin.utils.low", True)]),
    # Down, across, the native core, outside libraries and texts that only mention a module: no fault.
    ("quorlin/testsuite/down.py", "import numpy\nfrom quorlin import _native\nfrom quorlin.models.base import Y\n"
     "from quorlin.data.loader import W\nfrom . import base\nfrom lumaplot import plot\n"
     "'''Reads quorlin.dashboard and quorlin.testsuite.base in words.'''\n", []),
    ("quorlin/demo.py", "import quorlin\nfrom quorlin import DataSet\nfrom quorlin.testsuite.base import Z\n", []),
])
def test_every_kind_of_import_up_is_found(tmp_path, module, source, found):
    tree = _tree(tmp_path, {**_BELOW, module: source})
    assert [(low, high, inside) for low, _, high, inside in layers.upward_imports(str(tree))] == found


def test_every_part_asked_for_is_handed_down():
    # A part is asked for by name where it is used: each name the package asks for must be one
    # that a layer above hands down, and give a class or function of the package.
    import ast

    import quorlin  # noqa: F401  (every layer hands its parts down as it loads)
    from quorlin.utils._handed_down import handed_down

    asked = set()
    for path in (ROOT / "quorlin").rglob("*.py"):
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
            if (isinstance(node, ast.Call) and getattr(node.func, "id", None) == "handed_down"
                    and node.args and isinstance(node.args[0], ast.Constant)):
                asked.add(node.args[0].value)
    assert {"InterpretFANOVA", "QoXGBClassifier", "ReportTemplate", "record_registration"} <= asked
    for name in sorted(asked):
        part = handed_down(name)
        assert callable(part) and part.__name__ == name and part.__module__.startswith("quorlin."), name


@pytest.mark.parametrize("old, new, names", [
    ("quorlin.dashboard.utils.report", "quorlin.testsuite.utils._report_page", ["create_html_reprt", "ECHARTS_URL"]),
    ("quorlin.testsuite.utils.metric_utils", "quorlin.models._metrics",
     ["get_scorer_funcs", "get_predict_func", "get_label_predict", "safe_roc_auc_score", "_VALID_METRICS"]),
    ("quorlin.testsuite.utils._memo", "quorlin.models._memo", ["Remembering", "remembered", "state_of", "same_state"]),
    ("quorlin.testsuite.utils._shared_reads", "quorlin.models._shared_reads", ["prediction", "shared_run"]),
    ("quorlin.testsuite.utils._prediction_cache", "quorlin.models._prediction_cache", ["SplitPredictions"]),
    ("quorlin.testsuite.utils.ltc", "quorlin.models._ltc", ["LearningTrajectoryCluster"]),
    ("quorlin.testsuite.base", "quorlin.models._task_checks",
     ["check_model_task", "check_model_names", "refuse_date_features", "the_data_set", "_model_kind"]),
    ("quorlin.testsuite.interpret.fanova.tree_constant._flat", "quorlin.utils._float32_edges",
     ["float32_routing_edges", "float32_routing_edges_at_or_below"]),
    ("quorlin.testsuite.interpret.fanova.tree_constant._flat", "quorlin.models._unwrap.tree_constant._flat",
     ["LeafRecords", "leaf_arrays", "flatten_nodes"]),
    ("quorlin.testsuite.interpret.fanova.tree_ensemble", "quorlin.models._unwrap.tree_ensemble",
     ["InterpretEnsembleTree", "_DEPTH_MESSAGE", "_depth_refusal"]),
    ("quorlin.testsuite.interpret.fanova.tree_constant.extractor.xgboost",
     "quorlin.models._unwrap.tree_constant.extractor.xgboost", ["InterpretXGBoot"]),
    ("quorlin.testsuite.interpret.fanova.tree_linear.extractor.neural_tree",
     "quorlin.models._unwrap.tree_linear.extractor.neural_tree", ["InterpretNeuralTree"]),
    ("quorlin.testsuite.interpret.fanova.constants", "quorlin.models._unwrap.constants", ["EFFECT_NAME"]),
])
def test_moved_names_keep_their_old_paths(old, new, names):
    old, new = importlib.import_module(old), importlib.import_module(new)
    assert [name for name in names if getattr(old, name, None) is not getattr(new, name)] == []
