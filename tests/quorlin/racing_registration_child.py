"""One of several processes that register into one store at the same time.

Run as ``python racing_registration_child.py INDEX START_FILE`` with ``MLFLOW_HOME`` set.
The process opens the store and fits its model, then waits for ``START_FILE`` to exist,
so that all processes start registering together. Then, for each of its own two names and
the shared name (the shared name first), it registers a data set "data-" + name,
a model "model-" + name trained on that data set, and a test result "test-" + name. A
data set registration deletes the models trained on a data set of its name, so each
registration of "data-shared" deletes the versions of "model-shared" registered before
it, while other processes register, list and delete at the same time. It prints what it
registered as JSON.
"""
import json
import os
import sys
import time

import pandas as pd

from registration_child import table

SHARED = "shared"


def names_of(index):
    # The shared name first: all processes reach it at once.
    return [SHARED, "p%d-a" % index, "p%d-b" % index]


def main():
    from sklearn.linear_model import LinearRegression

    from quorlin import DataSet, ModelZoo, TestSuite
    from quorlin.models.wrappers.api import quorlin_sklearn_regressor
    from quorlin.utils.results import ValidationResult

    index, start_file = int(sys.argv[1]), sys.argv[2]
    owner = "p%d" % index
    frame = table(seed=index)
    model = quorlin_sklearn_regressor("lin", LinearRegression())
    model.fit(frame[["a", "b", "c"]].to_numpy(), frame["y"].to_numpy())
    suite = TestSuite(name="suite")
    suite.experiment_id  # the store opens at its first use: before the race

    deadline = time.time() + 600  # a parent that never says go must not leave this waiting for good
    while not os.path.exists(start_file):
        if time.time() > deadline:
            sys.exit("no start file after 600 s: " + start_file)
        time.sleep(0.005)
    done = []
    for name in names_of(index):
        ds = DataSet(name="data-" + name)
        ds.load_dataframe(frame)
        ds.set_target("y")
        ds.register(description=owner, override=True)
        zoo = ModelZoo(ds, experiment_name="zoo")
        zoo.add_model(model, name="lin")
        try:
            zoo.register("lin", register_name="model-" + name, description=owner)
        except ValueError as refusal:
            # Another process registered the shared data set again in between: its newest version
            # holds other values, and a model of this one's is rightly refused.
            if name != SHARED or "has changed since it was registered" not in str(refusal):
                raise
        result = ValidationResult(key="diagnose_accuracy_table", data=ds.name, model="lin",
                                  inputs={"owner": owner}, value={"owner": owner},
                                  table=pd.DataFrame({"MSE": [float(index)]}))
        suite.register("test-" + name, result)
        done.append(name)
    print(json.dumps({"owner": owner, "names": done}))


if __name__ == "__main__":
    main()
