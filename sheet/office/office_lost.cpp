// What the engine does when the office dies or stops answering: the
// workbooks it held are lost, the process is dropped, and the next open
// starts a new one.
#include <algorithm>
#include <thread>

#include "sheet/office/office_internal.h"

namespace solvane::sheet {

bool OfficeWorkbooks::Engine::Gone() { return !process_ || !process_->Alive(); }

bool OfficeWorkbooks::Engine::GoneAfterAMoment() {
  if (Gone()) return true;
  // A killed office breaks the pending call a moment before its exit shows.
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(20ms);
    if (!process_->Alive()) return true;
  }
  return false;
}

void OfficeWorkbooks::Engine::LoseAndThrow(const std::string& what) {
  std::string description;
  if (process_ && process_->TimedOut()) {
    description = "LibreOffice did not answer within " +
                  std::to_string(process_->CallTimeout().count() / 1000) + " s while " + what +
                  " and was stopped.";
  } else {
    description = "LibreOffice ended unexpectedly while " + what + ".";
  }
  description += " The workbooks it had open are lost; the next open starts it again.";
  Lose();
  throw Error(kErrEngineLost, description);
}

void OfficeWorkbooks::Engine::Lose() {
  for (const auto& book : books_) book->Drop();
  links_.clear();  // they go with the profile
  process_.reset();
}

void OfficeWorkbooks::Engine::CheckAlive() {
  if (!process_) {
    throw Error(kErrEngineLost, "LibreOffice is not running; open the workbook again.");
  }
  if (!process_->Alive()) LoseAndThrow("it was idle");
}

OfficeProcess& OfficeWorkbooks::Engine::StartedProcess() {
  if (process_ && !process_->Alive()) Lose();
  // An office whose private folder was taken away can store nothing more
  // (its copies are staged there): when no workbook of it is open, the next
  // file gets a new one, with a new folder.
  if (process_ && !process_->ProfileIntact() &&
      std::all_of(books_.begin(), books_.end(), [](const auto& book) { return book->lost(); })) {
    Lose();
  }
  if (!process_) {
    process_ = std::make_unique<OfficeProcess>(options_);
  }
  return *process_;
}

}  // namespace solvane::sheet
