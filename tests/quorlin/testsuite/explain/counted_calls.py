"""A prediction function that counts its calls, for the tests of how explanations batch them."""


class Counted:
    """A prediction function that counts its calls and the rows it was given."""

    def __init__(self, function):
        self.function = function
        self.calls = []

    def __call__(self, X):
        self.calls.append(len(X))
        return self.function(X)
