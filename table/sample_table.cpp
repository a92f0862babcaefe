#include "table/sample_table.h"

struct SampleTable::Channel {};
struct SampleTable::Timebase {};

SampleTable::SampleTable() = default;
SampleTable::~SampleTable() = default;
SampleTable::SampleTable(SampleTable&&) noexcept = default;
SampleTable& SampleTable::operator=(SampleTable&&) noexcept = default;
void SampleTable::addValue(std::uint32_t, std::uint32_t, const std::string&, float) {}
void SampleTable::addFloatSamples(std::uint32_t, std::uint32_t, const std::string&, double, const float*, std::int32_t) {}
void SampleTable::addScaledIntSamples(std::uint32_t, std::uint32_t, const std::string&, double, std::int32_t, const std::int32_t*, std::int32_t) {}
void SampleTable::clear() {}
void SampleTable::finish(const Progress&) {}
bool SampleTable::hasValue(std::size_t, std::size_t) const { return false; }
float SampleTable::value(std::size_t, std::size_t) const { return 0; }
std::size_t SampleTable::valueCount(std::size_t) const { return 0; }
void SampleTable::forEachInColumn(std::size_t, const std::function<void(std::size_t, float)>&) const {}
std::size_t SampleTable::memoryBytes() const { return 0; }
