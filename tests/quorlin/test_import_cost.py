"""Importing the package stays light: the heavy libraries load on first use,
and every module of both packages still imports."""
import json
import subprocess
import sys
import textwrap

# Loaded by the operations (or the model wrappers) that use them, never by ``import quorlin``.
ON_FIRST_USE = ["xgboost", "lightgbm", "catboost", "matplotlib", "IPython", "ipywidgets", "graphviz", "mlflow",
                "torch", "shap", "lime", "umap", "optuna", "pyswarms", "pyspark", "ipyvuetify", "ipyvue", "fastapi",
                "uvicorn", "networkx", "selenium", "sqlalchemy"]


def run_python(code):
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip().splitlines()[-1]


def test_import_loads_no_heavy_library():
    loaded = json.loads(run_python("""
        import json, sys
        import quorlin
        import quorlin.models
        from quorlin import DataSet, ModelZoo, TestSuite
        print(json.dumps(sorted({name.split(".")[0] for name in sys.modules})))
    """))
    assert [name for name in ON_FIRST_USE if name in loaded] == []


def test_a_model_class_loads_its_own_library_only():
    loaded = json.loads(run_python("""
        import json, sys
        from quorlin.models import QoLGBMRegressor
        import quorlin.models.wrappers.builtin.lightgbm as module
        assert QoLGBMRegressor is module.QoLGBMRegressor
        print(json.dumps(sorted({name.split(".")[0] for name in sys.modules})))
    """))
    assert "lightgbm" in loaded
    assert [name for name in ("xgboost", "catboost", "torch", "IPython") if name in loaded] == []


def test_every_module_of_both_packages_imports():
    failures = json.loads(run_python("""
        import importlib, json, pkgutil
        import lumaplot, quorlin

        failures = {}
        for package in (quorlin, lumaplot):
            for info in pkgutil.walk_packages(package.__path__, package.__name__ + "."):
                try:
                    importlib.import_module(info.name)
                except Exception as error:
                    failures[info.name] = repr(error)
        print(json.dumps(failures))
    """))
    assert failures == {}


def test_first_use_loads_the_library(tmp_path):
    # Building the facades neither loads MLflow nor writes a store; the first call that reads the
    # store does both.
    home = tmp_path / "home"
    assert run_python("""
        import os, sys
        os.environ["MLFLOW_HOME"] = %r
        from quorlin import DataSet, ModelZoo, TestSuite
        suite = TestSuite(name="first-use")
        ModelZoo(DataSet())
        print("mlflow" in sys.modules, os.path.exists(os.environ["MLFLOW_HOME"]), end=" ")
        suite.list_registered_tests()
        print("mlflow" in sys.modules, os.path.exists(os.environ["MLFLOW_HOME"]))
    """ % str(home)) == "False False True True"
