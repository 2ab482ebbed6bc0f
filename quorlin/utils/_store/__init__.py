"""The private parts of the toolkit's MLflow store; ``quorlin.utils.mlflow`` and ``quorlin.utils.registry`` are its doors.

The store reads from the bottom up: each module imports only modules of the layers below it (inside
functions too), and none imports a door.

0. ``calls``: every call into the database is fenced at a fork: a fork waits for the calls under
   way on every thread, so that a child inherits no connection, transaction or lock in use.
   ``tag_sets``: sets of names kept in experiment tags without a length limit, every name readable
   after any one write. ``client``: the toolkit's own client (its addresses are arguments, never
   the tracking library's process-wide session); a forked child gets fresh connection pools.
   ``collector``: the cyclic collector paused around the store's openings and listings.
1. ``home``: where the store lives (resolved afresh from ``MLFLOW_HOME``), what it refuses before
   the first write (a store gone from its path, a read-only one), and the process's lock on it:
   one file lock per store, taken in turn by the threads, never held by a forked child.
   ``memo``: a listing's answer handed out again only while SQLite says the file is unchanged.
2. ``opening``: a new store built whole under a draft name, opened under the lock, its sessions
   held whole against a Ctrl-C; what killed processes left is finished at each opening.
   ``experiments``: the toolkit's experiments, told from a user's by their tags.
   ``runs``: where a run's artefacts are now, wherever the store moved; their removal; files given
   to a run whole. ``searches``: every result page, names only as filter literals, the registry's
   database read in a few queries. ``staging_folders``: the record, in a folder of its own, of
   what a running registration or deletion makes or deletes.
3. ``listings``: the registry's versions and entries, kept while the store is unchanged; which are
   the toolkit's own, and which a registration may add a version to.
4. ``deletions``: the one way the toolkit deletes what it registered: under the lock, a Ctrl-C held
   across the writes, its steps listed first so that a killed deletion is finished later.
5. ``staging``: a registration's entry, named before it is made, and the clean-up of what killed
   registrations left: only what the toolkit itself made.

What the store guarantees as a whole:

- One SQLite file (``quorlin.db`` in the store's home), read and written only through SQLite, never
  by a plain ``open()`` beside a transaction (on POSIX that would drop the process's locks on it).
- What a registration writes is staged in a folder beside the store's files and moved in whole;
  what a killed registration left is cleaned up at the next opening, and only what the toolkit
  itself made.
"""
