import copy
import json

import numpy as np
import pytest

from quorlin.data.meta_info import DataMetaInfo, Feature

ENTRY_KEYS = ["id", "name", "type", "active", "target", "sample_weight", "prediction", "prediction_proba"]
JSON_KEYS = [
    "name", "description", "tags", "version", "features", "feature_names", "feature_types",
    "train_idx", "test_idx", "inactive_sample_idx", "inactive_sample_idx_train",
    "inactive_sample_idx_test", "task_type", "active_before_role",
]
TYPE_MSG = "Invalid feature type, must be numerical, categorical, mixed, or date"


def _msg(held, reset, role):
    return (f"This feature is already assigned to be {held}.Please reset {reset} to be None "
            f"or another feature before setting it as {role} feature.")


# ---------------------------------------------------------------- Feature
def test_feature_defaults_and_entry():
    f = Feature(3, "age", "numerical")
    assert (f.id, f.name, f.type) == (3, "age", "numerical")
    assert f.is_active() and f.is_feature() and f.is_numerical()
    entry = f.to_dict()
    assert list(entry) == ENTRY_KEYS
    assert entry == {"id": 3, "name": "age", "type": "numerical", "active": True, "target": False,
                     "sample_weight": False, "prediction": False, "prediction_proba": False}
    assert f.to_dict(light=False) == entry
    rebuilt = Feature(**entry)
    assert list(rebuilt.to_dict().items()) == list(entry.items())
    assert rebuilt != f  # identity equality only


def test_feature_role_commands():
    f = Feature(0, "y", "numerical", active=False)
    f.set_as_target()
    assert f.is_active() and f.is_target() and f.is_feature() is False
    f.remove_as_target()
    assert f.is_active() and f.is_feature() is True
    f.set_as_target()
    f.deactivate()
    assert not f.is_active() and f.is_target()
    f.activate()
    f.set_as_prediction()
    assert f.is_target() and f.is_prediction() and f.is_feature() is False
    f.set_as_sample_weight()
    f.set_as_prediction_proba()
    f.deactivate()
    f.remove_all_tags()
    assert not any([f.is_target(), f.is_sample_weight(), f.is_prediction(), f.is_prediction_proba()])
    assert not f.is_active()
    for setter, query, remover in [("set_as_sample_weight", "is_sample_weight", "remove_as_sample_weight"),
                                   ("set_as_prediction", "is_prediction", "remove_as_prediction"),
                                   ("set_as_prediction_proba", "is_prediction_proba", "remove_as_prediction_proba")]:
        g = Feature(1, "w", "numerical", active=False)
        getattr(g, setter)()
        assert g.is_active() and getattr(g, query)() and g.is_feature() is False
        getattr(g, remover)()
        assert g.is_feature() is True


def test_feature_types():
    f = Feature(0, "d", "numerical")
    f.set_type("date")
    assert f.type == "date" and not (f.is_numerical() or f.is_categorical() or f.is_mixed())
    f.set_type("mixed")
    assert f.is_mixed()
    for bad in ["Numerical", " categorical", "text", None]:
        with pytest.raises(ValueError) as err:
            f.set_type(bad)
        assert str(err.value) == TYPE_MSG
        assert f.type == "mixed"
    odd = Feature(0, "o", "text")
    assert odd.to_dict()["type"] == "text"
    assert not (odd.is_numerical() or odd.is_categorical() or odd.is_mixed())


# ---------------------------------------------------------------- DataMetaInfo construction
@pytest.fixture
def meta():
    return DataMetaInfo(name="d", feature_names=["a", "b", "y"],
                        feature_types=["numerical", "categorical", "numerical"])


def test_from_scratch_queries(meta):
    assert list(meta.features) == ["a", "b", "y"]
    assert [meta.get_feature(n).id for n in "aby"] == [0, 1, 2]
    assert meta.target_feature_name == "y" and meta.get_feature("y").is_active()
    assert meta.task_type == "Regression" and meta.is_regression() and not meta.is_classification()
    assert meta.feature_names == ["a", "b"]
    assert meta.feature_indices == [0, 1]
    assert meta.feature_types == ["numerical", "categorical"]
    assert meta.all_feature_names == ["a", "b", "y"]
    assert meta.all_feature_types == ["numerical", "categorical", "numerical"]
    assert meta.feature_names_numerical == ["a"]
    assert meta.feature_names_categorical == ["b"]
    assert meta.feature_names_mixed == []
    assert meta.target_feature_index == 2 and meta.target_feature_type == "numerical"
    assert meta.sample_weight_index is None
    assert meta.features is meta.features  # the registry itself


