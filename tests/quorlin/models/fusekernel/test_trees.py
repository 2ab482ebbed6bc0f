import math

import numpy as np
import pytest
import scipy.sparse
import torch
from sklearn.preprocessing import StandardScaler

from quorlin.models.fusekernel._impl.backends import ParsedForest, make_backend
from quorlin.models.fusekernel._impl.trees import (
    EPS,
    TreeKernel,
    _centred_in_fitting_gaps,
    _HardTree,
    _LeafVocab,
    _SoftTree,
)


def sparse_reference(Za, Zb, T):
    return (Za @ Zb.T).toarray() / T


@pytest.fixture(scope="module")
def forest_data():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(200, 4))
    y = X[:, 0] - 2 * X[:, 1] * (X[:, 2] > 0) + 0.1 * rng.normal(size=200)
    backend = make_backend("xgboost", {"n_estimators": 8, "max_depth": 3, "random_state": 0})
    return X, y, backend.fit(X, y)


class TestLeafVocab:
    def test_columns_are_ranks_within_tree_blocks(self):
        leaves = np.array([[7, 3], [2, 3], [7, 9]])
        vocab = _LeafVocab(leaves)
        assert vocab.T == 2 and vocab.d_total == 4
        assert vocab._off.tolist() == [0, 2, 4]
        assert vocab._maps == [{2: 0, 7: 1}, {3: 0, 9: 1}]
        Z = vocab.transform(leaves)
        assert scipy.sparse.isspmatrix_csr(Z) and Z.dtype == np.float64
        assert Z.toarray().tolist() == [[0, 1, 1, 0], [1, 0, 1, 0], [0, 1, 0, 1]]

    def test_unseen_ids_give_no_entry(self):
        vocab = _LeafVocab(np.array([[1, 5], [2, 5]]))
        Z = vocab.transform(np.array([[3, 5], [1, 4]]))
        assert Z.toarray().tolist() == [[0, 0, 1], [1, 0, 0]]

    def test_same_id_in_two_trees_lands_in_two_columns(self):
        vocab = _LeafVocab(np.array([[4, 4]]))
        assert vocab.d_total == 2
        assert vocab.transform(np.array([[4, 4]])).toarray().tolist() == [[1, 1]]

    def test_shape_errors(self):
        vocab = _LeafVocab(np.zeros((3, 2), dtype=int))
        with pytest.raises(AssertionError, match="^tree-count mismatch$"):
            vocab.transform(np.zeros((3, 3), dtype=int))
        with pytest.raises(ValueError):
            vocab.transform(np.zeros(3, dtype=int))
        with pytest.raises(ValueError):
            _LeafVocab(np.zeros((2, 2, 2), dtype=int))

    def test_zero_rows(self):
        vocab = _LeafVocab(np.array([[1, 2]]))
        Z = vocab.transform(np.zeros((0, 2), dtype=int))
        assert Z.shape == (0, 2)


class TestHardTree:
    def test_comemb_matches_the_sparse_product(self, forest_data):
        X, _, backend = forest_data
        hard = _HardTree(backend, X[:150])
        Zs, Zq = hard.transform(X[:150]), hard.transform(X[150:])
        K = hard.comemb(Zq, Zs, "cpu")
        assert K.dtype == torch.float32 and K.shape == (50, 150)
        np.testing.assert_allclose(K.numpy(), sparse_reference(Zq, Zs, hard.T), atol=1e-7)
        Kss = hard.comemb(Zs, Zs, "cpu").numpy()
        np.testing.assert_array_equal(Kss, Kss.T)
        np.testing.assert_array_equal(np.diag(Kss), 1.0)
        assert np.allclose(Kss * hard.T, np.round(Kss * hard.T), atol=1e-5)
        assert hard.vocab.d_total == sum(len(np.unique(col)) for col in backend.apply(X[:150]).T)

    def test_unseen_leaves_lower_the_diagonal(self, forest_data):
        X, _, backend = forest_data
        # fitted on a narrow slice of the rows: others reach leaves it never saw
        hard = _HardTree(backend, X[:20])
        Z = hard.transform(X)
        seen = np.asarray((Z.sum(axis=1))).ravel()
        K = hard.comemb(Z, Z, "cpu").numpy()
        np.testing.assert_allclose(np.diag(K), seen / hard.T, atol=1e-7)
        assert (seen < hard.T).any()

    @pytest.mark.parametrize("fit_rows", [150, 20])
    def test_both_counting_routes_give_the_same_block(self, forest_data, fit_rows):
        # Shallow trees: most pairs of rows share leaves, so the kernel compares the rows tree
        # by tree as leaf codes; without the vocabulary's tree blocks it walks the matching
        # pairs. Rows that reach unseen leaves (a narrow fit) miss entries in some trees.
        from quorlin import _native

        X, _, backend = forest_data
        hard = _HardTree(backend, X[:fit_rows])
        Za, Zb = hard.transform(X), hard.transform(X[::3])
        args = [np.ascontiguousarray(a, dtype=np.int64) for a in (Za.indptr, Za.indices, Zb.indptr, Zb.indices)]
        walked = _native.comembership(*args, Za.shape[1], float(hard.T), n_threads=1)
        coded = _native.comembership(*args, Za.shape[1], float(hard.T), hard.vocab._off, n_threads=1)
        np.testing.assert_array_equal(coded, walked)
        np.testing.assert_array_equal(hard.comemb(Za, Zb, "cpu").numpy(), walked)
        np.testing.assert_allclose(walked, sparse_reference(Za, Zb, hard.T), atol=1e-7)

    def test_vocabulary_mismatch(self, forest_data):
        X, _, backend = forest_data
        hard = _HardTree(backend, X)
        other = _HardTree(backend, X[:5])
        with pytest.raises(ValueError, match="same vocabulary"):
            hard.comemb(hard.transform(X[:3]), other.transform(X[:3]), "cpu")

    def test_empty_block(self, forest_data):
        X, _, backend = forest_data
        hard = _HardTree(backend, X)
        Z0 = hard.transform(X[:0])
        assert Z0.shape == (0, hard.vocab.d_total)
        assert tuple(hard.comemb(Z0, hard.transform(X[:4]), "cpu").shape) == (0, 4)


