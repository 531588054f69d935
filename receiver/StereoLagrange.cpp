/*
 * Resamples interleaved stereo by weighing the last five frames of each channel with a
 * fourth-order polynomial. process shifts input into the two histories and computes each output
 * from them; histories and position carry over between calls until reset clears them.
 */
#include "StereoLagrange.h"

#include <algorithm>
#include <iterator>

namespace quorvel
{
namespace
{
// The weights of the five frames (oldest first) for a point `offset` past the middle one.
struct Weights
{
    float w0, w1, w2, w3, w4;

    explicit Weights(float offset)
    {
        // At offset 0, c is 0, so w2 becomes 1 and the other weights vanish: the output is the
        // middle frame, two behind the newest.
        const float a = -2.0f - offset, b = -1.0f - offset, c = 0.0f - offset, d = 1.0f - offset, e = 2.0f - offset;
        w0 = b * (c * 0.5f) * (d * (1.0f / 3.0f)) * (e * 0.25f);
        w1 = -a * c * (d * 0.5f) * (e * (1.0f / 3.0f));
        w2 = (a * -0.5f) * -b * d * (e * 0.5f);
        w3 = (a * (-1.0f / 3.0f)) * (b * -0.5f) * -c * e;
        w4 = (a * -0.25f) * (b * (-1.0f / 3.0f)) * (c * -0.5f) * -d;
    }

    float apply(const float* h) const { return h[0] * w0 + h[1] * w1 + h[2] * w2 + h[3] * w3 + h[4] * w4; }
};

void push(float* history, float sample)
{
    history[0] = history[1];
    history[1] = history[2];
    history[2] = history[3];
    history[3] = history[4];
    history[4] = sample;
}
} // namespace

void StereoLagrange::reset()
{
    std::fill(std::begin(historyL), std::end(historyL), 0.0f);
    std::fill(std::begin(historyR), std::end(historyR), 0.0f);
    position = 1.0;
}

int StereoLagrange::process(double ratio, const float* interleaved, int frames, float* left, float* right, int count,
                            int& used)
{
    int consumed = 0;
    int produced = 0;
    double pos = position;
    for (; produced < count; ++produced)
    {
        const int due = (int)pos;
        // Checked before any frame is taken. With 2 due and 1 left, nothing is consumed and pos
        // keeps its value, so the caller must offer that frame again, followed by newer ones.
        if (consumed + due > frames)
            break;
        for (int k = 0; k < due; ++k, ++consumed)
        {
            push(historyL, interleaved[2 * consumed]);
            push(historyR, interleaved[2 * consumed + 1]);
        }
        // Leaves the fraction below 1. After a reset at ratio 0.5, the first output takes one
        // frame and the second reuses it at offset 0.5.
        pos -= due;
        const Weights weights((float)pos);
        left[produced] = weights.apply(historyL);
        if (right != nullptr)
            right[produced] = weights.apply(historyR);
        pos += ratio;
    }
    position = pos;
    used = consumed;
    return produced;
}
} // namespace quorvel
