/*
 * Turns report rows into CSV or JSON lines and back, and joins an earlier run's report with a new
 * one. Writers and readers walk the one table kColumns, so both formats share their column names
 * and order. Reading takes two steps: the text becomes a map from column name to value, then
 * fRowFrom fills a row from that map. Merging works on rows alone and knows nothing of formats,
 * and no state is kept between calls.
 */
#include "batch/batch_report.h"

#include <cstdio>
#include <map>
#include <optional>
#include <set>

namespace osdenoise {
namespace {

using Field = std::string ReportRow::*;
// Member points to the ReportRow field that holds the column's text, so a loop over the table can
// read or fill a row without naming fields.
struct Column {
  const char* Name;
  Field Member;
  bool Number;  // written bare in JSON, null where empty
};
// Path has to stay first: the CSV writers put a comma before the other columns, and fReadCsv knows
// a report by a first cell of "path". Figures per channel are not marked as numbers, since two
// channels give a text such as -60;-58.
const Column kColumns[] = {
    {"path", &ReportRow::Path, false},
    {"result", &ReportRow::Result, false},
    {"status", &ReportRow::Status, false},
    {"frames", &ReportRow::Frames, true},
    {"channels", &ReportRow::Channels, true},
    {"frames_with_level", &ReportRow::FramesWithLevel, false},
    {"noise_floor_before_db", &ReportRow::NoiseFloorBeforeDb, false},
    {"noise_floor_after_db", &ReportRow::NoiseFloorAfterDb, false},
    {"message", &ReportRow::Message, false},
};

std::string fCsvField(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (const char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string fJsonString(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      json += escape;
    } else {
      // Bytes from 0x80 on pass unchanged, so UTF-8 names stay readable and names in other
      // encodings keep their bytes.
      json += c;
    }
  }
  return json + "\"";
}

std::string fCsvLine(const ReportRow& row) {
  std::string line;
  for (const Column& column : kColumns) {
    if (column.Member != &ReportRow::Path) line += ",";
    line += fCsvField(row.*column.Member);
  }
  return line + "\n";
}

std::string fJsonLine(const ReportRow& row) {
  std::string line = "{";
  for (const Column& column : kColumns) {
    const std::string& value = row.*column.Member;
    line += (line.size() > 1 ? ", " : "") + fJsonString(column.Name) + ": ";
    if (column.Number) {
      line += value.empty() ? "null" : value;
    } else {
      line += fJsonString(value);
    }
  }
  return line + "}\n";
}

// Reads CSV records (RFC 4180: quoted fields may hold commas, quotes as
// "" and line breaks) of the report's columns.
std::vector<std::vector<std::string>> fCsvRecords(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  // One empty field is open from the start, so a line such as a,,b gives three fields.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        fields.back() += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        fields.back() += '"';
        // Uses up the second quote of the pair, which would otherwise be taken for the end of the
        // quoted part.
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\n') {
      records.push_back(std::move(fields));
      fields.assign(1, "");
    } else {
      fields.back() += c;
    }
  }
  // A last record without its line break is not returned; fCsvLine ends its rows with one.
  return records;
}

// A JSON string at `i` (at its opening quote), read up to its closing one.
std::optional<std::string> fJsonStringAt(const std::string& text, std::size_t& i) {
  std::string value;
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // Leaves i just behind the closing quote, where fJsonObject goes on reading.
      ++i;
      return value;
    }
    if (c != '\\') {
      value += c;
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    const char e = text[i];
    if (e == 'u' && i + 4 < text.size()) {
      const unsigned long code = std::stoul(text.substr(i + 1, 4), nullptr, 16);
      // Only control bytes are written as \u escapes; other bytes stand as they are.
      if (code >= 0x80) return std::nullopt;
      value += static_cast<char>(code);
      i += 4;
    } else {
      const std::string plain = "\"\\/bfnrt";
      const std::string meant = "\"\\/\b\f\n\r\t";
      // The two strings run in step: n stands at index 5 of plain, and index 5 of meant is the
      // line feed.
      const std::size_t at = plain.find(e);
      if (at == std::string::npos) return std::nullopt;
      value += meant[at];
    }
  }
  return std::nullopt;
}

// One object of a JSON line, its values as text: strings unquoted, numbers
// as written, null as "".
std::optional<std::map<std::string, std::string>> fJsonObject(const std::string& line) {
  std::map<std::string, std::string> object;
  std::size_t i = line.find('{');
  if (i == std::string::npos) return std::nullopt;
  ++i;
  // Passes over commas and colons like blanks, without checking their places; that is enough for
  // lines written by fJsonLine.
  const auto skip = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == ',' || line[i] == ':')) ++i;
  };
  while (true) {
    skip();
    if (i >= line.size()) return std::nullopt;
    if (line[i] == '}') return object;
    if (line[i] != '"') return std::nullopt;
    const std::optional<std::string> key = fJsonStringAt(line, i);
    if (!key) return std::nullopt;
    skip();
    if (i >= line.size()) return std::nullopt;
    if (line[i] == '"') {
      const std::optional<std::string> value = fJsonStringAt(line, i);
      if (!value) return std::nullopt;
      object[*key] = *value;
      continue;
    }
    // A bare value runs to the next comma or brace, which stays unread for the next turn. Null
    // becomes "", the row's sign for no figure.
    const std::size_t end = line.find_first_of(",}", i);
    if (end == std::string::npos) return std::nullopt;
    const std::string bare = line.substr(i, end - i);
    object[*key] = bare == "null" ? "" : bare;
    i = end;
  }
}

