/*
 * Collects the --derive options from the command line and puts their computed columns in front of
 * the data sink. takeDeriveOption checks what can be judged without a recording;
 * withDerivedColumns wraps the sink, whose start checks the definitions against the actual
 * columns. Either way a DeriveError leaves as a DeriveUsageError with the whole message.
 */
#include "cli/derive_option.h"

#include "derive/derived_sink.h"

namespace {

std::string quotedForShell(const std::string& text) {
    std::string q = "'";
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and reopens them: a'b becomes 'a'\''b'.
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

DeriveUsageError usageError(const DeriveError& e, const std::string& extra = {}) {
    return DeriveUsageError("--derive " + quotedForShell(e.definition()) + ": " + e.describe() + extra);
}

// Hands the rows on with the derived columns; a definition that does not fit the recording's
// columns is a usage error that lists them.
class DeriveOnRecording : public TableSink {
public:
    DeriveOnRecording(TableSink& next, const DeriveOptions& options)
        : sink_(next, options.definitions, options.ownSamples) {}
    void start(const std::vector<std::string>& columns) override {
        try {
            sink_.start(columns);
        } catch (const DeriveError& e) {
            std::string list = "\nthe recording's channels:";
            for (const std::string& c : columns) list += " \"" + c + "\"";
            throw usageError(e, list);
        }
    }
    void write(const RowBlockView& rows) override { sink_.write(rows); }
    void finish() override { sink_.finish(); }

private:
    DerivedSink sink_;
};

}  // namespace

bool takeDeriveOption(const std::string& arg, int& i, int argc, char** argv, DeriveOptions& options) {
    if (arg == "--derive-own-samples") {
        options.ownSamples = true;
        return true;
    }
    std::string text;
    if (arg.compare(0, 9, "--derive=") == 0) {
        text = arg.substr(9);
    } else if (arg == "--derive") {
        if (i + 1 >= argc) throw DeriveUsageError("option --derive needs NAME=EXPR");
        // Moving i makes the caller's loop skip the value, which is taken even when it starts with
        // a dash.
        text = argv[++i];
    } else {
        return false;
    }
    try {
        DerivedDefinition d = parseDerivedDefinition(text);
        // Thrown inside the try, so a repeated name is reported in the same form as a syntax
        // error.
        for (const DerivedDefinition& earlier : options.definitions)
            if (earlier.name == d.name) throw DeriveError("another --derive is named \"" + d.name + "\"", text, 0);
        options.definitions.push_back(std::move(d));
    } catch (const DeriveError& e) {
        throw usageError(e);
    }
    return true;
}

TableSink& withDerivedColumns(TableSink& next, const DeriveOptions& options, std::unique_ptr<TableSink>& keep) {
    if (options.definitions.empty()) return next;
    // keep owns the new sink, so it must outlive the returned reference, and so must next.
    keep = std::make_unique<DeriveOnRecording>(next, options);
    return *keep;
}
