"""Custom adversarial random forest: a geometry scorer with its own mixed-type encoding.

Categorical columns get ordinal codes; each continuous column gets a mode index and
a mode-normalised value from a per-column Gaussian mixture. An extra-trees
discriminator learns real rows against rows drawn from independent per-column
marginals (plus a rarity-weighted resample of the real rows), and the real rows'
leaf occupancy scores how unusual a row is.
"""

import numpy as np
import pandas as pd
from sklearn.ensemble import ExtraTreesClassifier
from sklearn.metrics import roc_auc_score
from sklearn.mixture import GaussianMixture
from sklearn.preprocessing import OrdinalEncoder

from quorlin.testsuite.utils.amif._leaf_occupancy import leaf_tables, surprise_scores
from quorlin.testsuite.utils.amif.utils import ensure_dataframe, split_columns
from quorlin.utils._warning import QuorlinWarning, warn
from quorlin.utils._own_fits import own_fit

# Caps on the rows of one training round.
_BASELINE_ROWS = 8000
_RARITY_ROWS = 4000
_AUC_ROWS = 2000


class ModeNormalizer:
    """Mode index and mode-normalised value of one continuous column.

    The mixture is fitted on the column standardised by its own mean and spread, so that its
    fixed terms (the covariance floor of scikit-learn's mixture, the 1e-6 beside a mode's
    spread) weigh the same in any units: a column in thousandths or millionths is encoded as the
    same column in units.

    Parameters
    ----------
    n_components : int, default=3
        Components of the Gaussian mixture.
    random_state : int, default=0
        Seed of the mixture fit.
    """

    def __init__(self, n_components=3, random_state=0):
        self.n_components = n_components
        self.random_state = random_state
        self.gmm = None
        self.mu_ = 0.0
        self.sigma_ = 1.0
        self.center_ = 0.0
        self.scale_ = 1.0

    def _standardised(self, x):
        return (x - self.center_) / self.scale_

    @own_fit()
    def fit(self, x):
        """Fit the present values of the column ``x``; a column without spread or with fewer than
        3 distinct present values is single-mode. Missing values take no part."""
        x = np.asarray(x, dtype=float).reshape(-1, 1)
        x = x[np.isfinite(x[:, 0])]
        spread = np.nanstd(x) if x.size else 0.0
        self.center_ = float(np.mean(x)) if x.size else 0.0
        self.scale_ = float(spread) if spread > 0 else 1.0
        if spread == 0 or len(np.unique(x)) < 3:
            self.gmm = None
            self.mu_ = self.center_
            # The spread's own scale, so that the 1e-6 is relative to it.
            self.sigma_ = float(spread) + 1e-6 * self.scale_
        else:
            self.gmm = GaussianMixture(n_components=self.n_components,
                                       random_state=self.random_state).fit(self._standardised(x))
        return self

    def encode(self, x):
        """(beta, alpha): the mode index (int) and the value normalised by its mode (float) of each entry of ``x``.

        A missing entry has NaN for both (beta is then a float array), so that the
        discriminator's trees route it as a missing value.
        """
        x = np.asarray(x, dtype=float).reshape(-1, 1)
        missing = ~np.isfinite(x[:, 0])
        if self.gmm is None:
            beta, alpha = np.zeros(len(x), dtype=np.int64), (x[:, 0] - self.mu_) / self.sigma_
        else:
            z = self._standardised(x)
            beta = np.zeros(len(x), dtype=np.int64)
            alpha = np.full(len(x), np.nan)
            present = ~missing
            if present.any():
                beta[present] = np.argmax(self.gmm.predict_proba(z[present]), axis=1)
                mean = self.gmm.means_[beta[present], 0]
                variance = self.gmm.covariances_[beta[present], 0, 0]
                alpha[present] = (z[present, 0] - mean) / (np.sqrt(variance) + 1e-6)
        if missing.any():
            beta = beta.astype(float)
            beta[missing] = np.nan
            alpha[missing] = np.nan
        return beta, alpha

    def sample(self, rng, n):
        """``n`` values drawn from the fitted marginal, in the column's own units."""
        if self.gmm is None:
            return rng.normal(self.mu_, self.sigma_, size=n)
        component = rng.choice(len(self.gmm.weights_), size=n, p=self.gmm.weights_)
        z = rng.normal(self.gmm.means_[component, 0], np.sqrt(self.gmm.covariances_[component, 0, 0]) + 1e-6)
        return self.center_ + self.scale_ * z


