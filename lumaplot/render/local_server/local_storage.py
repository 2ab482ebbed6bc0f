"""The process-wide store of objects that chart pages refer to by identifier."""


class LocalStorage:
    """Handle on the one dictionary of the process; handles keep no state of their own."""

    resources = {}

    def add_resource(self, resource):
        """Store a container under its ``id``, replacing any earlier entry."""
        LocalStorage.resources[resource.id] = resource

    def get_resource(self, id):
        """Return the container stored under ``id``, or None."""
        return LocalStorage.resources.get(id)
