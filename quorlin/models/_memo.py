"""The answers a test suite keeps, and what they were computed from.

An answer depends on the data set (its tables, columns and their roles, splits, weights,
preprocessing) and on the model (its fit). The data set numbers its states itself
(``_state_token``). A model is read by the identity of its attribute values, and of those of
the estimators it holds (a wrapper's estimator, a pipeline's steps, an ensemble's members): a fit
assigns what it learns, so the same object fitted again (or calibrated, or renamed) holds other
values, while asking it for predictions changes none. A user's prediction function is read by
what it reads: its closure, the module-level names its code names (a notebook's network, a
table of weights) and the attributes it names of a module among them, a method's object, a
partial's arguments; below it, the values of dicts, lists and tuples and the attributes of
objects too (``G["W"] = W2``, ``H.w = w2``). The walk is bounded in depth, in the items of one
container and in the values read in all (the user guide's limits say so). The values are held
by the state, so that no new object can take the identity of an old one.

An array the model holds may be changed in place (``est.coef_ *= -1``), which keeps its
identity: the state holds a checksum of the contents of each NumPy array among those values too
(of a list of arrays, each), whole up to a bound, past it a strided sample of it, so that a model
changed so is asked anew. So with what else changes in place: a PyTorch tensor, and each tensor
of a network (an optimizer's step, ``layer.weight.mul_(-1)``, a write through ``.data`` or a NumPy
view), by the same checksum of its memory, its version counter and its address; a scikit-learn
tree (``tree_.value *= -4``, ``tree_.threshold += 5``) by its nodes and values, every tree of a
forest or boosting in the native core; a booster trained on or loaded into in place, by what its
library changes then (XGBoost: the rounds, attributes and configuration; LightGBM: the iteration,
trees and leaf values, which ``set_leaf_output`` writes; CatBoost: the trees, scale and bias).
"""
import functools
import inspect
import itertools
import re
import sys
import threading
import types
import weakref
import zlib

import numpy as np

from quorlin import _native

# How far the walk goes below the model: the estimators it holds and theirs (a wrapper of a
# calibrated classifier's parts and their estimators), a user's function, the values it reads and
# what those hold (a dict's values, an object's attributes), each container or object a level.
_DEPTH = 5
# The items of a list, tuple or dict read: of a longer one the first ones, and its length.
_MAX_ITEMS = 32
# The values read of one model in all, past which the walk opens no further container (a
# notebook's table of thousands of entries would cost more to read than a test).
_MAX_VALUES = 400
# A user's functions, read by what they read.
_FUNCTION_TYPES = (types.FunctionType, types.MethodType, functools.partial)
# Values read by their identity alone.
_SCALAR_TYPES = frozenset((str, int, float, bool, complex, bytes, type(None)))


# The methods that make an object an estimator, whose attributes are part of what it predicts (a
# calibrated classifier's parts answer probabilities only).
_ESTIMATOR_METHODS = ("fit", "predict", "predict_proba")


def _holds_fit(value):
    """Whether ``value`` is an estimator whose attributes are part of what it predicts."""
    if isinstance(value, type) or not hasattr(value, "__dict__"):
        return False
    kind = type(value)
    return any(callable(getattr(kind, name, None)) for name in _ESTIMATOR_METHODS)


def _opened(value):
    """Whether the walk reads the attributes of ``value``, met below a user's function: an object
    of attributes of its own, not a module or a class."""
    return hasattr(value, "__dict__") and not isinstance(value, (type, types.ModuleType))


# The bytes of an array read whole into its checksum; a larger one is read by a strided sample of
# about as many bytes (a change in place of the whole array, or of much of it, moves the sample).
_WHOLE_BYTES = 1 << 16


