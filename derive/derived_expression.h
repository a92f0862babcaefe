// A derived channel's definition as the user types it, NAME=EXPR, checked and rewritten for
// muParser: channels named in the expression (bare when the name is letters, digits and _, else
// in double quotes) become generated variables, and every error names its position in the text
// the user typed.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

// A definition that cannot be used: the reason, and where in the definition's text (counted in
// characters from 0; the text's length for its end).
class DeriveError : public std::runtime_error {
public:
    DeriveError(const std::string& reason, std::string definition, std::size_t position);
    const std::string& reason() const { return reason_; }
    const std::string& definition() const { return definition_; }
    std::size_t position() const { return position_; }
    // "REASON at position N" (N counted from 1), then the definition and a caret under that place.
    std::string describe() const;

private:
    std::string reason_;
    std::string definition_;
    std::size_t position_;
};

// One channel the expression names, and where it does so first (in bytes of the definition).
struct DerivedInput {
    std::string channel;
    std::string variable;  // its name in the rewritten expression
    std::size_t at = 0;
};

struct DerivedDefinition {
    std::string text;        // as the user typed it
    std::string name;        // the derived channel's name
    std::string expression;  // rewritten for muParser
    std::vector<DerivedInput> inputs;  // in order of first mention, each channel once
    // Byte offset in text of each byte of expression, and one more for its end.
    std::vector<std::size_t> origin;

    // The error for muParser's position pos in expression (or its end when pos is past it).
    DeriveError errorAt(const std::string& reason, std::size_t expressionPos) const;
    DeriveError errorAtByte(const std::string& reason, std::size_t textByte) const;
};

// Splits text into NAME and EXPR (NAME may be quoted like a channel: "a=b"=EXPR), rewrites the
// channel names and compiles the expression once, so that every syntax error is found here.
// Throws DeriveError.
DerivedDefinition parseDerivedDefinition(const std::string& text);

// The functions and constants an expression may use, for help texts.
const char* derivedExpressionHelp();
