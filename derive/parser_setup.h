// The muParser functions a derived channel may call beyond muParser's own, and the one place
// that makes a parser for a rewritten expression.
#pragma once

#include <muParser.h>

#include <string>

#include "derive/derived_expression.h"

// bit(x, n): bit n (0 the lowest) of x's integer part as two's complement; NaN when x is not
// finite or its integer part is beyond 64 bits, or n is not a whole number from 0 to 63.
double derivedBit(double x, double n);

// Gives parser our functions and the expression of definition. Throws DeriveError for what muParser
// refuses, placed in the definition's text.
void setDerivedExpression(mu::Parser& parser, const DerivedDefinition& definition);

// muParser's error as ours, placed in the definition's text.
DeriveError derivedErrorOf(const mu::Parser::exception_type& e, const DerivedDefinition& definition);
