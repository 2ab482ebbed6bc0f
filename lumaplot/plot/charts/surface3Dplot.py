"""3-D surface chart of a matrix of surface points."""
import numpy as np

from ..container import Figure3D
from ..src.series import Surface3DSeries
from .utils import check_input

__all__ = ["surface3Dplot"]


def surface3Dplot(data, silent=False):
    """Draw a surface from rows [x, y, z] in grid order.

    Parameters
    ----------
    data : numpy.ndarray or list of rows
        One row per surface point: x, y and z.
    silent : bool
        Let the surface ignore the mouse.

    Returns
    -------
    Figure3D
    """
    data = check_input([data])
    series = Surface3DSeries(name_="surface", data=np.asarray(data).tolist(), silent=silent)
    return Figure3D(series=[series])
