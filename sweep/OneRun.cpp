/*
 * Carries out one planned run and returns its outcome, good or bad, as encoded text. Hooks handed
 * to RunExperiment supply the stop check and the finishing step, which paints the picture and
 * writes the state from the final world. Trouble with either output is only added to the outcome's
 * problems, while an exception that leaves RunExperiment decides the outcome's kind.
 */
#include "sweep/OneRun.h"

#include "model/FastWorld.h"
#include "model/FieldPaint.h"
#include "platform/Canvas.h"
#include "sweep/Experiment.h"
#include "sweep/FinalState.h"
#include "sweep/Interruption.h"
#include "sweep/PngFile.h"
#include "sweep/Revision.h"
#include "sweep/RunOutcome.h"
#include "sweep/Summary.h"

#include <new>

std::string CarryOutRun(const ExperimentPlan& plan, const Options& options, const RunPlan& run) {
  NoteRunStarting();
  RunOutcome outcome;
  try {
    RunHooks hooks;
    hooks.every = options.csvPath.empty() ? 0 : run.every;
    hooks.stop = StopRequested;
    hooks.finish = [&](const FastWorld& world, const RunResult& result) {
      if (!options.pngPath.empty()) {
        try {
          TCanvas canvas(run.canvasWidth, run.canvasHeight);
          PaintAfterLastStep(world, canvas);
          WritePng(PathForRun(options.pngPath, plan, run), canvas,
                   {{"Title", "Vicsek-Szalay Model"},
                    {"Software", ProgramAndVersion()},
                    {"Source revision", SourceRevision()},
                    {"Random generator", RandomGeneratorName()},
                    {"Comment", "options: " + plan.provenance},
                    {"Seed", std::to_string(run.seed)},
                    {"Steps", std::to_string(result.steps)},
                    {"Status", RunStatus(result)}});
        } catch (const std::exception& error) {
          // A picture that cannot be written loses the picture, not the run.
          outcome.problems.push_back(error.what());
        }
      }
      // Has a try of its own, so a picture that failed does not keep the state from being written.
      if (!options.statePath.empty()) {
        try {
          const std::string mask = PathForRun(options.statePath, plan, run);
          WriteFinalState(world, mask, AgentsPathForState(mask),
                          ProgramAndVersion() + ", revision " + SourceRevision() + "\nseed " +
                              std::to_string(run.seed) + ", steps " + std::to_string(result.steps) + ", " +
                              RunStatus(result));
        } catch (const std::exception& error) {
          outcome.problems.push_back(error.what());
        }
      }
    };
    outcome.result = RunExperiment(run, hooks);
    outcome.result.run = run.run;
    // The plan counts combinations and replicates from 0, the result from 1.
    outcome.result.combination = run.combination + 1;
    outcome.result.replicate = run.replicate + 1;
  } catch (const RunInterrupted&) {
    outcome.kind = RunOutcome::Kind::Interrupted;
    // An interrupted run reports no output problems, even those noted before the stop.
    outcome.problems.clear();
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, to give a plain message.
    outcome.kind = RunOutcome::Kind::Failed;
    outcome.error = "out of memory";
  } catch (const std::exception& error) {
    outcome.kind = RunOutcome::Kind::Failed;
    outcome.error = error.what();
  }
  // Set after the try, so failed and interrupted outcomes carry their seed too.
  outcome.result.seed = run.seed;
  return EncodeOutcome(outcome);
}
