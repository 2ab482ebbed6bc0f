"""Widgets of the data processing panel: the four processing-method headers, the
split-and-sample dialog and the processing table that holds them.

The widgets hold no data set: they turn the user's choices into setting texts and settings
dictionaries and hand them to the callbacks their owner installs.
"""
import ipyvuetify as v
import traitlets
from ipywidgets.widgets.widget import widget_serialization


def _method_menu(title, icon, card_title, method_select, parameter_fields, apply_block, set_disabled):
    return """
<template>
  <v-menu v-model="show" :close-on-content-click="false" max-width="500" offset-y left>
    <template v-slot:activator="{ on, attrs }">
      <span>%(title)s
        <v-icon dense :color="features.length > 0 ? 'blue' : undefined" :disabled="features.length === 0"
          v-bind="attrs" v-on="on">%(icon)s</v-icon>
      </span>
    </template>
    <v-card width="500px">
      <v-card-title class="text-h5 lighten-2">%(card_title)s</v-card-title>
      <v-card-text>
        <v-row class="p-0 m-0">
          <v-col cols="12" md="6">%(method_select)s</v-col>
          %(parameter_fields)s
        </v-row>
        %(apply_block)s
      </v-card-text>
      <v-divider></v-divider>
      <v-card-actions>
        <v-spacer></v-spacer>
        <v-btn color="primary" :disabled="%(set_disabled)s" @click="set()">Set</v-btn>
      </v-card-actions>
    </v-card>
  </v-menu>
</template>
""" % {"title": title, "icon": icon, "card_title": card_title, "method_select": method_select,
       "parameter_fields": parameter_fields, "apply_block": apply_block, "set_disabled": set_disabled}


def _method_select(label, model, items, event):
    return ('<v-select label="%s" v-model="%s" :items="%s" outlined dense hide-details '
            '@change="%s(%s)"></v-select>' % (label, model, items, event, model))


def _checkbox(label, model, event, style=""):
    return ('<v-checkbox label="%s" v-model="%s" hide-details %s @change="%s(%s)"></v-checkbox>'
            % (label, model, style, event, model))


def _feature_combobox(label, model, event):
    return ('<v-combobox label="%s" v-model="%s" :items="features.map(row => row.name)" multiple clearable '
            'dense outlined small-chips hide-details @change="%s(%s)"></v-combobox>' % (label, model, event, model))


_OR = '<p style="margin: 10px 0px 10px 0px">or</p>'

_BINNING = _method_menu(
    "Binning", "mdi-chart-histogram", "Binning Settings",
    _method_select("Binning Method", "binning_method", "binning_methods", "select_method"),
    '<v-col cols="12" md="6"><v-text-field label="Bins" placeholder="Value" v-model="number_bins" '
    'outlined dense hide-details></v-text-field></v-col>',
    _checkbox("Apply to all numerical features", "all", "select_all_features") + _OR
    + _feature_combobox("Apply To Features", "selected_features", "select_features"),
    "!all && selected_features.length === 0")

_SCALING = _method_menu(
    "Scaling", "mdi-tune-vertical", "Scaling Settings",
    _method_select("Scaling Method", "scaling_method", "scaling_methods", "select_method"),
    '<v-col v-if="scaling_method === \'Minmax\'" cols="12" md="3"><v-text-field label="Min" '
    'placeholder="scale_min" v-model.number="scale_min" outlined dense hide-details></v-text-field></v-col>'
    '<v-col v-if="scaling_method === \'Minmax\'" cols="12" md="3"><v-text-field label="Max" '
    'placeholder="scale_max" v-model.number="scale_max" outlined dense hide-details></v-text-field></v-col>',
    _checkbox("Apply to all features", "all", "select_all_features")
    + _checkbox("Apply to all numerical features", "numerical_only", "select_all_numerical_features") + _OR
    + _feature_combobox("Apply To Features", "selected_features", "select_features"),
    "!all && !numerical_only && selected_features.length === 0")

