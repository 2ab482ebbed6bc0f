"""A model's own reading of a (date, number) table: the date as days since 1970."""
import numpy as np
import pandas as pd


def day_numbers(frame):
    """The date column as days since 1970 (a missing date as day 0) beside the number column."""
    values = np.asarray(frame, dtype=object)
    stamps = pd.Series(pd.to_datetime(pd.Series(values[:, 0]), utc=True, format="mixed"))
    as_days = (stamps.astype("int64") / 8.64e13).where(stamps.notna(), 0.0).to_numpy(dtype=float)
    return np.column_stack([as_days, values[:, 1].astype(float)])
