#pragma once
// Dialog units: a layout's positions and sizes are given in quarters of the dialog
// font's average character width and eighths of its character height, so a layout
// scales with its font. The fonts the layouts name are looked up here, with the
// platform's fonts standing in for those it does not have.
#include <QFont>
#include <QRect>

namespace vrdmon::qt {

struct DialogBaseUnits {
    int x;  // average character width in pixels
    int y;  // character height in pixels
};

// The average width is that of the 52 letters A-Z and a-z, rounded to whole pixels.
DialogBaseUnits BaseUnitsOf(const QFont& font);

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDivRounded(int a, int b, int c);

// A rectangle in dialog units to pixels.
QRect MapDialogRect(const DialogBaseUnits& units, int x, int y, int cx, int cy);

// `family` at `pointSize` if the system has it, else the platform's default dialog
// font at that size.
QFont DialogFont(const char* family, int pointSize);

// The message log's font: "Courier New" at 10 points, or the platform's fixed-pitch
// font at 10 points where there is no "Courier New".
QFont LogFont();

}  // namespace vrdmon::qt