_ENCODING = _method_menu(
    "Encoding", "mdi-clipboard-list-outline", "Encoding Settings",
    _method_select("Encoding Method", "encoding_method", "encoding_methods", "select_method"),
    "",
    _checkbox("Apply to all categorical features", "all", "select_all_features") + _OR
    + _feature_combobox("Apply To Features", "selected_features", "select_features"),
    "!all && selected_features.length === 0")

_IMPUTATION = _method_menu(
    "Imputation", "mdi-basket-fill", "Imputation",
    _method_select("Imputation Method", "impute_method", "impute_methods", "select_impute_method"),
    '<v-col v-if="impute_method === \'Constant\'" cols="12" md="6"><v-text-field placeholder="Value" '
    'v-model="const_val" outlined dense hide-details></v-text-field></v-col>',
    '<div v-if="impute_method">'
    '<template v-if="impute_method !== \'Mean\' && impute_method !== \'Median\'">'
    + _checkbox("Apply to all features", "all", "select_all_features", 'style="margin: 0px;"') + "</template>"
    + _checkbox("Apply to all numerical features", "numerical_only", "select_numerical_features",
                'style="margin: 0px;"')
    + '<template v-if="impute_method !== \'Mean\' && impute_method !== \'Median\'">'
    + _checkbox("Apply to all categorical features", "categorical_only", "select_categorical_features",
                'style="margin: 0px;"') + "</template>" + _OR
    + _feature_combobox("Apply To Selected Features", "impute_features", "select_impute_features") + "</div>",
    "(impute_method === 'Constant' && (const_val === '' || const_val === null)) || "
    "(!all && !numerical_only && !categorical_only && impute_features.length === 0)")


def _names_of_type(features, feature_type):
    return [row["name"] for row in features if row["type"] == feature_type]


class _MethodWidget(v.VuetifyTemplate):
    """The Set step shared by the four method widgets; each class says how it builds its text."""

    kind = None
    parent_set_func = None

    def _setting_text(self):
        raise NotImplementedError

    def _chosen_features(self):
        raise NotImplementedError

    def _reset_choice(self):
        raise NotImplementedError

    def vue_set(self, data=None):
        """Write the chosen method's setting text for the chosen features and hand them on."""
        text = self._setting_text()
        for name in self._chosen_features():
            self.settings[name] = text
        self.parent_set_func(self.kind, self.settings)
        self._reset_choice()


class BinningWidget(_MethodWidget):
    """Binning settings: "Uniform: 10", "Quantile: 5", or "-" for "None"."""

    kind = "binning"

    features = traitlets.List().tag(sync=True)
    binning_methods = traitlets.List(traitlets.Unicode(), ["Uniform", "Quantile", "None"]).tag(sync=True)
    selected_features = traitlets.List(traitlets.Unicode(), []).tag(sync=True)
    binning_method = traitlets.Unicode("Uniform").tag(sync=True)
    number_bins = traitlets.Unicode("10").tag(sync=True)
    show = traitlets.Bool(False, allow_none=True).tag(sync=True)
    all = traitlets.Bool(False, allow_none=True).tag(sync=True)
    disabled = traitlets.Bool(False, allow_none=True).tag(sync=True)
    settings = traitlets.Dict({}, allow_none=True).tag(sync=True)

    def _setting_text(self):
        if self.binning_method == "None":
            return "-"
        return str(self.binning_method) + ": " + str(self.number_bins)

    def _chosen_features(self):
        if self.all:
            return _names_of_type(self.features, "numerical")
        return list(self.selected_features)

    def _reset_choice(self):
        self.all = False
        self.show = False
        self.selected_features = []

    def vue_select_method(self, method):
        self.all = False
        self.selected_features = []

    def vue_select_all_features(self, all):
        self.selected_features = []

    def vue_select_features(self, fs):
        self.all = False

    @traitlets.default("template")
    def _template(self):
        return _BINNING


