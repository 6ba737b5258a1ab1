// The page's way into the model: one world with its canvas, its chart and
// its step label, behind a few C functions that the page's script calls.
// Texts come in as UTF-8 and are converted by the model's own conversion, at
// the point the window converts them, so the page fails where the window
// does and with the same message.
#include "model/ChartOperations.h"
#include "model/FastWorld.h"
#include "model/FieldPaint.h"
#include "model/World.h"
#include "platform/Canvas.h"
#include "platform/IntegerText.h"
#include "platform/SeedText.h"

#include <emscripten/emscripten.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// The drawing panel's outer size: the image and so the field take it.
constexpr int kPanel = 404;

// The chart's elements and what the chart shows. Showing and setting a
// bound draw the current elements; a reset draws nothing, so until the next
// drawing the chart goes on showing the elements it had.
class PageChart : public ChartOperations {
public:
  struct Element {
    double x;
    double y;
    // 0 for the move-to element, else the data colour it was added with.
    std::uint32_t color;
  };

  void Reset() override {
    if (live_) {
      shown_ = elements_;
      live_ = false;
    }
    elements_.clear();
    elements_.push_back({0, 0, 0});
  }
  void SetDataColor(TColor color) override { color_ = color; }
  void AddLineTo(double x, double y) override { elements_.push_back({x, y, 0xFF000000u | color_}); }
  void Show() override { Draw(); }
  void SetRangeLow(Axis axis, double value) override {
    ranges_[Slot(axis)] = value;
    Draw();
  }
  void SetRangeHigh(Axis axis, double value) override {
    ranges_[Slot(axis) + 1] = value;
    Draw();
  }

  const std::vector<Element>& Elements() const { return elements_; }
  const std::vector<Element>& Shown() const { return live_ ? elements_ : shown_; }
  const double* Ranges() const { return ranges_; }
  // Counts the drawings, so that the page redraws only after one.
  std::uint32_t Drawings() const { return drawings_; }

private:
  static int Slot(Axis axis) { return axis == Axis::X ? 0 : 2; }
  void Draw() {
    live_ = true;
    ++drawings_;
  }

  std::vector<Element> elements_{{0, 0, 0}};
  std::vector<Element> shown_;
  bool live_ = true;
  TColor color_ = clBlack;
  // x low, x high, y low, y high: the window description's 0 to 1 until set.
  double ranges_[4] = {0, 1, 0, 1};
  std::uint32_t drawings_ = 0;
};

class Page : public StepHost {
public:
  Page() : canvas_(kPanel, kPanel), pixels_(static_cast<std::size_t>(kPanel) * kPanel * 4) {}

  void DisableTimer() override { running_ = false; }
  void SetStepsCaption(const std::string& caption) override { caption_ = caption; }

  std::string thresholdText = "7";
  std::string agentsText = "2000";

  // What the window does when it is created; the seed, when given, places
  // this population and the next setup takes the one after it.
  void Create(std::optional<std::uint64_t> seed) {
    world_.FixedSeed = seed;
    world_.CreateGeometry(kPanel, kPanel);
    world_.Attach(&canvas_, &chart_, this);
    world_.CreateCells();
    Place([this] { world_.CreateAgents(agentsText); });
    world_.StepCount = 0;
    chart_.SetRangeLow(ChartOperations::Axis::X, 0);
    chart_.SetRangeHigh(ChartOperations::Axis::X, World::ChartSteps);
    chart_.SetRangeLow(ChartOperations::Axis::Y, 0);
    chart_.SetRangeHigh(ChartOperations::Axis::Y, World::PopulationSize(agentsText) + 50.0);
  }

  void NewSetup() {
    TakeBack();
    Place([this] { world_.NewSetup(agentsText); });
  }

