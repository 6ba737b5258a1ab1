#pragma once

#include <QString>

#include <cstdint>
#include <optional>

class QCommandLineParser;

// What the command line presets for a session of the window: the seed of its
// first placement (every later placement takes the next one), and the texts
// the two fields start with. Texts are taken as typed; the fields convert
// them where they always do.
struct SessionOptions {
  std::optional<std::uint64_t> Seed;
  std::optional<QString> Threshold;
  std::optional<QString> Agents;
};

void AddSessionOptions(QCommandLineParser& parser);
// After the parser has parsed; std::invalid_argument with the message for the
// user when a value is not usable.
SessionOptions ReadSessionOptions(const QCommandLineParser& parser);
