// The JSON text of a registered record, written in one walk of its Python objects, byte for byte
// as Python's standard encoder writes it with the toolkit's NumpyEncoder (", " and ": " between
// items, ensure_ascii, NaN and the infinities as words, a circular reference refused); and the
// stored form of a result's parts, made in one walk too. What the walk does not know is handed
// to Python: the encoder's `default`, the stored form's converter.
#include <nanobind/nanobind.h>

#include <cstdint>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <string>
#include <vector>

#include "quorlin/io/json_text.hpp"
#include "record_items.hpp"
#include "registry.hpp"

namespace nb = nanobind;

namespace {

using namespace quorlin::record_items;

// From this many numbers on, an array or a table column of floats keeps the text it has been
// stored with (as a marked list does): the long figures' form of a float; shorter ones are
// written as the standard encoder writes them. Integers and booleans have the same text either
// way.
constexpr Py_ssize_t kLongFigure = 256;

struct Buffer {
  Py_buffer view{};
  bool held = false;
  ~Buffer() {
    if (held) PyBuffer_Release(&view);
  }
};

template <class T, bool kHalf>
auto read_item(const char *at, bool swapped) {
  if constexpr (kHalf) {
    return half_to_double(load<std::uint16_t>(at, swapped));
  } else if constexpr (std::is_same_v<T, bool>) {
    return *at != 0;
  } else {
    return load<T>(at, swapped);
  }
}

struct Items {
  const Py_buffer *view;
  Kind kind;
  bool swapped;
  const std::uint8_t *mask;  // C order, one a cell; null when no cell is masked
  Py_ssize_t cell = 0;
  bool long_figure = false;  // floats in the long figures' form
};

// The innermost list of an array's `tolist`: `n` items `stride` bytes apart.
template <class T, bool kHalf>
void append_row(quorlin::io::JsonText &out, Items &items, const char *at, Py_ssize_t n, Py_ssize_t stride) {
  // Each item's text and its separator.
  char *o = out.room(static_cast<std::size_t>(n) * (quorlin::io::kMaxNumberText + 2) + 2);
  *o++ = '[';
  const std::uint8_t *mask = items.mask != nullptr ? items.mask + items.cell : nullptr;
  const bool swapped = items.swapped;
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && !kHalf) {
    // Digits 0 to 9 alone (per-row labels, flags, cluster numbers): three bytes an item.
    bool digits = mask == nullptr && !swapped && n > 0;
    for (Py_ssize_t i = 0; digits && i < n; ++i) {
      T value;
      std::memcpy(&value, at + i * stride, sizeof(T));
      digits = value >= 0 && value <= 9;
    }
    if (digits) {
      for (Py_ssize_t i = 0; i < n; ++i) {
        T value;
        std::memcpy(&value, at + i * stride, sizeof(T));
        o[0] = static_cast<char>('0' + value);
        o[1] = ',';
        o[2] = ' ';
        o += 3;
      }
      o[-2] = ']';
      out.done(o - 1);
      items.cell += n;
      return;
    }
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (i) {
      o[0] = ',';
      o[1] = ' ';
      o += 2;
    }
    if (mask != nullptr && mask[i]) {
      std::memcpy(o, "null", 4);
      o += 4;
      continue;
    }
    o = put_number(o, read_item<T, kHalf>(at + i * stride, swapped), items.long_figure);
  }
  *o++ = ']';
  out.done(o);
  items.cell += n;
}

template <class T, bool kHalf = false>
void append_dims(quorlin::io::JsonText &out, Items &items, const char *at, int dim) {
  const Py_buffer &view = *items.view;
  if (dim == view.ndim) {
    // A 0-d array: its one item.
    char *o = out.room(quorlin::io::kMaxNumberText);
    if (items.mask != nullptr && items.mask[0]) {
      std::memcpy(o, "null", 4);
      out.done(o + 4);
    } else {
      out.done(put_number(o, read_item<T, kHalf>(at, items.swapped), items.long_figure));
    }
    return;
  }
  const Py_ssize_t n = view.shape[dim];
  const Py_ssize_t stride = view.strides != nullptr ? view.strides[dim] : 0;
  if (dim == view.ndim - 1) {
    append_row<T, kHalf>(out, items, at, n, stride);
    return;
  }
  out.push('[');
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (i) out.literal(", ");
    append_dims<T, kHalf>(out, items, at + i * stride, dim + 1);
  }
  out.push(']');
}

