"""A frame for one dashboard panel: a navigation drawer beside a scrolling content area."""
import ipyvuetify as v
import traitlets
from ipywidgets import Widget
from ipywidgets.widgets.widget import widget_serialization


def _widgets_in(value, depth=0):
    """The widgets ``value`` holds: itself, or those in its lists, tuples and mappings."""
    if isinstance(value, Widget):
        yield value
    elif depth < 6 and isinstance(value, (list, tuple)):
        for item in value:
            yield from _widgets_in(item, depth + 1)
    elif depth < 6 and isinstance(value, dict):
        for item in value.values():
            yield from _widgets_in(item, depth + 1)


def _reached(roots):
    """Every widget that ``roots`` hold or show, by id."""
    seen = {}
    stack = list(roots)
    while stack:
        widget = stack.pop()
        if id(widget) in seen:
            continue
        seen[id(widget)] = widget
        for name in widget.keys:
            if name not in ("layout", "style"):
                stack.extend(_widgets_in(getattr(widget, name, None)))
    return seen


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


# The widgets that an area shows again and again (``pages``: each tab's kept layout, the running
# card, each tab's settings) are drawn once and kept: a view made anew at each showing stays in the
# page's memory with its whole drawing, as the widget libraries keep every view they made listening
# to its model. A page waits on a shelf of its own, hidden and outside the panel, and is moved into
# its place among the children while they show it; the other children are drawn as they come.
_CHILDREN = """
        <template v-for="child in children">
          <div v-if="pages.indexOf(child) >= 0" :key="'page-' + child" ref="slots" :data-page="child"></div>
          <jupyter-widget v-else :key="child" :widget="child"></jupyter-widget>
        </template>"""
_SHELF = """
    <div ref="shelf" class="quorlin-page-shelf" style="display: none">
      <div v-for="page in pages" :key="page">
        <div ref="pages" :data-page="page"><jupyter-widget :widget="page"></jupyter-widget></div>
      </div>
    </div>"""
_PLACE = """
    // Each page into its place while the children show it, else onto the shelf; with ``going``,
    // only the pages whose place the coming drawing takes away go back (a page that stays where
    // it is keeps its scroll and its size).
    place(going) {
      const places = {};
      (this.$refs.slots || []).forEach((slot) => { places[slot.dataset.page] = slot; });
      (this.$refs.pages || []).forEach((page) => {
        const home = page.quorlin_home || (page.quorlin_home = page.parentNode);
        const id = page.dataset.page;
        const stays = this.shown && this.children.indexOf(id) >= 0 && this.pages.indexOf(id) >= 0;
        const target = going ? (stays ? null : home) : (places[id] || home);
        if (target && page.parentNode !== target) { target.appendChild(page); }
      });
    },
    // The shelf hangs outside the notebook's cells (hidden): what the panel shows is only what
    // its area holds.
    hang_shelf() {
      document.body.appendChild(this.$refs.shelf);
      this.place(false);
      this.let_go_when_closed();
    },
    // A notebook closed (its last view gone) leaves the models of its widgets in the page, each
    // still answering what it hears (the widget library's theme model hears every theme switch)
    // through a connection that is gone. Once the notebook's document is closed, its models stop
    // sending: they are the widget manager's, so one hook serves every panel of the notebook.
    let_go_when_closed() {
      const view = this.viewCtx && this.viewCtx.getView ? this.viewCtx.getView() : null;
      const manager = view && view.model ? view.model.widget_manager : null;
      const context = manager ? manager.context : null;
      if (!context || !context.disposed || manager.quorlin_lets_go) { return; }
      manager.quorlin_lets_go = true;
      context.disposed.connect(() => {
        if (typeof manager.disconnect === 'function') { manager.disconnect(); }
      });
    },"""
_KEEPING = """
  beforeUpdate() {
    this.place(true);
  },
  updated() {
    this.place(false);
  },"""

_KEPT_AREA = """
<template>
  <v-container :class="class_" :style="style_" align="center">
    <div>""" + _CHILDREN + """
    </div>""" + _SHELF + """
  </v-container>
</template>
<script>
module.exports = {
  computed: {
    shown() { return true; },
  },
  methods: {""" + _PLACE + """
  },
  mounted() {
    this.hang_shelf();
  },""" + _KEEPING + """
  beforeDestroy() {
    // The pages in their places go with the area; those on the shelf with the shelf.
    this.$refs.shelf.remove();
  },
};
</script>
"""


def _unique(widgets):
    found = []
    for widget in _widgets_in(list(widgets)):
        if all(widget is not other for other in found):
            found.append(widget)
    return found