  // Steps until the timer is switched off, `most` steps are taken or the
  // time budget is spent; fast steps take the fast step of the runner, which
  // paints only when the field is asked for.
  int Run(int most, double budgetMs, bool fast) {
    const double start = emscripten_get_now();
    int taken = 0;
    while (running_ && taken < most && (taken == 0 || emscripten_get_now() - start < budgetMs)) {
      if (fast)
        FastStep();
      else {
        TakeBack();
        world_.Step(thresholdText);
      }
      ++taken;
    }
    return taken;
  }

  // The field's pixels as an HTML canvas takes them: red, green, blue,
  // alpha, byte after byte, whatever the byte order of a 32-bit word.
  const std::uint8_t* Pixels() {
    if (fast_ && fast_->OwnSteps() > 0) PaintAfterLastStep(*fast_, canvas_);
    const std::uint32_t* bits = canvas_.Bits();
    std::uint8_t* out = pixels_.data();
    for (std::size_t i = 0, n = pixels_.size() / 4; i < n; ++i, out += 4) {
      const std::uint32_t pixel = bits[i];
      out[0] = static_cast<std::uint8_t>(pixel >> 16);
      out[1] = static_cast<std::uint8_t>(pixel >> 8);
      out[2] = static_cast<std::uint8_t>(pixel);
      out[3] = static_cast<std::uint8_t>(pixel >> 24);
    }
    return pixels_.data();
  }

  bool Running() const { return running_; }
  void SetRunning(bool running) { running_ = running; }
  const std::string& Caption() const { return caption_; }
  // The seed of the current population; empty while a failed setup left none.
  const std::string& PopulationSeed() const { return seed_; }
  const PageChart& Chart() const { return chart_; }
  std::int64_t StepCount() const { return fast_ ? fast_->StepCount() : world_.StepCount; }
  std::int64_t AgentCount() const {
    return fast_ ? fast_->AgentCount() : static_cast<std::int64_t>(world_.Agents.size());
  }

private:
  template <class Placement> void Place(Placement&& placement) {
    seed_.clear();
    placement();
    seed_ = std::to_string(world_.Random.CurrentSeed());
    if (world_.FixedSeed) *world_.FixedSeed = world_.Random.CurrentSeed() + 1;
  }

  void FastStep() {
    std::optional<std::int32_t> threshold;
    try {
      threshold = StrToInt(thresholdText);
    } catch (const EConvertError&) {
    }
    if (!threshold) {
      // The window's step, which fails where and as the window's does.
      TakeBack();
      world_.Step(thresholdText);
      return;
    }
    if (!fast_) fast_.emplace(world_);
    fast_->Step(*threshold);
    if (fast_->AllAttached()) DisableTimer();
    const std::int64_t steps = fast_->StepCount();
    SetStepsCaption(IntToStr(steps));
    if (steps < World::ChartSteps) {
      chart_.SetDataColor(clRed);
      chart_.AddLineTo(static_cast<double>(steps), static_cast<double>(fast_->FreeCount()));
      chart_.Show();
    }
  }

  // Hands the state of the fast step back to the world. The canvas shows
  // the fast step's last picture, not what the world painted; attached
  // again, the world paints it whole at its next step.
  void TakeBack() {
    if (!fast_) return;
    if (fast_->OwnSteps() > 0) {
      PaintAfterLastStep(*fast_, canvas_);
      fast_->CopyTo(world_);
      world_.Attach(&canvas_, &chart_, this);
    }
    fast_.reset();
  }

  World world_;
  std::optional<FastWorld> fast_;
  PageChart chart_;
  bool running_ = true;
  std::string caption_ = "lbl_Steps";
  std::string seed_;
  TCanvas canvas_;
  std::vector<std::uint8_t> pixels_;
};

Page page;
std::string message;
// Texts come in here, whole: a C string would end at a NUL that a field may hold.
std::string textIn;

// Runs an operation of the page; what it throws becomes the message the page
// shows, as the window's error box does. Returns false on a failure.
template <class Operation> bool Guarded(Operation&& operation) {
  try {
    operation();
    return true;
  } catch (const Exception& error) {
    message = error.Message();
  } catch (const std::bad_alloc&) {
    message = "Zu wenig Arbeitsspeicher";
  } catch (const std::exception& error) {
    message = error.what();
  }
  return false;
}

