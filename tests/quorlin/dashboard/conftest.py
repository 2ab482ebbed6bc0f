"""A stand-in for the page end of an upload widget's message channel, which tests outside a
notebook have no page for: it holds the chosen files and answers each read request with 2 MiB
chunks, delivered as the page's messages arrive at the kernel, after the request's handler has
returned (the kernel handles one message at a time). The uploads through a real page and kernel
are tested in JupyterLab."""
import pytest

CHUNK = 2 * 1024 * 1024


class Page:
    """The page side of one upload widget."""

    def __init__(self, widget):
        self.widget = widget
        self.files = []
        self.requests = []
        self.answer = True
        self.on_read = None
        self._arriving = []
        self._delivering = False
        widget.send = self.receive

    def _sync(self, file_info):
        _page_sync(self.widget, file_info=file_info)

    def choose(self, files):
        """The user picks ``files``, a list of (name, bytes); the same files again, the page says
        so, as their records change nothing."""
        self.files = [content for _, content in files]
        records = [{"name": name, "size": len(content), "lastModified": 1700000000000, "type": "text/csv"}
                   for name, content in files]
        again = bool(records) and records == list(self.widget.file_info)
        self._sync(records)
        if again:
            _page_event(self.widget, "chosen_again")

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
            self.arrive(lambda header=header, chunk=memoryview(data[offset:offset + length]): self.upload(header, chunk))
            offset += length
            to_do -= length

    def arrive(self, message):
        """``message`` reaches the kernel once the handler running now has returned."""
        self._arriving.append(message)
        if self._delivering:
            return
        self._delivering = True
        try:
            while self._arriving:
                self._arriving.pop(0)()
        finally:
            self._delivering = False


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
def notebook():
    """``notebook(widget)`` gives the upload widget's page."""
    return Page


@pytest.fixture(scope="module")
def screen_reported():
    """The screen size as a chart page reports it, so panels do not wait for a browser."""
    from lumaplot.render.local_server.utils import add_share_data

    add_share_data("screen_size", {"height": 800, "width": 1000})
    return {"height": 800, "width": 1000}
