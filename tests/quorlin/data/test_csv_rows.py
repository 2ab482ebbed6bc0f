"""CSV rows longer than the header: pandas takes the first fields of such rows for row names,
which is right only when every row is as long (R's row names); one longer row would shift
every other row. Every road that reads a CSV table refuses such a file before reading it."""
import bz2
import contextlib
import gzip
import io
import os
import re

import numpy as np
import pandas as pd
import pytest

from quorlin.data.base import DataSetBase
from quorlin.data.utils import _csv_rows

SHIFTED = "a,b,y\n1,2,3,4,5,6\n2,3,0\n4,5,1\n"
SHIFTED_MESSAGE = ("line 2 holds 6 fields and the header 3, while line 3 holds 3. The first fields of a row longer "
                   "than the header are read as row names (as R writes them) only when every row is as long")


def _loaded(tmp_path, text, **kwargs):
    path = tmp_path / "table.csv"
    path.write_text(text)
    ds = DataSetBase()
    ds.load_csv(str(path), **kwargs)
    return ds.to_df()


@pytest.mark.parametrize("text, kwargs, rows", [
    # R's row names: every row one field longer than the header.
    ('"a","b","y"\n"r1",1,2,3\n"r2",2,3,0\n"r3",4,5,1\n', {}, [[1, 2, 3], [2, 3, 0], [4, 5, 1]]),
    # Two fields of row names, quoted fields holding separators and line breaks among them.
    ('a,b\n"x,1",i,1,2\n"y\n2",j,3,4\n', {}, [[1, 2], [3, 4]]),
    # A shorter row keeps pandas' reading: its last fields missing.
    ("a,b,y\n1,2\n2,3,0\n", {}, [[1, 2, np.nan], [2, 3, 0]]),
    # A separator inside quotes makes no row longer.
    ('a,b,y\n"1,5",2,3\n2,3,0\n', {}, [["1,5", 2, 3], ["2", 3, 0]]),
    # The way out the refusal names: every line's first fields, without a warning.
    (SHIFTED, {"usecols": range(3)}, [[1, 2, 3], [2, 3, 0], [4, 5, 1]]),
    # pandas' own way, which warns of the fields it leaves out.
    (SHIFTED, {"index_col": False}, [[1, 2, 3], [2, 3, 0], [4, 5, 1]]),
    # Lines before the header and blank lines are no rows.
    ("# written by hand\na;b\n\nr;1;2\n\nq;3;4\n", {"sep": ";", "skiprows": 1}, [[1, 2], [3, 4]]),
])
def test_rows_that_pandas_reads_right_load_as_it_reads_them(tmp_path, text, kwargs, rows):
    with pytest.warns(pd.errors.ParserWarning) if kwargs.get("index_col") is False else contextlib.nullcontext():
        table = _loaded(tmp_path, text, **kwargs)
    expected = pd.DataFrame(rows, columns=table.columns)
    pd.testing.assert_frame_equal(table, expected, check_dtype=False)


@pytest.mark.parametrize("text, kwargs, message", [
    (SHIFTED, {}, SHIFTED_MESSAGE),
    # R's row names with one row that lacks its name shifts that row.
    ("a,b,y\nr1,1,2,3\nr2,2,3,0\n4,5,1\nr4,6,7,1\n", {}, "line 2 holds 4 fields and the header 3, while line 4 holds 3"),
    # In the caller's dialect, after the lines it skips, with the caller's names for the header.
    ("notes\na;b;y\n1;2;3;4\n2;3;0\n", {"sep": ";", "skiprows": 1}, "line 3 holds 4 fields and the header 3, while line 4"),
    ("a,b,y\n1,2,3,4\n2,3,0\n", {"names": ["p", "q", "r"], "header": 0}, "line 2 holds 4 fields and the header 3"),
    ("a\tb\ty\n1\t2\t3\t4\n\"2\t\"\t3\t0\n", {"sep": "\t"}, "line 2 holds 4 fields and the header 3, while line 3 holds 3"),
])
def test_a_row_longer_than_the_others_is_refused_naming_it(tmp_path, text, kwargs, message):
    with pytest.raises(ValueError, match="^Cannot read '.*table.csv' as a table: " + _escaped(message)) as info:
        _loaded(tmp_path, text, **kwargs)
    assert str(info.value).endswith("or pass usecols=range(3) to load_csv to read the first 3 fields of each line.")


