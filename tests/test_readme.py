"""The README's quick start runs as it stands, the dashboard cell of the docs runs twice in one
kernel, and their statements (the README and the user guide's pages, docs/guide/) on the
own-data-set road, the models, missing targets and the interpretations' limits hold when done as
written."""
import json
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

README = Path(__file__).resolve().parents[1] / "README.md"
GUIDE = Path(__file__).resolve().parents[1] / "docs" / "guide"


def documented():
    """The README and the user guide's pages, one after the other."""
    return "\n".join(path.read_text(encoding="utf-8") for path in [README, *sorted(GUIDE.glob("*.md"))])


def quick_start_code():
    text = README.read_text(encoding="utf-8")
    section = text.split("## Quick start", 1)[1].split("\n## ", 1)[0]
    (code,) = re.findall(r"```python\n(.*?)```", section, flags=re.DOTALL)
    return code


def dashboard_code():
    cells = {code for code in re.findall(r"```python\n(.*?)```", documented(), flags=re.DOTALL) if "Experiment(" in code}
    assert len(cells) == 1
    return cells.pop()


def guide_blocks():
    """(page, language, code) of each fenced block of the user guide's pages, page by page (not
    the site's directives, such as a table of contents)."""
    found = []
    for path in sorted(GUIDE.glob("*.md")):
        text = path.read_text(encoding="utf-8")
        for language, code in re.findall(r"^```([^\n`]*)\n(.*?)^```", text, flags=re.DOTALL | re.MULTILINE):
            if not language.startswith("{"):
                found.append((path.name, language, code))
    return found


def guide_block(page):
    """The one Python block of a page of the guide."""
    (code,) = [code for name, language, code in guide_blocks() if name == page and language == "python"]
    return code