@pytest.mark.parametrize("last_type, passed, expected", [
    ("categorical", "Regression", "Classification"),
    ("numerical", "Classification", "Regression"),
    ("mixed", None, None),
    ("date", "Regression", "Regression"),
])
def test_task_type_from_last_column(last_type, passed, expected):
    m = DataMetaInfo(feature_names=["a", "y"], feature_types=["numerical", last_type], task_type=passed)
    assert m.task_type == expected and m.target_feature_name == "y"
    if expected is None:
        assert not m.is_regression() and not m.is_classification()


def test_from_scratch_failures():
    with pytest.raises(TypeError):
        DataMetaInfo(feature_names=["a"])
    with pytest.raises(IndexError):
        DataMetaInfo(feature_names=[], feature_types=[])
    with pytest.raises(ValueError, match="^Invalid feature name: 'e' is not a feature of the record \\('a', 'b', 'c', 'd'\\)\\.$"):
        DataMetaInfo(feature_names=list("abcde"), feature_types=["numerical"] * 4)


def test_from_scratch_duplicate_and_integer_names():
    m = DataMetaInfo(feature_names=["a", "b", "a"], feature_types=["numerical", "numerical", "categorical"])
    assert m.all_feature_names == ["a", "b"]
    assert m.get_feature("a").id == 2 and m.get_feature("a").type == "categorical"
    assert m.target_feature_name == "a" and m.task_type == "Classification"
    n = DataMetaInfo(feature_names=[0, 1], feature_types=["numerical", "numerical"])
    assert n.get_feature(1).name == "1"
    with pytest.raises(ValueError, match="Invalid feature name"):
        n.get_feature("1")
    with pytest.raises(ValueError, match="Invalid feature name"):
        n.get_feature(None)


def _entry(i, name, ftype="numerical", **flags):
    return Feature(i, name, ftype, **flags).to_dict()


def test_from_dict():
    features = {"x": _entry(5, "x"), "t1": _entry(0, "t1", target=True),
                "t2": _entry(9, "t2", "categorical", target=True), "off": _entry(1, "off", active=False),
                "d": _entry(2, "d", "date")}
    m = DataMetaInfo(features=features, feature_names=["ignored"], feature_types=["x"], task_type="Regression")
    assert m.target_feature_name == "t2"
    assert m.get_feature("t1").is_target() and m.get_feature("t2").is_target()
    assert m.feature_names == ["x", "d"] and m.feature_indices == [5, 2]
    assert m.feature_types == ["numerical", "date"]
    assert m.feature_names_numerical == ["x"] and "d" not in m.feature_names_categorical + m.feature_names_mixed
    assert "off" in m.all_feature_names and m.all_feature_types[3] == "numerical"
    assert m.task_type == "Regression"  # stored, not derived from the categorical target


def test_from_dict_empty_and_bad_entries():
    m = DataMetaInfo(features={})
    assert m.all_feature_names == [] and m.feature_names == [] and m.target_feature_name is None
    assert m.sample_weight_index is None and not m.has_features()
    with pytest.raises(ValueError, match="Invalid feature name"):
        m.target_feature_index
    bad = _entry(0, "a")
    del bad["prediction"]
    with pytest.raises(KeyError):
        DataMetaInfo(features={"a": bad})
    extra = dict(_entry(0, "a"), colour="red")
    with pytest.raises(TypeError):
        DataMetaInfo(features={"a": extra})


# ---------------------------------------------------------------- roles
@pytest.fixture
def roles():
    m = DataMetaInfo(feature_names=["a", "b", "w", "p", "pp", "y"],
                     feature_types=["numerical", "categorical", "numerical", "numerical", "numerical", "numerical"])
    m.set_sample_weight("w")
    m.set_prediction("p")
    m.set_prediction_proba("pp")
    return m


# The features of the record of the fixture "roles", as a refusal lists them.
_HELD = "'a', 'b', 'w', 'p', 'pp', 'y'"


def test_role_holders(roles):
    assert (roles.target_feature_name, roles.sample_weight_name, roles.prediction_name,
            roles.prediction_proba_name) == ("y", "w", "p", "pp")
    assert roles.sample_weight_index == 2
    assert roles.feature_names == ["a", "b"]
    assert all([roles.has_target(), roles.has_sample_weight(), roles.has_prediction(), roles.has_prediction_proba()])


