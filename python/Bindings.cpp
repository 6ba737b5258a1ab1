// The module's native part: one model stepped from Python, and the runner's
// own sweep (RunSweep) carried out in this process. Every use of the sweep's
// units is in this file, so that a change of theirs is one edit here; the
// rest of the package is plain Python over what this hands back.

#include "analysis/Analysis.h"
#include "analysis/Growth.h"
#include "analysis/HelpText.h"
#include "model/FastWorld.h"
#include "model/FieldPaint.h"
#include "model/World.h"
#include "platform/Canvas.h"
#include "platform/Exception.h"
#include "platform/Random.h"
#include "sweep/Experiment.h"
#include "sweep/Interruption.h"
#include "sweep/JobCount.h"
#include "sweep/Options.h"
#include "sweep/OutputFile.h"
#include "sweep/Plan.h"
#include "sweep/Revision.h"
#include "sweep/RunSweep.h"
#include "sweep/RunTable.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace {

// The one run a command line of the runner plans, with the runner's own
// checks and messages for every value.
RunPlan PlanOneRun(const std::vector<std::string>& arguments) {
  const Options options = ParseOptions(arguments);
  return MakePlan(options, *options.seed).RunAt(0);
}

// A model the memory free cannot hold is refused as the runner refuses its run.
FastWorld SetUpFitting(const RunPlan& run) {
  CheckRunFits(run, PeakBytesOfRun(run.columns, run.rows, run.agents, 0.0), 0);
  return SetUpRun(run);
}

// Lets Ctrl-C end a long call that runs without the interpreter's lock.
bool Interrupted() {
  const py::gil_scoped_acquire gil;
  return PyErr_CheckSignals() != 0;
}

// Often enough for Ctrl-C to feel immediate, on a small field of
// sub-microsecond steps as on a large one of slow steps.
constexpr auto kSignalCheckPeriod = std::chrono::milliseconds(100);

// Calls work() without the interpreter's lock until it returns false,
// looking for Ctrl-C every kSignalCheckPeriod; KeyboardInterrupt then.
template <typename Work> void WithoutTheLock(Work work) {
  bool interrupted = false;
  {
    const py::gil_scoped_release released;
    auto lastCheck = std::chrono::steady_clock::now();
    while (work()) {
      const auto now = std::chrono::steady_clock::now();
      if (now - lastCheck >= kSignalCheckPeriod) {
        lastCheck = now;
        if ((interrupted = Interrupted())) break;
      }
    }
  }
  if (interrupted) throw py::error_already_set();
}

// The measures that are counts: shown without decimals, and there for the
// empty field too. Those it lacks (the points of a fit) go missing with
// their fit, and the null model's are missing in a sweep without it.
const std::set<std::string>& Counts() {
  static const std::set<std::string> counts = [] {
    std::set<std::string> names;
    for (const Measure& m : AnalyseField(FieldMask{1, 1, {0}}).measures)
      if (m.decimals == 0 && !std::isnan(m.value)) names.insert(m.name);
    return names;
  }();
  return counts;
}

// The analysis of a mask as a row of the table: aggregated, then every
// measure with its reason (None where there is none), a count an int and a
// figure a float (NaN where missing). The analysis runs on the threads a
// run of the runner would give it, without the interpreter's lock; on
// Ctrl-C the call returns at once and the analysis, of a copy of its own,
// ends unseen.
py::dict AnalysisRow(FieldBits mask) {
  const int threads = ThreadsForRun(0, 1, mask.Columns(), mask.Rows());
  std::int64_t aggregated = 0;
  for (std::int32_t r = 0; r < mask.Rows(); ++r)
    for (std::size_t w = 0; w < mask.RowWords(); ++w)
      aggregated += std::popcount(mask.Row(r)[w]);
  // A thread of its own rather than std::async, whose future would wait
  // for the analysis when Ctrl-C leaves this call.
  auto task = std::make_shared<std::packaged_task<FieldAnalysis()>>(
      [shared = std::make_shared<FieldBits>(std::move(mask)), threads] {
        return AnalyseField(*shared, {.threads = threads});
      });
  std::future<FieldAnalysis> analysis = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  WithoutTheLock([&] { return analysis.wait_for(kSignalCheckPeriod) != std::future_status::ready; });
  const FieldAnalysis result = analysis.get();
  py::dict row;
  row["aggregated"] = aggregated;
  for (const Measure& m : result.measures) {
    if (Counts().contains(m.name))
      row[py::str(m.name)] = static_cast<std::int64_t>(m.value);
    else
      row[py::str(m.name)] = m.value;
    if (MeasureHasReason(m.name))
      row[py::str(m.name + "_reason")] =
          m.reason.empty() ? py::object(py::none()) : py::object(py::str(m.reason));
  }
  return row;
}

