"""Subsampling facade of a data set."""
from quorlin.data.subsampling.random import SubsampleRandom


class SubSampling:
    """Subsampling operations over one data set; each call builds a fresh sampler."""

    def __init__(self, dataset):
        self.__dataset = dataset

    def subsample_random(self, dataset="main", sample_size=0.2, shuffle=True, stratify=None,
                         random_state=0):
        kwargs = {
            "dataset": dataset,
            "sample_size": sample_size,
            "shuffle": shuffle,
            "stratify": stratify,
            "random_state": random_state,
        }
        return SubsampleRandom(dataset=self.__dataset).run(**kwargs)


SubSampling.subsample_random.__doc__ = SubsampleRandom.run.__doc__
