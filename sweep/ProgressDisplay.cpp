/*
 * Tracks which runs of a sweep have ended and turns that into a progress line with an estimate of
 * the time left. The constructor counts the first jobs of the order as started; each RunEnded
 * starts the next one and records the measured seconds per combination, from which SecondsLeft
 * works. Update calls Show once its interval has passed, and Show puts the line together and
 * prints it. The caller passes in every time, and no lock guards the members, so calls must come
 * one at a time.
 */
#include "sweep/ProgressDisplay.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cmath>

namespace {

// Rounds before splitting, so 59.6 gives "1 min 0 s" and not "60 s"; from an hour on the seconds
// are dropped, 3725 giving "1 h 2 min".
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

// started_ and ended_ take their size from runs_, not from the moved-from parameter, which relies
// on runs_ being declared before them. jobs_ is at least 1 because SecondsLeft divides by it.
ProgressDisplay::ProgressDisplay(std::FILE* out, Mode mode, std::vector<Run> runs,
                                 std::vector<std::size_t> order, int jobs, Clock::time_point start)
    : out_(out), mode_(mode), runs_(std::move(runs)), order_(std::move(order)), started_(runs_.size(), start),
      ended_(runs_.size(), false), jobs_(std::max(jobs, 1)), start_(start), shown_(start) {
  nextToStart_ = std::min(order_.size(), static_cast<std::size_t>(jobs_));
  std::int32_t combinations = 0;
  for (const Run& run : runs_) {
    // Runs that will not be made stay out of the total, as RunEnded keeps them out of done_.
    total_ += run.expected > 0.0 ? 1 : 0;
    combinations = std::max(combinations, run.combination + 1);
  }
  measured_.assign(static_cast<std::size_t>(combinations), {});
  measuredSum_.assign(static_cast<std::size_t>(combinations), 0.0);
}

std::string ProgressDisplay::Text(std::size_t done, std::size_t total, double seconds, double secondsLeft) {
  std::string text = "runs " + std::to_string(done) + "/" + std::to_string(total);
  if (done == 0 || seconds <= 0.0) return text;
  char figure[32];
  std::snprintf(figure, sizeof figure, "%.2f", static_cast<double>(done) / seconds);
  text += std::string(", ") + figure + " runs/s";
  if (done < total && secondsLeft >= 0.0) text += ", about " + Duration(secondsLeft) + " left";
  return text;
}

void ProgressDisplay::RunEnded(std::size_t index, double seconds, Clock::time_point now) {
  // A second report of the same run is ignored too, so done_ cannot pass total_.
  if (index >= runs_.size() || ended_[index] || runs_[index].expected <= 0.0) return;
  ended_[index] = true;
  ++done_;
  if (nextToStart_ < order_.size() && order_[nextToStart_] < started_.size())
    started_[order_[nextToStart_]] = now;
  // Goes on past the end of the order when the last runs end; SecondsLeft only compares positions
  // with it.
  ++nextToStart_;
  // A run of unknown length counts as done but stays out of the averages and the scale.
  if (seconds <= 0.0) return;
  const auto combination = static_cast<std::size_t>(runs_[index].combination);
  measured_[combination].push_back(seconds);
  measuredSum_[combination] += seconds;
  measuredSeconds_ += seconds;
  measuredExpected_ += runs_[index].expected;
}

double ProgressDisplay::SecondsLeft(Clock::time_point now) const {
  if (measuredExpected_ <= 0.0) return -1.0;
  // Measured runs that took 30 s where 20 s were expected give 1.5, so an unmeasured combination
  // expected to take 8 s counts as 12 s.
  const double scale = measuredSeconds_ / measuredExpected_;
  double left = 0.0;
  double longest = 0.0;
  for (std::size_t k = 0; k < order_.size(); ++k) {
    const std::size_t i = order_[k];
    if (i >= runs_.size() || ended_[i]) continue;
    const auto c = static_cast<std::size_t>(runs_[i].combination);
    const std::vector<double>& lengths = measured_[c];
    const double mean =
        lengths.empty() ? runs_[i].expected * scale : measuredSum_[c] / static_cast<double>(lengths.size());
    double run = mean;
    if (k < nextToStart_) {
      const double going = std::chrono::duration<double>(now - started_[i]).count();
      // What the ended runs of its combination that went on for longer
      // took beyond this; past them all, as long as a run takes on
      // average, as for lengths spread like a waiting time.
      double longer = 0.0;
      std::size_t count = 0;
      for (const double length : lengths)
        if (length > going) {
          longer += length;
          ++count;
        }
      // With ended runs of 10, 20 and 60 s, a run going for 15 s has (20 + 60) / 2 - 15 = 25 s
      // left; one going for 70 s counts the full mean of 30 s.
      if (count > 0)
        run = longer / static_cast<double>(count) - going;
      else if (lengths.empty() && mean > going)
        run = mean - going;
      longest = std::max(longest, run);
    }
    left += run;
  }
  // The work shared evenly among the jobs, but no less than the longest run going, which cannot be
  // shared: 100 s left on 4 jobs with one run needing 40 s gives 40, not 25.
  return std::max(left / jobs_, longest);
}

std::string ProgressDisplay::Fitted(const std::string& text, std::size_t columns) {
  // The last column is left free: a terminal that wraps there would leave
  // the line behind at the next redraw.
  if (columns == 0 || text.size() < columns) return text;
  const std::string about = ", about ";
  const std::size_t at = text.find(about);
  // "runs 3/80, 0.50 runs/s, about 2 min 34 s left" has 45 characters and becomes 39 here, which
  // fits 40 columns; 20 columns keep "2 min 34 s left, ru".
  const std::string first =
      at == std::string::npos ? text : text.substr(at + about.size()) + ", " + text.substr(0, at);
  return first.size() < columns ? first : first.substr(0, columns - 1);
}

void ProgressDisplay::Show(Clock::time_point now) {
  shown_ = now;
  std::string text = Text(done_, total_, std::chrono::duration<double>(now - start_).count(), SecondsLeft(now));
  if (mode_ == Mode::Terminal) {
    winsize size{};
    // When the width cannot be read the text stays uncut.
    if (ioctl(fileno(out_), TIOCGWINSZ, &size) == 0) text = Fitted(text, size.ws_col);
    // The erase after the text removes what a longer previous line left behind; with no newline,
    // the flush below is what brings the line to the screen.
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
  // The last line is printed whatever the interval; Clear then does nothing in this mode, since
  // only the terminal's branch of Show sets onScreen_.
  if (mode_ == Mode::Lines) Show(now);
  Clear();
}