def _checksum(array):
    """A checksum of the contents of ``array`` (the array itself is held for its identity, dtype
    and shape)."""
    if type(array) is not np.ndarray:
        array = np.asarray(array)  # a subclass's values (a memory map, a masked array, a matrix)
    if array.dtype.hasobject:
        return None  # objects: the identity of the array stands for them
    if array.nbytes > _WHOLE_BYTES:
        flat = array.reshape(-1)
        array = np.ascontiguousarray(flat[::(array.nbytes + _WHOLE_BYTES - 1) // _WHOLE_BYTES])
    elif not array.flags.c_contiguous:
        array = np.ascontiguousarray(array)
    return zlib.crc32(array)


def _tensor_mark(tensor):
    """A tensor's contents: the checksum of its memory (when it is in the computer's memory, read
    without a copy), its version counter (bumped by every in-place operation, which a sampled
    checksum may miss) and its address (moved by a new ``.data``)."""
    contents = None  # on a device, sparse, or of a type NumPy has not: the counter stands for it
    if tensor.is_cpu:
        try:
            contents = _checksum(tensor.numpy(force=True))
        except (TypeError, RuntimeError):
            pass
    try:
        version = tensor._version
    except RuntimeError:
        version = None  # made in inference mode: it keeps no counter, and takes no change in place
    return contents, version, tensor.data_ptr()


def _network_mark(module):
    """The marks of every tensor a network holds: the parameters and buffers of it and of its
    parts (read from the module's own tables: its generators cost several times as much)."""
    tensors = []
    parts = [module]
    while parts:
        part = parts.pop()
        tensors.extend(part._parameters.values())
        tensors.extend(part._buffers.values())
        parts.extend(inner for inner in part._modules.values() if inner is not None)
    return tuple(_tensor_mark(tensor) for tensor in tensors if tensor is not None)


@functools.lru_cache(maxsize=None)
def _fields_mask(dtype):
    """The bytes of an item of ``dtype`` that its fields cover (0xff), the others 0: the padding
    of a tree's node holds whatever the memory held when the node was written."""
    mask = bytearray(dtype.itemsize)
    for field in dtype.fields.values():
        mask[field[1]:field[1] + field[0].itemsize] = b"\xff" * field[0].itemsize
    return bytes(mask)


def _trees_mark(trees):
    """The nodes and values of scikit-learn trees: their state, handed out as views of their own
    memory (no copy), read in the native core (a loop here costs twice as much)."""
    if not trees:
        return ()
    trees_hash = getattr(_native, "trees_hash", None)
    if trees_hash is None:
        return tuple((_checksum(state["nodes"]), _checksum(state["values"]))
                     for state in (tree.__getstate__() for tree in trees))
    return trees_hash(trees, _fields_mask(trees[0].__getstate__()["nodes"].dtype))


def _tree_mark(tree):
    return _trees_mark((tree,))


def _xgboost_mark(booster):
    # Training on it adds rounds; set_param and loading a model move the configuration (the base
    # score, the objective); the attributes hold the best iteration its predictions stop at.
    return booster.num_boosted_rounds(), booster.attributes(), zlib.crc32(booster.save_config().encode())


# The number of leaves of each tree of a LightGBM booster, by booster: (its handle, the counts).
# A booster takes new trees only by training (more trees) or by reading a model (a new handle).
_LEAF_COUNTS = weakref.WeakKeyDictionary()
_LEAF_LINES = re.compile(r"^Tree=\d+\nnum_leaves=(\d+)$", re.MULTILINE)
# The leaves of a booster read: of a larger one, a strided sample of about as many (a LightGBM
# call a leaf, some 40 ns each).
_MAX_LEAVES = 2048


@functools.lru_cache(maxsize=None)
def _leaf_value_address():
    import ctypes

    from lightgbm.basic import _LIB

    return ctypes.cast(_LIB.LGBM_BoosterGetLeafValue, ctypes.c_void_p).value


def _lightgbm_leaves(booster, trees):
    """The values of the leaves of ``booster`` (``set_leaf_output`` writes one), as bytes."""
    handle = getattr(booster, "_handle", None)
    leaf_values = getattr(_native, "booster_leaf_values", None)
    if handle is None or leaf_values is None:
        return booster.model_to_string(num_iteration=-1).encode()
    kept = _LEAF_COUNTS.get(booster)
    if kept is not None and kept[0] is handle and len(kept[1]) == trees:
        try:
            return leaf_values(_leaf_value_address(), handle.value, kept[1], kept[2])
        except RuntimeError:
            pass  # a tree of fewer leaves in its place (rolled back and trained again): counted anew
    # Counted once a booster, from its model text (some hundred microseconds a hundred trees).
    counts = np.array(_LEAF_LINES.findall(booster.model_to_string(num_iteration=-1)), dtype=np.int32)
    if len(counts) != trees:
        raise ValueError("the booster's model text does not list its trees")
    kept = _LEAF_COUNTS[booster] = (handle, counts, max(1, -(-int(counts.sum()) // _MAX_LEAVES)))
    return leaf_values(_leaf_value_address(), handle.value, kept[1], kept[2])


def _lightgbm_mark(booster):
    trees = booster.num_trees()
    return booster.current_iteration(), trees, zlib.crc32(_lightgbm_leaves(booster, trees))


def _catboost_mark(model):
    return model._get_tree_count(), model._get_scale_and_bias()


# What reads the contents of a library's object that changes in place, by (module, class name); a
# library's types are looked up only once it is imported (an object of it exists then).
_LIBRARY_MARKS = (("torch", "nn.Module", _network_mark), ("torch", "Tensor", _tensor_mark),
                  ("sklearn.tree._tree", "Tree", _tree_mark),
                  ("xgboost", "Booster", _xgboost_mark), ("lightgbm", "Booster", _lightgbm_mark),
                  ("_catboost", "_CatBoost", _catboost_mark))
# The mark of each type met (None: the identity of its objects stands for them).
_MARK_OF_TYPE = {}


def _mark_of(kind):
    try:
        return _MARK_OF_TYPE[kind]
    except KeyError:
        pass
    found = None
    for module_name, class_name, mark in _LIBRARY_MARKS:
        base = sys.modules.get(module_name)
        for name in class_name.split("."):
            base = getattr(base, name, None)
        if isinstance(base, type) and issubclass(kind, base):
            found = mark
            break
    _MARK_OF_TYPE[kind] = found
    return found


def _held_contents(element, marks):
    """Add the marks of the contents ``element`` is or holds (a list or tuple of them): the
    checksum of an array, the mark of a tensor, a network, a booster or a tree."""
    kind = type(element)
    if isinstance(element, np.ndarray):
        marks.append(_checksum(element))
    elif kind is list or kind is tuple:
        if len(element) <= _MAX_ITEMS:
            for item in element:
                if isinstance(item, np.ndarray):
                    marks.append(_checksum(item))
                else:
                    mark = _mark_of(type(item))
                    if mark is not None:
                        marks.append(_marked(mark, item))
    else:
        mark = _mark_of(kind)
        if mark is not None:
            marks.append(_marked(mark, element))


def _marked(mark, value):
    try:
        return mark(value)
    except Exception:
        # Not readable now (a booster freed, a library changed): a mark no other state has, so
        # that nothing is answered from memory for it.
        return object()


def _function_reads(function):
    """What a user's function predicts with, as (name, value) pairs: the object of a bound method
    and its function; of a partial, its function and arguments; of a function, the values its
    closure holds and those of the module-level names its code (and the code of its inner
    functions and comprehensions) reads, and of a module among them the attributes its code
    names (``config.W``)."""
    kind = type(function)
    if kind is types.MethodType:
        return [("__self__", function.__self__), ("__func__", function.__func__)]
    if kind is functools.partial:
        return [("func", function.func), ("args", function.args), ("keywords", function.keywords)]
    code = function.__code__
    reads = {}
    for name, cell in zip(code.co_freevars, function.__closure__ or ()):
        try:
            reads[name] = cell.cell_contents
        except ValueError:
            pass  # not yet assigned
    scope = function.__globals__
    names = []
    codes = [code]
    while codes:
        code = codes.pop()
        names.extend(code.co_names)
        codes.extend(inner for inner in code.co_consts if type(inner) is types.CodeType)
    for name in names:
        if name in scope:
            reads[name] = scope[name]
    pairs = list(reads.items())
    for value in tuple(reads.values()):
        if type(value) is types.ModuleType:
            attributes = value.__dict__
            pairs.extend((name, attributes[name]) for name in names if name in attributes)
    return pairs


def _tree_of(member):
    """The scikit-learn tree an ensemble's member holds (``tree_``), or None."""
    tree = getattr(member, "__dict__", {}).get("tree_")
    return tree if _mark_of(type(tree)) is _tree_mark else None


def _ensemble_mark(members):
    """The nodes and values of the tree of every member of a scikit-learn ensemble."""
    return _trees_mark([member.tree_ for member in members])


def _read_items(items, held, depth, marks, left, loose):
    """Hold the items of a list, tuple or array of objects and read what they hold: an ensemble's
    trees (a forest's, a boosting's) by their nodes and values, whatever their number; of other
    sequences the first ``_MAX_ITEMS`` items. Below a user's function (``loose``) every item is
    held, and the length of a longer sequence marked; in a model's own attributes only its arrays,
    estimators and library objects are read (a list it notes its calls in changes no answer), as
    are those of the named steps of a pipeline."""
    if len(items) and _tree_of(items[0]) is not None:
        held.extend(items)
        marks.append(_marked(_ensemble_mark, items))
        return
    if len(items) > _MAX_ITEMS:
        if loose:
            marks.append(len(items))
        items = items[:_MAX_ITEMS]
    left[0] -= len(items)
    for item in items:
        # A list's pairs (a pipeline's named steps): their items read as the list's.
        parts = item if type(item) is tuple and type(items) is list else (item,)
        for part in parts:
            if loose or type(part) not in _SCALAR_TYPES:
                held.append(part)
                _read_value(part, held, depth, marks, left, loose)


def _read_value(element, held, depth, marks, left, loose=False):
    """Add the marks of what ``element`` holds and, ``depth`` levels down, read what the values it
    holds are (the element itself is held by the caller). Below a user's function (``loose``),
    dicts and objects are opened too; in a model's own attributes, estimators and functions."""
    kind = type(element)
    if kind in _SCALAR_TYPES:
        return
    if isinstance(element, np.ndarray):  # a memory map, a masked array too
        if element.dtype.hasobject and depth > 0 and left[0] > 0:
            # An array of objects (a boosting's trees, one per round and class; texts).
            _read_items(element.reshape(-1), held, depth - 1, marks, left, loose)
        else:
            marks.append(_checksum(element))
        return
    mark = _mark_of(kind)
    if mark is not None:
        marks.append(_marked(mark, element))
        if not _holds_fit(element):
            return  # a network, a tensor, a tree: its mark stands for what it holds
    if depth <= 0 or left[0] <= 0:
        if kind is list or kind is tuple:
            _held_contents(element, marks)  # at the walk's end, the arrays of a list still
        return
    if kind is list or kind is tuple:
        _read_items(element, held, depth - 1, marks, left, loose)
    elif kind in _FUNCTION_TYPES:
        _read_attributes(element, held, depth - 1, marks, left, True)
    elif (isinstance(element, dict) or _opened(element)) if loose else _holds_fit(element):
        _read_attributes(element, held, depth - 1, marks, left, loose)


def _read_attributes(value, held, depth, marks, left=None, loose=False):
    """Hold what ``value`` is read by (an object's attributes, a dict's keys and values, a user's
    function's reads) and, down to ``depth`` levels below it, what the values among them hold;
    add the marks of the contents met (arrays, tensors, networks, boosters, trees) to
    ``marks``. ``left`` counts the values the walk may still read (``_MAX_VALUES`` at first);
    ``loose``: below a user's function, whose containers and objects are read too."""
    if left is None:
        left = [_MAX_VALUES]
    try:
        if type(value) in _FUNCTION_TYPES:
            attributes = _function_reads(value)
            loose = True
        elif isinstance(value, dict):
            if len(value) > _MAX_ITEMS:
                marks.append(len(value))
                attributes = list(itertools.islice(dict.items(value), _MAX_ITEMS))
            else:
                attributes = list(dict.items(value))
        else:
            attributes = list(vars(value).items())
    except TypeError:
        return  # no attributes of its own (slots): the object itself stands for it
    except RuntimeError:
        marks.append(object())  # changed by another thread while read: a change
        return
    left[0] -= len(attributes)
    # The attributes a model names as read by its predictions (a function wrapper's keywords,
    # handed to the user's functions at every call) are read as a function's reads are.
    opened = () if loose else getattr(type(value), "_read_by_predictions", ())
    for key, element in attributes:
        held.append(key)
        held.append(element)
        _read_value(element, held, depth, marks, left, loose or key in opened)


def state_of(dataset, models):
    """The state of ``dataset`` and of each model of ``models`` (a list), for ``same_state``."""
    held = [len(models)]
    marks = []
    for model in models:
        held.append(model)
        _read_attributes(model, held, _DEPTH - 1, marks)
    return getattr(dataset, "_state_token", None), held, marks


def same_state(first, second):
    """Whether two states (of ``state_of``) are one: the same data set state, the very same
    attribute values of the models, and the same contents of the arrays among them."""
    if first is None or second is None or first[0] != second[0] or len(first[1]) != len(second[1]):
        return False
    return all(one is other for one, other in zip(first[1], second[1])) and first[2] == second[2]


class Memory:
    """The answers kept for one data set and its models, and the state they stand for.

    Parameters
    ----------
    dataset : DataSet
        The data set the answers are computed from.
    models : list
        The models they are computed from (the very list: a model added to it is a change too).
    """

    def __init__(self, dataset, models):
        self.__dataset = dataset
        self.__models = models
        self.__answers = {}
        self.__state = None
        self.__forgetting = []
        self.__lock = threading.Lock()

    def on_forget(self, forget):
        """Call ``forget()`` too whenever the answers are forgotten."""
        self.__forgetting.append(forget)

    def __now(self):
        return state_of(self.__dataset, list(self.__models))

    def follow(self):
        """Forget every answer when the data set or a model changed since they were computed."""
        state = self.__now()
        with self.__lock:
            if same_state(state, self.__state):
                return
            self.__answers.clear()
            self.__state = state
            forgetting = list(self.__forgetting)
        for forget in forgetting:
            forget()

    def keep_state(self):
        """Take the state as it is now for the one the answers stand for: what the suite's own work
        left on the model (an interpretation keeps the effects it extracted) changes no answer."""
        state = self.__now()
        with self.__lock:
            self.__state = state

    def answer(self, key, compute):
        """The answer kept under ``key``, or the one ``compute()`` gives, kept."""
        self.follow()
        with self.__lock:
            if key in self.__answers:
                return self.__answers[key]
        answer = compute()
        with self.__lock:
            self.__answers[key] = answer
        self.keep_state()
        return answer


class Remembering:
    """Keeps the answers of its ``remembered`` methods per argument set while the data set and the
    models they were computed from stay as they were; any change of them forgets every answer, so
    that a call after it answers as a new suite would.

    Parameters
    ----------
    dataset : DataSet
        The data set the answers are computed from.
    models : list
        The models they are computed from.
    memory : Memory, optional
        The memory to keep them in, shared by the objects that answer for one data set and model
        (a suite's explanations, diagnostics and interpretations); a memory of their own when None.
    """

    def __init__(self, dataset, models, memory=None):
        self._memory = Memory(dataset, models) if memory is None else memory
        self._memory.on_forget(self._forget)

    def _forget(self):
        """What a subclass forgets besides the answers when the state changes."""


_NUMBER_TYPES = frozenset((bool, int, float))


def _frozen(value):
    """A hashable stand-in for an argument value: lists, tuples, dictionaries, sets and NumPy
    arrays by their content (a list and a tuple of the same items apart), a number with its type
    (True, 1 and 1.0 apart: a count refuses the first and the last), anything else as it is."""
    kind = type(value)
    if kind is str or value is None:
        return value
    if kind in _NUMBER_TYPES:
        return (kind, value)
    if kind is tuple:
        for item in value:
            if type(item) is not str:
                return tuple([_frozen(item) for item in value])
        return value
    if isinstance(value, tuple):
        return tuple(_frozen(item) for item in value)
    if isinstance(value, list):
        return (list, tuple(_frozen(item) for item in value))
    if isinstance(value, dict):
        return (dict, tuple((_frozen(key), _frozen(item)) for key, item in value.items()))
    if isinstance(value, (set, frozenset)):
        return (frozenset, frozenset(_frozen(item) for item in value))
    if isinstance(value, np.ndarray):
        return (np.ndarray, value.dtype.str, value.shape, _frozen(value.tolist()))
    return value


# Values read as they are (``read_argument`` returns them unchanged): no call for them.
_PLAIN = frozenset((str, int, float, bool, type(None)))


def remembered(method):
    """Keep the method's answers per argument set (as written: by position or by name) on a
    ``Remembering`` object. Each argument is read as what it holds first (a list, array, pandas
    Index or Series or generator as the tuple of its items, a NumPy scalar as the Python number it
    holds), so that one value in any form is one argument set and the method gets the value read;
    dictionaries, sets and arrays left as given count by their content at the call; an argument
    that is unhashable even so is answered afresh each time, never refused for the memo's sake."""
    from quorlin.utils.arg_valid import read_argument

    name = method.__qualname__
    parameters = list(inspect.signature(method).parameters.values())[1:]
    positions = [parameter.name for parameter in parameters
                 if parameter.kind in (parameter.POSITIONAL_ONLY, parameter.POSITIONAL_OR_KEYWORD)]
    # Keyword arguments beyond the named ones (options handed on to a library) stay as given.
    named = frozenset(parameter.name for parameter in parameters
                      if parameter.kind not in (parameter.VAR_KEYWORD, parameter.VAR_POSITIONAL))

    @functools.wraps(method)
    def answer(self, *args, **kwargs):
        if args:
            args = tuple(read_argument(positions[place], value) if place < len(positions) else value
                         for place, value in enumerate(args))
        kwargs = {keyword: value if type(value) in _PLAIN or keyword not in named else read_argument(keyword, value)
                  for keyword, value in kwargs.items()}
        key = (name, _frozen(args), tuple((keyword, _frozen(value)) for keyword, value in kwargs.items()))
        try:
            hash(key)
        except TypeError:
            return method(self, *args, **kwargs)
        return self._memory.answer(key, lambda: method(self, *args, **kwargs))

    return answer
