/*
 * Maps export formats to their words and back; rawValue() is the single source for the file
 * extension and for parsing, so changing a word there changes both.
 */
#include "proof/ExportFormat.h"

namespace tessaly::ExportFormats {

std::string rawValue(ExportFormat format) {
  switch (format) {
    case ExportFormat::json: return "json";
    case ExportFormat::csv: return "csv";
    case ExportFormat::pdf: return "pdf";
  }
  // Reached only by a value outside the enum, such as one made by a cast.
  return "json";
}

std::string label(ExportFormat format) {
  switch (format) {
    case ExportFormat::json: return "JSON";
    case ExportFormat::csv: return "CSV";
    case ExportFormat::pdf: return "PDF";
  }
  return "JSON";
}

std::string fileExtension(ExportFormat format) { return rawValue(format); }

std::optional<ExportFormat> fromRawValue(std::string_view text) {
  for (const ExportFormat format : allCases) {
    if (rawValue(format) == text) return format;
  }
  return std::nullopt;
}

}  // namespace tessaly::ExportFormats
