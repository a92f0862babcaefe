// A new file that has no name until it is complete: created in its folder with O_TMPFILE, written
// through its descriptor and then linked into place, so that a run that dies early leaves nothing
// behind. Where the file system (or a missing /proc) does not allow that, a hidden file beside the
// final name (".NAME.orvik-XXXXXXXX") stands in for it; such a name is removed when SIGINT, SIGTERM
// or SIGHUP ends the program (see interrupt_cleanup.h). Setting ORVIK_NO_UNNAMED_FILES=1 in the
// environment asks for the hidden file everywhere.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

class RemovedOnInterrupt;

class UnnamedFile {
public:
    // Creates the file in folder with mode (less the umask); name is the name it is meant to get,
    // for the hidden name. Throws OrvikError ("cannot open for writing: REASON").
    UnnamedFile(const std::string& folder, const std::string& name, mode_t mode = 0666);
    // Closes the descriptor and removes whatever hidden name the file still has.
    ~UnnamedFile();
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;

    // The descriptor to write through; -1 once closed.
    int fd() const { return fd_; }

    // Gives the file its hidden name beside the final one, if it has no name yet, and closes the
    // descriptor: nothing is held open until it is placed. Returns what failed (the close's own
    // error included), empty when nothing did.
    std::string close();

    // Puts the file at folder/name: linkInto only where nothing has that name (an existing one is
    // an error), replace atomically replacing what is there. Throws OrvikError ("cannot save:
    // REASON"); the file keeps its hidden name (or none) then, for another try or the destructor.
    void linkInto(const std::string& name);
    void replace(const std::string& name);

    // The file's hidden name; empty while it has none.
    const std::string& hiddenPath() const { return hidden_; }

private:
    void nameHidden();
    std::string folder_;
    std::string name_;
    int fd_ = -1;
    std::string hidden_;
    std::unique_ptr<RemovedOnInterrupt> removal_;
};
