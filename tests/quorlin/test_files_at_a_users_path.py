"""Every writer of a user's file passes the one door that keeps what stands at the path what it was:
a file with a second name is written in place (both names hold the new file), a device stays a
device, a loop of symbolic links is refused naming the path."""
import base64
import errno
import os
import stat

import numpy as np
import pytest

from full_disk_child import table

OLD = b"the user's own file\n"
IS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0


@pytest.fixture(scope="module")
def writers(module_mlflow_home):
    """Each writer of a user's file as a user calls it, given a folder: the file it writes there,
    and the call."""
    import quorlin
    from lumaplot.plot.container import Figure
    from lumaplot.plot.src.series import LineSeries
    from lumaplot.render.local_server.local_endpoints.js2py import js_image_save, register_image_path
    from quorlin.models import QoXGBClassifier

    plain = quorlin.DataSet()  # not preprocessed: a layer that is another layer's tables is copied
    plain.load_dataframe(table(400, seed=3))
    plain.set_random_split()
    ds = quorlin.DataSet()
    ds.load_dataframe(table(600))
    ds.set_random_split()
    ds.impute_missing()
    ds.preprocess()
    model = QoXGBClassifier(n_estimators=10, max_depth=3)
    model.fit(*ds.get_X_y_data("train")[:2])
    suite = quorlin.TestSuite(ds, model, name="files-at-a-path")
    residual = suite.diagnose_residual_analysis(use_prediction=True)
    suite.register("accuracy", suite.diagnose_accuracy_table())
    run_id, plain_run_id = ds._get_mlflow_run_id_(), plain._get_mlflow_run_id_()
    figure = Figure(series=[LineSeries(data=[[0, 0], [1, 1], [2, 4]])], silent=True)
    image = base64.b64encode(np.random.default_rng(1).bytes(3000)).decode()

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


WRITERS = ["chart as HTML", "chart as PNG", "chart library's figure as HTML", "report", "model", "preprocessing steps",
           "feature-engineering steps", "data set table", "data set table copied from another layer",
           "data set archive", "data set metadata"]


def _second_name(path):
    with open(path, "wb") as file:
        file.write(OLD)
    os.link(path, path + ".other")


def _char_device(path):
    os.mknod(path, 0o600 | stat.S_IFCHR, os.makedev(1, 3))  # the machine's null device


def _loop(path):
    os.symlink(os.path.basename(path), path)


CASES = {"a file with a second name": _second_name, "a char device": _char_device, "a loop of symbolic links": _loop}


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("writer", WRITERS)
def test_every_writer_keeps_what_stands_at_the_path(writers, tmp_path, writer, case):
    if case == "a char device" and not IS_ROOT:
        pytest.skip("a char device: made only as root")
    name, write = writers[writer]
    folder = tmp_path / "out"
    folder.mkdir()
    path = str(folder / name)
    CASES[case](path)
    before = os.lstat(path)
    if case == "a loop of symbolic links":
        with pytest.raises(OSError) as raised:
            write(str(folder))
        assert raised.value.errno == errno.ELOOP and raised.value.filename == path, raised.value
        assert "leads back to itself" in str(raised.value)
        assert os.readlink(path) == name
        return
    write(str(folder))
    after = os.lstat(path)
    assert after.st_ino == before.st_ino and after.st_mode == before.st_mode and after.st_uid == before.st_uid
    if case == "a char device":
        assert stat.S_ISCHR(after.st_mode) and after.st_rdev == os.makedev(1, 3)
    else:
        content = (folder / name).read_bytes()
        assert after.st_nlink == 2 and content != OLD and len(content) > 0
        assert (folder / (name + ".other")).read_bytes() == content
    assert not [left for left in os.listdir(folder) if left.endswith(".partial")]
