#pragma once
#include <nlohmann/json.hpp>

#include "app/diagnosis/Diagnosis.h"

namespace rle::diagnosis {

// The diagnosis as a JSON document in the current language (docs/schemas/diagnose.schema.json): its
// verdict and summary, and each finding with its stable check and outcome ids, severity, drive, what
// was checked and found, why, the fix lines and the machine facts.
nlohmann::ordered_json DiagnosisDocument(const Diagnosis& result);

}  // namespace rle::diagnosis
