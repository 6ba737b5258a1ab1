// The analysis' figures, as docs/analysis.md quotes them.
//
//   analysis_figures runs [runs [threads [threshold...]]]   (32, 8, 3 5 7 9 11)
//     every dimension of the default world per threshold: the mean over runs,
//     its standard error (statistical) and the runs' mean systematic error,
//     beside the null model's figures for the same counts
//   analysis_figures fixtures
//     the shapes of known dimension: known answer, sandbox, box counting,
//     their errors, and the largest change under mirrors and quarter turns
#include "analysis/Analysis.h"
#include "analysis/KnownShapes.h"
#include "analysis/NullModel.h"
#include "model/FastWorld.h"
#include "sweep/Experiment.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace known_shapes;

// Returns a pointer into the given vector, so it holds only while that vector lives unchanged. The
// search is linear and null means no measure has the name. Most callers here dereference the
// result at once, so the names they ask for must exist in every analysis.
const Measure* Find(const std::vector<Measure>& measures, const std::string& name) {
  for (const Measure& m : measures)
    if (m.name == name) return &m;
  return nullptr;
}

// "mean +- se (sys)" over the runs that have the figure, and why the others
// do not.
std::string Over(const std::vector<FieldAnalysis>& runs, const std::string& name) {
  std::vector<double> values;
  std::vector<double> systematic;
  // An ordered map, so the reasons print in the same alphabetical order whichever run brought them
  // up first.
  std::map<std::string, int> reasons;
  for (const FieldAnalysis& run : runs) {
    const Measure* m = Find(run.measures, name);
    // Counted before the NaN test: a measure can carry a reason and still have a value, and such a
    // run adds to both the mean and the reason counts.
    if (!m->reason.empty()) ++reasons[m->reason];
    if (std::isnan(m->value)) continue;
    values.push_back(m->value);
    // The "_sys" companion is optional, unlike the measure itself; the systematic mean is
    // therefore divided by its own count, not by the number of values.
    if (const Measure* s = Find(run.measures, name + "_sys")) systematic.push_back(s->value);
  }
  std::string why;
  for (const auto& [reason, count] : reasons)
    why += " " + reason + ":" + std::to_string(count);
  char text[160];
  // The standard error divides by n - 1, so a single value is reported as n/a with its count
  // rather than as a mean without an error.
  if (values.size() < 2) {
    std::snprintf(text, sizeof text, "n/a (%zu runs)%s", values.size(), why.c_str());
    return text;
  }
  const double n = static_cast<double>(values.size());
  double mean = 0.0;
  for (const double v : values)
    mean += v / n;
  double squares = 0.0;
  for (const double v : values)
    squares += (v - mean) * (v - mean);
  double sys = 0.0;
  for (const double v : systematic)
    sys += v / static_cast<double>(systematic.size());
  // Stays empty when no run had a systematic error, which drops the whole bracket from the text.
  char sysText[32] = "";
  if (!systematic.empty()) std::snprintf(sysText, sizeof sysText, " (sys %.4f)", sys);
  // Sample variance over n, then the root. For the values 1.70 and 1.74 the mean is 1.72, squares
  // is 0.0008, and sqrt(0.0008 / 1 / 2) gives 0.02, printed as "1.7200 +- 0.0200".
  std::snprintf(text, sizeof text, "%.4f +- %.4f%s %zu runs%s", mean, std::sqrt(squares / (n - 1.0) / n),
                sysText, values.size(), why.c_str());
  return text;
}

// Formats a single measure with the decimals it asks for itself. A reason replaces the value when
// that is NaN and follows it otherwise.
std::string Figure(const Measure& m) {
  char text[96];
  if (std::isnan(m.value))
    std::snprintf(text, sizeof text, "n/a (%s)", m.reason.c_str());
  else
    std::snprintf(text, sizeof text, "%.*f%s%s", m.decimals, m.value, m.reason.empty() ? "" : " ",
                  m.reason.c_str());
  return text;
}