// The array as bits, without a byte-a-cell copy beside it.
FieldBits MaskOf(const py::array_t<bool, py::array::c_style | py::array::forcecast>& mask) {
  if (mask.ndim() != 2) throw py::value_error("mask: a 2-D array, not " + std::to_string(mask.ndim()) + "-D");
  const auto rows = mask.shape(0);
  const auto columns = mask.shape(1);
  if (rows > std::numeric_limits<std::int32_t>::max() || columns > std::numeric_limits<std::int32_t>::max())
    throw py::value_error("mask: too many rows or columns");
  FieldBits field(static_cast<std::int32_t>(columns), static_cast<std::int32_t>(rows));
  const bool* cell = mask.data();
  for (std::int32_t r = 0; r < field.Rows(); ++r)
    for (std::int32_t c = 0; c < field.Columns(); ++c)
      if (*cell++) field.Set(c, r);
  return field;
}

// An integer argument as operator.index takes it (int, numpy's integers,
// anything with __index__), within [low, high]: otherwise ValueError naming
// the argument, in Python's terms.
template <typename T>
T Whole(const py::handle& value, const char* name, T low = std::numeric_limits<T>::min(),
        T high = std::numeric_limits<T>::max()) {
  const std::string shown = py::repr(value).cast<std::string>();
  PyObject* index = PyBool_Check(value.ptr()) ? nullptr : PyNumber_Index(value.ptr());
  if (!index) {
    PyErr_Clear();
    throw py::value_error(std::string(name) + ": " + shown + " is not an integer");
  }
  const auto number = py::reinterpret_steal<py::int_>(index);
  if (low == 0 && number < py::int_(0))
    throw py::value_error(std::string(name) + ": " + shown + " is negative");
  if (number < py::int_(low) || number > py::int_(high))
    throw py::value_error(std::string(name) + ": " + shown + " is not from " + std::to_string(low) + " to " +
                          std::to_string(high));
  return number.cast<T>();
}

class Model {
public:
  // Each value checked here, in Python's terms; the runner's parser then
  // plans the run as for the same options.
  Model(const py::object& agents, const py::object& threshold, const py::object& cells,
        const py::object& seed)
      : planned_(PlanFor(Whole<std::int32_t>(agents, "agents", 0, Options::MaxAgents),
                         Whole<std::int32_t>(threshold, "threshold"),
                         Whole<std::int32_t>(cells, "cells", 1, Options::MaxCells), SeedOf(seed))),
        threshold_(planned_.threshold), world_(SetUpFitting(planned_)) {}

  // As the window's "new Setup": the population thrown away and a fresh one
  // dropped, of the agents given (the same number for None), from the seed
  // given (one from the clock for None); the threshold stays as it is.
  void NewSetup(const py::object& agents, const py::object& seed) {
    const std::int32_t count =
        agents.is_none() ? planned_.agents : Whole<std::int32_t>(agents, "agents", 0, Options::MaxAgents);
    RunPlan planned = PlanFor(count, threshold_, planned_.columns, SeedOf(seed));
    const Busy busy(*this);
    world_ = SetUpFitting(planned);
    planned_ = std::move(planned);
    joined_.clear();
  }

