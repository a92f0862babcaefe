/*
 * Turns a recording into a flat run of bytes and back, to pass it between processes. The contents
 * go first, field by field with a 64-bit count before each list, then the table through
 * TableImage. No tags or field names are written, so writer and reader agree by order and width
 * alone: a field added, moved or resized in writeContents needs the same change in readContents.
 * The put and get helpers come in pairs under the same rule.
 */
#include "import/recording_image.h"

namespace {

void putStrings(const std::vector<std::string>& list, ByteWriter& out) {
    out.put<std::uint64_t>(list.size());
    for (const std::string& s : list) out.putString(s);
}

std::vector<std::string> getStrings(ByteReader& in) {
    std::vector<std::string> list(in.count(sizeof(std::uint64_t)));
    for (std::string& s : list) s = in.getString();
    return list;
}

// A flag byte comes first, 1 when an error follows it and 0 when nothing does.
void putOptionalError(const std::optional<OrvikError>& error, ByteWriter& out) {
    out.put<std::uint8_t>(error ? 1 : 0);
    if (error) writeError(*error, out);
}

std::optional<OrvikError> getOptionalError(ByteReader& in) {
    if (in.get<std::uint8_t>() == 0) return std::nullopt;
    return readError(in);
}

// put takes its width from the argument, so both fields have to stay 32 bits wide to match the
// reads in getRow.
void putRow(const SampleRow& row, ByteWriter& out) {
    out.put(row.seconds);
    out.put(row.nanoseconds);
}

SampleRow getRow(ByteReader& in) {
    SampleRow row;
    row.seconds = in.get<std::uint32_t>();
    row.nanoseconds = in.get<std::uint32_t>();
    return row;
}

}  // namespace

void writeError(const OrvikError& error, ByteWriter& out) {
    out.putString(error.reason());
    out.putString(error.file());
    out.putString(error.objectPath());
}

OrvikError readError(ByteReader& in) {
    // Read into named variables one by one: as arguments of a single call the three reads could
    // run in any order, and the reason could end up as the path.
    std::string reason = in.getString();
    std::string file = in.getString();
    std::string path = in.getString();
    return OrvikError(reason, std::move(file), std::move(path));
}

void writeContents(const RecordingContents& recording, ByteWriter& out) {
    putStrings(recording.topLevelGroups, out);
    out.put<std::uint64_t>(recording.groupChannelLists.size());
    for (const auto& list : recording.groupChannelLists) putStrings(list, out);
    out.put<std::uint64_t>(recording.channelSummaries.size());
    for (const ChannelSummary& s : recording.channelSummaries) {
        out.putString(s.path);
        out.putString(s.channelName);
        out.put(s.sampleRate);
        // Flags are written as one byte each, whatever size bool has, and come back through a
        // comparison with 0.
        out.put<std::uint8_t>(s.rateFromAttribute);
        out.put(s.records);
        out.put(s.samples);
        putRow(s.first, out);
        putRow(s.last, out);
        out.put(s.largestGap);
        out.put<std::uint8_t>(s.recordsInTimeOrder);
        out.put(s.coldJunctionReadings);
    }
    out.put<std::uint64_t>(recording.attributes.size());
    for (const GroupAttributes& group : recording.attributes) {
        out.putString(group.path);
        putOptionalError(group.listError, out);
        out.put<std::uint64_t>(group.attributes.size());
        for (const AttributeText& attribute : group.attributes) {
            out.putString(attribute.name);
            out.putString(attribute.text);
            putOptionalError(attribute.error, out);
        }
    }
}

void writeRecordingImage(const Recording& recording, ByteWriter& out, ChunkPlacement& placement) {
    writeContents(recording, out);
    TableImage::write(recording.table, out, placement);
}

void readContents(ByteReader& in, RecordingContents& recording) {
    recording.topLevelGroups = getStrings(in);
    // The outer list gets its size first, then each inner list reads its own count: two groups
    // with 3 and 1 channels give the counts 2, 3 and 1.
    recording.groupChannelLists.resize(in.count(sizeof(std::uint64_t)));
    for (auto& list : recording.groupChannelLists) list = getStrings(in);
    recording.channelSummaries.resize(in.count(2 * sizeof(std::uint64_t)));
    for (ChannelSummary& s : recording.channelSummaries) {
        s.path = in.getString();
        s.channelName = in.getString();
        s.sampleRate = in.get<double>();
        s.rateFromAttribute = in.get<std::uint8_t>() != 0;
        s.records = in.get<std::uint64_t>();
        s.samples = in.get<std::uint64_t>();
        s.first = getRow(in);
        s.last = getRow(in);
        s.largestGap = in.get<double>();
        s.recordsInTimeOrder = in.get<std::uint8_t>() != 0;
        s.coldJunctionReadings = in.get<std::uint64_t>();
    }
    recording.attributes.resize(in.count(sizeof(std::uint64_t)));
    for (GroupAttributes& group : recording.attributes) {
        group.path = in.getString();
        group.listError = getOptionalError(in);
        group.attributes.resize(in.count(2 * sizeof(std::uint64_t)));
        for (AttributeText& attribute : group.attributes) {
            attribute.name = in.getString();
            attribute.text = in.getString();
            attribute.error = getOptionalError(in);
        }
    }
}

Recording readRecordingImage(ByteReader& in, const MappedMemory& memory) {
    Recording recording;
    readContents(in, recording);
    recording.table = TableImage::read(in, memory);
    // The table is the image's last part, so bytes left over mean that the two sides disagree on
    // the layout, and the image is refused.
    if (!in.atEnd()) ByteReader::malformed();
    return recording;
}
