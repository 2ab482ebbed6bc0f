"""Model selects opened with the keyboard in JupyterLab (headless Chromium), after a second notebook
registered a model again under its name, deleted the model the panels show and added one: Enter
and Space open a select having read the store (the gone pick is said at once and nothing is drawn
for it; the open list offers the store's models), and an arrow on a closed single select picks
from the list as the store holds it, not from the one the page held. Model Test, Model Weakness,
Model Explainability and Model Compare in one notebook session.

A folder, store and kernels of its own on the worker's JupyterLab (lab_walk.py); the second
notebook runs in a kernel of its own on the same store, as a user's other notebook does.
"""
from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    PATIENCE, _run_all_and_wait, _wait, lab, page, pytestmark)
from test_panels_follow_changes_in_jupyterlab import CELLS, SETUP, first_cell, run_second_notebook, trees
from test_weakness_select_in_jupyterlab import FIND_SELECT, MENU, SELECT_FIELD

FIRST_CELLS = [
    first_cell("keys-walk", "keys-data", trees((2, 3))),
    "exp.model_test()",
    "exp.test_weakness()",
    "exp.test_explainability()",
    "exp.model_compare()",
]
(MODEL_TEST, WEAKNESS, EXPLAIN, COMPARE) = range(1, 5)

# The second notebook: tree3 registered again (a stump: version 2), tree4 added, tree2 deleted.
SECOND_CELLS = [
    SETUP + 'exp = Experiment(name="keys-walk")\nzoo = ModelZoo(exp.get_dataset())\n'
    'zoo.add_model(QoDecisionTreeClassifier(max_depth=1, random_state=0), name="tree3")\n'
    'zoo.add_model(QoDecisionTreeClassifier(max_depth=4, random_state=0), name="tree4")\n'
    'zoo.train_all()\nexp.register_model("tree3", zoo)\nexp.register_model("tree4", zoo)\n'
    'exp.delete_model("tree2", "keys-data")',
]

# What the select labelled arguments[1] in code cell arguments[0] shows as its value.
SHOWN = FIND_SELECT + "return select ? select.querySelector('.v-select__selections').innerText.trim() : null;\n"


def _gone(name):
    return ("The model '" + name + "' is no longer registered for the data set 'keys-data' (it was deleted, or never "
            "registered): nothing is shown for it. Choose one of the models that the list holds now.")


MOVED = ("The model 'tree3' was registered again for the data set 'keys-data' since this panel last read it (in "
         "another notebook, a script or a cell): the panel now shows its version 2 (it showed version 1).")
DROPPED = ("The model 'tree2' is no longer registered for the data set 'keys-data' (it was deleted meanwhile): it is "
           "taken off the selection, and the models still ticked are shown.")


def _cell(page, cell, test):
    def shown():
        now = page.execute_script(CELLS)
        return now[cell] if now and test(now[cell]) else None
    return shown


def _press(page, cell, label, key):
    """Focus the select's field (as Tab would) and press ``key``, without a click."""
    from selenium.webdriver.common.action_chains import ActionChains

    field = _wait(lambda: page.execute_script(SELECT_FIELD, cell, label), PATIENCE, "no select " + repr(label))
    page.execute_script("arguments[0].querySelector('input').focus();", field)
    ActionChains(page).send_keys(key).perform()


def _close_menu(page, cell, label):
    from selenium.webdriver.common.keys import Keys

    _press(page, cell, label, Keys.ESCAPE)
    _wait(lambda: page.execute_script(MENU, None) is None, PATIENCE, "the list did not close:",
          lambda: page.execute_script(MENU, None))


def _settled(test):
    return lambda now: test(now) and "Running" not in now["content"]


def test_model_selects_opened_with_the_keyboard_read_the_store(lab, page):
    from selenium.webdriver.common.keys import Keys

    state = _run_all_and_wait(page, lab, "first.ipynb", FIRST_CELLS)
    assert state["errors"] == []
    for cell in (MODEL_TEST, WEAKNESS, EXPLAIN, COMPARE):
        _wait(_cell(page, cell, _settled(lambda now: now["charts"] >= 1 and now["alerts"] == [])), PATIENCE,
              "the panel did not draw:", lambda: page.execute_script(CELLS)[cell])

    run_second_notebook(lab, SECOND_CELLS)

    # Enter (Weakness' target) and Space (Model Test): the gone pick is said at once, nothing is
    # drawn for it, and the open list offers the models the store holds.
    for cell, label, key in ((WEAKNESS, "Select Target Model", Keys.ENTER), (MODEL_TEST, "Select Model", Keys.SPACE)):
        _press(page, cell, label, key)
        _wait(_cell(page, cell, _settled(lambda now: now["alerts"] == [["error", _gone("tree2")]]
                                         and now["charts"] == 0)), PATIENCE,
              "opening the select did not say that its model is gone:", lambda: page.execute_script(CELLS)[cell])
        _wait(lambda: page.execute_script(MENU, None) == ["tree3", "tree4"], PATIENCE,
              "the open list did not offer the store's models:", lambda: page.execute_script(MENU, None))
        _close_menu(page, cell, label)

    # An arrow on a closed single select steps through the store's list: down from the gone pick
    # is its first model, up its last (Explainability's page still lists tree2 and tree3: its own
    # step up from tree2 would have picked tree3).
    for cell, key, picked in ((MODEL_TEST, Keys.ARROW_DOWN, "tree3"), (EXPLAIN, Keys.ARROW_UP, "tree4")):
        _press(page, cell, "Select Model", key)
        _wait(lambda: page.execute_script(SHOWN, cell, "Select Model") == picked, PATIENCE,
              "the arrow did not pick " + picked + ":", lambda: page.execute_script(SHOWN, cell, "Select Model"))
        _wait(_cell(page, cell, _settled(lambda now: now["alerts"] == [] and now["charts"] >= 1)), PATIENCE,
              "the model picked was not drawn:", lambda: page.execute_script(CELLS)[cell])
        assert page.execute_script(MENU, None) is None

    # Enter on Model Compare's multiple select: the deleted model leaves the choice, the model
    # registered again is drawn at its new version, and both are said.
    _press(page, COMPARE, "Select Model", Keys.ENTER)
    _wait(_cell(page, COMPARE, _settled(lambda now: now["alerts"] == [["info", MOVED], ["info", DROPPED]]
                                        and now["charts"] >= 1)), PATIENCE,
          "Model Compare did not follow the store:", lambda: page.execute_script(CELLS)[COMPARE])
    _wait(lambda: page.execute_script(MENU, None) == ["tree3", "tree4"], PATIENCE,
          "Model Compare's open list did not offer the store's models:", lambda: page.execute_script(MENU, None))
