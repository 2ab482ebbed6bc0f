"""Input widgets of the dashboard: number field, range slider, chip select and multi select.

Each widget keeps its whole state in traits synchronised with the page; a change on the
page reaches the one handler registered with ``on_event``.
"""
import ipyvuetify as v
import traitlets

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

_MULTI_SELECT = """
<template>
  <v-combobox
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
  </v-combobox>
</template>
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
    """A combobox of several chosen values shown as short captions, the overflow as a count."""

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
