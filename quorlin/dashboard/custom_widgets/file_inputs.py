"""The dashboard's file-upload widget.

The page keeps the chosen files; the kernel reads one of them (``read_file``) in chunks of at
most 2 MiB, which the page sends as binary buffers of custom widget messages, one at a time: the
kernel asks for the next chunk when a chunk arrives, and hands the whole file over when the last
one has. No handler waits for a chunk, so no handler runs the kernel's loop (which kernels forbid
from inside a handler), and other messages are handled between two chunks. Nothing is copied to
disk.

A read whose page stops sending (reloaded or closed during the upload, or cut off) is given up
once no chunk came for ``GIVE_UP_SECONDS``: a timer of the kernel's own event loop watches it
between messages, so nothing waits. The selection, which no page holds any more, is cleared.
"""
import asyncio
import itertools
import time

import ipyvuetify as v
import traitlets
from ipywidgets.widgets.widget import widget_serialization

CHUNK_SIZE = 2 * 1024 * 1024

# A read whose page sent no chunk for this long is given up: a chunk takes a fraction of a
# second from a page that still holds the file.
GIVE_UP_SECONDS = 10.0
# A watch that runs this much past its time found the kernel busy (a cell ran): the chunks may
# be waiting behind that work, so the watch waits once more rather than giving up.
_LATE_SECONDS = 1.0

# Every read of every widget has its own number: a late chunk never lands in another read.
_read_ids = itertools.count()

_FILE_INPUT = """
<template>
  <div>
    <v-file-input
      v-model="myfiles"
      show-counter
      outlined
      clearable
      dense
      chips
      :disabled="disabled"
      :multiple="multiple"
      :counter="multiple"
      :directory="directory"
      :webkitdirectory="directory"
      :accept="accept"
      :class="class_"
      :style="style_"
      :loading="loading"
      :hide-details="hide_details"
      :show-size="show_size"
      :placeholder="placeholder"
      @change="setFiles"
    ></v-file-input>
    <v-progress-linear
      v-if="(total_progress > 0 || progress_indeterminate) && show_progress"
      :indeterminate="progress_indeterminate"
      :value="progress_indeterminate ? 0 : total_progress"
    ></v-progress-linear>
    <v-alert v-if="lost" type="error" dense class="mt-2 mb-0 quorlin-upload-lost">{{ lost }}</v-alert>
  </div>
</template>
<script>
module.exports = {
  data() {
    return { lost: '' };
  },
  created() {
    this.chunk_size = 2 * 1024 * 1024;
    this.native_file_info = [];
  },
  beforeDestroy() {
    const watch = this.kernel_watch;
    if (watch) {
      watch.model.off('comm_live_update', watch.comm);
      if (watch.kernel && watch.kernel.statusChanged) { watch.kernel.statusChanged.disconnect(watch.status); }
    }
  },
  methods: {
    // The kernel that reads the file is watched from its first request: when it restarts or
    // stops, no chunk will be asked for again, and the page says so at once.
    watch_kernel() {
      const view = this.kernel_watch ? null : this.viewCtx && this.viewCtx.getView();
      const model = view && view.model;
      if (!model) { return; }
      const manager = model.widget_manager;
      const watch = this.kernel_watch = {
        model,
        kernel: manager && manager.kernel,
        comm: () => { if (!model.comm_live) { this.kernel_gone(); } },
        status: (kernel, status) => {
          if (status === 'restarting' || status === 'autorestarting' || status === 'dead') { this.kernel_gone(); }
        },
      };
      model.on('comm_live_update', watch.comm);
      if (watch.kernel && watch.kernel.statusChanged) { watch.kernel.statusChanged.connect(watch.status); }
    },
    // The kernel went during an upload (its bar shown): the field is emptied and its button, no
    // longer waiting, is turned off, as when the kernel gives up an upload whose page went.
    kernel_gone() {
      if (!this.show_progress || this.lost) { return; }
      const record = this.file_info && this.file_info[0];
      const name = record && record.name ? "'" + record.name + "'" : 'the file';
      this.lost = "The upload of " + name + " stopped: the notebook's kernel restarted or stopped before it "
        + "ended. Nothing is registered: run the cell again to upload the file.";
      this.native_file_info = [];
      this.myfiles = undefined;
      this.show_progress = false;
      if (this.busy_button) {
        this.viewCtx.getModelById(this.busy_button.substring(10)).then((button) => {
          button.set({loading: false, disabled: true});
        });
      }
    },
    setFiles(e) {
      if (!e || (Array.isArray(e) && e.length === 0)) {
        this.native_file_info = [];
        this.file_info = [];
        return;
      }
      this.native_file_info = Array.isArray(e) ? e : [e];
      const records = this.native_file_info.map(file => ({
        name: file.name, size: file.size, lastModified: file.lastModified, type: file.type,
      }));
      // The same file chosen again changes no record: the kernel is told, as of a new choice.
      const again = JSON.stringify(records) === JSON.stringify(this.file_info);
      this.file_info = records;
      if (again) {
        this.chosen_again();
      }
    },
    jupyter_clear() {
      this.myfiles = undefined;
      this.setFiles(undefined);
    },
    jupyter_read(chunk) {
      this.watch_kernel();
      const { id, file_index, offset, length } = chunk;
      // Answered slice by slice: the next slice is read only once the previous one was sent.
      (async () => {
        let to_do = length;
        let sub_offset = offset;
        while (to_do > 0) {
          const sub_length = Math.min(to_do, this.chunk_size);
          const file = this.native_file_info[file_index];
          const buffer = await file.slice(sub_offset, sub_offset + sub_length).arrayBuffer();
          this.upload({ id, file_index, offset: sub_offset, length: sub_length }, [buffer]);
          to_do -= sub_length;
          sub_offset += sub_length;
        }
      })();
    },
  },
};
</script>
"""


