"""Table widgets of the dashboard: plain, row-selectable, model and data-set tables.

The tables hold no model or data set: the owner writes the header texts (or column records)
and the rows into the traits and installs the callbacks that act on the clicks.
"""
import json

import ipyvuetify as v
import traitlets

from ._common import ClickMixin, VisibilityMixin

_SIMPLE_TABLE = """
<template>
  <v-simple-table :dense="dense" :class="class_" :style="style_">
    <thead>
      <tr><th v-for="(header, h) in headers" :key="h" class="text-left">{{ header }}</th></tr>
    </thead>
    <tbody>
      <tr v-for="(row, r) in desserts" :key="r">
        <td v-for="(cell, c) in row" :key="c">{{ cell }}</td>
      </tr>
    </tbody>
  </v-simple-table>
</template>
"""

# A cell may wrap after an underscore, between the words of a long column name
# ("number_of_months_since_..."), and at a space, between a segment's bounds; never inside a piece
# (a browser would break a date bound "[2021-10-19," after its hyphens), so numbers and dates stay whole.
_ROW_SELECTABLE_TABLE = """
<template>
  <v-simple-table :class="class_" :style="style_">
    <thead>
      <tr><th v-for="(header, h) in headers" :key="h" class="text-left">{{ header }}</th></tr>
    </thead>
    <tbody>
      <tr v-for="(row, r) in desserts" :key="r" :class="r === selected_idx ? 'selected' : ''"
        @click="click_row(r)">
        <td v-for="(cell, c) in row" :key="c" class="simple-row" style="height: 40px !important">
          <span v-for="(part, p) in (cell === null || cell === undefined ? [] : String(cell).split(/(?<=[_\\s])/))"
            :key="p"><span style="white-space: nowrap">{{ part }}</span><wbr></span>
        </td>
      </tr>
    </tbody>
  </v-simple-table>
</template>
"""

# The parameter dialog of one row; KEY is the page expression of the row's key.
_PARAMETER_DIALOG = """
<v-dialog width="500">
  <template v-slot:activator="{ on, attrs }">
    <v-btn class="mx-2" icon v-bind="attrs" v-on="on">
      <v-icon color="blue">mdi-file-document-box-search-outline</v-icon>
    </v-btn>
  </template>
  <v-card>
    <v-card-title class="text-h5 grey lighten-2" style="padding-left: 10px">Model Parameters:</v-card-title>
    <v-divider></v-divider>
    <v-simple-table v-if="item_to_edit[KEY]" :class="class_" :style="style_">
      <thead>
        <tr><th v-for="(header, h) in item_to_edit[KEY].headers" :key="h" class="text-left">{{ header }}</th></tr>
      </thead>
      <tbody>
        <tr v-for="(prow, p) in item_to_edit[KEY].desserts" :key="p">
          <td v-for="(cell, c) in prow" :key="c">{{ cell }}</td>
        </tr>
      </tbody>
    </v-simple-table>
  </v-card>
</v-dialog>
"""


def _model_table(action_header, action_button):
    return """
<template>
  <v-simple-table :class="class_" :style="style_">
    <thead>
      <tr>
        <th v-for="(header, h) in headers" :key="h" class="text-left">{{ header }}</th>
        <th>Parameters</th>
        <th>%s</th>
      </tr>
    </thead>
    <tbody>
      <tr v-for="(row, r) in desserts" :key="r">
        <td v-for="(cell, c) in row" :key="c">{{ cell }}</td>
        <td :key="row[0]">%s</td>
        <td>%s</td>
      </tr>
    </tbody>
  </v-simple-table>
</template>
""" % (action_header, _PARAMETER_DIALOG.replace("KEY", "row[0]"), action_button)


_REGISTER_TABLE = _model_table(
    "Register",
    '<v-btn class="mx-0" icon :disabled="disable_click" @click="click_btn(row)">'
    '<v-icon color="blue">mdi-file-edit-outline</v-icon></v-btn>')

_REGISTERED_TABLE = _model_table(
    "Delete",
    '<v-btn class="mx-0" icon @click="click_btn(row)"><v-icon color="red">mdi-delete</v-icon></v-btn>')


