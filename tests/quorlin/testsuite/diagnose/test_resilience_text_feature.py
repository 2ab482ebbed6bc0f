"""Resilience over a feature of text, alone and compared: "worst-sample" takes it, the methods that
cluster, project or fit on the features refuse it naming the test, the method, the feature and the
ways out; each way out, run as written, gives a result."""
import re

import numpy as np
import pandas as pd
import pytest

from quorlin.data.local_dataset import LocalDataSet
from quorlin.models import QoClassifier
from quorlin.testsuite.compare.base import Comparer
from quorlin.testsuite.diagnose.resilience import _METHODS
from quorlin.testsuite.local_testsuite import LocalTestSuite


def _proba(rows):
    p = 1 / (1 + np.exp(-np.asarray(rows)[:, 0].astype(float)))
    return np.column_stack([1 - p, p])


def _data_set():
    rng = np.random.default_rng(0)
    n = 120
    frame = pd.DataFrame({"x": rng.normal(size=n), "t": rng.choice(["lo", "mid", "hi"], n).astype(object)})
    frame["y"] = (frame["x"] + rng.normal(size=n) > 0).astype(int)
    ds = LocalDataSet("text-resilience")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.5, random_state=0)
    return ds


_ROADS = {
    "diagnose_resilience": lambda ds, **kw: LocalTestSuite(dataset=ds, model=QoClassifier(_proba, name="f"))
    .diagnose_resilience(**kw),
    "compare_resilience": lambda ds, **kw: Comparer(ds, [QoClassifier(_proba, name="f"), QoClassifier(_proba, name="g")])
    .compare_resilience(**kw),
}


@pytest.mark.parametrize("method", _METHODS)
@pytest.mark.parametrize("road", list(_ROADS))
def test_resilience_takes_text_or_names_the_method_and_ways_out(module_mlflow_home, road, method):
    ds = _data_set()
    assert ds.all_feature_types[1] == "categorical"
    run = _ROADS[road]
    if method == "worst-sample":
        assert run(ds, method=method).value
        return
    with pytest.raises(ValueError) as refused:
        run(ds, method=method, n_clusters=3)
    message = str(refused.value)
    # What the user did first, then the ways out, in a few lines.
    assert message.startswith("method=" + repr(method) + " "), message
    assert "and 't' holds values that are no numbers ('" in message and len(message) < 400, message
    ways = re.findall(r"DataSet\.(encode_categorical\(features=\['t'\]\)) and DataSet\.(preprocess\(\))", message)
    inactive = re.findall(r"DataSet\.(set_inactive_features\(\['t'\]\))", message)
    assert len(ways) == 1 and len(inactive) == 1 and "method='worst-sample'" in message, message
    encoded = _data_set()
    for step in ways[0]:
        eval("encoded." + step)
    left_out = _data_set()
    eval("left_out." + inactive[0])
    for taken, arguments in ((encoded, dict(method=method, n_clusters=3)), (left_out, dict(method=method, n_clusters=3)),
                             (_data_set(), dict(method="worst-sample"))):
        assert run(taken, **arguments).value