class _Read:
    """A read of one chosen file in progress: the bytes arrived so far and what to call next."""

    def __init__(self, widget, file_index, done, failed):
        self.id = next(_read_ids)
        self.version = widget.version
        self.file_index = file_index
        self.name = widget.file_info[file_index].get("name")
        self.size = widget.file_info[file_index]["size"]
        self.content = bytearray()
        self.done = done
        self.failed = failed
        # When the page was last heard (the read asked, or a chunk came), and the timer that
        # watches for its silence.
        self.heard = time.monotonic()
        self.watch = None

    def stop_watching(self):
        if self.watch is not None:
            self.watch.cancel()
            self.watch = None


class QuorlinFileInput(v.VuetifyTemplate):
    """A file field from which the kernel reads a chosen file in 2 MiB chunks.

    ``file_info`` is the page's selection (records with "name", "size", "lastModified" and
    "type"); ``read_file`` reads one of the files and hands its bytes over when they all arrived.
    """

    data = traitlets.Unicode("{myfiles: undefined}").tag(sync=True)
    file_info = traitlets.List().tag(sync=True)
    version = traitlets.Int(0).tag(sync=True)
    multiple = traitlets.Bool(True).tag(sync=True)
    disabled = traitlets.Bool(False).tag(sync=True)
    directory = traitlets.Bool(False).tag(sync=True)
    accept = traitlets.Unicode("").tag(sync=True)
    total_progress = traitlets.Int(0).tag(sync=True)
    show_progress = traitlets.Bool(False).tag(sync=True)
    progress_indeterminate = traitlets.Bool(False).tag(sync=True)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)
    loading = traitlets.Bool(False).tag(sync=True)
    hide_details = traitlets.Bool(True).tag(sync=True)
    show_size = traitlets.Bool(False).tag(sync=True)
    placeholder = traitlets.Unicode("").tag(sync=True)
    # The button that waits for an upload: freed by the page when the kernel goes meanwhile.
    busy_button = traitlets.Any(None, allow_none=True).tag(sync=True, **widget_serialization)

    total_size_inner = 0
    total_progress_inner = 0

    def __init__(self, **kwargs):
        # The reads and the statistics exist before any trait can change.
        self.chunk_listeners = {}
        self.stats = []
        super().__init__(**kwargs)

    def on_event(self, event, func):
        """Call ``func(widget, "change", file_info)`` at every change of the selection.

        Only the event "change" exists; any other name binds nothing.
        """
        if event != "change":
            return

        def change_func(data):
            func(self, "change", data)

        self.vue_change_func = change_func

    @traitlets.default("template")
    def _template(self):
        return _FILE_INPUT

    @traitlets.validate("show_progress")
    def _bar_from_zero(self, proposal):
        # The bar that comes up shows the read about to start, from 0, not the end of the last
        # one: a file chosen again (the page may send no change for it) would show 100 % at once.
        if proposal["value"] and not self.show_progress:
            self.reset_stats()
        return proposal["value"]

    @traitlets.observe("file_info")
    def _file_info_changed(self, _):
        self._new_choice()

    def vue_chosen_again(self, data=None):
        """The page's word that the files chosen are those chosen before (their records, equal,
        changed no trait): a new choice all the same, whose progress starts at 0."""
        self._new_choice()

    def _new_choice(self):
        # A new selection generation: the reads of the files before end here, unfinished.
        self.version += 1
        self.reset_stats()
        stale = [read for read in self.chunk_listeners.values() if read.version != self.version]
        for read in stale:
            del self.chunk_listeners[read.id]
            read.stop_watching()
        handler = getattr(self, "vue_change_func", None)
        if handler is not None:
            handler(self.file_info)
        # Said after the change handler, which takes away what was said of the file before.
        for read in stale:
            if read.failed is not None:
                name = "the file" if read.name is None else "'" + str(read.name) + "'"
                read.failed("The upload of " + name + " stopped: a file was chosen in the field before it ended. "
                            "Nothing is registered: press the button again to upload the file chosen now.")

    def update_stats(self, file_index, bytes_read):
        """Count ``bytes_read`` more bytes of file ``file_index``; publish the new percentage."""
        self.stats[file_index] += bytes_read
        tot = sum(self.stats)
        percent = round((tot / self.total_size_inner) * 100)
        if percent != self.total_progress_inner:
            self.total_progress_inner = percent
            self.total_progress = percent

    def read_file(self, file_index, done, failed=None):
        """Read the chosen file ``file_index``: ``done(content)`` gets its bytes once the last
        chunk arrived; ``failed(message)`` is called instead when the selection changes first.
        Returns at once, before any chunk arrived; the progress bar counts the chunks."""
        read = _Read(self, file_index, done, failed)
        # Each read counts its own chunks: a file read again starts at 0.
        self._count_from_zero(file_index)
        if read.size == 0:
            done(bytes())
            return read
        self.chunk_listeners[read.id] = read
        self._ask_next(read)
        self._watch(read, GIVE_UP_SECONDS)
        return read

    def _count_from_zero(self, file_index):
        if len(self.stats) != len(self.file_info):
            self.reset_stats()
        self.stats[file_index] = 0
        total = self.total_size_inner
        percent = round(sum(self.stats) / total * 100) if total else 0
        self.total_progress_inner = percent
        self.total_progress = percent

    def _watch(self, read, delay):
        """Look at ``read`` again in ``delay`` seconds, from the kernel's event loop (none runs in
        a plain script, where no page can go away)."""
        try:
            loop = asyncio.get_running_loop()
        except RuntimeError:
            return
        read.watch = loop.call_later(delay, self._look_at, read, time.monotonic() + delay)

    def _look_at(self, read, due):
        read.watch = None
        if self.chunk_listeners.get(read.id) is not read:
            return
        now = time.monotonic()
        if now - due > _LATE_SECONDS:
            # The kernel was busy until now: chunks that came meanwhile are still in line.
            self._watch(read, GIVE_UP_SECONDS)
            return
        silent = now - read.heard
        if silent < GIVE_UP_SECONDS:
            self._watch(read, GIVE_UP_SECONDS - silent)
            return
        self._give_up(read)

    def _give_up(self, read):
        """End ``read``, whose page sends nothing any more: the selection it read goes (the page
        that held the file is gone), and ``failed`` says why."""
        del self.chunk_listeners[read.id]
        read.content = None
        name = "the file" if read.name is None else "'" + str(read.name) + "'"
        message = ("The upload of " + name + " stopped: the page sent no part of it for "
                   + format(GIVE_UP_SECONDS, "g") + " seconds (it was reloaded or closed, or lost its connection). "
                   "Nothing is registered: choose the file again and press the button again.")
        self.clear()
        self.file_info = []
        if read.failed is not None:
            read.failed(message)

    def _ask_next(self, read):
        offset = len(read.content)
        self.send({"method": "read", "args": [{"file_index": read.file_index, "offset": offset,
                                               "length": min(CHUNK_SIZE, read.size - offset), "id": read.id}]})

    def clear(self):
        """Zero the statistics and empty the page's field."""
        self.reset_stats()
        self.send({"method": "clear", "args": []})

    def reset_stats(self):
        self.stats = [0 for _ in self.file_info]
        self.total_progress = 0
        self.total_progress_inner = 0
        self.total_size_inner = sum(record["size"] for record in self.file_info)

    def vue_upload(self, content, buffers):
        """A chunk from the page: add its bytes to the read that asked for them, then ask for the
        next chunk, or hand the whole file over after the last."""
        read = self.chunk_listeners.get(content.get("id"))
        if read is None or not buffers:
            # A chunk of a read that ended (its selection changed): dropped.
            return
        if content.get("offset") != len(read.content):
            # Only the chunk asked for is taken; another would shift the bytes.
            return
        chunk = buffers[0]
        read.heard = time.monotonic()
        read.content += chunk
        self.update_stats(read.file_index, len(chunk) if not isinstance(chunk, memoryview) else chunk.nbytes)
        if len(read.content) < read.size:
            self._ask_next(read)
            return
        del self.chunk_listeners[read.id]
        read.stop_watching()
        content_read, read.content = read.content, None
        read.done(content_read)