def _data_table(slots, extra="", rows="items || []", script=""):
    return """
<template>
  <v-data-table :headers="headers" :items="%s" :items-per-page="5" :class="class_"
    :style="style_" %s>
    %s
  </v-data-table>
</template>
%s""" % (rows, extra, slots, script)


# The model tables' rows and parameter tables reach the page as one JSON text each: the widget
# library walks a list of records cell by cell in the kernel (looking for binary buffers) before
# it sends them, which costs more than the rest of a leaderboard of hundreds of models.
_PARSED_ROWS = """<script>
module.exports = {
  computed: {
    rows() { return JSON.parse(this.items || "null") || []; },
    params() { return JSON.parse(this.item_to_edit || "null") || {}; },
  },
};
</script>
"""


_REGISTER_DATA_TABLE = _data_table(
    """<template v-slot:item.register="{ item }">
      <v-icon color="blue" :disabled="disable_btn" @click="click_btn(item)">mdi-file-edit-outline</v-icon>
    </template>""",
    ':sort-by="sort_metric ? [sort_metric] : []" :sort-desc="sort_metric ? [sort_asc] : []"',
    rows="rows", script=_PARSED_ROWS)

_REGISTERED_DATA_TABLE = _data_table(
    """<template v-slot:item.param="{ item }">%s</template>
    <template v-slot:item.delete="{ item }">
      <v-icon color="red" :disabled="disable_btn" @click="click_btn(item)">mdi-delete</v-icon>
    </template>""" % _PARAMETER_DIALOG.replace("item_to_edit[KEY]", "params[KEY]").replace("KEY", "item.Model"),
    ':sort-by="sort_metric ? [sort_metric] : []" :sort-desc="sort_metric ? [sort_asc] : []"',
    rows="rows", script=_PARSED_ROWS)

_DELETE_SLOT = """<template v-slot:item.delete="{ item }">
      <v-icon color="red" @click="delete_item(item)">mdi-delete</v-icon>
    </template>"""

_DATASET_TABLE = _data_table(_DELETE_SLOT, 'item-key="name"')

_SELECT_DATASET_TABLE = _data_table(
    _DELETE_SLOT,
    'item-key="name" show-select single-select :value="selected" '
    '@item-selected="select_dataset({item: $event.item, value: $event.value})"')


class QuorlinSimpleTable(v.VuetifyTemplate):
    """A plain table: one header row of texts and rows of cell values."""

    v_model = traitlets.List().tag(sync=True)
    selected = traitlets.List().tag(sync=True)
    headers = traitlets.List().tag(sync=True)
    desserts = traitlets.List().tag(sync=True)
    dense = traitlets.Bool(False).tag(sync=True)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)

    @traitlets.default("template")
    def _template(self):
        return _SIMPLE_TABLE


class QuorlinRowSelectableTable(ClickMixin, v.VuetifyTemplate):
    """A table whose row ``selected_idx`` carries the selection mark; row clicks reach ``on_click``.

    A click does not move the mark by itself: the owner's callback sets ``selected_idx``.
    """

    _click_event = "click_row"

    v_model = traitlets.List().tag(sync=True)
    selected = traitlets.List().tag(sync=True)
    headers = traitlets.List().tag(sync=True)
    desserts = traitlets.List().tag(sync=True)
    selected_idx = traitlets.Int(0).tag(sync=True)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)

    def vue_click_row(self, data):
        """Kernel entry of a row click; does nothing until ``on_click`` installs a callback."""
        return None

    @traitlets.default("template")
    def _template(self):
        return _ROW_SELECTABLE_TABLE


class _SimpleModelTable(ClickMixin, VisibilityMixin, v.VuetifyTemplate):
    v_model = traitlets.List().tag(sync=True)
    selected = traitlets.List().tag(sync=True)
    headers = traitlets.List().tag(sync=True)
    desserts = traitlets.List().tag(sync=True)
    open_edit_dialog = traitlets.Bool(False).tag(sync=True)
    item_to_edit = traitlets.Dict({}).tag(sync=True)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)

    def vue_click_btn(self, data):
        """Kernel entry of a click on a row's button; does nothing until ``on_click``."""
        return None