class ScalingWidget(_MethodWidget):
    """Scaling settings: "Standardize", "Minmax: [0, 1]", or "-" for "None"."""

    kind = "scaling"

    features = traitlets.List().tag(sync=True)
    scaling_methods = traitlets.List(traitlets.Unicode(), ["Standardize", "Minmax", "None"]).tag(sync=True)
    selected_features = traitlets.List(traitlets.Unicode(), []).tag(sync=True)
    scaling_method = traitlets.Unicode("Standardize").tag(sync=True)
    scale_min = traitlets.Int(0).tag(sync=True)
    scale_max = traitlets.Int(1).tag(sync=True)
    show = traitlets.Bool(False, allow_none=True).tag(sync=True)
    all = traitlets.Bool(False, allow_none=True).tag(sync=True)
    disabled = traitlets.Bool(False, allow_none=True).tag(sync=True)
    numerical_only = traitlets.Bool(False, allow_none=True).tag(sync=True)
    settings = traitlets.Dict({}, allow_none=True).tag(sync=True)

    def _setting_text(self):
        if self.scaling_method == "None":
            return "-"
        if self.scaling_method == "Minmax":
            return "Minmax: " + str([int(self.scale_min), int(self.scale_max)])
        return str(self.scaling_method)

    def _chosen_features(self):
        if self.all:
            return [row["name"] for row in self.features]
        if self.numerical_only:
            return _names_of_type(self.features, "numerical")
        return list(self.selected_features)

    def _reset_choice(self):
        # The numerical box stays ticked: only a change of the "all" box clears it.
        self.all = False
        self.show = False
        self.selected_features = []

    def vue_select_method(self, method):
        self.all = False
        self.selected_features = []

    def vue_select_all_features(self, all):
        self.selected_features = []
        self.numerical_only = False

    def vue_select_all_numerical_features(self, all):
        self.selected_features = []
        self.all = False

    def vue_select_features(self, fs):
        self.all = False

    @traitlets.default("template")
    def _template(self):
        return _SCALING


class EncodingWidget(_MethodWidget):
    """Encoding settings: "Ordinal", "Onehot", or "-" for "None"."""

    kind = "encoding"

    features = traitlets.List().tag(sync=True)
    encoding_methods = traitlets.List(traitlets.Unicode(), ["Ordinal", "Onehot", "None"]).tag(sync=True)
    encoding_method = traitlets.Unicode("Ordinal").tag(sync=True)
    selected_features = traitlets.List(traitlets.Unicode(), []).tag(sync=True)
    show = traitlets.Bool(False, allow_none=True).tag(sync=True)
    all = traitlets.Bool(False, allow_none=True).tag(sync=True)
    disabled = traitlets.Bool(False, allow_none=True).tag(sync=True)
    settings = traitlets.Dict({}, allow_none=True).tag(sync=True)

    def _setting_text(self):
        if self.encoding_method == "None":
            return "-"
        return str(self.encoding_method)

    def _chosen_features(self):
        if self.all:
            return _names_of_type(self.features, "categorical")
        return list(self.selected_features)

    def _reset_choice(self):
        self.all = False
        self.show = False
        self.selected_features = []

    def vue_select_method(self, method):
        self.all = False
        self.selected_features = []

    def vue_select_all_features(self, all):
        self.selected_features = []

    def vue_select_features(self, fs):
        self.all = False

    @traitlets.default("template")
    def _template(self):
        return _ENCODING


