"""Stand-ins for the two ends of the widget message channel, which tests have no notebook for:
the page of an upload widget (it holds the chosen files and answers read requests with 2 MiB
chunks) and the notebook kernel's message queue (through which those chunks arrive while a
read waits)."""
import asyncio
import queue
import types

import IPython
import pytest

CHUNK = 2 * 1024 * 1024


class Kernel:
    """The kernel's pending messages; one iteration handles one of them."""

    def __init__(self):
        self.msg_queue = queue.Queue()
        self._parent_ident = b""
        self._parent_header = {}
        self.handled = 0

    def set_parent(self, ident, header):
        self._parent_ident, self._parent_header = ident, header

    async def do_one_iteration(self):
        message = self.msg_queue.get_nowait()
        self.handled += 1
        message()


class Page:
    """The page side of one upload widget."""

    def __init__(self, widget, kernel):
        self.widget = widget
        self.kernel = kernel
        self.files = []
        self.requests = []
        self.answer = True
        self.on_read = None
        widget.send = self.receive

    def _sync(self, file_info):
        _page_sync(self.widget, file_info=file_info)

    def choose(self, files):
        """The user picks ``files``, a list of (name, bytes)."""
        self.files = [content for _, content in files]
        self._sync([{"name": name, "size": len(content), "lastModified": 1700000000000, "type": "text/csv"}
                    for name, content in files])

    def upload(self, header, buffer):
        _page_event(self.widget, "upload", header, [buffer])

    def receive(self, content, buffers=None):
        if content["method"] == "clear":
            if self.widget.file_info:
                self.choose([])
            return
        request = content["args"][0]
        self.requests.append(request)
        if self.on_read is not None:
            self.on_read(request)
        if not self.answer:
            return
        data = self.files[request["file_index"]]
        offset, to_do = request["offset"], request["length"]
        while to_do > 0:
            length = min(to_do, CHUNK)
            header = {"id": request["id"], "file_index": request["file_index"], "offset": offset, "length": length}
            chunk = memoryview(data[offset:offset + length])
            self.kernel.msg_queue.put(lambda header=header, chunk=chunk: self.upload(header, chunk))
            offset += length
            to_do -= length


def _page_event(widget, event, data=None, buffers=None):
    content = {"event": event} if data is None else {"event": event, "data": data}
    widget._handle_msg({"content": {"data": {"method": "custom", "content": content}}, "buffers": buffers or []})


def _page_sync(widget, **state):
    widget._handle_msg({"content": {"data": {"method": "update", "state": state}}, "buffers": []})


@pytest.fixture
def page_event():
    """``page_event(widget, event, data)`` delivers a template event as the page sends it."""
    return _page_event


@pytest.fixture
def page_sync():
    """``page_sync(widget, trait=value)`` delivers a trait update as the page synchronises it."""
    return _page_sync


@pytest.fixture
def notebook(monkeypatch):
    """``notebook(widget)`` gives the widget's page, with a kernel whose queue carries the page's chunks."""
    kernel = Kernel()
    shell = types.SimpleNamespace(kernel=kernel, set_parent=lambda *args: None,
                                  display_pub=types.SimpleNamespace(parent_header=None))
    monkeypatch.setattr(IPython, "get_ipython", lambda: shell)
    # No loop runs in this thread, so the reader runs its own (as in a plain kernel thread).
    asyncio.set_event_loop(None)
    yield lambda widget: Page(widget, kernel)
    asyncio.set_event_loop(None)


@pytest.fixture(scope="module")
def screen_reported():
    """The screen size as a chart page reports it, so panels do not wait for a browser."""
    from lumaplot.render.local_server.utils import add_share_data

    add_share_data("screen_size", {"height": 800, "width": 1000})
    return {"height": 800, "width": 1000}
