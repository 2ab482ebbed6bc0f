"""What the preprocessing and the feature-engineering pipelines of a data set share.

Both record step records ({"name", "test_obj", "kwargs"}), run them in recording order on the
data set, replay the executed ones on other tables and save or load their state. Each pipeline
keeps its state in its own attributes (saved files hold pipeline objects); these helpers take
that state as arguments.
"""
import array
import io
import os

import dill

from lumaplot._whole_files import whole_file

from quorlin.data.meta_info import DataMetaInfo, Feature
from quorlin.data.utils.checks import check_type

_STATE_KEYS = ("raw_meta_info", "pending_steps", "executed_steps")


def rebuilt_meta_info(dataset, frame, fallback=None, keep_types=False):
    """Metadata of ``frame``: roles and active flags carried over by name, types detected.

    ``fallback`` (a metadata record) describes the columns that the current metadata lacks;
    with ``keep_types`` the types recorded for a column are kept rather than detected again.
    """
    current = dataset.meta_info
    old = current.features_to_dict()
    spare = {} if fallback is None else fallback.features_to_dict()
    features = {}
    for position, name in enumerate(frame.columns):
        known = old.get(name, spare.get(name))
        if known is not None:
            entry = dict(known)
            entry["id"] = position
            if not keep_types:
                entry["type"] = check_type(frame.iloc[:, [position]])[0][0]
        else:
            detected = check_type(frame.iloc[:, [position]])[0][0]
            entry = Feature(id=position, name=name, type=detected).to_dict()
        features[name] = entry
    # An unsplit data set stays unsplit: empty index lists would count as a split.
    split = dataset.is_splitted()
    rebuilt = DataMetaInfo(
        name=current.name,
        description=current.description,
        tags=current.tags,
        features=features,
        task_type=dataset.task_type,
        train_idx=dataset.train_idx.tolist() if split else None,
        test_idx=dataset.test_idx.tolist() if split else None,
        inactive_sample_idx=dataset.inactive_sample_idx,
        version=dataset.version,
        date_readings={name: reading for name, reading in current.date_readings.items() if name in frame.columns},
    )
    rebuilt.keep_active_states(current)
    return rebuilt


def run_pending(dataset, pending, executed, frame, one_step, reference_columns):
    """Run the pending step records in order from ``frame``, moving each to ``executed``.

    After each step its table becomes the data set's data, and the metadata is rebuilt first
    when the table's columns differ from ``reference_columns()``. A step that fails stays
    pending, first in line, and its error is raised.
    """
    while pending:
        record = pending.pop(0)
        try:
            frame = one_step(frame, record)
        except BaseException:
            # A step that fails is not lost: it runs again at the next run.
            pending.insert(0, record)
            raise
        executed.append(record)
        if list(frame.columns) != list(reference_columns()):
            dataset._set_meta_info(meta_info=rebuilt_meta_info(dataset, frame))
        dataset._set_data(data=frame)


def replay(executed, frame, one_step):
    """``frame`` passed through every executed step record in order."""
    for record in executed:
        frame = one_step(frame, record)
    return frame


# Integer lists longer than this are written packed.
_PACKED_LIST = 1000


class _StatePickler(dill.Pickler):
    """dill's pickler that writes None in place of the pipeline's data set: its steps refer to
    the data set they fit on, and the file keeps their settings and fitted state, not its
    tables (``load_state`` gives the steps the data set that loads the file)."""

    def __init__(self, file, dataset):
        super().__init__(file, dill.settings["protocol"])
        self.__dataset = dataset

    def reducer_override(self, obj):
        if self.__dataset is not None and obj is self.__dataset:
            return type(None), ()
        # Row lists of the metadata (a split's rows) hold an int per row, which this pickler
        # writes one by one; as a packed array they take a moment and read back as the list.
        if type(obj) is list and len(obj) > _PACKED_LIST and all(type(value) is int for value in obj):
            try:
                return list, (array.array("q", obj),)
            except OverflowError:
                pass
        return NotImplemented


def save_state(status, path_or_buf, dataset=None):
    """Write ``status`` to a file (dill); the file is replaced only once it is fully written.

    References to ``dataset`` (the pipeline's data set) are written as None.
    """
    buffer = io.BytesIO()
    _StatePickler(buffer, dataset).dump(status)
    payload = buffer.getvalue()
    with whole_file(path_or_buf, "wb") as stream:
        stream.write(payload)


def load_state(path_or_buf, dataset=None):
    """(raw_meta_info, pending_steps, executed_steps) read from a file written by ``save_state``;
    a file that lacks one of them raises KeyError.

    The steps belong to ``dataset`` from then on, also those of a file written when files
    held a copy of the data set (that copy is left behind).
    """
    with open(os.fspath(path_or_buf), "rb") as stream:
        state = dill.load(stream)
    raw_meta_info, pending, executed = (state[key] for key in _STATE_KEYS)
    if dataset is not None:
        for record in list(pending) + list(executed):
            worker = record.get("test_obj") if isinstance(record, dict) else None
            if worker is not None and hasattr(worker, "dataset"):
                worker.dataset = dataset
    return raw_meta_info, pending, executed
