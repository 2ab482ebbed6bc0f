"""The Model Weakness panel in JupyterLab (headless Chromium) after a second notebook registered
its data set again: that deletes the models the panel lists (a tree of the same name is fitted on
the new split and registered). A click that opens the target select reads the store: the panel
follows the new version, says that the target chosen before went with the old one, beside the
notice of the new version, and shows no other model in its place; the open list then offers the
model of the new version, which is drawn once picked.

A folder, store and kernels of its own on the worker's JupyterLab (lab_walk.py); the second
notebook runs in a kernel of its own on the same store, as a user's other notebook does.
"""
from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    PATIENCE, _run_all_and_wait, _wait, click_when_ready, lab, page, pytestmark)
from test_panels_follow_changes_in_jupyterlab import CELLS, SETUP, first_cell, run_second_notebook, trees

FIRST_CELLS = [
    first_cell("weak-walk", "weak-data", trees((2, 3, 4))),
    "exp.test_weakness()",
]
WEAKNESS = 1

# The second notebook: the data set registered again with another split (its trees go with the
# old version), then a tree3 fitted on the new train split.
SECOND_CELLS = [
    SETUP + 'ds = DataSet()\nds.load_registered_data("weak-data")\n'
    "ds.set_random_split(test_ratio=0.5, random_state=7)\n"
    'ds.register(name="weak-data", override=True)',
    'exp = Experiment(name="weak-walk")\nzoo = ModelZoo(ds, experiment_name="weak-data:weak-walk")\n'
    'model = QoDecisionTreeClassifier(max_depth=3, random_state=0)\nmodel.fit(ds.train_x, ds.train_y)\n'
    'zoo.add_model(model, name="tree3")\nexp.register_model("tree3", zoo)',
]

# Finds the select labelled arguments[1] in the drawer of code cell arguments[0] (or null) as `select`.
FIND_SELECT = """
var cells = window.jupyterapp.shell.currentWidget.content.widgets.filter(function (cell) {
  return cell.model.type === 'code'; });
var drawer = cells[arguments[0]].node.querySelector('.v-navigation-drawer'), wanted = arguments[1];
var select = drawer ? Array.prototype.find.call(drawer.querySelectorAll('.v-select'), function (select) {
  var label = select.querySelector('label');
  return label && label.innerText.trim() === wanted; }) : null;
"""
# That select's field, or null.
SELECT_FIELD = FIND_SELECT + "return select ? select.querySelector('.v-select__slot') : null;\n"

# The entries of the open select menu (arguments[0] null), or the entry whose text is arguments[0].
MENU = """
var menu = Array.prototype.find.call(document.querySelectorAll('.v-menu__content.menuable__content__active'),
  function (menu) { return menu.getBoundingClientRect().width > 0; });
var wanted = arguments[0];
if (!menu) { return null; }
var entries = Array.prototype.slice.call(menu.querySelectorAll('.v-list-item'));
if (wanted === null) { return entries.map(function (entry) { return entry.innerText.trim(); }); }
return entries.find(function (entry) { return entry.innerText.trim() === wanted; }) || null;
"""

TARGET = "Select Target Model"


def _state(page, test):
    def shown():
        now = page.execute_script(CELLS)
        return now[WEAKNESS] if now and test(now[WEAKNESS]) else None
    return shown


def test_weakness_target_select_after_the_data_set_is_registered_again_in_a_second_notebook(lab, page):
    state = _run_all_and_wait(page, lab, "first.ipynb", FIRST_CELLS)
    assert state["errors"] == []
    _wait(_state(page, lambda now: now["charts"] >= 1 and "Running" not in now["content"]), PATIENCE,
          "the weakness panel did not draw:", lambda: page.execute_script(CELLS)[WEAKNESS])

    run_second_notebook(lab, SECOND_CELLS)

    # The page has not heard of it: its list offers the deleted models still (tree2 is chosen),
    # until the click that opens it has read the store.
    click_when_ready(page, lambda: page.execute_script(SELECT_FIELD, WEAKNESS, TARGET), "the target model select")
    said = ("The data set 'weak-data' was registered again since this panel last read it (in another notebook, "
            "a script or a cell): the panel now shows version 2 (it showed version 1), and scores the models "
            "registered for it on that version's rows.")
    gone = ("The model 'tree2' is no longer registered for the data set 'weak-data' (it was deleted, or never "
            "registered): nothing is shown for it. Choose one of the models that the list holds now.")
    _wait(_state(page, lambda now: now["alerts"] == [["info", said], ["error", gone]] and now["charts"] == 0
                 and "Running" not in now["content"]), PATIENCE,
          "opening the select did not say that the chosen model is gone:",
          lambda: page.execute_script(CELLS)[WEAKNESS])
    _wait(lambda: page.execute_script(MENU, None) == ["tree3"], PATIENCE,
          "the open list did not come to offer the model of the new version:",
          lambda: page.execute_script(MENU, None))

    # The model of the new version is then drawn.
    click_when_ready(page, lambda: page.execute_script(MENU, "tree3"), "the menu entry 'tree3'")
    _wait(_state(page, lambda now: now["alerts"] == [] and now["charts"] >= 1 and "Running" not in now["content"]),
          PATIENCE, "the model of the new version was not drawn:", lambda: page.execute_script(CELLS)[WEAKNESS])