// Finishes one threshold, runs and printing, before starting the next, so the threads share work
// only within a threshold.
int Runs(int runs, int threads, const std::vector<int>& thresholds) {
  for (const int threshold : thresholds) {
    // Sized before the workers start: each writes only the element of its own run, so no lock is
    // needed and nothing reallocates under them. The results also end up in run order, not in the
    // order of finishing.
    std::vector<FieldAnalysis> analyses(static_cast<std::size_t>(runs));
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        // The atomic increment hands each index to exactly one worker. Every worker leaves on its
        // first index past the end, so 32 runs on 8 threads leave the counter at 40.
        for (int run = next++; run < runs; run = next++) {
          RunPlan plan;
          plan.threshold = threshold;
          // The seed follows from the run index alone, so the figures do not depend on the thread
          // count, and every threshold is run with the same seeds.
          plan.seed = static_cast<std::uint64_t>(run + 1);
          plan.run = run + 1;
          plan.maxSteps = 100'000'000;
          plan.nullModel = true;
          analyses[static_cast<std::size_t>(run)] = RunExperiment(plan, {}).analysis;
        }
      });
    // The workers hold references to locals of this loop pass, and the analyses are read just
    // below; both need every worker to have ended.
    for (std::thread& worker : workers)
      worker.join();

    std::printf("threshold %d, %d runs of the default world (seeds 1-%d): mean +- standard error of the mean "
                "(mean systematic error)\n",
                threshold, runs, runs);
    for (const char* name : {"largest", "largest_rg", "mass_dimension", "box_dimension"}) {
      std::printf("  %-15s aggregate %s\n", name, Over(analyses, name).c_str());
      std::printf("  %-15s scatter   %s\n", "", Over(analyses, std::string("scatter_") + name).c_str());
      std::printf("  %-15s disc      %s\n", "", Over(analyses, std::string("disc_") + name).c_str());
    }
    // Pools the clusters of all runs and measures them as one ensemble, so these figures are not
    // means of per-run figures and go through Figure instead of Over.
    std::vector<ClusterShape> clusters;
    for (const FieldAnalysis& a : analyses)
      clusters.insert(clusters.end(), a.clusters.begin(), a.clusters.end());
    for (const Measure& m : EnsembleMeasures(clusters))
      std::printf("  %-24s %s\n", m.name.c_str(), Figure(m).c_str());
    std::printf("\n");
  }
  return 0;
}

// One shape to measure: the side of its square field, the shape itself, and the dimension its
// estimates are compared with.
struct Fixture {
  const char* name;
  std::int32_t side;
  Shape shape;
  double dimension;
};

