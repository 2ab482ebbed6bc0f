"""The option-object protocol shared by every component and series class.

An option object keeps its options as instance attributes; the attribute
dictionary of the instance is the ordered store, so the order in which the
constructor assigns them is the key order of the emitted dictionary. Setters
elsewhere in the chart package read and write these attributes by name:
writing an existing name keeps its place, a new name is appended.

A class declares its options in three class attributes:

``_params``
    ``(parameter, default)`` pairs in signature order.
``_order``
    the store order: entries are a parameter name (stored under the same
    name), an ``(attribute, parameter)`` pair, or an ``(attribute, Fixed(v))``
    pair for an option that the constructor does not take. ``None`` stores
    every parameter in signature order, dropping a trailing underscore.
``_rename``
    the fixed ``changed_name_key`` table, copied per instance and stored last,
    or ``None`` for classes without one.

``_convert`` chooses which attributes are emitted through their own
``get_params``: ``ALL`` (the standard emission), an empty frozenset (the flat
emission of the style classes) or the names of the nested slots.
"""
from __future__ import annotations

import copy
import inspect

__all__ = ["OptionBase", "Fixed", "ALL", "is_option_object"]

ALL = "all"


class Fixed:
    """A stored option that the constructor does not take as a parameter."""

    __slots__ = ("value",)

    def __init__(self, value):
        self.value = value

    def __repr__(self):
        return f"Fixed({self.value!r})"


def is_option_object(value) -> bool:
    """Whether ``value`` is emitted through its own ``get_params``."""
    return not isinstance(value, type) and callable(getattr(value, "get_params", None))


# Values that a deep copy keeps as they are.
_ATOMIC = frozenset({str, int, float, bool, bytes, complex, type(None)})


def _copy_value(value, memo):
    """``copy.deepcopy(value, memo)``; a flat list or dict of plain values (a line style, a
    colour list) is copied in one step."""
    found = memo.get(id(value))
    if found is not None:
        return found
    kind = type(value)
    if isinstance(value, OptionBase):
        return value.__deepcopy__(memo)
    if kind is dict and all(type(k) in _ATOMIC and type(v) in _ATOMIC for k, v in value.items()):
        new = dict(value)
    elif kind is list and all(type(v) in _ATOMIC for v in value):
        new = list(value)
    elif kind is list:
        # Registered before its items are copied, as the generic copy does (an item may hold it).
        new = []
        memo[id(value)] = new
        new.extend(v if v is None or type(v) in _ATOMIC else _copy_value(v, memo) for v in value)
        return new
    else:
        return copy.deepcopy(value, memo)
    memo[id(value)] = new
    return new


def _fresh(default):
    # Mutable defaults (colour lists, symbol offsets) must not be shared
    # between instances: a setter that edits one object's list in place would
    # otherwise change every other object of the class.
    if isinstance(default, (list, dict, set)):
        return copy.deepcopy(default)
    return default


def _strip(name: str) -> str:
    return name[:-1] if name.endswith("_") else name


# Store orders read once: (attribute, parameter, None) or (attribute, None, Fixed) per entry.
_PLANS = {}


def _plan(order):
    found = _PLANS.get(id(order))
    if found is None or found[0] is not order:
        steps = []
        for entry in order:
            if isinstance(entry, str):
                steps.append((entry, entry, None))
            elif isinstance(entry[1], Fixed):
                steps.append((entry[0], None, entry[1]))
            else:
                steps.append((entry[0], entry[1], None))
        found = (order, tuple(steps))  # the order is kept, so its id is not reused
        _PLANS[id(order)] = found
    return found[1]


def _signature_order(cls):
    """The default store order of a class: every parameter, a trailing underscore dropped."""
    order = cls.__dict__.get("_signature_store_order")
    if order is None or order[0] is not cls._params:
        order = (cls._params, tuple((_strip(name), name) for name, _ in cls._params))
        cls._signature_store_order = order
    return order[1]


class OptionBase:
    """Base of every option class: keyword construction and emission."""

    _params: tuple = ()
    _order: tuple | None = None
    _rename: dict | None = None
    _convert = ALL
    _keyword_only = False

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        if "_params" in cls.__dict__ or "_keyword_only" in cls.__dict__:
            kind = (
                inspect.Parameter.KEYWORD_ONLY
                if cls._keyword_only
                else inspect.Parameter.POSITIONAL_OR_KEYWORD
            )
            cls._signature = inspect.Signature(
                [inspect.Parameter(name, kind, default=default) for name, default in cls._params]
            )
            cls.__signature__ = cls._signature
            cls._param_names = frozenset(name for name, _ in cls._params)
            # Every parameter with its default, in signature order; the mutable defaults are
            # copied afresh for every object that does not get a value of its own.
            cls._default_values = dict(cls._params)
            cls._mutable_defaults = tuple(
                (name, default) for name, default in cls._params if isinstance(default, (list, dict, set))
            )

    def __init__(self, *args, **kwargs):
        self._store(self._bind(args, kwargs))
        self._store_rename()

    # -- construction -----------------------------------------------------
    @classmethod
    def _bind(cls, args, kwargs) -> dict:
        """Map the call's arguments onto the class's parameters.

        Unknown names are rejected here, before anything is stored, so no
        half-built object is ever handed out.
        """
        if not args and cls._param_names.issuperset(kwargs):
            # Keywords only, every one a parameter: what binding the signature would give,
            # without its cost (charts build thousands of option objects).
            given = kwargs
        else:
            try:
                given = cls._signature.bind(*args, **kwargs).arguments
            except TypeError as exc:
                raise TypeError(f"{cls.__name__}(): {exc}") from None
        values = dict(cls._default_values)
        for name, default in cls._mutable_defaults:
            if name not in given:
                values[name] = copy.deepcopy(default)
        values.update(given)  # every key is already in place: the order stays the signature's
        return values

    def _store(self, values: dict) -> None:
        """Store the options in the class's store order."""
        order = self._order
        if order is None:
            order = _signature_order(type(self))
        self._store_entries(values, order)

    def _store_entries(self, values: dict, order) -> None:
        # Straight into the instance dictionary (option classes have no descriptors): what
        # setattr does, without its cost on the many options of every object.
        store = self.__dict__
        for attr, source, fixed in _plan(order):
            store[attr] = values[source] if fixed is None else _fresh(fixed.value)

    def _store_rename(self) -> None:
        if self._rename is not None:
            self.changed_name_key = dict(self._rename)

    # -- emission ----------------------------------------------------------
    def _emit_key(self, name: str) -> str:
        return name

    def get_params(self) -> dict:
        """Return a new option dictionary of the options that are not None."""
        convert = self._convert
        # Most classes emit every name as it is stored.
        emit = None if type(self)._emit_key is OptionBase._emit_key else self._emit_key
        out = {}
        for name, value in vars(self).items():
            if value is None:
                continue
            if type(value) not in _ATOMIC and (convert == ALL or name in convert) and is_option_object(value):
                value = value.get_params()
            out[name if emit is None else emit(name)] = value
        return out

    def __deepcopy__(self, memo):
        # The generic deep copy visits every stored option, most of them None or plain
        # numbers and texts; this one copies only what can be changed in place.
        new = object.__new__(type(self))
        memo[id(self)] = new
        store = new.__dict__
        for name, value in vars(self).items():
            store[name] = value if value is None or type(value) in _ATOMIC else _copy_value(value, memo)
        return new

    def __repr__(self):
        inner = ", ".join(f"{k}={v!r}" for k, v in vars(self).items() if v is not None)
        return f"{type(self).__name__}({inner})"
