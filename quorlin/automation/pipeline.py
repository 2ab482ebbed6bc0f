"""A graph of named steps run in dependency order.

Each step's function receives the outputs of its parents as positional
arguments and its own fixed keyword inputs. Data sets, models and validation
results that steps return are kept, and registered in the tracking store when
the step asks for it.
"""
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional, Union

from quorlin.data.local_dataset import LocalDataSet
from quorlin.models.local_model_zoo import LocalModelZoo, ModelBase
from quorlin.utils.results import ValidationResult
from lumaplot._streams import say

__all__ = ["Parameter", "Node", "Pipeline"]

_MISSING_PARENT = "Could not find parent step '%s'. Please add parent step first."
_CYCLE = "Found cycle in the piepline. Please make sure your pipeline does not contain cycle."


@dataclass
class Node:
    """One step of a pipeline."""

    name: str
    func: Callable
    parent: Optional[Union[str, List[str]]] = None
    func_inputs: Optional[Dict[str, Any]] = None
    func_outputs: Optional[List[Any]] = None
    status: str = "pending"
    save_data: bool = False
    save_model: bool = False
    save_testsuite: bool = False
    title: Optional[str] = None


@dataclass
class Parameter:
    """A named parameter of a pipeline."""

    name: str
    description: str
    value: Union[List, Dict]


def _graph_parents(parent):
    """Parent names as the graph check reads them (the members of any collection)."""
    if parent is None:
        return []
    if isinstance(parent, str):
        return [parent] if parent else []
    try:
        return list(parent)
    except TypeError:
        return []


def _input_parents(parent):
    """Parent names whose outputs a step receives: one name or a list of names only."""
    if isinstance(parent, str):
        return [parent] if parent else []
    if isinstance(parent, list):
        return list(parent)
    return []


class Pipeline:
    """Run a graph of functions in dependency order, passing parent outputs on.

    Parameters
    ----------
    name : str, default="quorlin-pipeline"
        Name of the pipeline's registrations and experiments.
    save : bool, default=False
        Stored only; registration follows each step's flags.

    Examples
    --------
    >>> pipe = Pipeline(name="bike")
    >>> pipe.add_step("data", load_data, save_data=True)
    >>> pipe.add_step("model", train_model, parent="data", save_model=True)
    >>> pipe.run()
    """

    def __init__(self, name="quorlin-pipeline", save=False):
        self.name = name
        self.save = save
        self._params = {}
        self._nodes = {}
        self._adj = {}
        self._stack = []
        self.ds = None
        self.model_zoo = None

    def add_step(
        self,
        name,
        func,
        func_inputs=None,
        parent=None,
        save_data=False,
        save_model=False,
        save_testsuite=False,
        title=None,
    ):
        """Add a step; its parents must have been added before it.

        Parameters
        ----------
        name : str
            The step's name; adding a name again replaces that step.
        func : callable
            Called with the parents' outputs as positional arguments and ``func_inputs``
            as keyword arguments.
        func_inputs : dict, default=None
            Keyword arguments of every call.
        parent : str or list of str, default=None
            The parent step or steps.
        save_data, save_model, save_testsuite : bool, default=False
            Register the data sets, models or validation results the step returns.
        title : str, default=None
            Display title, stored only.
        """
        node = Node(
            name=name,
            func=func,
            parent=parent,
            func_inputs=func_inputs,
            save_data=save_data,
            save_model=save_model,
            save_testsuite=save_testsuite,
            title=title,
        )
        self._nodes[name] = node
        self._adj[name] = []
        if parent is None or (isinstance(parent, (str, list)) and len(parent) == 0):
            return
        if isinstance(parent, str):
            self._verify_parent_node(parent)
            self._adj[parent].append(node)
        elif isinstance(parent, list):
            for member in parent:
                self._verify_parent_node(member)
                self._adj[member].append(node)

    def _verify_parent_node(self, parent):
        if parent not in self._adj:
            raise RuntimeError(_MISSING_PARENT % (parent,))

    def _verify_parents_exist(self):
        # A step whose parent was never added would otherwise fail the graph check
        # and be reported as a cycle.
        for node in self._nodes.values():
            for parent in _graph_parents(node.parent):
                if parent not in self._nodes:
                    raise RuntimeError(_MISSING_PARENT % (parent,))

    def _verify_dag(self):
        visited = set()
        previous = None
        while previous != visited:
            previous = set(visited)
            for name, node in self._nodes.items():
                if name in visited:
                    continue
                parents = _graph_parents(node.parent)
                if name in parents:
                    return False
                if all(parent in visited for parent in parents):
                    visited.add(name)
        return all(name in visited for name in self._nodes)

    def _topologicalSortUtil(self, v, visited):
        visited.add(v)
        for child in reversed(self._adj[v]):
            if child.name not in visited:
                self._topologicalSortUtil(child.name, visited)
        self._stack.append(v)

    def _topologicalSort(self):
        visited = set()
        for name in self._adj:
            if name not in visited:
                self._topologicalSortUtil(name, visited)

    def run(self):
        """Run every step once, parents before their children.

        A missing parent or a cycle is reported before any step runs. When a step
        or a registration fails, its error propagates and the steps not yet run
        are dropped, so that the next run starts from a clean order.
        """
        self.ds = None
        self.model_zoo = None
        self._verify_parents_exist()
        if not self._verify_dag():
            raise RuntimeError(_CYCLE)
        try:
            self._topologicalSort()
            while self._stack:
                name = self._stack.pop()
                say("Executing step: " + str(name))
                self.__run_step(self._nodes[name])
        finally:
            self._stack = []

    def __run_step(self, node):
        inputs = []
        for parent in _input_parents(node.parent):
            inputs.extend(self._nodes[parent].func_outputs)
        if node.func_inputs is None:
            result = node.func(*inputs)
        else:
            result = node.func(*inputs, **node.func_inputs)
        node.func_outputs = list(result) if isinstance(result, tuple) else [result]
        for output in node.func_outputs:
            self.__handle_output(node, output)

    def __handle_output(self, node, output):
        if isinstance(output, LocalDataSet):
            self.ds = output
            if node.save_data:
                output.register(name=self.name, override=True)
        elif isinstance(output, ModelBase):
            self.model_zoo = LocalModelZoo(dataset=self.ds, experiment_name=self.name + "-Models")
            self.model_zoo.add_model(output)
            if node.save_model:
                self.model_zoo.register(name=output.name)
        elif isinstance(output, ValidationResult):
            self.__handle_result(node, output)

    def __handle_result(self, node, result):
        # The test-suite facade pulls in every test family; load it only when needed.
        from quorlin.testsuite.local_testsuite import LocalTestSuite

        suite = LocalTestSuite(name=self.name + "-TestSuite")
        registered = suite.list_registered_tests()["Name"].tolist()
        if not node.save_testsuite:
            return
        key = result.key
        if key not in registered:
            register_name = key
        else:
            count = sum(1 for text in registered if str(text).startswith(key))
            register_name = key + "_v" + str(count)
        suite.register(name=register_name, test_result=result)
