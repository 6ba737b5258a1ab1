#include "session/Session.h"

#include "model/ChartOperations.h"
#include "model/FieldPaint.h"
#include "platform/IntegerText.h"

#include <algorithm>

namespace {

std::string StepTipText(long long step, long long free, long long aggregated) {
  return "step " + std::to_string(step) + "\nfree agents " + std::to_string(free) + "\naggregated cells " +
         std::to_string(aggregated);
}

} // namespace

std::optional<std::int32_t> Session::IntegerOf(const std::string& text) {
  try {
    return StrToInt(text);
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

Session::Session() = default;
Session::~Session() = default;

void Session::FormCreate(std::int32_t panelWidth, std::int32_t panelHeight, TCanvas* canvas,
                         ChartOperations* chart, SessionHost* host, const std::string& agentsText,
                         std::optional<std::uint64_t> seed) {
  canvas_ = canvas;
  chart_ = chart;
  host_ = host ? host : &plainHost_;
  panelWidth_ = panelWidth;
  world_.FixedSeed = seed;
  // Geometry from the panel's outer size, the empty population and the
  // cells' storage; then the cells, painted black, and the chart reset.
  world_.CreateGeometry(panelWidth, panelHeight);
  world_.Attach(canvas_, chart_, this);
  world_.CreateCells();
  Place([&] { world_.CreateAgents(agentsText); });
  world_.StepCount = 0;
  if (chart_) {
    chart_->SetRangeLow(ChartOperations::Axis::X, 0);
    chart_->SetRangeHigh(ChartOperations::Axis::X, World::ChartSteps);
    chart_->SetRangeLow(ChartOperations::Axis::Y, 0);
    chart_->SetRangeHigh(ChartOperations::Axis::Y, World::PopulationSize(agentsText) + 50.0);
  }
}

void Session::FormDestroy() {
  host_->SetTimerEnabled(false);
  TakeBack();
  canvas_ = nullptr;
  world_.Attach(nullptr, chart_, this);
}

void Session::Timer1Timer(const std::string& thresholdText) { Step(thresholdText); }

void Session::B_setupClick(const std::string& agentsText) {
  TakeBack();
  // The step count starts again from zero even if the setup fails.
  history_.clear();
  thresholds_.clear();
  Place([&] { world_.NewSetup(agentsText); });
}

void Session::B_stopClick() {
  // While stepping waits for the threshold the timer is still enabled: the
  // press stops it and ends the wait, and the next press starts it, which
  // meets the threshold text afresh.
  thresholdFailed_ = false;
  host_->SetTimerEnabled(!host_->TimerEnabled());
  host_->HoldChanged();
}

bool Session::StepOnce(const std::string& thresholdText) {
  if (host_->TimerEnabled() || Reporting()) return false;
  Step(thresholdText);
  return true;
}

void Session::ThresholdEdited(const std::string& text) {
  if (!thresholdFailed_ || !IntegerOf(text)) return;
  SetHold(false);
}

int Session::Run(int most, const std::function<bool()>& moreTime, const std::string& thresholdText) {
  // A text that is no integer takes the window's step, which fails on it.
  const std::optional<std::int32_t> threshold = fastStep_ ? IntegerOf(thresholdText) : std::nullopt;
  int taken = 0;
  while (host_->TimerEnabled() && !Held() && taken < most && (taken == 0 || moreTime())) {
    if (threshold)
      StepFast(*threshold);
    else
      Step(thresholdText);
    ++taken;
  }
  return taken;
}

void Session::PaintField() {
  if (fast_ && fast_->OwnSteps() > 0 && canvas_) PaintAfterLastStep(*fast_, *canvas_);
}

void Session::Fail(const std::string& message) { reports_.Add(message); }

std::optional<std::string> Session::BeginReport() {
  auto text = reports_.Begin();
  if (text) host_->HoldChanged();
  return text;
}

std::optional<std::string> Session::AcknowledgeReport() {
  auto text = reports_.Acknowledged();
  if (!text) host_->HoldChanged();
  return text;
}

std::string Session::ThresholdTip() const {
  if (!thresholdFailed_) return {};
  return thresholdError_ + "\nStepping waits until this is an integer, or until \"start / stop\" is pressed.";
}

std::int64_t Session::StepCount() const { return fast_ ? fast_->StepCount() : world_.StepCount; }

std::int64_t Session::AgentCount() const {
  return fast_ ? fast_->AgentCount() : static_cast<std::int64_t>(world_.Agents.size());
}

World& Session::Model() {
  TakeBack();
  return world_;
}

std::int32_t Session::AggregatedCells(const World& world) {
  std::int32_t count = 0;
  for (const TCell& cell : world.Cells.RowMajor())
    count += cell.GreenLevel != 0;
  return count;
}

std::string Session::CellTip(int pixelX, int pixelY) const {
  if (world_.GridColumns < 1 || world_.GridRows < 1) return {};
  // The last column and row of cells also cover the pixels beyond them.
  const int column = std::clamp(pixelX / World::CellPitch, 0, world_.GridColumns - 1);
  const int row = std::clamp(pixelY / World::CellPitch, 0, world_.GridRows - 1);
  const TCell& cell = world_.Cells.At(column, row);
  return "column " + std::to_string(column) + ", row " + std::to_string(row) + "\nState " +
         std::to_string(cell.State) + ", " + (cell.GreenLevel != 0 ? "aggregated" : "open");
}

std::string Session::StepTip(long long step) const {
  // Off the plotted line, before it or past its end, the run as it is now.
  if (step < 1 || step > static_cast<long long>(history_.size())) return RunTip();
  const StepRecord& record = history_[static_cast<std::size_t>(step - 1)];
  return StepTipText(step, record.Free, record.Aggregated);
}

std::string Session::RunTip() const {
  const std::int64_t steps = StepCount();
  const long long aggregated = fast_ ? fast_->AggregatedCount() : AggregatedCells(world_);
  // Before the first step every agent is free; after it, those that walked.
  const long long free = steps == 0 ? AgentCount() : fast_ ? fast_->FreeCount() : world_.FreeCount;
  return StepTipText(steps, free, aggregated);
}

void Session::SetStepsCaption(const std::string& caption) {
  caption_ = caption;
  host_->SetStepsCaption(caption);
}

template <class Placement> void Session::Place(Placement&& placement) {
  // A setup that fails on its text has already let the old population go.
  populationSeed_.reset();
  placement();
  populationSeed_ = world_.Random.CurrentSeed();
  if (world_.FixedSeed) *world_.FixedSeed = *populationSeed_ + 1;
}

void Session::Step(const std::string& thresholdText) {
  TakeBack();
  try {
    world_.Step(thresholdText);
  } catch (const EConvertError& error) {
    SetHold(true, error.Message() + '.');
    throw;
  }
  // The world has converted the same text already.
  Record(StrToInt(thresholdText), world_.FreeCount,
         world_.StepCount < World::ChartSteps ? AggregatedCells(world_) : 0);
}

void Session::StepFast(std::int32_t threshold) {
  if (!fast_) fast_.emplace(world_);
  fast_->Step(threshold);
  if (fast_->AllAttached()) DisableTimer();
  const std::int64_t steps = fast_->StepCount();
  SetStepsCaption(IntToStr(steps));
  if (steps < World::ChartSteps && chart_) {
    chart_->SetDataColor(clRed);
    chart_->AddLineTo(static_cast<double>(steps), static_cast<double>(fast_->FreeCount()));
    chart_->Show();
  }
  Record(threshold, fast_->FreeCount(), static_cast<std::int32_t>(fast_->AggregatedCount()));
}

void Session::Record(std::int32_t threshold, std::int32_t free, std::int32_t aggregated) {
  const std::int64_t step = StepCount();
  if (thresholds_.empty() || thresholds_.back().Threshold != threshold)
    thresholds_.push_back({step, threshold});
  if (step < World::ChartSteps && static_cast<std::int64_t>(history_.size()) == step - 1)
    history_.push_back({free, aggregated});
}

// Hands the state of the fast step back to the world. The canvas shows the
// fast step's last picture, not what the world painted; attached again, the
// world paints it whole at its next step.
void Session::TakeBack() {
  if (!fast_) return;
  if (fast_->OwnSteps() > 0) {
    if (canvas_) PaintAfterLastStep(*fast_, *canvas_);
    fast_->CopyTo(world_);
    world_.Attach(canvas_, chart_, this);
  }
  fast_.reset();
}

void Session::SetHold(bool failed, const std::string& error) {
  thresholdFailed_ = failed;
  if (failed) thresholdError_ = error;
  host_->HoldChanged();
}
