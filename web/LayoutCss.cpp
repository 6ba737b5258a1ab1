// Writes the page's layout.css from the window's layout table, so that the
// page and the window place their controls from one set of numbers. Each
// described control gets its box as custom properties in pixels of the
// window's client area (unitless, so that the page's script can read them
// too); page.css says how each kind of control uses them.
//
//   layout-css OUTPUT.css
#include "session/Layout.h"

#include <cstdio>
#include <string>

namespace {

std::string Property(const char* name, int value) {
  return " --" + std::string(name) + ": " + std::to_string(value) + ";";
}

} // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: layout-css OUTPUT.css\n");
    return 2;
  }
  std::string css = "/* Made from the window's layout table when the page is built: do not edit. */\n";
  css += "#Form1 {" + Property("client-width", Layout::ClientWidth) +
         Property("client-height", Layout::ClientHeight) + " }\n";
  for (const Layout::Box& box : Layout::Controls) {
    css += "#" + std::string(box.Name) + " {" + Property("left", box.Left) + Property("top", box.Top) +
           Property("width", box.Width) + Property("height", box.Height) +
           Property("right", Layout::ClientWidth - box.Right());
    if (box.Name == Layout::ZeichenPanel.Name) css += Property("edge", Layout::PanelEdge);
    if (box.Name == Layout::RChart1.Name)
      css += Property("left-rim", Layout::Chart::LeftRim) + Property("right-rim", Layout::Chart::RightRim) +
             Property("top-rim", Layout::Chart::TopRim) + Property("bottom-rim", Layout::Chart::BottomRim) +
             Property("caption-above", Layout::Chart::CaptionAbove);
    css += " }\n";
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out || std::fputs(css.c_str(), out) < 0 || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
