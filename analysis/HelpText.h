#pragma once

// What each measure means, for the runner's --help: lines of at most 78
// characters, ending in a newline.
const char* AnalysisHelpText();
