#pragma once

#include <string>
#include <utility>
#include <vector>

class TCanvas;

// Writes the canvas as an 8-bit RGB PNG with the given tEXt chunks (key,
// text; Latin-1 keys of 1 to 79 characters). Nothing in the file depends on
// the time of writing, so the same canvas and texts give the same bytes.
// Throws std::runtime_error when the file cannot be written.
void WritePng(const std::string& path, const TCanvas& canvas,
              const std::vector<std::pair<std::string, std::string>>& texts);
