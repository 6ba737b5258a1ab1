/*
 * Reads and writes the settings of a sweep as TOML. Reading goes from the file's bytes, limited in
 * size, through a nesting check to the TOML parser, and then matches each key against the option
 * table. Values of every accepted type end as text, each with its origin for messages. Writing
 * walks the same option table and picks a bare or quoted form that reads back as the same text.
 * Faults found while reading are thrown as UsageError.
 */
#include "sweep/ExperimentFile.h"

#include <toml++/toml.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// Files of settings are small; anything larger is not one.
constexpr std::size_t kMaxFileBytes = 1 << 20;

std::string Where(const std::string& name, const toml::source_region& region) {
  if (region.begin.line == 0) return name;
  return name + ":" + std::to_string(region.begin.line);
}

const char* TypeName(toml::node_type type) {
  switch (type) {
  case toml::node_type::table:
    return "a table";
  case toml::node_type::array:
    return "an array";
  case toml::node_type::string:
    return "a text";
  case toml::node_type::integer:
    return "an integer";
  case toml::node_type::floating_point:
    return "a floating-point number";
  case toml::node_type::boolean:
    return "a boolean";
  default:
    return "a date or time";
  }
}

// A text the way TOML writes it: quoted, with its escapes.
std::string Quoted(const std::string& text) {
  std::ostringstream out;
  out << toml::value<std::string>(text);
  return out.str();
}

// Plain decimal digits that TOML holds as an integer and gives back as the
// same text.
bool IsTomlInteger(const std::string& text) {
  // "007" parses as 7, which prints as "7", so it is not the same text and has to be quoted to
  // keep its zeros.
  std::int64_t value = 0;
  const char* const end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && at == end && std::to_string(value) == text;
}

// A file of settings nests a list or two deep; the TOML library's parser
// recurses without a limit, so a file nested thousands deep (dotted keys,
// table headers, arrays, inline tables) would overflow its stack. Such a
// file is refused before it is parsed: brackets and braces open at once, or
// dots of one line that join keys (not those of a number), beyond this.
constexpr int kMaxNesting = 32;

// One pass over the raw text that must run before the parser does. It skips quoted texts and
// comments, so that brackets and dots in them do not count. Open brackets carry over from line to
// line, while dots start again at each line.
void CheckNesting(std::string_view text, const std::string& name) {
  const auto digit = [&](std::size_t at) {
    return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]));
  };
  int open = 0;
  int dots = 0;
  std::size_t line = 1;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      dots = 0;
    }
    if (quote) {
      // A backslash escapes only between double quotes; a single-quoted TOML text is literal, so
      // in 'a\' the second quote closes it.
      if (c == '\\' && quote == '"')
        ++i;
      else if (c == quote || c == '\n')
        quote = 0;
      continue;
    }
    switch (c) {
    case '"':
    case '\'':
      quote = c;
      break;
    case '#':
      while (i + 1 < text.size() && text[i + 1] != '\n')
        ++i;
      break;
    case '.':
      // "a.b.c" adds two dots, while "3.5" adds none, since its dot has a digit on both sides.
      if (!(i > 0 && digit(i - 1) && digit(i + 1))) ++dots;
      break;
    case '[':
    case '{':
      ++open;
      break;
    case ']':
    case '}':
      --open;
      break;
    default:
      break;
    }
    // Tested after each character, so the 33rd bracket open at once throws and 32 still pass.
    if (open > kMaxNesting || dots > kMaxNesting)
      throw UsageError(name + ":" + std::to_string(line) + ": keys or values nested more than " +
                       std::to_string(kMaxNesting) + " deep: not a file of settings");
  }
}

} // namespace

ExperimentSettings ParseExperiment(std::string_view text, const std::string& name) {
  CheckNesting(text, name);
  toml::table table;
  try {
    table = toml::parse(text, name);
  } catch (const toml::parse_error& error) {
    std::string message = Where(name, error.source());
    if (error.source().begin.line != 0) message += ":" + std::to_string(error.source().begin.column);
    throw UsageError(message + ": " + std::string(error.description()));
  }
  ExperimentSettings settings;
  // The table is walked in the order of its keys, not of the file, so of several faults the one
  // reported need not come first in the file.
  for (const auto& [key, node] : table) {
    const std::string where = Where(name, node.source());
    const OptionRow* known = OptionWithKey(std::string(key.str()));
    if (!known) throw UsageError(where + ": unknown key '" + std::string(key.str()) + "'");
    // Three groups of kinds: words take only a text, flags only a boolean, and the rest a text or
    // an integer, so that a list or range can be typed as a text.
    const bool word = known->kind == ValueKind::Path || known->kind == ValueKind::Word;
    const bool flag = known->kind == ValueKind::Flag;
    std::string value;
    if (const auto* string = node.as_string(); string && !flag) {
      value = string->get();
    } else if (const auto* integer = node.as_integer(); integer && !word && !flag) {
      // The number is written out in decimal again, so 0x10 becomes "16".
      value = std::to_string(integer->get());
    } else if (const auto* boolean = node.as_boolean(); boolean && flag) {
      value = boolean->get() ? "true" : "false";
    } else {
      throw UsageError(where + ": " + known->key + " must be " +
                       (flag   ? "true or false"
                        : word ? "a text"
                               : "a text or an integer") +
                       ", not " + TypeName(node.type()));
    }
    // The origin kept beside the value has the file, line and key, so a later complaint about the
    // value can still name its place.
    settings[known->key] = SettingText{value, where + ": " + known->key};
  }
  return settings;
}

ExperimentSettings ReadExperimentFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError("--experiment: cannot read '" + path + "': " + std::strerror(errno));
  std::string text;
  char buffer[1 << 14];
  // The last read usually falls short and fails the stream, yet has bytes in the buffer; without
  // the gcount test the file's tail would be lost.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Checked while reading, so a huge file is given up at most one buffer past the limit.
    if (text.size() > kMaxFileBytes)
      throw UsageError("--experiment: '" + path + "' is larger than " + std::to_string(kMaxFileBytes) +
                       " bytes; an experiment file is a few lines");
  }
  // Tells a read error from the plain end of the file, which also ends the loop.
  if (in.bad()) throw UsageError("--experiment: cannot read '" + path + "': " + std::strerror(errno));
  return ParseExperiment(text, path);
}

std::string FormatExperiment(const ExperimentSettings& settings) {
  std::string text = "# vicsek-szalay-run experiment: run it with --experiment FILE\n";
  // Keys come out in the option table's order; settings whose key is not in the table are not
  // written.
  for (const OptionRow& row : OptionTable()) {
    if (!row.key) continue;
    const auto setting = settings.find(row.key);
    if (setting == settings.end()) continue;
    const std::string& value = setting->second.text;
    // A word or path is quoted even when it looks like a number, because reading accepts only a
    // text for those kinds.
    const bool bare =
        row.kind == ValueKind::Flag ||
        ((row.kind == ValueKind::Number || row.kind == ValueKind::List) && IsTomlInteger(value));
    text += std::string(row.key) + " = " + (bare ? value : Quoted(value)) + "\n";
  }
  return text;
}
