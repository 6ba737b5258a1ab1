#include "runner/Analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

class DisjointSets {
public:
  explicit DisjointSets(std::size_t n) : parent_(n), size_(n, 1) {
    std::iota(parent_.begin(), parent_.end(), 0);
  }

  std::size_t Find(std::size_t i) {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];
      i = parent_[i];
    }
    return i;
  }
  void Join(std::size_t a, std::size_t b) {
    a = Find(a);
    b = Find(b);
    if (a == b) return;
    if (size_[a] < size_[b]) std::swap(a, b);
    parent_[b] = a;
    size_[a] += size_[b];
  }
  std::int64_t SizeOf(std::size_t root) const { return size_[root]; }

private:
  std::vector<std::size_t> parent_;
  std::vector<std::int64_t> size_;
};

} // namespace

ClusterCount CountClusters(const FieldMask& field) {
  const std::int32_t columns = field.columns;
  const std::int32_t rows = field.rows;
  const auto index = [columns](std::int32_t c, std::int32_t r) {
    return static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(c);
  };
  DisjointSets sets(field.cells.size());
  // Joining each cell with its right, lower-left, lower and lower-right
  // neighbours covers every 8-neighbour pair once the wrap is included.
  for (std::int32_t r = 0; r < rows; ++r) {
    const std::int32_t down = r + 1 == rows ? 0 : r + 1;
    for (std::int32_t c = 0; c < columns; ++c) {
      if (!field.At(c, r)) continue;
      const std::int32_t left = c == 0 ? columns - 1 : c - 1;
      const std::int32_t right = c + 1 == columns ? 0 : c + 1;
      const std::pair<std::int32_t, std::int32_t> neighbours[] = {
          {right, r}, {left, down}, {c, down}, {right, down}};
      for (const auto& [nc, nr] : neighbours)
        if (field.At(nc, nr)) sets.Join(index(c, r), index(nc, nr));
    }
  }
  ClusterCount count;
  for (std::size_t i = 0; i < field.cells.size(); ++i) {
    if (field.cells[i] == 0 || sets.Find(i) != i) continue;
    ++count.clusters;
    count.largest = std::max(count.largest, sets.SizeOf(i));
  }
  return count;
}

BoxDimension BoxCountingDimension(const FieldMask& field) {
  std::vector<double> xs;
  std::vector<double> ys;
  BoxDimension result;
  for (std::int32_t s = 1; 2 * s <= std::min(field.columns, field.rows); ++s) {
    if (field.columns % s != 0 || field.rows % s != 0) continue;
    const std::int32_t boxColumns = field.columns / s;
    std::vector<std::uint8_t> occupied(static_cast<std::size_t>(boxColumns) *
                                       static_cast<std::size_t>(field.rows / s));
    for (std::int32_t r = 0; r < field.rows; ++r)
      for (std::int32_t c = 0; c < field.columns; ++c)
        if (field.At(c, r))
          occupied[static_cast<std::size_t>(r / s) * static_cast<std::size_t>(boxColumns) +
                   static_cast<std::size_t>(c / s)] = 1;
    const auto boxes = std::count(occupied.begin(), occupied.end(), std::uint8_t{1});
    if (boxes == 0) return result;
    xs.push_back(-std::log(static_cast<double>(s)));
    ys.push_back(std::log(static_cast<double>(boxes)));
    if (result.sizes == 0) result.smallestBox = s;
    result.largestBox = s;
    ++result.sizes;
  }
  if (result.sizes < 2) return result;

  const double n = static_cast<double>(xs.size());
  const double meanX = std::accumulate(xs.begin(), xs.end(), 0.0) / n;
  const double meanY = std::accumulate(ys.begin(), ys.end(), 0.0) / n;
  double sxx = 0.0;
  double sxy = 0.0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    sxx += (xs[i] - meanX) * (xs[i] - meanX);
    sxy += (xs[i] - meanX) * (ys[i] - meanY);
  }
  const double slope = sxy / sxx;
  result.valid = true;
  result.dimension = slope;
  if (xs.size() < 3) {
    result.standardError = std::numeric_limits<double>::quiet_NaN();
    return result;
  }
  double residuals = 0.0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double e = ys[i] - (meanY + slope * (xs[i] - meanX));
    residuals += e * e;
  }
  result.standardError = std::sqrt(residuals / (n - 2.0) / sxx);
  return result;
}

const std::vector<std::string>& MeasureNames() {
  static const std::vector<std::string> names{"clusters", "largest", "dimension"};
  return names;
}

FieldAnalysis AnalyseField(const FieldMask& field) {
  const ClusterCount count = CountClusters(field);
  const BoxDimension box = BoxCountingDimension(field);
  FieldAnalysis analysis;
  analysis.measures.push_back({"clusters", static_cast<double>(count.clusters), 0, {}});
  analysis.measures.push_back({"largest", static_cast<double>(count.largest), 0, {}});
  analysis.measures.push_back({"dimension", box.valid ? box.dimension : std::nan(""), 4,
                               box.valid ? std::string() : "fewer than two box sizes tile the field"});
  return analysis;
}

std::vector<Measure> EnsembleMeasures(const std::vector<ClusterShape>&) { return {}; }

const char* AnalysisHelpText() {
  return "clusters: 8-connected sets of aggregated cells on the torus; largest: cells\n"
         "of the largest cluster; dimension: box-counting dimension over the box\n"
         "sizes that tile the field at least twice along each side.\n";
}