class ImputationWidget(_MethodWidget):
    """Imputation settings: "Mean", "Median", "Most frequent", "Constant: 0", or "-"."""

    kind = "imputation"

    features = traitlets.List().tag(sync=True)
    impute_methods = traitlets.List(
        traitlets.Unicode(), ["Mean", "Median", "Most frequent", "Constant", "None"]).tag(sync=True)
    impute_method = traitlets.Unicode("Mean", allow_none=True).tag(sync=True)
    const_val = traitlets.Unicode("", allow_none=True).tag(sync=True)
    impute_features = traitlets.List(traitlets.Unicode(), []).tag(sync=True)
    show = traitlets.Bool(False, allow_none=True).tag(sync=True)
    all = traitlets.Bool(False, allow_none=True).tag(sync=True)
    numerical_only = traitlets.Bool(False, allow_none=True).tag(sync=True)
    categorical_only = traitlets.Bool(False, allow_none=True).tag(sync=True)
    disabled = traitlets.Bool(False, allow_none=True).tag(sync=True)
    settings = traitlets.Dict({}, allow_none=True).tag(sync=True)

    def _setting_text(self):
        # "Constant" is tested before "None".
        if self.impute_method == "Constant":
            return "Constant: " + str(self.const_val)
        if self.impute_method == "None":
            return "-"
        return str(self.impute_method)

    def _chosen_features(self):
        if self.all:
            return [row["name"] for row in self.features]
        if self.numerical_only:
            return _names_of_type(self.features, "numerical")
        if self.categorical_only:
            return _names_of_type(self.features, "categorical")
        return list(self.impute_features)

    def _reset_choice(self):
        self.all = False
        self.numerical_only = False
        self.categorical_only = False
        self.show = False
        self.impute_features = []
        self.const_val = None

    def vue_select_impute_method(self, method):
        self.all = False
        self.numerical_only = False
        self.categorical_only = False
        self.impute_features = []

    def vue_select_all_features(self, all):
        self.numerical_only = False
        self.categorical_only = False
        self.impute_features = []

    def vue_select_numerical_features(self, all):
        self.all = False
        self.categorical_only = False
        self.impute_features = []

    def vue_select_categorical_features(self, all):
        self.numerical_only = False
        self.all = False
        self.impute_features = []

    def vue_select_impute_features(self, fs):
        self.all = False
        self.numerical_only = False
        self.categorical_only = False

    @traitlets.default("template")
    def _template(self):
        return _IMPUTATION


_SPLIT_AND_SAMPLE = """
<template>
  <v-dialog v-model="dialog" width="800">
    <template v-slot:activator="{ on, attrs }">
      <div style="display: flex; flex-direction: column; align-items: center;">
        <v-btn color="primary" text outlined class="mb-1" :disabled="disabled" v-bind="attrs"
          v-on="on" @click="process($event)">
          <v-icon dense>mdi-tune-vertical</v-icon>Process and register
        </v-btn>
        <span v-if="disabled && hint" class="text-caption grey--text text--darken-1">{{ hint }}</span>
      </div>
    </template>
    <v-card>
      <v-card-title class="text-h5 grey lighten-2">Process and Register</v-card-title>
      <v-container style="padding: 16px 24px;">
        <h3>Subsampling</h3>
        <v-row align="center">
          <v-col cols="12" md="2"><v-checkbox v-model="sample"></v-checkbox></v-col>
          <v-col cols="12" md="3">
            <v-select label="Sampling Method" v-model="sample_method" :items="sample_methods" dense outlined
              :disabled="!sample"></v-select>
          </v-col>
          <v-col cols="12" md="3" v-if="sample_method === 'Random'">
            <v-text-field label="Sample Ratio" v-model="sample_ratio" dense outlined :disabled="!sample"></v-text-field>
          </v-col>
          <v-col cols="12" md="3">
            <v-text-field label="Random State" v-model="sample_random_state" dense outlined
              :disabled="!sample"></v-text-field>
          </v-col>
        </v-row>
        <v-divider></v-divider><br>
        <h3>Train-Test Split</h3>
        <v-row>
          <v-col cols="12" md="2"><v-checkbox v-model="split"></v-checkbox></v-col>
          <v-col cols="12" md="3">
            <v-text-field label="Test Ratio" v-model="split_ratio" dense outlined :disabled="!split"></v-text-field>
          </v-col>
          <v-col cols="12" md="3">
            <v-text-field label="Random State" v-model="split_random_state" dense outlined
              :disabled="!split"></v-text-field>
          </v-col>
        </v-row>
        <v-divider></v-divider><br>
        <h3>Register</h3><br>
        <v-text-field label="Register Dataset Name" v-model="register_name" disabled dense outlined
          hide-details></v-text-field>
      </v-container>
      <v-divider></v-divider>
      <v-card-actions>
        <v-spacer></v-spacer>
        <v-btn color="primary" @click="split_func($event)">Run</v-btn>
      </v-card-actions>
    </v-card>
  </v-dialog>
</template>
"""


