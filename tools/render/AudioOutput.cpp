#include "AudioOutput.h"

#include "Failure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Render
{
const char* const kOutputExtensions = ".wav, .flac or .aiff (.aif)";

namespace
{
constexpr std::uint32_t kMaximumChunkSize = 0xFFFFFFFFu;
// An AIFF header with JUCE's writer stays well under this.
constexpr juce::int64 kAiffHeaderAllowance = 4096;

// Rounds to the nearest of the 2^bits steps and clips at full scale; a NaN becomes silence.
std::int32_t quantise(float sample, int bits)
{
    if (std::isnan(sample))
        return 0;
    const double scale = std::ldexp(1.0, bits - 1);
    return static_cast<std::int32_t>(std::clamp(std::round(static_cast<double>(sample) * scale), -scale, scale - 1.0));
}

// Little-endian fields, as WAV stores them.
class LittleEndianBytes
{
public:
    void add(std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void addTag(const char* tag) { data.insert(data.end(), tag, tag + 4); }

    std::vector<std::uint8_t> data;
};

// WAV written here rather than by JUCE, whose writer gives float files a 16-byte format chunk without the size
// of its extension and without the fact chunk that readers expect of every non-PCM WAV. Float files get
// WAVE_FORMAT_IEEE_FLOAT with an 18-byte format chunk (an empty extension) and a fact chunk, the form sox writes
// and reads without a warning (sox 14.4 does warn about a WAVE_FORMAT_EXTENSIBLE float file, whose extension it
// reads and then misses); 24-bit files are plain PCM. The header has a fixed size: a 28-byte JUNK chunk holds the
// place of the ds64 chunk that an RF64 file (past 4 GiB) needs, so the header is rewritten in place at the end.
class WavWriter : public AudioFileWriter
{
public:
    WavWriter(const OutputFormat& outputFormat, const juce::File& file, const juce::String& name, double rate,
              int channels)
        : format(outputFormat), displayName(name), stream(file), sampleRate(static_cast<std::uint32_t>(rate)),
          numChannels(channels), bytesPerSample(format.bitsPerSample / 8)
    {
        if (stream.failedToOpen())
            throw failure(stream.getStatus().getErrorMessage());
        writeBytes(header());
    }

    void write(const juce::AudioBuffer<float>& buffer, int start, int numFrames) override
    {
        frameBytes.resize(static_cast<size_t>(numFrames * numChannels * bytesPerSample));
        auto* out = frameBytes.data();
        for (int i = 0; i < numFrames; ++i)
            for (int channel = 0; channel < numChannels; ++channel)
            {
                const float sample = buffer.getSample(channel, start + i);
                std::uint32_t word = 0;
                if (format.isFloat())
                    std::memcpy(&word, &sample, sizeof(word));
                else
                    word = static_cast<std::uint32_t>(quantise(sample, format.bitsPerSample));
                for (int b = 0; b < bytesPerSample; ++b)
                    *out++ = static_cast<std::uint8_t>(word >> (8 * b));
            }
        writeBytes(frameBytes);
        frames += static_cast<std::uint64_t>(numFrames);
    }

    void finish() override
    {
        if ((dataBytes() & 1) != 0)
            writeBytes({0}); // chunks have even lengths
        if (!stream.setPosition(0))
            throw failure("cannot seek back to the header");
        writeBytes(header());
        stream.flush();
        if (stream.getStatus().failed())
            throw failure(stream.getStatus().getErrorMessage());
    }

private:
    static constexpr int kJunkSize = 28; // the ds64 chunk without a table

    Failure failure(const juce::String& reason) const
    {
        return Failure{"cannot write output '" + displayName + "': " + reason};
    }

    std::uint64_t dataBytes() const { return frames * static_cast<std::uint64_t>(numChannels * bytesPerSample); }

    std::vector<std::uint8_t> header() const
    {
        const bool isFloat = format.isFloat();
        const int formatSize = isFloat ? 18 : 16;
        const std::uint64_t headerSize = 12 + 8 + kJunkSize + 8 + formatSize + (isFloat ? 12 : 0) + 8;
        const std::uint64_t riffSize = headerSize - 8 + dataBytes() + (dataBytes() & 1);
        const bool isRF64 = riffSize > kMaximumChunkSize;
        const auto size32 = [isRF64](std::uint64_t size) { return isRF64 ? kMaximumChunkSize : size; };
        const int blockAlign = numChannels * bytesPerSample;

        LittleEndianBytes bytes;
        bytes.addTag(isRF64 ? "RF64" : "RIFF");
        bytes.add(size32(riffSize), 4);
        bytes.addTag("WAVE");
        bytes.addTag(isRF64 ? "ds64" : "JUNK");
        bytes.add(kJunkSize, 4);
        bytes.add(isRF64 ? riffSize : 0, 8);
        bytes.add(isRF64 ? dataBytes() : 0, 8);
        bytes.add(isRF64 ? frames : 0, 8);
        bytes.add(0, 4); // no table

        bytes.addTag("fmt ");
        bytes.add(static_cast<std::uint64_t>(formatSize), 4);
        bytes.add(isFloat ? 3 : 1, 2); // WAVE_FORMAT_IEEE_FLOAT or WAVE_FORMAT_PCM
        bytes.add(static_cast<std::uint64_t>(numChannels), 2);
        bytes.add(sampleRate, 4);
        bytes.add(static_cast<std::uint64_t>(sampleRate) * static_cast<std::uint64_t>(blockAlign), 4);
        bytes.add(static_cast<std::uint64_t>(blockAlign), 2);
        bytes.add(static_cast<std::uint64_t>(format.bitsPerSample), 2);
        if (isFloat)
        {
            bytes.add(0, 2); // the extension's size
            bytes.addTag("fact");
            bytes.add(4, 4);
            bytes.add(size32(frames), 4);
        }
        bytes.addTag("data");
        bytes.add(size32(dataBytes()), 4);
        jassert(bytes.data.size() == headerSize);
        return bytes.data;
    }

    void writeBytes(const std::vector<std::uint8_t>& bytes)
    {
        if (!stream.write(bytes.data(), bytes.size()))
            throw failure(stream.getStatus().failed() ? stream.getStatus().getErrorMessage() : "write error");
    }

    const OutputFormat format;
    const juce::String displayName;
    juce::FileOutputStream stream;
    const std::uint32_t sampleRate;
    const int numChannels;
    const int bytesPerSample;
    std::uint64_t frames = 0;
    std::vector<std::uint8_t> frameBytes;
};

// Lends a stream to a JUCE writer, which deletes the stream it is given: the file stays ours, so its errors
// can still be read after the writer has finished.
class BorrowedStream : public juce::OutputStream
{
public:
    explicit BorrowedStream(juce::OutputStream& owner) : target(owner) {}

    void flush() override { target.flush(); }
    bool setPosition(juce::int64 position) override { return target.setPosition(position); }
    juce::int64 getPosition() override { return target.getPosition(); }
    bool write(const void* data, size_t numBytes) override { return target.write(data, numBytes); }

private:
    juce::OutputStream& target;
};

// FLAC and AIFF through JUCE's writers, fed integers rounded here (JUCE would truncate the float samples).
class JuceWriter : public AudioFileWriter
{
public:
    JuceWriter(const OutputFormat& outputFormat, const juce::File& file, const juce::String& name, double rate,
               int channels)
        : format(outputFormat), displayName(name), stream(file), samples(static_cast<size_t>(channels)),
          pointers(static_cast<size_t>(channels) + 1, nullptr)
    {
        if (stream.failedToOpen())
            throw failure(stream.getStatus().getErrorMessage());
        std::unique_ptr<juce::AudioFormat> audioFormat;
        if (format.container == Container::flac)
            audioFormat = std::make_unique<juce::FlacAudioFormat>();
        else
            audioFormat = std::make_unique<juce::AiffAudioFormat>();
        auto borrowed = std::make_unique<BorrowedStream>(stream);
        writer.reset(audioFormat->createWriterFor(borrowed.get(), rate, static_cast<unsigned int>(channels),
                                                  format.bitsPerSample, {}, 0));
        if (writer == nullptr)
            throw failure("no " + format.describe() + " writer for " + juce::String(rate) + " Hz, " +
                          juce::String(channels) + " channels");
        borrowed.release(); // the writer owns it now
    }

    void write(const juce::AudioBuffer<float>& buffer, int start, int numFrames) override
    {
        // JUCE's integer writers take samples in the top bits of 32.
        const int shift = 32 - format.bitsPerSample;
        for (size_t channel = 0; channel < samples.size(); ++channel)
        {
            auto& values = samples[channel];
            values.resize(static_cast<size_t>(numFrames));
            const float* source = buffer.getReadPointer(static_cast<int>(channel), start);
            for (int i = 0; i < numFrames; ++i)
                values[static_cast<size_t>(i)] =
                    static_cast<int>(static_cast<std::uint32_t>(quantise(source[i], format.bitsPerSample)) << shift);
            pointers[channel] = values.data();
        }
        if (!writer->write(pointers.data(), numFrames))
            throw failure(stream.getStatus().failed() ? stream.getStatus().getErrorMessage() : "write error");
    }

    void finish() override
    {
        writer.reset(); // writes the header (and FLAC's checksum and length)
        stream.flush();
        if (stream.getStatus().failed())
            throw failure(stream.getStatus().getErrorMessage());
    }

private:
    Failure failure(const juce::String& reason) const
    {
        return Failure{"cannot write output '" + displayName + "': " + reason};
    }

    const OutputFormat format;
    const juce::String displayName;
    juce::FileOutputStream stream;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::vector<std::vector<int>> samples;
    std::vector<const int*> pointers; // null-terminated, as JUCE's writers accept
};
} // namespace

juce::String OutputFormat::describe() const
{
    const juce::String name = container == Container::wav ? "WAV" : container == Container::flac ? "FLAC" : "AIFF";
    return name + " (" + juce::String(bitsPerSample) + (isFloat() ? "-bit float)" : "-bit)");
}

std::optional<Container> containerForFileName(const juce::String& fileName)
{
    const auto extension = juce::File::createFileWithoutCheckingPath(fileName).getFileExtension().toLowerCase();
    if (extension == ".wav")
        return Container::wav;
    if (extension == ".flac")
        return Container::flac;
    if (extension == ".aiff" || extension == ".aif")
        return Container::aiff;
    return std::nullopt;
}

std::optional<Container> containerForName(const juce::String& name)
{
    return containerForFileName("x." + name);
}

juce::String extensionFor(Container container)
{
    return container == Container::wav ? ".wav" : container == Container::flac ? ".flac" : ".aiff";
}

OutputFormat outputFormatFor(Container container, std::optional<int> bits)
{
    // The first choice is the default.
    const std::array<int, 2> choices =
        container == Container::wav ? std::array<int, 2>{32, 24} : std::array<int, 2>{24, 16};
    const OutputFormat format{container, bits.value_or(choices[0])};
    if (std::find(choices.begin(), choices.end(), format.bitsPerSample) == choices.end())
    {
        const auto name = format.describe().upToFirstOccurrenceOf(" ", false, false);
        throw usageError("--bits for " + name + " output is " + juce::String(choices[0]) +
                         (container == Container::wav ? " (float)" : "") + " or " + juce::String(choices[1]) +
                         ", not " + juce::String(format.bitsPerSample));
    }
    return format;
}

std::unique_ptr<AudioFileWriter> createWriter(const OutputFormat& format, const juce::File& file,
                                              const juce::String& displayName, double sampleRate, int numChannels)
{
    if (format.container == Container::wav)
        return std::make_unique<WavWriter>(format, file, displayName, sampleRate, numChannels);
    return std::make_unique<JuceWriter>(format, file, displayName, sampleRate, numChannels);
}

std::optional<juce::int64> maximumFrames(const OutputFormat& format, int numChannels)
{
    if (format.container != Container::aiff)
        return std::nullopt;
    return (static_cast<juce::int64>(kMaximumChunkSize) - kAiffHeaderAllowance) /
           (numChannels * format.bitsPerSample / 8);
}
} // namespace Render
