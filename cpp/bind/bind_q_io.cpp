// Text forms of tables behind quorlin.data (the CSV copies of a registered data set).
#include <optional>
#include <string>
#include <vector>

#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "numpy.hpp"
#include "quorlin/io/csv_fields.hpp"
#include "quorlin/io/csv_text.hpp"
#include "registry.hpp"

namespace nb = nanobind;
using quorlin::i64;
using quorlin::require;

namespace {

// The one-dimensional view that column arrays are cast to. The casts below pass false for
// conversion, so an array of another type is refused, not copied.
template <class T>
using Vector = qbind::In<T, 1>;

// Keeps the arrays of the columns alive and checked while the kernel reads them.
struct Columns {
  // Holds a reference to every array whose memory `columns` points into. The pointers in `columns`
  // own nothing, so the two vectors have to live and die together.
  std::vector<nb::object> arrays;
  std::vector<quorlin::io::CsvColumn> columns;
};

// Checks one array of a column, stores a reference to it in `held` and returns its raw data
// pointer. The pointer stays usable after the local view is gone because `held.arrays` still owns
// the Python object. A negative `n` turns the length check off.
template <class T>
const T *vector_of(Columns &held, nb::handle object, i64 n, const char *what) {
  Vector<T> array;
  // Conversion must stay off: a converted array would be a temporary copy, while the reference
  // kept below is to the caller's object, so the returned pointer would dangle.
  require(nb::try_cast(object, array, false), std::string("csv_rows: ") + what + " must be a contiguous "
                                                  "one-dimensional array of the column's type");
  require(n < 0 || static_cast<i64>(array.shape(0)) == n, std::string("csv_rows: ") + what + " must hold one value per row");
  held.arrays.push_back(nb::borrow(object));
  return array.data();
}

// Turns the Python tuples into the kernel's column descriptions, in list order. It touches Python
// objects throughout, so it has to run while the GIL is held.
Columns columns_of(nb::list listed, i64 n) {
  Columns held;
  for (nb::handle item : listed) {
    // Five fields are required for every kind, though offsets and bytes are read for text columns
    // alone; the others may hold anything there.
    require(nb::isinstance<nb::tuple>(item) && nb::len(item) == 5,
            "csv_rows: each column is a tuple (kind, values, missing, offsets, bytes)");
    nb::tuple fields = nb::borrow<nb::tuple>(item);
    quorlin::io::CsvColumn column;
    require(nb::try_cast(fields[0], column.kind, false), "csv_rows: a column's kind must be an integer");
    // The kind selects the exact element type the values must have. Text shares the int64 case
    // because its values are codes into the entries, not the text itself.
    switch (column.kind) {
      case quorlin::io::kFloat64: column.values = vector_of<double>(held, fields[1], n, "float64 values"); break;
      case quorlin::io::kFloat32: column.values = vector_of<float>(held, fields[1], n, "float32 values"); break;
      case quorlin::io::kInt64:
      case quorlin::io::kText: column.values = vector_of<std::int64_t>(held, fields[1], n, "int64 values"); break;
      case quorlin::io::kUInt64: column.values = vector_of<std::uint64_t>(held, fields[1], n, "uint64 values"); break;
      case quorlin::io::kBool: column.values = vector_of<std::uint8_t>(held, fields[1], n, "uint8 values"); break;
      default: require(false, "csv_rows: column kinds are 0 (float64) to 5 (text)");
    }
    // None leaves `missing` as the column was created; otherwise there must be one flag per row,
    // checked like the values.
    if (!fields[2].is_none()) column.missing = vector_of<std::uint8_t>(held, fields[2], n, "missing flags");
    if (column.kind == quorlin::io::kText) {
      Vector<std::int64_t> offsets;
      Vector<std::uint8_t> bytes;
      // Entry e lies between offsets e and e + 1, so even zero entries need one bound. An empty
      // array would make `n_entries` -1.
      require(nb::try_cast(fields[3], offsets, false) && offsets.shape(0) >= 1,
              "csv_rows: a text column's offsets must be an int64 array of its entries' bounds");
      require(nb::try_cast(fields[4], bytes, false), "csv_rows: a text column's bytes must be a uint8 array");
      column.offsets = offsets.data();
      column.n_entries = static_cast<i64>(offsets.shape(0)) - 1;
      // With offsets [0, 3, 5], `n_entries` is 2 and the last bound, offsets[2] = 5, needs at
      // least 5 bytes.
      require(column.n_entries == 0 || offsets.data()[column.n_entries] <= static_cast<i64>(bytes.shape(0)),
              "csv_rows: a text column's offsets reach past its bytes");
      column.bytes = reinterpret_cast<const char *>(bytes.data());
      // These two arrays are cast here and not through `vector_of`, so their references have to be
      // added by hand before the local views go out of scope.
      held.arrays.push_back(nb::borrow(fields[3]));
      held.arrays.push_back(nb::borrow(fields[4]));
    }
    held.columns.push_back(column);
  }
  return held;
}

qbind::Array<std::uint8_t> csv_rows(nb::list columns, i64 n_rows, i64 begin, i64 end, std::string line_end,
                                    bool quote_carriage_return, bool quote_lone_empty, int n_threads) {
  // Has to come before `columns_of`, since a negative count would switch off the length checks
  // there.
  require(n_rows >= 0, "csv_rows: n_rows must not be negative");
  Columns held = columns_of(columns, n_rows);
  quorlin::io::CsvDialect dialect{std::move(line_end), quote_carriage_return, quote_lone_empty};
  quorlin::Buffer<std::uint8_t> text;
  {
    // The kernel reads through raw pointers only, so other Python threads can run meanwhile.
    // `held` is declared outside this block: its references are dropped after the GIL is back.
    nb::gil_scoped_release release;
    text = quorlin::io::csv_rows(held.columns, n_rows, begin, end, dialect, n_threads);
  }
  // Read before the move, which hands the buffer's memory over to the returned array.
  const i64 size = text.size();
  return qbind::to_numpy(std::move(text), {qbind::extent(size)});
}

using State = nb::ndarray<i64, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// Counts fields chunk by chunk. What must carry over from one chunk to the next is in `state`,
// which the kernel writes in place, so a caller passes the same array for successive chunks, in
// order.
std::pair<qbind::Array<i64>, qbind::Array<i64>> csv_field_counts(qbind::In<std::uint8_t, 1> chunk, bool final,
                                                                 std::vector<int> dialect, State state) {
  // The entries are picked by fixed position below, so a shorter list would be read past its end.
  require(dialect.size() == 9, "csv_field_counts: the dialect is 9 integers (delimiter, whitespace, quote, "
                               "doublequote, escape, comment, terminator, skip_blank_lines, skip_initial_space)");
  // Checked before the kernel gets the bare pointer, which carries no length.
  require(state.shape(0) == static_cast<std::size_t>(quorlin::io::kCsvStateSize),
          "csv_field_counts: the state is an int64 array of 6 values");
  // Positions 1, 3, 7 and 8 are switches, where any nonzero value means true. The others stay
  // integers so that -1 can still say that there is no such byte.
  quorlin::io::CsvFieldDialect d{dialect[0],      dialect[1] != 0, dialect[2], dialect[3] != 0, dialect[4],
                                 dialect[5],      dialect[6],      dialect[7] != 0, dialect[8] != 0};
  std::vector<i64> counts, lines;
  {
    nb::gil_scoped_release release;
    quorlin::io::csv_field_counts(chunk.data(), static_cast<i64>(chunk.shape(0)), final, d, state.data(), counts,
                                  lines);
  }
  // Taken before `counts` is moved from, and used for both arrays: `lines` runs parallel to
  // `counts`, one entry per record.
  const std::size_t size = counts.size();
  return {qbind::to_numpy(std::move(counts), {size}), qbind::to_numpy(std::move(lines), {size})};
}

}  // namespace