// The nested lists of an array (`tolist`) of items of `kind`.
void append_array(quorlin::io::JsonText &out, Items &items) {
  const char *at = static_cast<const char *>(items.view->buf);
  const Py_ssize_t size = items.view->itemsize;
  switch (items.kind) {
    case Kind::kBool: return append_dims<bool>(out, items, at, 0);
    case Kind::kSigned:
    case Kind::kUnsigned:
      return with_integer_type(items.kind, size,
                               [&](auto type) { append_dims<decltype(type)>(out, items, at, 0); });
    case Kind::kFloat:
      switch (size) {
        case 2: return append_dims<std::uint16_t, true>(out, items, at, 0);
        case 4: return append_dims<float>(out, items, at, 0);
        default: return append_dims<double>(out, items, at, 0);
      }
  }
}

// The width (in code points) of a buffer of NumPy texts ("<n>w", UCS4), or -1 for other items.
Py_ssize_t text_width(const Py_buffer &view, bool &swapped) {
  const char *format = item_format(view, swapped);
  Py_ssize_t width = 0;
  if (*format < '0' || *format > '9') return -1;
  while (*format >= '0' && *format <= '9') width = width * 10 + (*format++ - '0');
  if (format[0] != 'w' || format[1] != '\0' || view.itemsize != 4 * width) return -1;
  return width;
}

// Whether every code point of a buffer of texts is one Python holds (up to 0x10ffff).
bool valid_texts(const Py_buffer &view, const char *at, int dim, bool swapped) {
  if (dim == view.ndim) {
    for (Py_ssize_t k = 0; k < view.itemsize / 4; ++k)
      if (load<std::uint32_t>(at + 4 * k, swapped) > 0x10ffff) return false;
    return true;
  }
  for (Py_ssize_t i = 0; i < view.shape[dim]; ++i)
    if (!valid_texts(view, at + i * view.strides[dim], dim + 1, swapped)) return false;
  return true;
}

// The nested lists of texts of an array (`tolist`: each text without its trailing NULs).
void append_text_dims(quorlin::io::JsonText &out, const Py_buffer &view, const char *at, int dim, bool swapped) {
  if (dim == view.ndim) {
    std::uint32_t units[64];
    std::vector<std::uint32_t> many;
    const Py_ssize_t width = view.itemsize / 4;
    std::uint32_t *text = width <= 64 ? units : (many.resize(static_cast<std::size_t>(width)), many.data());
    Py_ssize_t n = 0;
    for (Py_ssize_t k = 0; k < width; ++k) {
      text[k] = load<std::uint32_t>(at + 4 * k, swapped);
      if (text[k] != 0) n = k + 1;
    }
    quorlin::io::append_json_text(out, text, static_cast<std::size_t>(n));
    return;
  }
  out.push('[');
  for (Py_ssize_t i = 0; i < view.shape[dim]; ++i) {
    if (i) out.literal(", ");
    append_text_dims(out, view, at + i * view.strides[dim], dim + 1, swapped);
  }
  out.push(']');
}

class Writer {
 public:
  explicit Writer(PyObject *fallback) : fallback_(fallback) {}
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;
  ~Writer() {
    // Left by a C++ exception (no memory for the text): the depth it had entered given back.
    while (!path_.empty()) leave();
    for (PyObject *piece : pieces_) Py_DECREF(piece);
  }

  quorlin::io::JsonText out;

