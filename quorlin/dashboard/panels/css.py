"""The dashboard's style sheet, added to the notebook page when a panel is built."""
from IPython.display import HTML, display

_RULES = [
    (".title", ["height: 10px", "padding: 0px"]),
    (".hidden", ["overflow: hidden"]),
    (".height-space", ["height:10px"]),
    (".width-space", ["width:20px"]),
    (".v-snack__wrapper", ["min-width: 20% !important"]),
    (".input-card", ["margin-bottom: 10px", "overflow: hidden"]),
    (".textinput", ["width: 180px", "text-align: center"]),
    (".btn", ["margin: 10px"]),
    (".setting-btn", ["width: 50px", "height: 50px", "padding: 10px"]),
    (".select", ["width: 200px"]),
    (".progress", ["overflow: hidden"]),
    (".vuetify-styles", ["overflow: hidden !important"]),
    (".selected", ["background-color: #bbb"]),
    (".card", ["position: relative", "margin: 0.5rem 0.1rem 1rem 0.2rem", "background-color: #fff",
               "-webkit-transition: -webkit-box-shadow .25s",
               "transition: box-shadow .25s, -webkit-box-shadow .25s", "border-radius: 2px",
               "box-shadow: 0 2px 2px 0 rgb(0 0 0 / 14%), 0 3px 1px -2px rgb(0 0 0 / 12%), "
               "0 1px 5px 0 rgb(0 0 0 / 20%)",
               "padding: 24px", "color: white", "overflow: hidden"]),
    (".v-input--radio-group__input", ["flex-direction: row !important"]),
]

