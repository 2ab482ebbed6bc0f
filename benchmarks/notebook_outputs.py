"""Saved size of notebooks that show charts, as a user runs them.

Builds two notebooks, runs each in a fresh kernel (nbclient) with a temporary tracking store and
working folder, saves them and prints:

- the README's quick start, cell by cell (12 cells);
- a 25-cell walkthrough: the quick start plus one cell per kind of test, each ending with the
  result's ``plot()`` as the cell's value;
- the bytes of one chart output (a one-chart cell), the libraries it carries, and how many chart
  frames the cell whose last line is ``accuracy.plot(display=True)`` shows;
- the ratios to the reference: the same notebooks saved offline by the build before outputs were
  lean (each chart page inlined its four libraries whole and ``plot(display=True)`` showed every
  chart twice): quick start 28.22 MB, walkthrough 55.15 MB, one chart output 2,019 kB, 12 frames.

    python benchmarks/notebook_outputs.py [--keep FOLDER] [--reference-mb QUICK WALK]

Needs nbclient and ipykernel (the ``test`` extra).
"""
import argparse
import json
import os
import re
import shutil
import sys
import tempfile
import time

QUICK_START = [
    "from quorlin import DataSet, TestSuite\nfrom quorlin.models import QoXGBClassifier",
    'ds = DataSet()\nds.load("TaiwanCredit")',
    "ds.set_random_split(test_ratio=0.2)",
    "model = QoXGBClassifier(n_estimators=100, max_depth=2)\nmodel.fit(ds.train_x, ds.train_y)",
    'ts = TestSuite(ds, model, name="quick-start")',
    "accuracy = ts.diagnose_accuracy_table()",
    'residual = ts.diagnose_residual_analysis(features="PAY_1")',
    "print(accuracy.table)",
    "accuracy.plot(display=True)",
    'residual.plot_save(format="html")',
    'ts.register("accuracy", accuracy)\nts.register("residual", residual)',
    'ts.export_report("report.html")',
]

# One cell per kind of test, each showing its charts as the cell's value.
TESTS = [
    'ts.diagnose_residual_analysis(features="PAY_1").plot()',
    'ts.diagnose_slicing_accuracy(features="PAY_1").plot()',
    'ts.diagnose_slicing_overfit(features="PAY_1").plot()',
    "ts.diagnose_reliability().plot()",
    "ts.diagnose_robustness(n_repeats=3).plot()",
    "ts.diagnose_resilience().plot()",
    'ts.diagnose_slicing_robustness(features="PAY_1", n_repeats=3).plot()',
    "ts.explain_pfi(n_repeats=3).plot()",
    'ts.explain_pdp(features="PAY_1").plot()',
    'ts.explain_ale(features="PAY_1").plot()',
    'ts.explain_hstatistic(features=("PAY_1", "LIMIT_BAL", "AGE")).plot()',
    "ts.explain_shap().plot()",
    "ts.interpret_fi().plot()",
]

FRAME = re.compile(r"<iframe srcdoc=")
LIBRARY_BLOCK = re.compile(r'data-lumaplot-library="([a-z.-]+)"')
ONE_CHART_CELL = 'ts.explain_pdp(features="PAY_1").plot()'
REFERENCE_MB = (28.22, 55.15)
REFERENCE_CHART_KB = 2019


def _notebook(cells):
    import nbformat

    book = nbformat.v4.new_notebook()
    book.cells = [nbformat.v4.new_code_cell(source) for source in cells]
    book.metadata["kernelspec"] = {"name": "python3", "display_name": "Python 3", "language": "python"}
    return book


def _run(cells, folder, name):
    import nbclient
    import nbformat

    book = _notebook(cells)
    start = time.time()
    client = nbclient.NotebookClient(book, timeout=1800, kernel_name="python3",
                                     resources={"metadata": {"path": folder}})
    client.execute()
    seconds = time.time() - start
    path = os.path.join(folder, name)
    nbformat.write(book, path)
    return book, path, seconds


def _html_outputs(cell):
    for output in cell.get("outputs", []):
        html = output.get("data", {}).get("text/html")
        if html is not None:
            yield output, html if isinstance(html, str) else "".join(html)


def _libraries(text):
    return LIBRARY_BLOCK.findall(text) or ["all four, inlined whole"]


def _describe_charts(book):
    plot_cell = next(cell for cell in book.cells if cell.source == "accuracy.plot(display=True)")
    frames = sum(len(FRAME.findall(html)) for _output, html in _html_outputs(plot_cell))
    one_cell = next(cell for cell in book.cells if cell.source == ONE_CHART_CELL)
    one_bytes = len(json.dumps(one_cell.outputs, ensure_ascii=False))
    one_html = "".join(html for _output, html in _html_outputs(one_cell))
    return frames, (one_bytes, one_html)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--keep", help="folder to keep the executed notebooks in")
    parser.add_argument("--reference-mb", nargs=2, type=float, metavar=("QUICK", "WALK"), default=REFERENCE_MB,
                        help="reference sizes of the two notebooks in MB (default: %(default)s)")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="quorlin_notebooks_")
    os.environ["MLFLOW_HOME"] = os.path.join(folder, "mlflow")
    os.environ.setdefault("OMP_NUM_THREADS", "2")
    try:
        quick, quick_path, quick_seconds = _run(QUICK_START, folder, "quick_start.ipynb")
        walk, walk_path, walk_seconds = _run(QUICK_START + TESTS, folder, "walkthrough.ipynb")
        frames, (chart_bytes, chart_html) = _describe_charts(walk)
        quick_mb = os.path.getsize(quick_path) / 1e6
        walk_mb = os.path.getsize(walk_path) / 1e6
        print(f"quick start ({len(QUICK_START)} cells): {quick_mb:.2f} MB saved, run in {quick_seconds:.0f} s")
        print(f"walkthrough ({len(QUICK_START) + len(TESTS)} cells): {walk_mb:.2f} MB saved, "
              f"run in {walk_seconds:.0f} s")
        print(f"one chart output ({ONE_CHART_CELL}): {chart_bytes / 1e3:.0f} kB in the saved file "
              f"(libraries: {', '.join(_libraries(chart_html))}; ratio to {REFERENCE_CHART_KB} kB: "
              f"{chart_bytes / 1e3 / REFERENCE_CHART_KB:.3f})")
        print(f"charts shown by the cell 'accuracy.plot(display=True)': {frames} chart frames")
        ref_quick, ref_walk = args.reference_mb
        print(f"ratio to the reference: quick start {quick_mb / ref_quick:.3f}, "
              f"walkthrough {walk_mb / ref_walk:.3f}")
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            for path in (quick_path, walk_path):
                shutil.copy(path, args.keep)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
