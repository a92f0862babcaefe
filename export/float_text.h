// Number and time texts of the data CSV, byte for byte as QTextStream writes them at its default
// settings, but without a stream or a QString per value.
#pragma once

#include <cstddef>

#include "common/exact_time.h"

// Longest text writeFloatText can produce ("-1.17549e-38"), with room to spare.
constexpr std::size_t kMaxFloatText = 16;

// Writes value as QTextStream's operator<<(float) does at default settings (six significant
// digits in %g shape, C locale, ties at the sixth digit rounded away from zero, "0" for negative
// zero, "nan", "inf", "-inf") to out and returns the end. out must hold kMaxFloatText bytes.
char* writeFloatText(float value, char* out);

// Writes the shortest text that reads back as the same float ("0.81157392", "1e-07", "-0", "nan",
// "inf", "-inf"): plain decimals from 1e-4 up to 1e10, an exponent beyond. out must hold
// kMaxFloatText bytes.
char* writeShortestFloatText(float value, char* out);
