#include "OutputFiles.h"

#include "Failure.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace Render
{
namespace
{
constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kNameAttempts = 100;

// The temporary files of unfinished outputs. The interruption thread takes the lock and keeps it until the program
// ends, so no output is created or completed once it has started removing them. Never destroyed: a signal may
// arrive while the program's static objects are being torn down.
struct Unfinished
{
    std::mutex lock;
    std::set<std::string> files;
};

Unfinished& unfinished()
{
    static auto* const state = new Unfinished;
    return *state;
}

sigset_t watchedSignals;

juce::String errorText(int error)
{
    return juce::String(std::error_code(error, std::generic_category()).message());
}

juce::String realPath(const juce::File& file)
{
    char* resolved = ::realpath(file.getFullPathName().toRawUTF8(), nullptr);
    if (resolved == nullptr)
        return {};
    const juce::String path = juce::CharPointer_UTF8(resolved);
    std::free(resolved);
    return path;
}

[[noreturn]] void removeUnfinishedAndEnd()
{
    int signalNumber = 0;
    while (sigwait(&watchedSignals, &signalNumber) != 0)
    {
    }

    auto& state = unfinished();
    state.lock.lock(); // never released: the program ends below
    for (const auto& path : state.files)
        ::unlink(path.c_str());

    // End the way the signal would have ended us, so a calling shell or script sees which one it was.
    std::signal(signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signalNumber);
    std::_Exit(128 + signalNumber);
}

void copyToStandardOutput(const juce::File& file)
{
    juce::FileInputStream input(file);
    if (input.failedToOpen())
        throw Failure{"cannot write to standard output: " + input.getStatus().getErrorMessage()};

    std::vector<char> block(1 << 16);
    for (;;)
    {
        const int count = input.read(block.data(), static_cast<int>(block.size()));
        if (count <= 0)
            break;
        for (int written = 0; written < count;)
        {
            const auto result = ::write(STDOUT_FILENO, block.data() + written, static_cast<size_t>(count - written));
            if (result < 0 && errno == EINTR)
                continue;
            if (result <= 0)
                throw Failure{"cannot write to standard output: " + errorText(errno)};
            written += static_cast<int>(result);
        }
    }
}
} // namespace

std::optional<FileIdentity> identityOf(const juce::File& file)
{
    struct stat info;
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

std::optional<FileIdentity> identityOfStandardOutput()
{
    struct stat info;
    if (::fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

juce::File resolveOutputFile(const juce::File& requested, bool replaceReadOnly)
{
    const auto path = requested.getFullPathName();
    const auto failure = [&path](const juce::String& reason)
    { return Failure{"cannot write output '" + path + "': " + reason}; };

    struct stat linkInfo;
    if (::lstat(path.toRawUTF8(), &linkInfo) != 0)
    {
        if (errno != ENOENT)
            throw failure(errorText(errno));
        // A new file lands in the folder the path really names.
        const auto folder = requested.getParentDirectory();
        const auto resolvedFolder = realPath(folder);
        if (resolvedFolder.isEmpty() || !juce::File(resolvedFolder).isDirectory())
            throw failure("the folder '" + folder.getFullPathName() + "' does not exist");
        return juce::File(resolvedFolder).getChildFile(requested.getFileName());
    }

    const auto resolved = realPath(requested);
    struct stat info;
    if (resolved.isEmpty() || ::stat(resolved.toRawUTF8(), &info) != 0)
        throw failure("it is a symbolic link to a missing file");
    if (S_ISDIR(info.st_mode))
        throw usageError("output '" + path + "' is a folder");
    if (!S_ISREG(info.st_mode))
        throw failure("it is not a regular file (a device, pipe or socket is never replaced)");
    // Write permission for nobody counts as read-only even where the system would let us write (as root).
    const bool readOnly =
        ::access(resolved.toRawUTF8(), W_OK) != 0 || (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    if (readOnly && !replaceReadOnly)
        throw failure("the file is read-only (--force replaces it)");
    return juce::File(resolved);
}

void watchInterruptions()
{
    std::signal(SIGPIPE, SIG_IGN);

    sigemptyset(&watchedSignals);
    for (const int signalNumber : kWatchedSignals)
    {
        struct sigaction current;
        // A signal ignored by whoever started us (nohup, a background job) stays ignored.
        if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&watchedSignals, signalNumber);
    }
    if (sigisemptyset(&watchedSignals) != 0)
        return;
    pthread_sigmask(SIG_BLOCK, &watchedSignals, nullptr);
    std::thread(removeUnfinishedAndEnd).detach();
}

TemporaryOutput::TemporaryOutput(const OutputTarget& outputTarget) : target(outputTarget)
{
    const auto folder = target.standardOutput ? juce::File::getSpecialLocation(juce::File::tempDirectory)
                                              : target.file.getParentDirectory();
    const auto stem = "." + (target.standardOutput ? juce::String(kProgramName) : target.file.getFileName()) + ".";
    std::random_device random;

    auto& state = unfinished();
    const std::lock_guard<std::mutex> guard(state.lock);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt)
    {
        const auto candidate =
            folder.getChildFile(stem + juce::String::toHexString(static_cast<int>(random())) + ".part");
        const auto candidatePath = candidate.getFullPathName().toStdString();
        // O_EXCL: a name another process has just taken is never shared.
        const int handle = ::open(candidatePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (handle >= 0)
        {
            ::close(handle);
            state.files.insert(candidatePath);
            file = candidate;
            return;
        }
        if (errno != EEXIST)
            throw Failure{"cannot write output '" + target.describe() + "': " + errorText(errno)};
    }
    throw Failure{"cannot write output '" + target.describe() + "': no free temporary name in '" +
                  folder.getFullPathName() + "'"};
}

TemporaryOutput::~TemporaryOutput()
{
    if (!committed)
        removeFile();
}

void TemporaryOutput::removeFile()
{
    auto& state = unfinished();
    const std::lock_guard<std::mutex> guard(state.lock);
    const auto path = file.getFullPathName().toStdString();
    ::unlink(path.c_str());
    state.files.erase(path);
}

void TemporaryOutput::commit()
{
    if (target.standardOutput)
    {
        copyToStandardOutput(file);
        committed = true;
        removeFile();
        return;
    }

    auto& state = unfinished();
    const std::lock_guard<std::mutex> guard(state.lock);
    const auto path = file.getFullPathName().toStdString();
    // rename() replaces the target in one step: readers see the old file or the new one, never a mixture.
    if (::rename(path.c_str(), target.file.getFullPathName().toRawUTF8()) != 0)
        throw Failure{"cannot write output '" + target.describe() + "': " + errorText(errno)};
    state.files.erase(path);
    committed = true;
}
} // namespace Render