int Fixtures() {
  // Similarity dimension, log(copies) / log(shrink factor): the gasket is 3 copies at half size
  // (about 1.585), the carpet 8 at a third (about 1.893), the Vicsek shapes 5 at a third (about
  // 1.465).
  const double gasket = std::log(3.0) / std::log(2.0);
  const double carpet = std::log(8.0) / std::log(3.0);
  const double vicsek = std::log(5.0) / std::log(3.0);
  // The value 1.71 for DLA is a numerical estimate, not an exact result like those of the squares,
  // lines and regular fractals, so small errors there mean less.
  const std::vector<Fixture> fixtures = {
      {"filled square 61", 97, Square(61), 2.0},
      {"filled square 80", 131, Square(80), 2.0},
      {"disc radius 30", 97, Disc(30), 2.0},
      {"disc radius 60", 173, Disc(60), 2.0},
      {"line 1:0", 139, Line(101, 1, 0), 1.0},
      {"line 1:1", 139, Line(101, 1, 1), 1.0},
      {"line 1:-1", 139, Line(101, 1, -1), 1.0},
      {"line 2:1", 139, Line(101, 2, 1), 1.0},
      {"line 3:1", 139, Line(101, 3, 1), 1.0},
      {"line 3:2", 139, Line(101, 3, 2), 1.0},
      {"gasket ratio 2, depth 6", 101, Gasket(6), gasket},
      {"gasket ratio 2, depth 7", 167, Gasket(7), gasket},
      {"carpet ratio 3, depth 4", 131, Carpet(4), carpet},
      {"carpet ratio 3, depth 5", 283, Carpet(5), carpet},
      {"Vicsek cross, depth 4", 131, VicsekCross(4), vicsek},
      {"Vicsek cross, depth 5", 283, VicsekCross(5), vicsek},
      {"Vicsek saltire, depth 4", 131, VicsekSaltire(4), vicsek},
      {"Vicsek saltire, depth 5", 283, VicsekSaltire(5), vicsek},
      {"percolation at p_c, 96", 151, Percolation(1, 96), kPercolationDimension},
      {"percolation at p_c, 160", 241, Percolation(2, 160), kPercolationDimension},
      {"percolation at p_c, 256", 401, Percolation(3, 256), kPercolationDimension},
      {"lattice DLA 5000, seed 1", 401, Dla(1, 5000), 1.71},
      {"lattice DLA 5000, seed 2", 401, Dla(2, 5000), 1.71},
      {"lattice DLA 5000, seed 3", 401, Dla(3, 5000), 1.71},
      {"lattice DLA 20000, seed 9", 801, Dla(9, 20000), 1.71},
      {"lattice DLA 1000, seed 4", 201, Dla(4, 1000), 1.71},
      {"lattice DLA 1000, seed 5", 201, Dla(5, 1000), 1.71},
      {"lattice DLA 2000, seed 6", 301, Dla(6, 2000), 1.71},
      {"lattice DLA 2000, seed 7", 301, Dla(7, 2000), 1.71},
      {"lattice DLA 10000, seed 8", 601, Dla(8, 10000), 1.71},
      {"lattice DLA 10000, seed 10", 601, Dla(10, 10000), 1.71},
      {"lattice DLA 50000, seed 11", 1201, Dla(11, 50000), 1.71},
  };
  // Per estimator: the cases with a corrected figure, and those whose known
  // value lies within NAME - NAME_bias +- 2 NAME_error.
  const char* const kEstimators[] = {"mass_dimension", "box_dimension", "correlation_dimension"};
  // Index k ties these arrays together: kEstimators, kShort, calibrated and inside must keep the
  // same order.
  const char* const kShort[] = {"sandbox", "box", "correlation"};
  int calibrated[3] = {0, 0, 0};
  int inside[3] = {0, 0, 0};
  // Gathers the second table while the loop prints the first, so that the two come out one after
  // the other.
  std::string corrected;
  std::printf("%-26s %6s | %-24s %7s | %-24s %7s | %s\n", "fixture", "known", "sandbox (sys)", "error",
              "box (sys)", "error", "largest change mirrored / turned, across the corner");
  for (const Fixture& f : fixtures) {
    const FieldAnalysis a = AnalyseField(Placed(f.side, f.shape, 3, 5));
    double change = 0.0;
    for (const Orientation o :
         {Orientation::MirroredLeftRight, Orientation::MirroredTopBottom, Orientation::QuarterTurn}) {
      // The position changes along with the orientation, from (3, 5) to, for side 97, (88, 93), so
      // the reported change covers both at once.
      const FieldAnalysis b = AnalyseField(Placed(f.side, Oriented(f.shape, o), f.side - 9, f.side - 4));
      // Compares by index, which relies on both analyses listing the same measures in the same
      // order. All measures count, not just the dimensions; those without a value in the first
      // placement are skipped.
      for (std::size_t i = 0; i < a.measures.size(); ++i)
        if (!std::isnan(a.measures[i].value))
          change = std::max(change, std::abs(a.measures[i].value - b.measures[i].value));
    }
    std::string cells[2];
    double errors[2];
    for (int k = 0; k < 2; ++k) {
      const char* name = k == 0 ? "mass_dimension" : "box_dimension";
      const Measure& m = *Find(a.measures, name);
      const Measure& s = *Find(a.measures, std::string(name) + "_sys");
      char text[64];
      if (std::isnan(m.value))
        std::snprintf(text, sizeof text, "n/a (%s)", m.reason.c_str());
      else
        std::snprintf(text, sizeof text, "%.4f (%.4f)", m.value, s.value);
      cells[k] = text;
      // Signed: positive means the estimate is too high. A NaN estimate makes the error NaN as
      // well, beside its n/a cell.
      errors[k] = m.value - f.dimension;
    }
    for (int k = 0; k < 3; ++k) {
      const char* name = kEstimators[k];
      char text[96];
      const Measure& m = *Find(a.measures, name);
      const Measure& bias = *Find(a.measures, std::string(name) + "_bias");
      const Measure& error = *Find(a.measures, std::string(name) + "_error");
      // Only the first estimator writes the fixture's name, as all three share one line.
      const std::string head = std::string(k == 0 ? f.name : "") + " | " + kShort[k] + " ";
      // A NaN bias means there is no correction for this case; it is listed with its reason but
      // left out of both counts.
      if (std::isnan(bias.value)) {
        corrected += head + "n/a (" + bias.reason + ")";
      } else {
        const double value = m.value - bias.value;
        // With a known value of 2, an estimate of 1.95, a bias of -0.04 and an error of 0.01, the
        // corrected value is 1.99; it is off by 0.01, within 0.02, and so counts as inside.
        const bool in = std::abs(value - f.dimension) <= 2.0 * error.value;
        ++calibrated[k];
        inside[k] += in ? 1 : 0;
        std::snprintf(text, sizeof text, "%.4f +- %.4f %s", value, error.value, in ? "in" : "OUT");
        corrected += head + text;
      }
    }
    corrected += "\n";
    std::printf("%-26s %6.4f | %-24s %+7.4f | %-24s %+7.4f | %.2g\n", f.name, f.dimension, cells[0].c_str(),
                errors[0], cells[1].c_str(), errors[1], change);
  }
  std::printf("\ncorrected, NAME - NAME_bias +- NAME_error, and whether the known value lies within two "
              "errors:\n%s",
              corrected.c_str());
  // The totals are the cases that had a correction, not the number of fixtures, and can differ
  // between estimators.
  std::printf("sandbox: %d of %d inside; box: %d of %d inside; correlation: %d of %d inside\n", inside[0],
              calibrated[0], inside[1], calibrated[1], inside[2], calibrated[2]);
  std::printf("\nrandom scatter on 135 x 135 (the null model's draws, seed 1):\n");
  for (const double fraction : {0.05, 0.1, 0.2, 0.3, 0.35, 0.4, 0.45, 0.5, 0.6}) {
    // Rounded before the cast, which would cut off the fraction: 0.35 of 18225 cells is 6378.75
    // and gives 6379 occupied cells, not 6378.
    const FieldAnalysis a = AnalyseField(
        ScatteredField(135, 135, static_cast<std::int64_t>(std::round(fraction * 135 * 135)), 1));
    std::printf("  %3.0f %%  largest %-6s mass %-24s box %s\n", 100.0 * fraction,
                Figure(*Find(a.measures, "largest")).c_str(),
                Figure(*Find(a.measures, "mass_dimension")).c_str(),
                Figure(*Find(a.measures, "box_dimension")).c_str());
  }
  return 0;
}

} // namespace

// Anything not accepted below, be it a missing or unknown mode or counts out of range, falls
// through to the usage text and exit code 2.
int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "fixtures") == 0) return Fixtures();
  if (argc > 1 && std::strcmp(argv[1], "runs") == 0) {
    // atoi gives 0 for text that is no number, which the check on runs and threads below then
    // turns down.
    const int runs = argc > 2 ? std::atoi(argv[2]) : 32;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
    std::vector<int> thresholds;
    for (int i = 4; i < argc; ++i)
      thresholds.push_back(std::atoi(argv[i]));
    // The arguments are positional, so thresholds can be given only after both counts; the
    // defaults apply when there are none.
    if (thresholds.empty()) thresholds = {3, 5, 7, 9, 11};
    // Two runs are the least from which Over can form a standard error.
    if (runs >= 2 && threads >= 1) return Runs(runs, threads, thresholds);
  }
  std::fprintf(stderr, "usage: analysis_figures fixtures\n"
                       "       analysis_figures runs [runs >= 2 [threads >= 1 [threshold...]]]\n");
  return 2;
}