class SplitAndSampleWidget(v.VuetifyTemplate):
    """The "Process and Register" dialog: subsampling, train-test split and the register name.

    It converts and checks none of the typed values; "Run" hands them to ``parent_split_func``.
    While its button is disabled, ``hint`` below it says what the button waits for.
    """

    dialog = traitlets.Bool(False, allow_none=True).tag(sync=True)
    split = traitlets.Bool(True, allow_none=True).tag(sync=True)
    sample = traitlets.Bool(False, allow_none=True).tag(sync=True)
    disabled = traitlets.Bool(True, allow_none=True).tag(sync=True)
    sample_methods = traitlets.List(traitlets.Unicode(), ["Random"]).tag(sync=True)
    sample_method = traitlets.Unicode("Random", allow_none=True).tag(sync=True)
    sample_ratio = traitlets.Unicode("0.2", allow_none=True).tag(sync=True)
    sample_random_state = traitlets.Unicode("0", allow_none=True).tag(sync=True)
    split_ratio = traitlets.Unicode("0.2", allow_none=True).tag(sync=True)
    split_random_state = traitlets.Unicode("0", allow_none=True).tag(sync=True)
    register_name = traitlets.Unicode("", allow_none=True).tag(sync=True)
    hint = traitlets.Unicode("", allow_none=True).tag(sync=True)

    parent_process_func = None
    parent_split_func = None

    def vue_process(self, data=None):
        """The dialog was opened: tell the owner."""
        self.parent_process_func()

    def vue_split_func(self, data=None):
        """"Run": hand the settings dictionary to the owner, then close the dialog."""
        settings = {}
        if self.split:
            settings["split"] = {"ratio": self.split_ratio, "random_state": self.split_random_state}
        if self.sample:
            settings["sample"] = {"method": self.sample_method, "ratio": self.sample_ratio,
                                  "random_state": self.sample_random_state}
        settings["register"] = {"name": self.register_name}
        self.parent_split_func(settings)
        self.dialog = False

    @traitlets.default("template")
    def _template(self):
        return _SPLIT_AND_SAMPLE


_DATA_PROCESS = """
<template style="padding: 5px;">
  <v-card>
    <v-container>
      <div v-if="used_rows.length > 0">
        <h3>Task Setting</h3>
        <v-row>
          <v-col cols="12" md="4">
            <v-select label="Set Target Feature" v-model="target_feature" :items="target_features" dense outlined
              @change="set_target(target_feature)"></v-select>
          </v-col>
          <v-col cols="12" md="4">
            <v-select label="Set Task Type" v-model="task_type" :items="task_types" dense outlined></v-select>
          </v-col>
          <v-col cols="12" md="4">
            <v-select label="Set Sample Weight" v-model="sample_weight" :items="sample_weights" dense outlined
              clearable @change="set_sample_weight(sample_weight)"></v-select>
          </v-col>
        </v-row>
        <v-divider></v-divider><br>
        <v-data-table v-model="selected" :headers="headers" :items="used_rows" item-key="name"
          :items-per-page="5" show-select class="elevation-1" @input="select_features($event)">
          <template v-slot:header.imputation><jupyter-widget :widget="impute_widget"></jupyter-widget></template>
          <template v-slot:header.binning><jupyter-widget :widget="binning_widget"></jupyter-widget></template>
          <template v-slot:header.encoding><jupyter-widget :widget="encoding_widget"></jupyter-widget></template>
          <template v-slot:header.scaling><jupyter-widget :widget="scaling_widget"></jupyter-widget></template>
          <template v-slot:item.type="{ item }">
            <v-menu offset-y>
              <template v-slot:activator="{ on, attrs }">
                <div style="display: flex;" v-bind="attrs" v-on="on">
                  <span>{{ item.type }}</span><v-icon style="font-size: 22px;">mdi-menu-down</v-icon>
                </div>
              </template>
              <v-list>
                <v-list-item @click="change_to_numerical(item)"><v-list-item-title>numerical</v-list-item-title></v-list-item>
                <v-list-item @click="change_to_categorical(item)"><v-list-item-title>categorical</v-list-item-title></v-list-item>
              </v-list>
            </v-menu>
          </template>
        </v-data-table>
        <br>
        <v-row justify="center"><jupyter-widget :widget="other_setting_widget"></jupyter-widget></v-row>
      </div>
      <h4 v-else style="text-align: center;">Plese select dataset to get started. Or cannot find any valid features in the selected datasets.</h4>
      <v-alert v-if="status === 'processing'" dense type="info">Processing dataset...
        <v-progress-circular indeterminate color="white" :size="20" style="margin-left: 10px;"></v-progress-circular>
      </v-alert>
      <v-alert v-if="status === 'success'" dense type="success">Processing done.<span v-if="msg"> {{ msg }}</span></v-alert>
      <v-alert v-if="status === 'fail'" dense type="error">Processing failed.<span v-if="msg"> {{ msg }}</span></v-alert>
    </v-container>
  </v-card>
</template>
"""


