"""Wrappers of scikit-learn decision trees, interpreted as tree diagrams."""
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

from ..sklearn import QoSKLearnClassifier, QoSKLearnRegressor
from ._common import estimator_params, wrapper_doc
from quorlin.utils._handed_down import handed_down


def _interpret_decision_tree(self, dataset):
    """Interpret the decision tree with given dataset.

    Parameters
    ----------
    dataset : DataSet
        The data set the tree diagrams are drawn for.

    Returns
    -------
    InterpretDecisionTree
        An instance of InterpretDecisionTree
    """
    InterpretDecisionTree = handed_down("InterpretDecisionTree")

    return InterpretDecisionTree(dataset=dataset, model=self)


class QoDecisionTreeRegressor(QoSKLearnRegressor):
    __doc__ = wrapper_doc("sklearn.tree.DecisionTreeRegressor", "DecisionTreeRegressor")

    def __init__(self, name: str = None, *args, **kwargs):
        super().__init__(estimator=DecisionTreeRegressor(*args, **self._library_keywords(kwargs)), name=name)

    get_params = estimator_params
    interpret = _interpret_decision_tree


class QoDecisionTreeClassifier(QoSKLearnClassifier):
    __doc__ = wrapper_doc("sklearn.tree.DecisionTreeClassifier", "DecisionTreeClassifier")

    def __init__(self, name: str = None, *args, **kwargs):
        super().__init__(estimator=DecisionTreeClassifier(*args, **self._library_keywords(kwargs)), name=name)

    get_params = estimator_params
    interpret = _interpret_decision_tree
