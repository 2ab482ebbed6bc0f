"""Geometry score of rows from the leaf occupancy of an adversarial random forest (arfpy's algorithm)."""
import pandas as pd

from quorlin.testsuite.utils.amif._adversarial_forest import AdversarialForest
from quorlin.testsuite.utils.amif._leaf_occupancy import FittingRowScores, leaf_tables, surprise_scores
from quorlin.utils._own_fits import own_fit


class ARFScorer:
    """Score how unusual rows are against the rows an adversarial random forest was fitted on.

    A row's score is the mean, over the forest's trees, of -ln of the share of fitting
    rows in the leaf the row reaches: 0 for a leaf holding every fitting row, up to
    -ln(1e-12) = 27.63 for a leaf holding none.

    Parameters
    ----------
    num_trees : int, default=30
        Trees of the adversarial random forest.
    max_iters : int, default=10
        Largest number of adversarial training iterations.
    delta : float, default=0
        Convergence tolerance on the out-of-bag accuracy minus 0.5.
    min_node_size : int, default=5
        Smallest number of rows in a leaf.
    early_stop : bool, default=True
        Stop training when the accuracy stops improving.
    verbose : bool, default=False
        Print the forest's training progress.
    random_state : int, RandomState or None, default=0
        Seed of the forests' random-forest classifiers and of the synthetic rows they are
        trained against; a ``RandomState`` gives one draw for the rows and is handed on to
        the forests. NumPy's process-wide generator is not touched. None leaves both
        unseeded.
    """

    def __init__(self, num_trees=30, max_iters=10, delta=0, min_node_size=5, early_stop=True, verbose=False,
                 random_state=0):
        self.num_trees = num_trees
        self.max_iters = max_iters
        self.delta = delta
        self.min_node_size = min_node_size
        self.early_stop = early_stop
        self.verbose = verbose
        self.random_state = random_state
        self.model_ = None
        self.leaf_probs_ = {}

    @own_fit()
    def fit(self, df, progress=None):
        """Train the adversarial forest on ``df`` and record its leaf occupancy; returns the scorer.

        ``df`` is a data frame; anything else is wrapped into one (columns 0, 1, ...).
        ``progress``, when given, is called without arguments after each of the forest's
        training rounds (at most ``max_iters + 1``).
        """
        if not isinstance(df, pd.DataFrame):
            df = pd.DataFrame(df)
        model = AdversarialForest(num_trees=self.num_trees, max_iters=self.max_iters, delta=self.delta,
                                  min_node_size=self.min_node_size, early_stop=self.early_stop, verbose=self.verbose,
                                  random_state=self.random_state).fit(df, progress=progress)
        self.model_ = model
        self._compute_leaf_probs()
        return self

    @own_fit()
    def fit_score_rows(self, df, progress=None):
        """Train the adversarial forest on ``df`` and return the geometry score of each of its rows,
        as ``fit(df)`` then ``score_dataframe(df)`` give them, without keeping the forest.

        The forest holds only what routing rows needs, a frame that needs no encoding is not
        copied, and each tree's leaf shares and the rows' scores are taken from the walks that
        prune it (only the rows of a pruned leaf walk on): a fraction of the memory and of the
        walks of a fitted scorer (whose leaf tables alone hold a Python number per leaf). The scorer is left as it was (``model_`` and ``leaf_probs_``
        unchanged). ``progress`` as for `fit`.

        Returns
        -------
        numpy.ndarray
            One float per row of ``df``, in row order.
        """
        if not isinstance(df, pd.DataFrame):
            df = pd.DataFrame(df)
        # The pruning walks the fitting rows through every tree: their scores come from those walks.
        scores = FittingRowScores(len(df))
        AdversarialForest(num_trees=self.num_trees, max_iters=self.max_iters, delta=self.delta,
                          min_node_size=self.min_node_size, early_stop=self.early_stop, verbose=self.verbose,
                          random_state=self.random_state, walk_only=True).fit(df, progress=progress,
                                                                                pruned_leaves=scores.add)
        return scores.mean()

    def _compute_leaf_probs(self):
        """Rebuild ``leaf_probs_`` in place from the forest's encoded fitting rows."""
        self.leaf_probs_.clear()
        self.leaf_probs_.update(leaf_tables(self.model_.clf.estimators_, self.model_.x_real.values))

    def _encode_like_arf(self, df):
        """Numeric array of ``df`` encoded as the forest encoded its fitting rows (``df`` is not changed)."""
        model = self.model_
        out = df.copy()
        for label in out.columns:
            if model.object_cols[label]:
                out[label] = out[label].astype("category")
            if model.factor_cols[label]:
                if label in model.levels:
                    # Values outside the stored levels become missing and so code as -1.
                    column = pd.Categorical(out[label], categories=model.levels[label])
                else:
                    column = pd.Categorical(out[label])
                out[label] = column.codes
        return out.values

    def _score_points(self, X):
        """Scores of encoded rows ``X`` (two-dimensional array), one per row."""
        return surprise_scores(self.model_.clf.estimators_, self.leaf_probs_, X)

    def score_dataframe(self, df):
        """Geometry score of every row of ``df`` (the fitting frame's columns; a frame holding
        exactly those columns in another order is read by column name).

        Returns
        -------
        numpy.ndarray
            One float per row, in row order; higher for rows where fewer fitting rows lie.

        Raises
        ------
        RuntimeError
            "Fit ARFScorer before scoring." when the scorer is not fitted.
        """
        if self.model_ is None or not self.leaf_probs_:
            raise RuntimeError("Fit ARFScorer before scoring.")
        if not isinstance(df, pd.DataFrame):
            df = pd.DataFrame(df)
        fitted = list(self.model_.x_real.columns)
        if list(df.columns) != fitted and len(df.columns) == len(fitted) and set(df.columns) == set(fitted):
            df = df[fitted]  # the trees read the columns by position
        return self._score_points(self._encode_like_arf(df))
