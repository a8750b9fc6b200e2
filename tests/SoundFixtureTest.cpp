// The committed sound of this release: impulse renders of the defaults, all effects and each factory preset must
// come out bit-identical on the code path that wrote the fixture, and within 0.05 dB per 10 ms on any other.
// An intended change of sound rewrites tests/fixtures/sound.json (FixtureWriter) in a commit of its own.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "SoundFixture.h"

namespace
{
std::vector<double> parseLevels(const juce::String& text)
{
    std::vector<double> levels;
    for (const auto& token : juce::StringArray::fromTokens(text, " ", ""))
        levels.push_back(token.getDoubleValue());
    return levels;
}

// Windows the fixture holds as sound are compared within the tolerance; near-silent ones must stay near silent.
void expectEnvelope(const std::vector<double>& got, const std::vector<double>& expected, const char* channel)
{
    constexpr double toleranceDb = 0.05;
    constexpr double audibleDb = -120.0;
    ASSERT_EQ(got.size(), expected.size()) << channel;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        if (expected[i] > audibleDb)
            EXPECT_NEAR(got[i], expected[i], toleranceDb) << channel << " window " << i;
        else
            EXPECT_LT(got[i], audibleDb + 20.0) << channel << " window " << i;
    }
}

TEST(SoundFixture, ImpulseRendersMatchTheCommittedSound)
{
    const auto fixture = juce::JSON::parse(juce::File(BRIMVALE_FIXTURE_DIR).getChildFile("sound.json"));
    auto* cases = fixture["cases"].getArray();
    ASSERT_NE(cases, nullptr);
    ASSERT_FALSE(cases->isEmpty());

    SoundFixture::Setup setup;
    setup.sampleRate = fixture["sampleRate"];
    setup.blockSize = fixture["blockSize"];
    setup.impulseAt = fixture["impulseAt"];
    setup.length = fixture["length"];
    setup.window = fixture["window"];
    const bool samePath = fixture["codePath"].toString() == SoundFixture::codePath();

    for (const auto& entry : *cases)
    {
        SCOPED_TRACE(entry["name"].toString().toStdString());
        SoundFixture::Values values;
        if (auto* object = entry["values"].getDynamicObject())
            for (const auto& property : object->getProperties())
                values.emplace_back(property.name.toString(), float(double(property.value)));

        const auto audio = SoundFixture::render(setup, values);
        if (samePath)
        {
            EXPECT_EQ(juce::String::toHexString(juce::int64(SoundFixture::hash(audio))), entry["hash"].toString())
                << "not bit-identical on " << SoundFixture::codePath();
        }
        expectEnvelope(SoundFixture::envelopeDb(audio, 0, setup.window), parseLevels(entry["envelopeLeft"]), "left");
        expectEnvelope(SoundFixture::envelopeDb(audio, 1, setup.window), parseLevels(entry["envelopeRight"]), "right");
    }
}
} // namespace
