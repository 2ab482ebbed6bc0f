"""Categorical encoding step."""
import numpy as np
import pandas as pd
import pytest

from quorlin.data.preprocessing.encoding import CategoricalEncoding
from preprocessing_fixtures import make_ds, make_table  # noqa: F401 (fixtures)

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")

NAN = np.nan


def _table():
    return pd.DataFrame({
        "num": [0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5],
        "colour": ["red", "green", "blue", "red", "green", "blue", "red", "red"],
        "one": ["x"] * 8,
        "code": [1, 2, 3, 1, 2, 3, 1, 2],
        "digits": ["1", "2", "1", "2", "1", "2", "1", "2"],
        "y": [0, 1, 0, 1, 1, 0, 1, 0],
    })


@pytest.fixture
def ds(make_ds):
    return make_ds(_table(), name="enc")


def _encode(step, name, values):
    return step.transform(pd.DataFrame({name: values}).reindex(columns=step.all_feature_names_in_))[name]


def test_onehot(ds):
    step = CategoricalEncoding(dataset=ds)
    assert step.config is None and step.fitted_ is False and step.key == "data_preprocess_encoding"
    result = step.run(features=["one", "colour"], method="onehot")
    assert result.key == "data_preprocess_encoding" and result.data == "enc"
    assert result.inputs == {"features": ["one", "colour"], "dataset": "main", "method": "onehot",
                             "target": None}
    assert result.value is step.config and list(step.config) == ["colour", "one"]  # column order
    assert step.config["colour"]["feature_names_out"] == ["colour_green", "colour_red"]
    assert step.config["one"]["feature_names_out"] == []  # a single category: no columns
    assert step.all_feature_names_out_ == ["num", "colour_green", "colour_red", "code", "digits",
                                           "y"]
    with pytest.warns(UserWarning, match="^Found unknown categories in columns \\[0\\] during transform"):
        out = _encode(step, "colour", ["red", "blue", "purple"])
    assert out.to_numpy().tolist() == [[0.0, 1.0], [0.0, 0.0], [0.0, 0.0]]
    assert list(out.index) == [0, 1, 2] and step.transform(ds.raw_data)["one"].shape == (8, 0)
    back = step.inverse_transform(pd.DataFrame({"colour_green": [0.0, 1.0], "colour_red": [0.0, 0.0]}))
    assert back["colour"]["colour"].tolist() == ["blue", "green"]
    assert back["one"]["one"].tolist() == ["x", "x"]
    # A batch whose text column is all missing stays text, an unseen value.
    with pytest.warns(UserWarning, match="^Found unknown categories in columns \\[0\\] during transform"):
        assert _encode(step, "colour", [None, None]).to_numpy().tolist() == [[0.0, 0.0]] * 2


def test_ordinal_and_numeric_categories(ds):
    step = CategoricalEncoding(dataset=ds)
    step.run(features="code")
    assert step.config["code"]["feature_names_out"] == ["code"]
    assert _encode(step, "code", [1, 2, 3, 7])["code"].tolist() == [0.0, 1.0, 2.0, -1.0]
    back = step.inverse_transform(pd.DataFrame({"code": [2.0, -1.0]}))["code"]["code"]
    assert back.iloc[0] == 3.0 and pd.isna(back.iloc[1])

    step.run(features=("code",), method="onehot")
    # Named by the integers, as scikit-learn names the columns of an integer column.
    from sklearn.preprocessing import OneHotEncoder

    expected = list(OneHotEncoder(drop="first").fit(_table()[["code"]]).get_feature_names_out())
    assert step.config["code"]["feature_names_out"] == expected == ["code_2", "code_3"]
    assert list(_encode(step, "code", [1, 3]).columns) == expected

    # Numbers held as text are converted the same way when fitting and when encoding.
    step.run(features="digits")
    assert _encode(step, "digits", ["1", "2"])["digits"].tolist() == [0.0, 1.0]
    step.run(features="num")  # a numerical column named explicitly is encoded as well
    assert _encode(step, "num", [7.5])["num"].tolist() == [7.0]


def test_default_selection(ds, make_ds):
    step = CategoricalEncoding(dataset=ds)
    step.run()
    assert list(step.config) == ["colour", "one", "code", "digits"]  # never the target
    step.run(features=["no-such", "colour"])
    assert list(step.config) == ["colour"]

    numeric = make_ds(pd.DataFrame({"a": np.arange(10.0), "b": np.arange(10.0) * 2}))
    step = CategoricalEncoding(dataset=numeric)
    result = step.run()
    assert step.fitted_ and result.value == {} and step.transform(numeric.raw_data) == {}
    assert step.all_feature_names_out_ == step.all_feature_names_in_ == ["a", "b"]


def _long_table(n=40):
    table = pd.concat([_table()] * (n // 8), ignore_index=True)
    table["y"] = np.random.default_rng(0).integers(0, 2, size=len(table))
    return table


def test_target_encoding(make_ds):
    ds = make_ds(_long_table(), name="enc")
    step = CategoricalEncoding(dataset=ds)
    result = step.run(features="colour", method="target")
    assert result.inputs["target"] is None
    out = step.transform(ds.raw_data)["colour"]
    assert list(out.columns) == ["colour"] and out.shape == (40, 1)
    assert out["colour"].between(0, 1).all()
    with pytest.raises(NotImplementedError, match="'colour' cannot be inverted"):
        step.inverse_transform(out)


def test_target_messages_and_other_failures(make_ds):
    ds = make_ds(_long_table(), name="enc")
    step = CategoricalEncoding(dataset=ds)
    with pytest.raises(ValueError, match="^target feature overlap with features.$"):
        step.run(features=["colour", "y"], method="target")
    ds.set_feature_type("y", "categorical")
    step.run(method="target")  # the default selection never holds the target
    assert "y" not in step.config and "colour" in step.config
    step = CategoricalEncoding(dataset=ds)
    ds.set_target(None)
    with pytest.raises(ValueError, match="^target feature not specified.$"):
        step.run(features="colour", method="target")
    assert step.config is None and step.fitted_ is False
    with pytest.raises(ValueError, match="not in list"):
        step.run(features="colour", method="target", target="no-such")
    assert step.run(features="colour", method="target", target="y").value["colour"]["fidx"] == 1
    with pytest.raises(ValueError, match="Unknown encoding method 'OneHot'"):
        step.run(features="colour", method="OneHot")
    with pytest.raises(ValueError, match="^nope not found.$"):
        step.run(dataset="nope")


def test_in_the_pipeline(make_ds):
    ds = make_ds(_table())
    ds.encode_categorical(features="colour", method="onehot")
    ds.encode_categorical(features="code")
    ds.preprocess()
    data = ds.to_df()
    assert list(data.columns) == ["num", "colour_green", "colour_red", "one", "code", "digits", "y"]
    assert data["code"].tolist() == [0.0, 1.0, 2.0, 0.0, 1.0, 2.0, 0.0, 1.0]
    back = ds.inverse_transform(data)
    assert list(back.columns) == list(_table().columns)
    assert back["colour"].tolist() == _table()["colour"].tolist()
    np.testing.assert_array_equal(back["code"].astype(float), _table()["code"])