def test_quick_start_runs_verbatim(tmp_path):
    env = dict(os.environ, MLFLOW_HOME=str(tmp_path / "mlflow_home"))
    done = subprocess.run([sys.executable, "-c", quick_start_code()], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stderr[-3000:]
    assert "GAP" in done.stdout
    report = (tmp_path / "report.html").read_text(encoding="utf-8")
    assert "Report: quick-start" in report and '"accuracy"' in report and '"residual"' in report
    assert list((tmp_path / "images").glob("diagnose_residual*.html"))
    assert (tmp_path / "mlflow_home").is_dir()


def test_dashboard_cell_runs_twice_in_one_kernel(tmp_path):
    # One interpreter, the cell run twice as a notebook kernel would; the panel is built, not shown.
    program = f"cell = {dashboard_code()!r}\nfor _ in range(2):\n    exec(cell, {{}})\nprint('ran twice')\n"
    env = dict(os.environ, MLFLOW_HOME=str(tmp_path / "mlflow_home"))
    done = subprocess.run([sys.executable, "-c", program], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=900)
    assert done.returncode == 0, done.stderr[-3000:]
    # A plain script shows no page: the panel prints nothing (no probe, no style sheet, no widget text).
    assert (done.stdout, done.stderr) == ("ran twice\n", "")


def readme_text():
    """The README and the guide with their line breaks inside sentences read as spaces."""
    return re.sub(r"\n +", " ", documented())


def snippet(code):
    """``code`` as the docs write it in backticks: the test runs what they say."""
    assert "`" + code + "`" in readme_text(), code
    return code


def test_the_own_data_set_road_after_the_dashboard_cell(tmp_path):
    # Read in order: the dashboard cell, then a data set of one's own and its zoo's models.
    road = textwrap.dedent(f"""
        import json
        namespace = {{}}
        exec({dashboard_code()!r}, namespace)
        exp = namespace["exp"]
        from quorlin import DataSet
        from quorlin.dashboard.panels.test_panel import ModelTestPanel
        from quorlin.models import ModelZoo, QoXGBClassifier
        said = {{}}
        ds = DataSet()
        ds.load("TaiwanCredit")
        ds.set_random_split(test_ratio=0.2)
        try:
            exp.data_load(ds, register_name="mine")
        except ValueError as error:
            said["load"] = str(error)
        {snippet('ds.register(name="mine", override=True)')}
        {snippet('exp.data_load("mine", override=True)')}
        zoo = ModelZoo(ds)
        {snippet('zoo.add_model(QoXGBClassifier(max_depth=2), name="xgb")')}
        zoo.add_model(QoXGBClassifier(max_depth=2))
        zoo.train_all(silent=True)
        {snippet('exp.register_model("xgb", zoo)')}
        unnamed = ModelZoo(ds)
        unnamed.add_model(QoXGBClassifier(max_depth=2))
        try:
            exp.register_model("xgb", unnamed)
        except ValueError as error:
            said["register"] = str(error)
        said["names"] = zoo.list_model_names()
        panel = ModelTestPanel(exp, data_select_disable=True)
        said["offered"] = panel.model_select.items
        print(json.dumps(said))
    """)
    env = dict(os.environ, MLFLOW_HOME=str(tmp_path / "mlflow_home"))
    # Run again on the store where it ran: the README's lines run as they stand both times.
    for time in ("first", "again"):
        done = subprocess.run([sys.executable, "-c", road], cwd=tmp_path, env=env, capture_output=True, text=True,
                              timeout=900)
        assert done.returncode == 0, (time, done.stderr[-3000:])
        said = json.loads(done.stdout.strip().splitlines()[-1])
        # The one-step form for a new name says what happened first, and the way out.
        assert said["load"].startswith("The experiment 'credit-review' holds the data set 'Demo-SimuCredit' "
                                       "already (an experiment holds one raw data set): run exp.clear() or "
                                       "set override to True first"), said["load"]
        assert said["names"] == ["xgb", "QoXGBClassifier"]
        assert said["register"].startswith("Model 'xgb' not found; the zoo holds 'QoXGBClassifier' ")
        assert "xgb" in said["offered"]


def test_the_models_listed_under_quorlin_models_are_there():
    import fnmatch

    import quorlin.models as models

    text = readme_text()
    listing = text.split("Models (`quorlin.models`):", 1)[1].split("Tests (`quorlin.TestSuite`)", 1)[0]
    names = set(re.findall(r"`(Qo\w*\*?|Model\w*)`", listing))
    assert {"ModelZoo", "QoXGB*", "QoLogisticRegression", "ModelTunePSO"} <= names
    published = dir(models)
    for name in names:
        assert fnmatch.filter(published, name), name
    exec("from quorlin.models import ModelZoo", {})


def zero_one_target_with_a_gap(storage):
    """A data frame whose 0/1 target lacks a value in rows 3, 50 and 200."""
    rng = np.random.default_rng(0)
    x = rng.normal(size=300)
    target = (x > 0).astype(float)
    target[[3, 50, 200]] = np.nan
    if storage == "Int64":
        target = pd.array([None if np.isnan(value) else int(value) for value in target], dtype="Int64")
    return pd.DataFrame({"x": x, "x2": rng.normal(size=300), "y": target})


@pytest.mark.parametrize("storage", ["float", "Int64"])
@pytest.mark.parametrize("left_out", ["train", "main"])
def test_a_zero_one_target_with_a_gap_is_a_classification_task(mlflow_home, storage, left_out):
    from quorlin import DataSet, TestSuite
    from quorlin.models import QoXGBClassifier

    assert ('A 0/1 target with a missing value is categorical, as its present values are (float with NaN and '
            'nullable `Int64` with `pd.NA` alike), so the data set\'s task is "Classification"') in readme_text()
    ds = DataSet()
    ds.load_dataframe(zero_one_target_with_a_gap(storage))
    assert dict(zip(ds.all_feature_names, ds.all_feature_types))["y"] == "categorical"
    assert ds.task_type == "Classification"
    missing = np.flatnonzero(ds.raw_data["y"].isna())
    # The README's two ways to leave the rows out of training.
    if left_out == "main":
        snippet('set_inactive_samples("main", rows)')
        ds.set_inactive_samples("main", missing)
        ds.set_random_split(test_ratio=0.3, random_state=0)
    else:
        snippet("ds.raw_train_idx")
        ds.set_random_split(test_ratio=0.3, random_state=0)
        ds.set_inactive_samples("train", np.flatnonzero(np.isin(ds.raw_train_idx, missing)))
    assert not pd.isna(ds.train_y).any()
    model = QoXGBClassifier(n_estimators=5, max_depth=2).fit(ds.train_x, ds.train_y)
    # No set_task_type: the classifier is tested as the data set stands.
    assert list(TestSuite(ds, model).diagnose_accuracy_table().table.index) == ["train", "test", "GAP"]


def text_table():
    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"x": rng.normal(size=300), "c": rng.choice(["a", "b", "c"], size=300)})
    frame.loc[5, "c"] = None
    frame["y"] = ((frame["x"] + (frame["c"] == "a")) > 0.5).astype(int)
    return frame


def test_the_linear_models_take_a_text_column_when_told_the_types(mlflow_home):
    from quorlin import DataSet, TestSuite
    from quorlin.models import QoLogisticRegression

    ds = DataSet()
    ds.load_dataframe(text_table())
    ds.set_random_split(test_ratio=0.2)
    with pytest.raises(ValueError, match=re.escape(snippet("QoLogisticRegression(feature_types=ds.feature_types)"))):
        QoLogisticRegression().fit(ds.train_x, ds.train_y)
    model = eval(snippet("QoLogisticRegression(feature_types=ds.feature_types)"))
    model.fit(ds.train_x, ds.train_y)
    assert TestSuite(ds, model).interpret_fi().key == "interpret_fi"


