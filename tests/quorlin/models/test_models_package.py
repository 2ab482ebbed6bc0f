import os
import subprocess
import sys

import pytest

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


def test_the_zoo_is_importable_where_the_models_are():
    # The README lists it among the models; the star import keeps to the models themselves.
    import quorlin
    from quorlin.models import ModelZoo

    assert ModelZoo is quorlin.ModelZoo and models.ModelZoo is ModelZoo
    assert "ModelZoo" in dir(models) and "ModelZoo" not in models.__all__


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


def test_every_public_name_is_listed_and_resolves_on_first_access():
    done = subprocess.run([sys.executable, "-c", (
        "import sys, quorlin.models as m\n"
        "names = m.__all__ + ['quorlin_arbitrary_regressor', 'quorlin_arbitrary_classifier',\n"
        "                     'quorlin_sklearn_regressor', 'quorlin_sklearn_classifier']\n"
        "assert set(names) <= set(dir(m)), sorted(set(names) - set(dir(m)))\n"
        "assert 'xgboost' not in sys.modules\n"
        "for name in names:\n"
        "    value = getattr(m, name)\n"
        "    assert getattr(sys.modules[value.__module__], name) is value, name\n"
        "    assert vars(m)[name] is value, name\n"
        "print(len(names))\n")], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["50"]


def test_an_unknown_name_is_an_attribute_error():
    with pytest.raises(AttributeError, match="has no attribute 'QoNoSuchModel'"):
        models.QoNoSuchModel
    with pytest.raises(ImportError):
        exec("from quorlin.models import QoNoSuchModel", {})
