"""Functions the rest of the system uses to share objects with chart pages."""

from .local_resource_container import LocalResourceContainer
from .local_storage import LocalStorage


def get_resource(id):
    """Return the object stored under ``id``; raises when nothing is stored there."""
    container = LocalStorage().get_resource(id)
    if container is None:
        raise KeyError(id)
    return container.unwrap()


def update_resource(id, new_dict):
    """Merge the entries of ``new_dict`` into the object stored under ``id``, in place."""
    storage = LocalStorage()
    tmp_dict = get_resource(id)
    for key, value in new_dict.items():
        tmp_dict[key] = value
    storage.add_resource(LocalResourceContainer(tmp_dict, id=id))


def add_share_data(id, data):
    """Store ``data`` under ``id``, replacing whatever was stored there.

    The process's local chart server hands what is stored to the pages that ask for it (a chart's
    event callbacks, a panel's shared values).

    Parameters
    ----------
    id : str
        The key.
    data : object
        What is stored.
    """
    LocalStorage().add_resource(LocalResourceContainer(data, id=id))