def _child_widget():
    return traitlets.Any(None, allow_none=True).tag(sync=True, **widget_serialization)


class DataProcessWidget(v.VuetifyTemplate):
    """The processing table: task setting, feature rows with type menus and method headers,
    the split-and-sample dialog below and the status of the last run."""

    status = traitlets.Unicode("init").tag(sync=True)
    msg = traitlets.Unicode(None, allow_none=True).tag(sync=True)
    dialog = traitlets.Bool(False, allow_none=True).tag(sync=True)
    open_snackbar = traitlets.Bool(True, allow_none=True).tag(sync=True)
    datasets = traitlets.List(traitlets.Unicode(), ["Apple", "Pear"]).tag(sync=True)
    dataset_selected = traitlets.Unicode(None, allow_none=True).tag(sync=True)
    selected = traitlets.List().tag(sync=True)
    headers = traitlets.List().tag(sync=True)
    rows = traitlets.List().tag(sync=True)
    used_rows = traitlets.List().tag(sync=True)
    target_feature = traitlets.Unicode(None, allow_none=True).tag(sync=True)
    target_features = traitlets.List().tag(sync=True)
    task_type = traitlets.Unicode(None, allow_none=True).tag(sync=True)
    task_types = traitlets.List(traitlets.Unicode(), ["Regression", "Classification"]).tag(sync=True)
    sample_weight = traitlets.Unicode(None, allow_none=True).tag(sync=True)
    sample_weights = traitlets.List().tag(sync=True)
    settings = traitlets.Dict({}, allow_none=True).tag(sync=True)
    impute_widget = _child_widget()
    binning_widget = _child_widget()
    encoding_widget = _child_widget()
    scaling_widget = _child_widget()
    other_setting_widget = _child_widget()

    handle_select_dataset_func = None
    handle_select_feature_func = None
    handle_change_feature_type = None
    update_table_func = None

    def vue_select_dataset(self, ds=None):
        self.handle_select_dataset_func(ds)

    def vue_select_features(self, features=None):
        self.handle_select_feature_func(features)

    def vue_change_to_numerical(self, feature):
        self.handle_change_feature_type(feature, "numerical")

    def vue_change_to_categorical(self, feature):
        self.handle_change_feature_type(feature, "categorical")

    def _task_settings(self):
        return {"target_feature": self.target_feature, "task_type": self.task_type,
                "sample_weight": self.sample_weight}

    def vue_set_sample_weight(self, feature=None):
        """The sample-weight select changed; a cleared select arrives as an empty dictionary."""
        if feature == {}:
            feature = None
        self.sample_weight = feature
        self.update_table_func()
        self.settings = self._task_settings()

    def vue_set_target(self, feature=None):
        """A new target: it leaves the sample-weight choices and sets the task type by its type."""
        self.target_feature = feature
        self.sample_weights = [name for name in self.target_features if name != feature]
        self.update_table_func()
        for row in self.rows:
            if row["name"] == feature:
                self.task_type = "Regression" if row["type"] == "numerical" else "Classification"
        self.settings = self._task_settings()

    @traitlets.default("template")
    def _template(self):
        return _DATA_PROCESS
