import pytest

from quorlin.models.fusekernel._impl.backends import LGBMBackend, XGBBackend
from quorlin.models.fusekernel._impl.config import FuseConfig, _default_xgb_params


def test_defaults_are_valid_and_classic():
    cfg = FuseConfig()
    assert not cfg.uses_general_path()
    a, b = cfg.resolved_gbdt_params(), cfg.resolved_gbdt_params()
    assert a == XGBBackend.DEFAULT and a is not b and a is not cfg.xgb_params
    assert FuseConfig() == FuseConfig()
    other = FuseConfig()
    other.xgb_params["max_depth"] = 2
    assert cfg.xgb_params["max_depth"] == 6 and _default_xgb_params()["max_depth"] == 6
    assert other.resolved_gbdt_params()["max_depth"] == 2
    assert repr(cfg).startswith("FuseConfig(task='auto', backend='xgboost', gbdt_params=None")


def test_positional_fields_in_declaration_order():
    cfg = FuseConfig("regression", "lightgbm", {"n_estimators": 3}, "hard", False)
    assert (cfg.task, cfg.backend, cfg.gbdt_params, cfg.tree, cfg.use_xgb) == (
        "regression", "lightgbm", {"n_estimators": 3}, "hard", False)


@pytest.mark.parametrize("kwargs, message", [
    ({"task": "Auto"}, "task must be auto|regression|classification, got 'Auto'"),
    ({"backend": "sklearn"}, "backend must be xgboost|lightgbm|catboost, got 'sklearn'"),
    ({"tree": None}, "tree must be 'hard' or 'soft', got None"),
    ({"gate": "relu"}, "gate must be 'sigmoid' or 'sparsemax', got 'relu'"),
    ({"fit_method": "cv"}, "fit_method must be oof|nlml|grid|adam|gcv|sure, got 'cv'"),
    ({"use_xgb": False, "use_rbf": False},
     "at least one of use_xgb / use_rbf / use_spectral must be True"),
    ({"train_tau": True}, "soft-tree training flags require tree='soft' and fit_method='adam'"),
    ({"train_directions": True, "tree": "soft"},
     "soft-tree training flags require tree='soft' and fit_method='adam'"),
    ({"tree": "soft", "tree_depths": (3,)},
     "tree_depths fuses hard co-membership kernels; set tree='hard'"),
    ({"tree": "soft", "tree_depths": ()},
     "tree_depths fuses hard co-membership kernels; set tree='hard'"),
    ({"tree": "soft", "fit_method": "nlml"},
     "the general path (spectral / multi-depth / gcv / sure) uses hard co-membership; set "
     "tree='hard', or drop those options to use the classic two-channel path with soft trees"),
])
def test_validation_messages(kwargs, message):
    with pytest.raises(ValueError) as err:
        FuseConfig(**kwargs)
    assert str(err.value) == message


def test_valid_combinations_and_paths():
    assert FuseConfig(use_xgb=False, use_rbf=False, use_spectral=True).uses_general_path()
    assert not FuseConfig(tree="soft", fit_method="adam", train_tau=True).uses_general_path()
    assert not FuseConfig(tree_depths=()).uses_general_path()
    assert FuseConfig(tree_depths=(6,)).uses_general_path()
    FuseConfig(tree="soft", use_xgb=False, use_rbf=True, use_spectral=True)
    for method in ("oof", "nlml", "gcv", "sure"):
        assert FuseConfig(fit_method=method).uses_general_path()


def test_resolved_parameters_by_backend():
    assert FuseConfig(backend="lightgbm").resolved_gbdt_params() == LGBMBackend.DEFAULT
    for backend in ("xgboost", "lightgbm", "catboost"):
        assert FuseConfig(backend=backend, gbdt_params={}).resolved_gbdt_params() == {}
    given = {"n_estimators": 5}
    resolved = FuseConfig(gbdt_params=given).resolved_gbdt_params()
    assert resolved == given and resolved is not given