  std::int64_t Step(const py::object& count) {
    const std::int64_t n = Whole<std::int64_t>(count, "n", 0);
    const Busy busy(*this);
    std::int64_t taken = 0;
    WithoutTheLock([&] {
      if (taken == n) return false;
      StepOnce();
      ++taken;
      return true;
    });
    return world_.StepCount();
  }

  // As a run of the runner: steps until a step finds no agent free, or
  // until the step count reaches maxSteps.
  std::int64_t Run(const py::object& limit) {
    const std::int64_t maxSteps = Whole<std::int64_t>(limit, "max_steps", 0);
    const Busy busy(*this);
    WithoutTheLock([&] {
      if (Done() || world_.StepCount() >= maxSteps) return false;
      StepOnce();
      return true;
    });
    return world_.StepCount();
  }

  bool Done() const { return world_.StepCount() > 0 && world_.FreeCount() == 0; }
  std::int32_t Free() const { return world_.FreeAgents(); }
  const FastWorld& World() const { return world_; }
  const RunPlan& Planned() const { return planned_; }
  // Read at every step, as the window reads its threshold field.
  std::int32_t Threshold() const { return threshold_; }
  void SetThreshold(const py::object& threshold) { threshold_ = Whole<std::int32_t>(threshold, "threshold"); }

  py::array_t<std::int32_t> States() const {
    const Busy busy(*this);
    py::array_t<std::int32_t> states({world_.Rows(), world_.Columns()});
    world_.ReadStates({states.mutable_data(), static_cast<std::size_t>(states.size())});
    return states;
  }

  py::array_t<bool> AggregatedMask() const {
    const Busy busy(*this);
    py::array_t<bool> out({world_.Rows(), world_.Columns()});
    static_assert(sizeof(bool) == sizeof(std::uint8_t));
    world_.ReadAggregated(
        {reinterpret_cast<std::uint8_t*>(out.mutable_data()), static_cast<std::size_t>(out.size())});
    return out;
  }

  py::dict Agents() const {
    const Busy busy(*this);
    std::vector<TAgent> agents;
    {
      const py::gil_scoped_release released;
      agents = world_.Agents();
    }
    const auto n = static_cast<py::ssize_t>(agents.size());
    py::array_t<std::int32_t> x(n), y(n), heading(n);
    py::array_t<bool> moving(n);
    for (py::ssize_t i = 0; i < n; ++i) {
      const TAgent& a = agents[static_cast<std::size_t>(i)];
      x.mutable_data()[i] = a.PositionX;
      y.mutable_data()[i] = a.PositionY;
      heading.mutable_data()[i] = a.Heading;
      moving.mutable_data()[i] = a.Moving != 0;
    }
    py::dict out;
    out["x"] = x;
    out["y"] = y;
    out["heading"] = heading;
    out["moving"] = moving;
    return out;
  }

  py::array_t<std::uint8_t> Picture() const {
    const Busy busy(*this);
    TCanvas canvas(planned_.canvasWidth, planned_.canvasHeight);
    py::array_t<std::uint8_t> rgb({canvas.Height(), canvas.Width(), 3});
    std::uint8_t* out = rgb.mutable_data();
    const py::gil_scoped_release released;
    PaintAfterLastStep(world_, canvas);
    const std::uint32_t* pixel = canvas.Bits();
    for (std::size_t i = 0, n = static_cast<std::size_t>(canvas.Width()) * canvas.Height(); i < n; ++i) {
      *out++ = static_cast<std::uint8_t>(pixel[i] >> 16);
      *out++ = static_cast<std::uint8_t>(pixel[i] >> 8);
      *out++ = static_cast<std::uint8_t>(pixel[i]);
    }
    return rgb;
  }

