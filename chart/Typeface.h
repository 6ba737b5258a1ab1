#pragma once

#include <QFont>
#include <QString>

// The window's face. Tahoma is not part of a Linux desktop; the copy that Wine
// ships (metric-compatible, so labels come out the size they were laid out for)
// is loaded by the program itself where it is installed. Without it the labels
// fall back to DejaVu Sans, which is close in width and height.
QString WindowFontFamily();

// A font of the window's face whose character height (the em height, without
// internal leading) is the given number of pixels.
QFont WindowFont(int characterHeight);

// A line of text as Windows measures it: the height and the ascent from the
// font's Windows ascender and descender, each rounded to whole pixels. Some
// faces (Wine's Tahoma among them) give Qt smaller typographic values, which
// would make labels shorter and their text sit higher than laid out.
struct TextCell {
  int Height;
  int Ascent;
};
TextCell WindowTextCell(const QFont& font);
