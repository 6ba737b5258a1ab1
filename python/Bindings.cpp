// The module's native part: one model stepped from Python, and the runner's
// own sweep (RunSweep) carried out in this process. Every use of the sweep's
// units is in this file, so that a change of theirs is one edit here; the
// rest of the package is plain Python over what this hands back.

#include "analysis/Analysis.h"
#include "model/FastWorld.h"
#include "model/FieldPaint.h"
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

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// The one run a command line of the runner plans, with the runner's own
// checks and messages for every value.
RunPlan PlanOneRun(const std::vector<std::string>& arguments) {
  const Options options = ParseOptions(arguments);
  return MakePlan(options, *options.seed).runs.front();
}

// A model the memory free cannot hold is refused as the runner refuses its run.
FastWorld SetUpFitting(const RunPlan& run) {
  CheckRunFits(run, PeakBytesOfRun(run.columns, run.rows, run.agents, 0.0), 0);
  return SetUpRun(run);
}

py::dict MeasuresOf(const FieldMask& mask) {
  py::dict figures;
  for (const Measure& m : AnalyseField(mask).measures)
    figures[py::str(m.name)] = m.value;
  return figures;
}

FieldMask MaskOf(const py::array_t<bool, py::array::c_style | py::array::forcecast>& mask) {
  if (mask.ndim() != 2) throw py::value_error("the mask must be a 2-D array, not " + std::to_string(mask.ndim()) + "-D");
  const auto rows = mask.shape(0);
  const auto columns = mask.shape(1);
  if (rows > std::numeric_limits<std::int32_t>::max() || columns > std::numeric_limits<std::int32_t>::max())
    throw py::value_error("the mask has too many rows or columns");
  FieldMask field{static_cast<std::int32_t>(columns), static_cast<std::int32_t>(rows), {}};
  field.cells.assign(mask.data(), mask.data() + mask.size());
  return field;
}

// Lets Ctrl-C end a long call that runs without the interpreter's lock.
bool Interrupted() {
  const py::gil_scoped_acquire gil;
  return PyErr_CheckSignals() != 0;
}

std::string Decimal(const py::int_& value) { return py::str(py::handle(value)).cast<std::string>(); }

class Model {
public:
  // Python's integers of any size go to the runner's parser as text, which
  // refuses what is out of range with its own message.
  Model(const py::int_& agents, const py::int_& threshold, const py::int_& cells, const py::int_& seed)
      : planned_(PlanOneRun({"--agents", Decimal(agents), "--threshold", Decimal(threshold), "--cells",
                             Decimal(cells), "--seed", Decimal(seed)})),
        threshold_(planned_.threshold), world_(SetUpFitting(planned_)) {}

  std::int64_t Step(std::int64_t n) {
    const Busy busy(*this);
    for (std::int64_t i = 0; i < n; ++i)
      world_.Step(threshold_);
    return world_.StepCount();
  }

