#pragma once

#include <string_view>

// The window's layout in pixels of its client area at 96 pixels per inch, in
// one place: the window places its controls from it and the page's style
// sheet is made from it, so the two faces cannot drift apart.
namespace Layout {

struct Box {
  std::string_view Name;
  int Left;
  int Top;
  int Width;
  int Height;
  constexpr int Right() const { return Left + Width; }
  constexpr int Bottom() const { return Top + Height; }
};

// The client area that the described outer size of 800 x 468 leaves inside
// a standard Windows frame and title bar; the layout needs all of it.
inline constexpr int ClientWidth = 784;
inline constexpr int ClientHeight = 429;

// The described controls. Labels size themselves to their text: their box is
// where they start, lbl_Steps keeps its right edge and grows to the left, the
// others keep their left edge. Each text field sits left of its label.
inline constexpr Box ZeichenPanel{"ZeichenPanel", 8, 9, 404, 404};
inline constexpr Box lbl_Steps{"lbl_Steps", 462, 56, 39, 12};
inline constexpr Box B_setup{"B_setup", 428, 8, 75, 25};
inline constexpr Box lbl_timesteps{"lbl_timesteps", 504, 56, 47, 12};
inline constexpr Box Lbl_TextSwelle{"Lbl_TextSwelle", 632, 56, 144, 12};
inline constexpr Box Edit_thresh{"Edit_thresh", 588, 48, 41, 20};
inline constexpr Box B_stop{"B_stop", 508, 8, 75, 25};
inline constexpr Box RChart1{"RChart1", 416, 112, 369, 320};
inline constexpr Box Lbl_TextAnzahl{"Lbl_TextAnzahl", 632, 80, 123, 12};
inline constexpr Box Edit_anzAg{"Edit_anzAg", 588, 72, 41, 20};

// In the order of the window description.
inline constexpr Box Controls[] = {ZeichenPanel, lbl_Steps, B_setup, lbl_timesteps,  Lbl_TextSwelle,
                                   Edit_thresh,  B_stop,    RChart1, Lbl_TextAnzahl, Edit_anzAg};

// The panel's sunken edge on every side; the drawing image takes the
// panel's outer size inside the client area that the edge leaves.
inline constexpr int PanelEdge = 2;

// The character heights of the window's face and of the chart's axis labels.
inline constexpr int FontHeight = 10;
inline constexpr int ChartFontHeight = 11;

// The chart: the data area's distance from each edge of the control, and the
// caption's offset above the data area.
namespace Chart {
inline constexpr int LeftRim = 50;
inline constexpr int RightRim = 20;
inline constexpr int TopRim = 20;
inline constexpr int BottomRim = 40;
inline constexpr int CaptionAbove = 16;
} // namespace Chart

} // namespace Layout