class QuorlinRegisterTable(_SimpleModelTable):
    """Trained models, one row each (first cell the model name), with a register button."""

    disable_click = traitlets.Bool(False).tag(sync=True)

    @traitlets.default("template")
    def _template(self):
        return _REGISTER_TABLE


class QuorlinRegisteredTable(_SimpleModelTable):
    """Registered models, one row each (first cell the model name), with a delete button."""

    @traitlets.default("template")
    def _template(self):
        return _REGISTERED_TABLE


def _json_text(value, widget):
    try:
        return json.dumps(value, allow_nan=False, default=_plain)
    except ValueError:  # a non-finite number: JSON has none, and the page's parser refuses it
        return json.dumps(_finite(value), allow_nan=False, default=_plain)


def _plain(value):
    """What the kernel's channel makes of a value JSON has no form for: a date as ISO text, a
    NumPy scalar as its plain value, anything else as its text."""
    if hasattr(value, "isoformat"):
        return value.isoformat()
    if hasattr(value, "item"):
        return value.item()
    return str(value)


def _finite(value):
    """``value`` with every cell as the tables' owners make them (``cell_value``: a non-finite
    number as its text)."""
    from quorlin.testsuite.utils._board_scores import cell_value

    if isinstance(value, dict):
        return {key: _finite(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [_finite(item) for item in value]
    return cell_value(value)


def _from_json_text(value, widget):
    return json.loads(value) if isinstance(value, str) else value


# Synchronised as JSON text (see ``_PARSED_ROWS``); the kernel's value stays the list or dict.
_AS_TEXT = {"to_json": _json_text, "from_json": _from_json_text}


class _DataModelTable(ClickMixin, v.VuetifyTemplate):
    headers = traitlets.List().tag(sync=True)
    items = traitlets.List(default_value=None, allow_none=True).tag(sync=True, **_AS_TEXT)
    item = traitlets.Any(None, allow_none=True).tag(sync=True)
    title = traitlets.Unicode("Datasets").tag(sync=True)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)
    sort_metric = traitlets.Unicode("").tag(sync=True)
    # True sorts the column in descending order.
    sort_asc = traitlets.Bool(True).tag(sync=True)
    disable_btn = traitlets.Bool(False).tag(sync=True)

    def vue_click_btn(self, data):
        """Kernel entry of a click on a row's icon; does nothing until ``on_click``."""
        return None


class QuorlinRegisterDataTable(_DataModelTable):
    """Tuning results as a paged, sorted data table with a register icon per row."""

    @traitlets.default("template")
    def _template(self):
        return _REGISTER_DATA_TABLE


class QuorlinRegisteredDataTable(_DataModelTable):
    """Registered models as a paged, sorted data table with parameters and a delete icon."""

    open_edit_dialog = traitlets.Bool(False).tag(sync=True)
    item_to_edit = traitlets.Dict({}).tag(sync=True, **_AS_TEXT)

    @traitlets.default("template")
    def _template(self):
        return _REGISTERED_DATA_TABLE


class _DatasetTableBase(v.VuetifyTemplate):
    headers = traitlets.List().tag(sync=True)
    items = traitlets.List(default_value=None, allow_none=True).tag(sync=True)
    item = traitlets.Any(None, allow_none=True).tag(sync=True)
    title = traitlets.Unicode("Datasets").tag(sync=True)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)

    handle_delete_item = None

    def vue_delete_item(self, item=None):
        """A click on a row's delete icon: hands the row record to ``handle_delete_item``."""
        self.handle_delete_item(item)


class QuorlinDatasetTable(_DatasetTableBase):
    """Data sets as a paged data table with a delete icon per row."""

    @traitlets.default("template")
    def _template(self):
        return _DATASET_TABLE


class QuorlinSelectDatasetTable(_DatasetTableBase):
    """Data sets with a single-selection box per row; each change of a tick is reported."""

    selected = traitlets.List().tag(sync=True)

    handle_select_dataset_func = None

    def vue_select_dataset(self, ds=None):
        """A row's tick changed: ``ds`` is {"item": row record, "value": ticked or not}."""
        self.handle_select_dataset_func(ds)

    @traitlets.default("template")
    def _template(self):
        return _SELECT_DATASET_TABLE
