"""Runs writers of the toolkit under a file-size limit, for a parent that checks what they left.

``python full_disk_child.py writers FOLDER`` writes, for each writer of a user's file, once
without a limit (FOLDER/<writer>/whole, the file as it should be) and then with the limit set
below that file's size: at a path where nothing was (FOLDER/<writer>/fresh) and over a file of
the user's (FOLDER/<writer>/theirs). It prints one JSON line: writer -> what each limited
write raised.

``python full_disk_child.py registrations`` registers a data set, a model and a test result,
each with the limit set below the size of the file it writes first, and then again without
it; the store is that of ``MLFLOW_HOME``. It prints one JSON line: road -> what the limited
registration raised and what was listed after each attempt.

``python full_disk_child.py demo FOLDER`` runs the demo (HTML charts only) into FOLDER/whole,
and then into FOLDER/limited with the limit set below the size of its report and above that of
every other file it wrote; it prints one JSON line: the limit and what the second run raised.
"""
import base64
import json
import os
import resource
import signal
import sys

import numpy as np
import pandas as pd

THEIRS = b"the user's own file\n"


def table(n, seed=0):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"x%d" % i: rng.normal(size=n) for i in range(6)})
    frame["y"] = (frame["x0"] + rng.normal(scale=0.5, size=n) > 0).astype(int)
    return frame


def limited(size):
    # A write beyond the limit then fails with EFBIG, as one on a full disk fails with ENOSPC.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (size, resource.RLIM_INFINITY))


def unlimited():
    resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


def raised(call):
    try:
        call()
    except BaseException as error:  # noqa: B902 (what is raised is what the parent checks)
        return {"type": type(error).__name__, "text": str(error), "filename": getattr(error, "filename", None)}
    return None


def table_of_writers(rows, trees, depth, image_bytes, name):
    """Each writer of a user's file as a user calls it, given a folder: the file it writes there,
    and the call. The data set of ``rows`` rows is preprocessed; a second one, of 400 rows and
    not preprocessed, has a layer that is another layer's tables (copied when saved)."""
    import quorlin
    from quorlin.models import QoXGBClassifier
    from lumaplot.plot.container import Figure
    from lumaplot.plot.src.series import LineSeries
    from lumaplot.render.local_server.local_endpoints.js2py import js_image_save, register_image_path

    plain = quorlin.DataSet()
    plain.load_dataframe(table(400, seed=3))
    plain.set_random_split()
    ds = quorlin.DataSet()
    ds.load_dataframe(table(rows))
    ds.set_random_split()
    ds.impute_missing()
    ds.preprocess()
    model = QoXGBClassifier(n_estimators=trees, max_depth=depth)
    model.fit(*ds.get_X_y_data("train")[:2])
    suite = quorlin.TestSuite(ds, model, name=name)
    residual = suite.diagnose_residual_analysis(use_prediction=True)
    suite.register("accuracy", suite.diagnose_accuracy_table())
    run_id, plain_run_id = ds._get_mlflow_run_id_(), plain._get_mlflow_run_id_()
    figure = Figure(series=[LineSeries(data=[[0, 0], [1, 1], [2, 4]])], silent=True)
    figure.set_title("Trend")
    image = base64.b64encode(np.random.default_rng(1).bytes(image_bytes)).decode()

    def png(path):
        register_image_path(path)
        js_image_save({"figname": path, "base64_str": "data:image/png;base64," + image})

    return {
        "chart as HTML": ("chart.html", lambda folder: residual.plot_save(file_name=folder + "/chart", format="html")),
        "chart as PNG": ("chart.png", lambda folder: png(folder + "/chart.png")),
        "chart library's figure as HTML": ("figure.html",
                                           lambda folder: figure.save(file_name=folder + "/figure", format="html")),
        "report": ("report.html", lambda folder: suite.export_report(folder + "/report.html")),
        "model": ("model.pkl", lambda folder: model.save(folder + "/model.pkl")),
        "preprocessing steps": ("steps.pkl", lambda folder: ds.get_preprocessor().save(folder + "/steps.pkl")),
        "feature-engineering steps": ("steps.pkl",
                                      lambda folder: ds.get_feature_engineer().save(folder + "/steps.pkl")),
        "data set table": ("copy-raw-data.csv", lambda folder: ds.save(folder + "/copy", run_id=run_id)),
        "data set table copied from another layer": ("copy-data.csv",
                                                     lambda folder: plain.save(folder + "/copy", run_id=plain_run_id)),
        "data set archive": ("copy-tables.zip", lambda folder: ds.save(folder + "/copy", run_id=run_id)),
        "data set metadata": ("copy.json", lambda folder: ds.save_meta_info(folder + "/copy", run_id=run_id)),
    }


