"""Every number field of every panel, read as the page sends it: a text that holds no number of
the field's kind (empty, words, a fraction where a whole number is asked), a negative number and
one past the field's range are refused in words that name the field by its label, say what was
typed and what is allowed; the field's own default answers. The fields are enumerated from the
panels' settings tables, the model catalogue and the panels' own number entries: a field that
is missing from the table below (or whose label, kind or range differ) fails."""
import importlib
import pkgutil

import pytest

from dashboard_store import register_dataset, register_models, split_dataset
from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels import base, config, data_processing_panel, model_tune_panel
from quorlin.dashboard.panels._settings import read_setting

WHOLE, NUMBER = "whole", "number"
PROBABILITY = (NUMBER, 0, 1)
SEED = (WHOLE, 0, 10000)
RATIO = ("Worst Ratio",) + PROBABILITY

# (panel, tab, setting) -> (label, kind, low, high); a choice of numbers has its choices instead.
PANEL_FIELDS = {
    ("ModelTestPanel", "reliability", "alpha"): ("Expected Coverage",) + PROBABILITY,
    ("ModelTestPanel", "reliability", "threshold"): RATIO,
    ("ModelTestPanel", "robustness", "noise_levels"): ("Noise Level", NUMBER, 0, 10),
    ("ModelTestPanel", "robustness", "threshold"): RATIO,
    ("ModelTestPanel", "robustness", "random_state"): ("Random State",) + SEED,
    ("ModelComparePanel", "reliability", "alpha"): ("Expected Coverage",) + PROBABILITY,
    ("ModelComparePanel", "robustness", "noise_levels"): ("Noise Level", NUMBER, 0, 10),
    ("ModelComparePanel", "robustness", "random_state"): ("Random State",) + SEED,
    ("ExplainabilityPanel", "local", "sample_idx"): ("Sample Index",) + SEED,
    ("WeaknessSlicingPanel", "diagnose", "n_bins"): ("Max Num of Bins", WHOLE, 1, 100),
    ("WeaknessSlicingPanel", "diagnose", "random_state"): ("Random State",) + SEED,
    ("DataSummaryPanel", "numerical", "bins"): ("n_bins", WHOLE, 0, 100),
    ("EDA2DPanel", "eda2d", "smoother_order"): ("Smoother Order", ("1", "2", "3")),
    ("EDA2DPanel", "eda2d", "sample_size"): ("Sampling Proportion",) + PROBABILITY,
    ("EDAMultivariatePanel", "pca", "sample_size"): ("Sampling Proportion",) + PROBABILITY,
    ("EDAMultivariatePanel", "pca", "n_components"): ("Num of Components", WHOLE, 1, 20),
    ("EDAMultivariatePanel", "umap", "sample_size"): ("Sampling Proportion",) + PROBABILITY,
    ("EDAMultivariatePanel", "umap", "n_components"): ("Num of Components", WHOLE, 1, 20),
    ("EDAMultivariatePanel", "umap", "n_neighbors"): ("Num of Neighbors", WHOLE, 1, 50),
    ("Scatter3DPanel", "eda3d", "sample_size"): ("Sampling Proportion",) + PROBABILITY,
    ("FairnessPanel", "diagnose", "bins"): ("Num of Bins", WHOLE, 1, 30),
    ("FairnessPanel", "thresholding", "favorable_label"): ("Favorable Label", ("0", "1")),
    ("FairnessPanel", "binning", "favorable_label"): ("Favorable Label", ("0", "1")),
    ("FairnessPanel", "binning", "bins"): ("Num of Bins", WHOLE, 1, 30),
}

# The model panels' hyper-parameter fields, by label (every model class the same).
MODEL_FIELDS = {
    "Max Depth": (WHOLE, 1, 10), "n_estimators": (WHOLE, 1, 1000), "Learning Rate": PROBABILITY,
    "L1 Regularization": (NUMBER, 0, 10), "L2 Regularization": (NUMBER, 0, 10), "Random State": SEED,
    "Alpha": (NUMBER, 0, 10), "L1 Ratio": PROBABILITY, "C": (NUMBER, 0, 10), "Monotone Penalty ": (NUMBER, 0, 10),
    "n_interactions": (WHOLE, 1, 100), "Batch_size": (WHOLE, 1, 10000), "Batch Size": (WHOLE, 1, 10000),
    "Max Epochs": (WHOLE, 1, 100000), "Temperature": PROBABILITY, "n_clusters": (WHOLE, 1, 20),
}
# Labels the catalogue gives two ranges: the gradient boosting "Alpha" is a quantile, a network's
# "L1 Regularization" a small weight.
MODEL_FIELD_EXCEPTIONS = {("QoGradientBoostingRegressor", "alpha"): PROBABILITY,
                          ("QoReLUDNNRegressor", "l1_reg"): PROBABILITY, ("QoReLUDNNClassifier", "l1_reg"): PROBABILITY}

# The panels' own number entries beside their settings tables, by (module, entry).
OWN_FIELDS = {
    ("model_tune_panel", "_RANDOM_STATE"): ("Random State",) + SEED,
    ("model_tune_panel", "_SEARCH_ITERATIONS"): ("Search Iterations", WHOLE, 1, 10000),
    ("model_tune_panel", "_N_GRID"): ("n_grid", WHOLE, 1, 10000),
    ("data_processing_panel", ("sample", "ratio")): ("Sample Ratio",) + PROBABILITY,
    ("data_processing_panel", ("sample", "random_state")): ("Random State", WHOLE, 0, None),
    ("data_processing_panel", ("split", "ratio")): ("Test Ratio",) + PROBABILITY,
    ("data_processing_panel", ("split", "random_state")): ("Random State", WHOLE, 0, None),
}


