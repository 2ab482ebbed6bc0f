"""LIME and SHAP: the libraries' own explanations of one row, turned into contributions and charts."""
import numpy as np
import pytest

from quorlin.testsuite.explain.lime import LIMEExplainer
from quorlin.testsuite.explain.shap import SHAPExplainer, positive_class_values


def lime_reference(X, row, predict, mode, ds, random_state):
    from lime.lime_tabular import LimeTabularExplainer

    categorical = [i for i, t in enumerate(ds.feature_types) if t == "categorical"]
    explainer = LimeTabularExplainer(X, mode=mode, feature_names=ds.feature_names, discretize_continuous=False,
                                     categorical_features=categorical, random_state=random_state, verbose=False)
    explanation = explainer.explain_instance(row, predict)
    coef = np.zeros(X.shape[1])
    for idx, weight in explanation.local_exp[1]:
        coef[idx] = weight / explainer.scaler.scale_[idx]
    return coef, explainer


@pytest.mark.parametrize("case", ["clf_case", "reg_case"])
def test_lime_equals_the_library_and_repeats(case, request):
    ds, model = request.getfixturevalue(case)
    X = ds.test_x
    mode, predict = ("classification", model.predict_proba) if case == "clf_case" else ("regression", model.predict)
    coef, explainer = lime_reference(X, X[2], predict, mode, ds, 7)
    result = LIMEExplainer(ds, model).run(sample_index=2, random_state=7)
    assert np.allclose(result.value["Coefficient"], coef)
    centred = X[2] - explainer.scaler.mean_
    centred[3] = 1 - np.mean(X[:, 3] == X[2, 3])
    assert np.allclose(result.value["Contribution"], coef * centred)
    assert np.array_equal(result.value["Value"], X[2])
    assert list(result.table.columns) == ["Name", "Value", "Contribution", "Coefficient"]
    assert result.table["Name"].tolist() == ds.feature_names
    again = LIMEExplainer(ds, model).run(sample_index=2, random_state=7)
    assert np.array_equal(again.value["Contribution"], result.value["Contribution"])

    raw = LIMEExplainer(ds, model).run(sample_index=2, centered=False, random_state=7)
    expected = coef * np.where(np.array(ds.feature_types) == "numerical", X[2], 1.0)
    assert np.allclose(raw.value["Contribution"], expected)


def test_lime_chart_stems_sit_on_their_feature(clf_case):
    ds, model = clf_case
    result = LIMEExplainer(ds, model).run(sample_index=-1)
    assert np.array_equal(result.value["Value"], ds.test_x[-1])
    order = np.argsort(np.abs(result.value["Contribution"]))
    names = [ds.feature_names[i] for i in order]
    series = result.options["series"]
    stems = [s for s in series if s["type"] == "line"]
    assert len(stems) == 2 * len(names)
    assert [s["data"][0][1] for s in stems[::2]] == names
    assert [s["data"][1][1] for s in stems[1::2]] == names
    assert result.options["tooltip"]["precision"] == 4


def test_lime_constant_categorical_feature_contributes_nothing(clf_case, new_dataset):
    from quorlin.models import QoXGBClassifier

    ds, _ = clf_case
    frame = ds.raw_data.copy()
    frame["c"] = 2.0
    ds = new_dataset(frame)
    model = QoXGBClassifier(n_estimators=5, max_depth=2, n_jobs=1).fit(ds.train_x, ds.train_y)
    result = LIMEExplainer(ds, model).run()
    assert result.value["Contribution"][3] == 0


def test_lime_refuses_a_row_with_a_missing_value_and_explains_the_others(clf_case, new_dataset):
    ds, model = clf_case
    frame = ds.raw_data.copy()
    frame.loc[ds.test_idx[[0, 2]], "x2"] = np.nan
    frame.loc[ds.test_idx[0], "c"] = np.nan
    holed = new_dataset(frame)
    with pytest.raises(ValueError, match="^LIME cannot explain row 0 of the split 'test': it misses a value of 'x2', "
                       r"'c'\. Choose a row without missing values \(rows 1, 3, 4, \.\.\. have none\)"):
        LIMEExplainer(holed, model).run(sample_index=0)
    result = LIMEExplainer(holed, model).run(sample_index=1)  # the other rows' gaps do not matter
    assert np.isfinite(result.value["Contribution"]).all()


