#pragma once

#include <FaceArt.h>

#include <memory>

namespace quorvel
{
/** Test-only access to the face art: an instance of a chosen folder, and what its last draw composed. */
struct FaceArtTestSeam
{
    /** The art of a folder once its pictures' check has finished. */
    static std::unique_ptr<FaceArt> load(const juce::File& root)
    {
        std::unique_ptr<FaceArt> art(new FaceArt(root));
        art->waitForCheck();
        return art;
    }

    /** The art of a chosen folder as the process's shared art, for the life of the scope. */
    class ScopedSharedArt
    {
    public:
        explicit ScopedSharedArt(const juce::File& root) : previous(FaceArt::exchangeShared(load(root))) {}
        ~ScopedSharedArt() { FaceArt::exchangeShared(std::move(previous)); }
        ScopedSharedArt(const ScopedSharedArt&) = delete;
        ScopedSharedArt& operator=(const ScopedSharedArt&) = delete;

    private:
        std::unique_ptr<FaceArt> previous;
    };

    static const std::vector<juce::Rectangle<int>>& lastRegions(const FaceArt& art, FaceArt::Face face)
    {
        return art.record(face).lastRegions;
    }

    static const std::vector<FaceArt::Item>& items(const FaceArt& art, FaceArt::Face face)
    {
        return art.record(face).items;
    }

    static const juce::Image& shown(const FaceArt& art, FaceArt::Face face) { return art.record(face).shown; }
    static const juce::Image& composed(const FaceArt& art, FaceArt::Face face) { return art.record(face).composed; }
    static const std::vector<FaceArt::Sprite>& sprites(const FaceArt& art, FaceArt::Face face)
    {
        return art.record(face).sprites;
    }
    static const std::vector<juce::String>& keyOrder(const FaceArt& art, FaceArt::Face face)
    {
        return art.record(face).keyOrder;
    }
};
} // namespace quorvel
