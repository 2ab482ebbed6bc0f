"""The Leaderboard lists a registered model from the scores kept at its registration, without
loading it: one that the listing process cannot load (a module its file imports is missing there)
is said beside its row, while the others are listed without a word."""
import os
import subprocess
import sys
import textwrap

REGISTER = textwrap.dedent('''
    import sys
    import numpy as np
    import pandas as pd
    sys.path.insert(0, sys.argv[1])
    import boardpkg
    from quorlin import DataSet, ModelZoo
    from quorlin.dashboard.experiment import Experiment
    from quorlin.models import QoClassifier, QoDecisionTreeClassifier
    from quorlin.testsuite.utils._board_scores import wait_for_kept_rows

    rng = np.random.RandomState(0)
    frame = pd.DataFrame(rng.normal(size=(120, 3)), columns=["a", "b", "c"])
    frame["y"] = (frame["a"] > 0).astype(int)
    ds = DataSet(name="board-data")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.25, random_state=0)
    experiment = Experiment("board")
    experiment.data_load(ds)
    zoo = ModelZoo(experiment.get_dataset(), experiment_name="board-zoo")
    zoo.add_model(QoClassifier(boardpkg.proba), name="needs-pkg")
    zoo.add_model(QoDecisionTreeClassifier(max_depth=2), name="plain")
    zoo.train("plain")
    for name in ("needs-pkg", "plain"):
        experiment.register_model(name, zoo)
    wait_for_kept_rows()
''')
PACKAGE = textwrap.dedent('''
    import numpy as np


    def proba(X):
        p = 1.0 / (1.0 + np.exp(-np.asarray(X, dtype=float)[:, 0]))
        return np.column_stack([1.0 - p, p])
''')


def test_a_listed_model_that_this_process_cannot_load_is_said(mlflow_home, tmp_path):
    from quorlin.dashboard.experiment import Experiment
    from quorlin.dashboard.panels.leaderboard_panel import ModelLeaderboardPanel

    # A package as installed in another environment: stored by name, found only there.
    installed = tmp_path / "elsewhere" / "site-packages"
    (installed / "boardpkg").mkdir(parents=True)
    (installed / "boardpkg" / "__init__.py").write_text(PACKAGE)
    env = dict(os.environ, MLFLOW_HOME=str(mlflow_home), OMP_NUM_THREADS="1", QUORLIN_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", REGISTER, str(installed)], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    panel = ModelLeaderboardPanel(Experiment("board"))
    panel.show_panel()
    assert sorted(item["Model"] for item in panel.leaderboard_out.items) == ["needs-pkg", "plain"]
    assert panel.board_problems == [
        "The model 'needs-pkg' (version 1) is listed with the scores kept at its registration, but this process "
        "cannot load it: it needs the module 'boardpkg', which this process cannot import; install it where the "
        "panels run."]
