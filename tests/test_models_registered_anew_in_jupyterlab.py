"""Model panels in JupyterLab (headless Chromium) after a second notebook deleted the model they show
and registered another under its name (version 1 again, a stump), and added one: each panel's next
action, by mouse, by keyboard or by typing in a multiple select, follows the new model and says so,
as it says a new version; typing lists the store's models, and Enter without an arrow picks none.
Model Test, Model Weakness, Model Explainability and Model Compare in one notebook session.

A folder, store and kernels of its own on the worker's JupyterLab (lab_walk.py); the second
notebook runs in a kernel of its own on the same store, as a user's other notebook does.
"""
from test_jupyterlab import (  # noqa: F401  (the fixtures and the skip mark serve this module too)
    PATIENCE, _run_all_and_wait, _wait, click_when_ready, lab, page, pytestmark)
from test_model_selects_by_keyboard_in_jupyterlab import SHOWN, _cell, _close_menu, _press, _settled
from test_panels_follow_changes_in_jupyterlab import CELLS, SETUP, first_cell, run_second_notebook
from test_weakness_select_in_jupyterlab import MENU, SELECT_FIELD

FIRST_CELLS = [
    first_cell("anew-walk", "anew-data", 'zoo.add_model(QoDecisionTreeClassifier(max_depth=3, random_state=0), '
               'name="tree3")\nzoo.train_all()\nexp.register_model("tree3", zoo)'),
    "exp.model_test()",
    "exp.test_weakness()",
    "exp.test_explainability()",
    "exp.model_compare()",
]
(MODEL_TEST, WEAKNESS, EXPLAIN, COMPARE) = range(1, 5)

# The second notebook: tree3 deleted, then another tree3 (a stump) registered, and tree4 added.
SECOND_CELLS = [
    SETUP + 'exp = Experiment(name="anew-walk")\nexp.delete_model("tree3", "anew-data")\n'
    "zoo = ModelZoo(exp.get_dataset())\n"
    'zoo.add_model(QoDecisionTreeClassifier(max_depth=1, random_state=0), name="tree3")\n'
    'zoo.add_model(QoDecisionTreeClassifier(max_depth=4, random_state=0), name="tree4")\n'
    'zoo.train_all()\nexp.register_model("tree3", zoo)\nexp.register_model("tree4", zoo)',
]

ANEW = ("The model 'tree3' was deleted and registered again for the data set 'anew-data' since this panel last read "
        "it (in another notebook, a script or a cell): the panel now shows the new model, its version 1.")

# (cell, select, the action that follows the second notebook)
ACTIONS = [
    (MODEL_TEST, "Select Model", "click"),
    (WEAKNESS, "Select Target Model", "Enter"),
    (EXPLAIN, "Select Model", "Space"),
    (COMPARE, "Select Model", "typing"),
]


def test_panels_follow_a_model_deleted_and_registered_anew_in_a_second_notebook(lab, page):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys

    state = _run_all_and_wait(page, lab, "first.ipynb", FIRST_CELLS)
    assert state["errors"] == []
    drawn = {}
    for cell, _, _ in ACTIONS:
        now = _wait(_cell(page, cell, _settled(lambda now: now["charts"] >= 1 and now["alerts"] == [])), PATIENCE,
                    "the panel did not draw:", lambda: page.execute_script(CELLS)[cell])
        drawn[cell] = set(now["ids"])

    run_second_notebook(lab, SECOND_CELLS)

    for cell, label, action in ACTIONS:
        if action == "click":
            click_when_ready(page, lambda: page.execute_script(SELECT_FIELD, cell, label), "the select " + label)
        elif action == "typing":
            field = _wait(lambda: page.execute_script(SELECT_FIELD, cell, label), PATIENCE, "no select " + label)
            page.execute_script("arguments[0].querySelector('input').focus();", field)
            ActionChains(page).send_keys("tree").perform()
        else:
            _press(page, cell, label, Keys.ENTER if action == "Enter" else Keys.SPACE)
        # The new model is drawn in place of the deleted one (new charts), and said.
        _wait(_cell(page, cell, _settled(lambda now: now["alerts"] == [["info", ANEW]] and now["charts"] >= 1
                                         and not set(now["ids"]) & drawn[cell])), PATIENCE,
              action + " on " + label + " did not follow the new model:", lambda: page.execute_script(CELLS)[cell])
        # The list offers the store's models (typing filters them: both hold "tree").
        _wait(lambda: page.execute_script(MENU, None) == ["tree3", "tree4"], PATIENCE,
              "the open list did not offer the store's models:", lambda: page.execute_script(MENU, None))
        if action == "typing":
            # Enter without an arrow takes no typed text as a pick: tree3 stays the only one ticked.
            ActionChains(page).send_keys(Keys.ENTER).perform()
            _wait(_cell(page, cell, _settled(lambda now: now["alerts"] == [["info", ANEW]] and now["charts"] >= 1)),
                  PATIENCE, "Enter changed the choice:", lambda: page.execute_script(CELLS)[cell])
            assert page.execute_script(SHOWN, cell, label) == "tree3"
        _close_menu(page, cell, label)
