"""Boosters that read a data frame's columns by their storage type take what the other families
read: numbers held as general objects (Decimal) at fit and when scoring, and a column of pandas'
categorical type given when scoring a model that learned it as numbers, as its values (not its
category codes). A categorical column that a booster would not take as categories at fit is
refused in words naming it, before the library sees it."""
import decimal
import re
import warnings

import numpy as np
import pandas as pd
import pytest

from quorlin.models import (QoCatBoostClassifier, QoCatBoostRegressor, QoLGBMClassifier, QoLGBMRegressor,
                            QoXGBClassifier, QoXGBRegressor)

N = 200
_RNG = np.random.default_rng(0)
LEVELS = _RNG.choice([5, 10, 20], N)
X = _RNG.normal(size=N)
NUMBERS = pd.DataFrame({"c": LEVELS.astype(float), "x": X})
DECIMALS = pd.DataFrame({"c": [decimal.Decimal(int(v)) for v in LEVELS], "x": X})
CATEGORIES = pd.DataFrame({"c": pd.Series(LEVELS).astype("category"), "x": X})
Y_CLASS = (LEVELS + 5 * X > 10).astype(int)
Y_NUMBER = LEVELS + X

FAMILIES = {
    QoXGBClassifier: dict(n_estimators=10, max_depth=2, n_jobs=1), QoXGBRegressor: dict(n_estimators=10, max_depth=2, n_jobs=1),
    QoLGBMClassifier: dict(n_estimators=10, verbose=-1, n_jobs=1), QoLGBMRegressor: dict(n_estimators=10, verbose=-1, n_jobs=1),
    QoCatBoostClassifier: dict(iterations=10, verbose=0, thread_count=1),
    QoCatBoostRegressor: dict(iterations=10, verbose=0, thread_count=1),
}


def _fitted(family, X):
    y = Y_CLASS if "Classifier" in family.__name__ else Y_NUMBER
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return family(**FAMILIES[family]).fit(X, y)


def _answers(model, X):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        answers = [model.predict(X)]
        if hasattr(model, "predict_proba"):
            answers.append(model.predict_proba(X))
    return answers


@pytest.mark.parametrize("family", list(FAMILIES), ids=lambda family: family.__name__)
def test_numbers_held_as_decimals_read_as_the_numbers_at_fit_and_when_scoring(family):
    on_numbers = _fitted(family, NUMBERS)
    expected = _answers(on_numbers, NUMBERS)
    for model, X in ((on_numbers, DECIMALS), (_fitted(family, DECIMALS), DECIMALS), (_fitted(family, DECIMALS), NUMBERS)):
        for answer, wanted in zip(_answers(model, X), expected):
            np.testing.assert_allclose(answer, wanted)


@pytest.mark.parametrize("family", list(FAMILIES), ids=lambda family: family.__name__)
@pytest.mark.parametrize("fitted_on", ["array", "frame of numbers"])
def test_a_categorical_column_of_numbers_scores_a_model_fitted_on_numbers_as_its_values(family, fitted_on):
    model = _fitted(family, NUMBERS.to_numpy() if fitted_on == "array" else NUMBERS)
    given = NUMBERS.to_numpy() if fitted_on == "array" else NUMBERS
    for answer, wanted in zip(_answers(model, CATEGORIES), _answers(model, given)):
        np.testing.assert_allclose(answer, wanted)


@pytest.mark.parametrize("family, way_out", [
    (QoXGBClassifier, "enable_categorical=True"), (QoXGBRegressor, "enable_categorical=True"),
    (QoCatBoostClassifier, "list it in cat_features"), (QoCatBoostRegressor, "list it in cat_features"),
])
def test_a_categorical_column_a_booster_would_not_learn_as_categories_is_refused_by_name(family, way_out):
    with pytest.raises(ValueError, match=r"^%s cannot be fitted on X: column 'c' has pandas' categorical type, .*%s"
                       r".*X\['c'\]\.astype\(float\).*DataSet\.encode_categorical" % (family.__name__, way_out)):
        _fitted(family, CATEGORIES)


def test_lightgbm_and_xgboost_with_categories_learn_the_column_as_categories():
    # The ways out named above: the booster takes the column as categories and answers as before.
    for family, extra in ((QoLGBMRegressor, {}), (QoXGBRegressor, {"enable_categorical": True, "tree_method": "hist"})):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            model = family(**FAMILIES[family], **extra).fit(CATEGORIES, Y_NUMBER)
            assert np.isfinite(model.predict(CATEGORIES)).all()


