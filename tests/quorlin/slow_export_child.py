"""Saves a result's charts as PNG, or runs the demo, with the export's pages made slow or silent
on purpose, as a busy machine makes them (``slow_pages``).

``python slow_export_child.py KIND plot_save [again]`` saves two charts into images/ (with
"again", once their exports have ended, one more); ``python slow_export_child.py KIND demo OUTPUT``
runs the demo's command on a small table into OUTPUT, and exits with its status.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "lumaplot", "render"))

from conftest import make_options  # noqa: E402
from slow_pages import slow_down_pages  # noqa: E402


def chart(i):
    return make_options(chart_id="c%d" % i)


if __name__ == "__main__":
    kind, road = sys.argv[1], sys.argv[2]
    # The slow page sends its image 12 s after its chart is set, with a step every 4 s.
    slow_down_pages(kind, pause_ms=4000, silence_seconds=7 if kind == "slow" else 1)
    if road == "plot_save":
        from quorlin.utils.results import ValidationResult

        ValidationResult("k", options={"a": chart(1), "b": chart(2)}).plot_save(file_name="images/k", format="png")
        print("returned", flush=True)
        if sys.argv[3:] == ["again"]:
            from lumaplot.render import utils

            for export in list(utils._running):
                export.ended.wait()
            ValidationResult("j", options=chart(3)).plot_save(file_name="images/j", format="png")
            print("returned again", flush=True)
    else:
        import quorlin.demo as demo
        from interrupted_child import table

        run_demo = demo.run_demo
        demo.run_demo = lambda data, output, store, png: run_demo(table(), output, store, png)
        sys.exit(demo.main(["--output", sys.argv[3]]))
