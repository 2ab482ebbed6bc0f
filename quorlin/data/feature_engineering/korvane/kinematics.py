"""Kinematic summaries of rows read as short trajectories."""
import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin


class KinematicsTransformer(BaseEstimator, TransformerMixin):
    """Velocity, acceleration and motion summaries of each row read as a time sequence.

    A flat row of T * d values holds T time steps of d values, step after step. The output
    blocks, each present when its flag is set: the last velocity (d), the last acceleration (d),
    the mean speed, the energy (sum of squared velocities) and the mean directional persistence
    (cosine of successive velocities).

    Parameters
    ----------
    n_timesteps : int or None, default=None
        Number of time steps T of a flat row; None infers it at fit.
    n_features_per_step : int or None, default=None
        Number of values per step d of a flat row; None infers it at fit.
    include_velocity, include_acceleration, include_speed, include_energy, include_persistence : bool
        Which blocks to emit (all by default).
    """

    def __init__(self, n_timesteps=None, n_features_per_step=None, include_velocity=True,
                 include_acceleration=True, include_speed=True, include_energy=True,
                 include_persistence=True):
        self.n_timesteps = n_timesteps
        self.n_features_per_step = n_features_per_step
        self.include_velocity = include_velocity
        self.include_acceleration = include_acceleration
        self.include_speed = include_speed
        self.include_energy = include_energy
        self.include_persistence = include_persistence
        self.n_timesteps_ = None
        self.n_features_per_step_ = None

    def fit(self, X, y=None):
        X = np.asarray(X, dtype=np.float32)
        if X.ndim == 3:
            self.n_timesteps_, self.n_features_per_step_ = X.shape[1], X.shape[2]
            return self
        c = X.shape[1]
        T, d = self.n_timesteps, self.n_features_per_step
        if T is not None and d is not None:
            self.n_timesteps_, self.n_features_per_step_ = T, d
        elif T is not None:
            self.n_timesteps_, self.n_features_per_step_ = T, c // T
        elif d is not None:
            self.n_timesteps_, self.n_features_per_step_ = c // d, d
        else:
            self.n_timesteps_, self.n_features_per_step_ = c, 1
        return self

    def __blocks(self):
        return (self.include_velocity, self.include_acceleration, self.include_speed,
                self.include_energy, self.include_persistence)

    def transform(self, X):
        X = np.asarray(X, dtype=np.float32)
        n = X.shape[0]
        T, d = self.n_timesteps_, self.n_features_per_step_
        x = X if X.ndim == 3 else X.reshape(n, T, d)
        widths = (d, d, 1, 1, 1)
        if T < 2:
            pieces = [np.zeros((n, w), dtype=np.float32) for on, w in zip(self.__blocks(), widths) if on]
            return np.hstack(pieces) if pieces else np.zeros((n, 0), dtype=np.float32)
        v = np.diff(x, axis=1)
        velocity = v[:, -1, :]
        acceleration = np.diff(v, axis=1)[:, -1, :] if T >= 3 else np.zeros((n, d), dtype=np.float32)
        speed = np.linalg.norm(v, axis=2)
        mean_speed = speed.mean(axis=1, keepdims=True)
        energy = (speed ** 2).sum(axis=1, keepdims=True)
        if v.shape[1] >= 2:
            dots = np.sum(v[:, :-1, :] * v[:, 1:, :], axis=2)
            cosines = dots / (speed[:, :-1] * speed[:, 1:] + np.float32(1e-10))
            persistence = cosines.mean(axis=1, keepdims=True)
        else:
            persistence = np.zeros((n, 1), dtype=np.float32)
        values = (velocity, acceleration, mean_speed, energy, persistence)
        pieces = [block.astype(np.float32) for on, block in zip(self.__blocks(), values) if on]
        return np.hstack(pieces) if pieces else np.zeros((n, 0), dtype=np.float32)

    def fit_transform(self, X, y=None):
        return self.fit(X, y).transform(X)

    def get_feature_names(self, input_features=None):
        names = []
        if self.include_velocity:
            names += ["kin_vel_" + str(j) for j in range(self.n_features_per_step_)]
        if self.include_acceleration:
            names += ["kin_acc_" + str(j) for j in range(self.n_features_per_step_)]
        if self.include_speed:
            names.append("kin_mean_speed")
        if self.include_energy:
            names.append("kin_energy")
        if self.include_persistence:
            names.append("kin_persistence")
        return names
