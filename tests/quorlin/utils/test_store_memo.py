"""The listings' answers kept while the store's SQLite file is unchanged: read again after any
committed write (of another connection or process), never kept from a read that a write crossed,
never kept for a database in write-ahead-log mode, handed out as copies, and bounded in number."""
import os
import sqlite3
import subprocess
import sys
import types

import pytest
import sqlalchemy
from mlflow.entities.model_registry import ModelVersion, ModelVersionTag

from quorlin.utils._store import memo as _store_memo
from quorlin.utils._store.memo import _LIMIT, remembered


@pytest.fixture
def database(tmp_path):
    """A SQLite file of one table, the store that reads it (an engine, as the library's stores hold),
    and its listing: the table's values, each read counted."""
    path = tmp_path / "store.db"
    with sqlite3.connect(path) as connection:
        connection.execute("CREATE TABLE entries (name TEXT PRIMARY KEY, value TEXT)")
        connection.execute("INSERT INTO entries VALUES ('a', '1')")
    engine = sqlalchemy.create_engine("sqlite:///" + str(path))
    store = types.SimpleNamespace(engine=engine)
    reads = []

    def listing(arguments="all", during=None):
        def read():
            reads.append(arguments)
            with engine.connect() as connection:
                rows = connection.execute(sqlalchemy.text("SELECT name, value FROM entries ORDER BY name")).all()
            if during is not None:
                during()
            return [ModelVersion(name, 1, 0, tags=[ModelVersionTag("value", value)]) for name, value in rows]

        return [(version.name, version.tags["value"]) for version in remembered([store], "entries", arguments, read)]

    _store_memo.forget()
    yield types.SimpleNamespace(path=path, listing=listing, reads=reads, store=store)
    _store_memo.forget()
    engine.dispose()


def write(path, statement):
    with sqlite3.connect(path) as connection:
        connection.execute(statement)


def test_an_answer_is_kept_until_a_write_of_any_connection_or_process(database):
    assert database.listing() == database.listing() == [("a", "1")]
    assert len(database.reads) == 1
    # A value changed in place: the file keeps its size, its change counter moves.
    write(database.path, "UPDATE entries SET value = '2' WHERE name = 'a'")
    assert database.listing() == [("a", "2")] and len(database.reads) == 2
    subprocess.run([sys.executable, "-c", "import sqlite3; c = sqlite3.connect(%r); "
                    "c.execute(\"INSERT INTO entries VALUES ('b', '3')\"); c.commit()" % str(database.path)],
                   check=True, timeout=60)
    assert database.listing() == database.listing() == [("a", "2"), ("b", "3")]
    assert len(database.reads) == 3
    # A write begun but not committed changes nothing that is read.
    open_write = sqlite3.connect(database.path, isolation_level=None)
    open_write.execute("BEGIN IMMEDIATE")
    open_write.execute("INSERT INTO entries VALUES ('c', '4')")
    assert database.listing() == [("a", "2"), ("b", "3")]
    open_write.execute("COMMIT")
    open_write.close()
    assert database.listing() == [("a", "2"), ("b", "3"), ("c", "4")] and len(database.reads) == 4


def test_an_answer_that_a_write_crossed_is_not_kept(database):
    crossing = lambda: write(database.path, "UPDATE entries SET value = '9'")  # noqa: E731
    assert database.listing(during=crossing) == [("a", "1")]
    assert database.listing() == [("a", "9")] and len(database.reads) == 2


def test_the_file_replaced_by_another_is_read_anew(database, tmp_path):
    database.listing()
    other = tmp_path / "other.db"
    with sqlite3.connect(other) as connection:
        connection.execute("CREATE TABLE entries (name TEXT PRIMARY KEY, value TEXT)")
        connection.execute("INSERT INTO entries VALUES ('z', '1')")
    database.store.engine.dispose()
    os.replace(other, database.path)
    assert database.listing() == [("z", "1")] and len(database.reads) == 2


@pytest.mark.parametrize("wal", ["the database's mode", "a log file beside it"])
def test_a_database_in_write_ahead_log_mode_is_read_every_time(database, wal):
    if wal == "the database's mode":
        write(database.path, "PRAGMA journal_mode=WAL")
    else:
        (database.path.parent / (database.path.name + "-wal")).write_bytes(b"")
    database.listing()
    database.listing()
    assert len(database.reads) == 2


@pytest.mark.parametrize("pickled", [False, True])
def test_every_caller_gets_a_copy_of_its_own(database, pickled):
    read = lambda: [ModelVersion("a", 1, 0, tags=[ModelVersionTag("value", "1")], aliases=["best"])]  # noqa: E731
    first = remembered([database.store], "copies", None, read, pickled=pickled)
    first[0].tags["value"] = "changed"
    first[0].aliases.append("mine")
    first.append("extra")
    second = remembered([database.store], "copies", None, read, pickled=pickled)
    assert [(version.tags, version.aliases) for version in second] == [({"value": "1"}, ["best"])]
    second[0].tags.clear()
    assert remembered([database.store], "copies", None, read, pickled=pickled)[0].tags == {"value": "1"}


def test_an_answer_that_cannot_be_pickled_is_read_every_time(database):
    reads = []

    def read():
        reads.append(1)
        return [lambda: None]

    for _ in range(3):
        assert len(remembered([database.store], "unpicklable", None, read, pickled=True)) == 1
    assert len(reads) == 3


def test_the_kept_answers_are_bounded(database):
    for index in range(3 * _LIMIT):
        database.listing("arguments %d" % index)
    assert len(_store_memo._KEPT) == _LIMIT
    # The latest are kept.
    database.listing("arguments %d" % (3 * _LIMIT - 1))
    assert len(database.reads) == 3 * _LIMIT


def test_a_store_without_a_sqlite_file_is_read_every_time():
    memory = types.SimpleNamespace(engine=sqlalchemy.create_engine("sqlite://"))
    reads = []
    for store in (memory, types.SimpleNamespace(), None):
        remembered([store], "entries", None, lambda: reads.append(1))
        remembered([store], "entries", None, lambda: reads.append(1))
    assert len(reads) == 6
