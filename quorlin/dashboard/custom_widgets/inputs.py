"""Input widgets of the dashboard: number field, range slider, chip select, multi select and the
column of a panel's selects.

Each widget keeps its whole state in traits synchronised with the page; a change on the
page reaches the one handler registered with ``on_event``.
"""
import ipyvuetify as v
import traitlets
from ipywidgets.widgets.widget import widget_serialization

from ._common import ChangeEventMixin

_NUMBER_FIELD = """
<template>
  <v-text-field
    type="number"
    v-model="v_model"
    :label="label"
    :class="class_"
    :style="style_"
    :outlined="outlined"
    :dense="dense"
    :hide-details="hide_details"
    :disabled="disabled"
    :min="min"
    :max="max"
    :step="step"
    @change="change_func(v_model)"
  ></v-text-field>
</template>
"""

_RANGE_SLIDER = """
<template>
  <v-range-slider
    v-model="v_model"
    :label="label"
    :class="class_"
    :style="style_"
    :hide-details="hide_details"
    :dense="dense"
    :disabled="disabled"
    :max="max"
    :min="min"
    :step="step"
    @change="change_func(v_model)"
  >
    <template v-slot:prepend>
      <v-text-field v-model="v_model[0]" style="width: 70px" type="number" variant="outlined"
        density="compact" :step="step" hide-details single-line></v-text-field>
    </template>
    <template v-slot:append>
      <v-text-field v-model="v_model[1]" style="width: 70px" type="number" variant="outlined"
        :step="step" hide-details single-line></v-text-field>
    </template>
  </v-range-slider>
</template>
"""

_CHIP_SELECT = """
<template>
  <v-combobox
    v-model="v_model"
    :items="items"
    :label="label"
    :class="class_"
    :outlined="outlined"
    :dense="dense"
    :hide-details="hide_details"
    :disabled="disabled"
    variant="solo"
    chips
    clearable
    multiple
    @change="change_func(v_model)"
  >
    <template v-slot:selection="{ attrs, item, index, select, selected }">
      <v-chip v-if="index < max_display" v-bind="attrs" :model-value="selected" color="primary"
        small closable @click="select" @click:close="remove(item)">
        <strong>{{ item }}</strong>&nbsp;
      </v-chip>
      <span v-if="index === max_display" class="text-grey text-caption align-self-center">
        (+{{ v_model.length - max_display }} others)
      </span>
    </template>
  </v-combobox>
</template>
<script>
module.exports = {
  methods: {
    remove(item) {
      this.v_model = this.v_model.filter(value => value !== item);
      this.change_func(this.v_model);
    },
  },
};
</script>
"""

# An autocomplete, not a combobox: typed text only filters the list, and Enter takes only a
# listed item (highlighted with an arrow), never the text itself. The first letter typed asks the
# kernel to read the store, as a click that opens the list does, so the filter runs over the
# models registered now rather than over the list of the panel's last action.
_MULTI_SELECT = """
<template>
  <v-autocomplete
    v-model="v_models"
    :items="items"
    :label="label"
    :class="class_"
    :outlined="outlined"
    :dense="dense"
    :disabled="disabled"
    :hide-details="hide_details"
    variant="solo"
    :clearable="clearable"
    multiple
    @change="change_func(v_models)"
    @click.native="click_func()"
    @update:search-input="typed($event)"
  >
    <template v-slot:selection="{ attrs, item, index, select, selected }">
      <div>
        <span v-if="index < max_display && String(item).length > max_text_length"
          class="text-grey text-caption align-self-center"
        >&nbsp;{{ String(item).slice(0, max_text_length) }}...&nbsp;</span>
        <span v-else-if="index < max_display" class="text-grey text-caption align-self-center"
        >&nbsp;{{ item }}&nbsp;</span>
        <span v-else-if="index === max_display" class="text-grey text-caption align-self-center"
        >(+{{ v_models.length - max_display }})</span>
      </div>
    </template>
  </v-autocomplete>
</template>
<script>
module.exports = {
  created() {
    this.searching = false;
  },
  methods: {
    typed(text) {
      // One reading per search: when the text starts, not at every letter.
      if (text && !this.searching) {
        this.searching = true;
        this.click_func();
      } else if (!text) {
        this.searching = false;
      }
    },
  },
};
</script>
"""


class QuorlinNumberField(ChangeEventMixin, v.VuetifyTemplate):
    """A number entered as text; the bounds and the step act only in the page's input."""

    label = traitlets.Unicode("").tag(sync=True)
    v_model = traitlets.Unicode("").tag(sync=True)
    min = traitlets.Any(None).tag(sync=True)
    max = traitlets.Any(None).tag(sync=True)
    step = traitlets.Float(0.1).tag(sync=True)
    outlined = traitlets.Bool(True).tag(sync=True)
    dense = traitlets.Bool(True).tag(sync=True)
    hide_details = traitlets.Bool(True).tag(sync=True)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)
    disabled = traitlets.Bool(False).tag(sync=True)

    @traitlets.default("template")
    def _template(self):
        return _NUMBER_FIELD


class QuorlinRangeSlider(ChangeEventMixin, v.VuetifyTemplate):
    """A two-ended slider with a number field at each end; ``v_model`` is [lower, upper]."""

    label = traitlets.Unicode("").tag(sync=True)
    v_model = traitlets.List().tag(sync=True)
    min = traitlets.Float(0).tag(sync=True)
    max = traitlets.Float(1).tag(sync=True)
    step = traitlets.Float(0.1).tag(sync=True)
    hide_details = traitlets.Bool(True).tag(sync=True)
    dense = traitlets.Bool(True).tag(sync=True)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)
    disabled = traitlets.Bool(False).tag(sync=True)

    @traitlets.default("template")
    def _template(self):
        return _RANGE_SLIDER