  // The whole text: the pieces set aside, then `out`.
  PyObject *text() const {
    if (pieces_.empty()) return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
    std::size_t total = out.size();
    for (PyObject *piece : pieces_) total += static_cast<std::size_t>(PyBytes_GET_SIZE(piece));
    PyObject *whole = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(total));
    if (whole == nullptr) return nullptr;
    char *to = PyBytes_AS_STRING(whole);
    for (PyObject *piece : pieces_) {
      std::memcpy(to, PyBytes_AS_STRING(piece), static_cast<std::size_t>(PyBytes_GET_SIZE(piece)));
      to += PyBytes_GET_SIZE(piece);
    }
    std::memcpy(to, out.data(), out.size());
    return whole;
  }

  bool write(PyObject *value) {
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
    if (PyUnicode_Check(value)) return write_text(value);
    if (PyLong_Check(value)) return write_int(value);
    if (PyFloat_Check(value)) {
      put_float(PyFloat_AS_DOUBLE(value));
      return true;
    }
    if (PyList_Check(value) || PyTuple_Check(value)) return write_list(value);
    if (PyDict_Check(value)) return write_dict(value);
    return write_other(value);
  }

 private:
  PyObject *fallback_;
  // The text written before the last long figure, once it is a megabyte or more: set aside, so
  // that `out` keeps the pages it has (a text of per-row figures grown in one buffer would be
  // copied at each doubling into pages faulted in anew).
  std::vector<PyObject *> pieces_;
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

  // After a long figure (no mark of `out` is held across one: it is written whole or the record
  // refused).
  bool set_aside() {
    if (out.size() < kPiece) return true;
    PyObject *piece = PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
    if (piece == nullptr) return false;
    pieces_.push_back(piece);
    out.truncate(0);
    return true;
  }

  // Set while a marked list is written here: its floats in the long figures' stored form.
  bool long_figure_ = false;

  void put_float(double value) {
    out.done(quorlin::io::put_json_float(out.room(quorlin::io::kMaxNumberText), value, long_figure_));
  }

  // The lists, dictionaries and objects handed to `default` being written: the standard
  // encoder's check for a circular reference.
  std::vector<PyObject *> path_;

  bool enter(PyObject *value) {
    for (PyObject *held : path_) {
      if (held == value) {
        PyErr_SetString(PyExc_ValueError, "Circular reference detected");
        return false;
      }
    }
    if (Py_EnterRecursiveCall(" while encoding a JSON object")) return false;
    path_.push_back(value);
    return true;
  }

  void leave() {
    path_.pop_back();
    Py_LeaveRecursiveCall();
  }

  bool write_text(PyObject *text) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    const void *data = PyUnicode_DATA(text);
    switch (PyUnicode_KIND(text)) {
      case PyUnicode_1BYTE_KIND:
        quorlin::io::append_json_text(out, static_cast<const std::uint8_t *>(data), static_cast<std::size_t>(n));
        break;
      case PyUnicode_2BYTE_KIND:
        quorlin::io::append_json_text(out, static_cast<const std::uint16_t *>(data), static_cast<std::size_t>(n));
        break;
      default:
        quorlin::io::append_json_text(out, static_cast<const std::uint32_t *>(data), static_cast<std::size_t>(n));
    }
    return true;
  }

  // An integer as int.__repr__ writes it (an int subclass, an IntEnum, as its value).
  bool write_int(PyObject *value) {
    int overflow = 0;
    const long long small = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow == 0) {
      if (small == -1 && PyErr_Occurred()) return false;
      out.done(quorlin::io::put_json_int(out.room(quorlin::io::kMaxNumberText), small));
      return true;
    }
    return append_repr(PyLong_Type.tp_repr(value));
  }

  bool append_repr(PyObject *text) {
    if (text == nullptr) return false;
    Py_ssize_t n = 0;
    const char *bytes = PyUnicode_AsUTF8AndSize(text, &n);
    if (bytes != nullptr) out.append(bytes, static_cast<std::size_t>(n));
    Py_DECREF(text);
    return bytes != nullptr;
  }

  // Whether the `n` items are floats, integers within 64 bits, booleans and None alone.
  static bool plain_numbers(PyObject *const *items, Py_ssize_t n) {
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject *item = items[i];
      if (PyFloat_CheckExact(item) || item == Py_None || item == Py_True || item == Py_False) continue;
      if (!PyLong_CheckExact(item)) return false;
      int overflow = 0;
      PyLong_AsLongLongAndOverflow(item, &overflow);
      if (overflow != 0) return false;
    }
    return true;
  }

  // A list (or tuple) of such numbers alone (a chart's data, a row of a long figure), or of rows
  // (lists or tuples) of them (a chart's points), written in one pass into one reservation: none
  // of the numbers needs the walk (no `default`, no cycle). 1 when written, 0 (nothing written)
  // for any other list, -1 when a row is one level too deep, as the walk would find it.
  int write_plain_numbers(PyObject *list) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(list);
    PyObject **items = PySequence_Fast_ITEMS(list);
    if (plain_numbers(items, n)) {
      char *o = out.room(static_cast<std::size_t>(n) * (quorlin::io::kMaxNumberText + 2) + 2);
      out.done(put_plain_numbers(o, items, n));
      return 1;
    }
    std::size_t cells = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject *row = items[i];
      if (!PyList_Check(row) && !PyTuple_Check(row)) return 0;
      if (!plain_numbers(PySequence_Fast_ITEMS(row), PySequence_Fast_GET_SIZE(row))) return 0;
      cells += static_cast<std::size_t>(PySequence_Fast_GET_SIZE(row)) + 1;
    }
    if (Py_EnterRecursiveCall(" while encoding a JSON object")) return -1;
    Py_LeaveRecursiveCall();
    char *o = out.room(cells * (quorlin::io::kMaxNumberText + 4) + 2);
    *o++ = '[';
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (i) {
        o[0] = ',';
        o[1] = ' ';
        o += 2;
      }
      o = put_plain_numbers(o, PySequence_Fast_ITEMS(items[i]), PySequence_Fast_GET_SIZE(items[i]));
    }
    *o++ = ']';
    out.done(o);
    return 1;
  }

  // The list of `n` plain numbers at `o`: "[a, b]" ("[]" without any).
  char *put_plain_numbers(char *o, PyObject *const *items, Py_ssize_t n) {
    *o++ = '[';
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (i) {
        o[0] = ',';
        o[1] = ' ';
        o += 2;
      }
      PyObject *item = items[i];
      if (PyFloat_CheckExact(item)) {
        o = quorlin::io::put_json_float(o, PyFloat_AS_DOUBLE(item), long_figure_);
      } else if (item == Py_None) {
        std::memcpy(o, "null", 4);
        o += 4;
      } else if (item == Py_True) {
        std::memcpy(o, "true", 4);
        o += 4;
      } else if (item == Py_False) {
        std::memcpy(o, "false", 5);
        o += 5;
      } else {
        int overflow = 0;
        o = quorlin::io::put_json_int(o, PyLong_AsLongLongAndOverflow(item, &overflow));
      }
    }
    *o++ = ']';
    return o;
  }

  bool write_list(PyObject *list) {
    const bool is_list = PyList_Check(list);
    if ((is_list ? PyList_GET_SIZE(list) : PyTuple_GET_SIZE(list)) == 0) {
      out.literal("[]");
      return true;
    }
    if (!enter(list)) return false;
    if (const int plain = write_plain_numbers(list); plain != 0) {
      leave();
      return plain > 0;
    }
    out.push('[');
    // The size read at every item, as the standard encoder does: `default` may change the list.
    for (Py_ssize_t i = 0; i < (is_list ? PyList_GET_SIZE(list) : PyTuple_GET_SIZE(list)); ++i) {
      if (i) out.literal(", ");
      PyObject *item = is_list ? PyList_GET_ITEM(list, i) : PyTuple_GET_ITEM(list, i);
      Py_INCREF(item);
      const bool ok = write(item);
      Py_DECREF(item);
      if (!ok) {
        leave();
        return false;
      }
    }
    out.push(']');
    leave();
    return true;
  }

  // A key as the standard encoder coerces it: a text, a float's or an integer's text, the
  // words of True, False and None; any other key is refused as it refuses it.
  bool write_key(PyObject *key) {
    if (PyUnicode_Check(key)) return write_text(key);
    out.push('"');
    if (PyFloat_Check(key)) {
      put_float(PyFloat_AS_DOUBLE(key));
    } else if (key == Py_True) {
      out.literal("true");
    } else if (key == Py_False) {
      out.literal("false");
    } else if (key == Py_None) {
      out.literal("null");
    } else if (PyLong_Check(key)) {
      if (!write_int(key)) return false;
    } else {
      PyErr_Format(PyExc_TypeError, "keys must be str, int, float, bool or None, not %.100s", Py_TYPE(key)->tp_name);
      return false;
    }
    out.push('"');
    return true;
  }

  bool write_member(PyObject *key, PyObject *value, bool first) {
    if (!first) out.literal(", ");
    if (!write_key(key)) return false;
    out.literal(": ");
    return write(value);
  }

  bool write_dict(PyObject *dict) {
    if (PyDict_GET_SIZE(dict) == 0) {
      out.literal("{}");
      return true;
    }
    if (!enter(dict)) return false;
    const bool ok = write_members(dict);
    leave();
    return ok;
  }

  bool write_members(PyObject *dict) {
    out.push('{');
    if (PyDict_CheckExact(dict)) {
      Py_ssize_t position = 0;
      PyObject *key, *value;
      bool first = true;
      while (PyDict_Next(dict, &position, &key, &value)) {
        Py_INCREF(key);
        Py_INCREF(value);
        const bool ok = write_member(key, value, first);
        Py_DECREF(key);
        Py_DECREF(value);
        if (!ok) return false;
        first = false;
      }
    } else {
      // A subclass: its items() as the standard encoder takes them.
      PyObject *items = PyMapping_Items(dict);
      if (items == nullptr) return false;
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
        PyObject *pair = PyList_GET_ITEM(items, i);
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
          Py_DECREF(items);
          PyErr_SetString(PyExc_ValueError, "items must return 2-tuples");
          return false;
        }
        if (!write_member(PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1), i == 0)) {
          Py_DECREF(items);
          return false;
        }
      }
      Py_DECREF(items);
    }
    out.push('}');
    return true;
  }

  // An array of numbers (any order, strides or byte order) as the standard encoder writes its
  // `tolist`, masked cells null; false with no error set when it holds other items.
  bool write_array(PyObject *array, PyObject *mask_array, bool &written) {
    written = false;
    Buffer buffer;
    if (PyObject_GetBuffer(array, &buffer.view, PyBUF_RECORDS_RO) < 0) {
      PyErr_Clear();
      return true;
    }
    buffer.held = true;
    Items items{&buffer.view, Kind::kBool, false, nullptr};
    if (!item_kind(buffer.view, items.kind, items.swapped)) {
      // An array of texts (not masked): each as its text.
      bool swapped = false;
      if (mask_array != nullptr || text_width(buffer.view, swapped) < 0 ||
          !valid_texts(buffer.view, static_cast<const char *>(buffer.view.buf), 0, swapped))
        return true;
      append_text_dims(out, buffer.view, static_cast<const char *>(buffer.view.buf), 0, swapped);
      written = true;
      return true;
    }
    Py_ssize_t cells = 1;
    for (int d = 0; d < buffer.view.ndim; ++d) cells *= buffer.view.shape[d];
    Buffer mask;
    if (mask_array != nullptr && mask_array != Py_None) {
      if (PyObject_GetBuffer(mask_array, &mask.view, PyBUF_C_CONTIGUOUS) < 0) return false;
      mask.held = true;
      if (mask.view.len != cells) {
        PyErr_SetString(PyExc_ValueError, "record writer: a masked array's mask is not of its shape");
        return false;
      }
      items.mask = static_cast<const std::uint8_t *>(mask.view.buf);
    }
    items.long_figure = buffer.view.ndim > 0 && cells >= kLongFigure;
    append_array(out, items);
    written = true;
    return !items.long_figure || set_aside();
  }

  bool write_ndarray(PyObject *value, bool &written) {
    const RecordTypes &t = record_types();
    if (!PyObject_TypeCheck(value, t.masked)) return write_array(value, nullptr, written);
    PyObject *parts = PyObject_CallOneArg(t.masked_parts, value);
    if (parts == nullptr) return false;
    bool ok = PyTuple_Check(parts) && PyTuple_GET_SIZE(parts) == 2;
    if (!ok) {
      PyErr_SetString(PyExc_TypeError, "record writer: masked_parts must give (data, mask)");
    } else {
      ok = write_array(PyTuple_GET_ITEM(parts, 0), PyTuple_GET_ITEM(parts, 1), written);
    }
    Py_DECREF(parts);
    return ok;
  }

  // A table column (integer row labels, values of numbers) as the dictionary of its rows.
  bool write_column(PyObject *column, bool &written) {
    written = false;
    PyObject *labels = PyObject_GetAttrString(column, "labels");
    if (labels == nullptr) return false;
    PyObject *values = PyObject_GetAttrString(column, "values");
    if (values == nullptr) {
      Py_DECREF(labels);
      return false;
    }
    Buffer keys, cells;
    Kind key_kind, kind;
    bool key_swapped, swapped;
    if (PyObject_GetBuffer(labels, &keys.view, PyBUF_RECORDS_RO) == 0) keys.held = true;
    if (PyObject_GetBuffer(values, &cells.view, PyBUF_RECORDS_RO) == 0) cells.held = true;
    PyErr_Clear();
    Py_DECREF(labels);
    Py_DECREF(values);
    if (!keys.held || !cells.held || keys.view.ndim != 1 || cells.view.ndim != 1 ||
        keys.view.shape[0] != cells.view.shape[0] || !item_kind(keys.view, key_kind, key_swapped) ||
        (key_kind != Kind::kSigned && key_kind != Kind::kUnsigned) || !item_kind(cells.view, kind, swapped))
      return true;
    const Py_ssize_t n = cells.view.shape[0];
    if (n == 0) {
      out.literal("{}");
      written = true;
      return true;
    }
    const bool long_figure = n >= kLongFigure;
    const char *key = static_cast<const char *>(keys.view.buf);
    const char *cell = static_cast<const char *>(cells.view.buf);
    out.push('{');
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (i) out.literal(", ");
      out.push('"');
      append_item(out, key + i * keys.view.strides[0], key_kind, keys.view.itemsize, key_swapped);
      out.literal("\": ");
      append_item(out, cell + i * cells.view.strides[0], kind, cells.view.itemsize, swapped, long_figure);
    }
    out.push('}');
    written = true;
    return !long_figure || set_aside();
  }

  bool write_other(PyObject *value) {
    const RecordTypes &t = record_types();
    PyTypeObject *type = Py_TYPE(value);
    if (among(t.small_floats, type)) {
      const double number = PyFloat_AsDouble(value);
      if (number == -1.0 && PyErr_Occurred()) return false;
      put_float(number);
      return true;
    }
    if (among(t.integers, type)) {
      PyObject *number = PyNumber_Index(value);
      if (number == nullptr) return false;
      const bool ok = write_int(number);
      Py_DECREF(number);
      return ok;
    }
    if (among(t.booleans, type)) {
      const int truth = PyObject_IsTrue(value);
      if (truth < 0) return false;
      if (truth) {
        out.literal("true");
      } else {
        out.literal("false");
      }
      return true;
    }
    const std::size_t mark = out.size();
    bool written = false;
    if (PyObject_TypeCheck(value, t.ndarray)) {
      if (!write_ndarray(value, written)) return false;
    } else if (type == t.row_list) {
      PyObject *array = PyObject_GetAttrString(value, "array");
      if (array == nullptr) return false;
      const bool ok = !PyObject_TypeCheck(array, t.ndarray) || write_ndarray(array, written);
      Py_DECREF(array);
      if (!ok) return false;
    } else if (type == t.table_column) {
      if (!write_column(value, written)) return false;
    } else if (type == t.number_list) {
      // A long list of numbers marked by the stored form: the text it has been stored with.
      PyObject *items = PyObject_GetAttrString(value, "items");
      if (items == nullptr) return false;
      bool ok = enter(value);
      if (ok) {
        long_figure_ = true;
        ok = write(items) && set_aside();
        long_figure_ = false;
        leave();
      }
      Py_DECREF(items);
      return ok;
    }
    if (written) return true;
    out.truncate(mark);
    // Anything else as the encoder's `default` gives it.
    if (!enter(value)) return false;
    PyObject *given = PyObject_CallOneArg(fallback_, value);
    const bool ok = given != nullptr && write(given);
    Py_XDECREF(given);
    leave();
    return ok;
  }
};

