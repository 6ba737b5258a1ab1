#include "runner/ProgressDisplay.h"

#include <cmath>

namespace {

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

ProgressDisplay::ProgressDisplay(std::FILE* out, Mode mode, std::size_t total, Clock::time_point start)
    : out_(out), mode_(mode), total_(total), start_(start), shown_(start) {}

std::string ProgressDisplay::Text(std::size_t done, std::size_t total, double seconds) {
  std::string text = "runs " + std::to_string(done) + "/" + std::to_string(total);
  if (done == 0 || seconds <= 0.0) return text;
  const double rate = static_cast<double>(done) / seconds;
  char figure[32];
  std::snprintf(figure, sizeof figure, "%.2f", rate);
  text += std::string(", ") + figure + " runs/s";
  if (done < total) text += ", about " + Duration(static_cast<double>(total - done) / rate) + " left";
  return text;
}

void ProgressDisplay::Update(std::size_t done, Clock::time_point now) {
  if (mode_ == Mode::Off) return;
  const auto interval = mode_ == Mode::Terminal ? std::chrono::milliseconds(250) : std::chrono::seconds(5);
  if (now - shown_ < interval) return;
  shown_ = now;
  const std::string text = Text(done, total_, std::chrono::duration<double>(now - start_).count());
  if (mode_ == Mode::Terminal) {
    std::fprintf(out_, "\r%s\033[K", text.c_str());
    onScreen_ = true;
  } else {
    std::fprintf(out_, "%s\n", text.c_str());
  }
  std::fflush(out_);
}

void ProgressDisplay::Clear() {
  if (!onScreen_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  onScreen_ = false;
}
