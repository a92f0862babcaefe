/*
 * Quotes CSV cells byte by byte, which suits UTF-8 because no byte of a multi-byte character
 * equals the ASCII ones tested.
 */
#include "export/csv_cell.h"

bool csvCellNeedsQuotes(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
    }
    return false;
}

void appendCsvCell(std::string& out, const char* data, std::size_t size) {
    if (!csvCellNeedsQuotes(data, size)) {
        out.append(data, size);
        return;
    }
    out += '"';
    for (std::size_t i = 0; i < size; ++i) {
        // For example 5" pipe becomes "5"" pipe".
        if (data[i] == '"') out += '"';
        out += data[i];
    }
    out += '"';
}