def writers(root):
    every = table_of_writers(3000, 60, 4, 300_000, "full-disk")
    # One save writes a data set's tables together: its first file stands for them.
    writers_ = {name: every[name] for name in (
        "chart as HTML", "chart as PNG", "chart library's figure as HTML", "report", "model", "preprocessing steps",
        "feature-engineering steps", "data set metadata")}
    writers_["data set tables"] = every["data set table"]
    said = {}
    for writer, (name, write) in writers_.items():
        folder = os.path.join(root, writer)
        for case in ("whole", "fresh", "theirs"):
            os.makedirs(os.path.join(folder, case))
        write(os.path.join(folder, "whole"))
        with open(os.path.join(folder, "theirs", name), "wb") as file:
            file.write(THEIRS)
        limit = os.path.getsize(os.path.join(folder, "whole", name)) // 2
        said[writer] = {"file": name, "limit": limit}
        for case in ("fresh", "theirs"):
            limited(limit)
            said[writer][case] = raised(lambda: write(os.path.join(folder, case)))
            unlimited()
    print(json.dumps(said), flush=True)


def registrations():
    import quorlin
    from quorlin.models import QoSKLearnClassifier
    from quorlin.utils.results import ValidationResult
    from sklearn.ensemble import RandomForestClassifier

    home = os.environ["MLFLOW_HOME"]
    ds = quorlin.DataSet()
    ds.load_dataframe(table(20000))
    ds.set_random_split()
    zoo = quorlin.ModelZoo(ds)
    zoo.add_model(QoSKLearnClassifier(RandomForestClassifier(n_estimators=20, random_state=0), name="Forest"))
    zoo.train_all(silent=True)
    suite = quorlin.TestSuite(ds, zoo.get_model("Forest"), name="full-disk")
    result = ValidationResult("large_table", table=table(20000, seed=2))
    # The store is there before the limit, with a first data set for the model to be tagged with.
    ds.register("first")
    listed = {
        "data set": lambda: sorted(set(ds.list_registered_data()["Name"])),
        "model": lambda: sorted(set(zoo.list_registered_models()["Name"])),
        "test result": lambda: sorted(set(suite.list_registered_tests()["Name"])),
    }
    roads = {
        "data set": lambda: ds.register("large_data_set"),
        "model": lambda: zoo.register("Forest", register_name="large_model"),
        "test result": lambda: suite.register("large_test_result", result),
    }
    said = {}
    for road, register in roads.items():
        # Room for the store's own database to grow by a few pages, none for the registration's file.
        limited(os.path.getsize(os.path.join(home, "quorlin.db")) + 150_000)
        said[road] = {"raised": raised(register)}
        unlimited()
        said[road]["listed"] = listed[road]()
        said[road]["staging"] = sorted(os.listdir(os.path.join(home, "staging")))
        said[road]["again"] = raised(register)
        said[road]["listed after"] = listed[road]()
    print(json.dumps(said), flush=True)


def demo(root):
    from quorlin.demo import main

    main(["--no-png", "--output", os.path.join(root, "whole")])
    sizes = {os.path.relpath(os.path.join(folder, name), root): os.path.getsize(os.path.join(folder, name))
             for folder, _, names in os.walk(os.path.join(root, "whole")) for name in names}
    report = sizes.pop(os.path.join("whole", "report.html"))
    others = max(sizes.values())
    assert report > others + 100_000, (report, others)
    limit = (report + others) // 2
    limited(limit)
    print(json.dumps({"limit": limit, "raised": raised(lambda: main(["--no-png", "--output", os.path.join(root, "limited")]))}),
          flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "writers":
        writers(sys.argv[2])
    elif sys.argv[1] == "demo":
        demo(sys.argv[2])
    else:
        registrations()
