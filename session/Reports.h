#pragma once

#include <deque>
#include <optional>
#include <string>

// The text of the failure being handled, for the error box: a message of
// ours as it is, running out of memory as "Zu wenig Arbeitsspeicher" (the
// platform's own words), any other standard exception by its what(), and
// "Unbekannter Fehler" for anything else. Call it only inside a catch block.
std::string CurrentFailure();

// The report-once policy: every failure is shown once, in the order they
// came, one at a time; a failure while a report is shown waits for it to be
// acknowledged, so reports never pile up inside one another.
class ReportQueue {
public:
  // A failure to report; the error box shows the message with a full stop.
  void Add(const std::string& message);
  // The text to show now, or nothing when a report is already shown or none
  // waits. After a text, the face shows it and calls Acknowledged when the
  // user has closed it.
  std::optional<std::string> Begin();
  // The shown report was closed: the next text to show at once, or nothing
  // when none waits (and no report is shown any more).
  std::optional<std::string> Acknowledged();
  bool Reporting() const { return reporting_; }

private:
  std::deque<std::string> pending_;
  bool reporting_ = false;
};
