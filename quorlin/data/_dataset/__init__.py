"""The bodies of ``DataSetBase``'s methods, one module per concern.

``quorlin.data.base.DataSetBase`` is the data set users see: every public method and property
keeps its signature and docstring there, and its body is a call into one of these modules.
Each function takes the data set as its first argument ``ds``; the state stays on the
instance, in the attributes the class names (``ds._DataSetBase__raw_data`` and so on, the
names stored copies of a data set hold), and the class's ``__init__`` and ``_reset_all``
list them.

- ``loading``: the loaders (built-in, CSV, Spark, frames, train/test frames), the raw-table
  checks and the internal setters of the tables and the metadata record;
- ``extras``: extra splits and protected columns;
- ``columns``: columns and their roles (feature types, active features, target, sample
  weight, predictions, task type) and the state number that names each change;
- ``rows``: active and inactive samples;
- ``splits``: the train/test split, its lists, their overlap, and the split tables;
- ``dates``: how date columns are read, and the warnings about uncertain readings;
- ``access``: reading tables (``get_data``, ``get_raw_data``, ``get_protected_data``, features
  and target by split);
- ``store``: saving and registering in the tracking store;
- ``stored``: listing, loading and deleting registered versions;
- ``checks`` and ``records``: helpers and messages shared by several of these.

The rule of the layers: ``quorlin.data`` stands on ``quorlin.utils``; it imports nothing from
``quorlin.testsuite``, ``quorlin.dashboard`` or the private modules of ``quorlin.models`` (a
few steps fit one of the public models, imported where first used). A piece that the data set
and a higher layer both use lives down here or in ``quorlin.utils``, and the higher layer
imports it: the split reader
(``quorlin.data._splits``), the fitted-rows guard (``quorlin.data._registered_version``), bins
and distances (``quorlin.data.utils._bins``, ``quorlin.data.utils._distance``), the store's
link format and the feature checks (``quorlin.utils._store.tag_sets``, ``quorlin.utils._feature_checks``).
"""