def test_a_tree_ensemble_is_interpreted_when_its_trees_are_at_most_two_deep(mlflow_home):
    from quorlin import DataSet, TestSuite
    from quorlin.models import QoCatBoostClassifier, QoXGBClassifier

    assert '"Does not support max_depth > 2."' in readme_text()
    ds = DataSet()
    ds.load("TaiwanCredit")
    ds.set_random_split()
    for deep in (QoXGBClassifier(n_estimators=5), QoCatBoostClassifier(iterations=5, verbose=0)):
        deep.fit(ds.train_x, ds.train_y)
        with pytest.raises(ValueError) as refused:
            TestSuite(ds, deep).interpret_fi()
        said = str(refused.value)
        assert said.startswith("Does not support max_depth > 2. ") and "explain_pfi" in said
        # The post-hoc explanations take it.
        assert TestSuite(ds, deep).explain_pfi(n_repeats=1, sample_size=200).key == "explain_pfi"
    shallow = QoXGBClassifier(n_estimators=5, max_depth=2).fit(ds.train_x, ds.train_y)
    assert TestSuite(ds, shallow).interpret_fi().key == "interpret_fi"


def test_the_warnings_block_runs_after_the_quick_start_imports(tmp_path):
    block = guide_block("settings.md")
    imports = "".join(line + "\n" for line in quick_start_code().splitlines() if line.startswith(("from ", "import ")))
    # A toolkit warning after the block: rows given twice to a split.
    code = imports + block + textwrap.dedent("""
        ds = DataSet()
        ds.load("TaiwanCredit")
        ds.set_train_idx([0, 0, 1, 2])
        print("ran")
    """)
    env = dict(os.environ, MLFLOW_HOME=str(tmp_path / "mlflow_home"))
    env.pop("PYTHONWARNINGS", None)
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=600)
    assert (done.returncode, done.stdout, done.stderr) == (0, "ran\n", ""), done.stderr[-3000:]


def test_the_missing_target_recipe_switches_off_exactly_those_rows(tmp_path):
    recipe = guide_block("missing-values.md")
    # The page's variant that keeps the rows switched off before: two of them here.
    keeping = snippet("np.union1d(missing_rows, ds.inactive_sample_idx_train)")
    split = "ds.set_random_split(test_ratio=0.2, random_state=0)\n"
    looked_up = "np.isin(ds.raw_train_idx, missing_rows)"
    assert split in recipe and looked_up in recipe
    kept_off = recipe.replace(split, split + 'ds.set_inactive_samples("train", [0, 1])\n').replace(
        looked_up, looked_up.replace("missing_rows", keeping))
    checks = textwrap.dedent("""
        import json
        from quorlin.models import QoXGBClassifier
        missing = set(np.flatnonzero(ds.raw_data["y"].isna()).tolist())
        stored = [int(row) for row in ds.raw_train_idx]
        QoXGBClassifier(n_estimators=3, max_depth=2).fit(ds.train_x, ds.train_y)
        print(json.dumps({"off": sorted(int(row) for row in ds.inactive_sample_idx_train),
                          "active": [int(row) for row in ds.train_idx], "stored": stored,
                          "missing": sorted(missing), "test_missing": int(pd.isna(ds.test_y).sum()),
                          "test_rows": [int(row) for row in ds.test_idx], "raw_test": sorted(ds.raw_test_idx)}))
    """)
    env = dict(os.environ, MLFLOW_HOME=str(tmp_path / "mlflow_home"))
    for code, before in ((recipe, set()), (kept_off, "first two stored")):
        done = subprocess.run([sys.executable, "-c", code + checks], cwd=tmp_path, env=env, capture_output=True,
                              text=True, timeout=600)
        assert done.returncode == 0, done.stderr[-3000:]
        printed, said = done.stdout.strip().splitlines()
        said = json.loads(said)
        assert printed == "0"  # as the block's comment says
        stored = said["stored"]
        earlier = set(stored[:2]) if before else set()
        expected_off = sorted((set(stored) & set(said["missing"])) | earlier)
        # Exactly the train rows without a target (and those kept off), whatever the stored order.
        assert said["off"] == expected_off and len(said["off"]) > len(earlier)
        assert said["active"] == sorted(set(stored) - set(expected_off))
        # The test split is left as it was: every row, those without a target among them.
        assert said["test_rows"] == said["raw_test"] and said["test_missing"] > 0
        assert stored != sorted(stored)  # the draw's order, which train_y does not follow


# Each block of the guide, by page, and the test that runs it as it stands and checks what the page
# says of it. A block added to a page fails below until a test runs it.
GUIDE_BLOCK_TESTS = {
    "missing-values.md": test_the_missing_target_recipe_switches_off_exactly_those_rows,
    "settings.md": test_the_warnings_block_runs_after_the_quick_start_imports,
    "what-you-can-call.md": test_dashboard_cell_runs_twice_in_one_kernel,
}


def test_every_block_of_the_guide_is_run_by_a_test():
    blocks = guide_blocks()
    assert sorted((page, language) for page, language, _code in blocks) == [
        (page, "python") for page in sorted(GUIDE_BLOCK_TESTS)], "a block of the guide that no test runs"
    # The dashboard cell's test finds its cell among the README's and the guide's blocks.
    assert dashboard_code() == guide_block("what-you-can-call.md")
