"""The exploration facade of one data set: one method per exploration, one worker per call."""
from quorlin.data.exploration.eda1d import EDA1D
from quorlin.data.exploration.eda2d import EDA2D
from quorlin.data.exploration.eda3d import EDA3D
from quorlin.data.exploration.eda_correlation import EDACorrelation
from quorlin.data.exploration.eda_pca import EDAPCA
from quorlin.data.exploration.eda_umap import EDAUMAP
from quorlin.data.exploration.summary import DataSummary


def _arguments(scope):
    return {name: value for name, value in scope.items() if name != "self"}


class DataExplorer:
    """Entry point of the explorations of one data set.

    Each method builds a fresh worker on the data set, passes it every one of its own
    arguments by name and returns the worker's result unchanged; nothing is cached.

    Parameters
    ----------
    dataset : DataSet
        The data set to explore.
    """

    def __init__(self, dataset):
        self.__dataset = dataset

    def summary(self, dataset="main"):
        return DataSummary(self.__dataset).run(**_arguments(locals()))

    def eda_1d(self, feature, dataset="main", plot_type="density", bins=10, sample_size=None,
               random_state=0):
        return EDA1D(self.__dataset).run(**_arguments(locals()))

    def eda_2d(self, feature_x, feature_y, feature_color=None, dataset="main", sample_size=None,
               smoother_order=None, random_state=0):
        return EDA2D(self.__dataset).run(**_arguments(locals()))

    def eda_3d(self, feature_x, feature_y, feature_z, feature_color=None, dataset="main",
               sample_size=1000, random_state=0):
        return EDA3D(self.__dataset).run(**_arguments(locals()))

    def eda_correlation(self, features=None, dataset="main", method="pearson", sample_size=None,
                        random_state=0):
        return EDACorrelation(self.__dataset).run(**_arguments(locals()))

    def eda_pca(self, features=None, n_components=None, dataset="main", sample_size=None,
                categorical_encoding="ordinal", random_state=0):
        return EDAPCA(self.__dataset).run(**_arguments(locals()))

    def eda_umap(self, features=None, n_neighbors=15, n_components=2, metric="euclidean",
                 dataset="main", sample_size=None, categorical_encoding="ordinal",
                 random_state=0):
        return EDAUMAP(self.__dataset).run(**_arguments(locals()))


for _name, _worker in (("summary", DataSummary), ("eda_1d", EDA1D), ("eda_2d", EDA2D),
                       ("eda_3d", EDA3D), ("eda_correlation", EDACorrelation),
                       ("eda_pca", EDAPCA), ("eda_umap", EDAUMAP)):
    getattr(DataExplorer, _name).__doc__ = _worker.run.__doc__
