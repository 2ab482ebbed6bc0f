import os
import subprocess
import sys

import quorlin.models as models
from quorlin.models.wrappers.builtin import xgboost as xgb_module


def test_package_sets_the_fallback_variable_even_over_a_user_value():
    code = "import quorlin.models, os; print(os.environ['PYTORCH_ENABLE_MPS_FALLBACK'])"
    env = dict(os.environ, PYTORCH_ENABLE_MPS_FALLBACK="0")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                         text=True, check=True)
    assert out.stdout.strip() == "1"


def test_star_import_binds_the_public_names_only():
    namespace = {}
    exec("from quorlin.models import *", namespace)
    names = set(namespace) - {"__builtins__"}
    assert names == set(models.__all__)
    assert "quorlin_sklearn_regressor" not in names
    from quorlin.models import quorlin_sklearn_regressor  # noqa: F401


def test_published_names_are_the_defining_objects():
    assert models.QoXGBRegressor is xgb_module.QoXGBRegressor
    for name in models.__all__:
        obj = getattr(models, name)
        assert obj.__module__.startswith("quorlin.models"), name


def test_subpackages_publish_nothing():
    import quorlin.models.wrappers as wrappers
    import quorlin.models.wrappers.builtin as builtin

    for package in (wrappers, builtin):
        assert not any(name.startswith("Qo") for name in vars(package))


def test_model_zoo_module_is_not_imported(module_level_imports):
    # The package entry of quorlin publishes the zoo; the model package itself must not import it.
    import quorlin.models

    imports = module_level_imports(quorlin.models.__file__)
    assert not any("local_model_zoo" in name for name in imports)


def test_tuners_are_published_last():
    import quorlin.models.tune as tune

    assert tune.__all__ == ["ModelTunePSO", "ModelTuneOptuna", "ModelTuneGridSearch", "ModelTuneRandomSearch"]
    assert models.__all__[-4:] == ["ModelTunePSO", "ModelTuneOptuna", "ModelTuneGridSearch",
                                   "ModelTuneRandomSearch"]
    for name in tune.__all__:
        assert getattr(models, name) is getattr(tune, name)