std::optional<std::uint64_t> SeedOf(const std::string& text) {
  if (const auto seed = SeedFromText(text)) return seed;
  throw std::invalid_argument("seed: " + SeedRefusal(text));
}

} // namespace

extern "C" {

// The room for a text of so many bytes, which the next call taking a text reads.
EMSCRIPTEN_KEEPALIVE char* vsm_text(int bytes) {
  textIn.assign(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  return textIn.data();
}

// Builds the page's world as the window does when it opens, with the seed in
// the text, or the clock's for an empty one. A seed that is not a whole
// number is reported and the clock's taken. Returns 1 on success, 0 with a
// message.
EMSCRIPTEN_KEEPALIVE int vsm_create() {
  std::optional<std::uint64_t> fixed;
  const bool seedRead = Guarded([&] {
    if (!textIn.empty()) fixed = SeedOf(textIn);
  });
  return Guarded([&] { page.Create(fixed); }) && seedRead;
}

// The integer of the text as a step would convert it; NaN where it does not.
EMSCRIPTEN_KEEPALIVE double vsm_integer() {
  try {
    return StrToInt(textIn);
  } catch (const EConvertError&) {
    return std::numeric_limits<double>::quiet_NaN();
  }
}

EMSCRIPTEN_KEEPALIVE void vsm_set_threshold() { page.thresholdText = textIn; }
EMSCRIPTEN_KEEPALIVE void vsm_set_agents() { page.agentsText = textIn; }
EMSCRIPTEN_KEEPALIVE int vsm_new_setup() {
  return Guarded([] { page.NewSetup(); });
}

// The timer's state, which the steps switch off when no agent walks.
EMSCRIPTEN_KEEPALIVE int vsm_running() { return page.Running(); }
EMSCRIPTEN_KEEPALIVE void vsm_set_running(int running) { page.SetRunning(running != 0); }

// Steps taken, or -1 when a step failed with a message.
EMSCRIPTEN_KEEPALIVE int vsm_run(int most, double budgetMs, int fast) {
  int taken = 0;
  return Guarded([&] { taken = page.Run(most, budgetMs, fast != 0); }) ? taken : -1;
}

EMSCRIPTEN_KEEPALIVE const char* vsm_message() { return message.data(); }
EMSCRIPTEN_KEEPALIVE int vsm_message_bytes() { return static_cast<int>(message.size()); }
EMSCRIPTEN_KEEPALIVE const char* vsm_caption() { return page.Caption().c_str(); }
EMSCRIPTEN_KEEPALIVE const char* vsm_seed() { return page.PopulationSeed().c_str(); }

// What a saved picture records: the steps taken and the agents placed.
EMSCRIPTEN_KEEPALIVE double vsm_step_count() { return static_cast<double>(page.StepCount()); }
EMSCRIPTEN_KEEPALIVE double vsm_agent_count() { return static_cast<double>(page.AgentCount()); }

EMSCRIPTEN_KEEPALIVE int vsm_size() { return kPanel; }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* vsm_pixels() {
  const std::uint8_t* pixels = nullptr;
  return Guarded([&] { pixels = page.Pixels(); }) ? pixels : nullptr;
}

// The chart: drawings so far; the elements it shows (or all of them) as x, y
// and colour, 24 bytes each; its bounds as x low, x high, y low, y high.
EMSCRIPTEN_KEEPALIVE unsigned vsm_chart_drawings() { return page.Chart().Drawings(); }
EMSCRIPTEN_KEEPALIVE int vsm_chart_count(int all) {
  return static_cast<int>((all ? page.Chart().Elements() : page.Chart().Shown()).size());
}
EMSCRIPTEN_KEEPALIVE const void* vsm_chart_elements(int all) {
  return (all ? page.Chart().Elements() : page.Chart().Shown()).data();
}
EMSCRIPTEN_KEEPALIVE const double* vsm_chart_ranges() { return page.Chart().Ranges(); }
}
