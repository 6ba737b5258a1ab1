// Drives a small world through setups and steps chosen by the fuzzer, with
// good and bad texts, with and without a canvas, and checks after every
// operation what must hold whatever happened before: the cell and agent
// invariants, the aggregation rule against a plain 64-bit neighbourhood sum,
// the step count, and that a refused text changes nothing it must not. From
// time to time the headless fast step takes over a copy and must then stay
// equal to the world, step for step, in every field.
#include "model/ChartOperations.h"
#include "model/FastWorld.h"
#include "model/Rules.h"
#include "model/World.h"
#include "platform/Canvas.h"
#include "platform/IntegerText.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
// Larger populations are skipped: they are slow to step and say nothing new.
constexpr std::int32_t kLargestStepped = 400;
// Counts every call of Step, refused ones included, across a whole run. The inner repeat loop
// tests it too: a repeat of 40 that begins at step 590 ends after 10 steps.
constexpr int kStepBudget = 600;

// Aborting ends the process at the broken rule, and no catch block in the harness can swallow it.
// libFuzzer then reports the input that led here.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Unlike assert, this stays active when NDEBUG is defined.
void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

// The counters only grow. A check notes them before an operation and compares the difference
// afterwards, so nothing has to be reset between steps.
struct RecordingHost : StepHost {
  int Disabled = 0;
  int Captions = 0;
  std::string Caption;
  void DisableTimer() override { ++Disabled; }
  void SetStepsCaption(const std::string& caption) override {
    ++Captions;
    Caption = caption;
  }
};

struct RecordingChart : ChartOperations {
  int Resets = 0;
  int Points = 0;
  double LastX = 0, LastY = 0, RangeHighY = 0;
  void Reset() override { ++Resets; }
  void SetDataColor(TColor) override {}
  void AddLineTo(double x, double y) override {
    ++Points;
    LastX = x;
    LastY = y;
  }
  void Show() override {}
  void SetRangeLow(Axis, double) override {}
  void SetRangeHigh(Axis axis, double value) override {
    if (axis == Axis::Y) RangeHighY = value;
  }
};

// Snapshots hold just the fields that later checks compare with their values from before an
// operation.
struct CellSnapshot {
  std::int32_t GreenLevel, State;
};
struct AgentSnapshot {
  std::int32_t Moving, X, Y;
};

struct Snapshot {
  std::vector<CellSnapshot> Cells;
  std::vector<AgentSnapshot> Agents;
  std::int64_t StepCount;
};

// Must run before the operation under test. Cells are stored in row-major order and agents by
// index, so entry i here and entry i in the world afterwards are the same cell or agent.
Snapshot Take(const World& world) {
  Snapshot s;
  for (const TCell& cell : world.Cells.RowMajor())
    s.Cells.push_back({cell.GreenLevel, cell.State});
  for (const TAgent& agent : world.Agents)
    s.Agents.push_back({agent.Moving, agent.PositionX, agent.PositionY});
  s.StepCount = world.StepCount;
  return s;
}

// The whole text, NUL characters included, stands in the message.
std::string Message(const std::string& text) { return "'" + text + "' ist kein gültiger Integerwert"; }

