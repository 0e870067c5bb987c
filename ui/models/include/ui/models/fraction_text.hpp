#pragma once
// The text form of a stored fraction (toolbar places, drag bounds): written
// as the shortest fixed decimal that reads back as the same double, with
// ".0" added to a whole number ("0.5", "1.0", "0.4375"); read tolerantly
// (blanks around it, a sign, decimals, an exponent). "nan", "inf" and
// numbers beyond the double range read as no number.

#include <QString>

#include <optional>

namespace ui {

// A finite value; a non-finite one is written as "0.5" (the neutral place).
QString fractionText(double value);
std::optional<double> parseFraction(const QString& text);

}  // namespace ui