def _escaped(text):
    return re.escape(text)


def test_a_later_row_longer_than_the_header_keeps_the_readers_refusal(tmp_path):
    with pytest.raises(ValueError, match="^Cannot read '.*' as a table at line 3: Expected 3 fields in line 3, saw 4"):
        _loaded(tmp_path, "a,b,y\n2,3,0\n1,2,3,4\n")


def _gzip_path(tmp_path, text):
    path = tmp_path / "table.csv.gz"
    with gzip.open(path, "wt") as handle:
        handle.write(text)
    return str(path)


@pytest.mark.parametrize("source", [
    lambda tmp_path, text: _gzip_path(tmp_path, text),
    lambda tmp_path, text: io.BytesIO(b"skipped\n" + text.encode("utf-16")),
    lambda tmp_path, text: io.StringIO("skipped\n" + text),
])
def test_every_kind_of_source_is_checked_and_left_where_it_stood(tmp_path, source):
    given = source(tmp_path, SHIFTED)
    kwargs = {}
    if isinstance(given, io.IOBase):
        given.readline()  # a file read from its second line on
        kwargs = {"encoding": "utf-16"} if isinstance(given, io.BytesIO) else {}
    where = given.tell() if isinstance(given, io.IOBase) else None
    with pytest.raises(ValueError, match=_escaped(SHIFTED_MESSAGE)):
        DataSetBase().load_csv(given, **kwargs)
    if where is not None:
        assert given.tell() == where


def test_a_line_of_millions_of_fields_is_answered_at_once(tmp_path):
    """pandas builds one index level per field of a row longer than the header: minutes for a
    line of millions. The rows' lengths are counted first, in linear time."""
    huge = ",".join(["1"] * 3_000_000)
    with pytest.raises(ValueError, match="line 2 holds 3000000 fields and the header 3\\. .*\\(at most 16\\)"):
        _loaded(tmp_path, "a,b,y\n" + huge + "\n2,3,0\n")
    with pytest.raises(ValueError, match="line 2 holds 3000000 fields and the header 3\\. .*\\(at most 16\\)"):
        _loaded(tmp_path, "a,b,y\n" + huge + "\n" + huge + "\n")


def test_the_dashboards_upload_is_checked():
    from quorlin.dashboard.panels.registry_panel import _read_uploaded_csv

    with pytest.raises(ValueError, match="^Cannot read the file as a table: " + _escaped(SHIFTED_MESSAGE)):
        _read_uploaded_csv(bytearray(SHIFTED.encode()))


def test_the_built_in_tables_pass_the_check(monkeypatch):
    from quorlin.data.utils.loading import load_builtin_data

    checked = []
    real = _csv_rows.refuse_shifted_rows
    monkeypatch.setattr(_csv_rows, "refuse_shifted_rows",
                        lambda source, *args: checked.append(source) or real(source, *args))
    table = load_builtin_data("SimuCredit")
    assert len(checked) == 1 and checked[0].endswith(os.path.join("dataset", "SimuCredit.csv"))
    assert table.shape[0] > 0


def test_the_stored_csv_copies_are_checked(module_mlflow_home):
    from quorlin import DataSet

    frame = pd.DataFrame({"a": [1.5, 2.5, 3.5], "b": ["x", "y", "z"], "y": [0, 1, 0]})
    ds = DataSet(name="copies")
    ds.load_dataframe(frame)
    ds.register(name="copies", override=True)
    client = ds.mlflow_client
    run_id = client.get_model_version("copies", str(ds.version)).run_id
    folder = client.get_run(run_id).info.artifact_uri[len("file://"):]
    # A store of CSV files alone, as written before the typed tables, whose raw copy was edited.
    os.remove(os.path.join(folder, "copies-tables.zip"))
    client.delete_tag(run_id, "quorlin.tables")
    with open(os.path.join(folder, "copies-raw-data.csv"), "w") as handle:
        handle.write("a,b,y\n1.5,x,0,9\n2.5,y,1\n3.5,z,0\n")
    with pytest.raises(ValueError, match="^Cannot read '.*copies-raw-data.csv' as a table: line 2 holds 4 fields"):
        DataSet(name="reader").load_registered_data("copies")


