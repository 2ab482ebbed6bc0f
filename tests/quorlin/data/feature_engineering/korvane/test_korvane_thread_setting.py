"""Every native call of the library reads the kernels' thread setting at the call."""
import numpy as np
import pytest

from lumaplot._threads import THREADS_VARIABLE
from quorlin.data.feature_engineering.korvane import (
    BivectorFeatures,
    BladeSpectrum,
    DirectRSTransformer,
    GradeRatioShape,
    RFProximityTransformer,
    SpectralProximityTransformer,
    TripletShape,
)

rng = np.random.default_rng(0)
X = rng.normal(size=(40, 5)).astype(np.float32)
y = X[:, 0] + X[:, 1]


@pytest.mark.parametrize("call", [
    lambda: BivectorFeatures(max_features=3, selection="variance").fit(X),
    lambda: TripletShape(max_triplets=3).fit(X),
    lambda: BladeSpectrum(n_neighbors=4).fit(X).transform(X),
    lambda: DirectRSTransformer(n_estimators=2).fit(X, y),
    lambda: RFProximityTransformer(n_estimators=2, n_landmarks=5).fit(X, y),
    lambda: SpectralProximityTransformer(n_estimators=2).fit(X, y),
    lambda: GradeRatioShape().fit(X).transform(X),
], ids=["pairs", "triplets", "blades", "stretch", "nystrom", "spectral", "whitening"])
def test_calls_read_the_setting(monkeypatch, call):
    monkeypatch.setenv(THREADS_VARIABLE, "1")
    call()
    monkeypatch.setenv(THREADS_VARIABLE, "many")
    with pytest.raises(ValueError, match=THREADS_VARIABLE):
        call()
