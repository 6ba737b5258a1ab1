/*
 * Turns the handled exception into text and hands out queued reports singly.
 */
#include "session/Reports.h"

#include "platform/Exception.h"

#include <exception>
#include <new>

std::string CurrentFailure() {
  try {
    // Rethrown to pick the text by type; with no exception in flight this terminates.
    throw;
  } catch (const Exception& error) {
    return error.Message();
  } catch (const std::bad_alloc&) {
    return "Zu wenig Arbeitsspeicher";
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "Unbekannter Fehler";
  }
}

void ReportQueue::Add(const std::string& message) { pending_.push_back(message + '.'); }

std::optional<std::string> ReportQueue::Begin() {
  if (reporting_ || pending_.empty()) return std::nullopt;
  reporting_ = true;
  std::string text = std::move(pending_.front());
  pending_.pop_front();
  return text;
}

std::optional<std::string> ReportQueue::Acknowledged() {
  // Cleared first, or Begin would return nothing and leave waiting reports stuck.
  reporting_ = false;
  return Begin();
}
