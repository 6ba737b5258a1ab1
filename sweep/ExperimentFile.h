#pragma once

#include "sweep/Options.h"

#include <string>
#include <string_view>

// An experiment file: the settings of a sweep in TOML, one key per option
// that has one in the option table, lists and ranges as the texts typed on
// the command line. docs/experiments.md describes it.

// Reads the file at path. Throws UsageError naming the file, and the line
// where the fault is: a TOML syntax error, an unknown key, a value of the
// wrong type, a file that cannot be read.
ExperimentSettings ReadExperimentFile(const std::string& path);

// The same for a text already read; name stands for the file in messages.
ExperimentSettings ParseExperiment(std::string_view text, const std::string& name);

// The file's text for the settings given; reading it back gives the same
// settings (their texts; the origins name the file).
std::string FormatExperiment(const ExperimentSettings& settings);
