"""Data-testing facade of a data set."""
from quorlin.data.data_tests.data_drift import DataDriftTest


class DataTesting:
    """Data tests over one data set; each call builds a fresh test."""

    def __init__(self, dataset):
        self.__dataset = dataset

    def data_drift_test(self, dataset1="train", dataset2="test", sample_idx1=None,
                        sample_idx2=None, name1=None, name2=None, distance_metric="PSI",
                        psi_method="uniform", psi_bins=10):
        kwargs = {
            "dataset1": dataset1,
            "dataset2": dataset2,
            "sample_idx1": sample_idx1,
            "sample_idx2": sample_idx2,
            "name1": name1,
            "name2": name2,
            "distance_metric": distance_metric,
            "psi_method": psi_method,
            "psi_bins": psi_bins,
        }
        return DataDriftTest(dataset=self.__dataset).run(**kwargs)


DataTesting.data_drift_test.__doc__ = DataDriftTest.run.__doc__