nb::bytes record_text(nb::handle record, nb::handle fallback, nb::handle) {
  check_ready();
  Writer writer(fallback.ptr());
  if (!writer.write(record.ptr())) throw nb::python_error();
  PyObject *text = writer.text();
  if (text == nullptr) throw nb::python_error();
  return nb::steal<nb::bytes>(text);
}

// ----- The stored form -----

bool plain(PyObject *value) {
  PyTypeObject *type = Py_TYPE(value);
  return value == Py_None || type == &PyUnicode_Type || type == &PyFloat_Type || type == &PyLong_Type ||
         type == &PyBool_Type || among(record_types().plain, type);
}

bool kept(PyObject *value) { return plain(value) || among(record_types().figures, Py_TYPE(value)); }

bool sequence(PyObject *value) { return PyList_CheckExact(value) || PyTuple_CheckExact(value); }

Py_ssize_t length(PyObject *list) { return PyList_CheckExact(list) ? PyList_GET_SIZE(list) : PyTuple_GET_SIZE(list); }

PyObject *item_of(PyObject *list, Py_ssize_t i) {
  return PyList_CheckExact(list) ? PyList_GET_ITEM(list, i) : PyTuple_GET_ITEM(list, i);
}

// A Python number of the stored text's long lists: an int (in the 64 bits of either sign that
// the text holds), a float or a bool, of those very types.
bool long_number(PyObject *value) {
  PyTypeObject *type = Py_TYPE(value);
  if (type == &PyFloat_Type || type == &PyBool_Type) return true;
  if (type != &PyLong_Type) return false;
  int overflow = 0;
  PyLong_AsLongLongAndOverflow(value, &overflow);
  if (overflow > 0) {
    PyLong_AsUnsignedLongLong(value);
    if (PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    return true;
  }
  return overflow == 0;
}

// Whether a list (or tuple) is one the stored text writes as a long figure: 256 numbers or more,
// or rows (lists or tuples) of numbers holding 256 or more together.
bool long_numbers(PyObject *list) {
  const Py_ssize_t n = length(list);
  if (n == 0) return false;
  if (!sequence(item_of(list, 0))) {
    if (n < kLongFigure) return false;
    for (Py_ssize_t i = 0; i < n; ++i)
      if (!long_number(item_of(list, i))) return false;
    return true;
  }
  Py_ssize_t total = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject *row = item_of(list, i);
    if (!sequence(row)) return false;
    total += length(row);
  }
  if (total < kLongFigure) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject *row = item_of(list, i);
    for (Py_ssize_t j = 0, m = length(row); j < m; ++j)
      if (!long_number(item_of(row, j))) return false;
  }
  return true;
}