// `state` is bound with noconvert because a converted copy would receive the updates and the
// caller's array would keep its old values.
QBIND_QUORLIN(bind_io) {
  m.def("csv_field_counts", &csv_field_counts, nb::arg("chunk").noconvert(), nb::arg("final"), nb::arg("dialect"),
        nb::arg("state").noconvert(),
        "(field counts, first lines) of the records of CSV text that end in this chunk of bytes (uint8\n"
        "array), or at its end when final. dialect: (delimiter byte, split on blanks, quote byte or -1,\n"
        "doublequote, escape byte or -1, comment byte or -1, line end byte or -1 for \\n, \\r\\n and \\r,\n"
        "skip blank lines, skip initial space). state: int64 array of 6 values, zeros before the first\n"
        "chunk, updated in place.");
  m.def("csv_rows", &csv_rows, nb::arg("columns"), nb::arg("n_rows"), nb::arg("begin"), nb::arg("end"),
        nb::arg("line_end"), nb::arg("quote_carriage_return"), nb::arg("quote_lone_empty"), nb::kw_only(),
        nb::arg("n_threads").noconvert(),
        "The lines of rows [begin, end) of a table as CSV text (uint8 array of UTF-8 bytes).\n\n"
        "columns: list of (kind, values, missing, offsets, bytes), one per column of n_rows values:\n"
        "kind 0 float64, 1 float32, 2 int64, 3 uint64, 4 bool (uint8) or 5 text (int64 codes into\n"
        "entries, -1 missing; entry e is bytes[offsets[e]:offsets[e + 1]]); missing: None or uint8\n"
        "flags (nonzero = empty field); floats are also empty where NaN. Fields are written as the\n"
        "data-frame library's CSV writer writes them. Runs on n_threads threads.");
}
