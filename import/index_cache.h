// The index cache folder: for each recording too large to hold, one file with what opening it
// again needs (its contents, its columns, the reader's check and the index). A cache file is only
// ever a shortcut: one that is damaged, cut short, of another program version or of another file
// is passed over, and the recording is indexed again and cached anew. The folder is kept under a
// size limit, the files used longest ago going first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "import/recording.h"

class RecordingIndex;

// What identifies the recording at path, in byte form: its path, size, modification time, device
// and inode, and a hash of its first and last megabyte (where HDF5 keeps its superblock and, most
// often, the metadata written last). Empty when the file cannot be read.
std::string recordingKey(const std::string& path);

// The cache file of the recording at path in folder (named by a hash of the path).
std::string indexCacheFile(const std::string& folder, const std::string& path);

using CacheFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// What a cache file holds before the index.
struct CachedHead {
    RecordingContents contents;
    std::vector<std::string> columns;
    std::string check;  // what the reader's pass over the records found
};

// The cache file at file, when it is a regular file (links are not followed), whole (its checksum
// is checked before anything in it is used), written by this program version and made of the
// recording key identifies: its head, and the file placed at the index for RecordingIndex::read.
// The file is marked as used. Null otherwise.
CacheFile openIndexCache(const std::string& file, const std::string& key, CachedHead& head);

// Writes the cache file at file (replacing whatever is there), then keeps the folder under its
// limit and removes temporaries left behind long ago. Any failure leaves no file behind.
void writeIndexCache(const std::string& file, const std::string& key, const RecordingContents& contents,
                     const RecordingIndex& index, const std::string& check);

// The folder's size limit: min(2 GiB, 5 % of its file system's size) unless set here (0 sets
// that default again).
void setIndexCacheLimit(std::uint64_t bytes);

// For tests: called while a cache file is being written, before it has a name in the folder.
void setIndexCacheWriting(std::function<void()> writing);

// For tests that damage a cache file on purpose: its checksum made again over what it now holds,
// so that what is checked next is the damage itself. False when the file cannot be rewritten.
bool resealIndexCache(const std::string& file);
