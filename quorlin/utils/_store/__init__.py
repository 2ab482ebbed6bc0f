"""The private parts of the toolkit's MLflow store; ``quorlin.utils.mlflow`` and ``quorlin.utils.registry`` are its doors.

What the store guarantees:

- One SQLite file (``quorlin.db`` in the store's home), read and written only through SQLite, never
  by a plain ``open()`` beside a transaction (on POSIX that would drop the process's locks on it).
- Every call into the database is fenced at a fork (``calls``): a fork waits for the calls under way
  on every thread, so that a child inherits no connection, transaction or lock in use.
- What a registration writes is staged in a folder beside the store's files and moved in whole
  (``staging``, ``staging_folders``); what a killed registration left is cleaned up at the next
  opening, and only what the toolkit itself made.
"""
