"""What the weakness and fairness panels share: the clickable table of the first segments of a
ranked segment table, alerts, and drawing into an output area."""
import ipyvuetify as v

from quorlin.dashboard._chart_fit import show_chart
from quorlin.dashboard._display import clear_output, show
from quorlin.dashboard.custom_widgets import QuorlinRowSelectableTable
from quorlin.dashboard.panels.css import SEGMENT_TABLE_CLASS
from quorlin.dashboard.report_template import _cell

# The look of the navigator's selects, and that of the selects of a settings editor.
SELECT_LOOK = {"class_": "my-2", "required": True, "dense": True, "outlined": True, "hide_details": True}
EDITOR_SELECT_LOOK = {"required": True, "dense": True, "outlined": True}
SHOWN_ROWS = 10


# Numbers of this size and above are shown with 4 significant digits: with 4 decimals a squared
# error of prices (3366218316.0938) took a column of its own width.
_LARGE = 1e5


def _shown(value):
    cell = _cell(value)
    if isinstance(cell, float) and abs(cell) >= _LARGE:
        return "%.4g" % cell
    return cell


def segment_table_widget(table, rows=SHOWN_ROWS):
    """A row-selectable table of the first ``rows`` rows of ``table``, numbers rounded to 4 decimals
    (4 significant digits from 1e5 up), laid out to fit its card.

    The cells go over the widget channel as plain JSON: missing values are sent empty.
    """
    shown = table.round(4).head(rows)
    desserts = [[_shown(value) for value in row] for row in shown.itertuples(index=False, name=None)]
    return QuorlinRowSelectableTable(desserts=desserts, headers=[str(name) for name in shown.columns],
                                     selected_idx=0, class_=SEGMENT_TABLE_CLASS)


def error_alert(text):
    """A dense, dismissible error alert holding ``text``."""
    return v.Alert(children=[text], type="error", dense=True, dismissible=True)


def show_in(output, widget=None, options=None):
    """Clear ``output`` and show ``widget`` or the chart ``options`` in it."""
    with output:
        clear_output()
        if widget is not None:
            show(widget)
        if options is not None:
            show_chart(options)