class CARF:
    """Geometry scorer: how unusual a row is against the rows the scorer was fitted on.

    A row's score is the mean, over the discriminator's trees, of -ln of the share of
    fitted rows in the leaf the row reaches (about 27.63 for a leaf holding none).

    Parameters
    ----------
    n_estimators : int, default=200
        Trees of the discriminator.
    max_depth : int, default=12
        Depth limit of each tree.
    min_samples_leaf : int, default=20
        Smallest number of rows in a leaf.
    random_state : int, default=0
        Seed of the mixtures, the baseline and round generators and the forest.
    tbs_log_base : float, default=50.0
        Additive base inside the logarithm of the rarity weight.
    temperature : float, default=1.0
        Baseline category frequencies are raised to the power 1 / temperature.
    auc_stop : float, default=0.52
        The rounds end after the first round whose discriminator AUC is at most this.
    max_rounds : int, default=4
        Largest number of training rounds.
    leaf_keep_top_p : float, default=0.98
        Kept for configuration; fitting and scoring do not read it.
    """

    def __init__(self, n_estimators=200, max_depth=12, min_samples_leaf=20, random_state=0, tbs_log_base=50.0,
                 temperature=1.0, auc_stop=0.52, max_rounds=4, leaf_keep_top_p=0.98):
        self.n_estimators = n_estimators
        self.max_depth = max_depth
        self.min_samples_leaf = min_samples_leaf
        self.random_state = random_state
        self.tbs_log_base = tbs_log_base
        self.temperature = float(temperature)
        self.auc_stop = auc_stop
        self.max_rounds = max_rounds
        self.leaf_keep_top_p = leaf_keep_top_p
        self.cat_cols = []
        self.cont_cols = []
        self.encoder = None
        self.mode_norms = {}
        self.disc_ = None
        self.leaf_probs_ = {}
        self.metric_history = []

    @own_fit()
    def _fit_encoders(self, df):
        """Split the columns and fit the ordinal encoder and the per-column mode normalisers."""
        self.cat_cols, self.cont_cols = split_columns(df)
        if self.cat_cols:
            # Text form throughout, so a missing value is a category of its own.
            self.encoder = OrdinalEncoder(handle_unknown="use_encoded_value", unknown_value=-1)
            self.encoder.fit(df[self.cat_cols].astype(str))
        else:
            self.encoder = None
        self.mode_norms = {c: ModeNormalizer(n_components=3, random_state=self.random_state).fit(df[c].to_numpy())
                           for c in self.cont_cols}

    def _encode(self, df):
        """(encoded matrix, meta): ordinal codes, then (beta, alpha) per continuous column; meta maps
        each continuous column to its (beta, alpha)."""
        parts, meta = [], {}
        if self.cat_cols:
            parts.append(self.encoder.transform(df[self.cat_cols].astype(str)).astype(float))
        for c in self.cont_cols:
            beta, alpha = self.mode_norms[c].encode(df[c].to_numpy())
            meta[c] = (beta, alpha)
            parts += [beta[:, None].astype(float), alpha[:, None]]
        if not parts:
            return np.empty((len(df), 0)), meta
        return np.hstack(parts), meta

    def _baseline_sample(self, df, n):
        """``n`` rows drawn from independent per-column marginals of ``df`` (cat_cols, then cont_cols).

        A continuous column's rows are missing with the share of missing values it has in ``df``.
        """
        rng = np.random.default_rng(self.random_state)
        columns = {}
        for c in self.cat_cols:
            values, counts = np.unique(df[c].astype(str).to_numpy(), return_counts=True)
            p = (counts / counts.sum()) ** (1.0 / self.temperature)
            columns[c] = rng.choice(values, size=n, replace=True, p=p / p.sum())
        for c in self.cont_cols:
            columns[c] = self.mode_norms[c].sample(rng, n)
            missing_share = float(np.mean(~np.isfinite(np.asarray(df[c], dtype=float)))) if len(df) else 0.0
            if missing_share > 0:
                # Missing as often as in the real column, or missingness alone would tell the rows apart.
                columns[c] = np.where(rng.random(n) < missing_share, np.nan, columns[c])
        return pd.DataFrame(columns, columns=list(self.cat_cols) + list(self.cont_cols))

    def _rarity_weights(self, df):
        """Per real row, the sum over categorical columns of ln(tbs_log_base + 1 / frequency), normalised."""
        w = np.zeros(len(df))
        for c in self.cat_cols:
            text = df[c].astype(str)
            frequency = text.map(text.value_counts(normalize=True)).to_numpy(dtype=float)
            w += np.log(self.tbs_log_base + 1.0 / np.maximum(frequency, 1e-12))
        return w / w.sum()

    def _round_auc(self, round_id, y, proba_of_real):
        try:
            return float(roc_auc_score(y, proba_of_real()))
        except Exception as error:  # noqa: BLE001 - any failure of the stopping metric is reported the same way
            warn("CARF could not compute the discriminator AUC of round " + str(round_id) + " ("
                 + type(error).__name__ + ": " + str(error) + "); it counts as 0.5.", QuorlinWarning,
                 stacklevel=3)
            return 0.5

    @own_fit()
    def fit(self, df, progress=None):
        """Fit the encoders and train the discriminator for up to ``max_rounds`` rounds; returns the scorer.

        ``df`` is a data frame, or anything `ensure_dataframe` turns into one. A round whose
        AUC cannot be computed warns and counts its AUC as 0.5. ``progress``, when given, is
        called without arguments after each round.
        """
        df = ensure_dataframe(df)
        self._fit_encoders(df)
        X_real, _ = self._encode(df)
        N = len(df)
        rng = np.random.default_rng(self.random_state)
        self.metric_history = []
        self.leaf_probs_ = {}
        for round_id in range(self.max_rounds):
            X_syn, _ = self._encode(self._baseline_sample(df, min(N, _BASELINE_ROWS)))
            if self.cat_cols:
                idx = rng.choice(N, size=min(N, _RARITY_ROWS), replace=True, p=self._rarity_weights(df))
                X_plus = np.vstack([X_syn, X_real[idx]])
            else:
                X_plus = X_syn
            X_train = np.vstack([X_real, X_plus])
            y_train = np.concatenate([np.ones(N, dtype=int), np.zeros(len(X_plus), dtype=int)])
            self.disc_ = ExtraTreesClassifier(n_estimators=self.n_estimators, max_depth=self.max_depth,
                                              min_samples_leaf=self.min_samples_leaf, criterion="entropy",
                                              random_state=self.random_state, n_jobs=-1).fit(X_train, y_train)
            m = min(len(X_train), _AUC_ROWS)
            idx_all = rng.choice(len(X_train), size=m, replace=False)
            disc = self.disc_
            auc = self._round_auc(round_id, y_train[idx_all],
                                  lambda: disc.predict_proba(X_train[idx_all])[:, list(disc.classes_).index(1)])
            self.metric_history.append({"round": round_id, "auc": auc})
            self._compute_leaf_probs(X_real)
            if progress is not None:
                progress()
            if auc <= self.auc_stop:
                break
        return self

    def _compute_leaf_probs(self, X):
        """Rebuild ``leaf_probs_`` from the leaves of the rows of ``X`` in the discriminator's trees."""
        self.leaf_probs_ = leaf_tables(self.disc_.estimators_, X)

    def score_points(self, X):
        """Score of every row of the encoded matrix ``X``, in row order.

        Raises
        ------
        RuntimeError
            "Fit CARF before scoring." when no round has been fitted.
        """
        if self.disc_ is None or not self.leaf_probs_:
            raise RuntimeError("Fit CARF before scoring.")
        return surprise_scores(self.disc_.estimators_, self.leaf_probs_, X)

    def score_dataframe(self, df):
        """Score of every row of ``df``, a data frame holding every fitted column under its fitted name."""
        return self.score_points(self._encode(df)[0])
