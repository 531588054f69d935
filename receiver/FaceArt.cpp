#include "FaceArt.h"

#include <mutex>

namespace quorvel
{
const juce::Colour FaceArt::kGround{238, 238, 236};

namespace
{
std::mutex gHolderLock;
FaceArtHolder* gHolder = nullptr;
} // namespace

FaceArt& FaceArt::shared()
{
    const std::lock_guard<std::mutex> lock(gHolderLock);
    if (gHolder == nullptr)
    {
        gHolder = new FaceArtHolder();
        gHolder->art.reset(new FaceArt(defaultRoot()));
    }
    return *gHolder->art;
}

FaceArtHolder::~FaceArtHolder()
{
    {
        const std::lock_guard<std::mutex> lock(gHolderLock);
        if (gHolder == this)
            gHolder = nullptr;
    }
    art.reset();
}

FaceArt::FaceArt(const juce::File& artRoot) : root(artRoot)
{
    error = "the face art is not built yet";
}

FaceArt::~FaceArt() = default;

juce::File FaceArt::defaultRoot()
{
    return {};
}

juce::Rectangle<float> FaceArt::well(Face, const juce::String&) const
{
    return {};
}

const std::vector<FaceArt::KeyBox>& FaceArt::keyBoxes(Face face) const
{
    return record(face).keys;
}

juce::Point<float> FaceArt::designSize(Face face) const
{
    return record(face).designSize;
}

juce::Image FaceArt::spriteImage(Face, const juce::String&, const juce::String&, int)
{
    return {};
}

juce::Image FaceArt::panelImage(Face, int)
{
    return {};
}

void FaceArt::draw(juce::Graphics& g, Face, const std::map<juce::String, KeyState>&)
{
    g.fillAll(kGround);
}
} // namespace quorvel