@pytest.mark.parametrize("chunk", [1, 2, 3, 1 << 22])
def test_the_count_is_the_same_however_the_text_is_cut(tmp_path, monkeypatch, chunk):
    """Quoted fields, doubled quotes, CRLF line ends and comments cut at any byte."""
    monkeypatch.setattr(_csv_rows, "_CHUNK", chunk)
    named = 'a,b\r\n"r ""1"", x",1,"2\r\n2"\r\nr2,3,4 # note, more\r\n'
    table = _loaded(tmp_path, named, comment="#")
    assert table.values.tolist() == [[1, "2\r\n2"], [3, "4 "]]
    with pytest.raises(ValueError, match="line 2 holds 3 fields and the header 2, while line 5 holds 2"):
        _loaded(tmp_path, named + "5,6\r\n", comment="#")


def _pipe_reader(text):
    """The reading end of a pipe that holds ``text``: a stream read once, which cannot seek."""
    reading, writing = os.pipe()
    os.write(writing, text.encode())
    os.close(writing)
    return open(reading, "rb")


@contextlib.contextmanager
def _served(folder):
    """A URL of ``folder``, served over HTTP on this machine."""
    import functools
    import http.server
    import threading

    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(folder))
    handler.log_message = lambda *args: None
    with http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler) as server:
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            yield "http://127.0.0.1:" + str(server.server_address[1]) + "/"
        finally:
            server.shutdown()


def _remote(path):
    """A URL of a remote file system (fsspec's in memory, which torch brings) holding the file,
    compressed."""
    fsspec = pytest.importorskip("fsspec")

    url = "memory://" + path.parent.name + "/table.csv.gz"
    with fsspec.open(url, "wb") as handle:
        handle.write(gzip.compress(path.read_bytes()))
    return url


# Every kind of source load_csv takes: (source from the file's path, keywords).
_SOURCE_KINDS = {
    "text handle": lambda path: (open(path), {}),
    "binary handle": lambda path: (open(path, "rb"), {}),
    "gzip handle": lambda path: (io.BytesIO(gzip.compress(path.read_bytes())), {"compression": "gzip"}),
    "open gzip file": lambda path: (open(_gzip_path(path.parent, path.read_text()), "rb"), {"compression": "gzip"}),
    "bz2 handle": lambda path: (io.BytesIO(bz2.compress(path.read_bytes())), {"compression": {"method": "bz2"}}),
    "pipe handle": lambda path: (_pipe_reader(path.read_text()), {}),
    "file URL": lambda path: (path.as_uri(), {}),
    "remote URL": lambda path: (_remote(path), {}),
}


# How a refusal names a source, as its user knows it: a path or URL, or an open file by its name,
# quoted; a stream without a name, and a pipe's end opened on its descriptor, in words.
_SOURCE_NAMES = {"gzip handle": "the stream passed", "bz2 handle": "the stream passed",
                 "pipe handle": r"a pipe \(file descriptor \d+\)"}


@pytest.mark.parametrize("kind", [*_SOURCE_KINDS, "http URL"])
def test_every_source_load_csv_takes_is_refused_as_the_path_is_and_read_as_it_is(tmp_path, kind):
    path = tmp_path / "table.csv"
    with contextlib.ExitStack() as stack:
        def given():
            if kind == "http URL":
                return stack.enter_context(_served(tmp_path)) + "table.csv", {}
            source, kwargs = _SOURCE_KINDS[kind](path)
            return (stack.enter_context(source) if hasattr(source, "close") else source), kwargs

        path.write_text(SHIFTED)
        with pytest.raises(ValueError) as by_path:
            DataSetBase().load_csv(str(path))
        source, kwargs = given()
        with pytest.raises(ValueError) as by_source:
            DataSetBase().load_csv(source, **kwargs)
        assert str(by_source.value).split(" as a table: ")[1] == str(by_path.value).split(" as a table: ")[1]
        assert re.match("Cannot read " + _SOURCE_NAMES.get(kind, "'[^'<>]+'") + " as a table: ", str(by_source.value))
        path.write_text("a,b,y\n1,2,3\n2,3,0\n")
        source, kwargs = given()
        ds = DataSetBase()
        ds.load_csv(source, **kwargs)
        pd.testing.assert_frame_equal(ds.to_df(), pd.read_csv(path))


