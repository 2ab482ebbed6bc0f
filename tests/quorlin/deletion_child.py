"""Runs every way the toolkit deletes something, stopped at each of its moments.

Run as ``python deletion_child.py interrupted`` with ``MLFLOW_HOME`` set, it builds one store (a
data set "ds" and a data set "other", an experiment "exp" on "ds" that registered the model "m1"
and two test results, and a model "m2" with a version on each data set), then, for each road
(``ROADS``) and each of its moments (each call of a tracking-client method, each removal of a
folder), copies that store, deletes in the copy in a forked child that interrupts itself with a
Ctrl-C (a SIGINT of its own) at that moment, and registers a data set in the same child once
the interrupt has stopped the delete.  Run as ``python deletion_child.py killed``, it kills the
child by SIGKILL at each moment instead, and a new process then opens the store (or, after a
registration, registers).

Either way, the store must then be the store before the delete or the store after the whole
delete, each with that registration (or opening): it prints, as JSON, each road's moments and the moments
whose store is neither, with the difference.
"""
import json
import os
import re
import shutil
import signal
import sys
import tempfile

import registration_child
from registration_child import Interrupts, Moments, install

# The tracking-store state that the roads change, as the experiments' tags keep it.
_STATE_TAGS = ("raw_dataset", "md_datasets", "models", "single_dataset")


def _split(name, seed=0):
    from quorlin import DataSet

    ds = DataSet(name=name)
    ds.load_dataframe(registration_child.table(seed=seed))
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.25, random_state=0)
    return ds


def _zoo(ds, experiment_name):
    from quorlin import ModelZoo
    from quorlin.models.wrappers.api import quorlin_sklearn_regressor
    from sklearn.linear_model import LinearRegression

    zoo = ModelZoo(ds, experiment_name=experiment_name)
    model = quorlin_sklearn_regressor("lin", LinearRegression())
    model.fit(ds.train_x, ds.train_y)
    for name in ("m1", "m2"):
        zoo.add_model(model, name=name)
    return zoo


def build_store():
    """The store that every road deletes from (in ``MLFLOW_HOME``)."""
    from quorlin.dashboard.experiment import Experiment
    from quorlin.utils.results import ValidationResult

    for name, seed in (("ds", 0), ("other", 1)):
        _split(name, seed).register(name=name)
    experiment = Experiment._opened_without_data("exp")
    experiment.link_dataset("ds")
    ds = _split("ds")
    ds.load_registered_data("ds")
    zoo = _zoo(ds, "ds:exp")
    experiment.register_model("m1", zoo)
    zoo.register("m2")
    other = _split("other", 1)
    other.load_registered_data("other")
    _zoo(other, "other:exp").register("m2")
    result = ValidationResult(key="diagnose_accuracy_table", data="ds", model="m1", inputs={"metric": "MSE"},
                              value={"MSE": 0.5})
    for name in ("acc", "acc again"):
        experiment.register_testsuite(name, result)
    # The hub registers the built-in data sets when it first opens: here, before any copy.
    _hub()


def _hub():
    from quorlin.dashboard.panels.registry_panel import RegistryPanel

    hub = RegistryPanel()
    row = next(row for row in hub.exps if row["name"] == "exp")
    return hub, row


def _hub_model_delete():
    hub, row = _hub()
    hub._view_model_(row)
    item = next(item for item in hub.models if item["Name"] == "m1")
    return lambda: hub._delete_model_(item)


def _hub_result_delete():
    hub, row = _hub()
    hub._view_testsuite_(row)
    item = next(item for item in hub.fs_list if item["Name"] == "acc")
    return lambda: hub._delete_testsuite_(item)


def _hub_experiment_delete():
    hub, row = _hub()
    return lambda: hub._delete_experiment_(row)


def _hub_data_set_delete():
    hub, _ = _hub()
    hub._dataset_page_()
    return lambda: hub._delete_dataset_({"Name": "ds"})


def _experiment_clear():
    from quorlin.dashboard.experiment import Experiment

    experiment = Experiment._opened_without_data("exp")
    return experiment.clear


