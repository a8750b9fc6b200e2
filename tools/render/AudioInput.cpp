/*
 * Opens an audio file in one of several formats and hands out its samples in order as float
 * frames. openAudioInput picks the format from the first bytes. The parsers for uncompressed
 * formats each fill a ContainerLayout, which one shared reader then follows, while FLAC and Ogg
 * Vorbis go through decoders of their own. Each input fills info when it is built, with the frames
 * the header declares beside those present, and then keeps its own position, so each read
 * continues where the last one ended. Refused headers and failed reads are thrown as a Failure
 * whose text names the file.
 */
#include "AudioInput.h"

#include "Failure.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace Render
{
namespace
{
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFFu; // a streaming writer's data size, and RF64's placeholder
constexpr int kFormatChunkReadLimit = 64;           // more than any format chunk this reader looks at

// The GUIDs of Wave64's chunks: the four-character code followed by a fixed tail (the RIFF one has its own).
constexpr std::uint8_t kWave64RiffGuid[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                              0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr std::uint8_t kWave64GuidTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
// WAVE_FORMAT_EXTENSIBLE's sub-format GUIDs: the format tag followed by this tail.
constexpr std::uint8_t kSubFormatGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Format tags as they stand in the first two bytes of a format chunk. The extensible one only says
// that the real tag sits in the sub-format GUID.
constexpr int kWavePcm = 1;
constexpr int kWaveFloat = 3;
constexpr int kWaveExtensible = 0xFFFE;

// Walks from the last byte back to the first, so the highest byte is shifted up furthest: 0x34
// 0x12 gives 0x1234. A count above 8 would push bytes out of the value.
std::uint64_t littleEndian(const std::uint8_t* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = count; --i >= 0;)
        value = (value << 8) | bytes[i];
    return value;
}

// The same with the highest byte first: 0x12 0x34 gives 0x1234.
std::uint64_t bigEndian(const std::uint8_t* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Compares exactly four bytes and looks for no terminator, so shorter names need their padding
// space, as in "fmt ".
bool hasTag(const std::uint8_t* bytes, const char* tag)
{
    return std::memcmp(bytes, tag, 4) == 0;
}

// A four-character code as text, any byte outside printable ASCII shown as '?'.
juce::String tagText(const std::uint8_t* bytes)
{
    // The result always has four characters, so callers can compare it with a code and also put it
    // into a message.
    juce::String text;
    for (int i = 0; i < 4; ++i)
        text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '?';
    return text;
}

// Needs 16 readable bytes. The file's leading RIFF GUID has another tail, so openAudioInput
// compares that one whole instead.
bool isWave64Guid(const std::uint8_t* guid, const char* tag)
{
    return hasTag(guid, tag) && std::memcmp(guid + 4, kWave64GuidTail, sizeof(kWave64GuidTail)) == 0;
}

// How samples are stored: integer (two's complement, or offset binary for WAV's 8-bit samples) or IEEE float,
// in either byte order.
struct SampleLayout
{
    // The defaults describe 16-bit little-endian signed integers; the header parsers overwrite
    // what differs.
    int bytesPerSample = 2;
    bool isFloat = false;
    bool isBigEndian = false;
    bool isOffsetBinary = false;

    // Gives integers from -1.0 up to just under 1.0. Floats are passed on unscaled and may lie
    // beyond that range.
    double decode(const std::uint8_t* bytes) const
    {
        const std::uint64_t word = isBigEndian ? bigEndian(bytes, bytesPerSample) : littleEndian(bytes, bytesPerSample);
        if (isFloat)
        {
            if (bytesPerSample == 8)
            {
                double value;
                std::memcpy(&value, &word, sizeof(value));
                return value;
            }
            // The copy goes through a 32-bit integer so that it takes the four bytes of the value
            // on a host of either byte order.
            const auto narrow = static_cast<std::uint32_t>(word);
            float value;
            std::memcpy(&value, &narrow, sizeof(value));
            return value;
        }
        // Full scale follows the storage size, not the bit depth in the header: two bytes give 16
        // bits and 32768, and 20-bit samples kept in three bytes are divided by 2^23.
        const int bits = 8 * bytesPerSample;
        const double fullScale = std::ldexp(1.0, bits - 1);
        // For one byte, 0 becomes (0 - 128) / 128 = -1.0, 128 becomes 0.0 and 255 becomes
        // 0.9921875.
        if (isOffsetBinary)
            return (static_cast<double>(word) - fullScale) / fullScale;
        // Sign-extend from the sample's top bit.
        const auto value = static_cast<std::int64_t>(word << (64 - bits)) >> (64 - bits);
        // The 16-bit word 0x8000 has become -32768 here and gives -1.0, while 0x7FFF gives 32767 /
        // 32768. The parsers keep integer samples between 1 and 4 bytes, so the shift above lies
        // between 32 and 56.
        return static_cast<double>(value) / fullScale;
    }
};

// Reads bytes at given positions; a read that runs past the end of the file fails.
class FileBytes
{
public:
    explicit FileBytes(const juce::File& file) : stream(file)
    {
        // Throwing here means that a FileBytes which exists has an open stream, so the parsers
        // need not ask again.
        if (stream.failedToOpen())
            throw Failure{"cannot read input '" + file.getFullPathName() +
                          "': " + stream.getStatus().getErrorMessage()};
    }

    juce::int64 size() { return stream.getTotalLength(); }

    // Each read seeks first, so no call depends on where the last one ended and the parsers can
    // jump from chunk to chunk. On failure the destination may be partly filled.
    bool readAt(juce::int64 position, void* destination, int count)
    {
        return stream.setPosition(position) && stream.read(destination, count) == count;
    }

private:
    juce::FileInputStream stream;
};

// An uncompressed file: the WAV family and AIFF.
struct ContainerLayout
{
    AudioInputInfo info;
    SampleLayout samples;
    // Byte position in the file of the first sample of the first frame.
    juce::int64 dataStart = 0;
};

// Reads frames straight from the file by position: frame n starts at dataStart + n * frameBytes.
// With stereo 24-bit samples a frame is 6 bytes, so frame 100 starts 600 bytes into the data.
class ContainerInput : public AudioInput
{
public:
    // Takes over the open file. frameBytes is worked out from layout because the inherited info is
    // not filled until the body runs.
    ContainerInput(std::unique_ptr<FileBytes> fileBytes, const ContainerLayout& layout, juce::String path)
        : bytes(std::move(fileBytes)), samples(layout.samples), dataStart(layout.dataStart),
          frameBytes(layout.info.numChannels * layout.samples.bytesPerSample), name(std::move(path))
    {
        info = layout.info;
    }

    // Frames past the last present one come out as silence. Buffer channels beyond the file's
    // count are left as they were, and file channels beyond the buffer's count are skipped.
    void read(juce::AudioBuffer<float>& buffer, int start, int numFrames) override
    {
        const int channels = std::min(buffer.getNumChannels(), info.numChannels);
        // The clamp works in 64 bits before the cast, so a long file cannot overflow the int. With
        // 1000 present frames, position at 900 and 256 frames asked for, available is 100 and the
        // other 156 are cleared.
        const auto available = static_cast<int>(std::clamp<juce::int64>(info.presentFrames - position, 0, numFrames));
        for (int channel = 0; channel < channels; ++channel)
            buffer.clear(channel, start + available, numFrames - available);
        // At the end of the data position no longer moves, so further calls keep giving silence.
        if (available == 0)
            return;

        // The vector keeps its capacity between calls, so repeated reads of one size do not
        // allocate again. The byte count is an int product, so a single call has to stay below 2
        // GiB.
        block.resize(static_cast<size_t>(available * frameBytes));
        // presentFrames was limited to what the file held at opening, so a short read here is a
        // real error and not the end of the data.
        if (!bytes->readAt(dataStart + position * frameBytes, block.data(), static_cast<int>(block.size())))
            throw Failure{"cannot read input '" + name + "': read error"};
        // Samples are interleaved: with 16-bit stereo, channel 1 of frame 1 sits at byte 1 * 4 + 1
        // * 2 = 6 of the block.
        for (int i = 0; i < available; ++i)
            for (int channel = 0; channel < channels; ++channel)
                buffer.setSample(channel, start + i,
                                 static_cast<float>(
                                     samples.decode(block.data() + i * frameBytes + channel * samples.bytesPerSample)));
        position += available;
    }

private:
    std::unique_ptr<FileBytes> bytes;
    const SampleLayout samples;
    const juce::int64 dataStart;
    const int frameBytes;
    const juce::String name;
    juce::int64 position = 0;
    std::vector<std::uint8_t> block;
};

// Builds the reasons a header is refused for.
class HeaderCheck
{
public:
    HeaderCheck(juce::String path, juce::String format) : name(std::move(path)), formatName(std::move(format)) {}

    // Always throws, so code that follows a check ending in this call can rely on the checked
    // condition.
    [[noreturn]] void damaged(const juce::String& reason) const
    {
        throw Failure{"cannot read input '" + name + "': damaged " + formatName + " header: " + reason};
    }

    // For headers that are well formed but describe something this reader does not decode. The
    // message leaves out the format name, so the reason has to say what was found.
    [[noreturn]] void unsupported(const juce::String& reason) const
    {
        throw Failure{"cannot read input '" + name + "': " + reason + " is not supported"};
    }

    const juce::String name;
    const juce::String formatName;
};

// The format chunk that WAV, RF64 and Wave64 share.
void parseWaveFormat(const std::uint8_t* body, juce::int64 size, ContainerLayout& layout, const HeaderCheck& check)
{
    // size is the length the chunk declares, while body holds at most kFormatChunkReadLimit bytes
    // of it. The fields used end at byte 16, or at byte 40 in the extensible form.
    if (size < 16)
        check.damaged("the format chunk is too short");
    int tag = static_cast<int>(littleEndian(body, 2));
    const auto channels = static_cast<int>(littleEndian(body + 2, 2));
    const auto rate = littleEndian(body + 4, 4);
    const auto blockAlign = static_cast<int>(littleEndian(body + 12, 2));
    const auto bits = static_cast<int>(littleEndian(body + 14, 2));
    // The sub-format GUID starts at byte 24 with the real tag. Its other 14 bytes must be the
    // standard tail before those two bytes may be read as a format tag.
    if (tag == kWaveExtensible)
    {
        if (size < 40)
            check.damaged("the extensible format chunk is too short");
        if (std::memcmp(body + 26, kSubFormatGuidTail, sizeof(kSubFormatGuidTail)) != 0)
            check.unsupported("a WAVE_FORMAT_EXTENSIBLE sub-format other than PCM or float");
        tag = static_cast<int>(littleEndian(body + 24, 2));
    }
    if (channels == 0)
        check.damaged("no channels");
    if (rate == 0)
        check.damaged("a sample rate of 0");
    // The sample size is derived from the frame size, so the frame must divide evenly among the
    // channels. The remainder needs the check for zero channels to come first.
    if (blockAlign == 0 || blockAlign % channels != 0)
        check.damaged("a frame size of " + juce::String(blockAlign) + " bytes for " + juce::String(channels) +
                      " channels");

    auto& samples = layout.samples;
    // Dividing the frame size, not rounding up the bit depth, keeps the step right for samples
    // stored wider than they are: an 8-byte stereo frame gives 4 bytes per sample even if only 24
    // bits are used.
    samples.bytesPerSample = blockAlign / channels;
    if (tag == kWavePcm)
    {
        // Fewer valid bits than the storage holds are accepted, such as 20 bits in 3 bytes; more
        // than it holds are refused.
        if (samples.bytesPerSample > 4 || bits == 0 || bits > 8 * samples.bytesPerSample)
            check.unsupported("PCM of " + juce::String(bits) + " bits in " + juce::String(samples.bytesPerSample) +
                              " bytes");
        samples.isOffsetBinary = samples.bytesPerSample == 1;
    }
    else if (tag == kWaveFloat)
    {
        if (samples.bytesPerSample != 4 && samples.bytesPerSample != 8)
            check.unsupported("float samples of " + juce::String(8 * samples.bytesPerSample) + " bits");
        samples.isFloat = true;
    }
    else
        check.unsupported("WAV encoding 0x" + juce::String::toHexString(tag).paddedLeft('0', 4) +
                          " (a compressed one; PCM and float are read)");
    layout.info.numChannels = channels;
    layout.info.sampleRate = static_cast<double>(rate);
}

// Reads only the start of a long chunk and leaves zeros after a short one. The declared size is
// passed on unchanged, so that parseWaveFormat judges the length of the chunk and not of the
// buffer.
void readWaveFormat(FileBytes& bytes, juce::int64 body, juce::int64 size, ContainerLayout& layout,
                    const HeaderCheck& check)
{
    std::uint8_t format[kFormatChunkReadLimit] = {};
    if (!bytes.readAt(body, format, static_cast<int>(std::min<juce::int64>(size, kFormatChunkReadLimit))))
        check.damaged("the format chunk is cut off");
    parseWaveFormat(format, size, layout, check);
}

// Where a data chunk starts and how many bytes its header gives it.
using DataChunk = std::pair<juce::int64, juce::int64>;

// The end of a walk through a wave-family file: the frames its data chunk holds by the header and in the file.
ContainerLayout finishWaveLayout(ContainerLayout layout, bool haveFormat, const std::optional<DataChunk>& data,
                                 juce::int64 fileSize, const HeaderCheck& check)
{
    // This check has to precede the divisions below: frameBytes is known to be above zero only
    // once parseWaveFormat has accepted a format.
    if (!haveFormat)
        check.damaged("no format chunk");
    if (!data)
        check.damaged("no data chunk");
    const juce::int64 frameBytes = layout.info.numChannels * layout.samples.bytesPerSample;
    const auto [start, declaredBytes] = *data;
    layout.dataStart = start;
    // Division drops a trailing partial frame. With 4-byte frames, 4000 declared bytes starting at
    // byte 44 of a 2044-byte file give 1000 declared frames but (2044 - 44) / 4 = 500 present
    // ones.
    layout.info.declaredFrames = declaredBytes / frameBytes;
    layout.info.presentFrames = std::min(declaredBytes, std::max<juce::int64>(0, fileSize - start)) / frameBytes;
    return layout;
}

// RIFF WAV, and RF64 and BW64, whose sizes past 4 GiB sit in a ds64 chunk.
ContainerLayout parseWav(FileBytes& bytes, const std::uint8_t* start, const HeaderCheck& check)
{
    const auto fileSize = bytes.size();
    const bool isRF64 = !hasTag(start, "RIFF");
    ContainerLayout layout;
    layout.info.formatName = isRF64 ? tagText(start) : "WAV";
    std::optional<juce::int64> rf64DataSize;
    bool haveFormat = false;
    std::optional<DataChunk> data;

    // The first chunk follows the 12 bytes of RIFF code, size and form type. The overall RIFF size
    // is not consulted; the length of the file bounds the walk.
    for (juce::int64 position = 12; position + 8 <= fileSize;)
    {
        std::uint8_t header[8];
        if (!bytes.readAt(position, header, 8))
            break;
        const auto size = static_cast<juce::int64>(littleEndian(header + 4, 4));
        const juce::int64 body = position + 8;
        if (hasTag(header, "ds64") && isRF64)
        {
            std::uint8_t ds64[24];
            if (size < 24 || !bytes.readAt(body, ds64, 24))
                check.damaged("the ds64 chunk is cut off");
            // The data size is the second 8-byte field. It counts only if this chunk comes before
            // the data chunk, whose length is settled as soon as the walk reaches it.
            rf64DataSize = static_cast<juce::int64>(littleEndian(ds64 + 8, 8));
        }
        else if (hasTag(header, "fmt "))
        {
            readWaveFormat(bytes, body, size, layout, check);
            haveFormat = true;
        }
        else if (hasTag(header, "data"))
        {
            // Only the marker value is replaced, so an RF64 data chunk that gives an ordinary size
            // keeps it.
            juce::int64 declared = size;
            if (size == kUnknownSize)
                // RF64 keeps the size in ds64; a plain RIFF file so marked was written as a stream and runs to
                // its end.
                declared = isRF64 && rf64DataSize ? *rf64DataSize : fileSize - body;
            data = DataChunk{body, declared};
            // With the format known nothing further is needed. If the data came first, the walk
            // steps over it to look for a format chunk behind it.
            if (haveFormat)
                break;
            // The step uses declared because size may be the marker and not a length.
            position = body + declared + (declared & 1);
            continue;
        }
        // Chunks are padded to an even length that size does not count: after a 7-byte body the
        // next chunk starts 8 bytes on.
        position = body + size + (size & 1);
    }
    return finishWaveLayout(layout, haveFormat, data, fileSize, check);
}

// Sony's Wave64: RIFF with GUIDs for chunk names and 64-bit sizes that count the 24-byte chunk header, chunks
// aligned to 8 bytes.
ContainerLayout parseWave64(FileBytes& bytes, const HeaderCheck& check)
{
    const auto fileSize = bytes.size();
    ContainerLayout layout;
    layout.info.formatName = "Wave64";
    bool haveFormat = false;
    std::optional<DataChunk> data;

    // The first chunk follows the 16-byte RIFF GUID, an 8-byte size and the 16-byte wave GUID.
    for (juce::int64 position = 40; position + 24 <= fileSize;)
    {
        std::uint8_t header[24];
        if (!bytes.readAt(position, header, 24))
            break;
        const auto size = static_cast<juce::int64>(littleEndian(header + 16, 8));
        // This also keeps the walk moving, since a size of 0 would leave position where it is. A
        // size with its top bit set has turned negative in the cast and is refused here too.
        if (size < 24)
            check.damaged("a chunk smaller than its header");
        const juce::int64 body = position + 24;
        if (isWave64Guid(header, "fmt "))
        {
            readWaveFormat(bytes, body, size - 24, layout, check);
            haveFormat = true;
        }
        else if (isWave64Guid(header, "data"))
        {
            data = DataChunk{body, size - 24};
            if (haveFormat)
                break;
        }
        // Rounds up to a multiple of 8, counted from the chunk's header because size includes it:
        // a size of 50 moves on by 57 / 8 * 8 = 56.
        position += (size + 7) / 8 * 8;
    }
    return finishWaveLayout(layout, haveFormat, data, fileSize, check);
}

// An 80-bit IEEE extended number, as AIFF gives its sample rate.
double extendedToDouble(const std::uint8_t* bytes)
{
    // The top bit of the first byte is the sign; the other 15 bits are the exponent, biased by
    // 16383.
    const int exponent = ((bytes[0] & 0x7F) << 8) | bytes[1];
    const auto mantissa = bigEndian(bytes + 2, 8);
    // The mantissa is a 64-bit integer whose top bit stands for 1, hence the further 63. 44100 is
    // stored with exponent 16398 and mantissa 44100 * 2^48, and 16398 - 16383 - 63 = -48 brings it
    // back. An exponent too large for a double gives infinity, which parseAiff refuses.
    const double magnitude = mantissa == 0 ? 0.0 : std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return (bytes[0] & 0x80) != 0 ? -magnitude : magnitude;
}

// AIFF (big-endian integers) and AIFC with the uncompressed codecs: big- and little-endian integers and
// big-endian floats.
ContainerLayout parseAiff(FileBytes& bytes, bool isAifc, const HeaderCheck& check)
{
    const auto fileSize = bytes.size();
    ContainerLayout layout;
    layout.info.formatName = isAifc ? "AIFC" : "AIFF";
    auto& samples = layout.samples;
    samples.isBigEndian = true;
    bool haveCommon = false;
    std::optional<DataChunk> data;

    // The common and sound data chunks may come in either order, so the walk ends only when both
    // have been found.
    for (juce::int64 position = 12; position + 8 <= fileSize && !(haveCommon && data);)
    {
        std::uint8_t header[8];
        if (!bytes.readAt(position, header, 8))
            break;
        const auto size = static_cast<juce::int64>(bigEndian(header + 4, 4));
        const juce::int64 body = position + 8;
        if (hasTag(header, "COMM"))
        {
            std::uint8_t common[22] = {};
            // Channels, frame count, bit depth and sample rate take 2 + 4 + 2 + 10 = 18 bytes;
            // AIFC adds a four-character codec.
            const int needed = isAifc ? 22 : 18;
            if (size < needed || !bytes.readAt(body, common, needed))
                check.damaged("the common chunk is cut off");
            layout.info.numChannels = static_cast<int>(bigEndian(common, 2));
            layout.info.declaredFrames = static_cast<juce::int64>(bigEndian(common + 2, 4));
            const auto bits = static_cast<int>(bigEndian(common + 6, 2));
            layout.info.sampleRate = extendedToDouble(common + 8);
            // Rounds up to whole bytes, so 12 bits take 2. Codecs that fix their own sample size
            // overwrite this below.
            samples.bytesPerSample = (bits + 7) / 8;

            const juce::String codec = isAifc ? tagText(common + 18) : "NONE";
            if (codec == "sowt")
                samples.isBigEndian = false;
            else if (codec == "fl32" || codec == "FL32" || codec == "fl64" || codec == "FL64")
            {
                samples.isFloat = true;
                samples.bytesPerSample = codec.endsWith("32") ? 4 : 8;
            }
            else if (codec == "in24" || codec == "in32")
                samples.bytesPerSample = codec == "in24" ? 3 : 4;
            else if (codec == "raw ")
            {
                samples.bytesPerSample = 1;
                samples.isOffsetBinary = true;
            }
            else if (codec != "NONE" && codec != "twos")
                check.unsupported("AIFC compression '" + codec + "'");
            // Float codecs set their size by name, so the bit depth matters only for integers. The
            // lower limit also keeps bytesPerSample from being 0, which the division into frames
            // relies on.
            if (!samples.isFloat && (bits < 1 || bits > 32))
                check.unsupported(layout.info.formatName + " samples of " + juce::String(bits) + " bits");
            haveCommon = true;
        }
        else if (hasTag(header, "SSND"))
        {
            std::uint8_t offset[4];
            if (size < 8 || !bytes.readAt(body, offset, 4))
                check.damaged("the sound data chunk is cut off");
            // The samples start after this offset, a second 4-byte field that is not read, and as
            // many bytes as the offset says. A chunk size of 1024 with an offset of 16 leaves 1024
            // - 8 - 16 = 1000 bytes of samples.
            const auto skip = static_cast<juce::int64>(bigEndian(offset, 4));
            if (size < 8 + skip)
                check.damaged("the sound data chunk's offset lies beyond its end");
            data = DataChunk{body + 8 + skip, size - 8 - skip};
        }
        position = body + size + (size & 1);
    }

    // These checks wait until the walk is over because the chunk order is free. The one for
    // channels must come before frameBytes is used as a divisor.
    if (!haveCommon)
        check.damaged("no common chunk");
    if (layout.info.numChannels < 1)
        check.damaged("no channels");
    if (!(layout.info.sampleRate > 0.0) || !std::isfinite(layout.info.sampleRate))
        check.damaged("a sample rate of " + juce::String(layout.info.sampleRate));
    const juce::int64 frameBytes = layout.info.numChannels * samples.bytesPerSample;
    layout.dataStart = data ? data->first : 0;
    const juce::int64 available = data ? std::min(data->second, std::max<juce::int64>(0, fileSize - data->first)) : 0;
    // A file that declares no frames may leave out its sound data chunk and opens as an empty
    // input.
    if (!data && layout.info.declaredFrames > 0)
        check.damaged("no sound data chunk");
    // AIFF states its frame count apart from the data, so the smaller of the two holds: 1000
    // declared frames with 3000 bytes of 4-byte frames give 750, and surplus bytes are not read as
    // audio.
    layout.info.presentFrames = std::min(layout.info.declaredFrames, available / frameBytes);
    return layout;
}

// Supplies the text kept in FlacDecoder::problem. Statuses without a case of their own share the
// default.
juce::String describeFlacError(FLAC__StreamDecoderErrorStatus status)
{
    switch (status)
    {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
        return "lost sync";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
        return "bad frame header";
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
        return "frame checksum mismatch";
    default:
        return "unparseable data";
    }
}

// libFLAC's stream decoder on a file (opened read-only), a frame at a time. Any decoding error ends the stream:
// what follows a lost frame would be out of place.
class FlacDecoder
{
public:
    // Decodes up to the end of the metadata, so streamInfo is set once construction succeeds.
    // libFLAC keeps this as its client pointer, so the object must stay at one address while the
    // decoder lives.
    FlacDecoder(const juce::File& file, bool checkSignature) : decoder(FLAC__stream_decoder_new())
    {
        const auto path = file.getFullPathName();
        if (decoder == nullptr)
            throw Failure{"cannot read input '" + path + "': out of memory"};
        // libFLAC takes this setting only before the decoder is initialised.
        FLAC__stream_decoder_set_md5_checking(decoder, checkSignature);
        if (FLAC__stream_decoder_init_file(decoder, path.toRawUTF8(), writeFrame, readMetadata, noteError, this) !=
                FLAC__STREAM_DECODER_INIT_STATUS_OK ||
            !FLAC__stream_decoder_process_until_end_of_metadata(decoder) || !streamInfo)
        {
            // The destructor does not run for an object whose constructor throws, so the decoder
            // has to be released here.
            FLAC__stream_decoder_delete(decoder);
            throw Failure{"cannot read input '" + path + "': damaged FLAC header" +
                          (problem ? " (" + *problem + ")" : juce::String())};
        }
    }

    ~FlacDecoder() { FLAC__stream_decoder_delete(decoder); }

    // Decodes the next frame into `frame`; false at the end of the stream and at the first error.
    bool next()
    {
        // One step of libFLAC need not yield audio, so the loop goes on until writeFrame has set a
        // length, an error is noted or the stream ends. The end is tested only when no frame
        // arrived, so the last frame is still returned.
        frameLength = 0;
        while (frameLength == 0 && !problem)
            if (!FLAC__stream_decoder_process_single(decoder) ||
                (frameLength == 0 && FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM))
                break;
        return frameLength > 0 && !problem;
    }

    // Ends decoding; false if the audio decoded from the start does not match the stream's MD5 signature.
    bool finishMatchesSignature() { return FLAC__stream_decoder_finish(decoder) != 0; }

    // Filled by readMetadata during construction, which fails if it stays empty; users may
    // therefore dereference it without a check.
    std::optional<FLAC__StreamMetadata_StreamInfo> streamInfo;
    std::optional<juce::String> problem; // the first error, which ends the stream
    // Holds the latest decoded frame, frameLength samples per channel, until the next one
    // overwrites it.
    juce::AudioBuffer<float> frame;
    int frameLength = 0;

private:
    // libFLAC calls this from inside its processing calls, with one array of integers per channel.
    static FLAC__StreamDecoderWriteStatus writeFrame(const FLAC__StreamDecoder*, const FLAC__Frame* header,
                                                     const FLAC__int32* const channels[], void* client)
    {
        auto& self = *static_cast<FlacDecoder*>(client);
        const auto length = static_cast<int>(header->header.blocksize);
        const auto numChannels = static_cast<int>(header->header.channels);
        // Every frame must carry the channels the stream declares; readers take them from there.
        if (!self.streamInfo || header->header.channels != self.streamInfo->channels)
        {
            if (!self.problem)
                self.problem = juce::String("a frame's channel count differs from the stream's");
            // problem is set before aborting, so next reports the end and the FlacInput scan can
            // tell why.
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // For 16 bits the factor is 2^-15, so -32768 becomes -1.0 and 32767 stays just under 1.0.
        const double scale = std::ldexp(1.0, 1 - static_cast<int>(header->header.bits_per_sample));
        // The old contents need not be kept, and the last argument lets a shorter frame reuse the
        // memory already allocated.
        self.frame.setSize(numChannels, length, false, false, true);
        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < length; ++i)
                self.frame.setSample(channel, i, static_cast<float>(channels[channel][i] * scale));
        self.frameLength = length;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void readMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client)
    {
        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
            static_cast<FlacDecoder*>(client)->streamInfo = metadata->data.stream_info;
    }

    // libFLAC can report several errors as it searches for the next frame; the first is kept.
    static void noteError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client)
    {
        auto& self = *static_cast<FlacDecoder*>(client);
        if (!self.problem)
            self.problem = describeFlacError(status);
    }

    FLAC__StreamDecoder* decoder;

    JUCE_DECLARE_NON_COPYABLE(FlacDecoder)
};

// FLAC, decoded once in full when opened to learn how much of it is sound (JUCE's reader fills a cut-off or
// damaged stream with silence and says nothing) and whether it matches its signature, then decoded for reading.
class FlacInput : public AudioInput
{
public:
    explicit FlacInput(const juce::File& file) : name(file.getFullPathName())
    {
        {
            // A decoder of its own, with signature checking on. The enclosing block closes it
            // before the one used for reading is opened.
            FlacDecoder scan(file, true);
            juce::int64 decoded = 0;
            while (scan.next())
                decoded += scan.frameLength;
            const auto& stream = *scan.streamInfo;
            info.formatName = "FLAC";
            info.numChannels = static_cast<int>(stream.channels);
            info.sampleRate = static_cast<double>(stream.sample_rate);
            // A stream may leave its length out; then it is as long as it decodes.
            info.declaredFrames = stream.total_samples > 0 ? static_cast<juce::int64>(stream.total_samples) : decoded;
            // Frames decoded beyond the declared length are left out.
            info.presentFrames = std::min(decoded, info.declaredFrames);
            if (scan.problem)
                info.damage = *scan.problem;
            // A mismatch is a failure only for a stream that decoded without error to its full
            // length. One cut off or damaged is bound to differ, and is described through
            // presentFrames and damage instead of being refused.
            if (!scan.finishMatchesSignature() && !scan.problem && info.presentFrames == info.declaredFrames)
                throw Failure{"cannot read input '" + name + "': damaged FLAC data (its MD5 signature differs)"};
        }
        // Starts again at the first frame, without the signature check that the scan has already
        // made.
        reader = std::make_unique<FlacDecoder>(file, false);
    }

    void read(juce::AudioBuffer<float>& buffer, int start, int numFrames) override
    {
        const int channels = std::min(buffer.getNumChannels(), info.numChannels);
        int done = 0;
        // A request can begin and end anywhere inside a decoded frame. With frames of 4096, 1000
        // samples asked for at framePosition 4000 are served as 96 from this frame and 904 from
        // the next.
        while (done < numFrames && delivered < info.presentFrames)
        {
            // Both are 0 before the first read, so this also fetches the first frame.
            if (framePosition == reader->frameLength)
            {
                // The opening scan decoded these frames; failing now means the file changed or cannot be read.
                if (!reader->next())
                    throw Failure{"cannot read input '" + name + "': read error"};
                framePosition = 0;
            }
            // All three limits are above zero here, so each round makes progress.
            const auto count = static_cast<int>(
                std::min<juce::int64>({static_cast<juce::int64>(numFrames - done), reader->frameLength - framePosition,
                                       info.presentFrames - delivered}));
            for (int channel = 0; channel < channels; ++channel)
                buffer.copyFrom(channel, start + done, reader->frame, channel, framePosition, count);
            framePosition += count;
            delivered += count;
            done += count;
        }
        // Whatever was asked for past presentFrames becomes silence, as in ContainerInput.
        for (int channel = 0; channel < channels; ++channel)
            buffer.clear(channel, start + done, numFrames - done);
    }

private:
    const juce::String name;
    std::unique_ptr<FlacDecoder> reader;
    int framePosition = 0;
    juce::int64 delivered = 0;
};

// Ogg Vorbis, through JUCE's reader.
class OggVorbisInput : public AudioInput
{
public:
    OggVorbisInput(const juce::File& file, std::unique_ptr<juce::AudioFormatReader> vorbisReader)
        : name(file.getFullPathName()), reader(std::move(vorbisReader))
    {
        info.formatName = "Ogg Vorbis";
        info.numChannels = static_cast<int>(reader->numChannels);
        info.sampleRate = reader->sampleRate;
        // JUCE's reader gives a single length, so declared and present frames are equal for this
        // format.
        info.declaredFrames = info.presentFrames = reader->lengthInSamples;
    }

    void read(juce::AudioBuffer<float>& buffer, int start, int numFrames) override
    {
        const int channels = std::min(buffer.getNumChannels(), info.numChannels);
        std::array<float*, 2> destinations{};
        for (int channel = 0; channel < channels; ++channel)
            destinations[static_cast<size_t>(channel)] = buffer.getWritePointer(channel, start);
        if (!reader->read(destinations.data(), channels, position, numFrames))
            throw Failure{"cannot read input '" + name + "': read error"};
        // Advances by the frames asked for, so position can run past the length, unlike in the
        // other inputs.
        position += numFrames;
    }

private:
    const juce::String name;
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 position = 0;
};

// FLAC may follow an ID3v2 tag, which libFLAC skips.
bool isFlac(FileBytes& bytes, const std::uint8_t* start)
{
    if (hasTag(start, "fLaC"))
        return true;
    if (std::memcmp(start, "ID3", 3) != 0)
        return false;
    // The tag's size: four 7-bit bytes, plus the header and an optional footer.
    const juce::int64 size =
        (start[6] & 0x7F) << 21 | (start[7] & 0x7F) << 14 | (start[8] & 0x7F) << 7 | (start[9] & 0x7F);
    // Each size byte carries 7 bits: 0 0 2 1 means 2 * 128 + 1 = 257. Without a footer the FLAC
    // marker is then expected at byte 10 + 257 = 267.
    std::uint8_t tag[4];
    return bytes.readAt(10 + size + ((start[5] & 0x10) != 0 ? 10 : 0), tag, 4) && hasTag(tag, "fLaC");
}
} // namespace

// Goes by content alone and never looks at the file name's extension. It returns an input ready to
// read from its first frame, or throws.
std::unique_ptr<AudioInput> openAudioInput(const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat status;
    if (::stat(path.toRawUTF8(), &status) != 0)
        throw Failure{"cannot read input '" + path + "': no such file"};
    // stat follows links, so a link to a regular file passes. Folders, pipes and devices are
    // refused before an attempt to open them; the parsers need a file with a length that they can
    // seek in.
    if (!S_ISREG(status.st_mode))
        throw Failure{"cannot read input '" + path + "': not a regular file"};

    // What the file is comes from its first bytes (a short file is padded with zeros, which match nothing).
    auto bytes = std::make_unique<FileBytes>(file);
    // 40 bytes reach to the end of the longest signature compared here, Wave64's, whose second
    // GUID occupies bytes 24 to 39.
    std::uint8_t start[40] = {};
    bytes->readAt(0, start, static_cast<int>(std::min<juce::int64>(bytes->size(), sizeof(start))));
    const juce::String first = tagText(start);
    const juce::String form = tagText(start + 8);

    // Only the uncompressed formats fill this and go on to the end of the function. The other
    // branches return their own input or throw, so it holds a layout when it is dereferenced
    // there.
    std::optional<ContainerLayout> layout;
    if ((first == "RIFF" || first == "RF64" || first == "BW64") && form == "WAVE")
        layout = parseWav(*bytes, start, HeaderCheck(path, first == "RIFF" ? "WAV" : first));
    else if (std::memcmp(start, kWave64RiffGuid, sizeof(kWave64RiffGuid)) == 0 && isWave64Guid(start + 24, "wave"))
        layout = parseWave64(*bytes, HeaderCheck(path, "Wave64"));
    else if (first == "FORM" && (form == "AIFF" || form == "AIFC"))
        layout = parseAiff(*bytes, form == "AIFC", HeaderCheck(path, form));
    else if (isFlac(*bytes, start))
        return std::make_unique<FlacInput>(file);
    else if (first == "OggS")
    {
        // The reader takes over the new stream, and the flag has JUCE delete the stream if it
        // cannot be opened as Vorbis.
        std::unique_ptr<juce::AudioFormatReader> reader(
            juce::OggVorbisAudioFormat().createReaderFor(new juce::FileInputStream(file), true));
        if (reader == nullptr)
            throw Failure{"cannot read input '" + path + "': an Ogg file that is not Ogg Vorbis is not supported"};
        return std::make_unique<OggVorbisInput>(file, std::move(reader));
    }
    else
        throw Failure{"cannot read input '" + path + "': not a WAV, RF64, Wave64, AIFF, FLAC or Ogg Vorbis file"};

    // Reading goes on through the file already opened for parsing, whereas the FLAC and Ogg Vorbis
    // inputs open it anew.
    return std::make_unique<ContainerInput>(std::move(bytes), *layout, path);
}
} // namespace Render
