/*
 * Declares the options a session can be started with and, once the parser has run, turns their
 * values into a SessionOptions. Only the seed is checked here: the two field texts pass through as
 * typed, and an option that was not given leaves its member unset.
 */
#include "app/SessionOptions.h"

#include <QCommandLineParser>

#include <stdexcept>

namespace {

const QString SeedName = QStringLiteral("seed");
const QString ThresholdName = QStringLiteral("threshold");
const QString AgentsName = QStringLiteral("agents");

std::uint64_t Seed(const QString& text) {
  // Digits only: Qt's conversion would also take spaces and a sign.
  bool digits = !text.isEmpty();
  for (const QChar c : text)
    digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
  bool ok = false;
  // The conversion clears ok when the number needs more than 64 bits, so 18446744073709551616 is
  // refused. For an empty text or -1 it does not run at all, and ok keeps its false.
  const qulonglong value = digits ? text.toULongLong(&ok, 10) : 0;
  if (!ok)
    throw std::invalid_argument("--seed: '" + text.toStdString() +
                                "' is not a whole number from 0 to 18446744073709551615");
  return value;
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
  SessionOptions options;
  if (parser.isSet(SeedName)) options.Seed = Seed(parser.value(SeedName));
  if (parser.isSet(ThresholdName)) options.Threshold = parser.value(ThresholdName);
  if (parser.isSet(AgentsName)) options.Agents = parser.value(AgentsName);
  // A stray word, such as a seed typed without --seed, is refused here because the parser itself
  // accepts it.
  if (!parser.positionalArguments().isEmpty())
    throw std::invalid_argument("unexpected argument '" + parser.positionalArguments().front().toStdString() +
                                "'");
  return options;
}
