/*
 * Declares the window's own options to Qt's parser and turns their parsed values into a
 * SessionOptions. The names are shared constants, so that adding before the parse and reading
 * after it speak of the same options.
 */
#include "app/SessionOptions.h"

#include "platform/SeedText.h"

#include <QCommandLineParser>

#include <stdexcept>

namespace {

const QString SeedName = QStringLiteral("seed");
const QString ThresholdName = QStringLiteral("threshold");
const QString AgentsName = QStringLiteral("agents");

// Throws with the option's name before SeedRefusal's wording, since the caller shows the message
// to the user as it is.
std::uint64_t Seed(const QString& text) {
  const std::string typed = text.toStdString();
  if (const auto seed = SeedFromText(typed)) return *seed;
  throw std::invalid_argument("--seed: " + SeedRefusal(typed));
}

} // namespace

void AddSessionOptions(QCommandLineParser& parser) {
  parser.addOption({SeedName,
                    QStringLiteral("Places the first population from seed K, every later one from the next "
                                   "seed, as vicsek-szalay-run --seed K does."),
                    QStringLiteral("K")});
  parser.addOption(
      {ThresholdName, QStringLiteral("Starts with TEXT in the threshold field."), QStringLiteral("TEXT")});
  parser.addOption(
      {AgentsName, QStringLiteral("Starts with TEXT in the agent count field."), QStringLiteral("TEXT")});
}

SessionOptions ReadSessionOptions(const QCommandLineParser& parser) {
  // An option that was not given stays unset, which differs from one given an empty text: that one
  // still presets its field.
  SessionOptions options;
  if (parser.isSet(SeedName)) options.Seed = Seed(parser.value(SeedName));
  if (parser.isSet(ThresholdName)) options.Threshold = parser.value(ThresholdName);
  if (parser.isSet(AgentsName)) options.Agents = parser.value(AgentsName);
  // Positional arguments are refused; with several, the message names the first.
  if (!parser.positionalArguments().isEmpty())
    throw std::invalid_argument("unexpected argument '" + parser.positionalArguments().front().toStdString() +
                                "'");
  return options;
}
