// orvik-fuzz-seeds DIR: writes the fuzzers' starting inputs. DIR/import gets small recordings of
// every kind orvik-synth writes plus odd and broken layouts from the fixture writer (the bad files
// of the reader tests among them); DIR/structure gets byte strings for the structure-aware mode.
#include <H5Cpp.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/fixture_writer.h"
#include "tools/synthetic_recording.h"

namespace {

using fixture::Block;
using fixture::Fixture;
using recwriter::SampleType;
using recwriter::TimeStamp;

// Every kind starts from the same defaults and its set function then overrides some of them, so a
// new kind states only its difference. The late-start kind begins at second 4294967000, 295 short
// of the largest 32-bit count 4294967295, and one picosecond before the next full second.
void synthetic(const std::string& dir) {
    struct Kind {
        const char* name;
        std::function<void(recwriter::SynthOptions&)> set;
    };
    const std::vector<Kind> kinds = {
        {"float-aligned", [](auto&) {}},
        {"int32-aligned", [](auto& o) { o.sampleType = SampleType::Int32; }},
        {"float-interleaved", [](auto& o) { o.interleaved = true; }},
        {"int32-interleaved-dio", [](auto& o) {
             o.sampleType = SampleType::Int32;
             o.interleaved = true;
             o.cards = recwriter::standardCards(2, 1, true);
         }},
        {"no-cjc", [](auto& o) { o.coldJunction = false; }},
        {"one-card", [](auto& o) { o.cards = recwriter::standardCards(1, 3, false); }},
        {"slow-rate", [](auto& o) { o.rate = 0.5; }},
        {"late-start", [](auto& o) { o.start = TimeStamp::at(4294967000U, 999999999999ULL); }},
    };
    for (const Kind& k : kinds) {
        recwriter::SynthOptions o;
        // The kind's name becomes part of the file name, so it must be unique and fit in a path.
        o.path = dir + "/synth-" + k.name + ".h5";
        o.cards = recwriter::standardCards(2, 2, false);
        o.samplesPerRecord = 8;
        o.samplesPerChannel = 24;
        // Runs after the defaults, because kinds such as one-card replace o.cards; called earlier,
        // their choice would be overwritten.
        k.set(o);
        recwriter::writeSyntheticRecording(o);
    }
}

Block block(std::uint32_t seconds, std::vector<double> samples) { return {TimeStamp::at(seconds, 0), samples}; }

// An ordinary channel with one record of one sample, for files whose oddity lies beside or below
// it.
void usual(Fixture& f, const std::string& ch) { f.channel(ch, 10.0).samples(ch, SampleType::Float32, {block(1, {1})}); }

// Returns a builder to be run later. The closure copies the pointer data, not the bytes behind it,
// so those bytes must stay alive until the builder has run.
std::function<void(Fixture&)> rate(const H5::DataType& type, const H5::DataSpace& space, const void* data) {
    return [=](Fixture& f) {
        // No rate is passed to channel here, unlike in the other builders; the attribute under
        // test takes its place.
        f.channel("G/a").attribute("G/a", "Sample Rate", type, space, data);
        f.samples("G/a", SampleType::Float32, {block(1, {1})});
    };
}

// Each entry pairs a file name with a builder. Nothing is written until the loop at the end hands
// every builder a Fixture of its own.
void fixtures(const std::string& dir) {
    static const double zero = 0, inf = std::numeric_limits<double>::infinity(), two[2] = {100, 200};
    // Three digits and a NUL make four bytes, the length rate-string gives to fixedString.
    static const char text[4] = {'1', '0', '0', 0};
    const std::vector<std::pair<const char*, std::function<void(Fixture&)>>> files = {
        {"two-cards", [](Fixture& f) { usual(f, "Card 1/ch1"); usual(f, "Card 2/ch1"); }},
        {"int-and-dio", [](Fixture& f) {
             // Both channels get the same two integers, plus and minus 2^23, so they differ in
             // their names only.
             f.channel("Slot DIO/in1", 10.0).samples("Slot DIO/in1", SampleType::Int32, {block(1, {8388608, -8388608})});
             f.channel("Card 1/ch1", 10.0).samples("Card 1/ch1", SampleType::Int32, {block(1, {8388608, -8388608})});
         }},
        {"cold-junction", [](Fixture& f) {
             // Only readings and a context record are added here, no samples, so the channel has
             // cold-junction data alone.
             f.channel("G/ch1", 10.0).coldJunction("G/ch1", {{TimeStamp::at(5, 0), 21.5F}, {TimeStamp::at(6, 0), 22.0F}});
             f.context("G/ch1", {{TimeStamp::at(50, 0), 0x01000000U, {0x41200000U, 0}}}, {}, "SYNC_INFO");
         }},
        {"two-dimensional", [](Fixture& f) {
             // The shape 2 x 3 multiplies out to the six samples of the single block.
             f.channel("G/a", 1.0).samples("G/a", SampleType::Float32, {block(0, {1, 2, 3, 4, 5, 6})}, {2, 3});
         }},
        {"converted-types", [](Fixture& f) {
             // Matching by position or by fixed width fails here: an extra member comes first, the
             // samples are big-endian doubles under a FLOAT32 dataset name, the times are 64 bits
             // wide, and the two picosecond halves stand on either side of the seconds.
             const H5::CompType type = fixture::compoundType({
                 {"Extra", H5::PredType::STD_I16LE},
                 {"Samples", fixture::arrayType(H5::PredType::IEEE_F64BE, {3})},
                 {"TimePicosecondsLower", H5::PredType::STD_U64BE},
                 {"TimeSeconds", H5::PredType::STD_I64BE},
                 {"TimePicosecondsUpper", H5::PredType::STD_U64BE},
             });
             fixture::Records records(type, 4);
             // The records start at 0.5, 10.5, 20.5 and 30.5 s. Three samples at 2 per second last
             // 1.5 s, so there is a gap after each record but the last.
             for (std::size_t r = 0; r < 4; ++r) records.setTime(r, TimeStamp::at(std::uint32_t(10 * r), 500000000000ULL));
             f.channel("G/a", 2.0).dataset("G/a/IF_MEAS_FLOAT32", records, fixture::simpleSpace({2, 2}));
         }},
        {"scalar-dataset", [](Fixture& f) {
             fixture::Records one(fixture::sampleRecordType(SampleType::Float32, {2}), 1);
             // A scalar dataspace holds exactly one element, hence the single record.
             one.setTime(0, TimeStamp::at(5000, 0));
             f.channel("G/b", 1.0).dataset("G/b/IF_MEAS_FLOAT32", one, fixture::scalarSpace());
         }},
        {"huge-picoseconds", [](Fixture& f) {
             TimeStamp t;
             // Joined into one 64-bit number, the two halves give 2^64 - 1 picoseconds, about 18.4
             // million seconds, so carrying them into the seconds, already at the 32-bit maximum,
             // overflows that field.
             t.seconds = 4294967295U;
             t.picosecondsUpper = 0xFFFFFFFFU;
             t.picosecondsLower = 0xFFFFFFFFU;
             f.channel("G/a", 10.0).samples("G/a", SampleType::Float32, {{t, {1, 2}}});
             f.coldJunction("G/a", {{t, 2.0F}});
         }},
        {"not-a-group", [](Fixture& f) {
             usual(f, "G/a");
             const std::int32_t v = 1;
             // Puts a dataset where a channel group would stand, next to an ordinary channel.
             f.dataset("G/b", H5::PredType::NATIVE_INT32, fixture::scalarSpace(), &v);
         }},
        {"not-a-dataset", [](Fixture& f) { usual(f, "G/a"); f.group("G/a/sub"); }},
        {"not-compound", [](Fixture& f) {
             const std::int32_t v = 1;
             // Uses the sample dataset's name for a plain integer, so the name alone does not
             // prove a record type.
             f.channel("G/a", 10.0).dataset("G/a/IF_MEAS_FLOAT32", H5::PredType::NATIVE_INT32, fixture::scalarSpace(), &v);
         }},
        {"samples-not-array", [](Fixture& f) {
             // Samples is a single float instead of an array, and both picosecond members are
             // absent.
             const H5::CompType type = fixture::compoundType({{"TimeSeconds", H5::PredType::STD_U32LE},
                                                              {"Samples", H5::PredType::IEEE_F32LE}});
             f.channel("G/a", 10.0).dataset("G/a/IF_MEAS_FLOAT32", fixture::Records(type, 1));
         }},
        {"growing-chunked", [](Fixture& f) {
             H5::Group channel = f.channel("G/a", 100.0).file().openGroup("/G/a");
             recwriter::SampleWriter writer(channel, SampleType::Int32, {4}, recwriter::DatasetLayout::growing(3));
             const std::int32_t samples[4] = {1, -1, 1 << 24, -(1 << 30)};
             // Seven is no multiple of the 3 given to the layout (3 + 3 + 1), so the writer has to
             // finish on a remainder.
             for (std::uint32_t r = 0; r < 7; ++r) writer.append(TimeStamp::at(r, 0), samples);
             writer.finish();
         }},
        {"rate-string", rate(fixture::fixedString(4), fixture::scalarSpace(), text)},
        {"rate-two-values", rate(H5::PredType::NATIVE_DOUBLE, fixture::simpleSpace({2}), two)},
        {"rate-zero", rate(H5::PredType::NATIVE_DOUBLE, fixture::scalarSpace(), &zero)},
        {"rate-infinite", rate(H5::PredType::NATIVE_DOUBLE, fixture::scalarSpace(), &inf)},
        {"rate-null", rate(H5::PredType::NATIVE_DOUBLE, fixture::nullSpace(), nullptr)},
        {"dangling-link", [](Fixture& f) { usual(f, "G/a"); f.softLink("G/a/lost", "/nowhere"); }},
        {"external-link", [](Fixture& f) { usual(f, "G/a"); f.externalLink("G/ext", "other.h5", "/G/a"); }},
        {"hard-link-loop", [](Fixture& f) { usual(f, "G/a"); f.hardLink("G/a/loop", "/G"); }},
        {"absurd-record-count", [](Fixture& f) {
             // Claims 2^40 records but writes none. HDF5 allocates the chunks of such a dataset as
             // they are written, so the file stays small while its extent is huge.
             const hsize_t dims[1] = {hsize_t(1) << 40};
             const hsize_t chunk[1] = {16};
             H5::DSetCreatPropList props;
             props.setChunk(1, chunk);
             // Creates the group that the next statement opens.
             f.channel("G/a", 10.0);
             f.file().openGroup("/G/a").createDataSet("IF_MEAS_FLOAT32", fixture::sampleRecordType(SampleType::Float32, {4}),
                                                      H5::DataSpace(1, dims), props);
         }},
    };
    for (const auto& [name, build] : files) {
        // A fresh Fixture per entry keeps the files independent; it is closed before the next one
        // is begun.
        Fixture f(dir + "/fixture-" + name + ".h5");
        build(f);
        f.close();
    }
}

// Byte strings for the structure-aware mode, from a fixed pseudo-random stream.
void structureSeeds(const std::string& dir) {
    // A constant start makes each run produce the same bytes.
    std::uint64_t state = 0x5EED;
    auto next = [&state] {
        // Only this addition changes the state; the mixing below works on the copy z.
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    };
    // The sizes run from 32 to 32 + 24 * 31 = 776 bytes. One stream feeds all the files in turn,
    // so changing a size also changes the contents of every later file.
    for (int k = 0; k < 32; ++k) {
        std::string bytes(static_cast<std::size_t>(32 + 24 * k), '\0');
        for (char& c : bytes) c = static_cast<char>(next());
        // Binary mode keeps newline bytes from being translated on platforms that do so.
        std::ofstream(dir + "/random-" + std::to_string(k), std::ios::binary) << bytes;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Exit status 2 means wrong usage, 1 a failure while writing, 0 success.
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvik-fuzz-seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    try {
        // The writers below expect their directories to exist; missing parents are created too,
        // and existing directories are no error.
        std::filesystem::create_directories(dir + "/import");
        std::filesystem::create_directories(dir + "/structure");
        synthetic(dir + "/import");
        fixtures(dir + "/import");
        structureSeeds(dir + "/structure");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvik-fuzz-seeds: %s\n", e.what());
        return 1;
    } catch (const H5::Exception& e) {
        // H5::Exception does not derive from std::exception, so it needs a handler of its own.
        std::fprintf(stderr, "orvik-fuzz-seeds: %s\n", e.getCDetailMsg());
        return 1;
    }
    return 0;
}
