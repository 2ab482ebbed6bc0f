"""Column metadata of a data set: one ``Feature`` per column and the ``DataMetaInfo`` registry."""
import copy
import html
import json

from quorlin.utils.constants import (
    CATEGORICAL,
    CLASSIFICATION,
    DATE,
    MIXED,
    NUMERICAL,
    REGRESSION,
)
from quorlin.utils._warning import QuorlinWarning, caller_stacklevel, warn

_FEATURE_TYPES = (NUMERICAL, CATEGORICAL, MIXED, DATE)


class Feature:
    """Metadata of one column: position, name, feature type, active flag and four role flags.

    The record is passive: it stores what it is told. Rules that involve several
    columns or roles are kept by ``DataMetaInfo``.
    """

    def __init__(
        self,
        id,
        name,
        type,
        active=True,
        target=False,
        sample_weight=False,
        prediction=False,
        prediction_proba=False,
    ):
        self._id = id
        self._name = name
        self._type = type
        self._active = active
        self._target = target
        self._sample_weight = sample_weight
        self._prediction = prediction
        self._prediction_proba = prediction_proba

    @property
    def id(self):
        return self._id

    @property
    def name(self):
        return self._name

    @property
    def type(self):
        return self._type

    def is_active(self) -> bool:
        return self._active

    def is_target(self) -> bool:
        return self._target

    def is_sample_weight(self) -> bool:
        return self._sample_weight

    def is_prediction(self) -> bool:
        return self._prediction

    def is_prediction_proba(self) -> bool:
        return self._prediction_proba

    def is_feature(self) -> bool:
        """Whether the column is a model input: active and holding no role."""
        if not self.is_active():
            return False
        if (
            self.is_target()
            or self.is_prediction_proba()
            or self.is_prediction()
            or self.is_sample_weight()
        ):
            return False
        return True

    def is_numerical(self) -> bool:
        return self._type == NUMERICAL

    def is_categorical(self) -> bool:
        return self._type == CATEGORICAL

    def is_mixed(self) -> bool:
        return self._type == MIXED

    def to_dict(self, light=True):
        """The feature entry; its keys are the constructor's argument names."""
        return {
            "id": self._id,
            "name": self._name,
            "type": self._type,
            "active": self._active,
            "target": self._target,
            "sample_weight": self._sample_weight,
            "prediction": self._prediction,
            "prediction_proba": self._prediction_proba,
        }

    def set_as_target(self):
        self._active = True
        self._target = True

    def remove_as_target(self):
        self._target = False

    def set_as_sample_weight(self):
        self._active = True
        self._sample_weight = True

    def remove_as_sample_weight(self):
        self._sample_weight = False

    def set_as_prediction(self):
        self._active = True
        self._prediction = True

    def remove_as_prediction(self):
        self._prediction = False

    def set_as_prediction_proba(self):
        self._active = True
        self._prediction_proba = True

    def remove_as_prediction_proba(self):
        self._prediction_proba = False

    def remove_all_tags(self):
        self._target = False
        self._sample_weight = False
        self._prediction = False
        self._prediction_proba = False

    def activate(self):
        self._active = True

    def deactivate(self):
        self._active = False

    def set_type(self, type_value):
        if not isinstance(type_value, str) or type_value not in _FEATURE_TYPES:
            raise ValueError("Invalid feature type, must be numerical, categorical, mixed, or date")
        self._type = type_value


# Role name -> (holder attribute, Feature query, take command, release command).
_ROLES = {
    "target": ("_target_feature_name", "is_target", "set_as_target", "remove_as_target"),
    "sample_weight": (
        "_sample_weight_name",
        "is_sample_weight",
        "set_as_sample_weight",
        "remove_as_sample_weight",
    ),
    "prediction": ("_prediction_name", "is_prediction", "set_as_prediction", "remove_as_prediction"),
    "prediction_proba": (
        "_prediction_proba_name",
        "is_prediction_proba",
        "set_as_prediction_proba",
        "remove_as_prediction_proba",
    ),
}

