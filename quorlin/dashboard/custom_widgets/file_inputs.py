"""The dashboard's file-upload widget.

The page keeps the chosen files; the kernel reads their bytes on demand through one reader per
file (``get_files``), in chunks of at most 2 MiB sent as binary buffers over the widget's
message channel. Nothing is copied to disk.
"""
import copy

import ipyvuetify as v
import traitlets
from ipyvuetify.extra.file_input import ClientSideFile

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
  </div>
</template>
<script>
module.exports = {
  created() {
    this.chunk_size = 2 * 1024 * 1024;
    this.native_file_info = [];
  },
  methods: {
    setFiles(e) {
      if (!e || (Array.isArray(e) && e.length === 0)) {
        this.native_file_info = [];
        this.file_info = [];
        return;
      }
      this.native_file_info = Array.isArray(e) ? e : [e];
      this.file_info = this.native_file_info.map(file => ({
        name: file.name, size: file.size, lastModified: file.lastModified, type: file.type,
      }));
    },
    jupyter_clear() {
      this.myfiles = undefined;
      this.setFiles(undefined);
    },
    jupyter_read(chunk) {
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


class QuorlinFileInput(v.VuetifyTemplate):
    """A file field from which the kernel reads the chosen files in 2 MiB chunks.

    ``file_info`` is the page's selection (records with "name", "size", "lastModified" and
    "type"); ``get_files`` hands out one reader per chosen file.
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

    total_size_inner = 0
    total_progress_inner = 0

    def __init__(self, **kwargs):
        # The readers and the statistics exist before any trait can change.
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

    @traitlets.observe("file_info")
    def _file_info_changed(self, _):
        # A new selection generation: readers made before can no longer complete a read.
        self.version += 1
        self.reset_stats()
        handler = getattr(self, "vue_change_func", None)
        if handler is not None:
            handler(self.file_info)

    def update_stats(self, file_index, bytes_read):
        """Count ``bytes_read`` more bytes of file ``file_index``; publish the new percentage."""
        self.stats[file_index] += bytes_read
        tot = sum(self.stats)
        percent = round((tot / self.total_size_inner) * 100)
        if percent != self.total_progress_inner:
            self.total_progress_inner = percent
            self.total_progress = percent

    def get_files(self, timeout=30):
        """One record per chosen file (a copy of its ``file_info`` record) with its reader under "file_obj"."""
        files = []
        for index, record in enumerate(self.file_info):
            record = copy.deepcopy(record)
            record["file_obj"] = ClientSideFile(self, index, timeout=timeout)
            files.append(record)
        return files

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
        """A chunk from the page: hand its bytes to the reader that asked for them."""
        listener = self.chunk_listeners.get(content["id"])
        if listener is None:
            return
        if listener.version != self.version:
            # A stale reader: its generation ended, its late chunks are dropped.
            del self.chunk_listeners[content["id"]]
            return
        listener.handle_chunk(content, buffers[0])
