"""Feature-selection facade of a data set."""
from quorlin.data.feature_selection.correlation import FeatureSelectCORR
from quorlin.data.feature_selection.rcit import FeatureSelectRCIT
from quorlin.data.feature_selection.xgbpfi import FeatureSelectXGBPFI


class FeatureSelection:
    """Feature selection over one data set; each call builds a fresh selector and returns its
    result. The selection is only reported, never applied to the data set."""

    def __init__(self, dataset):
        self.__dataset = dataset

    def feature_select_corr(self, dataset="train", method="pearson", threshold=0.2,
                            random_state=0):
        kwargs = {"dataset": dataset, "method": method, "threshold": threshold,
                  "random_state": random_state}
        return FeatureSelectCORR(dataset=self.__dataset).run(**kwargs)

    def feature_select_xgbpfi(self, dataset="train", n_repeats=10, threshold=0.1,
                              random_state=0):
        kwargs = {"dataset": dataset, "n_repeats": n_repeats, "threshold": threshold,
                  "random_state": random_state}
        return FeatureSelectXGBPFI(dataset=self.__dataset).run(**kwargs)

    def feature_select_rcit(self, dataset="train", threshold=1e-06, n_fourier=25, n_fourier2=5,
                            n_forwards=2, random_state=0):
        kwargs = {"dataset": dataset, "threshold": threshold, "n_fourier": n_fourier,
                  "n_fourier2": n_fourier2, "n_forwards": n_forwards,
                  "random_state": random_state}
        return FeatureSelectRCIT(dataset=self.__dataset).run(**kwargs)
