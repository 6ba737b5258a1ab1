#pragma once

#include <string>
#include <vector>

// How an axis of the free-agent chart is laid out from its two bounds, the
// one rule both faces draw by.
namespace ChartScale {

struct Range {
  double Low;
  double High;
};

// The range an axis shows: its bounds in ascending order, or one unit up from
// a bound that both share (an upper bound not above the lower one is kept as
// given and shown this way).
Range Shown(double low, double high);

// The step between labelled ticks: about six ticks on a round step of 1, 2
// or 5 times a power of ten (width / 6 rounded up to one of those). A range
// of 0 to 550 ticks every 100, 0 to 1050 every 200, 0 to 5050 every 1000.
double TickInterval(double width);

// Decimals of a label at that tick step: none from a step of 1 up, so whole
// numbers for every population of 50 agents or more.
int Decimals(double interval);

struct Tick {
  double Value;
  std::string Label;
};
// The ticks of the shown range of low to high: from its low end, every
// TickInterval, up to its high end, each with its label ("%.<Decimals>f").
std::vector<Tick> Ticks(double low, double high);

} // namespace ChartScale
