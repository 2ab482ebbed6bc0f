"""The registry browser: a paged table of registered things with a detail page.

The owner fills the columns, rows, trail and heading and installs the callbacks; the widget
switches between its top page ("All") and the detail page by itself.
"""
import ipyvuetify as v
import traitlets

# Column value -> (page event, row flag that disables its icon, icon, colour).
_ICON_COLUMNS = [
    ("view_detail", "view_detail", "disable_detail", "mdi-eye-outline", "blue"),
    ("view_processing", "view_processing", "disable_processing", "mdi-eye-outline", "blue"),
    ("view_model", "view_model", "disable_model", "mdi-eye-outline", "blue"),
    ("view_testsuite", "view_testsuite", "disable_testsuite", "mdi-eye-outline", "blue"),
    ("delete", "delete_item", "disable_delete", "mdi-delete", "red"),
]

_ICON_SLOTS = "\n".join(
    '<template v-slot:item.%s="{ item }"><v-icon color="%s" :disabled="!!item.%s" @click="%s(item)">%s</v-icon>'
    "</template>" % (column, colour, flag, event, icon)
    for column, event, flag, icon, colour in _ICON_COLUMNS)

_TABLE = ('<v-data-table :headers="headers" :items="items || []" :items-per-page="5" class="elevation-1">'
          + _ICON_SLOTS + "</v-data-table>")

_REGISTRY = """
<template>
  <div>
    <div v-if="page === 'All'">%s</div>
    <v-card v-else>
      <v-breadcrumbs :items="breadcrumbs || []" divider="/">
        <template v-slot:item="{ item }">
          <v-breadcrumbs-item href="#" :disabled="item.disabled" @click.prevent="!item.disabled && go_back(item.text)">
            {{ item.text }}
          </v-breadcrumbs-item>
        </template>
      </v-breadcrumbs>
      <div style="padding: 0px 20px 20px 20px;">
        <h3 style="margin-bottom: 10px;">{{ title }}</h3>
        %s
      </div>
    </v-card>
  </div>
</template>
""" % (_TABLE, _TABLE)


class RegistryWidget(v.VuetifyTemplate):
    """Browser of registered things: a top table and a detail page with a breadcrumb trail.

    A view event sets ``item`` and ``page`` ("view") before its callback runs; a breadcrumb
    click sets ``page`` to the crumb's text first; a delete click changes nothing itself.
    """

    headers = traitlets.List().tag(sync=True)
    items = traitlets.List(default_value=None, allow_none=True).tag(sync=True)
    item = traitlets.Any(None, allow_none=True).tag(sync=True)
    title = traitlets.Unicode("Datasets").tag(sync=True)
    page = traitlets.Unicode("All", allow_none=True).tag(sync=True)
    breadcrumbs = traitlets.List(allow_none=True).tag(sync=True)

    handle_go_back = None
    handle_link_data_item = None
    handle_view_detail_item = None
    handle_view_processing_item = None
    handle_view_model_item = None
    handle_view_testsuite_item = None
    handle_delete_item = None

    def _open(self, item, handler):
        self.item = item
        self.page = "view"
        handler(item)

    def vue_link_data(self, item=None):
        self._open(item, self.handle_link_data_item)

    def vue_view_detail(self, item=None):
        self._open(item, self.handle_view_detail_item)

    def vue_view_processing(self, item=None):
        self._open(item, self.handle_view_processing_item)

    def vue_view_model(self, item=None):
        self._open(item, self.handle_view_model_item)

    def vue_view_testsuite(self, item=None):
        self._open(item, self.handle_view_testsuite_item)

    def vue_delete_item(self, item=None):
        self.handle_delete_item(item)

    def vue_go_back(self, page=None):
        self.page = page
        self.handle_go_back(page)

    @traitlets.default("template")
    def _template(self):
        return _REGISTRY
