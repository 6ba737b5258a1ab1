#pragma once

#include "model/FastWorld.h"
#include "model/World.h"
#include "session/Reports.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ChartOperations;
class TCanvas;

// What the session asks of the face around it. An implementation must keep
// the timer's enabled state (what "start / stop" toggles and a step that
// finds no free agent switches off) and show the step label's caption; it
// should show the hold (Session::Held, Session::WaitingForThreshold) when
// told it may have changed, and let no timer step through while it holds.
class SessionHost : public StepHost {
public:
  virtual bool TimerEnabled() const = 0;
  virtual void SetTimerEnabled(bool enabled) = 0;
  void DisableTimer() final { SetTimerEnabled(false); }
  virtual void HoldChanged() {}
};

// A host for a face without a timer of its own (the page, the tests): the
// enabled state as a flag, the caption kept by the session.
class PlainHost : public SessionHost {
public:
  bool TimerEnabled() const override { return enabled_; }
  void SetTimerEnabled(bool enabled) override { enabled_ = enabled; }
  void SetStepsCaption(const std::string&) override {}

private:
  // The timer runs from the window's creation on.
  bool enabled_ = true;
};

// The window's behaviour between its controls and the world, shared by the
// window and the page: each face forwards its events here (with the texts
// of its fields as they are at that moment) and draws what the session then
// gives back. It owns the world, the seed sequence, the reports waiting to be
// shown, the hold after a bad threshold, the fast step at the page's fastest
// pace, and the history of the run for the chart's tips and the exports.
//
// The operations throw what the world throws (the conversion errors of the
// texts, a population too large); a face runs each handler through Guard,
// which turns a failure into a report, and then shows the reports through
// BeginReport / AcknowledgeReport. No exception need cross a face's event
// loop or the page's boundary.
class Session : private StepHost {
public:
  Session();
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // --- Events, in the words of the window's handlers ---

  // The window being created: the field's geometry from the drawing panel's
  // outer size, the cells painted on the canvas, the first population read
  // from the agent-count text and placed (from `seed` when given, else from
  // the clock), the step count 0, the chart's x axis 0 to 1000 and y axis 0
  // to the population + 50. The canvas, chart and host stay attached until
  // FormDestroy; without a host, a PlainHost of the session's own is used.
  void FormCreate(std::int32_t panelWidth, std::int32_t panelHeight, TCanvas* canvas, ChartOperations* chart,
                  SessionHost* host, const std::string& agentsText, std::optional<std::uint64_t> seed);
  // Stops the timer and lets go of the canvas; the world paints nowhere after.
  void FormDestroy();

  // A tick of the timer: one step with the threshold text as it is now. A
  // threshold that is not an integer fails the step (thrown, the world's
  // conversion error) and starts the hold: stepping waits until the text is
  // an integer again (ThresholdEdited) or "start / stop" is pressed.
  void Timer1Timer(const std::string& thresholdText);
  // "new Setup": the step count 0, the population released, then replaced
  // from the agent-count text and placed from the next seed of the sequence
  // (or the clock). Fails at the text as the world does: the old population
  // is gone, the chart keeps its line and ranges, no seed is known.
  void B_setupClick(const std::string& agentsText);
  // "start / stop": toggles the timer. During the hold the timer is still
  // enabled: the press stops it and ends the hold; the next press starts it,
  // and its first step reads the threshold afresh.
  void B_stopClick();
  // One step by hand while the timer is stopped; refused (false) while it is
  // enabled or a report is shown.
  bool StepOnce(const std::string& thresholdText);
  // The threshold field's text changed: an integer ends the hold.
  void ThresholdEdited(const std::string& text);

  // Several steps at once, for a face that steps in frames (the page): steps
  // while the timer is enabled and nothing holds, at most `most`, and after
  // the first only while moreTime() says so. Returns the steps taken; a
  // failing step throws as Timer1Timer does (after the steps before it).
  int Run(int most, const std::function<bool()>& moreTime, const std::string& thresholdText);
  // Whether Run takes the fast step (the runner's engine, painting nothing
  // until the field is asked for) rather than the window's step. The world
  // gets the fast step's state back before anything else reads or changes
  // it; a threshold that is not an integer always takes the window's step,
  // which fails where and as it does.
  void SetFastStep(bool fast) { fastStep_ = fast; }
  bool FastStep() const { return fastStep_; }
  // Brings the canvas up to date after fast steps (the window's step paints
  // as it goes). Call before showing or saving the field.
  void PaintField();

  // --- Reports ---

