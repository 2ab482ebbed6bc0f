"""The data processing panel: feature roles, per-feature imputation, binning, encoding and
scaling, subsampling and a train-test split of one data set of an experiment, registered as
the experiment's processed data set.

The panel works on its own copy of the chosen data set, loaded by its registered name: the
experiment's data set (which the other panels show and score models on) and a data set given to
``data_load`` stay as they are. The copy keeps what the registered data set holds (its executed
preprocessing steps and its split); the steps set in the table run on top of them."""
import pandas as pd

from quorlin.dashboard.custom_widgets import DataProcessWidget
from quorlin.dashboard.custom_widgets.process import (
    BinningWidget,
    EncodingWidget,
    ImputationWidget,
    ScalingWidget,
    SplitAndSampleWidget,
)
from quorlin.dashboard.panels._settings import read_setting
from quorlin.dashboard.panels.base import BasePanel
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.data.subsampling.base import SubSampling

HEADERS = [
    {"text": "Feature", "value": "name", "align": "start"},
    {"text": "Type", "value": "type"},
    {"text": "Unique", "value": "unique"},
    {"text": "Missing", "value": "missing"},
    {"text": "Imputation", "value": "imputation", "sortable": False},
    {"text": "Binning", "value": "binning", "sortable": False},
    {"text": "Encoding", "value": "encoding", "sortable": False},
    {"text": "Scaling", "value": "scaling", "sortable": False},
]

# The setting columns, in the order their steps are queued for a feature.
SETTING_KINDS = ("imputation", "binning", "encoding", "scaling")
# The number fields of the dialog's sampling and split, read as the panels' settings are, all of
# them before the data set is touched.
PROCESS_NUMBERS = {
    ("sample", "ratio"): {"default": "0.2", "type": float, "label": "Sample Ratio", "info": {"min": 0, "max": 1},
                          "check": "rate"},
    ("sample", "random_state"): {"default": "0", "type": int, "label": "Random State", "info": {"min": 0}},
    ("split", "ratio"): {"default": "0.2", "type": float, "label": "Test Ratio", "info": {"min": 0, "max": 1},
                         "check": "rate"},
    ("split", "random_state"): {"default": "0", "type": int, "label": "Random State", "info": {"min": 0}},
}
NO_SETTING = "-"
# What "Process and register" waits for while it is disabled.
NO_FEATURE_TICKED = "Tick the features to process in the table above first."


def _typed_rows(frame, feature_type):
    rows = frame[["missing", "unique"]].copy()
    rows["type"] = feature_type
    for kind in SETTING_KINDS:
        rows[kind] = NO_SETTING
    return rows


def _feature_rows(summary):
    """One row per numerical, then per categorical feature, indexed by the feature name."""
    return pd.concat([_typed_rows(summary.table["numerical"], "numerical"),
                      _typed_rows(summary.table["categorical"], "categorical")])


def _rows_of(table, features):
    """The rows of ``features`` (those the table has), in their order, the name as a column."""
    present = [name for name in features if name in table.index]
    return table.loc[present].rename_axis("name").reset_index()


def parse_setting(text, kind):
    """(method, value) of a setting text such as "Mean", "Constant: 0" or "Minmax: [0, 1]".

    The method is lower-cased; a value is what follows the first colon, blanks removed (up
    to a second colon). Imputation methods name their blanks with underscores.
    """
    method, value = text.lower(), None
    if ":" in text:
        pieces = text.replace(" ", "").split(":")
        method, value = pieces[0].lower(), pieces[1]
    if kind == "imputation":
        method = method.replace(" ", "_")
    return method, value


def _minmax_range(value):
    if value is None:
        return None
    pieces = value.strip("[]").split(",")
    return int(pieces[0]), int(pieces[1])


def _drop_pending_steps(dataset):
    """Forget the steps recorded but never run on ``dataset``: its table as registered is where
    processing starts, and they are not part of it."""
    del dataset.get_preprocessor().get_status()["pending_steps"][:]


