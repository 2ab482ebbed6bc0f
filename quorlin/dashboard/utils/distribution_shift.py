"""The worst-versus-base distance chart of the model test panel, whose bars open each column's
density chart in a linked page element."""
import copy

import numpy as np

import lumaplot as mc
from quorlin.dashboard._chart_fit import show_chart
from quorlin.utils.results import ValidationResult

WORST_NAME = "Worst"
BASE_NAME = "Base"
HIGHLIGHT_COLOR = "#ff7f0e"
# Columns drawn in the distance chart, largest distance first.
TOP_COLUMNS = 10


class DistributionShift:
    """Compares the two sample sets that a test finds (its worst samples and the rest) column by column.

    Parameters
    ----------
    ts : TestSuite
        The test suite whose data set is compared.
    """

    def __init__(self, ts):
        self.ts = ts
        self.options_all = None

    def distribution_shift(self, data_info: dict, distance_metric: str = "PSI", figsize: tuple = (8, 6),
                           link_id: str = None, additional_info: dict = None):
        """Bar chart of the ten columns whose distributions differ most between the two sets.

        Parameters
        ----------
        data_info : dict
            The sample-set pair: "dataset1", "dataset2", "sample_idx1", "sample_idx2", "name1"
            and "name2"; the sets are shown as "Worst" and "Base" whatever their names.
        distance_metric : {"PSI", "WD1", "KS"}, default="PSI"
            The distance of the data set's drift test.
        figsize : tuple, default=(8, 6)
            Size of the chart (width, height), numbers in hundreds of pixels or CSS texts.
        link_id : str, optional
            Id of the page element into which a click on a bar draws that column's density chart.
        additional_info : dict, optional
            Kept with the click event; "figsize" is the size of the clicked density charts.
            It receives the drift options under "options". None means {"figsize": figsize,
            "link_id": link_id}.

        Returns
        -------
        ValidationResult
            ``value`` {"features": all compared columns, "value": their distances}, largest
            first; ``options`` the bar chart with its click event.
        """
        # Empty or constant columns give 0/0 in the distances; the chart shows them as they come.
        np.seterr(divide="ignore", invalid="ignore")
        pair = copy.deepcopy(data_info)
        pair["name1"] = WORST_NAME
        pair["name2"] = BASE_NAME
        drift = self.ts.get_dataset().data_drift_test(distance_metric=distance_metric, **pair)
        drift_options = drift.options
        scores = drift.value["Distance_Scores"]
        value = {"features": list(scores.keys()), "value": list(scores.values())}

        fig = mc.barplot(x=value["features"][:TOP_COLUMNS], y=value["value"][:TOP_COLUMNS])
        fig.set_title(str(distance_metric) + " (Worst vs. Base)")
        fig.set_yaxis(axis_name=distance_metric)
        fig.set_xaxis(axis_label_rotate=90)
        fig.series[0].data[0]["itemStyle"]["color"] = HIGHLIGHT_COLOR
        fig.set_figsize((figsize[0], figsize[1]))
        fig.set_tooltip(precision=4)

        if additional_info is None:
            additional_info = {"figsize": figsize, "link_id": link_id}
        additional_info["options"] = drift_options
        self.options_all = drift_options

        def plot_dist_shift(js_input, py_input):
            # The stored density chart itself changes, so the kept options show it as last drawn.
            density = py_input["options"]["density"][js_input["selected"]]
            size = py_input["figsize"]
            density["legend"]["data"] = [WORST_NAME, BASE_NAME]
            density["figsize"] = {"width": size[0], "height": size[1]}
            density["link_id"] = py_input["link_id"]
            density["auto_size"] = False
            return show_chart(density, return_html=True, silent=True)

        fig.set_event(event_id=None, link_id=link_id, type_="click", func=plot_dist_shift,
                      additional_info=additional_info)
        return ValidationResult(key="", value=value, options=fig.render())