# Text categories, fitted in one order and given in others: the boosters that learn them as
# categories (XGBoost with enable_categorical, LightGBM, CatBoost listing the column) answer the
# same row the same way, whatever order a frame lists its categories in.
TEXT_LEVELS = np.array(["low", "mid", "high"])[_RNG.integers(0, 3, N)]
TEXT_Y = np.select([TEXT_LEVELS == "low", TEXT_LEVELS == "mid"], [0.0, 1.0], 2.0) + 0.1 * X
CATEGORY_LEARNERS = {
    "XGBoost": lambda: QoXGBRegressor(n_estimators=20, max_depth=2, n_jobs=1, enable_categorical=True,
                                      tree_method="hist", name="xgb"),
    "LightGBM": lambda: QoLGBMRegressor(n_estimators=20, verbose=-1, n_jobs=1, min_child_samples=5, name="lgbm"),
    "CatBoost": lambda: QoCatBoostRegressor(iterations=20, verbose=0, thread_count=1, cat_features=["c"],
                                            name="catboost"),
}


def _text_frame(values, categories):
    return pd.DataFrame({"c": pd.Categorical(values, categories=categories), "x": np.zeros(len(values))})


@pytest.fixture(scope="module", params=list(CATEGORY_LEARNERS))
def category_learner(request):
    frame = pd.DataFrame({"c": pd.Categorical(TEXT_LEVELS, categories=["low", "mid", "high"]), "x": X})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return request.param, CATEGORY_LEARNERS[request.param]().fit(frame, TEXT_Y)


@pytest.mark.parametrize("order", [["high", "low", "mid"], ["mid", "high", "low", "unused"], ["low", "mid", "high"]])
def test_a_frame_listing_its_categories_in_another_order_gets_the_same_answers(category_learner, order):
    import pickle

    _family, model = category_learner
    rows = ["mid", "low", "high", "mid"]
    wanted = model.predict(_text_frame(rows, ["low", "mid", "high"]))
    # Far apart, as the levels are: a row read as another category would be off by about 1.
    assert np.ptp(wanted) > 1.5
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        np.testing.assert_allclose(model.predict(_text_frame(rows, order)), wanted, rtol=1e-6)
        np.testing.assert_allclose(pickle.loads(pickle.dumps(model)).predict(_text_frame(rows, order)), wanted,
                                   rtol=1e-6)


def test_a_category_xgboost_never_saw_is_read_as_missing_with_a_warning_naming_the_column(category_learner):
    family, model = category_learner
    if family != "XGBoost":
        return  # the others read values, not codes: an unseen one is theirs to take
    missing = model.predict(pd.DataFrame({"c": pd.Categorical([np.nan], categories=["low", "mid", "high"]),
                                          "x": [0.0]}))
    with pytest.warns(UserWarning, match=r"^Column 'c' holds categories not seen at fit \('new', in 1 of 2 rows\): "
                                         r"QoXGBRegressor 'xgb' reads them as missing values") as caught:
        answers = model.predict(_text_frame(["new", "mid"], ["new", "mid"]))
    # Told at the line that asked.
    assert caught[0].filename == __file__
    np.testing.assert_allclose(answers, [missing[0], model.predict(_text_frame(["mid"], ["low", "mid", "high"]))[0]],
                               rtol=1e-6)


def test_xgboost_without_the_switch_refuses_text_categories_naming_the_switch_only():
    frame = pd.DataFrame({"c": pd.Categorical(TEXT_LEVELS), "x": X})
    with pytest.raises(ValueError) as refused:
        QoXGBRegressor(n_estimators=2, n_jobs=1).fit(frame, TEXT_Y)
    message = str(refused.value)
    assert re.search(r"holds text in column 'c' .*; the text columns have pandas' categorical type already, which "
                     r"XGBoost takes as categories only with enable_categorical=True: give that parameter "
                     r"\(QoXGBRegressor\(enable_categorical=True, \.\.\.\)\)", message), message
    assert "give them pandas' categorical type" not in message
    # A column of general objects still hears of the type.
    with pytest.raises(ValueError, match="give them pandas' categorical type with enable_categorical=True"):
        QoXGBRegressor(n_estimators=2, n_jobs=1).fit(frame.astype({"c": object}), TEXT_Y)
