"""The answers a test suite keeps, and what they were computed from.

An answer depends on the data set (its tables, columns and their roles, splits, weights,
preprocessing) and on the model (its fit). The data set numbers its states itself
(``_state_token``). A model is read by the identity of its attribute values, and of those of
the estimators it holds (a wrapper's estimator, a pipeline's steps): a fit assigns what it
learns, so the same object fitted again (or calibrated, or renamed) holds other values, while
asking it for predictions changes none. A user's prediction function is read by what it reads:
its closure, the module-level names its code names (a notebook's network), a method's object.
The values are held by the state, so that no new object can take the identity of an old one.
Reading a state costs a walk over some dozens of attributes, never a look at a table.

An array the model holds may be changed in place (``est.coef_ *= -1``), which keeps its
identity: the state holds a checksum of the contents of each NumPy array among those values too
(of a list of arrays, each), whole up to a bound, past it a strided sample of it, so that a model
changed so is asked anew. So with what else changes in place: a PyTorch tensor, and each tensor
of a network (an optimizer's step, ``layer.weight.mul_(-1)``, a write through ``.data`` or a NumPy
view), by the same checksum of its memory, its version counter and its address; a booster trained
on or loaded into in place, by what its library changes then (XGBoost: the rounds, attributes
and configuration; LightGBM: the iteration and trees; CatBoost: the trees, scale and bias).
"""
import functools
import inspect
import sys
import threading
import types
import zlib

import numpy as np

# How far the walk goes: the model, the estimators it holds, and theirs (a wrapper of a
# pipeline of estimators).
_ESTIMATOR_DEPTH = 3
# The named steps of a longer list are not looked into.
_MAX_STEPS = 32
# A user's functions, read by what they read.
_FUNCTION_TYPES = (types.FunctionType, types.MethodType)


def _holds_fit(value):
    """Whether ``value`` is an estimator whose attributes are part of what it predicts."""
    return (not isinstance(value, type) and hasattr(value, "__dict__")
            and (callable(getattr(type(value), "fit", None)) or callable(getattr(type(value), "predict", None))))


def _estimators_in(value):
    """The estimators an attribute's value holds: itself (a user's function too, which predicts
    with what it reads), or those of a list of named steps ((name, estimator, ...) tuples, as a
    pipeline's or a column transformer's), which are fitted in place. A plain list of estimators
    (a forest's trees) is made anew by each fit: the list stands for them."""
    if _holds_fit(value) or type(value) in _FUNCTION_TYPES:
        return (value,)
    if not isinstance(value, list) or len(value) > _MAX_STEPS:
        return ()
    return tuple(part for step in tuple(value) if isinstance(step, tuple) for part in step if _holds_fit(part))


# The bytes of an array read whole into its checksum; a larger one is read by a strided sample of
# about as many bytes (a change in place of the whole array, or of much of it, moves the sample).
_WHOLE_BYTES = 1 << 16


def _checksum(array):
    """A checksum of the contents of ``array`` (the array itself is held for its identity, dtype
    and shape)."""
    if array.dtype.kind not in "biufcmMUS":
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


def _xgboost_mark(booster):
    # Training on it adds rounds; set_param and loading a model move the configuration (the base
    # score, the objective); the attributes hold the best iteration its predictions stop at.
    return booster.num_boosted_rounds(), booster.attributes(), zlib.crc32(booster.save_config().encode())


def _lightgbm_mark(booster):
    return booster.current_iteration(), booster.num_trees()


def _catboost_mark(model):
    return model._get_tree_count(), model._get_scale_and_bias()


# What reads the contents of a library's object that changes in place, by (module, class name); a
# library's types are looked up only once it is imported (an object of it exists then).
_LIBRARY_MARKS = (("torch", "nn.Module", _network_mark), ("torch", "Tensor", _tensor_mark),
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
    checksum of an array, the mark of a tensor, a network or a booster."""
    kind = type(element)
    if kind is np.ndarray:
        marks.append(_checksum(element))
    elif kind is list or kind is tuple:
        if len(element) <= _MAX_STEPS:
            for item in element:
                if type(item) is np.ndarray:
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
    """What a user's function predicts with, by name: the object of a bound method; of a function,
    the values its closure holds and those of the module-level names its code (and the code of
    its inner functions and comprehensions) reads."""
    if type(function) is types.MethodType:
        return {"__self__": function.__self__}
    reads = {}
    code = function.__code__
    for name, cell in zip(code.co_freevars, function.__closure__ or ()):
        try:
            reads[name] = cell.cell_contents
        except ValueError:
            pass  # not yet assigned
    scope = function.__globals__
    codes = [code]
    while codes:
        code = codes.pop()
        for name in code.co_names:
            if name in scope:
                reads[name] = scope[name]
        codes.extend(inner for inner in code.co_consts if type(inner) is types.CodeType)
    return reads


def _read_attributes(value, held, depth, marks):
    """Hold the attribute values of ``value``, and those of the estimators it holds down to
    ``depth`` levels below it; add the marks of the contents among them to ``marks``."""
    if type(value) in _FUNCTION_TYPES:
        attributes = _function_reads(value)
    else:
        try:
            attributes = vars(value).copy()
        except TypeError:
            return  # no attributes of its own (slots): the object itself stands for it
    for key, element in attributes.items():
        held.append(key)
        held.append(element)
        _held_contents(element, marks)
        if depth > 0:
            for estimator in _estimators_in(element):
                held.append(estimator)
                _read_attributes(estimator, held, depth - 1, marks)


def state_of(dataset, models):
    """The state of ``dataset`` and of each model of ``models`` (a list), for ``same_state``."""
    held = [len(models)]
    marks = []
    for model in models:
        held.append(model)
        _read_attributes(model, held, _ESTIMATOR_DEPTH - 1, marks)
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
