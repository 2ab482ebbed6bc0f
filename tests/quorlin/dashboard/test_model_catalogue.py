"""The model catalogue of the model panels."""
import pytest

import quorlin.models
from quorlin.dashboard.panels import config
from quorlin.dashboard.panels.base import BasePanel

FAMILY_ORDER = ["dt", "xgb", "linear", "gbdt", "rf", "lgbm", "catboost", "gaminet", "reludnn", "glmtree",
                "glmtreeboost", "neuraltree", "moe"]


def test_families_and_classes():
    assert list(config.MODEL_NAME_DICT) == FAMILY_ORDER == list(config.MODEL_NAME_GENERAL)
    assert config.MODEL_NAME_DICT["linear"] == ["QoElasticNet", "QoLogisticRegression"]
    assert config.MODEL_NAME_GENERAL["linear"] == "GLM" and config.MODEL_NAME_GENERAL["moe"] == "MOE"
    assert list(config.MODEL_DICT) == config.REGRESSOR + config.CLASSIFIER and len(config.MODEL_DICT) == 26
    family_order = [name for key in FAMILY_ORDER for name in config.MODEL_NAME_DICT[key]]
    assert list(config.MODEL_PARAM_DICT) == family_order
    general = {name: key for key, name in config.MODEL_NAME_GENERAL.items()}
    assert config.MODEL_NAME_DICT[general["XGBoost"]][1] == "QoXGBClassifier"
    assert config.MODEL_NAME_DICT[general["XGBoost"]][0] == "QoXGBRegressor"


def test_entries_share_one_format_and_no_state():
    for name, entry in config.MODEL_PARAM_DICT.items():
        labels = [param_info["label"] for param_info in entry.values()]
        assert len(labels) == len(set(labels)), name
        for param_info in entry.values():
            assert list(param_info)[:4] == ["default", "type", "label", "info"]
            assert list(param_info)[4:] in ([], ["check"])
        assert entry["random_state"] == {"default": "0", "type": int, "label": "Random State",
                                         "info": {"step": 1, "min": 0, "max": 10000}}
    # Writing into one class's entry leaves the others as they were.
    assert config.MODEL_PARAM_DICT["QoXGBRegressor"] is not config.MODEL_PARAM_DICT["QoXGBClassifier"]
    assert config.MODEL_PARAM_DICT["QoGAMINetRegressor"]["batch_size"]["label"] == "Batch_size"
    assert config.MODEL_PARAM_DICT["QoGAMINetClassifier"]["batch_size"]["label"] == "Batch Size"
    assert config.MODEL_PARAM_DICT["QoLGBMRegressor"]["monotone_penalty"]["label"] == "Monotone Penalty "
    assert list(config.MODEL_PARAM_DICT["QoMoERegressor"])[0] == "n_clusters"
    assert config.MODEL_PARAM_DICT["QoGradientBoostingRegressor"]["alpha"]["info"]["step"] == 0.01


@pytest.mark.parametrize("name", config.REGRESSOR + config.CLASSIFIER)
def test_every_class_takes_its_converted_defaults(name):
    model_class = config.MODEL_DICT[name]
    arguments = {key: BasePanel.render_param(param_info["default"], param_info["type"])
                 for key, param_info in config.MODEL_PARAM_DICT[name].items() if param_info["type"] is not list}
    assert getattr(quorlin.models, name) is model_class
    model = model_class(**arguments)
    assert model.get_params()["random_state"] == 0
