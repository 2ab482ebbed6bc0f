"""The upload widget's chunked reads, with the page and the kernel's queue played by stand-ins."""
import pytest

from quorlin.dashboard.custom_widgets import QuorlinFileInput

MIB = 1024 * 1024


def file_widget(changes=None):
    widget = QuorlinFileInput(label="CSV File", multiple=False)
    if changes is not None:
        widget.on_event("change", lambda w, event, data: changes.append((w, event, list(data))))
    return widget


def progress_of(widget):
    seen = []
    widget.observe(lambda change: seen.append(change["new"]), "total_progress")
    return seen


def test_a_5_mib_file_arrives_in_three_chunks_with_progress(notebook):
    changes = []
    widget = file_widget(changes)
    page = notebook(widget)
    content = bytes(range(256)) * (5 * MIB // 256)
    page.choose([("data.csv", content)])
    assert widget.version == 1 and changes == [(widget, "change", widget.file_info)]
    seen = progress_of(widget)
    (record,) = widget.get_files()
    assert {k: record[k] for k in ("name", "size", "type")} == {"name": "data.csv", "size": 5 * MIB,
                                                                  "type": "text/csv"}
    assert page.requests == []  # no byte leaves the page before a read
    assert record["file_obj"].read() == content
    assert page.requests == [{"file_index": 0, "offset": 0, "length": 5 * MIB, "id": record["file_obj"].id}]
    assert seen == [40, 80, 100] and widget.stats == [5 * MIB]
    # Reads stop at the end of the file.
    assert record["file_obj"].read(10) == b"" and page.requests[-1]["length"] == 0


def test_partial_reads_seek_and_two_files(notebook):
    widget = file_widget()
    page = notebook(widget)
    page.choose([("a.csv", b"a" * 100), ("b.csv", b"b" * 100)])
    first, second = widget.get_files()
    seen = progress_of(widget)
    assert first["file_obj"].read(30) == b"a" * 30 and first["file_obj"].tell() == 30
    assert first["file_obj"].read() == b"a" * 70
    assert seen == [15, 50] and widget.total_progress == 50
    first["file_obj"].seek(0)
    first["file_obj"].read()
    assert widget.total_progress == 100  # bytes read twice count twice
    assert second["file_obj"].read(1000) == b"b" * 100 and widget.total_progress == 150
    # The records are copies with readers of their own.
    again = widget.get_files()
    again[0]["name"] = "changed"
    assert widget.file_info[0]["name"] == "a.csv" and again[0]["file_obj"] is not first["file_obj"]


def test_empty_selection_and_empty_file(notebook):
    changes = []
    widget = file_widget(changes)
    page = notebook(widget)
    assert widget.get_files() == []
    widget.clear()
    assert changes == [] and widget.stats == [] and widget.total_progress == 0
    page.choose([("empty.csv", b"")])
    (record,) = widget.get_files()
    assert record["file_obj"].read() == b"" and widget.stats == [0]
    page.kernel.handled = 0
    widget.clear()
    assert changes[-1] == (widget, "change", []) and widget.version == 2


def test_a_new_choice_during_a_read_fails_it_and_drops_its_late_chunks(notebook):
    changes = []
    widget = file_widget(changes)
    page = notebook(widget)
    page.choose([("old.csv", b"x" * 10)])
    (record,) = widget.get_files()
    page.answer = False
    # While the read waits, the user picks another file.
    page.on_read = lambda request: page.kernel.msg_queue.put(lambda: page.choose([("new.csv", b"y" * 5)]))
    with pytest.raises(Exception, match="^File changed$"):
        record["file_obj"].read()
    assert changes[-1][2][0]["name"] == "new.csv" and widget.stats == [0]
    reader = record["file_obj"]
    assert reader.id in widget.chunk_listeners
    page.upload({"id": reader.id, "file_index": 0, "offset": 0, "length": 10}, memoryview(b"x" * 10))
    assert reader.id not in widget.chunk_listeners
    with pytest.raises(Exception, match="^Invalid file state$"):
        reader.read()


def test_no_answer_times_out_and_unknown_chunks_are_dropped(notebook):
    widget = file_widget()
    page = notebook(widget)
    page.choose([("slow.csv", b"z" * 10)])
    (record,) = widget.get_files(timeout=0.05)
    page.answer = False
    with pytest.raises(Exception, match="^Timeout$"):
        record["file_obj"].read()
    page.upload({"id": 10 ** 9, "file_index": 0, "offset": 0, "length": 1}, memoryview(b"z"))
    assert widget.stats == [0]


def test_other_events_and_defaults():
    widget = QuorlinFileInput(label="CSV File")
    widget.on_event("click", lambda *args: None)
    assert not hasattr(widget, "vue_change_func")
    assert (widget.data, widget.multiple, widget.show_progress, widget.hide_details, widget.version) == (
        "{myfiles: undefined}", True, False, True, 0)
    # A selection before a handler still starts a new generation.
    widget.file_info = [{"name": "a", "size": 1, "lastModified": 0, "type": ""}]
    assert widget.version == 1 and widget.stats == [0] and widget.total_size_inner == 1
