// CSV cells of both export files: a cell holding a comma, a double quote, CR or LF is written
// between double quotes with its quotes doubled; every other cell is written bare.
#pragma once

#include <QByteArray>
#include <string>

bool csvCellNeedsQuotes(const char* data, std::size_t size);

// Appends the cell for the UTF-8 bytes text to out.
void appendCsvCell(std::string& out, const char* data, std::size_t size);
inline void appendCsvCell(std::string& out, const std::string& text) { appendCsvCell(out, text.data(), text.size()); }
inline void appendCsvCell(std::string& out, const QByteArray& text) {
    appendCsvCell(out, text.constData(), std::size_t(text.size()));
}