  // Runs a handler; what it throws becomes a report (CurrentFailure). True
  // when it ran through.
  template <class Handler> bool Guard(Handler&& handler) {
    try {
      std::forward<Handler>(handler)();
      return true;
    } catch (...) {
      Fail(CurrentFailure());
      return false;
    }
  }
  void Fail(const std::string& message);
  // The report to show now, or nothing (none waits, or one is shown). No
  // timer step runs while a report is shown.
  std::optional<std::string> BeginReport();
  // The shown report was closed: the next one to show, or nothing.
  std::optional<std::string> AcknowledgeReport();
  bool Reporting() const { return reports_.Reporting(); }
  // After a step failed on its threshold text, until the text is an integer
  // again or "start / stop" is pressed.
  bool WaitingForThreshold() const { return thresholdFailed_; }
  // The failure that started the hold, with its full stop.
  const std::string& ThresholdError() const { return thresholdError_; }
  // Timer steps wait: a report is shown or the threshold holds.
  bool Held() const { return Reporting() || thresholdFailed_; }
  // What the threshold field's tip says during the hold; empty otherwise.
  std::string ThresholdTip() const;

  // --- What the faces draw ---

  bool TimerEnabled() const { return host_->TimerEnabled(); }
  // "lbl_Steps" until the first step, then the step count.
  const std::string& StepsCaption() const { return caption_; }
  // The seed the current population was placed from; none while a failed
  // setup left no population placed.
  std::optional<std::uint64_t> PopulationSeed() const { return populationSeed_; }
  std::int64_t StepCount() const;
  std::int64_t AgentCount() const;
  // The literal world, up to date (after fast steps it takes their state
  // back first). The window's tests and tips read it; change it only
  // through the events above.
  World& Model();
  const World& Model() const { return world_; }
  static std::int32_t AggregatedCells(const World& world);
  // The integer of a text as a step converts it; nothing where it fails.
  static std::optional<std::int32_t> IntegerOf(const std::string& text);

  // Of every step of the current run that the chart plots (1 to 999), by
  // step from 1: the agents free in it and the cells aggregated after it.
  struct StepRecord {
    std::int32_t Free;
    std::int32_t Aggregated;
  };
  const std::vector<StepRecord>& History() const { return history_; }
  // Where the threshold changed during the run: the step from which each
  // value held, the first from step 1. Empty before the first step.
  struct ThresholdFrom {
    std::int64_t Step;
    std::int32_t Threshold;
  };
  const std::vector<ThresholdFrom>& Thresholds() const { return thresholds_; }

  // The tips: the cell under a pixel of the field; a step of the chart's
  // line (off the line, before or past it, the run as it is now).
  std::string CellTip(int pixelX, int pixelY) const;
  std::string StepTip(long long step) const;
  std::string RunTip() const;

  // --- Exports ---

  // The text chunks of the saved picture, (key, text) in this order: Title,
  // Software (as given), Comment (the runner's options that paint the same
  // picture: only with a population placed from a known seed, and a
  // threshold that held unchanged at every step, or a threshold text that is
  // an integer before the first step), Thresholds (instead of the Comment
  // when the threshold changed during the run: "7 from step 1, 6 from step
  // 101"), Seed, Steps, Agents, Threshold (the field's text, as its integer
  // where it is one), Grid ("<columns>x<rows>").
  std::vector<std::pair<std::string, std::string>> PictureTexts(const std::string& software,
                                                                const std::string& thresholdText) const;
  // "step,free_agents", then one row per plotted step of the current run
  // from step 1, each line ended by "\n".
  std::string SeriesCsv() const;

private:
  void SetStepsCaption(const std::string& caption) override;
  void DisableTimer() override { host_->SetTimerEnabled(false); }

  template <class Placement> void Place(Placement&& placement);
  void Step(const std::string& thresholdText);
  void StepFast(std::int32_t threshold);
  void Record(std::int32_t threshold, std::int32_t free, std::int32_t aggregated);
  void TakeBack();
  void SetHold(bool failed, const std::string& error = {});

  World world_;
  std::optional<FastWorld> fast_;
  bool fastStep_ = false;
  TCanvas* canvas_ = nullptr;
  ChartOperations* chart_ = nullptr;
  PlainHost plainHost_;
  SessionHost* host_ = &plainHost_;
  std::int32_t panelWidth_ = 0;

  ReportQueue reports_;
  bool thresholdFailed_ = false;
  std::string thresholdError_;
  std::string caption_ = "lbl_Steps";
  std::optional<std::uint64_t> populationSeed_;
  std::vector<StepRecord> history_;
  std::vector<ThresholdFrom> thresholds_;
};