  // The largest cluster's cells and radius of gyration when the field held
  // each count of cells, from the order they joined in since the setup.
  py::tuple LargestAt(const std::vector<std::size_t>& counts) const {
    std::vector<LargestClusterSize> sizes;
    {
      const Busy busy(*this);
      const py::gil_scoped_release released;
      sizes = LargestAsItGrew(world_.Columns(), world_.Rows(), joined_, counts, world_.Threads());
    }
    const auto n = static_cast<py::ssize_t>(sizes.size());
    py::array_t<std::int64_t> cells(n);
    py::array_t<double> rg(n);
    for (py::ssize_t i = 0; i < n; ++i) {
      cells.mutable_data()[i] = sizes[static_cast<std::size_t>(i)].cells;
      rg.mutable_data()[i] = sizes[static_cast<std::size_t>(i)].rg;
    }
    return py::make_tuple(cells, rg);
  }

  py::dict Measures() const {
    FieldBits mask;
    {
      const Busy busy(*this);
      mask = AggregateBits(world_);
    }
    return AnalysisRow(std::move(mask));
  }

private:
  static RunPlan PlanFor(std::int32_t agents, std::int32_t threshold, std::int32_t cells,
                         std::uint64_t seed) {
    return PlanOneRun({"--agents", std::to_string(agents), "--threshold", std::to_string(threshold),
                       "--cells", std::to_string(cells), "--seed", std::to_string(seed)});
  }
  static std::uint64_t SeedOf(const py::object& seed) {
    return seed.is_none() ? TRandom().SeedFromClock() : Whole<std::uint64_t>(seed, "seed");
  }

  // A model stepped by one caller at a time: run() lets go of the
  // interpreter's lock, and another thread might call in meanwhile.
  struct Busy {
    explicit Busy(const Model& model) : model_(model) {
      if (model_.busy_.exchange(true)) throw std::runtime_error("the model is in use by another thread");
    }
    ~Busy() { model_.busy_.store(false); }
    const Model& model_;
  };

  // The cells each step adds are kept in order, for LargestAt.
  void StepOnce() {
    world_.Step(threshold_);
    const std::vector<std::int32_t>& added = world_.AggregatedInLastStep();
    joined_.insert(joined_.end(), added.begin(), added.end());
  }

  RunPlan planned_;
  std::int32_t threshold_;
  FastWorld world_;
  std::vector<std::int32_t> joined_;
  mutable std::atomic<bool> busy_{false};
};

// A text stream kept in memory, for what the runner would print on
// standard error.
struct MemoryStream {
  MemoryStream() : file(open_memstream(&text, &size)) {
    if (!file) throw std::bad_alloc();
  }
  ~MemoryStream() {
    if (file) std::fclose(file);
    std::free(text);
  }
  std::string Take() {
    std::fclose(file);
    file = nullptr;
    return std::string(text, size);
  }
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* file = nullptr;
};

// A stream that takes everything and keeps nothing: the summary and mean
// lines, whose every figure is in the table.
struct NullStream {
  NullStream() {
    cookie_io_functions_t functions{};
    functions.write = [](void*, const char*, std::size_t size) { return static_cast<ssize_t>(size); };
    file = fopencookie(nullptr, "w", functions);
    if (!file) throw std::bad_alloc();
  }
  ~NullStream() { std::fclose(file); }
  std::FILE* file;
};

// What the runner would print on standard error, whether it would end with
// status 1 (a run failed, an output could not be written), and its notes and
// warnings, for Python's warnings.
struct SweepReport {
  std::string problems;
  bool failed = false;
  std::vector<std::string> warnings;
};