// Plain values only, or plain values and rows (lists or tuples) of plain values.
bool plain_items(PyObject *list) {
  const Py_ssize_t n = length(list);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject *item = item_of(list, i);
    if (plain(item)) continue;
    if (!sequence(item)) return false;
    for (Py_ssize_t j = 0, m = length(item); j < m; ++j)
      if (!plain(item_of(item, j))) return false;
  }
  return true;
}

class Storer {
 public:
  Storer(PyObject *convert, PyObject *separator) : convert_(convert), separator_(separator) {}

  // A new reference to the stored form of `value`, or null with an error set.
  PyObject *store(PyObject *value) {
    if (PyDict_CheckExact(value)) return store_dict(value);
    if (sequence(value)) return store_list(value);
    if (kept(value)) return Py_NewRef(value);
    return PyObject_CallOneArg(convert_, value);
  }

 private:
  PyObject *convert_;
  PyObject *separator_;

  // A key of several parts as its parts' texts joined.
  PyObject *joined(PyObject *key) {
    const Py_ssize_t n = PyTuple_GET_SIZE(key);
    PyObject *parts = PyList_New(n);
    if (parts == nullptr) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject *text = PyObject_Str(PyTuple_GET_ITEM(key, i));
      if (text == nullptr) {
        Py_DECREF(parts);
        return nullptr;
      }
      PyList_SET_ITEM(parts, i, text);
    }
    PyObject *result = PyUnicode_Join(separator_, parts);
    Py_DECREF(parts);
    return result;
  }

  // A dictionary whose keys and values all stay as they are is kept itself (the record is only
  // written); else a copy with the stored values in their places, or, with keys of several
  // parts, a new dictionary key by key in the same order.
  PyObject *store_dict(PyObject *dict) {
    if (Py_EnterRecursiveCall(" while storing a record")) return nullptr;
    Py_ssize_t position = 0;
    PyObject *key, *value;
    bool tuple_keys = false;
    while (!tuple_keys && PyDict_Next(dict, &position, &key, &value)) tuple_keys = PyTuple_CheckExact(key);
    PyObject *result = tuple_keys ? PyDict_New() : nullptr;
    bool ok = !tuple_keys || result != nullptr;
    position = 0;
    while (ok && PyDict_Next(dict, &position, &key, &value)) {
      if (!tuple_keys && kept(value)) continue;
      PyObject *stored = kept(value) ? Py_NewRef(value) : store(value);
      if (stored == nullptr) {
        ok = false;
        break;
      }
      if (tuple_keys) {
        PyObject *stored_key = PyTuple_CheckExact(key) ? joined(key) : Py_NewRef(key);
        ok = stored_key != nullptr && PyDict_SetItem(result, stored_key, stored) == 0;
        Py_XDECREF(stored_key);
      } else if (stored != value) {
        if (result == nullptr) result = PyDict_Copy(dict);
        ok = result != nullptr && PyDict_SetItem(result, key, stored) == 0;
      }
      Py_DECREF(stored);
    }
    Py_LeaveRecursiveCall();
    if (!ok) {
      Py_XDECREF(result);
      return nullptr;
    }
    return result != nullptr ? result : Py_NewRef(dict);
  }

  PyObject *store_list(PyObject *list) {
    if (long_numbers(list)) return PyObject_CallOneArg(reinterpret_cast<PyObject *>(record_types().number_list), list);
    if (plain_items(list)) return Py_NewRef(list);
    if (Py_EnterRecursiveCall(" while storing a record")) return nullptr;
    const Py_ssize_t n = length(list);
    PyObject *result = PyList_New(n);
    bool changed = false;
    for (Py_ssize_t i = 0; result != nullptr && i < n; ++i) {
      PyObject *item = item_of(list, i);
      PyObject *stored = store(item);
      if (stored == nullptr) {
        Py_CLEAR(result);
        break;
      }
      changed = changed || stored != item;
      PyList_SET_ITEM(result, i, stored);
    }
    Py_LeaveRecursiveCall();
    if (result != nullptr && !changed) {
      Py_DECREF(result);
      return Py_NewRef(list);
    }
    return result;
  }
};

