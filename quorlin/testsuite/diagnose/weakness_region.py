"""Weakness regions: the cells of a geometry-by-information grid where a model scores worst."""

import warnings

import numpy as np
import pandas as pd
from scipy.spatial.distance import jensenshannon
from sklearn.metrics import confusion_matrix
from quorlin.utils._progress import progress_bar

import lumaplot as mc
from quorlin.testsuite.base import TestBase
from quorlin.testsuite.utils import slicing_utils as _su
from quorlin.testsuite.utils._prediction_cache import SplitPredictions
from quorlin.data._splits import get_split, kept_rows, scored_split, split_rows
from quorlin.testsuite.utils.amif.arf_scorer import ARFScorer
from quorlin.testsuite.utils.amif.carf import CARF
from quorlin.testsuite.utils.amif.rf_mi import RFMIClassifier, RFMIRegressor
from quorlin.testsuite.utils.amif.utils import quantile_bins
from quorlin.testsuite.utils.metric_utils import get_label_predict, get_scorer_funcs
from quorlin.utils.arg_valid import check_bins, check_count, check_share
from quorlin.utils.constants import CLASSIFICATION, REGRESSION
from quorlin.utils.results import ValidationResult
from quorlin.utils._warning import QuorlinWarning, warn
from quorlin.utils._own_fits import own_fit

_GRID_SPLITS = ("main", "train", "test")


# The steps of a run, as its progress bar names them.
_STAGES = ("geometry scores", "information scores", "region grid", "charts")


def _stage_ends(geometry, information):
    """Where each step ends on the progress bar: the two score steps count one unit per forest
    they fit (the adversarial forest's rounds, the information scorer's folds), so that the bar
    moves while they work; the last two steps count one each."""
    forests = geometry.max_iters + 1 if isinstance(geometry, ARFScorer) else geometry.max_rounds
    return np.cumsum([max(1, forests), max(1, information.n_splits), 1, 1]).tolist()


def _ticker(progress, end):
    """A callable that moves the bar one unit, never past ``end``."""
    def tick():
        if progress.n < end:
            progress.update(1)
    return tick


def _advance(progress, end, stage):
    """Move the bar to the end of the finished step and name the next."""
    progress.update(end - progress.n)
    progress.set_postfix_str(_STAGES[stage])


def _as_numbers(dataset, X, names):
    """``X`` as the score forests and the feature ranking read it: numbers, a date as its days
    since 1970 in UTC (a missing date NaN), as a model reading a date as its day number takes
    them; a feature of text is refused by name (the information forests read numbers only).
    Days, not nanoseconds: a row halfway between two others in days is halfway in float32 too,
    where nanoseconds rounded to float32 would send it to another side of a cut."""
    return dataset._dates_as_numbers(X, names, unit="D", reader="diagnose_weakness_region")


def _from_zero(numbers, dtype):
    """``numbers`` as ``dtype``, each column less its least finite value and over its range.

    Trees split on the order of a column's values, so neither changes any of their splits; in
    float32 a column far from zero (a day number plus 1e9) would keep only a few digits, and rows
    apart would become ties. Over its range, a column rounds to the same float32 values in any
    units (days, seconds, a date), so that no row halfway between two others falls to another
    side of a cut in other units.
    """
    X = np.asarray(numbers)
    if X.dtype.kind == "b":
        X = X.astype(np.uint8)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # a column of missing values only
        origin = np.nanmin(X, axis=0).astype(np.float64) if X.shape[0] else np.zeros(X.shape[1])
        largest = np.nanmax(X, axis=0).astype(np.float64) if X.shape[0] else np.zeros(X.shape[1])
    for j in np.flatnonzero(~np.isfinite(origin) | ~np.isfinite(largest)):
        column = X[:, j].astype(np.float64, copy=False)
        finite = np.isfinite(column)
        origin[j], largest[j] = (column[finite].min(), column[finite].max()) if finite.any() else (0.0, 0.0)
    span = largest - origin
    span[~(np.isfinite(span) & (span > 0))] = 1.0
    # Row-major, as the forests read their rows: a table in column order would be copied whole for them.
    moved = np.empty(X.shape, dtype=dtype)
    step = 1 << 14
    for start in range(0, X.shape[0], step):
        # Taken in float64, a block of rows at a time (no float64 copy of the whole table, and the
        # rows read in order rather than a column at a time), then rounded once.
        block = np.subtract(X[start:start + step], origin, dtype=np.float64)
        np.divide(block, span, out=block)
        moved[start:start + step] = block
    return moved


