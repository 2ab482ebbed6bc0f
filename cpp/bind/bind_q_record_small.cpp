// The text of a registered record's plain parts, made by the walk that finds them plain, and the
// record's text with those texts in their places.
//
// A part of plain values only (dictionaries of text keys, lists, tuples, texts, integers, floats,
// booleans, None: a test's inputs, a chart's options) is its own stored form; the walk that tells
// so writes its text too, byte for byte as the record's writer writes it (`record_text`), instead
// of a second walk. Whatever else a part holds (keys of several parts, NumPy values, figures,
// long lists of numbers, objects) leaves the part to the stored form's walk and the record's
// writer, as ever.
#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quorlin/io/json_text.hpp"
#include "record_items.hpp"
#include "registry.hpp"

namespace nb = nanobind;

namespace {

using namespace quorlin::record_items;

// ----- Plain parts -----

// From this many numbers on, a list is a long figure of the stored form (marked, its text the
// long figures'): not plain here. As `kLongFigure` of the record's writer.
constexpr Py_ssize_t kLongList = 256;
// Deeper than this, the part is left to the writer (which refuses a circular reference).
constexpr int kDeepest = 64;
// A record whose parts hold this many numbers in long figures within `kNearTop` levels is a large
// one (half a megabyte of text or more).
constexpr Py_ssize_t kLargeRecord = 50000;
constexpr int kNearTop = 3;

// A text (an exact str) as the record's writer writes it, quoted and escaped.
void append_unicode(quorlin::io::JsonText &out, PyObject *value) {
  const std::size_t n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(value));
  const void *data = PyUnicode_DATA(value);
  switch (PyUnicode_KIND(value)) {
    case PyUnicode_1BYTE_KIND:
      quorlin::io::append_json_text(out, static_cast<const std::uint8_t *>(data), n);
      break;
    case PyUnicode_2BYTE_KIND:
      quorlin::io::append_json_text(out, static_cast<const std::uint16_t *>(data), n);
      break;
    default:
      quorlin::io::append_json_text(out, static_cast<const std::uint32_t *>(data), n);
  }
}

// The codes of the buffers of numbers written here (others are left to the record's writer).
constexpr const char *kNumberCodes = "?dfbhilqBHILQ";

struct View {
  Py_buffer view{};
  bool held = false;
  ~View() {
    if (held) PyBuffer_Release(&view);
  }
  // A one-dimensional buffer of native items of `n` below the long figures' count (`long_figure`
  // set when it holds as many or more).
  bool take(PyObject *array, Py_ssize_t longest, bool &long_figure) {
    if (PyObject_GetBuffer(array, &view, PyBUF_RECORDS_RO) < 0) {
      PyErr_Clear();
      return false;
    }
    held = true;
    Py_ssize_t cells = 1;
    for (int d = 0; d < view.ndim; ++d) cells *= view.shape[d];
    if (cells >= longest) long_figure = true;
    return view.ndim == 1 && cells < longest;
  }
  // The item's code past a native byte-order mark, or 0.
  char code() const {
    const char *format = view.format == nullptr ? "B" : view.format;
    // Little-endian is the native order of the machines the toolkit is built for (x86-64).
    if (*format == '@' || *format == '=' || *format == '<') ++format;
    return format[0] != '\0' && format[1] == '\0' ? format[0] : 0;
  }
  // Whether the items are numbers this walk writes (native order, a code of `kNumberCodes`), and
  // their kind.
  bool numbers(Kind &kind) const {
    bool swapped;
    const char c = code();
    return c != 0 && std::strchr(kNumberCodes, c) != nullptr && item_kind(view, kind, swapped) && !swapped;
  }
};

// The attribute names of a table column, made once.
struct Names {
  PyObject *labels = PyUnicode_InternFromString("labels");
  PyObject *values = PyUnicode_InternFromString("values");
  PyObject *array = PyUnicode_InternFromString("array");
  PyObject *items = PyUnicode_InternFromString("items");
};

const Names &names() {
  static const Names n;
  return n;
}

