"""Decision-tree interpretation: the fitted tree, or one sample's path through it, as a tree chart."""
import numpy as np

import lumaplot as mc
from quorlin.data._splits import get_split
from quorlin.models._checks import estimator_input
from quorlin.utils.results import ValidationResult

_LABEL_START = 'label="'
_LABEL_END = '"] ;'
# The longest feature name that a node's label shows whole (those of the built-in tables are
# shown whole); a longer one ends in an ellipsis, and the node's tooltip shows the label whole.
# A tree of three levels of such labels fits a chart of about 330 pixels.
_NAME_CHARACTERS = 14


def _unescape(text):
    """Undo the backslash escapes of a DOT label; every other character is kept as it is.

    Characters beyond Latin-1 are first written as backslash escapes
    themselves, so that they come back unchanged.
    """
    return text.encode("latin-1", "backslashreplace").decode("unicode_escape")


def node_labels(estimator, feature_names=None):
    """The node texts of the tree's Graphviz export, in the order of its node lines."""
    from sklearn.tree import export_graphviz

    labels = []
    for line in export_graphviz(estimator, feature_names=feature_names).split("\n"):
        if "value" not in line:
            continue
        start = line.find(_LABEL_START) + len(_LABEL_START)
        labels.append(_unescape(line[start:line.find(_LABEL_END, start)]))
    return labels


def _shortened(feature_names):
    """The names with each one longer than ``_NAME_CHARACTERS`` cut to an ellipsis; None when
    none is."""
    if feature_names is None or all(len(str(name)) <= _NAME_CHARACTERS for name in feature_names):
        return None
    return [name if len(str(name)) <= _NAME_CHARACTERS else str(name)[:_NAME_CHARACTERS - 1] + "\u2026"
            for name in feature_names]


def _tree_records(estimator, feature_names, display_nodes, highlight_color):
    """The diagram record of the root of one tree.

    A node's name is its whole label; where a long feature name is shortened, the label
    shown is the shortened one.

    Node identifiers of a fitted tree are larger than their parent's, so the
    records are built from the last node to the first and every child's record
    exists when its parent's is made.
    """
    labels = node_labels(estimator, feature_names)
    short_names = _shortened(feature_names)
    shown_labels = labels if short_names is None else node_labels(estimator, short_names)
    left = estimator.tree_.children_left
    right = estimator.tree_.children_right
    shown = None if display_nodes is None else {int(node) for node in display_nodes}
    records = [None] * len(left)
    for node in range(len(left) - 1, -1, -1):
        record = {"name": labels[node], "id": str(node)}
        if shown_labels[node] != labels[node]:
            record["label"] = {"formatter": shown_labels[node]}
        if shown is None or node in shown:
            children = [records[child] for child in (left[node], right[node]) if child != -1]
            if children:
                record["children"] = children
            if shown is not None:
                record["lineStyle"] = {"color": highlight_color}
        records[node] = record
    return records[0]


class InterpretDecisionTree:
    """Tree diagrams of a decision-tree model wrapper.

    Parameters
    ----------
    dataset : DataSet
    model : QoDecisionTreeRegressor or QoDecisionTreeClassifier
        A fitted wrapper; its ``estimator`` is the scikit-learn tree.
    """

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model

    @staticmethod
    def _extract_tree_diagram(estimator, feature_names=None, display_nodes=None, highlight_color="yellow"):
        if isinstance(estimator, list):
            return [_tree_records(tree, feature_names, None if display_nodes is None else display_nodes[idx],
                                  highlight_color)
                    for idx, tree in enumerate(estimator)]
        return [_tree_records(estimator, feature_names, display_nodes, highlight_color)]

    @staticmethod
    def _visualize_global_tree(model, feature_names):
        diagram = InterpretDecisionTree._extract_tree_diagram(model.estimator, feature_names=feature_names)
        return mc.treeplot(tree_diagram=diagram).render()

    @staticmethod
    def _visualize_local_tree(model, feature_names, display_nodes):
        diagram = InterpretDecisionTree._extract_tree_diagram(model.estimator, feature_names=feature_names,
                                                              display_nodes=display_nodes)
        return mc.treeplot(tree_diagram=diagram).render()

    def run_global_tree(self):
        """Draw the whole fitted decision tree.

        Every node shows its split condition (inner nodes) and its impurity,
        sample count and value.

        Returns
        -------
        ValidationResult
            - key: "interpret_tree_global"
            - options: the tree chart
        """
        options = self._visualize_global_tree(self.model, self.dataset.feature_names)
        return ValidationResult(key="interpret_tree_global", data=self.dataset.name, model=self.model.name,
                                inputs={}, options=options)

    def run_local_tree(self, dataset: str = "test", sample_index: int = 0):
        """Draw the decision path of one sample through the tree.

        The nodes on the path are highlighted; every branch that leaves the path
        is cut off at its first node.

        Parameters
        ----------
        dataset : str, default="test"
            The split that holds the sample: "main", "train", "test" or the name of
            an extra split.
        sample_index : int, default=0
            Position of the sample among the split's rows.

        Returns
        -------
        ValidationResult
            - key: "interpret_tree_local"
            - options: the tree chart
        """
        inputs = {"dataset": dataset, "sample_index": sample_index}
        X = get_split(self.dataset, dataset)[0]
        sample = np.asarray(X[sample_index], dtype=np.float32).reshape(1, -1)
        # The tree's own method, reached through the wrapper: handed the row as it was fitted on it
        # (a frame of the names of fit, for a tree fitted on one).
        path = self.model.decision_path(estimator_input(getattr(self.model, "estimator", self.model), sample))
        display_nodes = path.indices[path.indptr[0]:path.indptr[1]]
        options = self._visualize_local_tree(self.model, self.dataset.feature_names, display_nodes)
        return ValidationResult(key="interpret_tree_local", inputs=inputs, options=options)
