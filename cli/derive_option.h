// orvik-convert's --derive and --derive-own-samples: the options, their help, and the sink that
// adds the derived columns to the data file.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "derive/derived_expression.h"

class TableSink;

struct DeriveOptions {
    std::vector<DerivedDefinition> definitions;
    bool ownSamples = false;
};

// A --derive that does not fit: a usage error (exit status 2), with its whole message.
class DeriveUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Takes argv[i] when it is --derive DEF, --derive=DEF or --derive-own-samples (i then moves past
// what it took); false for any other argument. Throws DeriveUsageError for a definition that
// cannot be used whatever the recording.
bool takeDeriveOption(const std::string& arg, int& i, int argc, char** argv, DeriveOptions& options);

// The lines of --help about them: in the option list, and a paragraph of their own.
#define ORVIK_DERIVE_OPTIONS_HELP \
    "  --derive NAME=EXPR\n" \
    "                   add a data column NAME after the recording's channels, computed from\n" \
    "                   them by EXPR (see Derived columns below); repeat for more columns\n" \
    "  --derive-own-samples\n" \
    "                   a --derive column has a value only in rows where every channel it\n" \
    "                   reads has a sample of its own (instead of any, the others holding\n" \
    "                   their last value)\n"
#define ORVIK_DERIVE_HELP_SECTION \
    "Derived columns: EXPR names channels bare when the name is letters, digits and _ (not\n" \
    "starting with a digit), else between double quotes (\"\" for a quote inside the name):\n" \
    "  --derive 'diff=\"1!ch1\" - \"1!ch2\"'   --derive 'bit3=bit(\"2!DIO1\", 3)'\n" \
    "  --derive 'volts=2.5 * \"1!ch1\" + 0.1'  --derive 'over=abs(\"1!ch1\") > 4'\n" \
    "EXPR may use + - * / ^, == != < > <= >= (1 or 0), && ||, c ? a : b, abs sqrt exp\n" \
    "ln log10 log2 sin cos tan asin acos atan sinh cosh tanh sign rint, min max sum avg\n" \
    "(any number of arguments), bit(x, n) (bit n, 0 the lowest, of x's integer part), _pi\n" \
    "and _e. A column has values in the rows where a channel it reads has a sample, each\n" \
    "channel holding its last value; it is empty elsewhere (Parquet: NULL), and until every\n" \
    "one of them has had a value. Values are single precision, like the channels. A syntax\n" \
    "error, an unknown channel or a NAME already taken is a usage error that shows where in\n" \
    "NAME=EXPR.\n"

// next itself without --derive; else a sink (kept in keep) that adds the derived columns and hands
// the rows on to next. Its start throws DeriveUsageError when a definition names a channel the
// recording does not have or a name it has.
TableSink& withDerivedColumns(TableSink& next, const DeriveOptions& options, std::unique_ptr<TableSink>& keep);
