"""One of several processes that use one store at once for a while.

Run as ``python busy_store_child.py INDEX SECONDS START_FILE`` with ``MLFLOW_HOME`` set. The
process makes its experiment "busy<INDEX>", waits for ``START_FILE`` to exist,
then for SECONDS seconds (and two turns at least), in turn: registers a model (whose Leaderboard row its row thread keeps
meanwhile), deletes every other one it registered, opens the Leaderboard and lists the data sets;
another thread meanwhile lists the data sets and the zoo's models over and over, as a second
notebook's cells would. An error of any step is noted, not raised. It prints, as JSON, the names it registered, those it
deleted and the errors.
"""
import json
import os
import sys
import threading
import time

import numpy as np
import pandas as pd


def main():
    from quorlin.dashboard.experiment import Experiment
    from quorlin.dashboard.panels.leaderboard_panel import ModelLeaderboardPanel
    from quorlin.data.local_dataset import LocalDataSet
    from quorlin.models import QoDecisionTreeClassifier
    from quorlin.models.local_model_zoo import LocalModelZoo
    from quorlin.testsuite.utils._board_scores import wait_for_kept_rows

    index, seconds, start_file = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
    rng = np.random.RandomState(index)
    frame = pd.DataFrame({"x1": rng.normal(size=120), "x2": rng.normal(size=120)})
    frame["y"] = (frame["x1"] - frame["x2"] + rng.normal(scale=0.5, size=120) > 0).astype(int)
    dataset = LocalDataSet(name="busy%d_data" % index)
    dataset.load_dataframe(frame)
    dataset.set_target("y")
    dataset.set_random_split(test_ratio=0.5, random_state=0)
    experiment = Experiment("busy%d" % index)
    experiment.data_load(dataset)
    zoo = LocalModelZoo(experiment.get_dataset(), experiment_name="busy%d_data:busy%d" % (index, index))

    deadline = time.time() + 600  # a parent that never says go must not leave this waiting for good
    while not os.path.exists(start_file):
        if time.time() > deadline:
            sys.exit("no start file after 600 s: " + start_file)
        time.sleep(0.005)
    registered, deleted, errors = [], [], []
    end = time.time() + seconds

    def list_meanwhile():
        while time.time() < end:
            try:
                LocalDataSet().list_registered_data()
                zoo.list_registered_models()
            except Exception as error:
                errors.append("listing: " + repr(error)[:300])

    lister = threading.Thread(target=list_meanwhile)
    lister.start()
    count = 0
    # Two turns at least, so that each process deletes too, however slow its first turn (a first
    # Leaderboard's imports on a loaded machine).
    while time.time() < end or count < 2:
        name = "p%d-m%d" % (index, count)
        steps = [("register", lambda: (zoo.add_model(QoDecisionTreeClassifier(max_depth=1 + count % 3, random_state=0), name=name),
                                       zoo.train(name), experiment.register_model(name, zoo),
                                       registered.append(name)))]
        if count % 2:
            previous = "p%d-m%d" % (index, count - 1)
            steps.append(("delete", lambda: (zoo.delete_registered_model(previous, dataset.name),
                                             deleted.append(previous))))
        steps.append(("leaderboard", lambda: ModelLeaderboardPanel(experiment).show_panel()))
        steps.append(("data sets", lambda: LocalDataSet().list_registered_data()))
        for step, action in steps:
            try:
                action()
            except Exception as error:
                errors.append(step + ": " + repr(error)[:300])
        count += 1
    lister.join()
    wait_for_kept_rows()
    print(json.dumps({"registered": registered, "deleted": deleted, "errors": errors}))


if __name__ == "__main__":
    main()