class PlainWriter {
 public:
  quorlin::io::JsonText out;
  // Set when a part was left for a long figure: the record is then a large one, written whole by
  // the record's writer (a part's text spliced in would be copied once more).
  bool long_figure = false;

  // Whether `value` is plain; its text appended when it is (else `out` holds a part of it).
  bool write(PyObject *value, int depth) {
    PyTypeObject *type = Py_TYPE(value);
    if (type == &PyUnicode_Type) return text(value);
    if (value == Py_None) {
      out.literal("null");
      return true;
    }
    if (value == Py_True) {
      out.literal("true");
      return true;
    }
    if (value == Py_False) {
      out.literal("false");
      return true;
    }
    if (type == &PyFloat_Type || type == record_types().float64) {
      out.done(quorlin::io::put_json_float(out.room(quorlin::io::kMaxNumberText), PyFloat_AS_DOUBLE(value)));
      return true;
    }
    if (type == &PyLong_Type) {
      int overflow = 0;
      const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
      // Beyond 64 bits: left to the writer, which writes its repr.
      if (overflow != 0) return false;
      out.done(quorlin::io::put_json_int(out.room(quorlin::io::kMaxNumberText), number));
      return true;
    }
    if (depth >= kDeepest) return false;
    if (type == &PyDict_Type) return dict(value, depth + 1);
    if (type == &PyList_Type || type == &PyTuple_Type) return list(value, depth + 1);
    if (type == record_types().ndarray) return array(value);
    if (type == record_types().table_column) return column(value);
    if (type == record_types().labelled_column) return labelled(value);
    return false;
  }

 private:
  bool text(PyObject *value) {
    append_unicode(out, value);
    return true;
  }