def _zoo_delete():
    ds = _split("ds")
    ds.load_registered_data("ds")
    zoo = _zoo(ds, "ds:exp")
    zoo.experiment_id  # opened before the moments count
    return lambda: zoo.delete_registered_model("m1", "ds")


def _registry_delete():
    from quorlin.utils.mlflow import open_store
    from quorlin.utils.registry import delete_registered_model_

    client = open_store()
    return lambda: delete_registered_model_(client, "m2", "ds")


def _re_registration():
    ds = _split("ds", seed=2)
    ds.experiment_id  # opened before the moments count
    return lambda: ds.register(name="ds", override=True)


# Road -> a builder of its delete (what the builder does is not counted).
ROADS = {
    "hub model delete": _hub_model_delete,
    "hub result delete": _hub_result_delete,
    "hub experiment delete": _hub_experiment_delete,
    "hub data-set delete": _hub_data_set_delete,
    "Experiment.clear": _experiment_clear,
    "zoo delete": _zoo_delete,
    "delete_registered_model_": _registry_delete,
    "deleting re-registration": _re_registration,
}


# The roads that register (and delete what the new version replaces).
REGISTERING_ROADS = {"deleting re-registration"}


def next_registration():
    _split("next", 3).register(name="next")


def next_opening():
    from quorlin.utils.mlflow import open_store

    open_store()


def fingerprint(home):
    """What a user sees of the store at ``home``: its entries, versions, experiments with their
    state tags, and the runs of each experiment (a test result's by name), with whether the run
    keeps files; and the staging folders left."""
    from mlflow.entities import ViewType

    from quorlin.utils.mlflow import store_client

    # The toolkit's own kind of client: the library's would open the store with its default
    # artefact root, a "./mlruns" folder in the working folder.
    client = store_client("sqlite:///" + home + "/quorlin.db", home + "/mlruns")
    entries = sorted([model.name, model.tags.get("artifact_type", "")]
                     for model in client.search_registered_models(max_results=1000))
    versions = sorted([version.name, int(version.version), version.tags.get("dataset", "")]
                      for version in client.search_model_versions(max_results=10000))
    experiments, runs = [], []
    for experiment in client.search_experiments(view_type=ViewType.ALL):
        tags = {key: value for key, value in experiment.tags.items() if key.startswith(_STATE_TAGS)}
        # A zoo without a data set's name keeps its runs in an experiment of a random name.
        name = re.sub("^modelzoo-[0-9a-f]+$", "modelzoo-*", experiment.name)
        experiments.append([name, experiment.lifecycle_stage, sorted(tags.items())])
        for run in client.search_runs([experiment.experiment_id], max_results=10000):
            folder = os.path.join(home, "mlruns", experiment.experiment_id, run.info.run_id, "artifacts")
            named = "quorlin.staging" not in run.data.tags
            runs.append([name, run.info.run_name if named else "", os.path.isdir(folder)
                         and bool(os.listdir(folder))])
    staging = os.path.join(home, "staging")
    return {"entries": entries, "versions": versions, "experiments": sorted(experiments), "runs": sorted(runs),
            "staging": sorted(os.listdir(staging)) if os.path.isdir(staging) else []}


def copy_store(template, home):
    """A copy of the store: its database copied, its files as second names (nothing writes to one)."""
    shutil.copytree(template, home, copy_function=os.link)
    os.remove(os.path.join(home, "quorlin.db"))
    shutil.copyfile(os.path.join(template, "quorlin.db"), os.path.join(home, "quorlin.db"))


def in_child(home, work, moments=None):
    """Run ``work()`` in a forked child on the store at ``home``; the child's terminating signal
    or "interrupted", "completed" or the error's last line."""
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        said = "completed"
        try:
            os.environ["MLFLOW_HOME"] = home
            signal.signal(signal.SIGINT, signal.default_int_handler)
            said = work(moments)
        except BaseException as error:  # noqa: B902 - what stopped the child is its report
            import traceback

            said = "error: " + traceback.format_exc()[-1500:]
        os.write(write, json.dumps(said).encode())
        os._exit(0)
    os.close(write)
    with os.fdopen(read) as handle:
        said = handle.read()
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        return "signal %d" % os.WTERMSIG(status)
    return json.loads(said)


