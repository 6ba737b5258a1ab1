// The page's way into the session: one session with its canvas and its
// chart behind a few C functions that the page's script calls. The page
// forwards its events and draws what the session gives; the behaviour
// between the controls and the world is the window's own, from session/.
// Texts come in as UTF-8, whole, and go out through one buffer with their
// length, since a field may hold a NUL.
#include "platform/Canvas.h"
#include "platform/SeedText.h"
#include "session/ChartModel.h"
#include "session/ChartScale.h"
#include "session/Layout.h"
#include "session/Pace.h"
#include "session/Session.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kPanel = Layout::ZeichenPanel.Width;

Session session;
ChartModel chart;
TCanvas canvas(kPanel, kPanel);
std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kPanel) * kPanel * 4);
// The two fields' texts as the page last passed them.
std::string agentsText = "2000";
std::string thresholdText = "7";
std::string textIn;
std::string textOut;
std::vector<std::pair<std::string, std::string>> pictureTexts;
double shownRanges[4];
PaceCredit pace;
// The part of a millisecond the frames have not yet counted towards the pace.
double unspentMs = 0;

int Out(std::optional<std::string> text) {
  if (!text) return 0;
  textOut = std::move(*text);
  return 1;
}

} // namespace

extern "C" {

// The room for a text of so many bytes, which the next call taking a text reads.
EMSCRIPTEN_KEEPALIVE char* vsm_text(int bytes) {
  textIn.assign(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  return textIn.data();
}
// The text the last call giving one gave, and its length in bytes.
EMSCRIPTEN_KEEPALIVE const char* vsm_out() { return textOut.data(); }
EMSCRIPTEN_KEEPALIVE int vsm_out_bytes() { return static_cast<int>(textOut.size()); }

EMSCRIPTEN_KEEPALIVE void vsm_set_agents() { agentsText = textIn; }
EMSCRIPTEN_KEEPALIVE void vsm_set_threshold() {
  thresholdText = textIn;
  session.ThresholdEdited(thresholdText);
}

// The window being created, with the seed in the text when one was given
// and the page's own draw (its high and low 32 bits) otherwise; a seed that is
// not one is reported as a bad agent count is, and the draw taken. The clock
// would give a room of pages loaded together nearly the same seeds.
EMSCRIPTEN_KEEPALIVE void vsm_create(int given, unsigned drawHigh, unsigned drawLow) {
  std::optional<std::uint64_t> seed = given ? SeedFromText(textIn) : std::nullopt;
  if (given && !seed) session.Fail("seed: " + SeedRefusal(textIn));
  if (!seed) seed = std::uint64_t{drawHigh} << 32 | drawLow;
  session.Guard([&] { session.FormCreate(kPanel, kPanel, &canvas, &chart, nullptr, agentsText, seed); });
}

EMSCRIPTEN_KEEPALIVE void vsm_new_setup() {
  session.Guard([] { session.B_setupClick(agentsText); });
}
EMSCRIPTEN_KEEPALIVE void vsm_start_stop() {
  session.Guard([] { session.B_stopClick(); });
}
EMSCRIPTEN_KEEPALIVE void vsm_step_once() {
  session.Guard([] { session.StepOnce(thresholdText); });
}
// The pace in steps per second (0: as fast as the frames allow), and
// whether it takes the fast step.
EMSCRIPTEN_KEEPALIVE void vsm_set_pace(int stepsPerSecond, int fast) {
  pace.SetPace(stepsPerSecond);
  session.SetFastStep(fast != 0);
}
// A display frame so many milliseconds after the last: the steps due at the
// pace by the window's timer rule, after the first only within the time
// budget. Returns 1 when the field changed: a step was taken, or failed
// (after it moved the agents, at the threshold).
EMSCRIPTEN_KEEPALIVE int vsm_frame(double elapsedMs, double budgetMs) {
  if (!session.TimerEnabled() || session.Held()) {
    // Counted afresh once the run goes on, as the window's timer is armed afresh.
    pace.Restart();
    unspentMs = 0;
    return 0;
  }
  unspentMs += elapsedMs > 0 ? elapsedMs : 0;
  const double wholeMs = std::floor(unspentMs);
  unspentMs -= wholeMs;
  const auto most = static_cast<int>(pace.StepsDue(static_cast<std::uint64_t>(wholeMs), 1'000'000'000));
  // The clock read once in about every tenth of a millisecond of steps, not
  // after each: a fast step of a few microseconds would spend a good part of
  // its time asking the browser for the time.
  const double start = emscripten_get_now();
  int sinceRead = 0;
  int stride = 1;
  int steps = 0;
  const auto moreTime = [&] {
    ++steps;
    if (++sinceRead < stride) return true;
    sinceRead = 0;
    const double used = emscripten_get_now() - start;
    if (used >= budgetMs) return false;
    if (used > 0) stride = std::clamp(static_cast<int>(0.1 * steps / used), 1, 1000);
    return true;
  };
  int taken = 0;
  const bool ran = session.Guard([&] { taken = session.Run(most, moreTime, thresholdText); });
  return !ran || taken > 0;
}

// The reports, one at a time: 1 with the text to show now in the out
// buffer, else 0.
EMSCRIPTEN_KEEPALIVE int vsm_begin_report() { return Out(session.BeginReport()); }
EMSCRIPTEN_KEEPALIVE int vsm_acknowledge_report() { return Out(session.AcknowledgeReport()); }

EMSCRIPTEN_KEEPALIVE int vsm_running() { return session.TimerEnabled(); }
EMSCRIPTEN_KEEPALIVE int vsm_held() { return session.Held(); }
EMSCRIPTEN_KEEPALIVE void vsm_threshold_tip() { Out(session.ThresholdTip()); }
// The run as it is now, in words: its step, free agents and aggregated cells.
EMSCRIPTEN_KEEPALIVE void vsm_run_tip() { Out(session.RunTip()); }
EMSCRIPTEN_KEEPALIVE const char* vsm_caption() { return session.StepsCaption().c_str(); }
// The seed of the current population; empty while a failed setup left none.
EMSCRIPTEN_KEEPALIVE void vsm_seed() {
  const auto seed = session.PopulationSeed();
  Out(seed ? std::to_string(*seed) : std::string());
}
EMSCRIPTEN_KEEPALIVE double vsm_agent_count() { return static_cast<double>(session.AgentCount()); }

// The field's pixels as an HTML canvas takes them: red, green, blue, alpha,
// byte after byte, whatever the byte order of a 32-bit word.
EMSCRIPTEN_KEEPALIVE int vsm_size() { return kPanel; }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* vsm_pixels() {
  session.Guard([] { session.PaintField(); });
  const std::uint32_t* bits = canvas.Bits();
  std::uint8_t* out = pixels.data();
  for (std::size_t i = 0, n = pixels.size() / 4; i < n; ++i, out += 4) {
    const std::uint32_t pixel = bits[i];
    out[0] = static_cast<std::uint8_t>(pixel >> 16);
    out[1] = static_cast<std::uint8_t>(pixel >> 8);
    out[2] = static_cast<std::uint8_t>(pixel);
    out[3] = static_cast<std::uint8_t>(pixel >> 24);
  }
  return pixels.data();
}

// The chart: drawings so far; the elements it shows as x, y and colour, 24
// bytes each; the ranges its axes show as x low, x high, y low, y high; an
// axis's ticks (0 for x, 1 for y) in the out buffer, a line "value<TAB>label"
// each.
EMSCRIPTEN_KEEPALIVE unsigned vsm_chart_drawings() { return chart.Drawings(); }
EMSCRIPTEN_KEEPALIVE int vsm_chart_count() { return static_cast<int>(chart.Shown().size()); }
EMSCRIPTEN_KEEPALIVE const void* vsm_chart_elements() { return chart.Shown().data(); }
EMSCRIPTEN_KEEPALIVE const double* vsm_chart_shown() {
  for (int axis = 0; axis < 2; ++axis) {
    const auto [low, high] = ChartScale::Shown(chart.Ranges()[2 * axis], chart.Ranges()[2 * axis + 1]);
    shownRanges[2 * axis] = low;
    shownRanges[2 * axis + 1] = high;
  }
  return shownRanges;
}
EMSCRIPTEN_KEEPALIVE void vsm_chart_ticks(int axis) {
  const double* ranges = chart.Ranges() + (axis ? 2 : 0);
  std::string lines;
  char value[32];
  for (const ChartScale::Tick& tick : ChartScale::Ticks(ranges[0], ranges[1])) {
    std::snprintf(value, sizeof value, "%.17g", tick.Value);
    lines += value + ('\t' + tick.Label + '\n');
  }
  Out(lines);
}

// The saved picture's text chunks: their number; then each key and text in
// the out buffer.
EMSCRIPTEN_KEEPALIVE int vsm_picture_texts() {
  pictureTexts = session.PictureTexts("vicsek-szalay page", thresholdText);
  return static_cast<int>(pictureTexts.size());
}
EMSCRIPTEN_KEEPALIVE void vsm_picture_key(int i) { Out(pictureTexts.at(static_cast<std::size_t>(i)).first); }
EMSCRIPTEN_KEEPALIVE void vsm_picture_text(int i) {
  Out(pictureTexts.at(static_cast<std::size_t>(i)).second);
}
EMSCRIPTEN_KEEPALIVE void vsm_series_csv() { Out(session.SeriesCsv()); }
}