// The runner's sweep for the same command line, on all the CPUs this
// process may use unless --jobs says otherwise. Ctrl-C stops it as a signal
// stops the runner: the finished runs are written, then KeyboardInterrupt
// reaches the caller; the next sweep starts afresh.
// runEnded, unless None, is called with the runs ended and the runs to
// make, each time one ends; what it raises stops the sweep as Ctrl-C does,
// and reaches the caller.
SweepReport Sweep(const std::vector<std::string>& arguments, const py::object& runEnded) {
  const Options options = ParseOptions(arguments);
  SweepReport report;
  MemoryStream err;
  const NullStream out;
  bool interrupted = false;
  SweepIo io;
  io.out = out.file;
  io.err = err.file;
  io.note = [&](const std::string& note) { report.warnings.push_back(note); };
  io.warn = [&](const std::string& warning) { report.warnings.push_back(warning); };
  std::optional<py::error_already_set> failure;
  io.interrupted = [&] {
    interrupted = Interrupted();
    return interrupted || failure;
  };
  if (!runEnded.is_none())
    io.runEnded = [&](std::size_t ended, std::size_t toRun) {
      const py::gil_scoped_acquire gil;
      if (failure) return;
      try {
        runEnded(ended, toRun);
      } catch (py::error_already_set& error) {
        failure.emplace(std::move(error));
      }
    };
  {
    const py::gil_scoped_release released;
    try {
      report.failed = RunSweep(options, io).failed;
    } catch (...) {
      WithdrawStopRequest();
      throw;
    }
    WithdrawStopRequest();
  }
  if (failure) {
    failure->restore();
    throw py::error_already_set();
  }
  if (interrupted) throw py::error_already_set();
  report.problems = err.Take();
  return report;
}

// Every column of the table as pandas holds it, one dtype whatever the file
// and whatever the runs: the seed unsigned, a count an integer, a figure a
// double (NaN when missing), a reason or a word text, the cap flag a bool.
py::dict ColumnTypes() {
  py::dict types;
  for (const std::string& column : TableColumns())
    types[py::str(column)] = column.ends_with("_reason") ? "string" : "int64";
  for (const std::string& name : MeasureNames(true))
    if (!name.ends_with("_reason")) types[py::str(name)] = "float64";
  for (const std::string& name : Counts())
    types[py::str(name)] = "int64";
  types["seed"] = "uint64";
  types["step_capped"] = "bool";
  for (const char* word : {"status", "version", "revision"})
    types[word] = "string";
  return types;
}

