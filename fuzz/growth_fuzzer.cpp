// Grows arbitrary fields cell by cell: the first two bytes give the sides
// (1 to 64), then each two bytes a cell (its row-major index, taken round
// the field). After every cell the largest cluster followed as the cells
// came is the one the labelling of the field finds, to the last bit, and
// the same sizes come from the record of the order.
#include "analysis/Growth.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool Same(const LargestClusterSize& a, const LargestClusterSize& b) {
  return a.cells == b.cells && ((std::isnan(a.rg) && std::isnan(b.rg)) || a.rg == b.rg);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int32_t columns = 1 + data[0] % 64;
  const std::int32_t rows = 1 + data[1] % 64;
  std::vector<std::int32_t> order;
  for (std::size_t i = 2; i + 1 < size; i += 2)
    order.push_back(static_cast<std::int32_t>((data[i] | data[i + 1] << 8) % (columns * rows)));
  GrowingLargestCluster followed(columns, rows, order);
  FieldMask field{columns, rows, std::vector<std::uint8_t>(static_cast<std::size_t>(columns * rows))};
  std::vector<std::size_t> counts;
  std::vector<LargestClusterSize> sizes;
  for (std::size_t i = 0; i < order.size(); ++i) {
    field.cells[static_cast<std::size_t>(order[i])] = 1;
    followed.Add({&order[i], 1});
    const LargestClusterSize want = LargestClusterOf(field);
    if (!Same(followed.Largest(), want)) {
      std::fprintf(stderr, "after %zu cells: %lld cells, rg %.17g followed; %lld, %.17g labelled\n", i + 1,
                   static_cast<long long>(followed.Largest().cells), followed.Largest().rg,
                   static_cast<long long>(want.cells), want.rg);
      std::abort();
    }
    counts.push_back(i + 1);
    sizes.push_back(want);
  }
  const std::vector<LargestClusterSize> grown = LargestAsItGrew(columns, rows, order, counts);
  for (std::size_t i = 0; i < grown.size(); ++i)
    if (!Same(grown[i], sizes[i])) std::abort();
  return 0;
}
