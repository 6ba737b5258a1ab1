#pragma once

// The analysis of one field: its clusters across the wrap, the dimensions of
// the largest with their errors, and beside them, when asked, the null
// model's figures.
#include "analysis/Ensemble.h"
#include "analysis/FieldMask.h"
#include "analysis/Measure.h"

#include <string>
#include <vector>

struct FieldAnalysis {
  // The names of MeasureNames(), in its order, whatever the field; those of
  // the null model only when it was asked for, after all the others.
  std::vector<Measure> measures;
  // Every cluster of the field, in no particular order.
  std::vector<ClusterShape> clusters;
};

struct AnalysisOptions {
  // Beside the field's own measures, the same measures for as many cells
  // scattered at random on the same field and for as many cells in one disc:
  // what mere count and field size give, without aggregation.
  bool nullModel = false;
  // Threads the analysis of a large field is shared between, the calling
  // one included; the figures are the same on any number.
  int threads = 1;
};

// The names of AnalyseField's measures, known before any run, for headers;
// with nullModel, the null model's after them.
const std::vector<std::string>& MeasureNames(bool nullModel = false);

// Whether a measure, of a run or of the ensemble, can carry a reason of its
// own: the outputs give these a reason beside the value.
bool MeasureHasReason(const std::string& name);

// Whether a figure, of a run or of the ensemble, is one of the field's own
// dimensions (a name ending in "_dimension", the null model's aside): the
// figures a sweep over field sizes extrapolates to an infinite field. Every
// dimension an analysis gains is one by its name.
bool IsDimension(const std::string& name);

// Any mask will do, of any size, 1 x 1 and empty ones too; the field is a
// torus of the mask's size. std::invalid_argument when the cells do not
// match the sides, or for a mask of 2^32 cells or more.
FieldAnalysis AnalyseField(const FieldMask& field, const AnalysisOptions& options = {});
// The same figures from the field as bits, as from the mask of 0 and 1 that
// holds the same cells.
FieldAnalysis AnalyseField(const FieldBits& field, const AnalysisOptions& options = {});