def _titled(fig, x_name, y_name, title, precision=None, legend=False):
    fig.set_xaxis(axis_name=x_name)
    fig.set_yaxis(axis_name=y_name)
    if precision is not None:
        fig.set_tooltip(precision=precision)
    fig.set_title(title)
    if legend:
        fig.set_legend()
    return fig.render()


def _grid_heatmap(matrix, labels, title, precision):
    fig = mc.heatmap(data=matrix.T, row_names=labels, col_names=labels)
    return _titled(fig, "MI Bin", "Geometry Bin", title, precision)


def _ranking_chart(names, values, x_name, title):
    fig = mc.barplot(x=list(names)[::-1], y=list(values)[::-1], orient="horizontal")
    return _titled(fig, x_name, "Feature", title, 4)


def _distribution_chart(first, second, first_label, second_label, x_name, title):
    first, second = np.asarray(first, dtype=float), np.asarray(second, dtype=float)
    # The labels as one array of texts (a list of a million texts took longer than the chart).
    labels = np.repeat(np.array([first_label, second_label]), [len(first), len(second)])
    fig = mc.histplot(x=np.concatenate([first, second]), label=labels, bins=30, stat="density", multiple="layer")
    return _titled(fig, x_name, "Density", title, legend=True)


def _bin_shares(weak_vals, rest_vals, n_bins):
    """Share of the weak and of the rest values in each of ``n_bins`` equal-width bins over the
    present values of both, then, when any value is missing, the share of missing values.

    The bins are cut on each value's place between the smallest and the largest present value
    ((v - lo) / (hi - lo)), and shares of rows are compared, not densities: a feature in other
    units (scaled, shifted, a date against its day number) gives the same shares. Equal present
    values (or none) fall in one bin.
    """
    both = np.concatenate([weak_vals, rest_vals])
    present = np.isfinite(both)
    lo, hi = (both[present].min(), both[present].max()) if present.any() else (0.0, 0.0)
    shares = []
    for values in (weak_vals, rest_vals):
        kept = values[np.isfinite(values)]
        places = (kept - lo) / (hi - lo) if hi > lo else np.zeros(len(kept))
        counts = np.histogram(places, bins=n_bins, range=(0.0, 1.0))[0]
        if not present.all():
            counts = np.append(counts, len(values) - len(kept))
        shares.append(counts / len(values))
    return shares


def _confusion_chart(y_true, y_pred, class_labels, class_names, title):
    matrix = confusion_matrix(y_true, y_pred, labels=class_labels)
    fig = mc.heatmap(data=matrix.T, show_label=True, row_names=class_names, col_names=class_names)
    return _titled(fig, "Predicted Label", "True Label", title, 0)


