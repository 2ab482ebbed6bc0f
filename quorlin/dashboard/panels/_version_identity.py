"""The identity of a registered version: a model or a data set deleted and registered again
under its name gets its old version number again, and is another entry. What the store gave
the version (its run and its creation time) tells the two apart, and the panels' sentences say
which one they now show."""


class _RegisteredVersion(int):
    """The number of a registered model version, which knows the version by what the store gave
    it alone (its run and its creation time): a model deleted and registered again under its
    name gets its old number again, and is another model. Equal to a plain number of its value."""

    def __new__(cls, version):
        number = super().__new__(cls, int(version.version))
        number.mark = (str(version.run_id or ""), int(version.creation_timestamp or 0))
        return number

    def __eq__(self, other):
        if isinstance(other, _RegisteredVersion):
            return int(self) == int(other) and self.mark == other.mark
        return int.__eq__(self, other)

    def __ne__(self, other):
        return not self == other

    __hash__ = int.__hash__

    def __reduce__(self):
        # Copies and pickles keep the mark (the constructor takes a store's version record).
        return _registered_version, (int(self), self.mark)


def _registered_version(number, mark):
    version = int.__new__(_RegisteredVersion, number)
    version.mark = mark
    return version


def _shown_anew(subject, where, since, kind, now):
    """The sentence of an entry deleted and registered again under its name, which gets its old
    version number again and is another entry: ``subject`` (its name said), ``where`` it was
    registered, ``since`` when the panel (or the experiment) read it, ``kind`` of entry it is."""
    return (subject + " was deleted and registered again" + where + " since " + since + " (in another notebook, a "
            "script or a cell): the panel now shows the new " + kind + ", its version " + str(now))


def _model_version_moved(name, dataset, shown, now):
    """What a panel says once it follows another version of a model it shows: ``now`` is the
    version registered for the data set (newer when the model was registered again; the same
    number when the model was deleted and registered again under its name; older when the
    version ``shown`` was deleted and an earlier one is left)."""
    if int(now) == int(shown):
        return _shown_anew("The model '" + str(name) + "'", " for the data set '" + str(dataset) + "'",
                           "this panel last read it", "model", now) + "."
    if now > shown:
        head = ("was registered again for the data set '" + str(dataset) + "' since this panel last read it (in "
                "another notebook, a script or a cell)")
    else:
        head = ("lost its version " + str(shown) + " for the data set '" + str(dataset) + "' since this panel last "
                "read it (it was deleted in another notebook, a script or a cell)")
    return ("The model '" + str(name) + "' " + head + ": the panel now shows its version " + str(now)
            + " (it showed version " + str(shown) + ").")


def _is_registered(client, name):
    """Whether the store holds a registered entry ``name``."""
    from mlflow.exceptions import MlflowException

    from quorlin.utils.registry import is_gone

    try:
        client.get_registered_model(name)
    except MlflowException as error:
        if is_gone(error):
            return False
        raise
    return True


def _newest_version(client, name):
    """(number, run id) of the newest registered version of ``name`` (one search); None without
    one. The run tells apart a version registered anew under a number seen before (the data set
    deleted and registered again)."""
    from quorlin.utils.registry import versions_named_

    newest = max(versions_named_(client, name), key=lambda version: int(version.version), default=None)
    if newest is None:
        return None
    return int(newest.version), newest.run_id or str(newest.source).rsplit("/", 1)[-1]


def _held_version(ds):
    """(number, run id) of the registered version that the data set holds (no run id for a data
    set that was not loaded from the store)."""
    return ds.version, getattr(ds, "_registered_run", None)


def _same_version(held, newest):
    """Whether ``held`` (``_held_version``) is the version ``newest`` (``_newest_version``)."""
    return held[0] == newest[0] and (held[1] is None or held[1] == newest[1])


def _registered_again(dataset, shown, newest, experiment=None):
    """What a panel says once it follows a newer version of its data set: since it last read it, or
    (``experiment``, at its opening) since the experiment object it opens from read it."""
    if experiment is None:
        since, held = "this panel last read it", " (it showed version " + str(shown) + ")"
    else:
        since = "the experiment '" + str(experiment) + "' read it"
        held = " (the experiment held version " + str(shown) + ")"
    rows = ", and scores the models registered for it on that version's rows."
    if int(newest) == int(shown):
        # Its old number again: another data set, not a newer version of the one shown.
        return _shown_anew("The data set '" + str(dataset) + "'", "", since, "data set", newest) + rows
    return ("The data set '" + str(dataset) + "' was registered again since " + since + " (in another notebook, a "
            "script or a cell): the panel now shows version " + str(newest) + held + rows)
