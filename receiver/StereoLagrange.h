#pragma once

namespace quorvel
{
// Fourth-order Lagrange interpolation over the last five frames of a stereo stream, both channels in one pass
// over interleaved frames. It starts and steps as JUCE's LagrangeInterpolator does (a reset history of zeros,
// a sub-sample position of 1.0, the same polynomial), so each channel gives that interpolator's output; the
// two channels share each output's weights instead of computing them twice.
class StereoLagrange
{
public:
    StereoLagrange() { reset(); }

    void reset();

    // Produces up to `count` output frames at `ratio` input frames per output frame from `frames` interleaved
    // input frames, into left and right (right may be null). Stops early when the next output needs a frame
    // beyond the input; the state carries over, so the next call continues the stream exactly. Returns the
    // number of outputs produced; `used` receives the number of input frames consumed.
    int process(double ratio, const float* interleaved, int frames, float* left, float* right, int count, int& used);

private:
    static constexpr int points = 5;

    float historyL[points];
    float historyR[points];
    double position = 1.0;
};
} // namespace quorvel
