"""The data-set core: one tabular data set with its layers, roles, splits and registry entries.

A data set keeps its raw table, the preprocessed table (the raw table itself until a
pipeline installs another), protected columns and named extra splits.  Everything that
describes the columns and rows (types, roles, task type, split and inactive rows) lives
in one ``DataMetaInfo`` record, which this class forwards to.
"""
from quorlin.utils.constants import QUORLIN_DATASET_TAG
from quorlin.utils.mlflow import OpenedOnFirstUse
from quorlin.data._dataset.records import _BUILT_IN_SPLITS
from quorlin.data._dataset.checks import _ActiveRows, _MissingRecord
from quorlin.data._dataset import loading as _loading
from quorlin.data._dataset import extras as _extras
from quorlin.data._dataset import columns as _columns
from quorlin.data._dataset import rows as _rows
from quorlin.data._dataset import splits as _splits
from quorlin.data._dataset import dates as _ds_dates
from quorlin.data._dataset import access as _access
from quorlin.data._dataset import store as _store
from quorlin.data._dataset import stored as _stored

# Other modules and stored code import these from here.
from quorlin.data._dataset.checks import _check_register_name  # noqa: F401


class DataSetBase(OpenedOnFirstUse):
    """One tabular data set: raw, preprocessed, protected and extra data with its metadata; the
    table with its roles, splits and preprocessing that the models train on and the tests read.

    Load a table (``load`` for a built-in one, ``load_csv``, ``load_dataframe``), say which
    column is the target (the last one by default), split it (``set_random_split``) and
    prepare it (``impute_missing``, ``encode_categorical``, ``preprocess``); ``register`` keeps
    it in the tracking store.

    Parameters
    ----------
    name : str, default="dataset"
        The data set's name, also its registered name unless another is given.
    experiment_name : str
        The tracking store's experiment that its registrations go to (``"default"`` for the
        public ``DataSet``).

    Examples
    --------
    >>> ds = DataSet(name="bike")          # the public data set built on this class
    >>> ds.load_csv("bike.csv")
    >>> ds.set_target("cnt")
    >>> ds.set_random_split(test_ratio=0.2)
    >>> ds.register(name="bike-v1")
    """

    def __init__(self, name="dataset", experiment_name=QUORLIN_DATASET_TAG):
        # The seed of the latest random split, tied to the record and lists it produced.
        self.__random_split = None
        self.__active_rows = {split: _ActiveRows() for split in _BUILT_IN_SPLITS}
        self._set_name(name=name)
        self._set_experiment_name(experiment_name=experiment_name)
        self._reset_all()
        self._set_built_in()

    # ------------------------------------------------------------------ record and construction

    # Before the first load there is no metadata record; this class-level stand-in
    # makes each of its many readers say so in plain words. The record, once set,
    # lives in the instance and is found first.
    __meta_info = _MissingRecord()

    def _reset_all(self):
        """Empty every data layer; the name, experiment, metadata record and store stay."""
        _columns._new_state(self)
        self.__raw_data = None
        self.__data = None
        self.__protected_data = None
        self.__raw_extra_data = {}
        self.__extra_data = {}
        self.__protected_extra_data = {}
        self._built_in_ = False

    def _set_name(self, name):
        _columns._new_state(self)
        self.__name = name

    def _set_experiment_name(self, experiment_name):
        self.__experiment_name = experiment_name

    def _set_built_in(self):
        self._built_in_ = False

    def is_built_in(self) -> bool:
        """Whether the data came from the built-in loader."""
        return self._built_in_

    def _repr_html_(self):
        return _loading._repr_html_(self)

    # ------------------------------------------------------------------ intake and internal setters

    def _set_raw_data(self, data, meta_info=None, owned=False, no_target_way_out=""):
        return _loading._set_raw_data(self, data, meta_info, owned, no_target_way_out)

    def _set_data(self, data=None):
        return _loading._set_data(self, data)

    def _set_extra_data(self, name=None, data=None):
        return _loading._set_extra_data(self, name, data)

    def _set_meta_info(self, meta_info=None):
        return _loading._set_meta_info(self, meta_info)

    def _set_raw_extra_data(self, name, data):
        return _loading._set_raw_extra_data(self, name, data)

    # ------------------------------------------------------------------ loading

    def load(self, name):
        """Load a built-in data set by name ("BikeSharing", "TaiwanCredit", "SimuCredit",
        "CaliforniaHousing").

        The table's last column is the target, as for every loader ("cnt", "FLAG", "Status"
        and "MedHouseVal"): "BikeSharing" and "CaliforniaHousing" are regression tables,
        "TaiwanCredit" and "SimuCredit" binary ones. The data set takes the table's name.
        Names are matched exactly, letter case included: any other name raises
        ``RuntimeError`` "The specified data does not exist.", followed by the name, the
        built-in ones and the one probably meant, and the data set keeps what it held.

        Parameters
        ----------
        name : str
            "BikeSharing", "CaliforniaHousing", "TaiwanCredit" or "SimuCredit".

        Returns
        -------
        None
            The data set holds the table (as raw and preprocessed data) and is named ``name``.

        Raises
        ------
        RuntimeError
            "The specified data does not exist." for any other name; nothing changes.
        """
        return _loading.load(self, name)

    def load_csv(self, data_path, *args, **kwargs):
        """Load a CSV file, read by ``pandas.read_csv`` with the further arguments (by name; the
        few that the toolkit reads or refuses itself are listed under Parameters).

        A file that is not text in the encoding used (by default UTF-8) is refused with an
        error naming the file and the encoding; an empty file, or one with a line holding
        more fields than the header, with an error naming the file (and the line); a file
        read as one column whose header holds
        ";", a tab or "|" is refused with a hint to pass that separator (pass ``sep=","`` to
        keep such a file as one column).  A header that names a column more than once is
        refused as a data frame with repeated labels is, naming the labels: the reader would
        keep the copies as further columns ("y.1"), a copy of the target among the features.

        The table's last column is the target, as for ``load_dataframe``, unless it holds no
        value in any row: then the data set has no target until ``set_target`` names one, and a
        warning says so (for the empty column that a header ending in the separator makes, it
        names ``usecols=range(n)``, which reads the first n columns alone). A file whose lines
        are longer than the header only by fields empty in every line (each line ends in the
        separator) is refused: pandas would read their first fields as row names and move every
        value to the next column's name.

        Parameters
        ----------
        data_path : str, path-like or file object
            The CSV file (a folder is refused: its Parquet part files are read by ``load_spark``).
        *args, **kwargs
            Passed to ``pandas.read_csv`` by name (``sep``, ``encoding``, ``on_bad_lines``, ...),
            except that: a second positional argument is the separator, given as ``sep``, as pandas
            took it, and a further one is refused; ``chunksize`` and ``iterator`` are refused (the
            table is loaded whole), and an ``encoding`` Python does not know; a URL (or a stream
            that cannot go back) is read once into memory, with ``storage_options`` and
            ``compression`` used for that reading, and pandas reads the copy, with the compression
            its bytes show (not its name); a ``file://`` URL is read as its path. Without a
            ``compression`` given, a file is read as what its first bytes are (gzip, bz2, xz, zip,
            tar or a compressed tar, told by a full check of the format's header), whatever its
            name. Columns made row names by ``index_col``
            are dropped with a warning that names them.

        Returns
        -------
        None
            The data set holds the table, as ``load_dataframe`` would.

        Raises
        ------
        IsADirectoryError
            ``data_path`` is a folder.
        FileNotFoundError
            There is no such file (the message says from which folder the path was read).
        ValueError
            The file is empty; a line holds more fields than the header; the file is not text
            in the encoding used; it was read as one column whose header holds ";", a tab or
            "|"; its header names a column more than once; ``chunksize`` or ``iterator`` is
            given; an argument pandas refuses while reading (``usecols`` naming a column the
            file lacks, an integer ``dtype`` for a column with gaps), named with the file and
            pandas' error as its cause; or the table is refused as ``load_dataframe`` refuses
            one. Also a file whose bytes hold no table: a compressed file or archive opened
            as text, an archive inside an archive, a compressed file cut short or damaged, or
            NUL bytes where the text begins. Nothing changes then.
        MemoryError
            The table needs more memory than is free (8 bytes a value, twice while it is read),
            said as soon as the rows read show it, naming the file and the size.
        LookupError
            ``encoding`` names no encoding Python knows.
        TypeError
            More than one further positional argument, or the separator given twice.
        """
        return _loading.load_csv(self, data_path, *args, **kwargs)

    def load_spark(self, data_path):
        """Load a file, or a folder of part files, through a local Spark session, in Spark's
        default source format (Parquet, unless the session's ``spark.sql.sources.default``
        says otherwise).

        ``data_path`` is the path of that file or folder: a Spark DataFrame is loaded with
        ``load_dataframe(frame.toPandas())`` and a CSV file with ``load_csv``, and this says so;
        a local path that does not exist is refused before Spark starts.

        Parameters
        ----------
        data_path : str or path-like
            A Parquet file (or one of the session's default format), or a folder of part files.

        Returns
        -------
        None
            The table is loaded as ``load_dataframe`` loads one.
        """
        return _loading.load_spark(self, data_path)

    def load_dataframe(self, data):
        """Load a data frame or a 2-D array as the data set's table, starting afresh.

        The table's last column is the target, unless set otherwise with ``set_target`` (None
        leaves the data set without one); the task type follows the target's type (numerical:
        regression, categorical: classification). Every column is typed from its values
        ("numerical", "categorical", "mixed" or "date"; ``set_feature_type`` changes one).
        Column labels are kept as text and the index is dropped; array columns are named "X1"
        to "Xk". Whatever the data set held before (split, active rows and columns, protected
        and extra data) is replaced; a refused table leaves it as it was.

        Parameters
        ----------
        data : pandas.DataFrame or numpy.ndarray
            The table, one row per sample; an array must be two-dimensional.

        Returns
        -------
        None
            The table is the raw and the preprocessed data of the data set.

        Raises
        ------
        TypeError
            "No valid format detected for data (pd.DataFrame or np.ndarray)." for anything
            else (for a Spark DataFrame, with the way to collect it into pandas).
        ValueError
            An array that is not two-dimensional; a table without rows or columns ("The data
            is empty"); column labels given twice ("Duplicate column names in data", naming
            them); columns of pandas periods or intervals, named with the way to convert them.
        """
        return _loading.load_dataframe(self, data)

    def load_dataframe_train_test(self, train, test):
        """Load train and test tables stacked by rows (train first) and keep them as the split.

        Both hold the same columns (data frames match them by name, in any order); a column that
        only one of them holds is refused by name before anything changes, since its values would
        be missing in every row of the other split.

        Parameters
        ----------
        train, test : pandas.DataFrame or numpy.ndarray
            The two tables, both data frames or both two-dimensional arrays.

        Returns
        -------
        None
            The stacked table is loaded as ``load_dataframe`` loads one (its last column the
            target); train rows are 0 to len(train) - 1, test rows the ones after them.

        Raises
        ------
        ValueError
            A column that only one data frame holds (named), arrays of other column counts,
            tables of two types ("Train and Test data should be of the same type (pd.DataFrame
            or np.ndarray)."), a train table without rows, or a table that ``load_dataframe``
            refuses.
        TypeError
            A Spark DataFrame, with the way to collect it into pandas.
        """
        return _loading.load_dataframe_train_test(self, train, test)

    def to_df(self, raw_data=False):
        """The raw (``raw_data=True``) or preprocessed table, as a new frame of the caller's own: a
        copy of the stored table made on every call, so that every pandas operation works on it
        as on ``df.copy()`` (values written with ``loc``, ``iloc`` or ``at``, in-place ``fillna``
        or ``clip``, writes through ``.values``) and changes this frame alone, never the data
        set. The copy holds the table's size in memory: at a million rows of 24 numeric
        columns, 0.06 s and 170 MB (a ``df.copy()`` of the same table, which also merges its
        blocks, 0.15 s and 540 MB at its peak); a write afterwards costs what it costs on any
        frame. To change the data, edit the frame and load it
        (``ds.load_dataframe(df)``).

        Parameters
        ----------
        raw_data : bool, default=False
            The table as loaded, before the preprocessing steps, instead of after them.

        Returns
        -------
        pandas.DataFrame or None
            None before any load.
        """
        return _loading.to_df(self, raw_data)

    # ------------------------------------------------------------------ extra and protected data

    def _preprocess_data(self):
        return _extras._preprocess_data(self)

    def set_raw_extra_data(self, name, data):
        """Add a named extra split with the raw data's columns, then preprocess every extra split.

        Its date columns are read in the formats of the main table's (an entry that does not
        read in that format is a missing date, with a warning that names the column).

        Parameters
        ----------
        name : str
            The split's name, for the tests' ``dataset`` arguments.
        data : pandas.DataFrame or numpy.ndarray
            Rows with the raw data's columns (a data frame's in the same order).

        Returns
        -------
        None

        Raises
        ------
        ValueError
            "This name is already in use." (also for "main", "train" and "test"); no data
            loaded yet; "This data is inconsistent with the original data." for other columns;
            columns of pandas periods or intervals.
        TypeError
            "No valid format detected for data (pd.DataFrame or np.ndarray)."
        """
        return _extras.set_raw_extra_data(self, name, data)

    def set_protected_data(self, data):
        """Set the protected columns of the main data (one row per raw row), which the fairness
        tests' groups name.

        Parameters
        ----------
        data : pandas.DataFrame or numpy.ndarray
            One row per row of the table, in its order; array columns are named
            "Protected-X1" to "Protected-Xk".

        Returns
        -------
        None

        Raises
        ------
        ValueError
            No data loaded yet; "The number of rows in protected data is inconsistent with raw
            data."; a column name given twice.
        TypeError
            "No valid format detected for data (pd.DataFrame or np.ndarray)."
        """
        return _extras.set_protected_data(self, data)

    def set_protected_extra_data(self, name, data):
        """Set the protected columns of the extra split ``name``.

        Parameters
        ----------
        name : str
            An extra split's name.
        data : pandas.DataFrame or numpy.ndarray
            One row per row of that split.

        Returns
        -------
        None

        Raises
        ------
        ValueError
            "This group of data does not exist." for another name; "The number of rows in
            protected data is inconsistent with raw data."; a column name given twice.
        TypeError
            "No valid format detected for data (pd.DataFrame or np.ndarray)."
        """
        return _extras.set_protected_extra_data(self, name, data)

    def delete_extra_data(self, name):
        """Remove an extra split with its protected table; an unknown name changes nothing.

        Parameters
        ----------
        name : str
            The extra split's name.

        Returns
        -------
        None
        """
        return _extras.delete_extra_data(self, name)

    @property
    def __extra_data_colname(self):
        return _extras._extra_data_colname(self)

    def get_extra_data_list(self):
        """Names of the extra splits, in the order they were added."""
        return _extras.get_extra_data_list(self)

    def get_data_list(self):
        """Every split name the data set offers: "main", ("train", "test" once split), extras."""
        return _extras.get_data_list(self)

    # ------------------------------------------------------------------ tables and column metadata

    @property
    def name(self):
        """The data set's name (its registered name once registered)."""
        return self.__name

    def _stored(self, layer):
        return _columns._stored(self, layer)

    @property
    def raw_data(self):
        """The raw table, as ``to_df(raw_data=True)`` gives it: a new copy of the caller's own on
        every read (see ``to_df`` for what it costs)."""
        return _columns.raw_data(self)

    @property
    def data(self):
        """The preprocessed table, as ``to_df()`` gives it: a new copy of the caller's own on every
        read (see ``to_df`` for what it costs)."""
        return _columns.data(self)

    @property
    def raw_extra_data(self):
        """Extra split name -> its raw table: a new dictionary of new copies on every read, as
        ``to_df`` gives them."""
        return _columns.raw_extra_data(self)

    @property
    def extra_data(self):
        """Extra split name -> its preprocessed table: a new dictionary of new copies on every
        read, as ``to_df`` gives them."""
        return _columns.extra_data(self)

    @property
    def protected_data(self):
        """The protected columns of the main table, or None: a new copy of the caller's own on
        every read, as ``to_df`` gives it."""
        return _columns.protected_data(self)

    @property
    def protected_extra_data(self):
        """Extra split name -> its protected columns: a new dictionary of new copies on every
        read, as ``to_df`` gives them."""
        return _columns.protected_extra_data(self)

    @property
    def meta_info(self):
        """The column metadata record: each column's type, role and active flag."""
        return self.__meta_info

    @property
    def version(self):
        """The registered version this data set was loaded as, else None."""
        return self.__meta_info.version

    @property
    def _state_token(self):
        return _columns._state_token(self)

    @property
    def shape(self):
        """(rows, columns) of the preprocessed table."""
        return self.__data.shape

    @property
    def all_feature_names(self):
        """Names of every column of the table, in order, roles and inactive columns included."""
        return self.__meta_info.all_feature_names

    @property
    def all_feature_types(self):
        """Types of every column ("numerical", "categorical", "mixed" or "date"), as ``all_feature_names``."""
        return self.__meta_info.all_feature_types

    @property
    def protected_feature_names(self):
        """Names of the protected columns; empty while no protected data is set."""
        return _columns.protected_feature_names(self)

    @property
    def feature_indices(self):
        """Column positions of the features: the active columns that hold no role (target, weight, prediction)."""
        return self.__meta_info.feature_indices

    @property
    def feature_names(self):
        """Names of the features, the columns a model is trained on: active and holding no role."""
        return self.__meta_info.feature_names

    @property
    def feature_types(self):
        """Types of the features, as ``feature_names``."""
        return self.__meta_info.feature_types

    @property
    def feature_names_numerical(self):
        """Names of the numerical features."""
        return self.__meta_info.feature_names_numerical

    @property
    def feature_names_categorical(self):
        """Names of the categorical features."""
        return self.__meta_info.feature_names_categorical

    @property
    def feature_names_mixed(self):
        """Names of the features of numbers and text mixed."""
        return self.__meta_info.feature_names_mixed

    @property
    def n_features(self):
        """Number of features."""
        return _columns.n_features(self)

    @property
    def target_feature_index(self):
        """Column position of the target."""
        return self.__meta_info.target_feature_index

    @property
    def target_feature_name(self):
        """Name of the target column, else None."""
        return self.__meta_info.target_feature_name

    @property
    def target_feature_type(self):
        """Type of the target column ("numerical" or "categorical")."""
        return self.__meta_info.target_feature_type

    @property
    def sample_weight_index(self):
        """Column position of the sample weight, else None."""
        return self.__meta_info.sample_weight_index

    @property
    def sample_weight_name(self):
        """Name of the sample-weight column, else None."""
        return self.__meta_info.sample_weight_name

    @property
    def prediction_name(self):
        """Name of the column that holds a model's predictions, else None."""
        return self.__meta_info.prediction_name

    @property
    def prediction_proba_name(self):
        """Name of the column that holds a model's predicted probabilities, else None."""
        return self.__meta_info.prediction_proba_name

    @property
    def task_type(self):
        """The task, "Regression" or "Classification" (from the type of the target, or as set)."""
        return self.__meta_info.task_type

    def set_feature_type(self, feature, feature_type):
        """Change the feature type of one column.

        A column that holds values which are not numbers cannot become "numerical", nor one
        with values that are not dates "date": the error names a few of those values.

        Parameters
        ----------
        feature : str
            A column of the table.
        feature_type : str
            "numerical", "categorical", "mixed" or "date".
        """
        return _columns.set_feature_type(self, feature, feature_type)

    def _checked_columns(self, features, argument):
        return _columns._checked_columns(self, features, argument)

    def set_active_features(self, features=None):
        """Make the listed columns active and all others inactive (None: every column).

        Every name must be a column of the table, listed once; otherwise nothing changes.

        Parameters
        ----------
        features : str, list of str or None
            The columns to keep active (one name, or a list, tuple, set or array of names).

        Returns
        -------
        None
            ``feature_names`` then lists the active features (the target and role columns
            aside). A weight or prediction column listed here becomes a feature once it loses
            its role; one left out stays inactive then. The target, listed or not, is inactive
            once it loses the role (see ``set_target``).

        Raises
        ------
        ValueError
            A name that is no column ("Invalid feature name: ... is not a column of the
            table", listing its columns), or a name listed twice.
        TypeError
            ``features`` that is neither a name nor a list of names.
        """
        return _columns.set_active_features(self, features)

    def set_inactive_features(self, features=None):
        """Make the listed columns inactive and all others active (None: every column active).

        Every name must be a column of the table, listed once; otherwise nothing changes.

        Parameters
        ----------
        features : str, list of str or None
            The columns to switch off (one name, or a list, tuple, set or array of names).

        Returns
        -------
        None
            Inactive columns are left out of ``feature_names`` and of the models' input.

        Raises
        ------
        ValueError
            A name that is no column ("Invalid feature name: ... is not a column of the
            table", listing its columns), or a name listed twice.
        RuntimeError
            "Cannot set target feature as inactive features: 'y' is the target. Move the
            target first ..." (and so for the sample-weight column), naming the column.
        TypeError
            ``features`` that is neither a name nor a list of names.
        """
        return _columns.set_inactive_features(self, features)

    def set_target(self, feature):
        """Make ``feature`` the target (None removes it); the task type follows its type.

        The former target (also the last column of a loaded table, which loading made the
        target, and the target of a registered data set) becomes an inactive column, whatever
        it was before, so that an old label never becomes a model input; the move warns
        (``QuorlinWarning``), naming the column and the ``set_inactive_features`` call that
        makes it a feature and leaves every other column as it is.

        Parameters
        ----------
        feature : str or None
            A column of the table; a numerical one makes the task regression, a categorical
            one classification.

        Returns
        -------
        None

        Raises
        ------
        ValueError
            "Invalid feature name: ... is not a column of the table", listing its columns; or
            a column that already holds the sample weight, prediction or predicted
            probability, which is to be reset first; or a column of dates or without any
            value, which no model learns as its target. The target stays where it was.
        """
        return _columns.set_target(self, feature)

    def set_task_type(self, task_type):
        """Set the task: "Regression" or "Classification" (None only for a data set without a
        target). Any other value is refused with ``ValueError``, naming the accepted ones.

        Parameters
        ----------
        task_type : str or None
            "Regression" or "Classification".
        """
        return _columns.set_task_type(self, task_type)

    def set_sample_weight(self, feature):
        """Make ``feature`` the sample-weight column (None removes the role). A column of text is
        read as numbers when every value is one; a column with other text, or whose every value
        is 0, is refused by name, and nothing changes.

        Parameters
        ----------
        feature : str or None
            A column of the table.

        Returns
        -------
        None
            ``train_sample_weight`` and ``test_sample_weight`` then give the weights.

        Raises
        ------
        ValueError
            A name that is no column; a column that is not all numbers, or whose every value
            is 0 (named); a column that already holds the target, prediction or predicted
            probability.
        """
        return _columns.set_sample_weight(self, feature)

    def set_prediction(self, feature):
        """Make ``feature`` the column that holds a model's predictions (None removes the role).

        Parameters
        ----------
        feature : str or None
            A column of the table; it is no longer a feature.
        """
        return _columns.set_prediction(self, feature)

    def set_prediction_proba(self, feature):
        """Make ``feature`` the column that holds a model's predicted probabilities (None removes
        the role).

        Parameters
        ----------
        feature : str or None
            A column of the table; it is no longer a feature.
        """
        return _columns.set_prediction_proba(self, feature)

    # ------------------------------------------------------------------ active and inactive samples

    @property
    def active_sample_idx(self):
        """Active row positions of the whole data, ascending."""
        return _rows.active_sample_idx(self)

    @property
    def inactive_sample_idx(self):
        """Row positions of the whole data that are switched off."""
        return self.__meta_info.inactive_sample_idx

    @property
    def inactive_sample_idx_train(self):
        """Positions, among the train split's rows, of those switched off."""
        return self.__meta_info.inactive_sample_idx_train

    @property
    def inactive_sample_idx_test(self):
        """Positions, among the test split's rows, of those switched off."""
        return self.__meta_info.inactive_sample_idx_test

    def set_active_samples(self, dataset="main", sample_idx=None):
        """Keep the given rows of a split active and switch its other rows off.

        For "main" the rows are positions in the whole data (0 to n - 1; any other row is refused
        before anything changes, as it would switch off the rows meant to stay); for "train" and
        "test" they are positions within the stored split list.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="main"
            The split whose rows are chosen: "main" the whole table, "train" and "test" the
            rows of a split (``raw_train_idx``, ``raw_test_idx``).
        sample_idx : array-like of int or bool, or None
            For "main", row numbers of the table (0 to n - 1). For "train" and "test",
            positions in that split's list of rows, ``raw_train_idx`` or ``raw_test_idx``
            (position 0 is the split's first row, whatever its row number; negative ones count
            from the end), or a boolean mask of that list's length. None makes every row of
            the split active.

        Returns
        -------
        None
            ``active_sample_idx``, ``train_idx`` and ``test_idx`` then give the active rows.

        Raises
        ------
        ValueError
            "Invalid dataset name." for another ``dataset``.
        IndexError
            A row outside the table (for "main"), a position outside the split's list or a
            mask of another length (for "train" and "test"), or a split asked of a data set
            that is not split. Nothing changes.
        TypeError
            ``sample_idx`` holds values that are not whole numbers.
        """
        return _rows.set_active_samples(self, dataset, sample_idx)

    def set_inactive_samples(self, dataset="main", sample_idx=None):
        """Switch the given rows of a split off and every other row of it on.

        Rows are counted as in ``set_active_samples``; a row outside the table, or a position
        outside the split's list, is refused before anything changes. Inactive rows are left
        out of the split's active rows (``train_idx``, ``train_x``, ...).

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="main"
            The split whose rows are switched off: "main" the whole table, "train" and "test"
            the rows of a split (``raw_train_idx``, ``raw_test_idx``).
        sample_idx : array-like of int or bool, or None
            For "main", row numbers of the table (0 to n - 1). For "train" and "test",
            positions in that split's list of rows, ``raw_train_idx`` or ``raw_test_idx``:
            ``sample_idx=[0, 5]`` with ``dataset="train"`` switches off the rows
            ``raw_train_idx[0]`` and ``raw_train_idx[5]`` (negative positions count from the
            end; a boolean mask of the list's length marks the rows). None makes every row of
            the split active again.

        Returns
        -------
        None
            ``inactive_sample_idx`` (and ``_train``, ``_test``) then give the rows switched off.

        Raises
        ------
        ValueError
            "Invalid dataset name." for another ``dataset``.
        IndexError
            A row outside the table (for "main"), a position outside the split's list or a
            mask of another length (for "train" and "test"), or a split asked of a data set
            that is not split. Nothing changes.
        TypeError
            ``sample_idx`` holds values that are not whole numbers.
        """
        return _rows.set_inactive_samples(self, dataset, sample_idx)

    # ------------------------------------------------------------------ train/test split

    def set_random_split(self, test_ratio=0.2, shuffle=True, random_state=0):
        """Split the active rows of the whole data into train and test.

        ``test_ratio`` is the share of the active rows that go to test, a number strictly
        between 0 and 1; a ratio outside, or a table too small to give both splits a row,
        is refused before anything changes.

        ``shuffle`` (default True) draws the rows of each split at random; False keeps the
        table's order, the first rows going to train and the last to test (an out-of-time
        split of a table sorted by time). ``random_state`` is the seed of the draw, a whole
        number from 0 to 2**32 - 1 (default 0), so that the same seed gives the same split;
        with ``shuffle`` False it is still checked and has no effect. Both lists of rows are
        replaced.

        Parameters
        ----------
        test_ratio : float, default=0.2
            Share of the active rows that go to test, strictly between 0 and 1.
        shuffle : bool, default=True
            Draw the rows at random (else the first rows train, the last test).
        random_state : int, default=0
            Seed of the draw, from 0 to 2**32 - 1.

        Returns
        -------
        None
            ``train_idx``, ``test_idx``, ``train_x``, ``train_y``, ... then give the splits.

        Raises
        ------
        ValueError
            A ``test_ratio`` outside (0, 1), too few active rows to give each split a row, or a
            ``random_state`` that is not a whole number from 0 to 2**32 - 1. Nothing changes.
        """
        return _splits.set_random_split(self, test_ratio, shuffle, random_state)

    def set_train_idx(self, train_idx):
        """Store the train rows (array or list of row numbers) as given, order and repeats kept.

        Rows are positions 0 to n - 1 of the table's n rows; any other row is refused before
        anything is stored. Rows that the test split holds as well are stored with a warning
        that counts them, and so are rows given more than once.

        Parameters
        ----------
        train_idx : array-like of int
            Row numbers of the table.

        Returns
        -------
        None
            ``raw_train_idx`` then holds the rows as given, ``train_idx`` the active ones.

        Raises
        ------
        IndexError
            A row outside the table (the message gives its row count).
        TypeError
            Values that are not whole numbers.
        ValueError
            No data loaded yet; or no active train row (an empty list, or rows all inactive in
            the train split), since every model is fitted on them.
        """
        return _splits.set_train_idx(self, train_idx)

    def set_test_idx(self, test_idx):
        """Store the test rows (array or list of row numbers) as given, order and repeats kept.

        Rows are positions 0 to n - 1 of the table's n rows; any other row is refused before
        anything is stored. Rows that the train split holds as well are stored with a warning
        that counts them, and so are rows given more than once.

        Parameters
        ----------
        test_idx : array-like of int
            Row numbers of the table.

        Returns
        -------
        None
            ``raw_test_idx`` then holds the rows as given, ``test_idx`` the active ones.

        Raises
        ------
        IndexError
            A row outside the table (the message gives its row count).
        TypeError
            Values that are not whole numbers.
        ValueError
            No data loaded yet.
        """
        return _splits.set_test_idx(self, test_idx)

    # The last split list set on its own: (metadata record, "train_idx" or "test_idx", the train
    # and test lists after it), and the overlap warning held back for its half-set split.
    __split_setting = None

    __held_overlap = None

    def is_splitted(self):
        """Whether the data set holds train and test lists of rows (a bool).

        Raises
        ------
        ValueError
            No data loaded yet.
        """
        return _splits.is_splitted(self)

    @property
    def random_state(self):
        """Seed of the random split that produced the current split, else None."""
        return _splits.random_state(self)

    @property
    def raw_train_idx(self):
        """Rows of the train split as stored, inactive ones included (None while not split), in the
        order the split stored them (a random split's draw, a list set as given): the positions that
        ``set_inactive_samples("train", ...)`` takes count along it, not along ``train_y``."""
        return self.__meta_info.raw_train_idx

    @property
    def raw_test_idx(self):
        """Rows of the test split as stored, inactive ones included (None while not split), in the
        order the split stored them (a random split's draw, a list set as given): the positions that
        ``set_inactive_samples("test", ...)`` takes count along it, not along ``test_y``."""
        return self.__meta_info.raw_test_idx

    @property
    def main_idx(self):
        """Active row positions of the whole data, as ``active_sample_idx``."""
        return self.active_sample_idx

    @property
    def train_idx(self):
        """Active train rows, ascending (empty while the data set is not split)."""
        return _splits.train_idx(self)

    @property
    def test_idx(self):
        """Active test rows, ascending (empty while the data set is not split)."""
        return _splits.test_idx(self)

    @property
    def train_x(self):
        """Features of the active train rows, in the order of ``train_idx`` (None while not split)."""
        return _splits.train_x(self)

    @property
    def train_y(self):
        """Target of the active train rows, in the order of ``train_idx`` (None while not split)."""
        return _splits.train_y(self)

    @property
    def train_sample_weight(self):
        """Sample weights of the active train rows (None without a weight column or a split)."""
        return _splits.train_sample_weight(self)

    @property
    def test_x(self):
        """Features of the active test rows, in the order of ``test_idx`` (None while not split)."""
        return _splits.test_x(self)

    @property
    def test_y(self):
        """Target of the active test rows, in the order of ``test_idx`` (None while not split)."""
        return _splits.test_y(self)

    @property
    def test_sample_weight(self):
        """Sample weights of the active test rows (None without a weight column or a split)."""
        return _splits.test_sample_weight(self)

    # ------------------------------------------------------------------ data access

    @property
    def x(self):
        """Features of the active rows of the whole data."""
        return _access.x(self)

    def _typed_columns(self, dataset="main"):
        """Every column of ``get_data(dataset)``, each in a type of its own."""
        return _access.typed_columns(self, dataset)

    def _first_x_rows(self, count):
        """The first ``count`` rows of ``x`` (read without the others)."""
        return _access.first_x_rows(self, count)

    @property
    def y(self):
        """Target of the active rows of the whole data."""
        return _access.y(self)

    @property
    def sample_weight(self):
        """Sample weights of the active rows of the whole data (None without a weight column)."""
        return _access.sample_weight(self)

    def get_X_y_data(self, dataset="main"):
        """(X, y, sample weight) of the active rows of a split; None for an unknown name.

        Parameters
        ----------
        dataset : str, default="main"
            "main", "train", "test" or an extra split's name.

        Returns
        -------
        tuple or None
            Arrays of the active features, the target and the weights (None without a
            sample-weight column); each None for "train" and "test" while the data set is not
            split; None for a name the data set does not hold.
        """
        return _access.get_X_y_data(self, dataset)

    def get_active_sample_idx(self, dataset="main"):
        """Row numbers of the active rows of a split (all rows of an extra split).

        Parameters
        ----------
        dataset : str, default="main"
            "main", "train", "test" or an extra split's name.

        Returns
        -------
        numpy.ndarray of int64
            Ascending (empty for "train" and "test" while the data set is not split).

        Raises
        ------
        ValueError
            "dataset NAME not available." for another name.
        """
        return _access.get_active_sample_idx(self, dataset)

    def get_active_feature_idx(self):
        """Positions of the columns whose active flag is set (role columns included)."""
        return _access.get_active_feature_idx(self)

    # The formats of the main table's date columns, with the table and types they were read for.
    __date_formats = None

    def _with_dates(self, values, names):
        return _ds_dates._with_dates(self, values, names)

    def _dates_as_numbers(self, values, names, unit="ns", reader=None):
        return _ds_dates._dates_as_numbers(self, values, names, unit, reader)

    def get_data(self, dataset="main", active_sample=False, active_feature=False, columns=None):
        """Array of a split's preprocessed table with date and numerical columns converted.

        "train" and "test" give every row of the table unless ``active_sample`` is set.
        ``columns`` (positions among all columns, instead of ``active_feature``) gives only
        those columns, in that order, column by column in memory, with the values and the
        element type they have in the whole array; it is always a copy.

        Parameters
        ----------
        dataset : str, default="main"
            "main", "train", "test" or an extra split's name.
        active_sample : bool, default=False
            Only the split's active rows.
        active_feature : bool, default=False
            Only the features (the active columns that hold no role).
        columns : sequence of int, optional
            Positions among all columns, in the order wanted.

        Returns
        -------
        numpy.ndarray or None
            None for a name the data set does not hold.
        """
        return _access.get_data(self, dataset, active_sample, active_feature, columns)

    def get_raw_data(self, dataset="main"):
        """Array of a split's raw table (inactive rows included); None for an unknown name.

        Parameters
        ----------
        dataset : str, default="main"
            "main", "train", "test" or an extra split's name.

        Returns
        -------
        numpy.ndarray or None
            None also for "train" and "test" while the data set is not split.
        """
        return _access.get_raw_data(self, dataset)

    def get_protected_data(self, dataset="main"):
        """Array of the protected columns of the active rows of a split.

        Parameters
        ----------
        dataset : str, default="main"
            "main", "train", "test" or an extra split's name.

        Returns
        -------
        numpy.ndarray
            One row per active row of the split.

        Raises
        ------
        ValueError
            "No protected data is set for dataset NAME." with the way to set it, or an
            unknown split.
        """
        return _access.get_protected_data(self, dataset)

    # ------------------------------------------------------------------ tracking store: save, register

    def _init_mlflow_settings(self):
        return _store._init_mlflow_settings(self)

    def _get_mlflow_run_id_(self):
        return _store._get_mlflow_run_id_(self)

    def save(self, path_or_buf, run_id):
        """Write the tables next to the prefix ``path_or_buf`` and log them to a run.

        Each layer becomes a CSV file (as pandas' ``to_csv`` writes it, without the row
        labels); all of them also go into one archive that keeps their dtypes and exact
        values, which is what a load reads (the CSV files stay for readers of the text form
        and of older versions).  The archive's size and digest become a tag of the run,
        which a load checks the archive against.

        Parameters
        ----------
        path_or_buf : str
            The prefix of the files' paths.
        run_id : str
            The tracking store's run that the files are logged to.
        """
        return _store.save(self, path_or_buf, run_id)

    def save_meta_info(self, path_or_buf, run_id):
        """Write the metadata record as one-line ASCII JSON and log it to a run.

        Parameters
        ----------
        path_or_buf : str
            The file's path.
        run_id : str
            The tracking store's run that the file is logged to.
        """
        return _store.save_meta_info(self, path_or_buf, run_id)

    def register(self, name=None, description=None, tags=None, override=False):
        """Register the data set in the tracking store as a new version of ``name``.

        ``name`` defaults to the data set's name; it is used in file names, so it must not
        be empty, hold a path separator, "..", NUL or another control character, or be too
        long for a file name with its longest ending ("-protected-extra-data.csv"); and the
        dashboard's experiments link it, so it must not hold "," or ":" nor be "{}". Such a
        name is refused before anything is written (data sets stored under such names still
        load and delete).  The registration is all or nothing:
        its files are written first and the version becomes visible last, so a registration
        that stops at any point (even a killed process) lists nothing that cannot be loaded.
        Every registered model version trained on a data set of this name is deleted once the
        new version has been written, whichever experiment registered it (the models of the
        whole store, not only those of the data set's experiment), and a model with it when
        none of its versions is left, with the experiments' links to them; a ``QuorlinWarning``
        then names them, with their count and the experiments that registered them (those that
        linked them, "registered from no experiment" when none did).  A registration that fails
        removes the version it created and leaves those models and the data set's metadata as
        they were.  The whole registration holds the store's lock, so that registrations and
        deletions of other processes never interleave with it.  The files
        are staged in the store's folder ``staging``, in a folder named by the registering
        process; what a killed registration left there and in the store (the files of a run
        that never became a version) is removed by the next registration of any kind.

        Parameters
        ----------
        name : str, optional
            The registered name (default: the data set's name).
        description : str, optional
            Kept with the version.
        tags : dict, optional
            Further tags of the version, beside "splitted", "dataset" and "data_splits".
        override : bool, default=False
            Register a new version of a name already registered (else refused).

        Returns
        -------
        None
            ``load_registered_data(name)`` then loads the new version, and the data set is
            named by the registered name (``ds.name``), as the loaded one is.

        Raises
        ------
        ValueError
            A name that cannot name a file or that a link cannot hold ("Invalid register name
            ...", naming the character); a name already
            registered without ``override`` ("Register name is exist, set argument "override"
            to True to replace existing registered dataset: ...", with the name, its newest
            version and what ``override`` does); a name that belongs to a
            registered model; or text values that the stored files cannot encode. Nothing is
            registered then.
        """
        return _store.register(self, name, description, tags, override)

    # ------------------------------------------------------------------ tracking store: list, load, delete

    def list_registered_data(self, name=None):
        """Registered data sets (or, with a name, every version registered under it).

        Parameters
        ----------
        name : str, optional
            A registered name.

        Returns
        -------
        pandas.DataFrame
            One row per registered data set (or version); a name that is not registered gives
            an empty table, not an error.
        """
        return _stored.list_registered_data(self, name)

    def load_registered_data(self, name, version=None):
        """Replace the whole data set by a registered version (the latest when ``version`` is None).

        Everything is read and checked before the data set changes, so a failed load leaves
        it as it was.  The tables come from the registration's typed archive, with the values,
        dtypes and column order they had, once the archive matches the size and digest that
        its registration recorded: an archive that does not (another version's, altered,
        truncated) is refused with a ``ValueError`` that names the data set, the version and
        the file, and a missing one with a ``ValueError`` that says where it was looked for.
        The files are read from the home of the store that lists the version, wherever that
        home is now: a store moved or copied to another folder reads its own copies.  A registration made before the archive existed is read from
        its CSV files, floats to their last digit.  The preprocessing state is a pickled (dill) file, as may be
        a table of the archive, and unpickling runs code: load only from tracking stores that
        you trust.

        Parameters
        ----------
        name : str
            A registered name (``list_registered_data()`` lists them).
        version : int, optional
            The version (default: the latest).

        Returns
        -------
        None
            The data set holds the registered tables, roles, split and preprocessing, and is
            named ``name``.

        Raises
        ------
        ValueError
            "Cannot find registered dataset ..." for a name the store does not hold, "Cannot
            find registered dataset version ..." for a version it does not hold, an invalid
            name, or a damaged or missing stored copy (naming the data set, the version and the
            file).
        IndexError
            "The registered dataset ... has no version."
        """
        return _stored.load_registered_data(self, name, version)

    def delete_registered_data(self, name):
        """Delete a registered data set with all its versions, their runs and their files.

        A name that the store does not hold is refused with the ``ValueError`` "Cannot find
        registered dataset " that loading it gives.

        Parameters
        ----------
        name : str
            A registered name.

        Returns
        -------
        None

        Raises
        ------
        ValueError
            "Cannot find registered dataset NAME.", or an invalid name.
        """
        return _stored.delete_registered_data(self, name)

    def _deletion_steps(self, name):
        """The steps of ``delete_registered_data(name)``, for a caller that deletes more with it in
        one step (``delete_steps``), holding the store's lock; refused as that refuses."""
        return _stored.deletion_steps(self, name)

    def _new_data_set(self, **arguments):
        """A new data set of this class itself (not a subclass), to stage a load in."""
        return DataSetBase(**arguments)
