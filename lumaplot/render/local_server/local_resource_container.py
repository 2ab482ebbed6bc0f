"""Wrapper of one object kept in the process-wide resource store."""

HOST = "http://127.0.0.1"


class LocalResourceContainer:
    """One stored object and the identifier it is stored under."""

    def __init__(self, resource, id="1"):
        self.id = id
        self.resource = resource
        self.server_port = None
        self.url_prefix = f"{HOST}:{self.server_port}/resources/{self.id}"

    def unwrap(self):
        """Return the stored object itself."""
        return self.resource