def delete_then_register(road, interrupted):
    """The child's work: the road's delete, with ``moments`` installed, then (when ``interrupted``:
    after a Ctrl-C that stopped it) the next registration."""
    def work(moments):
        delete = ROADS[road]()
        if moments is not None:
            install(moments)
        try:
            delete()
            said = "completed"
        except KeyboardInterrupt:
            said = "interrupted"
        if moments is not None:
            moments.at = dict.fromkeys(moments.at)
            moments.kill_call = moments.kill_copy = moments.kill_remove = None
        if interrupted:
            next_registration()
        return said
    return work


# What the names of the tracking client's methods that write start with.
_WRITES = ("create", "delete", "set", "log", "update", "rename", "transition", "restore")


def counted(road, home):
    """The road's moments to stop at: the first client call, each call that writes and each
    removal of a folder (the reads between two writes change nothing)."""
    def work(moments):
        from mlflow import MlflowClient

        delete = ROADS[road]()
        names = []
        for name in dir(MlflowClient):
            method = getattr(MlflowClient, name)
            if not name.startswith("_") and callable(method):
                def recorded(*args, __method=method, __name=name, **kwargs):
                    names.append(__name)
                    return __method(*args, **kwargs)
                setattr(MlflowClient, name, recorded)
        counting = Moments()
        install(counting)
        delete()
        calls = [0] + [index for index, name in enumerate(names) if index and name.startswith(_WRITES)]
        return [calls, counting.removals]
    return in_child(home, work)


def main():
    mode = sys.argv[1]
    interrupted = mode == "interrupted"
    template = os.environ["MLFLOW_HOME"]
    build_store()
    # The panels' modules once, before the children fork.
    import quorlin.dashboard.panels.registry_panel  # noqa: F401

    report = {}
    with tempfile.TemporaryDirectory(dir=os.path.dirname(template)) as work:
        stores = iter(range(10 ** 6))

        def fresh():
            home = os.path.join(work, "store%d" % next(stores))
            copy_store(template, home)
            return home

        # After a Ctrl-C the same process registers. After a kill a new process opens the store; after a
        # kill of a registration (one that deletes), it registers: what a registration killed before
        # its version left is the next registration's to sweep.
        def follow(road):
            return next_registration if interrupted or road in REGISTERING_ROADS else next_opening

        def next_in(home, road):
            return in_child(home, lambda moments: follow(road)() or "completed")

        befores = {}
        for road in ROADS:
            if follow(road) not in befores:
                befores[follow(road)] = fresh()
                assert next_in(befores[follow(road)], road) == "completed"
            before = befores[follow(road)]
            done = fresh()
            assert in_child(done, delete_then_register(road, interrupted)) == "completed", road
            if not interrupted:
                assert next_in(done, road) == "completed", road
            whole = {"before": fingerprint(before), "done": fingerprint(done)}
            assert whole["before"] != whole["done"], road
            calls, removals = counted(road, fresh())
            moments = [("call", k) for k in calls] + [("remove", k) for k in range(removals)]
            statuses, broken = [], []
            for moment, index in moments:
                home = fresh()
                if interrupted:
                    status = in_child(home, delete_then_register(road, True), Interrupts(**{moment: index}))
                else:
                    status = in_child(home, delete_then_register(road, False), Moments(**{moment: index}))
                    status = [status, next_in(home, road)]
                statuses.append(status)
                state = fingerprint(home)
                if state not in whole.values():
                    broken.append([moment, index, status, {key: [value, whole["done"][key]]
                                                           for key, value in state.items()
                                                           if value != whole["done"][key]}])
            report[road] = {"moments": len(moments), "statuses": statuses, "broken": broken}
    print(json.dumps(report))


if __name__ == "__main__":
    main()
