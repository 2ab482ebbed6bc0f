/*
 * Counts the fields of each delimited-text record, and notes the line it starts on, without
 * storing any field text. A byte-by-byte state machine reads one chunk and keeps its whole
 * position in the caller's `state` array, so a record, a quoted field or a \r\n pair may be split
 * between calls. Chunks must therefore arrive in order with the same array, and the last one must
 * set `final` so that an unterminated record is still reported. Finished records are appended to
 * `counts` and `lines` in step, one entry in each.
 */
#include "quorlin/io/csv_fields.hpp"

namespace quorlin::io {

namespace {

// The numeric values are stored between calls, and the entry check uses the first and last
// enumerators as its bounds, so a new state must sit between them.
enum State : i64 {
  kStartRecord = 0,
  kStartField,
  kInField,
  kInQuoted,
  kQuoteInQuoted,
  kEscaped,
  kEscapedInQuoted,
  kEatComment,
  kEatWhitespace,
  kWhitespaceLine,
};

// Indices into the carried state.
enum Slot { kState = 0, kFields, kLine, kRecordLine, kPendingCr, kInRecord };

}  // namespace

void csv_field_counts(const std::uint8_t *data, i64 n, bool final, const CsvFieldDialect &dialect,
                      i64 *state, std::vector<i64> &counts, std::vector<i64> &lines) {
  require(n >= 0, "csv_field_counts: the chunk size must not be negative");
  require(state[kState] >= kStartRecord && state[kState] <= kWhitespaceLine && state[kFields] >= 0,
          "csv_field_counts: the carried state is not one this function left");
  i64 st = state[kState], fields = state[kFields], line = state[kLine], record_line = state[kRecordLine];
  bool pending_cr = state[kPendingCr] != 0, in_record = state[kInRecord] != 0;
  const bool universal = dialect.terminator < 0;
  const bool ws = dialect.whitespace;
  auto is_space = [](int c) { return c == ' ' || c == '\t'; };
  // When splitting on blanks, the configured delimiter is ignored.
  auto is_delim = [&](int c) { return ws ? is_space(c) : c == dialect.delimiter; };
  auto emit = [&]() {
    counts.push_back(fields);
    lines.push_back(record_line);
    fields = 0;
    in_record = false;
  };
  // `line` counts the line breaks already passed, so the current line is `line + 1`. A record has
  // one field as soon as it begins, and each separator then adds another: `a,b` gives 2.
  auto begin_record = [&]() {
    in_record = true;
    record_line = line + 1;
    fields = 1;
  };
  // Bytes that end a run of plain text inside a field, unquoted and quoted: the loop skips the
  // others without looking at the state.
  bool stops_field[256] = {}, stops_quoted[256] = {};
  for (int b : {int('\n'), int('\r'), dialect.terminator, dialect.escape, dialect.quote}) {
    if (b >= 0 && b < 256) stops_field[b] = stops_quoted[b] = true;
  }
  // Delimiters and comment marks are plain text inside quotes, so they stop the unquoted run only.
  // Any byte that the kInField or kInQuoted case reacts to must be in its table, or the skip loop
  // would pass over it.
  for (int b : {dialect.delimiter, dialect.comment}) {
    if (b >= 0 && b < 256) stops_field[b] = true;
  }
  if (ws) stops_field[int(' ')] = stops_field[int('\t')] = true;
  for (i64 i = 0; i < n; ++i) {
    // A pending \r concerns just the very next byte. Skipping ahead with it set would let a later,
    // separate \n be swallowed as its second half.
    if (!pending_cr && (st == kInField || st == kInQuoted)) {
      const bool *stops = st == kInField ? stops_field : stops_quoted;
      while (i < n && !stops[data[i]]) ++i;
      if (i == n) break;
    }
    const int c = data[i];
    if (pending_cr) {
      pending_cr = false;
      if (c == '\n') continue;  // the second half of \r\n: the line has ended already
    }
    bool end = false;
    if (universal) {
      if (c == '\r') {
        pending_cr = true;
        end = true;
      } else {
        end = c == '\n';
      }
    } else {
      end = c == dialect.terminator;
    }
    if (end && (st == kInQuoted || st == kEscaped || st == kEscapedInQuoted)) {
      // A line break inside a field.
      ++line;
      if (st != kInQuoted) st = st == kEscaped ? kInField : kInQuoted;
      continue;
    }
    if (end) {
      if (in_record) {
        // Must come before `line` is advanced, since a blank line takes its number from `line +
        // 1`. Blank lines that are kept count 0 fields; a line holding only a comment yields no
        // entry.
        emit();
      } else if (!dialect.skip_blank_lines && st != kEatComment) {
        record_line = line + 1;
        fields = 0;
        emit();
      }
      ++line;
      st = kStartRecord;
      continue;
    }
    switch (st) {
      case kWhitespaceLine:
        if (is_space(c)) break;
        begin_record();
        st = kStartField;
        [[fallthrough]];
      case kStartRecord:
        if (st == kStartRecord) {
          if (c == dialect.comment) {
            st = kEatComment;
            break;
          }
          if (ws && is_space(c)) break;  // leading blanks of a line split on blanks
          if (dialect.skip_blank_lines && is_space(c)) {
            // No record is begun yet, so a line of nothing but blanks ends without an entry.
            st = kWhitespaceLine;
            break;
          }
          begin_record();
        }
        [[fallthrough]];
      case kStartField:
        if (c == dialect.quote) {
          st = kInQuoted;
        } else if (c == dialect.escape) {
          st = kEscaped;
        } else if (c == ' ' && dialect.skip_initial_space && !ws) {
          // stays at the start of the field
        } else if (ws && is_space(c)) {
          // The separator is not counted until a non-blank byte follows, so trailing blanks add no
          // field: `a  b ` gives 2.
          st = kEatWhitespace;
        } else if (is_delim(c)) {
          ++fields;
        } else if (c == dialect.comment) {
          st = kEatComment;
        } else {
          st = kInField;
        }
        break;
      case kEatWhitespace:
        if (is_space(c)) break;
        if (c == dialect.comment) {
          st = kEatComment;
          break;
        }
        ++fields;
        st = kStartField;
        if (c == dialect.quote) {
          st = kInQuoted;
        } else if (c == dialect.escape) {
          st = kEscaped;
        } else {
          st = kInField;
        }
        break;
      case kInField:
        if (c == dialect.escape) {
          st = kEscaped;
        } else if (ws && is_space(c)) {
          st = kEatWhitespace;
        } else if (is_delim(c)) {
          ++fields;
          st = kStartField;
        } else if (c == dialect.comment) {
          st = kEatComment;
        }
        break;
      case kInQuoted:
        if (c == dialect.escape) {
          st = kEscapedInQuoted;
        } else if (c == dialect.quote) {
          // With doubled quotes, the next byte decides: another quote is literal text and returns
          // to the quoted field, anything else means the quoted part has closed.
          st = dialect.doublequote ? kQuoteInQuoted : kInField;
        }
        break;
      case kQuoteInQuoted:
        if (c == dialect.quote && dialect.doublequote) {
          st = kInQuoted;
        } else if (ws && is_space(c)) {
          st = kEatWhitespace;
        } else if (is_delim(c)) {
          ++fields;
          st = kStartField;
        } else {
          st = kInField;
        }
        break;
      case kEscaped:
        st = kInField;
        break;
      case kEscapedInQuoted:
        st = kInQuoted;
        break;
      case kEatComment:
        break;
      default:
        break;
    }
  }
  if (final) {
    // Input without a closing line break, even inside an open quote, still yields its last record.
    // `line` is not advanced here.
    if (in_record) emit();
    st = kStartRecord;
    pending_cr = false;
  }
  state[kState] = st;
  state[kFields] = fields;
  state[kLine] = line;
  state[kRecordLine] = record_line;
  state[kPendingCr] = pending_cr ? 1 : 0;
  state[kInRecord] = in_record ? 1 : 0;
}

}  // namespace quorlin::io