// A column missing from the map leaves its field empty, and names outside the table are ignored.
ReportRow fRowFrom(const std::map<std::string, std::string>& fields) {
  ReportRow row;
  for (const Column& column : kColumns) {
    if (const auto at = fields.find(column.Name); at != fields.end())
      row.*column.Member = at->second;
  }
  return row;
}

std::vector<ReportRow> fReadCsv(const std::string& text) {
  std::vector<ReportRow> rows;
  const std::vector<std::vector<std::string>> records = fCsvRecords(text);
  if (records.empty() || records[0].size() != std::size(kColumns) || records[0][0] != "path")
    return rows;
  for (std::size_t r = 1; r < records.size(); ++r) {
    if (records[r].size() != std::size(kColumns)) continue;
    std::map<std::string, std::string> fields;
    // Cells are named by position, not by the header, so the column order of the file has to be
    // that of kColumns.
    for (std::size_t c = 0; c < std::size(kColumns); ++c) fields[kColumns[c].Name] = records[r][c];
    rows.push_back(fRowFrom(fields));
  }
  return rows;
}

std::vector<ReportRow> fReadJsonLines(const std::string& text) {
  std::vector<ReportRow> rows;
  std::size_t start = 0;
  while (start < text.size()) {
    // A last line without a break makes find return npos; the smaller value then ends it at the
    // end of the text.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (const auto object = fJsonObject(text.substr(start, end - start));
        object && object->count("path")) {
      rows.push_back(fRowFrom(*object));
    }
    start = end + 1;
  }
  return rows;
}

// A skipped row counts if it has frames: an earlier merge gave it the figures, and they must
// survive a third and later run.
bool fHasFigures(const ReportRow& row) {
  return row.Status == "cleaned" || row.Status == "unchanged" ||
         (row.Status == "skipped" && !row.Frames.empty());
}

}  // namespace

ReportFormat fFormatForName(const std::string& path) {
  const auto endsWith = [&](const std::string& end) {
    return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
  };
  return endsWith(".json") || endsWith(".jsonl") ? ReportFormat::JsonLines : ReportFormat::Csv;
}

std::string fReportText(const std::vector<ReportRow>& rows, ReportFormat format) {
  std::string text;
  if (format == ReportFormat::Csv) {
    for (const Column& column : kColumns) {
      if (column.Member != &ReportRow::Path) text += ',';
      text += column.Name;
    }
    text += '\n';
    for (const ReportRow& row : rows) text += fCsvLine(row);
  } else {
    for (const ReportRow& row : rows) text += fJsonLine(row);
  }
  return text;
}

std::vector<ReportRow> fReadReport(const std::string& text) {
  if (!text.empty() && text[0] == '{') return fReadJsonLines(text);
  return fReadCsv(text);
}

std::vector<ReportRow> fMergeReport(const std::vector<ReportRow>& previous,
                                    const std::vector<ReportRow>& current) {
  std::map<std::string, const ReportRow*> earlier;
  for (const ReportRow& row : previous) {
    // Of several earlier rows for one path the last one wins. The pointers lead into previous,
    // which stays unchanged during the merge.
    if (fHasFigures(row)) earlier[row.Path] = &row;
  }
  std::vector<ReportRow> merged;
  std::set<std::string> listed;
  for (ReportRow row : current) {
    listed.insert(row.Path);
    const auto at = earlier.find(row.Path);
    // Figures are taken over when the result's name is the same too; after a change of output
    // folder they would describe another file.
    if (row.Status == "skipped" && row.Frames.empty() && at != earlier.end() &&
        at->second->Result == row.Result) {
      const ReportRow& done = *at->second;
      row.Frames = done.Frames;
      row.Channels = done.Channels;
      row.FramesWithLevel = done.FramesWithLevel;
      row.NoiseFloorBeforeDb = done.NoiseFloorBeforeDb;
      row.NoiseFloorAfterDb = done.NoiseFloorAfterDb;
      if (row.Message.empty()) row.Message = done.Message;
    }
    merged.push_back(std::move(row));
  }
  for (const ReportRow& row : previous) {
    // The insert fails for paths of this run, and also for a path already taken from previous, so
    // a repeated earlier row is kept once.
    if (listed.insert(row.Path).second) merged.push_back(row);
  }
  return merged;
}

}  // namespace osdenoise
