"""Runs the demo on a small table, or a model zoo's training, for a parent that interrupts it.

``python interrupted_child.py demo OUTPUT [png]`` runs the demo into OUTPUT (HTML charts only
unless "png" is given, each after a short pause);
``python interrupted_child.py zoo`` trains a zoo of boosted models, over and over. Both print
a line as each step begins, which the parent watches for its moment.
"""
import sys

import numpy as np
import pandas as pd


def table(n=400, seed=1):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"x%d" % i: rng.normal(size=n) for i in range(1, 6)})
    frame["y"] = (frame["x1"] + np.sin(3 * frame["x2"]) + rng.normal(scale=0.5, size=n) > 0.5).astype(int)
    return frame


def zoo():
    from quorlin import DataSet, ModelZoo
    from quorlin.models import QoLGBMClassifier, QoXGBClassifier

    ds = DataSet()
    ds.load_dataframe(table(2000))
    ds.set_random_split()
    print("== training", flush=True)
    while True:
        models = ModelZoo(ds)
        models.add_model(QoXGBClassifier(n_estimators=200, max_depth=4, n_jobs=2))
        models.add_model(QoLGBMClassifier(n_estimators=200, num_leaves=15, n_jobs=2, verbose=-1))
        models.train_all(silent=True)


if __name__ == "__main__":
    if sys.argv[1] == "demo":
        import time

        import quorlin.demo as demo

        save = demo._save_quietly

        def save_slowly(*args):
            # The charts of a small table take a moment only: this one leaves time to be interrupted in.
            time.sleep(0.05)
            save(*args)

        demo._save_quietly = save_slowly
        demo.run_demo(table(), output=sys.argv[2], png=sys.argv[3:] == ["png"])
        print("== finished", flush=True)
    else:
        zoo()