class KeptArea(v.VuetifyTemplate):
    """An area of widgets (``children``, a container's) that keeps drawn on the page the widgets
    it shows again and again: those ``pages_of`` (a callable, set by the owner) gives whenever the
    children are set (``pages``)."""

    children = traitlets.List().tag(sync=True, **widget_serialization)
    pages = traitlets.List().tag(sync=True, **widget_serialization)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)

    pages_of = None

    def __setattr__(self, name, value):
        # The one door of every content shown: the content and the pages kept reach the page in
        # one message, and a page the owner dropped is no longer kept drawn.
        if name == "children" and (self.pages_of is not None or self._stamped()):
            with self.hold_sync():
                self._with_children()
                if self.pages_of is not None:
                    self.keep_pages()
                super().__setattr__(name, value)
            return
        super().__setattr__(name, value)

    def _stamped(self):
        """Whether new children go to the page with more than the pages kept."""
        return False

    def _with_children(self):
        """What goes to the page with new children (nothing more here)."""

    def keep_pages(self):
        """Keep drawn the widgets ``pages_of`` gives now, and only those."""
        pages = _unique(self.pages_of())
        if pages != self.pages:
            self.pages = pages

    @traitlets.default("template")
    def _template(self):
        return _KEPT_AREA


# The page decides from the click which tab's content it may show: the kernel stamps its content
# with the tab it belongs to (``tab``), and the page shows it only under that tab's highlight
# (read from the panel's tab list, which the widget library updates at the click, before the
# kernel hears of it). Under another tab's highlight the page shows that tab's running card
# until the kernel sends its content; the content of the tab left is taken off the page at once.
_TAB_AREA = """
<template>
  <div class="container" :style="style_">
    <div>
      <template v-if="shown">""" + _CHILDREN + """
      </template>
      <v-card v-else color="#F4F4F4" class="quorlin-shade quorlin-tab-waiting">
        <div :style="'width:100%; height:' + least + 'px; overflow:hidden; align-items:center; '
                     + 'justify-content:center; display:flex'">
          <v-progress-circular :width="5" :size="200" color="blue" style="background-color:#F4F4F4"
                               class="quorlin-shade" indeterminate></v-progress-circular>
          <div style="align-items:center; justify-content:center; position: absolute">
            Running: {{ names[page_tab] }}...</div>
        </div>
      </v-card>
    </div>""" + _SHELF + """
  </div>
</template>
<script>
module.exports = {
  data() {
    return { page_tab: null };
  },
  computed: {
    shown() {
      return this.page_tab === null || this.tab === null || this.tab === this.page_tab
        || this.page_tab >= this.names.length;
    },
  },
  methods: {
    read_highlight() {
      const panel = this.$el && this.$el.closest ? this.$el.closest('.quorlin-panel') : null;
      if (!panel) { return false; }
      const items = panel.querySelectorAll('.quorlin-tabs .v-list-item');
      let at = null;
      items.forEach((item, index) => {
        if (item.classList.contains('v-list-item--active')) { at = index; }
      });
      if (at !== this.page_tab) { this.page_tab = at; }
      return true;
    },""" + _PLACE + """
  },
  mounted() {
    this.hang_shelf();
    // The frame is put on the page after this area: the highlight is read once it is there,
    // and again at every change of the panel's classes (a tab highlighted) or children.
    const watch = () => {
      if (this.stopped) { return; }
      if (!this.read_highlight()) { this.retry = setTimeout(watch, 50); return; }
      const panel = this.$el.closest('.quorlin-panel');
      this.observer = new MutationObserver(() => this.read_highlight());
      this.observer.observe(panel, {subtree: true, childList: true, attributes: true, attributeFilter: ['class']});
    };
    watch();
  },""" + _KEEPING + """
  beforeDestroy() {
    this.stopped = true;
    clearTimeout(this.retry);
    if (this.observer) { this.observer.disconnect(); }
    // The pages in their places go with the area; those on the shelf with the shelf.
    this.$refs.shelf.remove();
  },
};
</script>
"""


class TabArea(KeptArea):
    """A panel's content area: the widgets it shows (``children``), stamped with the index of the
    tab they belong to (``tab``, None for a panel without tabs) as they are set. The page shows
    them under that tab's highlight only, and the running card of the tab it highlights (named
    ``names[index]``) otherwise.

    ``tab_of`` (a callable, set by the panel) gives the index of the tab the kernel shows and
    the names of the tabs; ``pages_of`` the widgets that the area shows again and again (see
    ``KeptArea``).
    """

    tab = traitlets.Int(None, allow_none=True).tag(sync=True)
    names = traitlets.List().tag(sync=True)
    least = traitlets.Int(0).tag(sync=True)

    tab_of = None

    def _stamped(self):
        return self.tab_of is not None

    def _with_children(self):
        # The content and its tab reach the page in one message, so the page never shows one
        # tab's content as another's.
        if self.tab_of is not None:
            self.tab, names = self.tab_of()
            if names != self.names:
                self.names = names

    @traitlets.default("template")
    def _template(self):
        return _TAB_AREA