[[noreturn]] void RaiseUsage(const std::string& message) { throw py::value_error(message); }

} // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The Vicsek-Szalay model's fast step and the runner's sweeps.";

  // Bad values reach Python as ValueError with the runner's own message.
  py::register_exception_translator([](std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const UsageError& e) {
      RaiseUsage(e.what());
    } catch (const Exception& e) {
      RaiseUsage(e.Message());
    } catch (const OutputError& e) {
      PyErr_SetString(PyExc_OSError, e.what());
    } catch (const MemoryRefused& e) {
      PyErr_SetString(PyExc_MemoryError, e.what());
    }
  });

  py::class_<Model>(m, "Model",
                    "One world of the model, placed and stepped as a run of the runner with the same\n"
                    "options: the same seed gives the same steps, figures and picture.")
      .def(py::init<const py::object&, const py::object&, const py::object&, const py::object&>(),
           py::arg("agents") = 2000, py::arg("threshold") = 7, py::arg("cells") = 135, py::arg("seed") = 42)
      .def("step", &Model::Step, py::arg("n") = 1,
           "Takes n steps, even after the end; returns the step count.")
      .def(
          "run", &Model::Run, py::arg("max_steps") = ParseOptions({}).maxSteps,
          "Steps until a step finds no agent free or the step count is max_steps, without the interpreter's\n"
          "lock; Ctrl-C stops it between steps. Returns the step count.")
      .def_property_readonly("steps", [](const Model& s) { return s.World().StepCount(); })
      .def_property_readonly("free", &Model::Free)
      .def("new_setup", &Model::NewSetup, py::arg("agents") = py::none(), py::arg("seed") = py::none())
      .def_property_readonly(
          "walked", [](const Model& s) { return s.World().FreeCount(); },
          "Agents that walked in the last step, what the window's chart plots.")
      .def_property_readonly(
          "aggregated", [](const Model& s) { return s.World().AggregatedCount(); }, "Aggregated cells.")
      .def_property_readonly("done", &Model::Done, "A step found no agent free: the run has ended.")
      .def_property_readonly("agent_count", [](const Model& s) { return s.World().AgentCount(); })
      .def_property_readonly("cells", [](const Model& s) { return s.World().Columns(); })
      .def_property_readonly("seed", [](const Model& s) { return s.Planned().seed; })
      .def_property("threshold", &Model::Threshold, &Model::SetThreshold,
                    "Read at every step, as the window reads its field.")
      .def("states", &Model::States, "Every cell's State, rows x columns, int32.")
      .def("aggregated_mask", &Model::AggregatedMask, "The aggregated cells, rows x columns, bool.")
      .def("largest_at", &Model::LargestAt, py::arg("counts"),
           "The largest cluster's cells (int64) and radius of gyration (float64, NaN when it wraps round)\n"
           "when the field held each of the counts of aggregated cells given, in order, since the setup.")
      .def("agents", &Model::Agents,
           "Every agent in creation order: x, y (pixels), heading (degrees), moving.")
      .def("picture", &Model::Picture,
           "The field as the runner's --png paints it: height x width x 3, uint8 RGB.")
      .def("measures", &Model::Measures,
           "The analysis of the aggregate, as the table's columns; NaN where a\n"
           "figure cannot be computed.");

  m.def(
      "analyse",
      [](const py::array_t<bool, py::array::c_style | py::array::forcecast>& mask) {
        return AnalysisRow(MaskOf(mask));
      },
      py::arg("mask"), "The analysis of any 2-D boolean array (rows x columns), taken as a torus.");
  m.def(
      "largest_cluster",
      [](const py::array_t<bool, py::array::c_style | py::array::forcecast>& mask) {
        const LargestClusterSize size = LargestClusterOf(MaskOf(mask));
        return py::make_tuple(size.cells, size.rg);
      },
      py::arg("mask"),
      "The largest cluster's cells and radius of gyration (NaN when it wraps round), as the series gives them.");
  m.def("measure_names", [] { return MeasureNames(); });
  m.def("analysis_help", &AnalysisHelpText, "What each measure means, as the runner's --help says it.");
  m.def("column_types", &ColumnTypes, "The table's columns and their dtypes, in the table's order.");

  py::class_<SweepReport>(m, "SweepReport")
      .def_readonly("problems", &SweepReport::problems)
      .def_readonly("failed", &SweepReport::failed)
      .def_readonly("warnings", &SweepReport::warnings);
  m.def("run_sweep", &Sweep, py::arg("arguments"), py::arg("run_ended") = py::none());

  // The package's keywords are the runner's options: it reads them here
  // rather than keeping a list of its own.
  m.def(
      "option_table",
      [] {
        const auto text = [](const char* value) {
          return value ? py::object(py::str(value)) : py::object(py::none());
        };
        py::list rows;
        for (const OptionRow& row : OptionTable()) {
          py::dict entry;
          entry["name"] = row.name;
          entry["role"] = RoleName(row.role);
          entry["kind"] = KindName(row.kind);
          entry["fallback"] = text(row.fallback);
          entry["group"] = text(row.group);
          entry["help"] = row.help;
          rows.append(entry);
        }
        return rows;
      },
      "The runner's options in the order of its table, each a dict: name, role, kind, fallback, group, "
      "help.");
  // What a model and a sweep take, for the checks in Python's terms.
  py::dict limits;
  limits["agents"] = py::make_tuple(0, Options::MaxAgents);
  limits["threshold"] =
      py::make_tuple(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
  limits["cells"] = py::make_tuple(1, Options::MaxCells);
  m.attr("limits") = limits;
  m.attr("version") = ProgramVersion();
  m.attr("revision") = SourceRevision();
}
