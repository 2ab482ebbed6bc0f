"""The upload widget's chunked reads, with the page played by a stand-in that answers each request
after its handler returned (the real page and kernel are tested in JupyterLab)."""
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


def reading(widget, index=0):
    """Start a read of file ``index``: the list that gets ("done", bytes) or ("failed", message)."""
    ends = []
    widget.read_file(index, lambda content: ends.append(("done", bytes(content))),
                     lambda message: ends.append(("failed", message)))
    return ends


def test_a_5_mib_file_arrives_in_three_chunks_asked_one_at_a_time_with_progress(notebook):
    changes = []
    widget = file_widget(changes)
    page = notebook(widget)
    content = bytes(range(256)) * (5 * MIB // 256)
    page.choose([("data.csv", content)])
    assert widget.version == 1 and changes == [(widget, "change", widget.file_info)]
    assert page.requests == []  # no byte leaves the page before a read
    seen = progress_of(widget)
    assert reading(widget) == [("done", content)]
    ids = {request.pop("id") for request in page.requests}
    assert len(ids) == 1 and page.requests == [{"file_index": 0, "offset": 0, "length": 2 * MIB},
                                               {"file_index": 0, "offset": 2 * MIB, "length": 2 * MIB},
                                               {"file_index": 0, "offset": 4 * MIB, "length": MIB}]
    assert seen == [40, 80, 100] and widget.stats == [5 * MIB] and widget.chunk_listeners == {}


def test_the_read_returns_before_any_chunk_and_takes_only_the_chunk_asked_for(notebook):
    widget = file_widget()
    page = notebook(widget)
    page.choose([("a.csv", b"a" * 100), ("b.csv", b"b" * 100)])
    page.answer = False
    ends = reading(widget, 1)
    assert ends == [] and len(page.requests) == 1  # the handler that asked is not held up
    (request,) = page.requests
    assert (request["file_index"], request["offset"], request["length"]) == (1, 0, 100)
    page.upload({"id": request["id"], "file_index": 1, "offset": 50, "length": 50}, memoryview(b"x" * 50))
    page.upload({"id": request["id"] + 1000, "file_index": 1, "offset": 0, "length": 100}, memoryview(b"x" * 100))
    assert ends == [] and widget.stats == [0, 0]
    page.upload({"id": request["id"], "file_index": 1, "offset": 0, "length": 100}, memoryview(b"b" * 100))
    assert ends == [("done", b"b" * 100)] and widget.total_progress == 50
    # Bytes read twice count twice.
    page.answer = True
    assert reading(widget, 1) == [("done", b"b" * 100)] and widget.total_progress == 100
    assert reading(widget, 0) == [("done", b"a" * 100)] and widget.total_progress == 150


def test_empty_selection_and_empty_file(notebook):
    changes = []
    widget = file_widget(changes)
    page = notebook(widget)
    widget.clear()
    assert changes == [] and widget.stats == [] and widget.total_progress == 0
    page.choose([("empty.csv", b"")])
    assert reading(widget) == [("done", b"")] and page.requests == [] and widget.stats == [0]
    widget.clear()
    assert changes[-1] == (widget, "change", []) and widget.version == 2


def test_a_new_choice_during_a_read_fails_it_and_drops_its_late_chunks(notebook):
    changes = []
    widget = file_widget(changes)
    page = notebook(widget)
    page.choose([("old.csv", b"x" * 10)])
    page.answer = False
    ends = reading(widget)
    (request,) = page.requests
    # While the chunks are on their way, the user picks another file.
    page.choose([("new.csv", b"y" * 5)])
    assert ends == [("failed", "The file changed while it was read: press the button again to read the file "
                               "chosen now.")]
    assert changes[-1][2][0]["name"] == "new.csv" and widget.chunk_listeners == {}
    page.upload({"id": request["id"], "file_index": 0, "offset": 0, "length": 10}, memoryview(b"x" * 10))
    assert ends[1:] == [] and widget.stats == [0]
    page.answer = True
    assert reading(widget) == [("done", b"y" * 5)]


def test_other_events_and_defaults():
    widget = QuorlinFileInput(label="CSV File")
    widget.on_event("click", lambda *args: None)
    assert not hasattr(widget, "vue_change_func")
    assert (widget.data, widget.multiple, widget.show_progress, widget.hide_details, widget.version) == (
        "{myfiles: undefined}", True, False, True, 0)
    # A selection before a handler still starts a new generation.
    widget.file_info = [{"name": "a", "size": 1, "lastModified": 0, "type": ""}]
    assert widget.version == 1 and widget.stats == [0] and widget.total_size_inner == 1