def stump_forest():
    # two trees: a stump on feature 0 at 0.0; a depth-2 tree (feature 1 at 1.0, then
    # feature 0 at -1.0 on its left side)
    return ParsedForest(split_feat=[0, 1, 0], split_thr=[0.0, 1.0, -1.0],
                        L_rows=[0, 2, 2, 3], L_cols=[0, 1, 2, 1], R_rows=[1, 3, 4],
                        R_cols=[0, 2, 1],
                        T=2, Ltot=5)


def unit_scaler(d=2):
    return StandardScaler().fit(np.vstack([np.ones(d), -np.ones(d)]))


def hard_code(forest, X):
    feat, thr = np.array(forest.split_feat), np.array(forest.split_thr)
    left = X[:, feat] < thr
    Z = np.ones((len(X), forest.Ltot))
    for leaf, s in zip(forest.L_rows, forest.L_cols):
        Z[:, leaf] *= left[:, s]
    for leaf, s in zip(forest.R_rows, forest.R_cols):
        Z[:, leaf] *= ~left[:, s]
    return Z


class TestSoftTree:
    def test_sparsemax_matches_the_hard_code_away_from_thresholds(self):
        forest = stump_forest()
        tree = _SoftTree(forest, unit_scaler(), "cpu", gate="sparsemax")
        X = np.array([[0.5, 2.0], [-2.0, 0.0], [-0.5, -3.0]])
        Z = tree.code(torch.tensor(X, dtype=torch.float32)).numpy()
        H = hard_code(forest, X)
        assert np.all(Z[H == 1] == 1.0)
        assert np.all(Z[H == 0] <= EPS + 1e-12)

    def test_sigmoid_sums_to_one_per_tree_and_threshold_is_half(self):
        tree = _SoftTree(stump_forest(), unit_scaler(), "cpu", tau=3.0)
        X = torch.tensor([[0.0, 0.3], [0.2, 1.0]], dtype=torch.float32)
        Z = tree.code(X)
        np.testing.assert_allclose(Z[:, :2].sum(1), 1.0, atol=1e-5)
        np.testing.assert_allclose(Z[:, 2:].sum(1), 1.0, atol=1e-5)
        assert float(Z[0, 0]) == pytest.approx(0.5, abs=1e-6)
        diag = torch.diagonal(tree.comemb(Z, Z))
        assert torch.all(diag < 1.0)
        for gate in ("sigmoid", "sparsemax"):
            t = _SoftTree(stump_forest(), unit_scaler(), "cpu", gate=gate)
            assert float(t._gate(torch.tensor(0.0))) == 0.5

    def test_thresholds_are_standardised(self):
        xs = StandardScaler().fit(np.array([[0.0, 10.0], [2.0, 30.0]]))
        tree = _SoftTree(stump_forest(), xs, "cpu")
        np.testing.assert_allclose(tree.c0.numpy(), [(0.0 - 1) / 1, (1.0 - 20) / 10, -2.0],
                                   rtol=1e-6)
        assert tree.A0.tolist() == [[1, 0], [0, 1], [1, 0]]
        assert tree.Lmask.is_coalesced() and tree.Lmask.shape == (5, 3)

    def test_trainable_parameters_and_tau(self):
        plain = _SoftTree(stump_forest(), unit_scaler(), "cpu")
        assert plain.trainable_params() == [] and plain.axis_alignment() == 1.0
        assert float(plain.tau) == pytest.approx(200.0, rel=1e-6)
        assert float(plain.log_tau) == pytest.approx(math.log(200.0), rel=1e-6)
        only_tau = _SoftTree(stump_forest(), unit_scaler(), "cpu", train_tau=True)
        assert only_tau.trainable_params() == [only_tau.log_tau]
        full = _SoftTree(stump_forest(), unit_scaler(), "cpu", train_tau=True,
                         train_thresholds=True, train_directions=True)
        params = full.trainable_params()
        assert params[0] is full.A and params[1] is full.c and params[2] is full.log_tau
        X = torch.tensor([[0.1, 0.2]])
        full.code(X).sum().backward()
        assert all(p.grad is not None for p in params)
        before = float(full.log_tau.detach())
        full.code(X, tau=5.0)
        assert float(full.log_tau.detach()) == before
        with torch.no_grad():
            full.A[0] = torch.tensor([1.0, 1.0])
        assert full.axis_alignment() == pytest.approx((1 / math.sqrt(2) + 2) / 3, rel=1e-6)
        np.testing.assert_array_equal(full.A0.numpy()[0], [1.0, 0.0])

    def test_forest_without_splits(self):
        forest = ParsedForest([], [], [], [], [], [], 3, 3)
        tree = _SoftTree(forest, unit_scaler(), "cpu")
        Z = tree.code(torch.zeros(4, 2))
        assert Z.shape == (4, 3) and torch.all(Z == 1)
        assert torch.all(tree.comemb(Z, Z) == 1)
        assert tree.Lmask.shape == (3, 0)