@pytest.mark.parametrize("given, said", [
    (lambda path: str(path), r"The file '.*table\.csv' is empty"),
    (lambda path: io.BytesIO(b""), "The stream passed is empty"),
    (lambda path: _pipe_reader(""), r"A pipe \(file descriptor \d+\) is empty"),
], ids=["path", "stream without a name", "pipe handle"])
def test_an_empty_source_is_named_as_its_user_knows_it(tmp_path, given, said):
    path = tmp_path / "table.csv"
    path.write_text("")
    source = given(path)
    with contextlib.closing(source) if hasattr(source, "close") else contextlib.nullcontext():
        with pytest.raises(ValueError, match="^" + said + ": it holds neither a header line nor rows"):
            DataSetBase().load_csv(source)


def test_a_named_pipe_is_refused_at_once_naming_it(tmp_path):
    """A pipe's text can be read once, and without a writer its reader would wait without a word."""
    path = tmp_path / "pipe.csv"
    os.mkfifo(path)
    with pytest.raises(ValueError, match="^Cannot read '.*pipe.csv' as a CSV file: it is a named pipe, not a file"):
        DataSetBase().load_csv(str(path))
    with pytest.raises(ValueError, match="it is a named pipe, not a file"):
        DataSetBase().load_csv(path.as_uri())


# Lines ending in the separator: in the header, in the rows, in both, and by two fields.
TRAILING = {
    "header": "a,b,y,\n1,2,0\n3,4,1\n5,6,0\n",
    "both": "a,b,y,\n1,2,0,\n3,4,1,\n5,6,0,\n",
    "rows": "a,b,y\n1,2,0,\n3,4,1,\n5,6,0,\n",
    "rows, two fields": "a,b,y\n1,2,0,,\n3,4,1,,\n5,6,0,,\n",
}
NO_TARGET = ("The last column 'Unnamed: 3' holds no value in any row, so it is not made the target: the data set has "
             "no target yet, and 'Unnamed: 3' is an inactive column, not a feature. Name the target, for example "
             "ds.set_target('y') for the column before it, or read the file without it: its header ends in the "
             "separator, and load_csv(..., usecols=range(3)) reads the first 3 columns alone.")


def _csv_data_set(tmp_path, text, **kwargs):
    from quorlin import DataSet

    path = tmp_path / "table.csv"
    path.write_text(text)
    ds = DataSet(name="trailing")
    ds.load_csv(str(path), **kwargs)
    return ds


@pytest.mark.parametrize("shape", ["header", "both"])
def test_an_empty_last_column_is_not_made_the_target_and_the_load_says_so(tmp_path, shape):
    with pytest.warns(UserWarning) as caught:
        ds = _csv_data_set(tmp_path, TRAILING[shape])
    assert [str(each.message) for each in caught] == [NO_TARGET]
    assert caught[0].filename == __file__
    assert ds.target_feature_name is None and ds.task_type is None
    assert ds.feature_names == ["a", "b", "y"]
    # The way out the warning gives first: the label is the target, the empty column no feature.
    ds.set_target("y")
    assert ds.task_type == "Classification" and ds.feature_names == ["a", "b"]


@pytest.mark.parametrize("shape, fields, emptied", [("rows", "4 fields and the header 3, the last one", "'y'"),
                                                    ("rows, two fields", "5 fields and the header 3, the last 2",
                                                     "'b', 'y'")])
def test_rows_longer_than_the_header_by_empty_fields_are_refused_before_the_load(tmp_path, shape, fields, emptied):
    from quorlin import DataSet

    path = tmp_path / "table.csv"
    path.write_text(TRAILING[shape])
    ds = DataSet(name="trailing")
    with pytest.raises(ValueError) as raised:
        ds.load_csv(str(path))
    assert str(raised.value) == (
        "Cannot read " + repr(str(path)) + " as a table: its lines hold " + fields + " empty in every line (the "
        "lines end in the separator). Read as row names, the first field" + ("s" if "two" in shape else "")
        + " would move every value to the next column's name and leave " + emptied + " without a value. Give "
        "each line as many fields as the header, or pass usecols=range(3) to load_csv to read the first 3 fields of "
        "each line.")
    assert ds.raw_data is None
    # The dashboard's upload reads through the same reader.
    from quorlin.dashboard.panels.registry_panel import _read_uploaded_csv

    with pytest.raises(ValueError, match="^Cannot read the file as a table: its lines hold " + _escaped(fields)):
        _read_uploaded_csv(bytearray(TRAILING[shape].encode()))


