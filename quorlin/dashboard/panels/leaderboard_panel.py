"""The leaderboard of registered models: the models registered for one of the experiment's split
data sets, with their scores, parameters and a delete icon each."""
import ipyvuetify as v

from quorlin.dashboard.custom_widgets import QuorlinRegisteredDataTable
from quorlin.dashboard.panels import modelzoo_panel as _tables
from quorlin.dashboard.panels.base import BasePanel
from quorlin.dashboard.panels.config import MODEL_PARAM_DICT

_FIXED_HEADERS = [{"text": "Parameter", "value": "param"}, {"text": "Delete", "value": "delete"}]


class ModelLeaderboardPanel(BasePanel):
    """Panel for registered models leaderboard"""

    def __init__(self, experiment, data_select_disable=False, param_dict=None):
        super().__init__(experiment, data_select_disable=data_select_disable, param_dict=param_dict)
        self.choices.get_dataset_select(splitted=True)
        self.model_zoo = _tables.panel_model_zoo(self)
        info = experiment.get_dataset_info()
        if param_dict is None:
            self.param_dict = {"leaderboard": {}}
            self.settings_form.sort_out_param()
        self.switch_dict = {"leaderboard": _tables.one_tab(self._leaderboard_panel)}
        self.model_param_dict = MODEL_PARAM_DICT
        _tables.prepare_catalogue(self.model_param_dict, info["feature_names"])
        self.leaderboard_out = QuorlinRegisteredDataTable(style_="width: 100%")

        def delete_model(data):
            # The action began by reading the store again: a model deleted elsewhere has left the
            # table, and its Delete says so rather than doing nothing.
            name = data["Model"]
            if name not in self.board_params:
                self.tab_runs.keep_notice(_tables.error_alert(
                    "The model '" + str(name) + "' is no longer registered for the data set '" + str(self.ds.name)
                    + "' (it was deleted elsewhere): the leaderboard now lists the models registered for it."),
                    self.board_notes)
                return
            self.experiment.delete_model(name=name, dataset=self.ds.name)
            self._refresh_table()

        self.leaderboard_out.on_click(self.tab_runs.guard(delete_model))
        self.refresh_btn = v.Btn(small=True, outlined=True, color="primary", class_="ml-4",
                                 children=[v.Icon(left=True, children=["mdi-refresh"]), "Refresh"])
        # The action itself is the refresh: every action reads the experiment's models again.
        self.refresh_btn.on_event("click", self.tab_runs.guard(lambda widget, event, data: None))
        self.register_card = None
        self.board_notes = None
        self.board_problems = []
        self.board_params = {}

    def _leaderboard_panel(self):
        entry = self.switch_dict["leaderboard"]
        if entry["output_area"]:
            return
        self.register_card = v.Card(class_="px-4 pt-4 my-1", children=[
            _tables.card_title("Registered Model Leaderboard"),
            v.Row(align="center", children=[self.leaderboard_out]),
            v.Row(class_="pb-3", children=[self.refresh_btn])])
        self.board_notes = v.Row(align="center")
        content = [self.register_card, self.board_notes]
        self._refresh_table()
        entry["output_area"] = content

    def _refresh_table(self):
        board, items = self._get_registered_leaderboard(shown="items")
        _tables.show_board_problems(self)
        self.leaderboard_out.items = items
        self.leaderboard_out.headers = ([{"text": str(column), "value": str(column)} for column in board.columns]
                                        + [dict(header) for header in _FIXED_HEADERS])
        self.leaderboard_out.item_to_edit = self._get_registered_model_params()

    def refresh_model_list(self):
        """Read the experiment's models of the data set again at each action (a few searches;
        only a version registered since is loaded and scored): a model deleted elsewhere leaves
        the table, one registered elsewhere joins it. Returns the names gone."""
        if self.register_card is None or self.ds._stored("data") is None:
            return []
        shown = set(self.board_params)
        self._refresh_table()
        return sorted(shown - set(self.board_params))

    _get_registered_leaderboard = _tables._get_registered_leaderboard
    _get_registered_model_params = _tables._get_registered_model_params

    def show_panel(self):
        """Get whole model panel"""
        navigator_list = self.navigator(title="Model Leaderboard", select_list=[self.dataset_select])
        self.panel_template(navigator_list)
        self.tab_runs.initialize_panel()

        def connect_data(widget, event, data):
            name = self.choices.load_chosen_dataset(data)
            self.model_zoo = _tables.panel_model_zoo(self)
            self.tab_runs.initialize_panel()

        self.dataset_select.on_event("change", self.tab_runs.guard(connect_data, busy=True))
        return self.whole_panel

    _get_leaderboard = _tables._get_leaderboard