  // A short array of one dimension, of numbers (native order) or of texts (UCS4), as the
  // record's writer writes it (its `tolist`).
  bool array(PyObject *value) {
    View items;
    if (!items.take(value, kLongList, long_figure)) return false;
    const Py_buffer &view = items.view;
    const Py_ssize_t n = view.shape[0];
    const char *at = static_cast<const char *>(view.buf);
    // No one-letter code: texts of a fixed width, or items written by the record's writer.
    if (items.code() == 0) return view.format != nullptr && texts(view, at);
    Kind kind;
    if (!items.numbers(kind)) return false;
    out.push('[');
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (i) out.literal(", ");
      append_item(out, at + i * view.strides[0], kind, view.itemsize, false);
    }
    out.push(']');
    return true;
  }

  // Texts of a fixed width ("<n>w", native order): each without its trailing NULs.
  bool texts(const Py_buffer &view, const char *at) {
    const char *format = view.format;
    if (*format == '@' || *format == '=' || *format == '<') ++format;
    Py_ssize_t width = 0;
    while (*format >= '0' && *format <= '9') width = width * 10 + (*format++ - '0');
    if (format[0] != 'w' || format[1] != '\0' || view.itemsize != 4 * width || width > 256) return false;
    std::uint32_t units[256];
    out.push('[');
    for (Py_ssize_t i = 0; i < view.shape[0]; ++i) {
      if (i) out.literal(", ");
      const char *item = at + i * view.strides[0];
      Py_ssize_t used = 0;
      for (Py_ssize_t k = 0; k < width; ++k) {
        std::memcpy(&units[k], item + 4 * k, 4);
        if (units[k] > 0x10ffff) return false;
        if (units[k] != 0) used = k + 1;
      }
      quorlin::io::append_json_text(out, units, static_cast<std::size_t>(used));
    }
    out.push(']');
    return true;
  }

  // A column's labels and values (false, and no error set, when it lacks either).
  static bool labels_and_values(PyObject *value, nb::object &labels, nb::object &values) {
    labels = nb::steal(PyObject_GetAttr(value, names().labels));
    values = nb::steal(PyObject_GetAttr(value, names().values));
    if (labels.is_valid() && values.is_valid()) return true;
    PyErr_Clear();
    return false;
  }

  // A short table column (integer labels, values of numbers) as the dictionary of its rows.
  bool column(PyObject *value) {
    nb::object labels, values;
    if (!labels_and_values(value, labels, values)) return false;
    View keys, cells;
    if (!keys.take(labels.ptr(), kLongList, long_figure) || !cells.take(values.ptr(), kLongList, long_figure) ||
        keys.view.shape[0] != cells.view.shape[0])
      return false;
    Kind key_kind, kind;
    if (!keys.numbers(key_kind) || (key_kind != Kind::kSigned && key_kind != Kind::kUnsigned) || !cells.numbers(kind))
      return false;
    const Py_ssize_t n = cells.view.shape[0];
    if (n == 0) {
      out.literal("{}");
      return true;
    }
    const char *key = static_cast<const char *>(keys.view.buf);
    const char *cell = static_cast<const char *>(cells.view.buf);
    out.push('{');
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (i) out.literal(", ");
      out.push('"');
      append_item(out, key + i * keys.view.strides[0], key_kind, keys.view.itemsize, false);
      out.literal("\": ");
      append_item(out, cell + i * cells.view.strides[0], kind, cells.view.itemsize, false);
    }
    out.push('}');
    return true;
  }

  // A short column of numbers beside its distinct labels (a list of texts) as the dictionary of
  // its rows.
  bool labelled(PyObject *value) {
    nb::object labels, values;
    if (!labels_and_values(value, labels, values)) return false;
    if (!PyList_CheckExact(labels.ptr())) return false;
    View cells;
    if (!cells.take(values.ptr(), kLongList, long_figure) || cells.view.shape[0] != PyList_GET_SIZE(labels.ptr())) return false;
    Kind kind;
    if (!cells.numbers(kind)) return false;
    const Py_ssize_t n = cells.view.shape[0];
    if (n == 0) {
      out.literal("{}");
      return true;
    }
    const char *cell = static_cast<const char *>(cells.view.buf);
    out.push('{');
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject *label = PyList_GET_ITEM(labels.ptr(), i);
      if (Py_TYPE(label) != &PyUnicode_Type) return false;
      if (i) out.literal(", ");
      text(label);
      out.literal(": ");
      append_item(out, cell + i * cells.view.strides[0], kind, cells.view.itemsize, false);
    }
    out.push('}');
    return true;
  }

  // A key as the record's writer writes it: a text, or a number's text or the words of True,
  // False and None quoted.
  bool key(PyObject *key) {
    if (Py_TYPE(key) == &PyUnicode_Type) return text(key);
    if (Py_TYPE(key) == &PyFloat_Type || key == Py_True || key == Py_False || key == Py_None) {
      out.push('"');
      if (!write(key, 0)) return false;
      out.push('"');
      return true;
    }
    if (Py_TYPE(key) != &PyLong_Type) return false;
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(key, &overflow);
    if (overflow != 0) return false;
    out.push('"');
    out.done(quorlin::io::put_json_int(out.room(quorlin::io::kMaxNumberText), number));
    out.push('"');
    return true;
  }

  bool long_left() {
    long_figure = true;
    return false;
  }

  bool dict(PyObject *value, int depth) {
    if (PyDict_GET_SIZE(value) == 0) {
      out.literal("{}");
      return true;
    }
    out.push('{');
    Py_ssize_t position = 0;
    PyObject *key, *item;
    bool first = true;
    // No Python code runs during the walk: the dictionary stays as it is.
    while (PyDict_Next(value, &position, &key, &item)) {
      if (!first) out.literal(", ");
      first = false;
      if (!this->key(key)) return false;
      out.literal(": ");
      if (!write(item, depth)) return false;
    }
    out.push('}');
    return true;
  }

  bool list(PyObject *value, int depth) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(value);
    if (n == 0) {
      out.literal("[]");
      return true;
    }
    if (n >= kLongList) return long_left();
    PyObject **items = PySequence_Fast_ITEMS(value);
    if (PyList_CheckExact(items[0]) || PyTuple_CheckExact(items[0])) {
      // Rows of numbers holding a long figure's count together are marked by the stored form.
      Py_ssize_t total = 0;
      bool rows = true;
      for (Py_ssize_t i = 0; rows && i < n; ++i) {
        rows = PyList_CheckExact(items[i]) || PyTuple_CheckExact(items[i]);
        if (rows) total += PySequence_Fast_GET_SIZE(items[i]);
      }
      if (rows && total >= kLongList) return long_left();
    }
    out.push('[');
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (i) out.literal(", ");
      if (!write(items[i], depth)) return false;
    }
    out.push(']');
    return true;
  }
};