@pytest.mark.parametrize("shape", list(TRAILING))
def test_the_way_out_reads_every_shape_whole_without_a_warning(tmp_path, shape):
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ds = _csv_data_set(tmp_path, TRAILING[shape], usecols=range(3))
    assert ds.target_feature_name == "y" and ds.task_type == "Classification"
    np.testing.assert_array_equal(ds.raw_data.to_numpy(), [[1, 2, 0], [3, 4, 1], [5, 6, 0]])


def test_a_frame_whose_last_column_holds_no_value_has_no_target_by_default():
    from quorlin import DataSet

    ds = DataSet(name="empty last")
    with pytest.warns(UserWarning, match=r"^The last column 'z' holds no value in any row, so it is not made the "
                                         r"target: .* Name the target, for example ds.set_target\('y'\) for the "
                                         r"column before it\.$"):
        ds.load_dataframe(pd.DataFrame({"x": [1.0, 2.0], "y": [0, 1], "z": [np.nan, np.nan]}))
    assert ds.target_feature_name is None
    # A last column with one value is the target, as ever.
    ds.load_dataframe(pd.DataFrame({"x": [1.0, 2.0], "y": [0, 1], "z": [np.nan, 3.0]}))
    assert ds.target_feature_name == "z"


def test_a_named_empty_last_column_of_a_file_names_the_usecols_way_out(tmp_path):
    with pytest.warns(UserWarning) as caught:
        ds = _csv_data_set(tmp_path, "a,b,y,notes\n1,2,0,\n3,4,1,\n5,6,0,\n")
    assert [str(each.message) for each in caught] == [
        "The last column 'notes' holds no value in any row, so it is not made the target: the data set has no "
        "target yet, and 'notes' is an inactive column, not a feature. Name the target, for example "
        "ds.set_target('y') for the column before it, or read the file without it: load_csv(..., usecols=range(3)) "
        "reads the first 3 columns alone."]
    assert ds.target_feature_name is None


def _link_tar(folder, link, target, compression=""):
    """A tar archive whose only member, data.csv, is a ``link`` ("symbolic" or "hard") to ``target``."""
    import tarfile

    path = folder / ("links.tar" + ("." + compression if compression else ""))
    with tarfile.open(path, "w:" + compression) as archive:
        member = tarfile.TarInfo("data.csv")
        member.type = tarfile.SYMTYPE if link == "symbolic" else tarfile.LNKTYPE
        member.linkname = target
        archive.addfile(member)
    return path


# Every way load_csv is given a tar archive: (source from the archive's path, keywords).
_TAR_SOURCES = {
    "path": lambda path: (str(path), {}),
    "gzip-compressed path": lambda path: (str(path), {}),
    "binary handle": lambda path: (open(path, "rb"), {"compression": "tar"}),
    "stream without a name": lambda path: (io.BytesIO(path.read_bytes()), {"compression": "tar"}),
    "file URL": lambda path: (path.as_uri(), {}),
}


@pytest.mark.parametrize("source", list(_TAR_SOURCES))
@pytest.mark.parametrize("link, target", [("symbolic", "table.csv"), ("symbolic", "/etc/passwd"),
                                          ("symbolic", "../table.csv"), ("hard", "table.csv")])
def test_a_tar_archive_of_one_link_is_refused_naming_the_archive_and_the_member(tmp_path, source, link, target):
    # The target exists beside the archive: it is never read, inside the archive or out of it.
    (tmp_path / "table.csv").write_text("a,y\n1,0\n2,1\n")
    archive = _link_tar(tmp_path, link, target, "gz" if source == "gzip-compressed path" else "")
    given, kwargs = _TAR_SOURCES[source](archive)
    named = "the stream passed" if source == "stream without a name" else "'[^']*links.tar(.gz)?'"
    with contextlib.closing(given) if hasattr(given, "close") else contextlib.nullcontext():
        with pytest.raises(ValueError, match="^Cannot read " + named + " as a CSV file: the tar archive holds one "
                                             "member, 'data.csv', a " + link + " link to " + re.escape(repr(target))
                                             + ", which the archive does not hold; .* no link is followed"):
            DataSetBase().load_csv(given, **kwargs)