# A panel's frame (``BasePanel.panel_template``): its card, navigation drawer and content area.
PANEL_CLASS = "quorlin-panel"
DRAWER_CLASS = "quorlin-drawer"
CONTENT_CLASS = "quorlin-content"
# A panel's tab list: the content area reads from it which tab the page highlights.
TABS_CLASS = "quorlin-tabs"
# The drawer takes a fifth of the panel, but never less than its selects need to show their
# label and value.
_DRAWER_SHARE = 0.2
_DRAWER_LEAST = 300
# Both layout rules follow the width a card's chart gets, at least ``_CHART_LEAST``: a card's
# column takes ``_CARD_EXTRA`` beside its chart (the column's and the card's paddings), the
# content area ``_CONTENT_EXTRA`` beside its columns. Two half-row cards (the widget library's
# "lg" columns, on a large screen) stand side by side only where each chart gets that width, and
# each takes the full row otherwise. A panel whose content beside the drawer could not give one
# chart that width (a notebook beside JupyterLab's file browser in a small window, or beside
# another panel) stands the drawer above the content, both the panel's full width.
_CHART_LEAST = 400
_CARD_EXTRA = 40
_CONTENT_EXTRA = 10
_TWO_COLUMNS_FROM = 2 * (_CHART_LEAST + _CARD_EXTRA) + _CONTENT_EXTRA
_BESIDE_NEEDS = _CHART_LEAST + _CARD_EXTRA + _CONTENT_EXTRA
# The panel width from which the content beside the drawer keeps ``_BESIDE_NEEDS``.
_STACKED_BELOW = int(max(_BESIDE_NEEDS + _DRAWER_LEAST, -(-_BESIDE_NEEDS // (1 - _DRAWER_SHARE))))
# A form of fields (the model training panel's: numbers three to a row, feature lists two and its
# name field three to a row from the widget library's small breakpoint up) keeps room for each
# label in a narrow content area: numbers and the name two to a row below ``_FORM_THREE_FROM``
# (the lists one to a row), every field one to a row below ``_FORM_TWO_FROM``.
FORM_CLASS = "quorlin-form"
_FORM_THREE_FROM = 460
_FORM_TWO_FROM = 300
_WHOLE_ROW = "flex: 0 0 100% !important; max-width: 100% !important;"
# A table of segments (a feature, its segment, sizes and scores, the threshold and the weak flag)
# keeps every number, word and bound whole: a cell wraps only at a space (a segment between its
# bounds), and a table wider than its card scrolls inside the card. Breaking anywhere made
# "0.9068" read as "0.9" over "068". The cells keep less padding than the widget library's
# 16 pixels a side.
SEGMENT_TABLE_CLASS = "quorlin-segments"
_SEGMENT_CELL_PADDING = 8
# A tuned parameter's row of the tuning panel: the parameter, its scaling, bounds and grid size.
# Its cells share the row as the grid columns did (3, 2, 2, 2, 2 of 12, the remove button
# last), but none gets narrower than its label and value need ("Parameter: Integer" over
# "min_samples_leaf", "Logarithmic", five digits): where the row is too narrow the cells wrap to
# a second line instead of cutting "Parameter: Int..." and "Linear" down to "L".
TUNE_ROW_CLASS = "quorlin-tune-row"
_TUNE_CELL_SHARES = (3, 2, 2, 2, 2)
_TUNE_CELL_LEAST = (210, 150, 96, 96, 96)
_TUNE_ROW_GAP = 12
PANEL_LAYOUT = f"""
.{PANEL_CLASS} {{ container-type: inline-size; }}
.{PANEL_CLASS} > .{DRAWER_CLASS} {{ width: max({_DRAWER_SHARE:.0%}, {_DRAWER_LEAST}px) !important; }}
.{PANEL_CLASS} > .{CONTENT_CLASS} {{ margin-left: max({_DRAWER_SHARE:.0%}, {_DRAWER_LEAST}px) !important;
  container-type: inline-size; }}
@container (max-width: {_STACKED_BELOW - 1}px) {{
  .{PANEL_CLASS} > .{DRAWER_CLASS} {{ position: relative !important; width: 100% !important; height: auto !important; }}
  .{PANEL_CLASS} > .{CONTENT_CLASS} {{ margin-left: 0 !important; }}
}}
@container (max-width: {_TWO_COLUMNS_FROM - 1}px) {{
  .{CONTENT_CLASS} .col-lg-6 {{ {_WHOLE_ROW} }}
}}
@container (max-width: {_FORM_THREE_FROM - 1}px) {{
  .{CONTENT_CLASS} .{FORM_CLASS} > .col-sm-4 {{ flex: 0 0 50% !important; max-width: 50% !important; }}
  .{CONTENT_CLASS} .{FORM_CLASS} > .col-sm-6 {{ {_WHOLE_ROW} }}
}}
@container (max-width: {_FORM_TWO_FROM - 1}px) {{
  .{CONTENT_CLASS} .{FORM_CLASS} > [class*="col-"] {{ {_WHOLE_ROW} }}
}}
.{CONTENT_CLASS} .v-card {{ min-width: 0; }}
.{CONTENT_CLASS} .{SEGMENT_TABLE_CLASS} th, .{CONTENT_CLASS} .{SEGMENT_TABLE_CLASS} td {{
  padding: 0 {_SEGMENT_CELL_PADDING}px !important; overflow-wrap: normal; word-break: normal; }}
.{CONTENT_CLASS} .v-data-table {{ max-width: 100%; }}
.{CONTENT_CLASS} .v-data-table > .v-data-table__wrapper {{ min-width: 0; overflow-x: auto; }}
.{TUNE_ROW_CLASS} {{ row-gap: {_TUNE_ROW_GAP}px; }}
.{TUNE_ROW_CLASS} > [class*="col"] {{ max-width: none !important; }}
.{TUNE_ROW_CLASS} > [class*="col"]:last-child {{ flex: 0 0 auto !important; }}
""" + "".join(
    f'.{TUNE_ROW_CLASS} > [class*="col"]:nth-child({place}):not(:last-child) '
    f'{{ flex: {share} 1 0 !important; min-width: {least}px; }}\n'
    for place, (share, least) in enumerate(zip(_TUNE_CELL_SHARES, _TUNE_CELL_LEAST), start=1)) + (
    # A text parameter's row: its choices take the 8 columns of the four number cells.
    f'.{TUNE_ROW_CLASS} > [class*="col"]:nth-child(2):nth-last-child(2) {{ flex-grow: 8 !important; }}\n')

# JupyterLab marks its theme on the page's body, and the widget library then draws its cards,
# drawers and fields dark. In a dark theme the panel's content area (and the grey cards that
# stand in for it while a tab runs) take the page's own background, so that the cards and their
# texts stand on dark, not on the light theme's grey; the light theme keeps that grey. The
# widget library's dark primary blue reads at under 4.5:1 as a text on a drawer and under white
# on a button: a lighter blue for the texts, a deeper one behind the buttons' white.
SHADE_CLASS = "quorlin-shade"
_DARK = 'body[data-jp-theme-light="false"]'
_DARK_TEXT_BLUE = "#64b5f6"
_DARK_BUTTON_BLUE = "#1976d2"
# A table's selected row: the light grey under the dark theme's white text read at 1.92:1.
_DARK_SELECTED_ROW = "#555555"
# In both themes the widget library's error red (#ff5252) and info blue (#2196f3) read at 3.19:1
# and 3.12:1 under white: the alerts and buttons of those colours take deeper ones.
_ALERT_RED = "#c62828"
_INFO_BLUE = "#1976d2"
# The registry hub's breadcrumb trail: its current item and the "/" between items read at 2.68:1
# in the widget library's light grey (#9e9e9e on a white card); a darker grey on the light
# card, a lighter one on the dark card (#1e1e1e).
REGISTRY_CLASS = "quorlin-registry"
CRUMB_LIGHT = "#616161"
CRUMB_DARK = "#bdbdbd"
_CRUMB_PARTS = (".v-breadcrumbs__divider", ".v-breadcrumbs__item--disabled")
# The hub's table cells hold names and times ("nb11-dp", "2021-10-19 12:00:00"): a cell never
# breaks at a hyphen (nor at the space of a time); a table wider than its card scrolls in it.
READABLE_COLOURS = f"""
.{PANEL_CLASS} .v-alert.error, .{PANEL_CLASS} .v-snack__wrapper.error {{
  background-color: {_ALERT_RED} !important; border-color: {_ALERT_RED} !important; }}
.{PANEL_CLASS} .v-alert.info, .{PANEL_CLASS} .v-btn.info, .{PANEL_CLASS} .v-snack__wrapper.info {{
  background-color: {_INFO_BLUE} !important; border-color: {_INFO_BLUE} !important; }}
""" + "".join(
    ", ".join(f".{REGISTRY_CLASS} .theme--{theme}.v-breadcrumbs {part}" for part in _CRUMB_PARTS)
    + f" {{ color: {colour} !important; }}\n"
    for theme, colour in (("light", CRUMB_LIGHT), ("dark", CRUMB_DARK))) + f"""
.{REGISTRY_CLASS} td {{ white-space: nowrap; }}
"""
DARK_THEME = f"""
{_DARK} .{CONTENT_CLASS}, {_DARK} .{SHADE_CLASS} {{
  background-color: var(--jp-layout-color0, #111111) !important;
  border-color: var(--jp-layout-color0, #111111) !important; }}
{_DARK} .{PANEL_CLASS} .primary--text {{
  color: {_DARK_TEXT_BLUE} !important; caret-color: {_DARK_TEXT_BLUE} !important; }}
{_DARK} .{PANEL_CLASS} .v-btn.primary {{
  background-color: {_DARK_BUTTON_BLUE} !important; border-color: {_DARK_BUTTON_BLUE} !important; }}
{_DARK} .{PANEL_CLASS} .selected {{ background-color: {_DARK_SELECTED_ROW} !important; }}
"""

# A panel's dialog is drawn inside its panel (so that it shows only with its notebook), where
# the widget library's shade of the page behind it is not: its own frame takes that shade.
DIALOG_CLASS = "quorlin-dialog"
DIALOG_SHADE = f".v-dialog__content--active:has(> .{DIALOG_CLASS}) {{ background-color: rgba(33, 33, 33, 0.46); }}\n"

# The sheet stays in the notebook's outputs (and on a page made of the notebook, the site's): each
# of its rules reaches only the panels' elements, never a page's own (a bare ".title" made a site's
# title 10 px high, a bare ".btn" gave a theme's header buttons a margin).
STYLE_SHEET = "<style>\n" + "\n".join(
    f".{PANEL_CLASS} {selector}" + " { " + "; ".join(declarations) + "; }" for selector, declarations in _RULES) \
    + PANEL_LAYOUT + READABLE_COLOURS + DARK_THEME + DIALOG_SHADE + "</style>"


def load_css():
    """The style sheet as an IPython ``HTML`` display object."""
    return HTML(STYLE_SHEET)


def apply_css():
    """Show the style sheet in the current notebook output, so that its rules apply to the page.

    Outside a notebook front end there is no page, and nothing is shown (a display there only
    prints the object's name). Its plain-text form is empty, so a front end without HTML (or a
    notebook read as text) shows nothing for it.
    """
    from lumaplot.render import renderer

    if renderer.in_front_end():
        display({"text/html": STYLE_SHEET, "text/plain": ""}, raw=True)
