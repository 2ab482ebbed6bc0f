"""The charts of the explainability panel: explanation and interpretation results adapted to the
panel's layout, the global importance charts linked to the effect chart beside them."""
import contextlib
import copy
import io
import uuid

import lumaplot as mc
from quorlin.dashboard._chart_fit import show_chart
from quorlin.dashboard._display import muted
from quorlin.utils.results import ValidationResult

DECISION_TREES = ("QoDecisionTreeRegressor", "QoDecisionTreeClassifier")
MIXTURES_OF_EXPERTS = ("QoMoERegressor", "QoMoEClassifier")
RELU_NETWORKS = ("QoReLUDNNRegressor", "QoReLUDNNClassifier")
LINEAR_MODELS = ("QoElasticNet", "QoLogisticRegression")

HIGHLIGHT_COLOR = "#ff7f0e"
NO_PROFILE_TEXT = "No llm for this feature"


@contextlib.contextmanager
def _discarded_output():
    """Whatever runs inside prints and displays into an output area that is never shown.

    An error inside is raised after the capture, which in a notebook would otherwise keep it.
    """
    with muted(), contextlib.redirect_stdout(io.StringIO()):
        yield


def _highlight_last_bar(options):
    # The importance charts list the features by ascending importance: the last bar is the largest.
    options["series"][0]["data"][-1]["itemStyle"]["color"] = HIGHLIGHT_COLOR


def _set_margin(options):
    options["grid"]["left"] = "5%"


def _set_size(options, figsize):
    options["figsize"] = {"width": figsize[0], "height": figsize[1]}


def _fix_size(options):
    options["auto_size"] = False


def _add_title_suffix(options, suffix):
    title = options.get("title")
    if title is None:
        return
    text = str(title["text"])
    # The suite hands back the same record for the same call: the suffix is added once.
    if not text.endswith(suffix):
        title["text"] = text + suffix


def _copy_with_options(record, options):
    result = copy.deepcopy(record)
    result.options = options
    return result


def _expert_record(record, model_idx):
    """The record of one expert of a mixture of experts: its entries of value, table and options."""
    key = str(model_idx)
    return ValidationResult(key=record.key, model=record.model, inputs=record.inputs, value=record.value[key],
                            table=record.table[key], options=record.options[key])


