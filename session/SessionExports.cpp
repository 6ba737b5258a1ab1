/*
 * Turns a session's current state into text for export: name and value pairs that describe a
 * picture, and a CSV with a row per step. Both methods are const and read what the session
 * gathered while stepping. The pairs hold a line of options that paints the picture again only
 * when a population seed and a single threshold are known.
 */
#include "session/Session.h"

#include "platform/IntegerText.h"

std::vector<std::pair<std::string, std::string>>
Session::PictureTexts(const std::string& software, const std::string& thresholdText) const {
  const std::string agents = std::to_string(AgentCount());
  const std::int64_t stepCount = StepCount();
  const std::string steps = std::to_string(stepCount);
  const std::string seed = populationSeed_ ? std::to_string(*populationSeed_) : std::string();
  // Empty when the field's text is no integer; the Threshold entry then shows that text as it was
  // typed.
  const std::optional<std::int32_t> typed = IntegerOf(thresholdText);
  // The threshold the runner needs to paint the same picture: the one every
  // step took; before the first step any, so the field's if it is one.
  std::optional<std::int32_t> held;
  if (stepCount == 0)
    held = typed;
  else if (thresholds_.size() == 1)
    held = thresholds_.front().Threshold;

  std::vector<std::pair<std::string, std::string>> texts{{"Title", "Vicsek-Szalay Model"},
                                                         {"Software", software}};
  if (populationSeed_ && held)
    texts.emplace_back("Comment", "options: --agents " + agents + " --threshold " + std::to_string(*held) +
                                      " --panel " + std::to_string(panelWidth_) + " --seed " + seed +
                                      " --steps " + steps);
  // Thresholds 5 from step 1 and 8 from step 40 give "5 from step 1, 8 from step 40", in place of
  // the options.
  if (thresholds_.size() > 1) {
    std::string changes;
    for (const ThresholdFrom& from : thresholds_)
      changes += (changes.empty() ? "" : ", ") + std::to_string(from.Threshold) + " from step " +
                 std::to_string(from.Step);
    texts.emplace_back("Thresholds", changes);
  }
  texts.emplace_back("Seed", seed);
  texts.emplace_back("Steps", steps);
  texts.emplace_back("Agents", agents);
  texts.emplace_back("Threshold", typed ? std::to_string(*typed) : thresholdText);
  texts.emplace_back("Grid", std::to_string(world_.GridColumns) + "x" + std::to_string(world_.GridRows));
  return texts;
}

std::string Session::SeriesCsv() const {
  std::string text = "step,free_agents\n";
  // Index 0 is step 1, so the rows count from 1.
  for (std::size_t i = 0; i < history_.size(); ++i)
    text += std::to_string(i + 1) + ',' + std::to_string(history_[i].Free) + '\n';
  return text;
}
