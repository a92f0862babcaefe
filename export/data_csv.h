// The data CSV: a "Time" column and one column per channel, one line per row of the sample table.
#pragma once

#include <functional>

#include "table/sample_table.h"

class QIODevice;

struct DataCsvOptions {
    int threads = 0;  // threads formatting rows; 0 means one per core
    // Progress as a fraction from 0 to 1; returning false cancels with OrvikError("cancelled").
    std::function<bool(double fraction)> progress;
};

// Writes the table to device: header "Time" and the channel names, then per row its time text and
// the channel values (empty where the row has none); every line ends in CR LF. Names are written
// as their UTF-8 bytes, quoted as CSV cells where needed. Throws OrvikError when the device
// refuses a write. The bytes do not depend on the number of threads.
void writeDataCsv(const SampleTable& table, QIODevice& device, const DataCsvOptions& options = {});
