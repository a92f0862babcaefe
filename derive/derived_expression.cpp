/*
 * Turns NAME=EXPR into an expression muParser can run and keeps each error tied to the typed text.
 * parseDerivedDefinition() copies EXPR token by token, swapping channel names for generated
 * variables and recording the source byte of each byte written. It then compiles the result once.
 * When muParser refuses something, derivedErrorOf() uses that record to turn its position back
 * into one in the typed text and puts the channel names back into its message. Offsets are bytes
 * until a DeriveError is built, which counts characters.
 */
#include "derive/derived_expression.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "derive/parser_setup.h"

namespace {

// Plain ASCII ranges, unlike the <cctype> tests, do not depend on the locale and take negative
// char values.
bool isNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isNameChar(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Characters (UTF-8 code points) in the first bytes of text.
std::size_t charactersIn(const std::string& text, std::size_t bytes) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte letter
    // followed by = makes 2 characters from 3 bytes.
    for (std::size_t i = 0; i < bytes && i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
    return n;
}

// A quoted name starting at text[at] (the opening quote): its text, "" inside standing for one
// quote; end is set past the closing quote. Throws when it has no closing quote or is empty.
std::string quotedName(const std::string& text, std::size_t at, std::size_t& end, const char* what) {
    std::string name;
    std::size_t i = at + 1;
    for (;;) {
        if (i >= text.size())
            throw DeriveError(std::string("the quoted ") + what + " has no closing \"", text, charactersIn(text, at));
        if (text[i] == '"') {
            // A doubled quote is looked for before the name is ended: "a""b" gives a"b.
            if (i + 1 < text.size() && text[i + 1] == '"') {
                name += '"';
                i += 2;
                continue;
            }
            break;
        }
        name += text[i++];
    }
    end = i + 1;
    if (name.empty()) throw DeriveError(std::string("the quoted ") + what + " is empty", text, charactersIn(text, at));
    return name;
}

std::string trimmed(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace

DeriveError::DeriveError(const std::string& reason, std::string definition, std::size_t position)
    : std::runtime_error(reason + " at position " + std::to_string(position + 1)),
      reason_(reason),
      definition_(std::move(definition)),
      position_(position) {}

// position_ counts characters, so that many spaces put the caret under the right one: for a=b+$
// refused at position 4, four spaces come before it.
std::string DeriveError::describe() const {
    return what() + std::string("\n  ") + definition_ + "\n  " + std::string(position_, ' ') + "^";
}

DeriveError DerivedDefinition::errorAtByte(const std::string& reason, std::size_t textByte) const {
    return DeriveError(reason, text, charactersIn(text, textByte));
}

// origin has one entry more than expression has bytes, so a position clamped to the end still has
// a place.
DeriveError DerivedDefinition::errorAt(const std::string& reason, std::size_t expressionPos) const {
    return errorAtByte(reason, origin[std::min(expressionPos, expression.size())]);
}

double derivedBit(double x, double n) {
    // Beyond ±2^63 the integer part has no 64-bit two's complement.
    if (!std::isfinite(x) || !(std::fabs(x) < 9223372036854775808.0) || !(n >= 0 && n <= 63) || n != std::floor(n))
        return std::nan("");
    // The range test above must come first, as casting a double that does not fit is undefined.
    // The cast cuts toward zero: -1.5 becomes -1, which has every bit set, and 5 (binary 101)
    // gives 1, 0, 1 for n = 0, 1, 2.
    const auto word = static_cast<std::uint64_t>(static_cast<std::int64_t>(x));
    return double((word >> static_cast<unsigned>(n)) & 1U);
}

DeriveError derivedErrorOf(const mu::Parser::exception_type& e, const DerivedDefinition& definition) {
    std::string reason = e.GetMsg();
    // Its own place, counted in the rewritten expression, goes; ours is added.
    for (const char* place : {" found at expression position ", " found at position ", " at expression position ",
                              " at position "}) {
        // Longer phrases are tried first, since " at position " also matches inside " found at
        // position " and would leave "found" behind. The phrase is cut only when nothing but a
        // number follows it.
        const auto at = reason.rfind(place);
        if (at != std::string::npos &&
            reason.find_first_not_of("-0123456789.", at + std::strlen(place)) == std::string::npos) {
            reason.erase(at);
            break;
        }
    }
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
    // Generated names stand for the channels they replaced, quoted as typed.
    for (const DerivedInput& input : definition.inputs) {
        std::string quoted = "\"";
        for (char c : input.channel) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += '"';
        // The quoted form goes first, so that "_v0" in quotes does not end up with two pairs of
        // them.
        for (const std::string& generated : {"\"" + input.variable + "\"", input.variable}) {
            for (std::string::size_type at = 0; (at = reason.find(generated, at)) != std::string::npos;) {
                const std::size_t end = at + generated.size();
                // Skips a match inside a longer name, such as _v1 in _v10.
                if ((at > 0 && isNameChar(reason[at - 1])) || (end < reason.size() && isNameChar(reason[end]))) {
                    at = end;
                    continue;
                }
                reason.replace(at, generated.size(), quoted);
                // Steps past the inserted text; a channel that is itself called _v0 would
                // otherwise be found again without end.
                at += quoted.size();
            }
        }
    }
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = char(reason[0] - 'A' + 'a');
    // Without a position from muParser the error goes to the end of the expression, or to the last
    // ? when the else branch is missing.
    std::size_t pos = definition.expression.size();
    if (e.GetPos() >= 0) {
        pos = std::size_t(e.GetPos());
    } else if (e.GetCode() == mu::ecMISSING_ELSE_CLAUSE) {
        const auto q = definition.expression.rfind('?');
        if (q != std::string::npos) pos = q;
    }
    // muParser counts some positions past the token it means, up to one past the end.
    return definition.errorAt(reason, pos);
}

// muParser parses at the first Eval(), so most syntax errors appear there rather than in
// SetExpr().
void setDerivedExpression(mu::Parser& parser, const DerivedDefinition& definition) {
    try {
        parser.DefineFun("bit", derivedBit);
        parser.SetExpr(definition.expression);
    } catch (const mu::Parser::exception_type& e) {
        throw derivedErrorOf(e, definition);
    }
}

// Works in three steps: find the name and its =, rewrite EXPR from left to right, compile the
// result. For example p="Oil T"*2 gives the expression _v0*2 with origin 2, 2, 2, 9, 10, 11: the
// three bytes of _v0 point at the opening quote, and the last entry is the end of the text.
DerivedDefinition parseDerivedDefinition(const std::string& text) {
    DerivedDefinition d;
    d.text = text;

    // NAME=
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    std::size_t equals;
    if (i < text.size() && text[i] == '"') {
        std::size_t end = 0;
        d.name = quotedName(text, i, end, "name");
        while (end < text.size() && isSpace(text[end])) ++end;
        if (end >= text.size() || text[end] != '=')
            throw DeriveError("NAME=EXPR needs = after the name", text, charactersIn(text, end));
        equals = end;
    } else {
        // A bare name ends at the first =, so a name that contains one has to be quoted.
        equals = text.find('=');
        if (equals == std::string::npos)
            throw DeriveError("NAME=EXPR needs = after the name", text, charactersIn(text, text.size()));
        d.name = trimmed(text.substr(0, equals));
        if (d.name.empty()) throw DeriveError("the derived channel has no name before =", text, charactersIn(text, equals));
    }

    // EXPR, with each channel's name replaced by a generated variable.
    const auto emit = [&](const std::string& s, std::size_t from) {
        // expression and origin grow together, one entry per byte; errorAt() relies on this.
        for (char c : s) {
            d.expression += c;
            d.origin.push_back(from);
        }
    };
    const auto input = [&](const std::string& channel, std::size_t at) {
        for (const DerivedInput& known : d.inputs)
            if (known.channel == channel) return known.variable;
        // Numbered by order of first mention: the third distinct channel becomes _v2, and later
        // mentions reuse it.
        d.inputs.push_back({channel, "_v" + std::to_string(d.inputs.size()), at});
        return d.inputs.back().variable;
    };
    int depth = 0;
    i = equals + 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            std::size_t end = 0;
            const std::string name = quotedName(text, i, end, "channel name");
            emit(input(name, i), i);
            i = end;
        } else if (isDigit(c) || (c == '.' && i + 1 < text.size() && isDigit(text[i + 1]))) {
            // A number is taken whole, so the e of 1e5 is not mistaken for a channel.
            std::size_t e = i;
            while (e < text.size() && (isDigit(text[e]) || text[e] == '.')) ++e;
            if (e < text.size() && (text[e] == 'e' || text[e] == 'E')) {
                std::size_t x = e + 1;
                if (x < text.size() && (text[x] == '+' || text[x] == '-')) ++x;
                // The exponent counts only when it has digits: 2e-3 is one number, while in 2e the
                // e is left to be read as a name.
                if (x < text.size() && isDigit(text[x])) {
                    e = x;
                    while (e < text.size() && isDigit(text[e])) ++e;
                }
            }
            for (std::size_t k = i; k < e; ++k) emit(std::string(1, text[k]), k);
            i = e;
        } else if (isNameStart(c)) {
            std::size_t e = i;
            while (e < text.size() && isNameChar(text[e])) ++e;
            const std::string word = text.substr(i, e - i);
            std::size_t next = e;
            while (next < text.size() && isSpace(text[next])) ++next;
            // A parenthesis after the word, even past spaces, makes it a function; a bare max
            // without one is a channel called max.
            const bool function = next < text.size() && text[next] == '(';
            if (function || word == "_pi" || word == "_e") {
                for (std::size_t k = i; k < e; ++k) emit(std::string(1, text[k]), k);
            } else {
                emit(input(word, i), i);
            }
            i = e;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            // Tested ahead of the general refusal below, whose message would quote a single byte
            // of a longer character.
            throw d.errorAtByte("a channel name with characters other than letters, digits and _ goes between double quotes",
                                i);
        } else if ((c == '=' || c == '<' || c == '>' || c == '!') && i + 1 < text.size() && text[i + 1] == '=') {
            emit(text.substr(i, 2), i);
            // emit() gave both bytes the offset of the first; the second gets its own.
            d.origin.back() = i + 1;
            i += 2;
        } else if (c == '=') {
            // muParser would read a single = as an assignment to the input's variable.
            throw d.errorAtByte("= assigns nothing here; compare with ==", i);
        } else if (!std::strchr(" \t\r\n+-*/^(),<>?:&|", c)) {
            throw d.errorAtByte(std::string("unexpected \"") + c + "\" (a channel name with characters other than letters, digits and _ goes between double quotes)", i);
        } else {
            if (c == '(') ++depth;
            if (c == ')') --depth;
            // muParser accepts several expressions split by commas and Eval() returns the last, so
            // the earlier ones would be dropped silently.
            if (c == ',' && depth == 0) throw d.errorAtByte("one expression only: this comma is outside any function's ( )", i);
            emit(std::string(1, c), i);
            ++i;
        }
    }
    // Needed before anything below can fail, because errorAt() reads this entry for errors at the
    // end.
    d.origin.push_back(text.size());
    if (trimmed(d.expression).empty()) throw d.errorAtByte("the expression after = is empty", text.size());
    // Refuses constant expressions too, such as 2*_pi.
    if (d.inputs.empty()) throw d.errorAtByte("the expression names no channel", equals + 1);

    // Compiled once with every input at zero: what muParser refuses is refused now.
    mu::Parser parser;
    // Sized once and never resized, as the parser keeps pointers to these elements.
    std::vector<double> zeros(d.inputs.size(), 0.0);
    try {
        for (std::size_t k = 0; k < d.inputs.size(); ++k) parser.DefineVar(d.inputs[k].variable, &zeros[k]);
    } catch (const mu::Parser::exception_type& e) {
        throw derivedErrorOf(e, d);
    }
    setDerivedExpression(parser, d);
    try {
        // The result is dropped; the call is made for the parse it triggers.
        parser.Eval();
    } catch (const mu::Parser::exception_type& e) {
        throw derivedErrorOf(e, d);
    }
    return d;
}

const char* derivedExpressionHelp() {
    return "arithmetic + - * / ^, comparisons == != < > <= >= (1 or 0), && ||, c ? a : b,\n"
           "abs sqrt exp ln log10 log2 sin cos tan asin acos atan sinh cosh tanh sign rint,\n"
           "min(a, b, ...) max(...) sum(...) avg(...), bit(x, n) (bit n of x's integer part), _pi _e";
}
