// The reverb sounds the same at every sample rate: what its response does to pink noise, per octave band, stays
// within half a decibel of the 48 kHz level, for every type and curve.
//
// The unit test takes one seed with a short tail: the same seed gives the same band levels at every rate. The same
// test measures the mean over more seeds, with another tail, and prints the table:
//   BRIMVALE_RESPONSE_SEEDS=20 BRIMVALE_RESPONSE_TAIL_MS=2500 ./build/tests/brimvale_tests
//       --gtest_filter='ResponseLevel.*'
#include <gtest/gtest.h>

#include "ResponseBands.h"
#include "TemporaryHome.h"
#include "Brimvale.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
using Room = Brimvale::Reverb;

int fromEnvironment(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

void waitForPass(Room& room)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (room.getPassCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(room.waitUntilIdle(20000)) << "the worker did not finish its pass";
}

// Mean band levels in dB over seeds 1 ... seeds of one type and curve at one rate. Each seed gets a room of its
// own, so that its response is the first one the room draws: the bright colours' lowest bands are so quiet that
// the noise filters' memory from an earlier pass would show in them.
std::vector<double> bandLevelsDb(int typeChoice, int curve, double rate, int seeds, double tailMs)
{
    const auto centres = ResponseBands::octaveCentres();
    std::vector<double> sum(centres.size(), 0.0);
    for (int seed = 1; seed <= seeds; ++seed)
    {
        Room room;
        room.setType(typeChoice);
        room.setCurve(curve);
        room.setTail(tailMs);
        room.setSplit(true);
        room.setSeed(seed);
        room.init(rate);
        waitForPass(room);
        std::vector<double> left, right;
        room.copyImpulseResponse(left, right);
        const auto powers = ResponseBands::pinkBandGains(left, right, rate, centres);
        for (size_t band = 0; band < centres.size(); ++band)
            sum[band] += powers[band];
    }
    std::vector<double> levels;
    for (double power : sum)
        levels.push_back(10.0 * std::log10(power / seeds));
    return levels;
}
} // namespace

TEST(ResponseLevel, EveryTypeAndCurveHasTheSameBandLevelsAtEveryRate)
{
    const TemporaryHome home;
    const int seeds = fromEnvironment("BRIMVALE_RESPONSE_SEEDS", 1);
    const double tailMs = fromEnvironment("BRIMVALE_RESPONSE_TAIL_MS", 500);
    const bool print = std::getenv("BRIMVALE_RESPONSE_SEEDS") != nullptr;
    const char* const types[] = {"BRIGHT XL", "BRIGHT", "FLAT", "DARK", "DARK XL"};
    const char* const curves[] = {"NATURAL", "TRIANGLE", "SQUARE"};
    const double rates[] = {22050, 44100, 88200, 96000, 176400, 192000};
    constexpr double toleranceDb = 0.5;

    if (print)
        std::printf("dB against 48 kHz, mean of %d seeds, tail %g ms; bands 63 125 250 500 1k 2k 4k 8k Hz\n", seeds,
                    tailMs);
    for (int type = 0; type < 5; ++type)
        for (int curve = 0; curve < 3; ++curve)
        {
            const auto reference = bandLevelsDb(type, curve, 48000, seeds, tailMs);
            for (double rate : rates)
            {
                SCOPED_TRACE(testing::Message() << types[type] << ", " << curves[curve] << " at " << rate << " Hz");
                const auto levels = bandLevelsDb(type, curve, rate, seeds, tailMs);
                if (print)
                {
                    std::printf("%-9s %-8s %6.0f:", types[type], curves[curve], rate);
                    for (size_t band = 0; band < levels.size(); ++band)
                        std::printf(" %+6.2f", levels[band] - reference[band]);
                    std::printf("\n");
                    std::fflush(stdout);
                }
                for (size_t band = 0; band < levels.size(); ++band)
                    EXPECT_NEAR(levels[band], reference[band], toleranceDb) << "band " << band;
            }
        }
}
