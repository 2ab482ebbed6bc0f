"""Every runtime dependency imports in this environment."""
import importlib

import pytest

RUNTIME_MODULES = [
    "numpy", "pandas", "scipy", "sklearn", "torch", "xgboost", "lightgbm", "catboost", "mlflow", "optuna",
    "pyswarms", "shap", "lime", "PyALE", "interpret", "seaborn", "sklearn_extra", "arfpy", "momentchi2", "umap",
    "networkx", "matplotlib", "fastapi", "uvicorn", "requests", "selenium", "webdriver_manager", "IPython",
    "ipywidgets", "ipyvuetify", "ipyvue", "traitlets", "nest_asyncio", "dill", "joblib", "tqdm", "packaging",
]


@pytest.mark.parametrize("module_name", RUNTIME_MODULES)
def test_runtime_dependency_imports(module_name):
    module = importlib.import_module(module_name)
    assert module.__name__ == module_name
