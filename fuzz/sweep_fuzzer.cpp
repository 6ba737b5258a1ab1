// Feeds arbitrary texts to the sweep lists and to the experiment file reader.
// A list is either refused with one of the messages meant for the user or
// gives at most the planned maximum of values, none twice, each converted
// the way the window converts its fields (a negative count as none); an
// experiment file is refused or read, and its settings written and read
// again are the same texts.
#include "platform/IntegerText.h"
#include "sweep/ExperimentFile.h"
#include "sweep/Options.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

namespace {

[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s: '%s'\n", what, text.c_str());
  std::abort();
}

void Lists(const std::string& agents, const std::string& threshold) {
  Options options;
  try {
    options = ParseOptions({"--agents", agents, "--threshold", threshold});
  } catch (const UsageError&) {
    return;
  } catch (const Exception&) {
    return;
  }
  if (options.agents.size() * options.thresholds.size() > static_cast<std::size_t>(Options::MaxPlannedRuns))
    Fail("more runs than planned at most", agents + "' '" + threshold);
  std::set<std::int32_t> seen;
  for (const PopulationItem& item : options.agents) {
    // A count below zero places no agent, and is the 0 it means.
    if (std::max(0, StrToInt(item.text)) != item.count) Fail("a population item converts to another count", agents);
    if (!seen.insert(item.count).second) Fail("a population comes twice", agents);
  }
  seen.clear();
  for (const std::int32_t value : options.thresholds)
    if (!seen.insert(value).second) Fail("a threshold comes twice", threshold);
}

bool SameTexts(const ExperimentSettings& a, const ExperimentSettings& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.first == y.first && x.second.text == y.second.text;
  });
}

void File(const std::string& text) {
  ExperimentSettings settings;
  try {
    settings = ParseExperiment(text, "fuzz.toml");
  } catch (const UsageError&) {
    return;
  }
  const std::string written = FormatExperiment(settings);
  ExperimentSettings again;
  try {
    again = ParseExperiment(written, "again.toml");
  } catch (const UsageError& error) {
    Fail(error.what(), written);
  }
  if (!SameTexts(settings, again)) Fail("written and read again, a setting changed", written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    const std::string agents = input.ConsumeRandomLengthString(64);
    Lists(agents, input.ConsumeRemainingBytesAsString());
  } else {
    File(input.ConsumeRemainingBytesAsString());
  }
  return 0;
}
