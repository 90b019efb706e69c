#include "app/InstanceGuard.h"

#include "app/LanguageCatalogue.h"
#include "app/ProgramPath.h"
#include "app/UserLocale.h"

namespace rle {
namespace {

std::string OwnProgramName() {
  std::string name = ProgramFileStem(ProgramFilePath());
  return name.empty() ? std::string("registerle") : name;
}

}  // namespace

TDoubleStartingGuard::TDoubleStartingGuard() : TDoubleStartingGuard(DefaultLockSpace(), OwnProgramName()) {}

TDoubleStartingGuard::TDoubleStartingGuard(NamedLockSpace& space, std::string programName)
    : space_(&space), name_(std::move(programName)) {}

bool TDoubleStartingGuard::TryAcquire() {
  if (space_->IsPresent(name_)) return false;
  lock_ = space_->Hold(name_);
  // With lock files, holding is the atomic test: a second start at the same instant loses here.
  if (lock_ == nullptr && space_->IsPresent(name_)) return false;
  return true;
}

void TDoubleStartingGuard::Release() { lock_.reset(); }

TDoubleStartingGuard& ProcessStartingGuard() {
  static TDoubleStartingGuard guard;
  return guard;
}

std::string DoubleStartMessage() {
  return GetCatalogueText("ID_ERR_MULTI1") + "\n" + GetCatalogueText("ID_ERR_MULTI2");
}

bool PrepareProgramStart(TDoubleStartingGuard& guard, Prompter& prompter) {
  return PrepareProgramStart(guard, prompter, UserLocaleName());
}

bool PrepareProgramStart(TDoubleStartingGuard& guard, Prompter& prompter, std::string_view localeName) {
  LoadLanguageCatalogue();
  SelectLanguageFromLocale(localeName);
  if (guard.TryAcquire()) return true;
  prompter.Inform(DoubleStartMessage());
  return false;
}

ConcurrentToolsResult CheckConcurrentTools(Prompter& prompter) {
  return CheckConcurrentTools(prompter, DefaultLockSpace());
}

ConcurrentToolsResult CheckConcurrentTools(Prompter& prompter, NamedLockSpace& space) {
  ConcurrentToolsResult result;
  if (space.IsPresent(kToolLockName)) {
    prompter.Inform(DoubleStartMessage());
    result.mustTerminate = true;
  } else {
    // Holding is the atomic test: whoever loses a start at the same instant stops here, and a
    // name that cannot be held at all stops the tool rather than letting it run unguarded.
    result.toolLock = space.Hold(kToolLockName);
    if (result.toolLock == nullptr) {
      const std::string problem = space.HoldProblem();
      prompter.Inform(problem.empty() ? DoubleStartMessage() : problem);
      result.mustTerminate = true;
    }
  }
  for (const auto& sibling : kSiblingTools) {
    if (space.IsPresent(sibling.lockName)) {
      prompter.Inform(GetCatalogueText(sibling.messageId));
      result.mustTerminate = true;
    }
  }
  return result;
}

}  // namespace rle
