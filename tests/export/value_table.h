// Tables for the writers' tests, given value by value as the table's own addValue takes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "table/sample_table.h"

struct Value {
    std::uint32_t seconds;
    std::uint32_t nanoseconds;
    std::string channel;
    float value;
};

inline SampleTable tableOf(const std::vector<Value>& values) {
    SampleTable table;
    for (const Value& v : values) table.addValue(v.seconds, v.nanoseconds, v.channel, v.value);
    table.finish();
    return table;
}
