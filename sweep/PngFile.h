#pragma once

#include <string>
#include <utility>
#include <vector>

class TCanvas;

// The canvas as an 8-bit RGB PNG with the given tEXt chunks (key, text;
// Latin-1 keys of 1 to 79 characters). Nothing in it depends on the time of
// writing, so the same canvas and texts give the same bytes.
// std::runtime_error when libpng refuses.
std::string EncodePng(const TCanvas& canvas, const std::vector<std::pair<std::string, std::string>>& texts);

// The same as a whole file or none (see OutputFile); OutputError on failure.
void WritePng(const std::string& path, const TCanvas& canvas,
              const std::vector<std::pair<std::string, std::string>>& texts);