class Explainability:
    """Runs the explanation or interpretation that suits the request and the model, and adapts its chart.

    Parameters
    ----------
    ts : TestSuite
        The test suite over the panel's data set and model.
    model_name : str, default=""
        The class name of the model; it chooses the inherent interpretation.
    """

    def __init__(self, ts, model_name: str = ""):
        self.ts = ts
        self.model_name = model_name

    def _link(self, options, link_id, figsize, callback):
        """Give the chart a click event whose answer is drawn into the element ``link_id``."""
        # The local server runs the stored callback for any request naming the id: it must not be guessable.
        event_id = uuid.uuid4().hex
        # The page gives the highlight to the bar clicked, whose effect the linked chart then shows.
        options["event"] = {"type_": "click", "event_id": event_id, "link_id": link_id, "task": "singleselect",
                            "highlight": HIGHLIGHT_COLOR}
        mc.add_share_data(event_id, {"ts": self.ts, "figsize": figsize, "link_id": link_id, "func": callback})

    # ------------------------------------------------------------------ post-hoc explanations

    def explain_global_fi(self, link_id: str, dataset: str = "test", figsize: tuple = (400, 400)):
        """Get explainability result of global feature importance

        Parameters
        ----------
        link_id : str
            Linked related effect html id
        dataset : str, default="test"
            The data split.
        figsize : tuple, default=(400, 400)
            Chart size (width, height): numbers in pixels or CSS texts.

        Returns
        -------
        ValidationResult
        """
        record = self.ts.explain_pfi(dataset=dataset)
        options = record.options
        _highlight_last_bar(options)
        _set_margin(options)
        _set_size(options, figsize)

        def plot_explain(js_input, py_input):
            size, target = py_input["figsize"], py_input["link_id"]
            chart = py_input["ts"].explain_pdp(features=js_input["selected"], dataset=dataset).options
            _set_size(chart, size)
            chart["link_id"] = target
            _fix_size(chart)
            return show_chart(chart, return_html=True, silent=True)

        self._link(options, link_id, figsize, plot_explain)
        return _copy_with_options(record, options)

    def explain_gloabl_effect(self, default_feature: str, chart_id: str, dataset: str = "test",
                              figsize: tuple = (400, 400)):
        """Get explainability result of global effect

        Parameters
        ----------
        default_feature : str
            Default feature name for effect
        chart_id : str or None
            Html id of display area
        dataset : str, default="test"
            The data split.
        figsize : tuple, default=(400, 400)
            Chart size (width, height): numbers in pixels or CSS texts.

        Returns
        -------
        ValidationResult
        """
        with _discarded_output():
            record = self.ts.explain_pdp(features=default_feature, dataset=dataset)
        options = record.options
        _fix_size(options)
        options["link_id"] = chart_id
        options["chart_id"] = chart_id
        _set_size(options, figsize)
        return _copy_with_options(record, options)

    def _explain_local(self, record, title, figsize):
        options = record.options
        options["title"] = {"text": title, "textStyle": {"fontSize": 15}, "left": "center"}
        _set_margin(options)
        _set_size(options, figsize)
        return _copy_with_options(record, options)

    def explain_local_lime(self, dataset: str = "test", sample_idx: int = 0, figsize: tuple = (400, 400)):
        """Get explainability result of LIME for single index

        Parameters
        ----------
        dataset : str, default="test"
            The data split.
        sample_idx : int, default=0
            The sample's position within the split.
        figsize : tuple, default=(400, 400)
            Chart size (width, height): numbers in pixels or CSS texts.

        Returns
        -------
        ValidationResult
        """
        record = self.ts.explain_lime(dataset=dataset, sample_index=sample_idx)
        return self._explain_local(record, "LIME", figsize)

    def explain_local_shap(self, dataset: str = "test", sample_idx: int = 0, figsize: tuple = (400, 400)):
        """Get explainability result of SHAP for single index

        Parameters
        ----------
        dataset : str, default="test"
            The data split.
        sample_idx : int, default=0
            The sample's position within the split.
        figsize : tuple, default=(400, 400)
            Chart size (width, height): numbers in pixels or CSS texts.

        Returns
        -------
        ValidationResult
        """
        record = self.ts.explain_shap(dataset=dataset, sample_index=sample_idx, baseline_sample_size=100)
        return self._explain_local(record, "SHAP", figsize)

    # ------------------------------------------------------------------ inherent interpretations

    def _effect_options(self, ts, feature, dataset, model_idx):
        """The effect chart of ``feature`` for the clicked bar; None when a network has none."""
        if self.model_name in RELU_NETWORKS:
            return ts.interpret_llm_profile(feature=feature, dataset=dataset).options
        options = ts.interpret_effects(features=feature, dataset=dataset).options
        if self.model_name in MIXTURES_OF_EXPERTS:
            return options[str(model_idx)]
        return options

    def interpret_global_fi(self, link_id: str, dataset: str = "test", model_idx: int = 0,
                            figsize: tuple = (400, 400)):
        """Get interpretability result of global feature importance

        Parameters
        ----------
        link_id : str
            Linked related effect html id
        dataset : str, default="test"
            The data split.
        model_idx : int, default=0
            Model index for MOE, only works when model is MOE, by default 0
        figsize : tuple, default=(400, 400)
            Chart size (width, height): numbers in pixels or CSS texts.

        Returns
        -------
        ValidationResult
            The suite's own record (for a decision tree its tree diagram, unchanged).
        """
        if self.model_name in DECISION_TREES:
            return self.ts.interpret_global_tree()
        result = self.ts.interpret_fi(dataset=dataset)
        if self.model_name in MIXTURES_OF_EXPERTS:
            result = _expert_record(result, model_idx)
        options = result.options
        _highlight_last_bar(options)
        _set_margin(options)
        _fix_size(options)
        _set_size(options, figsize)
        owner = self

        def plot_interpret(js_input, py_input):
            size, target = py_input["figsize"], py_input["link_id"]
            chart = owner._effect_options(py_input["ts"], js_input["selected"], dataset, model_idx)
            if chart is None:
                return NO_PROFILE_TEXT
            _fix_size(chart)
            _set_size(chart, size)
            chart["link_id"] = target
            return show_chart(chart, return_html=True, silent=True)

        self._link(options, link_id, figsize, plot_interpret)
        return result

    def interpret_global_effect(self, chart_id: str, defalut_feature: str, dataset: str = "test",
                                model_idx: int = 0, figsize: tuple = (400, 400)):
        """Get interpretability result of global effect

        Parameters
        ----------
        chart_id : str or None
            Html id of display area
        defalut_feature : str
            Default feature name for effect
        dataset : str, default="test"
            The data split.
        model_idx : int, default=0
            Model index for MOE, only works when model is MOE, by default 0
        figsize : tuple, default=(400, 400)
            Chart size (width, height): numbers in pixels or CSS texts.

        Returns
        -------
        ValidationResult
            Its ``options`` are None when a network's profile has no chart for the feature.
        """
        if self.model_name in RELU_NETWORKS:
            record = self.ts.interpret_llm_profile(feature=defalut_feature, dataset=dataset)
        elif self.model_name in MIXTURES_OF_EXPERTS:
            record = _expert_record(self.ts.interpret_effects(features=defalut_feature, dataset=dataset),
                                    model_idx)
        else:
            record = self.ts.interpret_effects(features=defalut_feature, dataset=dataset)
        options = record.options
        result = copy.deepcopy(record)
        if options is None:
            return result
        _fix_size(options)
        _set_size(options, figsize)
        options["link_id"] = chart_id
        result.options = options
        return result

    def interpret_local_fi(self, dataset: str = "test", sample_idx: int = 0, model_idx: int = 0,
                           figsize: tuple = (400, 400)):
        """Get interpretability result of local feature importance

        Parameters
        ----------
        dataset : str, default="test"
            The data split.
        sample_idx : int, default=0
            The sample's position within the split.
        model_idx : int, default=0
            Model index for MOE, only works when model is MOE, by default 0
        figsize : tuple, default=(400, 400)
            Chart size (width, height): numbers in pixels or CSS texts.

        Returns
        -------
        ValidationResult
        """
        suffix = " (FI)"
        if self.model_name in DECISION_TREES:
            record = self.ts.interpret_local_tree(sample_index=sample_idx, dataset=dataset)
            options, suffix = record.options, None
        elif self.model_name in LINEAR_MODELS or self.model_name in RELU_NETWORKS:
            record = self.ts.interpret_local_linear_fi(sample_index=sample_idx, dataset=dataset)
            options = record.options
        elif self.model_name in MIXTURES_OF_EXPERTS:
            record = self.ts.interpret_local_fi(sample_index=sample_idx, dataset=dataset)
            options = record.options[str(model_idx)]
        else:
            record = self.ts.interpret_local_fi(dataset=dataset, sample_index=sample_idx)
            options = record.options
        if suffix is not None:
            _add_title_suffix(options, suffix)
        _set_margin(options)
        _set_size(options, figsize)
        return _copy_with_options(record, options)

    def interpret_local_ei(self, dataset: str = "test", sample_idx: int = 0, model_idx: int = 0,
                           figsize: tuple = (400, 400)):
        """Get interpretability result of local effect importance

        Parameters
        ----------
        dataset : str, default="test"
            The data split.
        sample_idx : int, default=0
            The sample's position within the split.
        model_idx : int, default=0
            Model index for MOE, only works when model is MOE, by default 0
        figsize : tuple, default=(400, 400)
            Chart size (width, height): numbers in pixels or CSS texts.

        Returns
        -------
        ValidationResult or None
            None for decision trees, linear models and ReLU networks, which have no such chart.
        """
        if self.model_name in DECISION_TREES + LINEAR_MODELS + RELU_NETWORKS:
            return None
        if self.model_name in MIXTURES_OF_EXPERTS:
            record = self.ts.interpret_local_ei(sample_index=sample_idx, dataset=dataset)
            options = record.options[str(model_idx)]
        else:
            record = self.ts.interpret_local_ei(dataset=dataset, sample_index=sample_idx)
            options = record.options
        _add_title_suffix(options, " (EI)")
        _set_margin(options)
        _set_size(options, figsize)
        return _copy_with_options(record, options)