def _is_number(entry):
    return isinstance(entry, dict) and entry.get("type") in (int, float) and "label" in entry


def _shape(entry):
    """(label, kind, low, high) of a number entry, or (label, choices) for a choice of numbers."""
    info = entry.get("info")
    if isinstance(info, (list, tuple)):
        return entry["label"], tuple(str(choice) for choice in info)
    kind = WHOLE if entry["type"] is int else NUMBER
    return entry["label"], kind, info.get("min"), info.get("max")


def _panel_classes():
    package = importlib.import_module("quorlin.dashboard.panels")
    for module in pkgutil.iter_modules(package.__path__):
        importlib.import_module("quorlin.dashboard.panels." + module.name)
    found, todo = [], list(base.BasePanel.__subclasses__())
    while todo:
        cls = todo.pop()
        todo.extend(cls.__subclasses__())
        # The panels of the package (not a test's own).
        if cls.__module__.startswith(package.__name__ + "."):
            found.append(cls)
    return sorted(found, key=lambda cls: cls.__name__)


@pytest.fixture(scope="module")
def panels(module_mlflow_home, screen_reported):
    """Every panel made on one experiment: a regression data set with two models."""
    from quorlin.models import QoDecisionTreeRegressor, QoXGBRegressor

    experiment = Experiment("fields")
    ds = split_dataset("fields")
    register_dataset(experiment, ds)
    register_models(experiment, ds, {"xgb": QoXGBRegressor(n_estimators=4, max_depth=2, n_jobs=1),
                                     "tree": QoDecisionTreeRegressor(max_depth=2)})
    made = {}
    for cls in _panel_classes():
        made[cls.__name__] = cls() if cls.__name__ == "RegistryPanel" else cls(experiment)
    return made


def _panel_fields(panels):
    return {(name, tab, key): entry for name, panel in panels.items()
            for tab, params in panel.param_dict.items() for key, entry in params.items() if _is_number(entry)}


def _own_fields():
    fields = {}
    for module in (model_tune_panel, data_processing_panel):
        short = module.__name__.rsplit(".", 1)[-1]
        for name, entry in vars(module).items():
            if _is_number(entry):
                fields[short, name] = entry
            elif isinstance(entry, dict) and entry and all(_is_number(value) for value in entry.values()):
                fields.update({(short, key): value for key, value in entry.items()})
    return fields


def test_the_table_holds_every_number_field_as_the_panels_define_it(panels):
    assert {key: _shape(entry) for key, entry in _panel_fields(panels).items()} == PANEL_FIELDS
    assert {key: _shape(entry) for key, entry in _own_fields().items()} == OWN_FIELDS
    models = {(cls, key): _shape(entry)[1:] for cls, params in config.MODEL_PARAM_DICT.items()
              for key, entry in params.items() if _is_number(entry)}
    expected = {(cls, key): MODEL_FIELD_EXCEPTIONS.get((cls, key), MODEL_FIELDS.get(entry["label"]))
                for cls, params in config.MODEL_PARAM_DICT.items() for key, entry in params.items()
                if _is_number(entry)}
    assert models == expected


def _cases(shape):
    """(text, answered) pairs for a field of ``shape``: each refused, but the valid one."""
    if len(shape) == 2:
        return [("", False), ("0.5", False), ("abc", False), ("-1", False), ("99", False)]
    kind, low, high = shape[1:]
    cases = [("", False), ("abc", False), ("-1", low is not None and low <= -1)]
    if kind == WHOLE:
        cases.append(("0.5", False))
    if high is not None:
        cases.append((str(high * 10 + 1), False))
    return cases


def _refusal_names_the_field(error, label, text):
    message = str(error)
    head, _, got = message.rpartition("; got ")
    assert head.startswith(label + " must be "), message
    assert got.rstrip(".") in (repr(text), text, repr(float(text)) if text.lstrip("-").isdigit() else text), message


PANEL_CASES = [(key, text) for key, shape in PANEL_FIELDS.items() for text, answered in _cases(shape)
               if not answered]


@pytest.mark.parametrize("key, text", PANEL_CASES, ids=["-".join(key[1:]) + ":" + repr(text)
                                                          for key, text in PANEL_CASES])
def test_a_panel_field_refuses_by_its_label(panels, key, text):
    name, tab, setting = key
    panel = panels[name]
    with pytest.raises(ValueError) as raised:
        panel.typed_value(tab, setting, text)
    _refusal_names_the_field(raised.value, PANEL_FIELDS[key][0], text)


@pytest.mark.parametrize("key", list(PANEL_FIELDS), ids=["-".join(key) for key in PANEL_FIELDS])
def test_a_panel_fields_default_answers(panels, key):
    name, tab, setting = key
    entry = panels[name].param_dict[tab][setting]
    value = panels[name].typed_value(tab, setting, entry["default"])
    assert value == entry["type"](entry["default"]) and type(value) is entry["type"]


OTHER_FIELDS = ({(cls, key): entry for cls, params in config.MODEL_PARAM_DICT.items() for key, entry in params.items()
                 if _is_number(entry)} | _own_fields())


@pytest.mark.parametrize("key", list(OTHER_FIELDS), ids=["-".join(map(str, key)) for key in OTHER_FIELDS])
def test_a_model_or_dialog_field_refuses_by_its_label(key):
    entry = OTHER_FIELDS[key]
    for text, answered in _cases(_shape(entry)):
        if answered:
            continue
        with pytest.raises(ValueError) as raised:
            read_setting(entry, text)
        _refusal_names_the_field(raised.value, entry["label"], text)
    assert read_setting(entry, entry["default"]) == entry["type"](entry["default"])