// The cells of a buffer (an array), 0 for an object without one.
Py_ssize_t buffer_cells(PyObject *value) {
  Py_buffer view;
  if (PyObject_GetBuffer(value, &view, PyBUF_RECORDS_RO) < 0) {
    PyErr_Clear();
    return 0;
  }
  Py_ssize_t cells = 1;
  for (int d = 0; d < view.ndim; ++d) cells *= view.shape[d];
  PyBuffer_Release(&view);
  return cells;
}

// The numbers a stored part holds in its long figures (arrays, per-row figures, table columns,
// marked lists; lists of 256 items or more), the walk not entering them: a measure of its text,
// counted until it is more than `enough`.
Py_ssize_t long_cells(PyObject *value, int depth, Py_ssize_t enough, int deepest = kDeepest) {
  if (depth > deepest) return 0;
  PyTypeObject *type = Py_TYPE(value);
  const RecordTypes &t = record_types();
  if (type == &PyDict_Type) {
    Py_ssize_t position = 0, total = 0;
    PyObject *key, *item;
    // Counted until `enough`: the count that decides is reached.
    while (total <= enough && PyDict_Next(value, &position, &key, &item)) total += long_cells(item, depth + 1, enough - total, deepest);
    return total;
  }
  if (type == &PyList_Type || type == &PyTuple_Type) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(value);
    if (n >= kLongList) return n;
    Py_ssize_t total = 0;
    PyObject **items = PySequence_Fast_ITEMS(value);
    for (Py_ssize_t i = 0; i < n && total <= enough; ++i) total += long_cells(items[i], depth + 1, enough - total, deepest);
    return total;
  }
  if (PyObject_TypeCheck(value, t.ndarray)) {
    const Py_ssize_t cells = buffer_cells(value);
    return cells >= kLongList ? cells : 0;
  }
  PyObject *name = type == t.row_list ? names().array
                 : (type == t.table_column || type == t.labelled_column) ? names().values
                 : type == t.number_list ? names().items : nullptr;
  if (name == nullptr) return 0;
  nb::object held = nb::steal(PyObject_GetAttr(value, name));
  if (!held.is_valid()) {
    PyErr_Clear();
    return 0;
  }
  if (type == t.number_list) {
    return PyList_CheckExact(held.ptr()) || PyTuple_CheckExact(held.ptr()) ? PySequence_Fast_GET_SIZE(held.ptr()) * 2 : 0;
  }
  const Py_ssize_t cells = buffer_cells(held.ptr());
  return cells >= kLongList ? cells : 0;
}

void append_key(quorlin::io::JsonText &out, PyObject *key) {
  append_unicode(out, key);
  out.literal(": ");
}

// The texts of a record's plain parts, made in one buffer: (texts, buffer, whole, long), `texts`
// {name: (part, start, stop)} of the members of `parts` (a dictionary of text keys) whose values
// are plain, each text buffer[start:stop]; `whole` when every part is plain, the buffer then
// being the record's text; `long` when a part was left for a long figure it holds.
nb::tuple plain_texts(nb::dict parts) {
  check_ready();
  nb::dict texts;
  Py_ssize_t position = 0;
  PyObject *key, *value;
  {
    // A record of large figures near its top (per-row figures): written whole by the record's
    // writer, its parts stored by the stored form's walk; a plain part's text made here would be
    // made again.
    Py_ssize_t cells = 0;
    while (cells < kLargeRecord && PyDict_Next(parts.ptr(), &position, &key, &value))
      cells += long_cells(value, 0, kLargeRecord - cells, kNearTop);
    if (cells >= kLargeRecord) return nb::make_tuple(texts, nb::bytes("", 0), false, true);
    position = 0;
  }
  PlainWriter writer;
  quorlin::io::JsonText &out = writer.out;
  bool whole = true;
  out.push('{');
  while (PyDict_Next(parts.ptr(), &position, &key, &value)) {
    if (Py_TYPE(key) != &PyUnicode_Type) {
      whole = false;
      continue;
    }
    const std::size_t before = out.size();
    if (whole) {
      if (before > 1) out.literal(", ");
      append_key(out, key);
    }
    const std::size_t start = out.size();
    if (!writer.write(value, 0)) {
      // The buffer keeps the plain parts' texts alone from here on.
      whole = false;
      out.truncate(before == 1 ? 0 : before);
      continue;
    }
    texts[nb::handle(key)] = nb::make_tuple(nb::handle(value), start, out.size());
  }
  if (whole) out.push('}');
  PyObject *buffer = PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
  if (buffer == nullptr) throw nb::python_error();
  return nb::make_tuple(texts, nb::steal(buffer), whole, writer.long_figure);
}

