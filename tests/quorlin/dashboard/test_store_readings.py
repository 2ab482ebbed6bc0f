"""Every listing and reading of the store leaves SQLite's locks of the process as they were: it
never opens, copies or closes a descriptor of the database or its journal itself (on POSIX that
close would drop the locks of every connection of the process, and a transaction under way would
be written over by another process)."""
import builtins
import io
import os
import sqlite3
import subprocess
import sys
import types

import pytest
from dashboard_store import register_models, split_dataset

from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels.leaderboard_panel import ModelLeaderboardPanel
from quorlin.dashboard.panels.registry_panel import RegistryPanel
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.models import QoDecisionTreeClassifier
from quorlin.testsuite.local_testsuite import LocalTestSuite as TestSuite
from quorlin.utils._store import memo as _store_memo
from quorlin.utils.mlflow import open_store
from quorlin.utils.results import ValidationResult


@pytest.fixture(scope="module")
def store(module_mlflow_home):
    """A store of an experiment with a registered model, another registered data set and a
    registered test result, every Leaderboard row kept, the registry hub opened once."""
    from quorlin.testsuite.utils._board_scores import wait_for_kept_rows

    experiment = Experiment("readings")
    experiment.data_load(split_dataset("readings_data", classification=True))
    zoo = register_models(experiment, experiment.get_dataset(), {"tree": QoDecisionTreeClassifier(max_depth=2)})
    split_dataset("other_data", seed=1).register(name="other_data")
    suite = TestSuite(name="readings")
    suite.register("result", ValidationResult("diagnose_accuracy_table", data="test"))
    # The hub's first opening makes its own experiment: a write, once.
    RegistryPanel()
    wait_for_kept_rows()
    return types.SimpleNamespace(experiment=experiment, zoo=zoo, suite=suite,
                                 database=os.path.realpath(module_mlflow_home / "quorlin.db"))


def _hub(store):
    hub = RegistryPanel()
    hub.show_panel()
    hub._view_model_(next(row for row in hub.exps if row["name"] == "readings"))


# Every road that reads the store: the listings, the loads, the openings of the store, of an
# experiment and of the panels that list.
ROADS = {
    "the store opened": lambda store: open_store(),
    "the experiment opened again": lambda store: Experiment("readings"),
    "the data sets listed": lambda store: DataSet().list_registered_data(),
    "a data set's versions listed": lambda store: DataSet().list_registered_data("other_data"),
    "a data set loaded": lambda store: DataSet().load_registered_data("other_data"),
    "the zoo's models listed": lambda store: store.zoo.list_registered_models(),
    "the zoo's models listed flat": lambda store: store.zoo.list_registered_models(flat=True),
    "a model's versions listed": lambda store: store.zoo.list_registered_models("tree", format="list"),
    "a model loaded": lambda store: store.zoo.load_registered_model("tree"),
    "the test results listed": lambda store: TestSuite(name="readings").list_registered_tests(),
    "a test result loaded": lambda store: store.suite.load_registered_test("result"),
    "the Leaderboard opened": lambda store: ModelLeaderboardPanel(store.experiment).show_panel(),
    "the registry hub and its model view opened": _hub,
}


@pytest.fixture
def opened_directly(store, monkeypatch):
    """The paths of the database and its journal that anything of the process opens itself
    (not through SQLite): every opener of a file by its path, which copies and maps pass too."""
    opened = []
    names = {store.database + suffix for suffix in ("", "-journal", "-wal", "-shm")}

    def spied(plain):
        def opener(file, *args, **kwargs):
            if isinstance(file, (str, bytes, os.PathLike)) and os.path.realpath(os.fsdecode(file)) in names:
                opened.append(os.fsdecode(file))
            return plain(file, *args, **kwargs)

        return opener

    monkeypatch.setattr(builtins, "open", spied(builtins.open))
    monkeypatch.setattr(io, "open", spied(io.open))
    monkeypatch.setattr(os, "open", spied(os.open))
    return opened


_TRY_TO_WRITE = """
import sqlite3, sys
connection = sqlite3.connect(sys.argv[1], timeout=0, isolation_level=None)
try:
    # Exclusive: refused by a write under way, and by a reading left holding the database too.
    connection.execute("BEGIN EXCLUSIVE")
    connection.execute("ROLLBACK")
    print("written")
except sqlite3.OperationalError as error:
    print(error)
"""


def another_process_writes(database):
    """What another process's attempt to begin a write says: "written", or SQLite's refusal."""
    done = subprocess.run([sys.executable, "-c", _TRY_TO_WRITE, database], capture_output=True, text=True,
                          timeout=120, check=True)
    return done.stdout.strip()


@pytest.mark.parametrize("road", sorted(ROADS))
def test_a_reading_leaves_another_connections_write_transaction_held(store, opened_directly, road):
    """While a connection of the process (the user's own, say) holds a write transaction, each
    reading, read anew and then handed out as kept, leaves its lock held: another process stays
    refused until the transaction commits, and the commit holds."""
    _store_memo.forget()
    held = sqlite3.connect(store.database, isolation_level=None, timeout=60)
    try:
        held.execute("BEGIN IMMEDIATE")
        held.execute("CREATE TABLE users_own (value TEXT)")
        for _ in range(2):
            ROADS[road](store)
        assert another_process_writes(store.database) == "database is locked"
        held.execute("COMMIT")
    finally:
        if held.in_transaction:
            held.execute("ROLLBACK")
    try:
        assert another_process_writes(store.database) == "written"
        assert held.execute("SELECT count(*) FROM users_own").fetchone() == (0,)
        assert held.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
    finally:
        held.execute("DROP TABLE IF EXISTS users_own")
        held.close()
    assert opened_directly == []
