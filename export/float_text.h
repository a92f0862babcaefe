// Number and time texts of the data CSV, byte for byte as QTextStream writes them at its default
// settings, but without a stream or a QString per value.
#pragma once

#include <cstddef>

#include "table/sample_table.h"

// Longest text writeFloatText can produce ("-1.17549e-38"), with room to spare.
constexpr std::size_t kMaxFloatText = 16;
// Longest time text: ten digits of seconds, a point, ten digits of nanoseconds.
constexpr std::size_t kMaxTimeText = 24;

// Writes value as QTextStream's operator<<(float) does at default settings (six significant
// digits in %g shape, C locale, ties at the sixth digit rounded away from zero, "0" for negative
// zero, "nan", "inf", "-inf") to out and returns the end. out must hold kMaxFloatText bytes.
char* writeFloatText(float value, char* out);

// Writes the time text of row ("S.NNNNNNNNN") to out and returns the end. out must hold
// kMaxTimeText bytes.
char* writeTimeText(const SampleRow& row, char* out);