# The roles whose holder goes back, once released, to what it was before it took the role. A
# former target is never made a feature: it becomes inactive, so that an old label is no input.
_KEPT_STATE_ROLES = ("sample_weight", "prediction", "prediction_proba")

# For each role command: the other roles it checks, in order, and the role named in the
# "Please reset ..." part of the message.
_ROLE_CONFLICTS = {
    "target": [("prediction", "prediction"), ("prediction_proba", "prediction_proba"), ("sample_weight", "sample_weight")],
    "sample_weight": [("prediction", "prediction"), ("prediction_proba", "prediction_proba"), ("target", "target")],
    "prediction": [("sample_weight", "prediction"), ("prediction_proba", "prediction_proba"), ("target", "target")],
    "prediction_proba": [("prediction", "prediction"), ("sample_weight", "prediction_proba"), ("target", "target")],
}


def _conflict_message(held, reset, role):
    return (
        "This feature is already assigned to be " + held + ".Please reset " + reset
        + " to be None or another feature before setting it as " + role + " feature."
    )


class DataMetaInfo:
    """Metadata of a data set: ordered ``Feature`` registry, role holders, task type,
    split and inactive row indices, and the descriptive fields of a registered data set.
    """

    def __init__(
        self,
        name=None,
        description=None,
        features=None,
        feature_names=None,
        feature_types=None,
        tags=None,
        train_idx=None,
        test_idx=None,
        inactive_sample_idx=None,
        inactive_sample_idx_train=None,
        inactive_sample_idx_test=None,
        task_type=None,
        version=1,
        active_before_role=None,
        date_readings=None,
    ):
        self._name = name
        self._description = description
        self._tags = tags
        self._version = version
        self._raw_train_idx = train_idx
        self._raw_test_idx = test_idx
        self._inactive_sample_idx = inactive_sample_idx
        self._inactive_sample_idx_train = inactive_sample_idx_train
        self._inactive_sample_idx_test = inactive_sample_idx_test
        self._task_type = task_type
        self._date_readings = dict(date_readings or {})
        if isinstance(features, dict):
            self._init_from_dict(features)
            self._take_active_states(active_before_role)
        else:
            self._init_from_scratch(feature_names, feature_types)

    # Row positions of the splits: lists of a million numbers at a million rows.
    _ROW_LISTS = ("_raw_train_idx", "_raw_test_idx", "_inactive_sample_idx", "_inactive_sample_idx_train",
                  "_inactive_sample_idx_test")

    def __deepcopy__(self, memo):
        # A list of plain integers is copied as a list (its numbers are immutable), not number by
        # number through ``copy.deepcopy``: a run of the preprocessing copies the record twice.
        copied = object.__new__(type(self))
        memo[id(self)] = copied
        for key, value in self.__dict__.items():
            if key in self._ROW_LISTS and type(value) is list and set(map(type, value)) <= {int}:
                copied.__dict__[key] = list(value)
            else:
                copied.__dict__[key] = copy.deepcopy(value, memo)
        return copied

    # ------------------------------------------------------------------ construction
    def _reset_registry(self):
        self._features = {}
        self._active_before_role = {}
        self._target_feature_name = None
        self._sample_weight_name = None
        self._prediction_name = None
        self._prediction_proba_name = None

    def _init_from_dict(self, features):
        self._reset_registry()
        for key, entry in features.items():
            if entry["sample_weight"]:
                self._sample_weight_name = key
            if entry["target"]:
                self._target_feature_name = key
            if entry["prediction"]:
                self._prediction_name = key
            if entry["prediction_proba"]:
                self._prediction_proba_name = key
            self._features[key] = Feature(**entry)

    def _init_from_scratch(self, feature_names, feature_types):
        self._reset_registry()
        for i, (fname, ftype) in enumerate(zip(feature_names, feature_types)):
            self._features[fname] = Feature(id=i, name=str(fname), type=str(ftype))
        self.set_target_feature(feature_names[-1])

    def _take_active_states(self, states):
        """Install the stored states of the role holders; a record stored before they were
        kept has none, so each of its holders counts as having come in with its role."""
        if not isinstance(states, dict):
            return
        for role, active in states.items():
            if role in _KEPT_STATE_ROLES and isinstance(active, bool) and getattr(self, _ROLES[role][0]) is not None:
                self._active_states()[role] = active

    def _validate_feature_name_(self, name):
        if name not in self.all_feature_names:
            if name is None:
                # No holder set (a target asked of a record without one): no name to give.
                raise ValueError("Invalid feature name")
            names = list(self.all_feature_names)
            shown = ", ".join(repr(each) for each in names[:10]) + (" and " + str(len(names) - 10) + " more"
                                                                     if len(names) > 10 else "")
            raise ValueError("Invalid feature name: " + repr(name) + " is not a feature of the record ("
                             + (shown or "it holds none") + ").")

    # ------------------------------------------------------------------ queries
    def get_feature(self, name):
        self._validate_feature_name_(name)
        return self._features[name]

    def is_regression(self):
        return self._task_type == REGRESSION

    def is_classification(self):
        return self._task_type == CLASSIFICATION

    @property
    def name(self):
        return self._name

    @property
    def description(self):
        return self._description

    @property
    def tags(self):
        return self._tags

    @property
    def version(self):
        return self._version

    @property
    def task_type(self):
        return self._task_type

    @property
    def features(self):
        return self._features

    @property
    def raw_train_idx(self):
        return self._raw_train_idx

    @property
    def raw_test_idx(self):
        return self._raw_test_idx

    @property
    def inactive_sample_idx(self):
        return self._inactive_sample_idx

    @property
    def inactive_sample_idx_train(self):
        return self._inactive_sample_idx_train

    @property
    def inactive_sample_idx_test(self):
        return self._inactive_sample_idx_test

    @property
    def all_feature_names(self):
        return list(self._features.keys())

    @property
    def all_feature_types(self):
        return [f.type for f in self._features.values()]

    @property
    def feature_indices(self):
        return [f.id for f in self._features.values() if f.is_feature()]

    @property
    def feature_names(self):
        return [k for k, f in self._features.items() if f.is_feature()]

    @property
    def feature_types(self):
        return [f.type for f in self._features.values() if f.is_feature()]

    @property
    def feature_names_numerical(self):
        return [k for k, f in self._features.items() if f.is_feature() and f.is_numerical()]

    @property
    def feature_names_categorical(self):
        return [k for k, f in self._features.items() if f.is_feature() and f.is_categorical()]

    @property
    def feature_names_mixed(self):
        return [k for k, f in self._features.items() if f.is_feature() and f.is_mixed()]

    @property
    def target_feature_index(self):
        return self.get_feature(self._target_feature_name).id

    @property
    def target_feature_name(self):
        return self._target_feature_name

    @property
    def target_feature_type(self):
        return self.get_feature(self._target_feature_name).type

    @property
    def sample_weight_index(self):
        if not self.has_sample_weight():
            return None
        return self.get_feature(self._sample_weight_name).id

    @property
    def sample_weight_name(self):
        return self._sample_weight_name

    @property
    def prediction_name(self):
        return self._prediction_name

    @property
    def prediction_proba_name(self):
        return self._prediction_proba_name

    def has_features(self):
        return len(self.feature_indices) > 0

    def has_target(self):
        return self._target_feature_name is not None

    def has_sample_weight(self):
        return self._sample_weight_name is not None

    def has_prediction(self):
        return self._prediction_name is not None

    def has_prediction_proba(self):
        return self._prediction_proba_name is not None

    # ------------------------------------------------------------------ plain setters
    def set_name(self, name):
        self._name = name

    def set_version(self, version):
        self._version = version

    def set_description(self, description):
        self._description = description

    def set_tags(self, tags):
        self._tags = tags

    def set_train_idx(self, train_idx):
        self._raw_train_idx = train_idx

    def set_test_idx(self, test_idx):
        self._raw_test_idx = test_idx

    def set_inactive_sample_idx(self, inactive_sample_idx):
        self._inactive_sample_idx = inactive_sample_idx

    def set_inactive_sample_idx_train(self, inactive_sample_idx_train):
        self._inactive_sample_idx_train = inactive_sample_idx_train

    def set_inactive_sample_idx_test(self, inactive_sample_idx_test):
        self._inactive_sample_idx_test = inactive_sample_idx_test

    def set_task_type(self, task):
        self._task_type = task

    # ------------------------------------------------------------------ column commands
    def set_feature_type(self, feature, feature_type):
        self.get_feature(feature).set_type(feature_type)

    def set_active_features(self, features):
        for fname, record in self._features.items():
            if fname in features:
                record.activate()
            else:
                record.deactivate()
        # A weight or prediction column listed here (or left out) is to be a feature (or not) once it
        # loses its role.
        for role in _KEPT_STATE_ROLES:
            holder = getattr(self, _ROLES[role][0])
            if holder is not None:
                self._active_states()[role] = holder in features

    def set_inactive_features(self, features):
        if self._target_feature_name is not None and self._target_feature_name in features:
            raise RuntimeError(
                "Cannot set target feature as inactive features: " + repr(self._target_feature_name)
                + " is the target. Move the target first (set_target with another column, or None); the former "
                "target is then left inactive.")
        if self._sample_weight_name is not None and self._sample_weight_name in features:
            raise RuntimeError(
                "Cannot set sample_weight feature as inactive features: " + repr(self._sample_weight_name)
                + " is the sample weight. Take the role off first (set_sample_weight(None)), then switch it off.")
        for fname, record in self._features.items():
            if fname in features:
                record.deactivate()
            else:
                record.activate()
        # Only the prediction columns can be listed while they hold their role.
        for role in ("prediction", "prediction_proba"):
            holder = getattr(self, _ROLES[role][0])
            if holder is not None and holder in features:
                self._active_states()[role] = False

    def _active_states(self):
        """Role name -> whether its holder was active before it took the role, so that releasing
        the role gives the column back that state (the weight and prediction roles only: a former
        target is always left inactive). A holder that came in with its role (a record built from
        a features dictionary without stored states) has no entry."""
        states = self.__dict__.get("_active_before_role")
        if states is None:
            # A record unpickled from before the states were kept.
            states = self._active_before_role = {}
        return states

    @property
    def date_readings(self):
        """Column name -> how the tables of a date column held as its instants were read at load
        (the orders of day and month they showed, the formats they read in alone, and the rows
        read in a format taken on a guess): what a table added later is read beside."""
        readings = self.__dict__.get("_date_readings")
        if readings is None:
            # A record unpickled from before the readings were kept.
            readings = self._date_readings = {}
        return readings

    def keep_active_states(self, other):
        """Take over from ``other`` (the record this one replaces) what each role's holder is to
        become on release, for the roles that the same column holds in both."""
        kept = other._active_states()
        for role in _KEPT_STATE_ROLES:
            holder_attr = _ROLES[role][0]
            holder = getattr(self, holder_attr)
            if holder is not None and holder == getattr(other, holder_attr) and role in kept:
                self._active_states()[role] = kept[role]

    def _release(self, role, record):
        """Take the role from ``record``. A former target becomes inactive, whatever it was before,
        so that an old label never turns into an input; a weight or prediction column gets back
        its activity from before the role, and becomes inactive when it came in holding it (a
        stored weight)."""
        getattr(record, _ROLES[role][3])()
        # (A record unpickled from an older release may hold a state for the target too.)
        if not self._active_states().pop(role, False) or role not in _KEPT_STATE_ROLES:
            record.deactivate()

    def _warn_former_target(self, name):
        """Say what the column ``name`` that just lost the target role is now, and the call that
        makes it a feature: the toolkit chose its state, not the user."""
        # Every other column keeps its state under that call: the columns inactive now, less
        # this one (a target or weight cannot be listed; they are no features while they hold it).
        kept = [key for key, record in self._features.items() if not record.is_active() and key != name
                and key != self._target_feature_name and key != self._sample_weight_name]
        warn(
            repr(name) + " is no longer the target and is now an inactive column, not a feature: a former target "
            "is never made a model input unasked. set_inactive_features(" + repr(kept) + ") makes it a feature and "
            "leaves every other column as it is.",
            QuorlinWarning, stacklevel=caller_stacklevel())

    def _set_role(self, role, feature):
        holder_attr, _, take, _ = _ROLES[role]
        # All checks run before the current holder is released, so a refused call
        # leaves the role where it was.
        if feature is not None:
            record = self.get_feature(feature)
            for other, reset in _ROLE_CONFLICTS[role]:
                if getattr(record, _ROLES[other][1])():
                    raise ValueError(_conflict_message(other, reset, role))
        holder = getattr(self, holder_attr)
        if holder is not None:
            self._release(role, self._features[holder])
            setattr(self, holder_attr, None)
        if feature is not None:
            if role in _KEPT_STATE_ROLES:
                self._active_states()[role] = record.is_active()
            getattr(record, take)()
            setattr(self, holder_attr, feature)
        if role == "target" and holder is not None and holder != feature:
            self._warn_former_target(holder)
        return record if feature is not None else None

    def _pass_over_default_target(self, task_type=None):
        """Take back the target that a fresh record gave its last column (one that holds no value):
        the column becomes inactive, as a former target does, and the task type is ``task_type``."""
        holder = self._target_feature_name
        if holder is not None:
            self._release("target", self._features[holder])
            self._target_feature_name = None
        self._task_type = task_type

    def set_target_feature(self, feature):
        record = self._set_role("target", feature)
        if record is None:
            return
        if record.type == NUMERICAL:
            self._task_type = REGRESSION
        elif record.type == CATEGORICAL:
            self._task_type = CLASSIFICATION

    def set_sample_weight(self, feature):
        self._set_role("sample_weight", feature)

    def set_prediction(self, feature):
        self._set_role("prediction", feature)

    def set_prediction_proba(self, feature):
        self._set_role("prediction_proba", feature)

    # ------------------------------------------------------------------ JSON form
    def features_to_dict(self):
        return {fname: record.to_dict() for fname, record in self._features.items()}

    def to_dict(self):
        """The meta-info JSON form; its keys are the constructor's argument names."""
        return {
            "name": self._name,
            "description": self._description,
            "tags": self._tags,
            "version": self._version,
            "features": self.features_to_dict(),
            "feature_names": self.all_feature_names,
            "feature_types": self.all_feature_types,
            "train_idx": self._raw_train_idx,
            "test_idx": self._raw_test_idx,
            "inactive_sample_idx": self._inactive_sample_idx,
            "inactive_sample_idx_train": self._inactive_sample_idx_train,
            "inactive_sample_idx_test": self._inactive_sample_idx_test,
            "task_type": self._task_type,
            # What each role's holder becomes once released (absent: inactive).
            "active_before_role": {role: self._active_states()[role] for role in _ROLES
                                   if role in self._active_states()},
            # Only a data set whose date column is held as its instants has readings to keep.
            **({"date_readings": self.date_readings} if self.date_readings else {}),
        }

    @classmethod
    def from_json(cls, path):
        """Build a record from a JSON file written from ``to_dict``."""
        # Files are written ASCII-escaped; UTF-8 reads them and any superset alike.
        with open(path, "r", encoding="utf-8") as handle:
            document = json.load(handle)
        return DataMetaInfo(**document)

    def _repr_html_(self):
        info = self.to_dict()
        esc = lambda value: html.escape(str(value))  # noqa: E731
        head = "".join(
            "<tr><th style='text-align:left'>" + esc(key) + "</th><td>" + esc(info[key]) + "</td></tr>"
            for key in ("name", "description", "tags", "version", "task_type")
        )
        columns = ["id", "name", "type", "active", "target", "sample_weight", "prediction", "prediction_proba"]
        rows = "".join(
            "<tr>" + "".join("<td>" + esc(entry[c]) + "</td>" for c in columns) + "</tr>"
            for entry in info["features"].values()
        )
        return (
            "<div><table>" + head + "</table><table><thead><tr>"
            + "".join("<th>" + esc(c) + "</th>" for c in columns)
            + "</tr></thead><tbody>" + rows + "</tbody></table></div>"
        )