class QuorlinChipSelect(ChangeEventMixin, v.VuetifyTemplate):
    """A combobox of several chosen values shown as chips, the overflow counted in a caption."""

    label = traitlets.Unicode("").tag(sync=True)
    v_model = traitlets.Any(None).tag(sync=True)
    items = traitlets.List().tag(sync=True)
    max_display = traitlets.Int(6).tag(sync=True)
    hide_details = traitlets.Bool(True).tag(sync=True)
    dense = traitlets.Bool(True).tag(sync=True)
    outlined = traitlets.Bool(True).tag(sync=True)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)
    disabled = traitlets.Bool(False).tag(sync=True)

    @traitlets.default("template")
    def _template(self):
        return _CHIP_SELECT


class QuorlinMultiSelect(ChangeEventMixin, v.VuetifyTemplate):
    """A select of several listed values shown as short captions, the overflow as a count; typing
    filters the list, and the kernel hears of it as of a click (``vue_click_func``)."""

    label = traitlets.Unicode("").tag(sync=True)
    v_models = traitlets.Any(None).tag(sync=True)
    items = traitlets.List().tag(sync=True)
    max_display = traitlets.Int(6).tag(sync=True)
    hide_details = traitlets.Bool(True).tag(sync=True)
    max_text_length = traitlets.Int(8).tag(sync=True)
    dense = traitlets.Bool(True).tag(sync=True)
    outlined = traitlets.Bool(True).tag(sync=True)
    clearable = traitlets.Bool(True).tag(sync=True)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)
    disabled = traitlets.Bool(False).tag(sync=True)

    def vue_click_func(self, data=None):
        """Kernel entry of a click on the field (it opens the list); nothing until ``on_event``
        registers a handler of "click"."""
        return None

    def on_event(self, event, func):
        """Register ``func`` as the handler of "change" or of "click" (a click opens the list);
        each replaces the one registered before."""
        if event != "click":
            super().on_event(event, func)
            return

        def click_func(data=None):
            func(self, "click", data)

        self.vue_click_func = click_func

    @traitlets.default("template")
    def _template(self):
        return _MULTI_SELECT


# The keys that open a closed select (Enter and Space), or pick the next or the previous item
# of a closed single select without opening it (the arrows). A single select would pick from
# the items the page holds, which may be older than the store: the column stops its arrow and
# lets the kernel step through the items it has just read.
_SELECT_COLUMN = """
<template>
  <div :class="'container ' + class_" @keydown.capture="opening_key($event)">
    <jupyter-widget v-for="(child, index) in children" :key="index" :widget="child"></jupyter-widget>
  </div>
</template>
<script>
module.exports = {
  methods: {
    opening_key(event) {
      if (event.altKey || event.ctrlKey || event.metaKey
          || !['Enter', ' ', 'ArrowDown', 'ArrowUp'].includes(event.key)) { return; }
      let element = event.target;
      while (element && element.parentElement !== this.$el) { element = element.parentElement; }
      const index = element ? Array.prototype.indexOf.call(this.$el.children, element) : -1;
      if (!this.keyed.includes(index)) { return; }
      const field = element.classList.contains('v-select') ? element : element.querySelector('.v-select');
      if (!field || field.classList.contains('v-select--is-menu-active')
          || field.classList.contains('v-input--is-disabled')) { return; }
      if (!field.classList.contains('v-select--is-multi') && event.key.startsWith('Arrow')) {
        event.preventDefault();
        event.stopPropagation();
      }
      this.key_open({index: index, key: event.key});
    },
  },
};
</script>
"""

# What a keyboard opening of a select may say it was.
OPENING_KEYS = ("Enter", " ", "ArrowDown", "ArrowUp")


class QuorlinSelectColumn(v.VuetifyTemplate):
    """A column of selects (a container of class ``class_`` holding ``children``) that reports
    the keys that open one of its selects at the positions ``keyed`` while it is closed: Enter,
    Space and the arrows (which a closed single select takes to pick the next item; the column
    keeps that pick to the kernel's handler)."""

    children = traitlets.List().tag(sync=True, **widget_serialization)
    class_ = traitlets.Unicode("").tag(sync=True)
    keyed = traitlets.List(traitlets.Int()).tag(sync=True)

    def vue_key_open(self, data=None):
        """Kernel entry of a key that opens a select; nothing until ``on_key_open`` registers a
        handler. What the page sends is checked: a position of ``keyed`` and one of the keys."""
        return None

    def on_key_open(self, func):
        """Register ``func`` as the handler of a keyboard opening, called as ``func(select,
        "keydown", {"key": key})``; it replaces the one registered before."""

        def key_open(data=None):
            data = data if isinstance(data, dict) else {}
            index, key = data.get("index"), data.get("key")
            if (not isinstance(index, int) or isinstance(index, bool) or index not in self.keyed
                    or not 0 <= index < len(self.children) or key not in OPENING_KEYS):
                return
            func(self.children[index], "keydown", {"key": key})

        self.vue_key_open = key_open

    @traitlets.default("template")
    def _template(self):
        return _SELECT_COLUMN