  // As a run of the runner: steps until a step finds no agent free, or
  // until the step count reaches maxSteps.
  std::int64_t Run(std::int64_t maxSteps) {
    const Busy busy(*this);
    {
      const py::gil_scoped_release released;
      // Often enough for Ctrl-C to feel immediate, on a small field of
      // sub-microsecond steps as on a large one of slow steps.
      constexpr auto kSignalCheckPeriod = std::chrono::milliseconds(100);
      auto lastCheck = std::chrono::steady_clock::now();
      while (!Done() && world_.StepCount() < maxSteps) {
        world_.Step(threshold_);
        const auto now = std::chrono::steady_clock::now();
        if (now - lastCheck >= kSignalCheckPeriod) {
          lastCheck = now;
          if (Interrupted()) break;
        }
      }
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return world_.StepCount();
  }

  bool Done() const { return world_.StepCount() > 0 && world_.FreeCount() == 0; }
  const FastWorld& World() const { return world_; }
  const RunPlan& Planned() const { return planned_; }
  // Read at every step, as the window reads its threshold field.
  std::int32_t Threshold() const { return threshold_; }
  void SetThreshold(std::int32_t threshold) { threshold_ = threshold; }

  py::array_t<std::int32_t> States() const {
    py::array_t<std::int32_t> states({world_.Rows(), world_.Columns()});
    world_.ReadStates({states.mutable_data(), static_cast<std::size_t>(states.size())});
    return states;
  }

  py::array_t<bool> AggregatedMask() const {
    py::array_t<bool> out({world_.Rows(), world_.Columns()});
    static_assert(sizeof(bool) == sizeof(std::uint8_t));
    world_.ReadAggregated({reinterpret_cast<std::uint8_t*>(out.mutable_data()), static_cast<std::size_t>(out.size())});
    return out;
  }

  py::dict Agents() const {
    const std::vector<TAgent> agents = world_.Agents();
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
    TCanvas canvas(planned_.canvasWidth, planned_.canvasHeight);
    PaintAfterLastStep(world_, canvas);
    py::array_t<std::uint8_t> rgb({canvas.Height(), canvas.Width(), 3});
    std::uint8_t* out = rgb.mutable_data();
    const std::uint32_t* pixel = canvas.Bits();
    for (std::size_t i = 0, n = static_cast<std::size_t>(canvas.Width()) * canvas.Height(); i < n; ++i) {
      *out++ = static_cast<std::uint8_t>(pixel[i] >> 16);
      *out++ = static_cast<std::uint8_t>(pixel[i] >> 8);
      *out++ = static_cast<std::uint8_t>(pixel[i]);
    }
    return rgb;
  }

  py::dict Measures() const { return MeasuresOf(AggregateMask(world_)); }

private:
  // A model stepped by one caller at a time: run() lets go of the
  // interpreter's lock, and another thread might call in meanwhile.
  struct Busy {
    explicit Busy(Model& model) : model_(model) {
      if (model_.busy_.exchange(true)) throw std::runtime_error("the model is being stepped by another thread");
    }
    ~Busy() { model_.busy_.store(false); }
    Model& model_;
  };

  RunPlan planned_;
  std::int32_t threshold_;
  FastWorld world_;
  std::atomic<bool> busy_{false};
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
SweepReport Sweep(const std::vector<std::string>& arguments) {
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
  io.interrupted = [&] {
    interrupted = Interrupted();
    return interrupted;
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
  if (interrupted) throw py::error_already_set();
  report.problems = err.Take();
  return report;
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

  py::class_<Model>(m, "Model", "One world of the model, placed and stepped as a run of the runner with the same\n"
                                "options: the same seed gives the same steps, figures and picture.")
      .def(py::init<const py::int_&, const py::int_&, const py::int_&, const py::int_&>(), py::arg("agents") = 2000,
           py::arg("threshold") = 7, py::arg("cells") = 135, py::arg("seed") = 42)
      .def("step", &Model::Step, py::arg("n") = 1, "Takes n steps, even after the end; returns the step count.")
      .def("run", &Model::Run, py::arg("max_steps") = ParseOptions({}).maxSteps,
           "Steps until a step finds no agent free or the step count is max_steps, without the interpreter's\n"
           "lock; Ctrl-C stops it between steps. Returns the step count.")
      .def_property_readonly("steps", [](const Model& s) { return s.World().StepCount(); })
      .def_property_readonly("free_agents", [](const Model& s) { return s.World().FreeAgents(); },
                             "Agents still free now.")
      .def_property_readonly("walked", [](const Model& s) { return s.World().FreeCount(); },
                             "Agents that walked in the last step, what the window's chart plots.")
      .def_property_readonly("aggregated", [](const Model& s) { return s.World().AggregatedCount(); },
                             "Aggregated cells.")
      .def_property_readonly("done", &Model::Done, "A step found no agent free: the run has ended.")
      .def_property_readonly("agent_count", [](const Model& s) { return s.World().AgentCount(); })
      .def_property_readonly("cells", [](const Model& s) { return s.World().Columns(); })
      .def_property_readonly("seed", [](const Model& s) { return s.Planned().seed; })
      .def_property("threshold", &Model::Threshold, &Model::SetThreshold,
                    "Read at every step, as the window reads its field.")
      .def("states", &Model::States, "Every cell's State, rows x columns, int32.")
      .def("aggregated_mask", &Model::AggregatedMask, "The aggregated cells, rows x columns, bool.")
      .def("agents", &Model::Agents, "Every agent in creation order: x, y (pixels), heading (degrees), moving.")
      .def("picture", &Model::Picture, "The field as the runner's --png paints it: height x width x 3, uint8 RGB.")
      .def("measures", &Model::Measures, "The analysis of the aggregate, as the table's columns; NaN where a\n"
                                         "figure cannot be computed.");

  m.def(
      "analyse",
      [](const py::array_t<bool, py::array::c_style | py::array::forcecast>& mask) {
        return MeasuresOf(MaskOf(mask));
      },
      py::arg("mask"), "The analysis of any 2-D boolean array (rows x columns), taken as a torus.");
  m.def("measure_names", [] { return MeasureNames(); });

  py::class_<SweepReport>(m, "SweepReport")
      .def_readonly("problems", &SweepReport::problems)
      .def_readonly("failed", &SweepReport::failed)
      .def_readonly("warnings", &SweepReport::warnings);
  m.def("run_sweep", &Sweep, py::arg("arguments"));

  // The package's keywords are the runner's options: it reads them here
  // rather than keeping a list of its own.
  m.def(
      "option_table",
      [] {
        const auto text = [](const char* value) { return value ? py::object(py::str(value)) : py::object(py::none()); };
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
      "The runner's options in the order of its table, each a dict: name, role, kind, fallback, group, help.");
  m.attr("version") = ProgramVersion();
  m.attr("revision") = SourceRevision();
}