class WeaknessRegion(TestBase):
    """Regions of the data, found without choosing a feature, where the model performs poorly."""

    # The regions are cut into a number of bins (no given edges).
    argument_domains = {"bins": lambda value, name: check_bins(value, name, edges=False)}

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "diagnose_weakness_region"
        self.name = "Weakness Region"

    @staticmethod
    def _rank_features_by_js(X, feature_names, weak_mask, rest_mask, top_n):
        """Rank features by Jensen-Shannon divergence between weak and rest distributions.

        Each distribution is the share of its rows in every one of the equal-width value
        bins, which span the present values of both: so the distance does not depend on the
        feature's units. A feature whose compared rows hold missing values gets one more bin,
        "missing", in both distributions, so that a feature missing more often in the weak
        rows ranks higher.

        Returns
        -------
        list of (str, float)
            At most ``top_n`` pairs (feature name, Jensen-Shannon distance), largest
            first, equal distances in column order; empty when either mask selects no row.
        """
        weak_mask, rest_mask = np.asarray(weak_mask, dtype=bool), np.asarray(rest_mask, dtype=bool)
        if weak_mask.sum() == 0 or rest_mask.sum() == 0:
            return []
        eps = 1e-10
        ranking = []
        # The compared rows are taken once, not each feature's column of every row.
        weak_rows, rest_rows = np.asarray(X)[weak_mask], np.asarray(X)[rest_mask]
        for fidx, fname in enumerate(feature_names):
            weak_vals = np.asarray(weak_rows[:, fidx], dtype=float)
            rest_vals = np.asarray(rest_rows[:, fidx], dtype=float)
            n_bins = min(50, max(10, int(np.sqrt(len(weak_vals) + len(rest_vals)))))
            p_weak, p_rest = (shares + eps for shares in _bin_shares(weak_vals, rest_vals, n_bins))
            distance = jensenshannon(p_weak / p_weak.sum(), p_rest / p_rest.sum())
            ranking.append((fname, float(distance)))
        ranking.sort(key=lambda pair: pair[1], reverse=True)  # stable: ties keep column order
        return ranking[:top_n]

    def _split_mask(self, split, n_rows, argument):
        """Rows of the "main" arrays (the active samples) that belong to ``split``.

        The split's row numbers index the whole data; the "main" arrays hold only its
        active rows, so the numbers are matched against those rows, not used as positions.
        """
        if split not in _GRID_SPLITS:
            raise ValueError(argument + " must be 'main', 'train' or 'test', got " + repr(split) + ".")
        if split == "main":
            return np.ones(n_rows, dtype=bool)
        rows = self.dataset.train_idx if split == "train" else self.dataset.test_idx
        return np.isin(np.asarray(self.dataset.main_idx), np.asarray(rows))

    def _grid(self, cells, masks, n_cells, y, prediction, metric, score_func, min_count):
        """Counts of every cell (all rows, then per mask) and the metric of each mask's cells, in one pass.

        Returns
        -------
        tuple
            (count of all rows per cell, [metric per cell for each mask]); a cell with
            fewer than ``min_count`` rows of a mask has NaN there.
        """
        codes = np.vstack([cells] + [np.where(mask, cells, -1) for mask in masks])
        scorer = _su._SegmentScorer(metric, score_func, y, prediction)
        native = scorer.native_targets
        groups, sums = _su._group_codes(codes, [n_cells] * codes.shape[0], None if native is None else native[1][0])
        counts = [np.diff(starts) for _, _, starts in groups]
        heats = []
        for row in range(1, codes.shape[0]):
            heat = np.full(n_cells, np.nan)
            scored = np.flatnonzero(counts[row] >= min_count)
            if native is not None:
                heat[scored] = _su.scores_from_sums(native[0], sums[row])[scored]
            else:
                rows_of = groups[row][1]
                heat[scored] = [score_func(y=y[rows_of[c]], prediction=prediction[rows_of[c]]) for c in scored]
            heats.append(heat)
        return counts[0], heats

    @own_fit()
    def run(self, train_dataset="train", test_dataset="test", metric=None, geometry_method="arf", bins=10,
            weak_fraction=0.2, top_n_features=10, min_count=20, geometry_n_estimators=120, geometry_max_depth=12,
            geometry_min_samples_leaf=20, geometry_num_trees=30, geometry_max_iters=10, mi_n_estimators=200,
            mi_max_depth=0, mi_min_samples_leaf=10, mi_n_splits=5, random_state=0):
        """Diagnose model weakness regions using AMIF (Adversarial Mutual Information Forest).

        Every sample gets a geometry score (how unusual it is, from an adversarial
        random forest) and an information score (the target information on its paths
        through cross-fitted random forests); both are cut into quantile bins, giving
        a ``bins`` x ``bins`` grid of regions. The model's metric is computed in every
        region on the train and the test samples; the worst ``weak_fraction`` of the
        test regions are weak, and the features are ranked by the Jensen-Shannon
        distance between their distributions in the weak test samples and the others.

        Parameters
        ----------
        train_dataset : {"main", "train", "test"}, default="train"
            The split whose samples give the train performance of each region.
        test_dataset : {"main", "train", "test"}, default="test"
            The split whose samples give the test performance and the weak regions.
        metric : str, default=None
            A metric name; None gives "MSE" for regression and "ACC" otherwise.
        geometry_method : {"arf", "carf"}, default="arf"
            Geometry scorer: the adversarial random forest as the arfpy package
            trains it, or the system's own.
        bins : int, default=10
            Quantile bins on each axis of the grid.
        weak_fraction : float, default=0.2
            Share of the test regions, by metric, counted as weak.
        top_n_features : int, default=10
            Features shown in the Jensen-Shannon and information rankings.
        min_count : int, default=20
            Fewest samples of a split a region needs for its metric on that split.
        geometry_n_estimators : int, default=120
            Trees of the "carf" scorer.
        geometry_max_depth : int, default=12
            Tree depth of the "carf" scorer.
        geometry_min_samples_leaf : int, default=20
            Samples per leaf of the "carf" scorer.
        geometry_num_trees : int, default=30
            Trees of the "arf" scorer.
        geometry_max_iters : int, default=10
            Adversarial iterations of the "arf" scorer.
        mi_n_estimators : int, default=200
            Trees of the information scorer.
        mi_max_depth : int, default=0
            Tree depth of the information scorer; 0 means no limit.
        mi_min_samples_leaf : int, default=10
            Samples per leaf of the information scorer.
        mi_n_splits : int, default=5
            Cross-fitting folds of the information scorer.
        random_state : int, default=0
            Seed of both scorers.

        Returns
        -------
        ValidationResult
            - key: "diagnose_weakness_region"
            - value: "geometry_scores", "mi_scores", "g_bins", "m_bins", "train_heat",
              "test_heat", "count_heat", "weak_bins", "weak_sample_mask",
              "js_ranking", "mi_feature_importances", "metric", "score_sign",
              "cutoff", "n_weak_samples", "n_total_samples"
            - table: one row per populated region ("Geometry Bin", "MI Bin", the
              metric on train and test, "Sample Count", "Is Weak"), worst first and
              regions without a test metric last
            - options: region heat maps, score distributions, the two feature
              rankings, the distributions of the top-ranked features and, for
              classification, confusion matrices

        Notes
        -----
        Missing feature values keep their rows in the grid: the forests of both scorers
        route them as scikit-learn's trees do, the Jensen-Shannon ranking counts them in a
        "missing" bin of their own, and the feature distribution charts draw the present
        values only.
        """
        inputs = {"train_dataset": train_dataset, "test_dataset": test_dataset, "metric": metric,
                  "geometry_method": geometry_method, "bins": bins, "weak_fraction": weak_fraction,
                  "top_n_features": top_n_features, "min_count": min_count,
                  "geometry_n_estimators": geometry_n_estimators, "geometry_max_depth": geometry_max_depth,
                  "geometry_min_samples_leaf": geometry_min_samples_leaf, "geometry_num_trees": geometry_num_trees,
                  "geometry_max_iters": geometry_max_iters, "mi_n_estimators": mi_n_estimators,
                  "mi_max_depth": mi_max_depth, "mi_min_samples_leaf": mi_min_samples_leaf,
                  "mi_n_splits": mi_n_splits, "random_state": random_state}
        check_bins(bins, edges=False, rows=split_rows(self.dataset, "main"), split="main")
        check_share(weak_fraction, "weak_fraction", ", the share of the test regions counted as weak")
        check_count(min_count, "min_count", " (the fewest rows of a split a region needs for its metric)")
        check_count(top_n_features, "top_n_features", " (the features whose distributions are charted)")
        if geometry_method == "carf":
            for name, value in (("geometry_n_estimators", geometry_n_estimators),
                                ("geometry_max_depth", geometry_max_depth),
                                ("geometry_min_samples_leaf", geometry_min_samples_leaf)):
                check_count(value, name, ' (of the geometry forest of geometry_method="carf")')
        elif geometry_method == "arf":
            for name, value in (("geometry_num_trees", geometry_num_trees), ("geometry_max_iters", geometry_max_iters)):
                check_count(value, name, ' (of the geometry scorer of geometry_method="arf")')
        check_count(mi_n_estimators, "mi_n_estimators", " (the trees of the mutual-information forest)")
        check_count(mi_min_samples_leaf, "mi_min_samples_leaf", " (the fewest rows of a leaf of that forest)")
        check_count(mi_max_depth, "mi_max_depth", " (0 for no depth limit)", least=0)
        check_count(mi_n_splits, "mi_n_splits", " (the folds that cross-fit that forest)", least=2)
        mi_max_depth_actual = None if mi_max_depth == 0 else mi_max_depth
        task = self.dataset.task_type
        if metric is None:
            metric = "MSE" if task == REGRESSION else "ACC"

        main_X, main_y, _, kept = scored_split(self.dataset, "main", self.model)
        feature_names = list(self.dataset.feature_names)
        # Refused by name before any forest is grown (scikit-learn's check would name no column).
        _su.refuse_infinite_columns(main_X, feature_names, self.dataset.feature_types, None, None, "main",
                                    cut="the weakness region's ranking cuts",
                                    missing="which the weakness region keeps in its grid")
        n = len(self.dataset.main_idx)
        train_mask = kept_rows(self._split_mask(train_dataset, n, "train_dataset"), kept)
        test_mask = kept_rows(self._split_mask(test_dataset, n, "test_dataset"), kept)
        # The rows as numbers first: a feature the forests cannot read is refused before the model is asked.
        numbers = _as_numbers(self.dataset, main_X, feature_names)
        model = SplitPredictions(self.model).on("main", main_X)
        score_sign, score_func, predict_func = get_scorer_funcs(model, metric)
        main_preds = np.ravel(predict_func(main_X))
        # The labels the confusion matrices compare, taken while the kept predictions are at hand.
        predicted = np.ravel(get_label_predict(model)(main_X)) if task == CLASSIFICATION else None
        if geometry_method == "arf":
            geometry = ARFScorer(num_trees=geometry_num_trees, max_iters=geometry_max_iters, random_state=random_state)
        elif geometry_method == "carf":
            geometry = CARF(n_estimators=geometry_n_estimators, max_depth=geometry_max_depth,
                            min_samples_leaf=geometry_min_samples_leaf, random_state=random_state)
        else:
            raise ValueError("geometry_method must be 'arf' or 'carf', got '" + str(geometry_method) + "'")
        information_class = RFMIClassifier if task == CLASSIFICATION else RFMIRegressor
        information = information_class(n_estimators=mi_n_estimators, max_depth=mi_max_depth_actual,
                                        min_samples_leaf=mi_min_samples_leaf, n_splits=mi_n_splits,
                                        random_state=random_state)
        # The forests of the "arf" scores read the rows in float32: they are given a float32 copy, and
        # the float64 rows are let go while those forests grow and read again for the rankings and
        # charts (the "carf" scorer computes on the rows as they are). Every forest gets the columns
        # moved to start at zero over their ranges, so that a feature far from zero keeps its
        # resolution in float32 and a feature's units change none of its values.
        forest_rows = numbers
        numeric = np.asarray(numbers).dtype.kind in "fiub"
        released = isinstance(geometry, ARFScorer) and numeric
        if numeric:
            forest_rows = _from_zero(numbers, np.float32 if released else np.float64)
        if released:
            main_X = numbers = model = predict_func = None
        main_X_df = pd.DataFrame(forest_rows, columns=feature_names)
        # The two score forests take seconds on a table of some thousand rows: say where the run is.
        ends = _stage_ends(geometry, information)
        progress = progress_bar(total=ends[-1], desc=self.name, unit="step", leave=True)
        try:
            progress.set_postfix_str(_STAGES[0])
            if isinstance(geometry, ARFScorer):
                # Only the rows it is fitted on are scored: the forest is not kept.
                geom_scores = geometry.fit_score_rows(main_X_df, progress=_ticker(progress, ends[0]))
            else:
                geometry.fit(main_X_df, progress=_ticker(progress, ends[0]))
                geom_scores = geometry.score_dataframe(main_X_df)
            geom_scores = np.asarray(geom_scores, dtype=float)
            # The geometry forest is let go before the information forests are grown.
            geometry = None
            _advance(progress, ends[0], 1)

            main_y_flat = np.ravel(main_y)
            main_X_df = None
            mi_scores, mi_feature_importances = information.fit_scores(forest_rows, main_y_flat,
                                                                       progress=_ticker(progress, ends[1]))
            mi_scores = np.asarray(mi_scores, dtype=float)
            forest_rows = None
            if released:
                main_X = kept_rows(np.asarray(get_split(self.dataset, "main")[0]), kept)
                numbers = _as_numbers(self.dataset, main_X, feature_names)
            _advance(progress, ends[1], 2)

            g_bins = quantile_bins(geom_scores, bins)
            m_bins = quantile_bins(mi_scores, bins)
            # Cell id = geometry bin x information bin; one native pass assigns and scores every cell.
            cells = g_bins.astype(np.int64) * bins + m_bins.astype(np.int64)
            counts, (train_cells, test_cells) = self._grid(cells, [train_mask, test_mask], bins * bins, main_y_flat,
                                                           main_preds, metric, score_func, min_count)
            count_heat = counts.reshape(bins, bins).astype(np.int64)
            train_heat = train_cells.reshape(bins, bins)
            test_heat = test_cells.reshape(bins, bins)

            valid_test = test_heat[~np.isnan(test_heat)]
            if valid_test.size:
                if score_sign == 1:
                    cutoff = float(np.quantile(valid_test, weak_fraction))
                    weak_mask_heat = test_heat <= cutoff
                else:
                    cutoff = float(np.quantile(valid_test, 1.0 - weak_fraction))
                    weak_mask_heat = test_heat >= cutoff
                weak_mask_heat &= ~np.isnan(test_heat)
            else:
                cutoff = np.nan
                weak_mask_heat = np.zeros((bins, bins), dtype=bool)
                fullest = int(np.bincount(cells[test_mask], minlength=bins * bins).max()) if test_mask.any() else 0
                warn("No region holds min_count=" + str(min_count) + " test rows (the fullest holds "
                     + str(fullest) + "), so no region has a test score and none is weak; the cut-off is "
                     "NaN. Use a smaller min_count or fewer bins.", QuorlinWarning, stacklevel=2)
            weak_bins = [(int(gi), int(mi)) for gi, mi in zip(*np.nonzero(weak_mask_heat))]
            weak_sample_mask = weak_mask_heat.ravel()[cells]
            weak_test = weak_sample_mask & test_mask
            rest_test = test_mask & ~weak_sample_mask
            n_weak_samples = int(weak_test.sum())
            n_total_samples = int(test_mask.sum())
            js_ranking = self._rank_features_by_js(numbers, feature_names, weak_test, rest_test, top_n_features)
            mi_fi = np.array(mi_feature_importances, dtype=float)
            if mi_fi.sum() > 0:
                mi_fi = mi_fi / mi_fi.sum()

            _advance(progress, ends[2], 3)
            options = self._charts(metric, bins, train_heat, test_heat, count_heat, js_ranking, mi_fi, feature_names,
                                   top_n_features, geom_scores, mi_scores, train_mask, test_mask, main_X, weak_test,
                                   rest_test, task, main_y_flat, predicted, numbers)
            table = self._table(metric, bins, train_heat, test_heat, count_heat, weak_mask_heat, score_sign)
            progress.update(ends[3] - progress.n)
        finally:
            progress.close()
        value = {
            "geometry_scores": geom_scores, "mi_scores": mi_scores, "g_bins": g_bins, "m_bins": m_bins,
            "train_heat": train_heat, "test_heat": test_heat, "count_heat": count_heat, "weak_bins": weak_bins,
            "weak_sample_mask": weak_sample_mask, "js_ranking": js_ranking, "mi_feature_importances": mi_fi,
            "metric": metric, "score_sign": score_sign, "cutoff": cutoff, "n_weak_samples": n_weak_samples,
            "n_total_samples": n_total_samples,
        }
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)

    @staticmethod
    def _table(metric, bins, train_heat, test_heat, count_heat, weak_mask_heat, score_sign):
        """One row per populated cell, worst test metric first, cells without a test metric last."""
        gi, mi = np.nonzero(count_heat > 0)
        train_column, test_column = metric + " (Train)", metric + " (Test)"
        table = pd.DataFrame({
            "Geometry Bin": gi.astype(int), "MI Bin": mi.astype(int),
            train_column: train_heat[gi, mi], test_column: test_heat[gi, mi],
            "Sample Count": count_heat[gi, mi], "Is Weak": weak_mask_heat[gi, mi].astype(bool),
        })
        if len(table):
            table = table.sort_values(test_column, ascending=score_sign == 1, na_position="last")
            table = table.reset_index(drop=True)
        return table

    @staticmethod
    def _charts(metric, bins, train_heat, test_heat, count_heat, js_ranking, mi_fi, feature_names, top_n_features,
                geom_scores, mi_scores, train_mask, test_mask, main_X, weak_test, rest_test, task, main_y_flat,
                predicted, numbers):
        labels = [str(i) for i in range(bins)]
        options = {
            "region_performance_train": _grid_heatmap(train_heat, labels, metric + " (Train)", 4),
            "region_performance_test": _grid_heatmap(test_heat, labels, metric + " (Test)", 4),
            "region_sample_count": _grid_heatmap(count_heat.astype(float), labels, "Sample Count per Region", 0),
        }
        if js_ranking:
            options["js_divergence_ranking"] = _ranking_chart(
                [name for name, _ in js_ranking], [d for _, d in js_ranking], "JS Divergence",
                "Feature JS Divergence (Weak vs Rest)")
        top = np.argsort(mi_fi)[::-1][:top_n_features]
        options["mi_importance_ranking"] = _ranking_chart(
            [feature_names[i] for i in top], [float(mi_fi[i]) for i in top], "MI Importance", "MI Feature Importance")
        options["geometry_score_distribution"] = _distribution_chart(
            geom_scores[train_mask], geom_scores[test_mask], "Train", "Test", "Geometry Score",
            "Geometry Score Distribution")
        options["mi_score_distribution"] = _distribution_chart(
            mi_scores[train_mask], mi_scores[test_mask], "Train", "Test", "MI Score", "MI Score Distribution")
        for name, _ in js_ranking:
            column = np.asarray(numbers[:, feature_names.index(name)], dtype=float)
            if not np.isfinite(column[weak_test | rest_test]).any():
                continue  # only missing values: nothing to draw
            options[("feature_distribution", name)] = _distribution_chart(
                column[weak_test], column[rest_test], "Weak", "Rest", name, "Distribution of " + name)
        if task == CLASSIFICATION:
            class_labels = np.unique(main_y_flat)
            class_names = [str(int(label)) for label in class_labels]
            options[("confusion_matrix", "all_test")] = _confusion_chart(
                main_y_flat[test_mask], predicted[test_mask], class_labels, class_names, "Confusion Matrix (All Test)")
            if weak_test.any():
                options[("confusion_matrix", "weak_test")] = _confusion_chart(
                    main_y_flat[weak_test], predicted[weak_test], class_labels, class_names,
                    "Confusion Matrix (Weak Test)")
        return options
