#pragma once

#include <string>
#include <vector>

namespace osdenoise {

enum class ReportFormat { Csv, JsonLines };

// One row of the report: a recording of the list, what became of it and the
// figures of the run that cleaned it. Figures keep their text (the shortest
// decimal that reads back as the number), "" for none; per-channel figures
// are joined with ';'.
struct ReportRow {
  std::string Path;
  std::string Result;
  // cleaned, unchanged, failed, skipped, not sound or not started.
  std::string Status;
  std::string Frames;
  std::string Channels;
  std::string FramesWithLevel;
  std::string NoiseFloorBeforeDb;
  std::string NoiseFloorAfterDb;
  std::string Message;

  bool operator==(const ReportRow&) const = default;
};

// The report's format for its file name: JSON lines for .json and .jsonl,
// CSV otherwise.
ReportFormat fFormatForName(const std::string& path);

// The whole text of a report: a header line and a row a line for CSV
// (fields quoted where they hold a comma, a quote or a line break), an
// object a line for JSON lines.
std::string fReportText(const std::vector<ReportRow>& rows, ReportFormat format);

// Reads a report this program wrote, in either format (told apart by its
// first byte). Rows it cannot read are left out; a text that is not such a
// report gives none.
std::vector<ReportRow> fReadReport(const std::string& text);

// The report of a run that follows `previous`, written to the same file:
// the run's rows in its order; a skipped row takes the figures (and keeps
// the message) of the earlier row of its path that cleaned it; the earlier
// rows of paths this run did not list stay, after the run's, in their
// order.
std::vector<ReportRow> fMergeReport(const std::vector<ReportRow>& previous,
                                    const std::vector<ReportRow>& current);

}  // namespace osdenoise
