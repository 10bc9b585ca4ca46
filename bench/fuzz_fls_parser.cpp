// Fuzz target of the .fls parser. The input is a file's text as it stands
// (UTF-8 or not); its first line is also a tag name, and the rest a text,
// for extract_xml_tag. libFuzzer drives it under clang, fuzz_loop.cpp under
// gcc. Besides the sanitizers' findings, a record that breaks the parser's
// own rules stops the run.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "audio/fls_parser.h"

namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

void require(bool holds) {
  if (!holds) std::abort();
}

// Trimmed text never begins or ends with ASCII white space.
bool trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  return text.empty() || (kBlank.find(text.front()) == std::string_view::npos &&
                          kBlank.find(text.back()) == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const kiv::FLSMetadata metadata = kiv::parse_fls_text(input);
  // The command answers this JSON; a text that is not UTF-8 would throw here.
  (void)kiv::fls_metadata_json(metadata).dump();
  require(!metadata.case_number);
  for (const auto& charge : metadata.charges)
    require(contains(charge, "Seq") || contains(charge, "charge"));
  if (metadata.matter)
    require(contains(*metadata.matter, "Matter:") || contains(*metadata.matter, "matter"));
  if (metadata.recorded_at) require(contains(input, "<note>") && trimmed(*metadata.recorded_at));
  for (const auto* field :
       {&metadata.location, &metadata.session_date, &metadata.magistrate, &metadata.clerk})
    if (*field) require(trimmed(**field) && field->value().size() <= input.size());

  const size_t line_end = input.find('\n');
  if (line_end != std::string_view::npos && line_end <= 64) {
    const auto inner = kiv::extract_xml_tag(input.substr(line_end + 1), input.substr(0, line_end));
    if (inner) require(trimmed(*inner) && inner->size() <= size);
  }
  return 0;
}