class TestTreeKernel:
    def test_hard_and_soft_modes(self, forest_data):
        X, _, backend = forest_data
        xs = StandardScaler().fit(X)
        hard = TreeKernel(backend, xs, X, train_tau=True)
        assert isinstance(hard.impl, _HardTree) and hard.T == backend.n_trees
        first, second = hard.trainable_params(), hard.trainable_params()
        assert first == [] and first is not second
        soft = TreeKernel(backend, xs, None, mode="soft", train_tau=True, train_thresholds=True,
                          train_directions=True)
        assert isinstance(soft.impl, _SoftTree) and soft.T == backend.n_trees
        assert [p.shape for p in soft.trainable_params()] == [soft.impl.A.shape,
                                                              soft.impl.c.shape, ()]
        assert TreeKernel(backend, xs, None, mode="soft").trainable_params() == []
        # the soft code of the support approaches the hard co-membership
        Xt = torch.tensor(xs.transform(X), dtype=torch.float32)
        Z = soft.impl.code(Xt)
        Kh = hard.impl.comemb(hard.impl.transform(X), hard.impl.transform(X), "cpu")
        assert float(torch.mean(torch.abs(soft.impl.comemb(Z, Z).detach() - Kh))) < 0.05

    def test_mode_is_compared_exactly(self, forest_data):
        X, _, backend = forest_data
        with pytest.raises(ValueError) as err:
            TreeKernel(backend, None, X, mode="Hard")
        assert str(err.value) == "Hard"


class TestSoftThresholdsBetweenFittingRows:
    def test_each_threshold_moves_to_the_middle_of_its_gap(self):
        # feature 0 holds 0, 1, 3 (and a missing value): an edge at 1.0 sends 1.0 right, so its
        # gate goes half way between 0 and 1; 2.0 sits in the gap (1, 3); edges outside the
        # values stay; feature 1 holds 5 and 5.0000000000000009 (neighbouring doubles).
        X = np.array([[0.0, 5.0], [1.0, np.nextafter(5.0, 6.0)], [3.0, 5.0], [np.nan, 5.0]])
        forest = ParsedForest([0, 0, 0, 0, 1], [1.0, 2.0, -4.0, 7.0, np.nextafter(5.0, 6.0)],
                              [0, 2, 4, 6, 8], [0, 1, 2, 3, 4], [1, 3, 5, 7, 9], [0, 1, 2, 3, 4], 5, 10)
        moved = _centred_in_fitting_gaps(forest, X)
        assert moved.split_thr == [0.5, 2.0, -4.0, 7.0, np.nextafter(5.0, 6.0)]
        assert forest.split_thr[0] == 1.0 and moved.L_rows == forest.L_rows
        assert _centred_in_fitting_gaps(forest, None) is forest

    @pytest.mark.parametrize("name, params", [
        ("xgboost", {"n_estimators": 10, "max_depth": 3, "random_state": 0}),
        ("lightgbm", {"n_estimators": 10, "num_leaves": 8, "verbosity": -1, "min_child_samples": 5}),
        ("catboost", {"iterations": 10, "depth": 3, "random_seed": 0, "verbose": 0, "thread_count": 1}),
    ])
    def test_soft_kernel_approaches_the_exact_kernel_as_it_sharpens(self, name, params):
        # XGBoost's thresholds are fitting values: a gate on them stays one half at any tau.
        from sklearn.datasets import load_diabetes

        X, y = load_diabetes(return_X_y=True)
        X, y = X[:300], y[:300]
        backend = make_backend(name, params).fit(X, y)
        xs = StandardScaler().fit(X)
        hard = TreeKernel(backend, xs, X).impl
        exact = hard.comemb(hard.transform(X), hard.transform(X), "cpu").numpy()
        X_std = torch.as_tensor(xs.transform(X), dtype=torch.float32)
        gaps = []
        for tau in (1e2, 1e3, 1e5):
            soft = TreeKernel(backend, xs, X, mode="soft", tau=tau).impl
            with torch.no_grad():
                Z = soft.code(X_std)
                gaps.append(float(np.abs(soft.comemb(Z, Z).numpy() - exact).max()))
        assert gaps[0] > gaps[1] > gaps[2] and gaps[2] < 1e-4