@pytest.mark.parametrize("flags", [False, True], ids=["codes with NaN", "True and False with None"])
def test_lime_explains_beside_a_categorical_column_with_gaps(clf_case, new_dataset, flags):
    # The gaps of other rows leave the column categorical; LIME counts its values and the
    # centring compares them with the explained row's value.
    import pandas as pd
    from quorlin.models import QoXGBClassifier

    ds, _ = clf_case
    frame = ds.raw_data.copy()
    if flags:
        frame["c"] = pd.Series(frame["c"].to_numpy() > 0, dtype=object)
    frame.loc[ds.test_idx[[0, 2]], "c"] = None if flags else np.nan
    holed = new_dataset(frame)
    assert holed.feature_types[3] == "categorical"
    model = QoXGBClassifier(n_estimators=5, max_depth=2, n_jobs=1).fit(holed.train_x, holed.train_y)
    result = LIMEExplainer(holed, model).run(sample_index=1)
    assert np.isfinite(result.value["Contribution"]).all()
    present = holed.test_x[:, 3][[i for i in range(len(holed.test_idx)) if i not in (0, 2)]]
    share = np.mean(np.asarray(present == holed.test_x[1, 3], dtype=bool)) * (len(present) / len(holed.test_idx))
    assert np.isclose(result.value["Contribution"][3], result.value["Coefficient"][3] * (1 - share))


@pytest.mark.parametrize("case", ["clf_case", "reg_case"])
def test_shap_equals_kernel_explainer_on_a_sampled_background(case, request):
    import shap

    ds, model = request.getfixturevalue(case)
    result = SHAPExplainer(ds, model).run(sample_index=1, baseline_sample_size=30, random_state=3)
    X = ds.train_x
    np.random.seed(3)
    background = shap.maskers.Independent(X, max_samples=30).data
    predict = model.predict_proba if case == "clf_case" else model.predict
    values = shap.KernelExplainer(model=predict, data=background).shap_values(ds.test_x[1], silent=True)
    expected = np.asarray(values)[:, 1] if case == "clf_case" else np.asarray(values)
    assert np.allclose(result.value["Effect"], expected)
    assert list(result.table.columns) == ["Name", "Value", "Effect"]
    assert np.array_equal(result.value["Value"], ds.test_x[1])
    again = SHAPExplainer(ds, model).run(sample_index=1, baseline_sample_size=30, random_state=3)
    assert np.array_equal(again.value["Effect"], result.value["Effect"])
    prediction = predict(ds.test_x[[1]])
    prediction = prediction[0, 1] if case == "clf_case" else prediction[0]
    base = predict(background)
    base = base[:, 1].mean() if case == "clf_case" else base.mean()
    assert np.sum(result.value["Effect"]) == pytest.approx(prediction - base, abs=1e-6)


def test_shap_named_reference_rows(reg_case):
    ds, model = reg_case
    one = SHAPExplainer(ds, model).run(baseline_sample_index=4)
    prediction = model.predict(ds.test_x[[0]])[0] - model.predict(ds.train_x[[4]])[0]
    assert np.sum(one.value["Effect"]) == pytest.approx(prediction, abs=1e-6)
    two = SHAPExplainer(ds, model).run(baseline_sample_index=(4, 7), random_state=99)
    base = model.predict(ds.train_x[[4, 7]]).mean()
    assert np.sum(two.value["Effect"]) == pytest.approx(model.predict(ds.test_x[[0]])[0] - base, abs=1e-6)
    assert two.inputs["baseline_sample_index"] == (4, 7)


def test_both_output_layouts_give_the_positive_class():
    per_output = [np.array([1.0, 2.0, 3.0]), np.array([-1.0, -2.0, -3.0])]
    outputs_last = np.stack(per_output, axis=-1)
    assert np.array_equal(positive_class_values(per_output), [-1.0, -2.0, -3.0])
    assert np.array_equal(positive_class_values(outputs_last), [-1.0, -2.0, -3.0])