nb::object stored_form(nb::handle value, nb::handle convert, nb::handle separator) {
  check_ready();
  if (!PyUnicode_Check(separator.ptr())) throw nb::type_error("stored_form: separator must be a text");
  Storer storer(convert.ptr(), separator.ptr());
  PyObject *result = storer.store(value.ptr());
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result);
}

std::vector<PyTypeObject *> type_list(nb::handle listed, const char *what) {
  std::vector<PyTypeObject *> result;
  for (nb::handle item : listed) {
    if (!PyType_Check(item.ptr())) throw nb::type_error((std::string("record_types: ") + what + " must be types").c_str());
    result.push_back(reinterpret_cast<PyTypeObject *>(Py_NewRef(item.ptr())));
  }
  return result;
}

PyTypeObject *one_type(nb::handle value, const char *what) {
  if (!PyType_Check(value.ptr())) throw nb::type_error((std::string("record_types: ") + what + " must be a type").c_str());
  return reinterpret_cast<PyTypeObject *>(Py_NewRef(value.ptr()));
}

void set_record_types(nb::handle ndarray, nb::handle masked, nb::handle row_list, nb::handle number_list,
                      nb::handle table_column, nb::handle labelled_column, nb::handle float64, nb::handle masked_parts,
                      nb::handle small_floats, nb::handle integers, nb::handle booleans, nb::handle plain,
                      nb::handle figures) {
  RecordTypes &kept = record_types();
  if (kept.ready) return;
  if (!PyCallable_Check(masked_parts.ptr())) throw nb::type_error("record_types: masked_parts must be callable");
  RecordTypes t;
  t.ndarray = one_type(ndarray, "ndarray");
  t.masked = one_type(masked, "masked");
  t.row_list = one_type(row_list, "row_list");
  t.number_list = one_type(number_list, "number_list");
  t.table_column = one_type(table_column, "table_column");
  t.labelled_column = one_type(labelled_column, "labelled_column");
  t.float64 = one_type(float64, "float64");
  if (!PyType_IsSubtype(t.float64, &PyFloat_Type)) throw nb::type_error("record_types: float64 must be a subtype of float");
  t.masked_parts = Py_NewRef(masked_parts.ptr());
  t.small_floats = type_list(small_floats, "small_floats");
  t.integers = type_list(integers, "integers");
  t.booleans = type_list(booleans, "booleans");
  t.plain = type_list(plain, "plain");
  t.figures = type_list(figures, "figures");
  t.ready = true;
  kept = std::move(t);
}

