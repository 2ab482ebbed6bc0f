"""The registry browser: a paged table of registered things with a detail page.

The owner fills the columns, rows, trail, heading and note and installs the callbacks; the widget
switches between its top page ("All") and the detail page by itself. A delete asks first: the
bin opens a confirmation, and only its "Delete" button calls the owner.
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

# Opened by a bin click (``delete_candidate`` set); "Delete" confirms, "Cancel" or Escape closes it.
_CONFIRM = """
    <v-dialog :value="delete_candidate !== null" max-width="440" persistent @keydown.esc="cancel_delete()">
      <v-card class="quorlin-confirm-delete">
        <v-card-title class="text-h6">Delete?</v-card-title>
        <v-card-text>{{ confirm_text }}</v-card-text>
        <v-card-actions>
          <v-spacer></v-spacer>
          <v-btn text @click="cancel_delete()">Cancel</v-btn>
          <v-btn color="red" text @click="confirm_delete()">Delete</v-btn>
        </v-card-actions>
      </v-card>
    </v-dialog>
"""

_REGISTRY = """
<template>
  <div class="quorlin-registry">%s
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
        <v-alert v-if="note" type="info" dense text class="quorlin-registry-note">{{ note }}</v-alert>
        %s
      </div>
    </v-card>
  </div>
</template>
""" % (_CONFIRM, _TABLE, _TABLE)


class RegistryWidget(v.VuetifyTemplate):
    """Browser of registered things: a top table and a detail page with a breadcrumb trail.

    A view event sets ``item`` and ``page`` ("view") before its callback runs; a breadcrumb
    click sets ``page`` to the crumb's text first. A delete click only asks: it sets
    ``delete_candidate`` (and the question, ``confirm_text``), which opens the confirmation;
    its "Delete" calls ``handle_delete_item`` with the row, its "Cancel" forgets the row.
    """

    headers = traitlets.List().tag(sync=True)
    items = traitlets.List(default_value=None, allow_none=True).tag(sync=True)
    item = traitlets.Any(None, allow_none=True).tag(sync=True)
    title = traitlets.Unicode("Datasets").tag(sync=True)
    # What the detail page says above its table (why something is not listed), empty for nothing.
    note = traitlets.Unicode("").tag(sync=True)
    page = traitlets.Unicode("All", allow_none=True).tag(sync=True)
    breadcrumbs = traitlets.List(allow_none=True).tag(sync=True)
    delete_candidate = traitlets.Any(None, allow_none=True).tag(sync=True)
    confirm_text = traitlets.Unicode("").tag(sync=True)

    handle_go_back = None
    handle_link_data_item = None
    handle_view_detail_item = None
    handle_view_processing_item = None
    handle_view_model_item = None
    handle_view_testsuite_item = None
    handle_delete_item = None
    # What else a delete takes with it, said in the confirmation: ``describe_delete(row)`` gives a
    # sentence (or nothing) that the owner installs for the table it shows.
    describe_delete = None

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
        # A deletion cannot be undone (a data set's takes its experiments' results along): ask.
        label = None
        if isinstance(item, dict):
            label = item.get("Name", item.get("name"))
        consequence = self.describe_delete(item) if self.describe_delete is not None else None
        self.confirm_text = ("Delete " + ('"' + str(label) + '"' if label is not None else "this row") + "? "
                             + (str(consequence) + " " if consequence else "") + "This cannot be undone.")
        self.delete_candidate = item

    def vue_confirm_delete(self, data=None):
        item, self.delete_candidate = self.delete_candidate, None
        if item is not None:
            self.handle_delete_item(item)

    def vue_cancel_delete(self, data=None):
        self.delete_candidate = None

    def vue_go_back(self, page=None):
        self.page = page
        self.handle_go_back(page)

    @traitlets.default("template")
    def _template(self):
        return _REGISTRY
