"""Pages of a PNG export made slow on purpose, as a busy machine makes them: "slow" pages report
their steps and send the image only after three pauses of ``pause_ms``; "silent" pages report that
their chart is set and then send nothing. The rest of the page is the real one."""
from lumaplot.render import utils

_HANDLER = "myChart.on('finished', function() {save_img(echarts_instance=myChart, option=option)});"
_SLOW = ("setTimeout(function () { lumaplot_export_progress(option, 'chart drawn'); }, %(pause)d);"
         "setTimeout(function () { lumaplot_export_progress(option, 'image taken'); }, 2 * %(pause)d);"
         "setTimeout(function () { lumaplot_send_image(myChart, option); }, 3 * %(pause)d);")


def slow_down_pages(kind, pause_ms=0, silence_seconds=None, set_attribute=setattr):
    """Make the export pages of this process "slow" or "silent"; ``silence_seconds`` shortens
    how long an export waits for a page that shows no progress. ``set_attribute`` is
    ``monkeypatch.setattr`` in a test."""
    render = utils.lumaplot_plot

    def slowed(options, return_html=False, silent=False, save_fig_path=None):
        page = render(options, return_html=return_html, silent=silent, save_fig_path=save_fig_path)
        if save_fig_path is None:
            return page
        assert _HANDLER in page
        return page.replace(_HANDLER, _SLOW % {"pause": pause_ms} if kind == "slow" else "")

    set_attribute(utils, "lumaplot_plot", slowed)
    if silence_seconds is not None:
        set_attribute(utils, "PAGE_SILENCE_SECONDS", silence_seconds)