// The text pieces alone, for the tests of their forms.
nb::bytes float_text(double value, bool long_figure) {
  char text[quorlin::io::kMaxNumberText];
  const char *end = quorlin::io::put_json_float(text, value, long_figure);
  return nb::bytes(text, static_cast<std::size_t>(end - text));
}

}  // namespace

QBIND_QUORLIN(bind_record) {
  m.def("record_types", &set_record_types, nb::arg("ndarray"), nb::arg("masked"), nb::arg("row_list"),
        nb::arg("number_list"), nb::arg("table_column"), nb::arg("labelled_column"), nb::arg("float64"),
        nb::arg("masked_parts"), nb::arg("small_floats"), nb::arg("integers"), nb::arg("booleans"), nb::arg("plain"),
        nb::arg("figures"),
        "Gives the record walks the types they tell apart (once a process).");
  m.def("record_text", &record_text, nb::arg("record").none(), nb::arg("default"),
        nb::arg("long_texts").none() = nb::none(),
        "The JSON text of `record` as json.dumps(record, default=default) writes it (ASCII bytes), its "
        "long figures in their stored form. `long_texts` is not called any more (the long figures' "
        "floats are written here too) and may be left out.");
  m.def("stored_form", &stored_form, nb::arg("value").none(), nb::arg("convert"), nb::arg("separator"),
        "The stored form of a record's part: dictionaries copied with keys of several parts joined, "
        "long lists of numbers marked, other values given to `convert`.");
  m.def("float_text", &float_text, nb::arg("value"), nb::arg("long_figure") = false,
        "A float's text as the standard encoder writes it (or as long figures have been stored).");
}
