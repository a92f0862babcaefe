// Definitions as users type them: names of every kind, and each error at the place it concerns.
#include <gtest/gtest.h>

#include "derive/derived_expression.h"
#include "derive/parser_setup.h"

#include <cmath>

namespace {

// Parses definitions of the form name = expression and checks both outcomes. Malformed texts come
// from a table: each must make parseDerivedDefinition throw a DeriveError whose position, reason,
// kept text, caret line and message agree with its row. Well-formed texts are checked for the name
// and the input channels found, and derivedBit is called directly with numbers. Positions count
// characters rather than bytes, from 0 in the error object and from 1 in its message.
struct ErrorCase {
    const char* name;
    const char* text;
    std::size_t position;  // in characters from 0
    const char* reason;    // a part of it
};

// gtest finds this by argument-dependent lookup and prints the case's name; otherwise a failure
// would show the struct as raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class DerivedDefinitionErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DerivedDefinitionErrors, NameTheirPlace) {
    const ErrorCase& c = GetParam();
    try {
        parseDerivedDefinition(c.text);
        FAIL() << c.text << " was taken";
    } catch (const DeriveError& e) {
        EXPECT_EQ(e.position(), c.position) << e.what();
        EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
        EXPECT_EQ(e.definition(), c.text);
        // The caret stands under that character.
        const std::string d = e.describe();
        // The last line must be an indent of two, one space per character before the position,
        // then the caret: position 4 gives six spaces and ^.
        EXPECT_EQ(d.substr(d.rfind('\n') + 1), "  " + std::string(c.position, ' ') + "^") << d;
        EXPECT_NE(std::string(e.what()).find("at position " + std::to_string(c.position + 1)), std::string::npos);
    }
}

// In position_counts_characters the text has 10 characters but 13 bytes, as its three non-ASCII
// characters take two bytes each; the error at its end must say 10. Reasons are matched as
// substrings, so "nexpected end" fits with a capital or a small u.
INSTANTIATE_TEST_SUITE_P(
    Table, DerivedDefinitionErrors,
    ::testing::Values(
        ErrorCase{"no_equals", "d a+b", 5, "needs ="},
        ErrorCase{"no_name", " =a+b", 1, "no name"},
        ErrorCase{"empty_expression", "d=  ", 4, "empty"},
        ErrorCase{"no_channel", "d=1+2", 2, "names no channel"},
        ErrorCase{"trailing_operator", "d=a +", 5, "nexpected end"},
        ErrorCase{"unknown_function", "d=foo(a)", 2, "foo"},
        ErrorCase{"two_names_in_a_row", "d=\"1!a\" \"2 b\"", 8, "variable \"2 b\""},
        ErrorCase{"name_after_value", "d=2 \"1!a\"", 4, "\"1!a\""},
        ErrorCase{"open_parenthesis", "d=(a+b", 6, "parenthes"},
        ErrorCase{"unclosed_quote", "d=a+\"1!x", 4, "no closing"},
        ErrorCase{"empty_quoted_name", "d=a+\"\"", 4, "empty"},
        ErrorCase{"non_ascii_bare", "d=a+Temp\xC2\xB0", 8, "double quotes"},
        ErrorCase{"position_counts_characters", "\xC3\xA9t\xC3\xA9=\"\xC2\xB0\" + ", 10, "nexpected end"},
        ErrorCase{"bare_name_with_bang", "d=1!ch1 + 2", 3, "unexpected \"!\""},
        ErrorCase{"assignment", "d=a=1", 3, "=="},
        ErrorCase{"assignment_plus", "d=a+=1", 4, "=="},
        ErrorCase{"top_level_comma", "d=a,b", 3, "one expression"},
        ErrorCase{"too_many_arguments", "d=sin(a,b)", 9, "sin"},
        ErrorCase{"missing_else", "d=a>0 ? 1", 6, "else"},
        ErrorCase{"quoted_name_unclosed", "\"x=a", 0, "no closing"},
        ErrorCase{"quoted_name_without_equals", "\"x\" a", 4, "needs ="}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Channel names with !, spaces, quotes and non-ASCII, quoted or bare, each once whatever how often
// it is named, and the derived channel's own name quoted or bare.
TEST(DerivedDefinition, NamesOfEveryKind) {
    // "1!ch 1" occurs twice but gives one input, and a doubled quote inside a quoted name stands
    // for one. The count of four also shows that sin, _pi, _e and 1e-3 are not taken for channels.
    const DerivedDefinition d = parseDerivedDefinition(
        " Δ T (K) = \"1!ch 1\" - \"Temp °C\" + ch_2 * \"1!ch 1\" + \"say \"\"hi\"\"\" + sin(_pi) + 1e-3 + _e");
    EXPECT_EQ(d.name, "Δ T (K)");
    ASSERT_EQ(d.inputs.size(), 4U);
    EXPECT_EQ(d.inputs[0].channel, "1!ch 1");
    EXPECT_EQ(d.inputs[1].channel, "Temp °C");
    EXPECT_EQ(d.inputs[2].channel, "ch_2");
    EXPECT_EQ(d.inputs[3].channel, "say \"hi\"");
    // The field at is a byte offset into text, pointing at the opening quote: the quoted name is
    // 10 bytes long because the degree sign takes two.
    EXPECT_EQ(d.text.substr(d.inputs[1].at, 10), "\"Temp °C\"");

    // An = inside the quotes belongs to the name; the one after the closing quote ends it.
    const DerivedDefinition quoted = parseDerivedDefinition("\"a=b\" = max(\"x\", y, 2)");
    EXPECT_EQ(quoted.name, "a=b");
    ASSERT_EQ(quoted.inputs.size(), 2U);
    EXPECT_EQ(quoted.inputs[1].channel, "y");
    // Comparisons are not assignments.
    EXPECT_NO_THROW(parseDerivedDefinition("c = a == b || a != b || a <= b || a >= b"));
}

TEST(DerivedBit, OfTheIntegerPartAsTwosComplement) {
    EXPECT_EQ(derivedBit(5, 0), 1);
    EXPECT_EQ(derivedBit(5, 1), 0);
    // The fraction is dropped, not rounded: 5.9 becomes 5, binary 101, so bit 2 is set.
    EXPECT_EQ(derivedBit(5.9, 2), 1);
    EXPECT_EQ(derivedBit(-1, 63), 1);
    EXPECT_EQ(derivedBit(-2, 0), 0);
    // 2^62 still fits a signed 64-bit integer; 2^63 below does not, and gives NaN.
    EXPECT_EQ(derivedBit(std::ldexp(1.0, 62), 62), 1);
    // NaN answers a value that is not finite or out of range, and a bit number that is fractional,
    // NaN or outside 0 to 63.
    for (const auto& [x, n] : {std::pair<double, double>{NAN, 0}, {INFINITY, 0}, {1, 64}, {1, -1}, {1, 0.5},
                               {std::ldexp(1.0, 63), 0}, {1, NAN}})
        EXPECT_TRUE(std::isnan(derivedBit(x, n))) << x << " " << n;
}

}  // namespace