def test_remove_and_move_target(roles):
    with pytest.warns(UserWarning, match="^'y' is no longer the target and is now an inactive column, not a feature"):
        roles.set_target_feature(None)
    assert not roles.has_target() and roles.task_type == "Regression"
    # y came in as the target: released, it is no input.
    assert "y" not in roles.feature_names and not roles.get_feature("y").is_active()
    roles.set_target_feature("a")
    roles.get_feature("b").deactivate()
    with pytest.warns(UserWarning, match="^'a' is no longer the target"):
        roles.set_target_feature("b")
    # A former target is no input, whatever it was before.
    assert not roles.get_feature("a").is_active() and "a" not in roles.feature_names
    assert roles.get_feature("b").is_active() and roles.target_feature_name == "b"
    assert roles.task_type == "Classification"
    roles.set_task_type("Regression")
    roles.set_target_feature("b")
    assert roles.task_type == "Classification" and roles.target_feature_name == "b"


def test_mixed_target_keeps_task_type():
    m = DataMetaInfo(feature_names=["a", "y"], feature_types=["mixed", "categorical"])
    with pytest.warns(UserWarning, match="^'y' is no longer the target"):
        m.set_target_feature("a")
    assert m.task_type == "Classification" and m.target_feature_name == "a"


def test_retaking_target_derives_task_type(roles):
    roles.set_task_type("Classification")
    roles.set_target_feature("y")
    assert roles.task_type == "Regression"


@pytest.mark.parametrize("command, column, message", [
    ("set_target_feature", "p", _msg("prediction", "prediction", "target")),
    ("set_target_feature", "pp", _msg("prediction_proba", "prediction_proba", "target")),
    ("set_target_feature", "w", _msg("sample_weight", "sample_weight", "target")),
    ("set_sample_weight", "p", _msg("prediction", "prediction", "sample_weight")),
    ("set_sample_weight", "pp", _msg("prediction_proba", "prediction_proba", "sample_weight")),
    ("set_sample_weight", "y", _msg("target", "target", "sample_weight")),
    ("set_prediction", "w", _msg("sample_weight", "prediction", "prediction")),
    ("set_prediction", "pp", _msg("prediction_proba", "prediction_proba", "prediction")),
    ("set_prediction", "y", _msg("target", "target", "prediction")),
    ("set_prediction_proba", "p", _msg("prediction", "prediction", "prediction_proba")),
    ("set_prediction_proba", "w", _msg("sample_weight", "prediction_proba", "prediction_proba")),
    ("set_prediction_proba", "y", _msg("target", "target", "prediction_proba")),
    ("set_target_feature", "nope", "Invalid feature name: 'nope' is not a feature of the record (" + _HELD + ")."),
    ("set_prediction", "nope", "Invalid feature name: 'nope' is not a feature of the record (" + _HELD + ")."),
])
def test_refused_role_change_keeps_previous_holder(roles, command, column, message):
    before = roles.to_dict()
    holders = (roles.target_feature_name, roles.sample_weight_name, roles.prediction_name,
               roles.prediction_proba_name)
    with pytest.raises(ValueError) as err:
        getattr(roles, command)(column)
    assert str(err.value) == message
    # A refused call changes nothing: the previous holder keeps its role.
    assert roles.to_dict() == before
    assert (roles.target_feature_name, roles.sample_weight_name, roles.prediction_name,
            roles.prediction_proba_name) == holders


def test_prediction_proba_moves_alone(roles):
    roles.set_prediction_proba(None)
    assert not roles.has_prediction_proba() and not roles.get_feature("pp").is_prediction_proba()
    assert roles.prediction_name == "p"
    roles.set_prediction_proba("a")
    assert roles.prediction_proba_name == "a" and roles.prediction_name == "p"
    assert roles.get_feature("p").is_prediction()


def test_active_and_inactive_features(roles):
    roles.set_active_features(["a", "b", "unknown"])
    assert roles.feature_names == ["a", "b"]
    assert not roles.get_feature("y").is_active() and roles.get_feature("y").is_target()
    assert roles.target_feature_index == 5
    roles.set_inactive_features([])
    assert all(f.is_active() for f in roles.features.values())
    for listed, message in [(["a", "y"], "Cannot set target feature as inactive features"),
                            (("w",), "Cannot set sample_weight feature as inactive features")]:
        with pytest.raises(RuntimeError) as err:
            roles.set_inactive_features(listed)
        # The column is named, and the way out.
        assert str(err.value).startswith(message + ": " + repr(listed[-1]) + " is the ")
        assert all(f.is_active() for f in roles.features.values())
    roles.set_inactive_features(["a", "p", "ghost"])
    assert roles.feature_names == ["b"] and not roles.get_feature("p").is_active()
    roles.set_inactive_features(["b"])
    roles.get_feature("a").deactivate()
    assert not roles.has_features()


