"""The upload widget's chunked reads, with the page played by a stand-in that answers each request
after its handler returned (the real page and kernel are tested in JupyterLab)."""
import asyncio
import time

import pytest

from quorlin.dashboard.custom_widgets import QuorlinFileInput
from quorlin.dashboard.custom_widgets import file_inputs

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
    # A file read again counts its bytes from 0.
    page.answer = True
    seen = progress_of(widget)
    assert reading(widget, 1) == [("done", b"b" * 100)] and widget.total_progress == 50
    assert reading(widget, 0) == [("done", b"a" * 100)] and widget.total_progress == 100
    assert seen == [0, 50, 100]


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
    # While the chunks are on their way, the user picks another file: the change is heard first,
    # and the cut read is said after it (a dialog that takes away its words of the file before
    # at a change keeps these).
    widget.on_event("change", lambda w, event, data: ends.append(("change", data[0]["name"])))
    page.choose([("new.csv", b"y" * 5)])
    assert ends == [("change", "new.csv"),
                    ("failed", "The upload of 'old.csv' stopped: a file was chosen in the field before it ended. "
                               "Nothing is registered: press the button again to upload the file chosen now.")]
    assert widget.chunk_listeners == {}
    del ends[0]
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


def test_the_same_file_chosen_again_is_a_new_choice_whose_progress_starts_at_0(notebook):
    changes = []
    widget = file_widget(changes)
    page = notebook(widget)
    files = [("data.csv", b"x" * (3 * MIB))]
    page.choose(files)
    assert reading(widget) == [("done", b"x" * (3 * MIB))] and widget.total_progress == 100
    page.choose(files)
    assert len(changes) == 2 and widget.version == 2 and widget.total_progress == 0
    page.answer = False
    seen = progress_of(widget)
    ends = reading(widget)
    (request,) = page.requests[-1:]
    page.upload(dict(request, length=2 * MIB), memoryview(b"x" * (2 * MIB)))
    assert ends == [] and seen == [67]


def _deliver(page, request, size):
    """The page's chunks of ``request``: a function that sends the next one (the page holds ``size`` bytes of x)."""
    offsets = iter(range(request["offset"], request["offset"] + request["length"], file_inputs.CHUNK_SIZE))

    def send():
        offset = next(offsets)
        length = min(file_inputs.CHUNK_SIZE, size - offset)
        page.upload({"id": request["id"], "file_index": request["file_index"], "offset": offset, "length": length},
                    memoryview(b"x" * length))

    return send


# (what the page does after the read asks; whether the read ends with the file)
PAGES = {
    # Reloaded or closed: nothing comes.
    "gone": (lambda loop, send: None, False),
    # Chunks that come a while apart, each within the give-up time.
    "slow": (lambda loop, send: [loop.call_later(0.2 * step, send) for step in (1, 2)], True),
    # The kernel is busy (a cell runs) past the watch's time; the chunk waits in line behind it.
    "busy kernel": (lambda loop, send: (loop.call_later(0.05, time.sleep, 1.2), loop.call_later(0.55, send),
                                        loop.call_later(0.6, send)), True),
}


@pytest.mark.parametrize("page_does", list(PAGES))
def test_a_read_whose_page_stops_sending_is_given_up_in_the_event_loop(notebook, monkeypatch, page_does):
    """No handler waits: the kernel's event loop looks at the read once no chunk came for the
    give-up time, ends it with a message, clears the selection no page holds any more, and drops
    a late chunk. Chunks that come, however slowly within that time, and a kernel busy past it,
    end with the file."""
    monkeypatch.setattr(file_inputs, "GIVE_UP_SECONDS", 0.5)
    monkeypatch.setattr(file_inputs, "_LATE_SECONDS", 0.3)
    changes = []
    widget = file_widget(changes)
    page = notebook(widget)
    size = file_inputs.CHUNK_SIZE + 10
    page.choose([("big.csv", b"x" * size)])
    page.answer = False
    act, arrives = PAGES[page_does]

    async def upload():
        loop = asyncio.get_running_loop()
        ends = reading(widget)
        act(loop, lambda: _deliver(page, page.requests[-1], size)())
        await asyncio.sleep(2.2)
        return ends

    ends = asyncio.run(upload())
    if arrives:
        assert ends == [("done", b"x" * size)] and widget.file_info[0]["name"] == "big.csv"
        return
    assert ends == [("failed", "The upload of 'big.csv' stopped: the page sent no part of it for 0.5 seconds (it "
                               "was reloaded or closed, or lost its connection). Nothing is registered: choose the "
                               "file again and press the button again.")]
    assert widget.file_info == [] and changes[-1][2] == [] and widget.chunk_listeners == {}
    # A chunk that comes after all is dropped.
    _deliver(page, page.requests[-1], size)()
    assert ends[1:] == [] and widget.stats == []


def test_the_progress_bar_comes_up_at_0(notebook):
    """The bar shown for a read starts at 0 before the page shows it, also for the file read
    before, which the page may not even report as chosen again."""
    widget = file_widget()
    page = notebook(widget)
    page.choose([("data.csv", b"x" * (3 * MIB))])
    assert reading(widget) == [("done", b"x" * (3 * MIB))] and widget.total_progress == 100
    sent = []
    widget.observe(lambda change: sent.append((change["name"], change["new"])), ["total_progress", "show_progress"])
    widget.show_progress = True
    assert sent == [("total_progress", 0), ("show_progress", True)]