def _step_text(record):
    kwargs = record.get("kwargs") or {}
    features = kwargs.get("features")
    text = str(record.get("name"))
    if kwargs.get("method") is not None:
        text += " (" + str(kwargs["method"]) + ")"
    if features is not None:
        text += " of " + ", ".join(repr(str(name)) for name in features)
    return text


def _executed_steps(dataset):
    return [_step_text(record) for record in dataset.get_preprocessor().get_status()["executed_steps"]]


def _source_description(source):
    text = ("Processed in the data processing panel from the registered data set '" + source["dataset"]
            + "' (version " + str(source["version"]) + ")")
    if source["steps_kept"]:
        text += ", on top of its own preprocessing (" + "; ".join(source["steps_kept"]) + ")"
    if source["split"] == "kept":
        text += ", keeping its train/test split"
    elif source["split"] == "new":
        text += ", with a new train/test split"
    return text + "."


class DataProcessingPanel(BasePanel):
    """Panel for data processing"""

    def __init__(self, experiment, data_select_disable: bool = False, param_dict: dict = None):
        super().__init__(experiment=experiment, data_select_disable=data_select_disable, param_dict=param_dict)
        self.ds = DataSet()
        # The registered data set the copy was loaded from: registering the processed copy names
        # the copy by the processed name, and every run starts from the source again.
        self._source_name = None
        self.choices.get_dataset_select()
        self.switch_dict = {
            "processing": {"panel_func": self._processing_panel, "update_func": None, "output_area": [],
                           "latest_result": None, "display_name": "Processing"},
        }
        impute_widget = ImputationWidget(features=[], disabled=False)
        binning_widget = BinningWidget(features=[], disabled=False)
        scaling_widget = ScalingWidget(features=[], disabled=False)
        encoding_widget = EncodingWidget(features=[], disabled=False)
        other_setting_widget = SplitAndSampleWidget(hint=NO_FEATURE_TICKED)
        self.dp = DataProcessWidget(headers=[dict(header) for header in HEADERS], rows=[],
                                    impute_widget=impute_widget, binning_widget=binning_widget,
                                    encoding_widget=encoding_widget, scaling_widget=scaling_widget,
                                    other_setting_widget=other_setting_widget, target_features=[])
        for widget in (impute_widget, binning_widget, scaling_widget, encoding_widget):
            widget.parent_set_func = self.tab_runs.guard(self._set_preprocess_)
        other_setting_widget.parent_process_func = self.tab_runs.guard(self._process_)
        # Its failure is shown on the processing screen and raised, which keeps the dialog open.
        other_setting_widget.parent_split_func = self._split_
        self.dp.handle_select_feature_func = self.tab_runs.guard(self._select_features_)
        self.dp.handle_change_feature_type = self.tab_runs.guard(self._change_feature_type_)
        self.dp.update_table_func = self.tab_runs.guard(self._update_table_)
        self.summary_table = None
        # The features ticked in the table (the target and the weight are added when asked for).
        self.ticked_features = []
        self.error_list = self.choices.get_loading_error()

    def load_experiment_data(self, name=None):
        """Load the registered data set ``name`` into the panel's own copy unless it is loaded,
        without the steps it had recorded but not run."""
        if self.ds._stored("data") is not None and self._source_name == name:
            return
        self.ds.load_registered_data(name=name)
        self._source_name = name
        _drop_pending_steps(self.ds)

    def _setting_widgets(self):
        dp = self.dp
        return [dp.impute_widget, dp.binning_widget, dp.encoding_widget, dp.scaling_widget]

    # ------------------------------------------------------------------ page

    def show_panel(self):
        """Get whole data process panel"""
        navigator_list = self.navigator(title="Data Processing", tab_area=False, custom_widgets=[])
        self.panel_template(navigator_list)
        self.tab_runs.initialize_panel()

        def connect_data(widget, event, data):
            name = self.choices.load_chosen_dataset(data)
            self.tab_runs.initialize_panel()
            self._select_dataset_()

        if self.error_list:
            self._main_area().children = self.error_list
        else:
            connect_data(None, None, None)
        self.dataset_select.on_event("change", self.tab_runs.guard(connect_data, busy=True))
        return self.whole_panel

    def _processing_panel(self):
        entry = self.switch_dict["processing"]
        if not entry["output_area"]:
            entry["output_area"] = [self.dp]

    # ------------------------------------------------------------------ feature table

    def _generate_summary_table_(self, excludes=()):
        features = [name for name in self.ds.all_feature_names if name not in excludes]
        self.summary_table = _rows_of(_feature_rows(self.ds.summary()), features)
        return self.summary_table.to_dict("records")

    def _select_dataset_(self):
        dp = self.dp
        names = list(self.ds.all_feature_names)
        # The roles the data set holds are shown as it keeps them: its weight column (processing
        # keeps it) and its target; without a target of its own, the last column other than the weight.
        weight = self.ds.sample_weight_name if self.ds.sample_weight_name in names else None
        target = self.ds.target_feature_name
        if target not in names or target == weight:
            target = [name for name in names if name != weight][-1]
        dp.target_features = names
        dp.sample_weights = [name for name in names if name != target]
        dp.target_feature = target
        target_type = self.ds.all_feature_types[names.index(target)]
        dp.task_type = "Regression" if target_type == "numerical" else "Classification"
        dp.sample_weight = weight
        dp.rows = self._generate_summary_table_()
        dp.used_rows = self._generate_summary_table_(excludes=[dp.sample_weight])
        dp.settings = {"target_feature": dp.target_feature, "task_type": dp.task_type,
                       "sample_weight": dp.sample_weight}
        for widget in self._setting_widgets():
            widget.features = []
        dp.other_setting_widget.disabled = True
        # A data set split already keeps its split unless a new one is asked for.
        dp.other_setting_widget.split = not self.ds.is_splitted()
        dp.other_setting_widget.register_name = (
            str(self.choices.get_registered_data_name(self.dataset_select.v_model)) + "_md")

    def _update_table_(self):
        self.dp.rows = self._generate_summary_table_()
        self.dp.used_rows = self._generate_summary_table_(excludes=[self.dp.sample_weight])

    def _change_feature_type_(self, feature, type_):
        self.ds.set_feature_type(feature["name"], type_)
        self._update_table_()

    def _select_features_(self, features):
        dp = self.dp
        features = list(features or [])
        self.ticked_features = [row["name"] for row in features]
        numerical = [row for row in features if row["type"] == "numerical"]
        categorical = [row for row in features if row["type"] == "categorical"]
        dp.impute_widget.features = list(features)
        dp.binning_widget.features = numerical
        dp.encoding_widget.features = categorical
        dp.scaling_widget.features = list(features)
        dp.other_setting_widget.disabled = len(features) == 0

    @property
    def active_features(self):
        """The ticked features, the target and the weight as the table shows them now, each once: a
        weight cleared (or a target changed) after the ticks does not stay active as a feature, and
        a ticked target row (the table's tick-all box ticks it) is the target, not a second column."""
        dp = self.dp
        roles = [dp.target_feature] + ([] if dp.sample_weight is None else [dp.sample_weight])
        return [name for name in self.ticked_features if name not in roles] + roles

    def _set_preprocess_(self, ops_type, settings):
        table = self.summary_table
        target = self.dp.target_feature
        for name, text in settings.items():
            rows = table["name"] == name
            # A categorical target is never expanded into indicator columns nor scaled.
            if (name == target and (table.loc[rows, "type"] == "categorical").any()
                    and (text == "Onehot" or ops_type == "scaling")):
                continue
            table.loc[rows, ops_type] = text
        self.dp.used_rows = table.to_dict("records")

    def _process_(self):
        return None

    # ------------------------------------------------------------------ process, split, register

    def _queue_step(self, kind, name, text):
        method, value = parse_setting(text, kind)
        if kind == "imputation":
            self.ds.impute_missing(features=[name], method=method, fill_value=value)
        elif kind == "binning":
            self.ds.bin_numerical(features=[name], method=method, bins=int(value))
        elif kind == "encoding":
            self.ds.encode_categorical(features=[name], method=method)
        else:
            self.ds.scale_numerical(features=[name], method=method, minmax_range=_minmax_range(value))

    def _split_(self, other_settings):
        """Process, subsample, split and register the data set as the panel sets it up.

        A failure is shown on the processing screen ("Processing failed." and its message)
        and raised; a failure before processing leaves the dialog open for a correction.
        """
        dp = self.dp
        dp.msg = None
        try:
            self._run(other_settings)
        except Exception as error:
            dp.status = "fail"
            dp.msg = str(error)
            raise

    def _restart_from_registered(self):
        """Load the panel's data set again as registered (each run starts from it) with the
        feature types the table shows; the registered version loaded."""
        ds = self.ds
        ds.load_registered_data(name=self._source_name)
        _drop_pending_steps(ds)
        names = list(ds.all_feature_names)
        for row in self.summary_table.to_dict("records"):
            name = row["name"]
            if name in names and ds.all_feature_types[names.index(name)] != row["type"]:
                ds.set_feature_type(name, row["type"])
        return ds.version

    def _process_numbers(self, other_settings):
        """The typed numbers of the dialog's sampling and split, by (group, field)."""
        settings = dict(other_settings, **self.dp.settings)
        numbers = {}
        for (group, field), entry in PROCESS_NUMBERS.items():
            chosen = settings.get(group)
            if chosen is None or (group == "sample" and chosen.get("method") != "Random"):
                continue
            numbers[group, field] = read_setting(entry, chosen[field])
        return numbers

    def _run(self, other_settings):
        ds, dp = self.ds, self.dp
        numbers = self._process_numbers(other_settings)
        version = self._restart_from_registered()
        # What the processed data set starts from: the registered data set and version, the
        # steps it had run (kept) and its split.
        source = {"dataset": str(ds.name), "version": int(version), "steps_kept": _executed_steps(ds)}
        had_split = ds.is_splitted()
        ds.set_active_features(self.active_features)
        ds.set_task_type(dp.task_type)
        # The weight that the table shows, none once cleared there (the registered one would
        # otherwise stay); taken off first, so that its column can become the target.
        ds.set_sample_weight(None)
        ds.set_target(dp.target_feature)
        if dp.sample_weight is not None:
            ds.set_sample_weight(dp.sample_weight)
        for row in self.summary_table.to_dict("records"):
            for kind in SETTING_KINDS:
                if row[kind] != NO_SETTING:
                    self._queue_step(kind, row["name"], row[kind])
        ds.preprocess()
        dp.other_setting_widget.dialog = False
        dp.status = "processing"
        for key, value in dp.settings.items():
            other_settings[key] = value
        other_settings["active"] = self.active_features
        if "sample" in other_settings:
            sample = other_settings["sample"]
            if sample["method"] == "Random":
                drawn = SubSampling(ds).subsample_random(dataset="main", sample_size=numbers["sample", "ratio"],
                                                         random_state=numbers["sample", "random_state"])
                ds.set_active_samples(sample_idx=drawn.value["sample_idx"])
        if "split" in other_settings:
            split = other_settings["split"]
            ds.set_random_split(test_ratio=numbers["split", "ratio"], random_state=numbers["split", "random_state"])
        if "register" in other_settings:
            weight = [name for name in ds.all_feature_names if name == dp.sample_weight]
            extra = _rows_of(_feature_rows(ds.summary()), weight)
            table = self.summary_table
            if extra.shape[0] > 0:
                table = pd.concat([table, extra], ignore_index=True)
            source["split"] = "new" if "split" in other_settings else "kept" if had_split else "none"
            tags = {"preprocessing": {"features": table.to_dict("records"), "global_settings": other_settings,
                                      "source": source}}
            name = str(other_settings["register"]["name"]) + "_" + str(self.experiment.name)
            ds.register(name=name, tags=tags, override=True, description=_source_description(source))
            self.experiment.unlink_dataset(name=name, md=True)
            self.experiment.link_dataset(name=name, md=True)
        dp.status = "success"
