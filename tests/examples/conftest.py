"""Each example notebook is collected as a file of its own (its node is the notebook's path), so
that the workers, which take a whole file each, run the notebooks side by side."""
import tempfile

import pytest

from notebooks import EXAMPLES, chart_options, drawn_items, keep_executed, notebook_paths, outputs, run, _WARNING


class ExampleNotebooks(pytest.File):
    """The folder of the example notebooks."""

    def collect(self):
        for path in notebook_paths():
            yield NotebookFile.from_parent(self, path=path)


class NotebookFile(pytest.File):
    def collect(self):
        yield NotebookRun.from_parent(self, name="runs_end_to_end")


class NotebookRun(pytest.Item):
    """The notebook runs in a fresh kernel without an error or a warning, and every chart it shows
    draws something; then again after a restart of its kernel, on the store the first run left (a
    user's second run). It writes nothing beside itself (its working folder and tracking store are
    temporary)."""

    def runtest(self):
        before = sorted(self.path.parent.iterdir())
        with tempfile.TemporaryDirectory(prefix="quorlin-example-") as work:
            runs = run(self.path, work)
        assert sorted(self.path.parent.iterdir()) == before, "the notebook wrote into its folder"
        for turn, nb in zip(("first run", "run after a kernel restart"), runs):
            charts = 0
            for cell, output in outputs(nb):
                text = output.get("text", "") if output.get("name") == "stderr" else ""
                warned = _WARNING.findall(text)
                assert not warned, f"{turn}: cell {cell.id} warned: {text[-2000:]}"
                page = output.get("data", {}).get("text/html", "")
                if "lumaplot-output" in page:
                    options = chart_options(page)
                    assert options, f"{turn}: cell {cell.id} shows a chart output without a chart"
                    for option in options:
                        assert drawn_items(option) > 0, \
                            f"{turn}: cell {cell.id}: a chart draws nothing: {option.get('title')}"
                    charts += len(options)
            assert charts > 0, f"{turn}: the notebook draws no chart"
        # The second run shows in each cell what the first showed (not an alert or an error instead).
        first, second = (_shown(nb) for nb in runs)
        assert second == first, [(cell, first[cell], shown) for cell, shown in second.items() if shown != first[cell]]
        # The site shows the notebook as a new user's first run draws it.
        keep_executed(runs[0], self.path)

    def repr_failure(self, excinfo):
        from nbclient.exceptions import CellExecutionError

        if isinstance(excinfo.value, CellExecutionError):
            return str(excinfo.value)[-6000:]
        return super().repr_failure(excinfo)

    def reportinfo(self):
        return self.path, None, f"notebook {self.path.name}"


def _shown(nb):
    """Each cell's kinds of output: the output types with their data's media types, a run of
    outputs of one kind as one (a progress line comes in as many pieces as its redraws, which
    depend on the machine's speed)."""
    shown = {}
    for cell in nb.cells:
        if cell.cell_type == "code":
            kinds = [(output["output_type"], output.get("name"), sorted(output.get("data", {})))
                     for output in cell.get("outputs", ())]
            shown[cell.id] = [kind for position, kind in enumerate(kinds) if position == 0 or kinds[position - 1] != kind]
    return shown


def pytest_collect_file(file_path, parent):
    # The notebooks come with the module that checks them all, when their folder is collected
    # (pytest tests/examples, or the whole suite).
    if file_path.name == "test_notebooks.py":
        return ExampleNotebooks.from_parent(parent, path=EXAMPLES)
    return None
