"""A frame for one dashboard panel: a navigation drawer beside a scrolling content area."""
import ipyvuetify as v
import traitlets
from ipywidgets.widgets.widget import widget_serialization

_CONTAINER = """
<template>
  <v-card :height="navigator_height" style="margin: 0px 1px 1px 1px;" class="m-1 quorlin-shade" color="#F4F4F4">
    <v-navigation-drawer absolute permanent left width="21%">
      <template v-slot:prepend>
        <v-list-item>
          <v-list-item-avatar><jupyter-widget :widget="logo_widget"></jupyter-widget></v-list-item-avatar>
          <v-list-item-title>{{ title }}</v-list-item-title>
        </v-list-item>
      </template>
      <v-divider></v-divider>
      <v-container v-if="show_dataset_selection" class="pb-0">
        <v-subheader class="pl-0" style="height: 30px;">Dataset</v-subheader>
        <v-select outlined dense class="m-0" :items="datasets" v-model="selected_dataset" label="Select Dataset"
          :disabled="disable_dataset_selection" @change="select_dataset(selected_dataset)"></v-select>
      </v-container>
      <template v-if="menus.length > 0">
        <v-divider></v-divider>
        <v-list dense>
          <v-list-item-group v-model="active_menu" color="primary" active-class="">
            <v-list-item v-for="(menu, idx) in menus" :key="idx" link @click="click_menu(idx)">
              <v-list-item-icon><v-icon>{{ menu.icon }}</v-icon></v-list-item-icon>
              <v-list-item-content><v-list-item-title>{{ menu.text }}</v-list-item-title></v-list-item-content>
            </v-list-item>
          </v-list-item-group>
        </v-list>
      </template>
      <template v-if="settings.length > 0">
        <v-divider></v-divider>
        <v-list dense>
          <v-list-item link>
            <v-list-item-icon><v-icon>mdi-check</v-icon></v-list-item-icon>
            <v-list-item-content><v-list-item-title>title</v-list-item-title></v-list-item-content>
          </v-list-item>
        </v-list>
      </template>
    </v-navigation-drawer>
    <div :style="'height: ' + navigator_height + '; margin-left: 21%; overflow-y: scroll; padding: 5px;'">
      <jupyter-widget :widget="right_widget"></jupyter-widget>
    </div>
  </v-card>
</template>
"""


def _widget_trait():
    return traitlets.Any(None, allow_none=True).tag(sync=True, **widget_serialization)


class PanelContainerWidget(v.VuetifyTemplate):
    """A panel frame: logo, title, optional data-set select and menu beside the content widget."""

    title = traitlets.Unicode("Panel", allow_none=True).tag(sync=True)
    menus = traitlets.List().tag(sync=True)
    settings = traitlets.List().tag(sync=True)
    active_menu = traitlets.Int(0, allow_none=True).tag(sync=True)
    navigator_height = traitlets.Unicode("600px", allow_none=True).tag(sync=True)
    open_snackbar = traitlets.Bool(False, allow_none=True).tag(sync=True)
    status = traitlets.Unicode("init", allow_none=True).tag(sync=True)
    show_dataset_selection = traitlets.Bool(True, allow_none=True).tag(sync=True)
    datasets = traitlets.List().tag(sync=True)
    selected_dataset = traitlets.Unicode(None, allow_none=True).tag(sync=True)
    disable_dataset_selection = traitlets.Bool(False, allow_none=True).tag(sync=True)
    right_widget = _widget_trait()
    logo_widget = _widget_trait()

    handle_select_dataset_func = None
    handle_switch_tab = None

    def vue_select_dataset(self, dataset=None):
        # An event before the owner installed its handler changes nothing.
        if self.handle_select_dataset_func is not None:
            self.handle_select_dataset_func(dataset)

    def vue_click_menu(self, menu_idx):
        if self.handle_switch_tab is not None:
            self.handle_switch_tab(menu_idx)

    @traitlets.default("template")
    def _template(self):
        return _CONTAINER