def test_set_feature_type(roles):
    roles.set_feature_type("y", "categorical")
    assert roles.target_feature_type == "categorical" and roles.task_type == "Regression"
    with pytest.raises(ValueError, match="^Invalid feature name: 'nope' is not a feature of the record \\("):
        roles.set_feature_type("nope", "numerical")
    with pytest.raises(ValueError) as err:
        roles.set_feature_type("a", "Numerical")
    assert str(err.value) == TYPE_MSG and roles.get_feature("a").type == "numerical"


def test_plain_setters(meta):
    arr = np.arange(3)
    meta.set_name("n"); meta.set_version(4); meta.set_description("d"); meta.set_tags({"k": "v"})
    meta.set_train_idx(arr); meta.set_test_idx([3]); meta.set_inactive_sample_idx([1])
    meta.set_inactive_sample_idx_train([0]); meta.set_inactive_sample_idx_test([3]); meta.set_task_type("other")
    assert (meta.name, meta.version, meta.description, meta.tags) == ("n", 4, "d", {"k": "v"})
    assert meta.raw_train_idx is arr and meta.raw_test_idx == [3]
    assert (meta.inactive_sample_idx, meta.inactive_sample_idx_train, meta.inactive_sample_idx_test) == ([1], [0], [3])
    assert meta.task_type == "other" and not meta.is_regression()


# ---------------------------------------------------------------- JSON form
def test_to_dict_shape(meta):
    d = meta.to_dict()
    assert list(d) == JSON_KEYS
    assert [e["id"] for e in d["features"].values()] == [0, 1, 2]
    assert all(list(e) == ENTRY_KEYS for e in d["features"].values())
    assert d["features"]["y"]["target"] is True
    assert d["feature_names"] == ["a", "b", "y"]
    assert all(d[k] is None for k in JSON_KEYS[7:12])
    assert d["version"] == 1 and d["task_type"] == "Regression"
    assert meta.features_to_dict() == d["features"]


def test_json_round_trip(roles, tmp_path):
    roles.set_name("Caf\u00e9")
    roles.set_train_idx([0, 2]); roles.set_test_idx([1]); roles.set_inactive_sample_idx([2])
    roles.get_feature("b").deactivate()
    path = tmp_path / "meta.json"
    text = json.dumps(roles.to_dict(), separators=(", ", ": "), ensure_ascii=True)
    assert text.isascii()
    path.write_text(text, encoding="ascii")
    back = DataMetaInfo.from_json(path)
    assert back.to_dict() == roles.to_dict()
    assert list(back.to_dict()["features"]) == list(roles.features)
    assert (back.target_feature_name, back.sample_weight_name, back.prediction_name,
            back.prediction_proba_name) == ("y", "w", "p", "pp")
    assert back.name == "Caf\u00e9" and back.raw_train_idx == [0, 2]

    class Derived(DataMetaInfo):
        pass

    assert type(Derived.from_json(str(path))) is DataMetaInfo


def test_json_without_features_rebuilds_from_scratch(roles, tmp_path):
    d = roles.to_dict()
    d["features"] = None
    d["feature_names"] = ["y", "p", "a"]
    d["feature_types"] = ["numerical", "numerical", "categorical"]
    path = tmp_path / "m.json"
    path.write_text(json.dumps(d))
    back = DataMetaInfo.from_json(path)
    assert back.target_feature_name == "a" and back.task_type == "Classification"
    assert not back.has_prediction() and not back.has_sample_weight()


@pytest.mark.parametrize("content, error", [
    ("not json", json.JSONDecodeError),
    ("[1, 2]", TypeError),
    ('{"name": "x", "colour": 1, "features": {}}', TypeError),
])
def test_from_json_failures(tmp_path, content, error):
    path = tmp_path / "bad.json"
    path.write_text(content)
    with pytest.raises(error):
        DataMetaInfo.from_json(path)
    with pytest.raises(FileNotFoundError):
        DataMetaInfo.from_json(tmp_path / "missing.json")


def test_deep_copy_and_html(roles):
    twin = copy.deepcopy(roles)
    with pytest.warns(UserWarning, match="^'y' is no longer the target"):
        twin.set_target_feature("a")
    assert roles.target_feature_name == "y" and roles.get_feature("y").is_target()
    roles.get_feature("a")  # still present
    m = DataMetaInfo(name="<b>x</b>", feature_names=["<i>", "y"], feature_types=["numerical", "numerical"])
    page = m._repr_html_()
    assert isinstance(page, str) and "<i>" not in page and "&lt;i&gt;" in page and "<b>x" not in page