// Where a part's text made by plain_texts lies in its buffer while `value` is still the part
// it was made of: false when it is not (or no text was made of it).
bool made_range(PyObject *texts, PyObject *key, PyObject *value, PyObject *buffer, const char *&at, std::size_t &n) {
  PyObject *made = PyDict_GetItemWithError(texts, key);
  if (made == nullptr) {
    if (PyErr_Occurred()) throw nb::python_error();
    return false;
  }
  if (!PyTuple_CheckExact(made) || PyTuple_GET_SIZE(made) != 3 || PyTuple_GET_ITEM(made, 0) != value) return false;
  const Py_ssize_t start = PyLong_AsSsize_t(PyTuple_GET_ITEM(made, 1));
  const Py_ssize_t stop = PyLong_AsSsize_t(PyTuple_GET_ITEM(made, 2));
  if (PyErr_Occurred()) throw nb::python_error();
  if (start < 0 || stop < start || stop > PyBytes_GET_SIZE(buffer)) return false;
  at = PyBytes_AS_STRING(buffer) + start;
  n = static_cast<std::size_t>(stop - start);
  return true;
}

// The text of a record (a dictionary of text keys) with the texts of plain_texts (`made`) for
// the parts that are still the values they were made of, the others written by
// `write_part(value, default, long_texts)`, the record's writer (`fallback(value)` when it
// refuses a key with a TypeError): the whole text made with them when the record is
// still the parts it was made of, in their order. None when a key is no text, or the other parts'
// long figures are large beside the plain parts (the caller writes the record as a whole).
nb::object spliced_text(nb::dict record, nb::tuple made, nb::callable write_part, nb::handle default_,
                        nb::handle long_texts, nb::callable fallback) {
  if (made.size() != 4 || !PyDict_CheckExact(made[0].ptr()) || !PyBytes_CheckExact(made[1].ptr()))
    throw nb::type_error("spliced_text: made must be (texts, buffer, whole, long) of plain_texts");
  PyObject *texts = made[0].ptr();
  PyObject *buffer = made[1].ptr();
  if (made[2].ptr() == Py_True && PyDict_GET_SIZE(texts) == PyDict_GET_SIZE(record.ptr())) {
    // No Python code runs in this look: the record and the texts are read as they are.
    Py_ssize_t at = 0, made_at = 0;
    PyObject *key, *value, *made_key, *entry;
    bool same = true;
    while (same && PyDict_Next(record.ptr(), &at, &key, &value)) {
      same = PyDict_Next(texts, &made_at, &made_key, &entry) && made_key == key && PyTuple_CheckExact(entry) &&
             PyTuple_GET_SIZE(entry) == 3 && PyTuple_GET_ITEM(entry, 0) == value;
    }
    if (same) return nb::borrow(buffer);
  }
  if (PyDict_GET_SIZE(texts) == 0) return nb::none();
  {
    // Long figures among the other parts: their texts, spliced here, would be copied once more
    // than the record's writer copies them. Written whole (the plain parts written anew) when
    // that copy would cost more than the plain parts' walk (a number's text copied, about 5 ns;
    // a byte of the walk, about 3 ns). Counted near the parts' top, where large figures lie (the
    // count is a walk of its own).
    Py_ssize_t cells = 0;
    Py_ssize_t position = 0;
    PyObject *key, *value;
    const Py_ssize_t enough = 3 * PyBytes_GET_SIZE(buffer) / 5;
    while (cells <= enough && PyDict_Next(record.ptr(), &position, &key, &value)) {
      PyObject *entry = PyDict_GetItemWithError(texts, key);
      if (entry == nullptr && PyErr_Occurred()) throw nb::python_error();
      if (entry == nullptr || !PyTuple_CheckExact(entry) || PyTuple_GET_SIZE(entry) != 3 ||
          PyTuple_GET_ITEM(entry, 0) != value)
        cells += long_cells(value, 0, enough - cells, kNearTop);
    }
    if (cells > enough) return nb::none();
  }
  // Each part's text: a stretch of the buffer, or the bytes the record's writer gives (held).
  struct Piece {
    const char *at;
    std::size_t n;
    nb::object held;
  };
  std::vector<Piece> pieces;
  quorlin::io::JsonText keys;
  std::vector<std::size_t> key_ends;
  std::size_t total = 2;
  // Its items taken first: the record's writer may run Python code, which may change the record.
  nb::list items = nb::steal<nb::list>(PyDict_Items(record.ptr()));
  for (nb::handle pair : items) {
    PyObject *key = PyTuple_GET_ITEM(pair.ptr(), 0);
    PyObject *value = PyTuple_GET_ITEM(pair.ptr(), 1);
    if (Py_TYPE(key) != &PyUnicode_Type) return nb::none();
    append_key(keys, key);
    key_ends.push_back(keys.size());
    Piece piece{nullptr, 0, nb::object()};
    if (!made_range(texts, key, value, buffer, piece.at, piece.n)) {
      PyObject *text = PyObject_CallFunctionObjArgs(write_part.ptr(), value, default_.ptr(), long_texts.ptr(), nullptr);
      if (text == nullptr && PyErr_ExceptionMatches(PyExc_TypeError)) {
        // A key of several parts (a table keyed by them): joined by the caller's own walk.
        PyErr_Clear();
        text = PyObject_CallOneArg(fallback.ptr(), value);
      }
      if (text == nullptr) throw nb::python_error();
      piece.held = nb::steal(text);
      if (!PyBytes_CheckExact(text)) throw nb::type_error("spliced_text: the record's writer must give bytes");
      piece.at = PyBytes_AS_STRING(text);
      piece.n = static_cast<std::size_t>(PyBytes_GET_SIZE(text));
    }
    total += piece.n + 2;
    pieces.push_back(std::move(piece));
  }
  if (pieces.empty()) return nb::bytes("{}", 2);
  total += keys.size() - 2;
  PyObject *whole = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(total));
  if (whole == nullptr) throw nb::python_error();
  char *to = PyBytes_AS_STRING(whole);
  *to++ = '{';
  std::size_t from = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) {
      std::memcpy(to, ", ", 2);
      to += 2;
    }
    std::memcpy(to, keys.data() + from, key_ends[i] - from);
    to += key_ends[i] - from;
    from = key_ends[i];
    std::memcpy(to, pieces[i].at, pieces[i].n);
    to += pieces[i].n;
  }
  *to = '}';
  return nb::steal(whole);
}

}  // namespace

QBIND_QUORLIN(bind_record_small) {
  m.def("plain_texts", &plain_texts, nb::arg("parts"),
        "(texts, buffer, whole, long): the texts of the members of `parts` whose values are plain "
        "(dictionaries of text, number, boolean and None keys, short lists, texts, numbers, booleans, None, short "
        "arrays and table columns), as record_text writes them, {name: (part, start, stop)} into "
        "buffer; whole when every part is plain, buffer then the record's text; long when a part "
        "was left for a long figure.");
  m.def("spliced_text", &spliced_text, nb::arg("record"), nb::arg("made"), nb::arg("write_part"),
        nb::arg("default"), nb::arg("long_texts").none(), nb::arg("fallback"),
        "The text of `record` with the texts of plain_texts (`made`) in the places of the parts they "
        "were made of, the others written by write_part; None when a key is no text or the other "
        "parts' long figures are large beside the plain ones.");
}