// Tells the checks whether a text must be accepted or refused. It uses StrToInt itself, so the
// harness tests that the world acts on the conversion's result, not that the conversion is right.
// Other exceptions pass through.
std::optional<std::int32_t> TryInt(const std::string& text) {
  try {
    return StrToInt(text);
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

// Mixes four sources: a valid number in low ... high, a fixed borderline text, up to 24 arbitrary
// bytes, and a number from the full 32-bit range. Used for both populations and thresholds.
std::string PickText(FuzzedDataProvider& in, std::int32_t low, std::int32_t high) {
  static const char* const borderline[] = {"",
                                           " ",
                                           "+",
                                           "-",
                                           "$",
                                           "0x",
                                           "x",
                                           "7 ",
                                           " 7",
                                           "+7",
                                           "$7",
                                           "0X0a",
                                           "-0",
                                           "2147483647",
                                           "2147483648",
                                           "-2147483648",
                                           "-2147483649",
                                           "$FFFFFFFF",
                                           "$100000000",
                                           "  +0x7fffffff",
                                           "-$80000000",
                                           "10000000",
                                           "10000001",
                                           "\xc3\xa4",
                                           "7\n",
                                           "\t7",
                                           "1e3",
                                           "٣",
                                           "00000000000000000000000000000008"};
  switch (in.ConsumeIntegralInRange(0, 3)) {
  case 0:
    return IntToStr(in.ConsumeIntegralInRange(low, high));
  case 1:
    // The range includes both ends, hence the - 1.
    return borderline[in.ConsumeIntegralInRange<std::size_t>(0, std::size(borderline) - 1)];
  case 2:
    return in.ConsumeRandomLengthString(24);
  default:
    return IntToStr(in.ConsumeIntegral<std::int32_t>());
  }
}

class Harness {
public:
  // Sets up the world in the order geometry, cells, agents, and mirrors each painting stage on the
  // reference canvas. The order of the draws from in is the input format: changing it gives saved
  // inputs another meaning.
  Harness(FuzzedDataProvider& in) : in_(in) {
    // Taken from the input before any agent is placed, so that a failing input carries its own
    // random sequence.
    world_.FixedSeed = in.ConsumeIntegral<std::uint64_t>();
    // Two is the smallest useful size: lround(2 / 3.0) is 1, while a panel of 1 would round to no
    // columns. Inflate and the fast step both need at least one cell.
    const std::int32_t panelWidth = in.ConsumeIntegralInRange(2, 40);
    const std::int32_t panelHeight = in.ConsumeIntegralInRange(2, 40);
    if (in.ConsumeBool()) {
      // Sizes other than the panel's test the clipping at the bitmap's edges.
      const bool panelSized = in.ConsumeBool();
      canvas_ = std::make_unique<TCanvas>(panelSized ? panelWidth : in.ConsumeIntegralInRange(0, 48),
                                          panelSized ? panelHeight : in.ConsumeIntegralInRange(0, 48));
      // Same size as the world's canvas, so that CheckPicture can compare both by one pixel index.
      reference_ = std::make_unique<TCanvas>(canvas_->Width(), canvas_->Height());
    }
    // Comes before the setup calls, so that their painting reaches the canvas. Without a canvas
    // the world gets a null pointer here.
    world_.Attach(canvas_.get(), &chart_, &host_);
    world_.CreateGeometry(panelWidth, panelHeight);
    // A width of 40 gives 13 columns and MaxX 39. Thirds never fall halfway between two integers,
    // so the rounding of halves plays no part.
    Check(Seen().GridColumns == static_cast<std::int32_t>(std::lround(panelWidth / 3.0)), "columns");
    Check(Seen().GridRows == static_cast<std::int32_t>(std::lround(panelHeight / 3.0)), "rows");
    Check(Seen().MaxX == 3 * Seen().GridColumns && Seen().MaxY == 3 * Seen().GridRows, "wrap bounds");
    world_.CreateCells();
    PaintAllCells();
    Check(Seen().Cells.RowMajor().size() ==
              static_cast<std::size_t>(Seen().GridColumns) * static_cast<std::size_t>(Seen().GridRows),
          "cell count");
    const std::int32_t n = in.ConsumeIntegralInRange(0, kLargestStepped);
    // This text always converts; bad and oversized ones reach the world later, through NewSetup.
    world_.CreateAgents(IntToStr(n));
    PaintAgents();
    CheckFreshPopulation(n);
    CheckPicture("setup");
  }

  // Six of the nine choices step the world, the rest change the setup, inflate a cell or start a
  // fast copy. Each round consumes input, so the loop ends even when no step is taken.
  void Run() {
    int steps = 0;
    while (in_.remaining_bytes() > 0 && steps < kStepBudget) {
      switch (in_.ConsumeIntegralInRange(0, 8)) {
      case 0:
        NewSetup(PickText(in_, -3, kLargestStepped));
        // The fast copy still holds the old population, so it must go before the next comparison.
        fast_.reset();
        break;
      case 1:
        Inflate();
        // The cell was changed behind the fast copy's back; kept, it would differ at the next
        // step.
        fast_.reset();
        break;
      // Replaces any earlier fast copy with one of the world as it stands, perhaps with attached
      // agents and aggregated cells. The long period, 16777216 steps, lies far beyond the step
      // budget.
      case 2:
        // Short rebase periods fold the aggregated counts often, as a very long run does.
        fast_.emplace(world_, in_.ConsumeBool() ? in_.ConsumeIntegralInRange(1, 5) : std::int64_t{1} << 24);
        break;
      default: {
        // One text serves the whole repeat, so a bad one is refused several times in a row while
        // the agents keep moving. A threshold of 0 or less lets any occupied open cell aggregate
        // at once.
        const std::string threshold = PickText(in_, -2, 40);
        const int repeat = in_.ConsumeIntegralInRange(1, 40);
        for (int i = 0; i < repeat && steps < kStepBudget; ++i, ++steps)
          Step(threshold);
      }
      }
    }
  }

private:
  // Every check reads through a const view, so that no check changes the
  // world it checks.
  const World& Seen() const { return world_; }
  const TCell& CellAt(std::int32_t c, std::int32_t r) const { return Seen().Cells.At(c, r); }

  // A population of zero or below counts as an empty one, not as an error.
  void CheckFreshPopulation(std::int32_t n) {
    Check(Seen().Agents.size() == static_cast<std::size_t>(n > 0 ? n : 0), "population size");
    for (const TAgent& agent : Seen().Agents) {
      Check(agent.Moving == 1 && agent.Size == 1, "placed agent walks, size 1");
      Check(agent.StepX == 0 && agent.StepY == 0, "placed agent has not turned yet");
      Check(agent.Heading % 45 == 0 && agent.Heading >= 0 && agent.Heading < 360, "placed heading");
      // Column centres are 2, 5, 8 and so on; with MaxX 39 the last is 38. Later wrapping can move
      // agents off these centres, so this holds only before the first step.
      Check(agent.PositionX % 3 == 2 && agent.PositionX < Seen().MaxX, "placed on a column centre");
      Check(agent.PositionY % 3 == 2 && agent.PositionY < Seen().MaxY, "placed on a row centre");
    }
    // The new population may be larger than the old one, so the rule that FreeCount never grows
    // starts afresh.
    lastFreeCount_.reset();
  }

  // Expects one of three outcomes: accepted, refused as no integer, or refused as too large. The
  // text's own conversion decides which one is right.
  void NewSetup(const std::string& text) {
    const std::optional<std::int32_t> n = TryInt(text);
    // Skipped before the world is touched. Sizes above MaxPopulation still go through, because the
    // world must refuse them.
    if (n && *n > kLargestStepped && *n <= World::MaxPopulation) return;
    const Snapshot before = Take(world_);
    const int resets = chart_.Resets;
    try {
      world_.NewSetup(text);
    } catch (const EConvertError& error) {
      Check(!n, "a converted text refused");
      Check(error.Message() == Message(text), "refusal message");
      CheckReleasedButKept(before, resets);
      return;
    } catch (const EPopulationTooLarge&) {
      Check(n && *n > World::MaxPopulation, "population refused as too large");
      CheckReleasedButKept(before, resets);
      return;
    }
    Check(n && *n <= World::MaxPopulation, "setup accepted a text it must refuse");
    // The order matters: agents are drawn over the freshly reset cells.
    PaintAllCells();
    PaintAgents();
    CheckPicture("new Setup");
    Check(Seen().StepCount == 0, "setup resets the step count");
    Check(chart_.Resets == resets + 1, "setup resets the chart once");
    // Holds for negative numbers too: a setup of -3 has no agents but expects the axis to end at
    // 47.
    Check(chart_.RangeHighY == static_cast<double>(*n) + 50.0, "y axis up to N + 50");
    for (const TCell& cell : Seen().Cells.RowMajor())
      Check(cell.GreenLevel == 0 && cell.State == 0, "reset cell");
    CheckFreshPopulation(*n);
  }

  // A refused setup has released the old population and nothing more.
  void CheckReleasedButKept(const Snapshot& before, int resets) {
    // The reference canvas was not repainted for the refused setup, so equality means that the
    // world's canvas kept its old picture.
    CheckPicture("refused setup paints nothing");
    Check(Seen().Agents.empty(), "refused setup leaves no population");
    Check(Seen().StepCount == 0, "refused setup resets the step count");
    Check(chart_.Resets == resets, "refused setup keeps the chart");
    for (std::size_t i = 0; i < before.Cells.size(); ++i) {
      const TCell& cell = Seen().Cells.RowMajor()[i];
      Check(cell.GreenLevel == before.Cells[i].GreenLevel && cell.State == before.Cells[i].State,
            "refused setup keeps the field");
    }
    // Zero rather than empty: with the population gone, the next step must count no free agents.
    lastFreeCount_ = 0;
  }

  // An aggregated cell near the top of the 32-bit range, as a very long run
  // would grow: sums around it must neither wrap nor lose it.
  void Inflate() {
    const std::int32_t c = in_.ConsumeIntegralInRange(0, Seen().GridColumns - 1);
    const std::int32_t r = in_.ConsumeIntegralInRange(0, Seen().GridRows - 1);
    // Writes to the world directly and paints nothing. The two canvases stay equal, since the next
    // step repaints all cells with their new levels on both.
    TCell& cell = world_.Cells.At(c, r);
    cell.GreenLevel = 255;
    // At most 64 below the top, so a few registrations can reach the limit and test the
    // saturation.
    cell.State = kInt32Max - in_.ConsumeIntegralInRange(0, 64);
  }

  // A bad threshold is refused only after the agents have moved and registered. The checks on
  // movement, registrations and FreeCount therefore run in both cases, those on aggregation only
  // for an accepted step.
  void Step(const std::string& threshold) {
    const Snapshot before = Take(world_);
    const std::optional<std::int32_t> t = TryInt(threshold);
    const int disabled = host_.Disabled, captions = host_.Captions, points = chart_.Points;
    bool refused = false;
    try {
      world_.Step(threshold);
    } catch (const EConvertError& error) {
      Check(error.Message() == Message(threshold), "threshold refusal message");
      refused = true;
    }
    Check(refused == !t, "threshold conversion");

    // Counted from the snapshot because the step's FreeCount refers to its beginning; agents that
    // attach during the step are still included.
    std::int32_t free = 0;
    for (const AgentSnapshot& agent : before.Agents)
      free += agent.Moving;
    Check(Seen().FreeCount == free, "FreeCount counts the agents that were free");
    Check(Seen().AllAttached == (free == 0), "AllAttached");
    Check(host_.Disabled == disabled + (free == 0 ? 1 : 0), "timer disabled exactly when nothing moved");
    if (lastFreeCount_) Check(free <= *lastFreeCount_, "FreeCount never grows");
    lastFreeCount_ = free;

    CheckAgents(before);
    CheckRegistrations(before);
    // Needs the old levels from the snapshot together with the agents' new positions, so it can
    // run only after the world's step.
    PaintStep(before, !refused);
    CheckPicture(refused ? "step refused at its threshold" : "step");
    if (refused) {
      // The fast step takes a converted number and cannot repeat a step that moved the agents but
      // aggregated nothing. Kept, it would fall behind.
      fast_.reset();
      Check(Seen().StepCount == before.StepCount, "refused threshold: StepCount unchanged");
      Check(host_.Captions == captions && chart_.Points == points, "refused threshold: nothing reported");
      for (std::size_t i = 0; i < before.Cells.size(); ++i)
        Check(Seen().Cells.RowMajor()[i].GreenLevel == before.Cells[i].GreenLevel,
              "refused threshold: nothing aggregates");
      for (std::size_t i = 0; i < before.Agents.size(); ++i)
        Check(Seen().Agents[i].Moving == before.Agents[i].Moving, "refused threshold: nobody attaches");
      return;
    }
    CheckAggregation(before, *t);
    Check(Seen().StepCount == before.StepCount + 1, "StepCount counts");
    Check(host_.Captions == captions + 1 && host_.Caption == IntToStr(Seen().StepCount), "step label");
    if (Seen().StepCount < World::ChartSteps) {
      Check(chart_.Points == points + 1, "one chart point per step below 1000");
      // The plotted value is the number free when the step began, not what is left after agents
      // attached.
      Check(chart_.LastX == static_cast<double>(Seen().StepCount) && chart_.LastY == free, "chart point");
    } else {
      Check(chart_.Points == points, "no chart point from step 1000 on");
    }
    CheckCanvas(before);
    if (fast_) CompareFastStep(*t);
  }

  // Called after the world's own accepted step, so both sides have taken the same number of steps
  // since the takeover.
  void CompareFastStep(std::int32_t threshold) {
    fast_->Step(threshold);
    // CopyTo needs a world of the same geometry to write into. Detached, the copy cannot reach the
    // canvas, chart or host that the other checks watch.
    World copy = world_;
    copy.Attach(nullptr, nullptr, nullptr);
    fast_->CopyTo(copy);
    Check(copy.StepCount == Seen().StepCount && copy.FreeCount == Seen().FreeCount &&
              copy.AllAttached == Seen().AllAttached,
          "fast step: counts");
    // Compares the next draw of both sources. Both draws come from copies, so the world's own
    // sequence does not advance.
    Check(copy.Random.Next32() == World(world_).Random.Next32(), "fast step: random source in step");
    for (std::size_t i = 0; i < Seen().Agents.size(); ++i) {
      const TAgent& a = Seen().Agents[i];
      const TAgent& b = copy.Agents[i];
      Check(a.Moving == b.Moving && a.PositionX == b.PositionX && a.PositionY == b.PositionY &&
                a.Size == b.Size,
            "fast step: agent");
      // The fast step stores a direction and writes back 45 * direction, so whole turns are left
      // out: 405 and 45 count as equal.
      Check(a.Heading % 360 == b.Heading % 360 && a.StepX == b.StepX && a.StepY == b.StepY,
            "fast step: agent heading");
    }
    for (std::size_t i = 0; i < Seen().Cells.RowMajor().size(); ++i) {
      const TCell& a = Seen().Cells.RowMajor()[i];
      const TCell& b = copy.Cells.RowMajor()[i];
      Check(a.State == b.State && a.GreenLevel == b.GreenLevel, "fast step: cell");
      // CopyTo rebuilds both from the agents' positions and the States, so this also tests that
      // the rebuilt lists come in index order.
      Check(a.NeighbourSum == b.NeighbourSum && a.AgentIndices == b.AgentIndices,
            "fast step: cell registrations");
    }
  }

  // Written out here instead of calling Rules::Wrapped, so that a mistake there shows. With max
  // 39, an agent at 2 going left reaches -1 and lands on 37; one at 38 going right reaches 41 and
  // lands on 1.
  std::int32_t Wrap(std::int32_t p, std::int32_t max) {
    if (p < 0) p = max - 2;
    if (p > max) p = 1;
    return p;
  }

  // Relies on the agents keeping their index through a step, attached or not.
  void CheckAgents(const Snapshot& before) {
    for (std::size_t i = 0; i < Seen().Agents.size(); ++i) {
      const TAgent& agent = Seen().Agents[i];
      const AgentSnapshot& was = before.Agents[i];
      Check(agent.Moving == 0 || agent.Moving == 1, "Moving is 0 or 1");
      Check(agent.PositionX >= 1 && agent.PositionX <= Seen().MaxX, "x in 1 ... MaxX");
      Check(agent.PositionY >= 1 && agent.PositionY <= Seen().MaxY, "y in 1 ... MaxY");
      if (was.Moving == 0) {
        Check(agent.Moving == 0, "an attached agent never walks again");
        Check(agent.PositionX == was.X && agent.PositionY == was.Y, "an attached agent never moves");
        continue;
      }
      // Reached only by agents that were free before the step; those that attach during it have
      // moved first, so they are tested as well.
      Check(agent.Heading % 45 == 0, "heading a multiple of 45");
      Check(agent.StepX >= -1 && agent.StepX <= 1 && agent.StepY >= -1 && agent.StepY <= 1, "unit step");
      Check(agent.StepX != 0 || agent.StepY != 0, "every heading moves");
      Check(agent.PositionX == Wrap(was.X + 3 * agent.StepX, Seen().MaxX), "x moves one cell, wrapped");
      Check(agent.PositionY == Wrap(was.Y + 3 * agent.StepY, Seen().MaxY), "y moves one cell, wrapped");
    }
  }

  // Every agent is registered once, in index order, in the cell nearest to it;
  // an open cell counts exactly its registrations, an aggregated one keeps
  // adding them up to the top of its range.
  void CheckRegistrations(const Snapshot& before) {
    // Strictly rising indices rule out duplicates within one cell; this tally finds agents listed
    // in two cells or in none.
    std::vector<int> seen(Seen().Agents.size(), 0);
    for (std::int32_t r = 0; r < Seen().GridRows; ++r) {
      for (std::int32_t c = 0; c < Seen().GridColumns; ++c) {
        const TCell& cell = CellAt(c, r);
        const CellSnapshot& was = before.Cells[static_cast<std::size_t>(r) * Seen().GridColumns + c];
        Check(cell.GreenLevel == 0 || cell.GreenLevel == 255, "GreenLevel is 0 or 255");
        Check(was.GreenLevel == 0 || cell.GreenLevel == 255, "an aggregated cell stays aggregated");
        const auto registered = static_cast<std::int64_t>(cell.AgentIndices.size());
        // An open cell starts from zero in each step, while an aggregated one adds to its old
        // State. One at kInt32Max - 1 with three registrations must end at kInt32Max.
        if (was.GreenLevel == 0)
          Check(cell.State == registered, "open cell: State equals its registrations");
        else
          Check(cell.State == std::min<std::int64_t>(kInt32Max, std::int64_t{was.State} + registered),
                "aggregated cell: State grows by its registrations and stops at the top");
        std::int32_t previous = -1;
        for (const std::int32_t index : cell.AgentIndices) {
          Check(index > previous && index < static_cast<std::int32_t>(Seen().Agents.size()),
                "registrations in index order");
          previous = index;
          ++seen[static_cast<std::size_t>(index)];
          const TAgent& agent = Seen().Agents[static_cast<std::size_t>(index)];
          // Does not use Rules::CellOf, so it tests that rule too. Wrapped agents stand beside a
          // centre: x = 1 still belongs to column 0, and x = 37 gives 11.67, hence column 12.
          Check(std::lround((agent.PositionX - 2) / 3.0) == c &&
                    std::lround((agent.PositionY - 2) / 3.0) == r,
                "registered in the nearest cell");
        }
      }
    }
    for (const int count : seen)
      Check(count == 1, "every agent registered exactly once");
  }

  // Cell by cell, as the rules define it, against the step's sweep.
  std::int64_t ReferenceSum(std::int32_t c, std::int32_t r) {
    const auto [left, right, up, down] = Rules::Around(c, r, Seen().GridColumns, Seen().GridRows);
    std::int64_t sum = 0;
    for (const std::int32_t rr : {up, r, down})
      for (const std::int32_t cc : {left, c, right})
        sum += CellAt(cc, rr).State;
    return sum;
  }

  void CheckAggregation(const Snapshot& before, std::int32_t threshold) {
    for (std::int32_t r = 0; r < Seen().GridRows; ++r) {
      for (std::int32_t c = 0; c < Seen().GridColumns; ++c) {
        const TCell& cell = CellAt(c, r);
        const bool wasOpen =
            before.Cells[static_cast<std::size_t>(r) * Seen().GridColumns + c].GreenLevel == 0;
        // Can be taken after the step because a cell that aggregates keeps its State;
        // CheckRegistrations has already tested the States that it reads.
        const std::int64_t sum = ReferenceSum(c, r);
        Check(cell.NeighbourSum == std::min<std::int64_t>(sum, kInt32Max), "NeighbourSum of the 3 x 3 block");
        // Decides on the full sum, not on the clamped NeighbourSum. With a threshold of 2147483647
        // a clamped sum could never exceed it, but the full one can.
        const bool aggregates = Rules::Aggregates(wasOpen, !cell.AgentIndices.empty(), sum, threshold);
        Check((wasOpen && cell.GreenLevel == 255) == aggregates, "aggregates exactly above the threshold");
        for (const std::int32_t index : cell.AgentIndices) {
          const TAgent& agent = Seen().Agents[static_cast<std::size_t>(index)];
          // These rules concern cells that were open before the step. An agent on an older
          // aggregated cell may still be walking, so it meets just the last test.
          if (aggregates) Check(agent.Moving == 0, "agents of an aggregating cell stop");
          if (wasOpen && !aggregates) Check(agent.Moving == 1, "agents of an open cell walk on");
          if (agent.Moving == 0) Check(cell.GreenLevel == 255, "attached agents stand on the aggregate");
        }
      }
    }
  }

  // The picture as the step's painting order makes it, cell by cell and dot
  // by dot on a canvas of its own, to hold the world's quicker ways of
  // painting to the same pixels.
  void PaintCell(const TCell& cell, std::int32_t greenLevel) {
    // A copy, so that a level from before the step can be drawn without touching the world's cell.
    TCell copy(cell.PositionX, cell.PositionY, cell.Size);
    copy.GreenLevel = greenLevel;
    copy.Draw(*reference_);
  }

  void PaintAllCells() {
    if (!reference_) return;
    for (const TCell& cell : Seen().Cells.RowMajor())
      PaintCell(cell, cell.GreenLevel);
  }

  void PaintAgents() {
    if (!reference_) return;
    for (const TAgent& agent : Seen().Agents)
      agent.Draw(*reference_);
  }

  // Replays the painting in three layers: all cells with their old levels, then each agent on its
  // repainted cell, then the newly aggregated cells on top. Squares overlap their neighbours, so
  // another order would give other pixels.
  void PaintStep(const Snapshot& before, bool aggregated) {
    if (!reference_) return;
    const std::vector<TCell>& cells = Seen().Cells.RowMajor();
    for (std::size_t i = 0; i < cells.size(); ++i)
      PaintCell(cells[i], before.Cells[i].GreenLevel);
    const auto columns = static_cast<std::size_t>(Seen().GridColumns);
    for (const TAgent& agent : Seen().Agents) {
      const std::size_t i = static_cast<std::size_t>(Rules::CellOf(agent.PositionY)) * columns +
                            static_cast<std::size_t>(Rules::CellOf(agent.PositionX));
      // Repainting the cell before each agent covers what an earlier agent left there, so agents
      // must be taken in index order.
      PaintCell(cells[i], before.Cells[i].GreenLevel);
      agent.Draw(*reference_);
    }
    // A step refused at its threshold gets no third layer.
    if (!aggregated) return;
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (before.Cells[i].GreenLevel == 0 && cells[i].GreenLevel == 255) PaintCell(cells[i], 255);
  }

  void CheckPicture(const char* after) {
    if (!canvas_) return;
    // With a width or height of 0 this is 0, so the loop and its divisions by the width are not
    // entered.
    const std::size_t pixels = static_cast<std::size_t>(canvas_->Width()) * canvas_->Height();
    for (std::size_t i = 0; i < pixels; ++i)
      if (canvas_->Bits()[i] != reference_->Bits()[i]) {
        std::fprintf(stderr, "pixel (%zu, %zu) differs after: %s\n", i % canvas_->Width(),
                     i / canvas_->Width(), after);
        Fail("the picture is the one the painting order gives");
      }
  }

  // Cells that aggregate are painted last, so their squares are all green; and
  // nothing but the four colours of the program ever reaches the bitmap.
  void CheckCanvas(const Snapshot& before) {
    if (!canvas_) return;
    for (std::int32_t y = 0; y < canvas_->Height(); ++y)
      for (std::int32_t x = 0; x < canvas_->Width(); ++x) {
        const TColor color = canvas_->Pixel(x, y);
        Check(color == clBlack || color == clLime || color == clRed || color == clWhite, "painted colour");
      }
    for (std::size_t i = 0; i < before.Cells.size(); ++i) {
      const TCell& cell = Seen().Cells.RowMajor()[i];
      // Skips cells that were already aggregated or are still open; agents may have been drawn
      // over the former.
      if (before.Cells[i].GreenLevel != 0 || cell.GreenLevel == 0) continue;
      // The square covers four pixels each way, from 2 before the centre to 1 after it: a centre
      // at 2 covers 0 to 3. A smaller canvas cuts it off at the right or bottom.
      for (std::int32_t y = cell.PositionY - 2; y < cell.PositionY + 2; ++y)
        for (std::int32_t x = cell.PositionX - 2; x < cell.PositionX + 2; ++x)
          if (x < canvas_->Width() && y < canvas_->Height())
            Check(canvas_->Pixel(x, y) == clLime, "an aggregating cell is painted green");
    }
  }

  // Belongs to the caller and must outlive the harness, as Run goes on reading from it.
  FuzzedDataProvider& in_;
  World world_;
  RecordingHost host_;
  RecordingChart chart_;
  std::unique_ptr<TCanvas> canvas_;
  std::unique_ptr<TCanvas> reference_;
  // The free count of the last step. Empty means that there is nothing to compare with yet.
  std::optional<std::int32_t> lastFreeCount_;
  // Empty until Run takes over a copy. While it is set, each accepted step of the world must be
  // followed by one here, or the two part.
  std::optional<FastWorld> fast_;
};

} // namespace

// libFuzzer calls this many times in one process. All changing state lives in these locals, so one
// input cannot affect the next and a failure can be repeated from its input alone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Harness harness(in);
  harness.Run();
  return 0;
}
