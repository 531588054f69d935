#pragma once

#include <cstring>

namespace quorvel
{
// Fourth-order Lagrange interpolation over the last five frames of a stereo stream, both channels in one pass
// over interleaved frames. It starts and steps as JUCE's LagrangeInterpolator does (a reset history of zeros,
// a sub-sample position of 1.0, the same polynomial), so each channel gives that interpolator's output to within
// float rounding; the two channels share each output's weights instead of computing them twice.
class StereoLagrange
{
public:
    StereoLagrange() { reset(); }

    void reset()
    {
        for (auto& frame : history)
            frame = Frame{0.0f, 0.0f};
        position = 1.0;
    }

    // Produces up to `count` output frames at `ratio` input frames per output frame from `frames` interleaved
    // input frames, handing each to emit(index, left, right). Stops early when the next output needs a frame
    // beyond the input; the state carries over, so the next call continues the stream exactly (JUCE's converter
    // gives the same outputs for the stream fed whole). Returns the
    // number of outputs produced; `used` receives the number of input frames consumed.
    template <typename Emit>
    int process(double ratio, const float* interleaved, int frames, int count, int& used, Emit&& emit)
    {
        // The history lives in registers for the whole call, as left/right pairs that one vector operation
        // handles together; the output stores cannot alias it.
        Frame h0 = history[0], h1 = history[1], h2 = history[2], h3 = history[3], h4 = history[4];
        double pos = position;
        int consumed = 0;
        int produced = 0;
        // One step at a time, as JUCE steps: the position only ever moves by 1.0 or by the ratio, which keeps the
        // loop's chain of dependent arithmetic short.
        while (produced < count)
        {
            if (pos >= 1.0)
            {
                if (consumed == frames)
                    break;
                h0 = h1, h1 = h2, h2 = h3, h3 = h4;
                std::memcpy(&h4, interleaved + 2 * consumed, sizeof(Frame));
                ++consumed;
                pos -= 1.0;
                continue;
            }
            const Weights w((float)pos);
            const Frame out = h0 * w.w0 + h1 * w.w1 + h2 * w.w2 + h3 * w.w3 + h4 * w.w4;
            emit(produced, out[0], out[1]);
            ++produced;
            pos += ratio;
        }
        history[0] = h0, history[1] = h1, history[2] = h2, history[3] = h3, history[4] = h4;
        position = pos;
        used = consumed;
        return produced;
    }

private:
    static constexpr int points = 5;

    // The weights of the five frames (oldest first) for a point `offset` past the middle one: the Lagrange basis
    // over the nodes -2..2, evaluated at offset.
    struct Weights
    {
        explicit Weights(float offset)
        {
            const float a = -2.0f - offset, b = -1.0f - offset, c = -offset, d = 1.0f - offset, e = 2.0f - offset;
            const float ab = a * b, de = d * e, cde = c * de, abc = ab * c;
            w0 = b * cde * (1.0f / 24.0f);
            w1 = a * cde * (-1.0f / 6.0f);
            w2 = ab * de * 0.25f;
            w3 = abc * e * (-1.0f / 6.0f);
            w4 = abc * d * (1.0f / 24.0f);
        }

        float w0, w1, w2, w3, w4;
    };

    // One interleaved frame: its left and right sample.
    typedef float Frame __attribute__((vector_size(2 * sizeof(float))));

    Frame history[points];
    double position = 1.0;
};
} // namespace quorvel
