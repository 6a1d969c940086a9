#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// The file formats of a conversation export.
enum class ExportFormat { json, csv, pdf };

namespace ExportFormats {

inline constexpr std::array<ExportFormat, 3> allCases{ExportFormat::json, ExportFormat::csv, ExportFormat::pdf};

// "json", "csv", "pdf": the word written into seal files.
std::string rawValue(ExportFormat format);
// "JSON", "CSV", "PDF".
std::string label(ExportFormat format);
// The file name ending, without the dot.
std::string fileExtension(ExportFormat format);
// Exactly one of the three raw values, case-sensitive; anything else is none.
std::optional<ExportFormat> fromRawValue(std::string_view text);

}  // namespace ExportFormats
}  // namespace tessaly
