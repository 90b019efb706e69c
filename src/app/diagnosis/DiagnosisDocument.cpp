/*
 * Copies a diagnosis into ordered JSON, translating sentences through the catalogue and leaving
 * ids as they are; Conclude must have run before, as verdict and summary are taken as found.
 */
#include "app/diagnosis/DiagnosisDocument.h"

#include "app/LanguageCatalogue.h"

namespace rle::diagnosis {
namespace {

using Json = nlohmann::ordered_json;

// An unset sentence gives an empty string without a catalogue lookup.
std::string Say(const Sentence& sentence) { return sentence.id.empty() ? std::string() : SayInCatalogue(sentence); }

}  // namespace

Json DiagnosisDocument(const Diagnosis& result) {
  Json findings = Json::array();
  for (const Finding& f : result.findings) {
    // Made an array explicitly, as a default Json is null: a finding without fixes gives [].
    Json fix = Json::array();
    for (const Sentence& line : f.fix) fix.push_back(Say(line));
    Json facts = Json::object();
    for (const auto& [key, value] : f.facts) facts[key] = value;
    // A null drive marks a check of the whole system.
    findings.push_back({{"check", f.check},
                        {"outcome", f.outcome},
                        {"severity", std::string(SeverityWord(f.severity))},
                        {"drive", f.drive.empty() ? Json(nullptr) : Json(f.drive)},
                        {"checked", Say(f.checked)},
                        {"found", Say(f.found)},
                        {"why", f.why.id.empty() ? Json(nullptr) : Json(Say(f.why))},
                        {"fix", std::move(fix)},
                        {"facts", std::move(facts)}});
  }
  return {{"verdict", std::string(VerdictWord(result.verdict))},
          {"summary", Say(result.summary)},
          {"findings", std::move(findings)}};
}

}  // namespace rle::diagnosis
