#pragma once

#include <string>

// What the binary was built from, for --version and the provenance of every
// output: the project's version, and the git commit of the source tree with
// "-dirty" where it had changes ("unknown" when built outside a checkout).
const char* ProgramVersion();
const char* SourceRevision();
// "vicsek-szalay-run VERSION", as outputs name their maker.
std::string ProgramAndVersion();

// The random source every run draws from, named in the provenance.
const char* RandomGeneratorName();
