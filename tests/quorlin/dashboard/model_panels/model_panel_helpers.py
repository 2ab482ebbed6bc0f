"""Helpers of the model-panel tests: small data sets and the user's widget actions."""
import time

from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.data.utils.loading import load_builtin_data

HOUSE_FEATURES = ["MedInc", "HouseAge", "AveRooms", "AveBedrms"]
CREDIT_FEATURES = ["Mortgage", "Balance", "AmountPastDue", "Utilization"]


def small_dataset(kind, rows=300, split=True):
    """A few hundred rows of a built-in data set: "houses" (regression) or "credit"."""
    if kind == "houses":
        table, target = load_builtin_data("CaliforniaHousing")[HOUSE_FEATURES + ["MedHouseVal"]], "MedHouseVal"
    else:
        table, target = load_builtin_data("SimuCredit")[CREDIT_FEATURES + ["Status"]], "Status"
    dataset = DataSet()
    dataset.load_dataframe(table.iloc[:rows].reset_index(drop=True))
    dataset.set_target(target)
    if split:
        dataset.set_random_split()
    return dataset


def register_newer(dataset, name):
    """Register ``dataset`` so that it is listed after (newer than) what was registered before."""
    time.sleep(1.1)
    dataset.register(name=name)


def unsplit_experiment(name):
    """A new experiment ``name`` whose only data set, registered as ``name`` too, is not split."""
    from quorlin.dashboard.experiment import Experiment

    small_dataset("houses", rows=100, split=False).register(name=name)
    experiment = Experiment(name)
    experiment.data_load(name)
    return experiment


def sole_alert_text(whole_panel):
    """The text of the one alert the content area shows, a dense, dismissible error alert."""
    import ipyvuetify as v

    (alert,) = content_of(whole_panel)
    assert isinstance(alert, v.Alert) and (alert.type, alert.dense, alert.dismissible) == ("error", True, True)
    return alert.children


def drawer_of(whole_panel):
    return whole_panel.children[0]


def content_of(whole_panel):
    """The widgets shown in the panel's content area."""
    return whole_panel.children[1].children[0].children


def choose(select, value):
    """The user picks ``value`` in a select: the value changes, then its change event fires."""
    select.v_model = value
    select.fire_event("change", value)


def opened_panel(panel_class, experiment, family=None):
    """A shown panel of ``panel_class`` over the experiment, with the model family ``family`` chosen."""
    panel = panel_class(experiment)
    panel.show_panel()
    if family is not None:
        choose(panel.model_type_select, family)
    return panel


def data_select_disabled(experiment, opener):
    """Whether the data-set select of the panel that ``opener()`` opens is disabled, with the
    experiment's single-data-set lock on and then off."""
    client = experiment.mlflow_client
    try:
        client.set_experiment_tag(experiment.experiment_id, "single_dataset", "True")
        locked = drawer_of(opener()).children[2].children[0].disabled
    finally:
        client.set_experiment_tag(experiment.experiment_id, "single_dataset", "False")
    return locked, drawer_of(opener()).children[2].children[0].disabled


def click(button):
    button.fire_event("click", None)


def hidden(widget):
    return "d-none" in str(widget.class_ or "")
