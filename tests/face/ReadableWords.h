#pragma once

#include <GroundRenderer.h>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace facetest
{
inline double luminance(juce::Colour c)
{
    const auto linear = [](juce::uint8 channel)
    {
        const auto v = channel / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.getRed()) + 0.7152 * linear(c.getGreen()) + 0.0722 * linear(c.getBlue());
}

inline double contrast(juce::Colour a, juce::Colour b)
{
    const auto la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// WCAG 2 AA: small text (under 18 pt, 24 px) reads at 4.5:1 or more, larger text at 3:1.
constexpr double minContrast = 4.5, minContrastLarge = 3.0;
constexpr float largeTextPx = 24.0f;

// Whether any pixel in the box differs between the two pictures: a glyph painted over by a later layer (the face
// under the sign-in screen) leaves none.
inline bool differsIn(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> box)
{
    constexpr int sameBelow = 8;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
        {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            if (std::abs(p.getRed() - q.getRed()) > sameBelow || std::abs(p.getGreen() - q.getGreen()) > sameBelow ||
                std::abs(p.getBlue() - q.getBlue()) > sameBelow)
                return true;
        }
    return false;
}

/** Every glyph the component shows against the ground under its box at its worst: the component is painted
    without its text, and each glyph's ink (over that ground, when the ink is translucent) is set against every
    ground pixel its outline covers. `shown` is the component's picture at scale 1, where glyphs painted over
    leave no trace. Failures are told once per line of one ink. */
inline void expectReadableWords(juce::Component& component, const juce::Image& shown, const juce::String& name)
{
    juce::Image ground(juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    quorvel::ui::GroundRenderer renderer(ground);
    {
        juce::Graphics g(renderer);
        component.paintEntireComponent(g, true);
    }
    std::map<std::pair<juce::uint32, int>, std::pair<double, juce::Rectangle<int>>> failing;
    for (const auto& glyph : renderer.glyphs())
    {
        const auto box = glyph.box.getSmallestIntegerContainer().getIntersection(ground.getBounds());
        if (!differsIn(shown, ground, box))
            continue;
        const auto floor = glyph.heightPx >= largeTextPx ? minContrastLarge : minContrast;
        auto worst = 100.0;
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
            {
                const auto under = juce::Colours::black.overlaidWith(ground.getPixelAt(x, y));
                worst = std::min(worst, contrast(under.overlaidWith(glyph.ink), under));
            }
        if (worst >= floor)
            continue;
        auto& line = failing[{glyph.ink.getARGB(), juce::roundToInt(glyph.box.getBottom())}];
        line.first = line.second.isEmpty() ? worst : std::min(line.first, worst);
        line.second = line.second.isEmpty() ? box : line.second.getUnion(box);
    }
    for (const auto& [key, line] : failing)
        ADD_FAILURE() << name << ": words in " << juce::Colour(key.first).toDisplayString(true) << " at "
                      << line.second.toString() << " read at " << line.first << ":1";
}
} // namespace facetest
