#pragma once

#include <JuceHeader.h>

#include <optional>
#include <sys/types.h>

namespace Render
{
// Where an existing file lives on disk, whatever path names it (symbolic links, hard links, "..").
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

// The identity of the file a path names, links followed; none when nothing is there.
std::optional<FileIdentity> identityOf(const juce::File& file);

// The identity of the file standard output writes to, if it is one.
std::optional<FileIdentity> identityOfStandardOutput();

// Where an output goes: a file, or standard output.
struct OutputTarget
{
    juce::File file;
    bool standardOutput = false;

    juce::String describe() const { return standardOutput ? juce::String("standard output") : file.getFullPathName(); }
};

// The file an output path really writes: a symbolic link is followed to its target, so the link survives and
// the new file replaces the one it points to. Refuses a folder, a device or pipe, a missing folder, a broken link,
// and an existing read-only file unless replaceReadOnly.
juce::File resolveOutputFile(const juce::File& requested, bool replaceReadOnly);

// From now on SIGINT, SIGTERM and SIGHUP (those not ignored when the program started) remove the temporary file
// of every unfinished output and then end the program by that same signal. The signals are blocked and taken by
// a thread of their own, so call this first in main(), before any other thread starts and inherits the mask.
// SIGPIPE is ignored: a closed standard output becomes a write error instead of a silent death.
void watchInterruptions();

// An output being written: a new hidden file in the target's folder (for standard output, in the temporary
// folder), which commit() renames over the target in one step, so the target is always either untouched or
// complete. If the object goes before commit() (a failure) or the program is interrupted, the file is removed.
class TemporaryOutput
{
public:
    explicit TemporaryOutput(const OutputTarget& target);
    ~TemporaryOutput();

    const juce::File& getFile() const { return file; }

    // Renames the finished file over the target, or copies it to standard output and removes it.
    void commit();

private:
    void removeFile();

    const OutputTarget target;
    juce::File file;
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE(TemporaryOutput)
};
} // namespace Render
