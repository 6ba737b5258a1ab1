/*
 * Keeps a running tally of a sweep's finished runs and prints it as one line, pacing itself by the
 * times its callers pass in. The constructor adds up the expected seconds, RunEnded moves a run's
 * share to the done side, and Update calls Show once the interval since the last display has
 * passed. Show builds the line with Text, and on a terminal cuts it with Fitted.
 */
#include "runner/ProgressDisplay.h"

#include <sys/ioctl.h>

#include <cmath>

namespace {

// Rounds before splitting, so 59.6 gives "1 min 0 s" rather than "60 s"; from one hour up the
// seconds are dropped.
std::string Duration(double seconds) {
  const auto whole = static_cast<long long>(std::llround(seconds));
  const long long hours = whole / 3600;
  const long long minutes = whole / 60 % 60;
  const long long rest = whole % 60;
  if (hours > 0) return std::to_string(hours) + " h " + std::to_string(minutes) + " min";
  if (minutes > 0) return std::to_string(minutes) + " min " + std::to_string(rest) + " s";
  return std::to_string(rest) + " s";
}

} // namespace

ProgressDisplay::ProgressDisplay(std::FILE* out, Mode mode, std::vector<double> expected,
                                 Clock::time_point start)
    : out_(out), mode_(mode), expected_(std::move(expected)), start_(start), shown_(start) {
  for (const double seconds : expected_) {
    total_ += seconds > 0.0 ? 1 : 0;
    expectedTotal_ += seconds;
  }
}

std::string ProgressDisplay::Text(std::size_t done, std::size_t total, double seconds, double shareDone) {
  std::string text = "runs " + std::to_string(done) + "/" + std::to_string(total);
  if (done == 0 || seconds <= 0.0) return text;
  char figure[32];
  std::snprintf(figure, sizeof figure, "%.2f", static_cast<double>(done) / seconds);
  text += std::string(", ") + figure + " runs/s";
  // With 6 seconds gone and a share of 0.0375 done, 6 * 0.9625 / 0.0375 gives 154 seconds, shown
  // as "2 min 34 s"; a share of 0 would divide by zero.
  if (done < total && shareDone > 0.0 && shareDone < 1.0)
    text += ", about " + Duration(seconds * (1.0 - shareDone) / shareDone) + " left";
  return text;
}

std::string ProgressDisplay::Fitted(const std::string& text, std::size_t columns) {
  // The last column is left free: a terminal that wraps there would leave
  // the line behind at the next redraw.
  if (columns == 0 || text.size() < columns) return text;
  return text.substr(0, columns - 1);
}

void ProgressDisplay::RunEnded(std::size_t index) {
  if (index >= expected_.size() || expected_[index] <= 0.0) return;
  ++done_;
  expectedDone_ += expected_[index];
  // Zeroing the entry makes a second report of the same run fall out at the check above, so no run
  // counts twice.
  expected_[index] = 0.0;
}

void ProgressDisplay::Show(Clock::time_point now) {
  shown_ = now;
  const double share = expectedTotal_ > 0.0 ? expectedDone_ / expectedTotal_ : 0.0;
  std::string text = Text(done_, total_, std::chrono::duration<double>(now - start_).count(), share);
  if (mode_ == Mode::Terminal) {
    winsize size{};
    if (ioctl(fileno(out_), TIOCGWINSZ, &size) == 0) text = Fitted(text, size.ws_col);
    std::fprintf(out_, "\r%s\033[K", text.c_str());
    onScreen_ = true;
  } else {
    std::fprintf(out_, "%s\n", text.c_str());
  }
  std::fflush(out_);
}

void ProgressDisplay::Update(Clock::time_point now) {
  if (mode_ == Mode::Off) return;
  const auto interval = mode_ == Mode::Terminal ? std::chrono::milliseconds(250) : std::chrono::seconds(5);
  if (now - shown_ >= interval) Show(now);
}

void ProgressDisplay::Clear() {
  if (!onScreen_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  onScreen_ = false;
}

void ProgressDisplay::Finish(Clock::time_point now) {
  // Shows the final count whatever the interval; Clear then does nothing, as onScreen_ is set only
  // on a terminal.
  if (mode_ == Mode::Lines) Show(now);
  Clear();
}
