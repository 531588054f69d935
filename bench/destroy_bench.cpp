// Removing the receiver while its editor is open and a stream plays, driven line by line by bench/destroy.sh:
//   "open"     creates a signed-in processor, opens its editor on the display, plays a stream with a code
//              (packets handed to the engine) and lets the face's timer ask for the live metadata; answers
//              "ready" once the face has asked;
//   "settle"   waits until the face has the metadata's answer (no request outstanding); answers "ready";
//   "destroy"  deletes the editor and then the processor, as a host does, and answers the wall time in ms.
#include <ReceiverEditor.h>
#include <ReceiverProcessor.h>
#include <helpers/ReceiverFaceTestSeam.h>
#include <helpers/TempSettings.h>
#include <stream/StreamTestSupport.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int kTimeoutMs = 20000;
constexpr const char* kCode = "bench";

bool pumpUntil(const std::function<bool()>& done)
{
    const auto end = juce::Time::getMillisecondCounter() + kTimeoutMs;
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

class Instance
{
public:
    bool open()
    {
        processor = std::make_unique<quorvel::ReceiverProcessor>();
        processor->prepareToPlay(48000.0, 512);
        editor.reset(static_cast<quorvel::ReceiverEditor*>(processor->createEditor()));
        editor->addToDesktop(0);
        editor->setVisible(true);

        if (!silentPeer.bindToPort(0, "127.0.0.1"))
            return false;
        // A connection with a code: its packets are sealed, and the face asks the service for its metadata.
        processor->connectToAddress("127.0.0.1", silentPeer.getBoundPort(), kCode);
        play();
        return processor->engine.state.load() == quorvel::ReceiverEngine::playing &&
               pumpUntil([this] { return seam().liveMetaCode() == kCode; });
    }

    bool settle()
    {
        return pumpUntil([this] { return seam().liveSenderName().isNotEmpty(); }) &&
               pumpUntil([this] { return processor->pool.getNumJobs() == 0; });
    }

    double destroy()
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        editor.reset();
        processor.reset();
        return juce::Time::getMillisecondCounterHiRes() - started;
    }

private:
    quorvel::ReceiverFaceTestSeam seam()
    {
        return quorvel::ReceiverFaceTestSeam(quorvel::ReceiverEditorTestSeam::face(*editor));
    }

    // A second of packets, a block read (the jitter buffer primes), then more: the engine reports playing.
    void play()
    {
        juce::AudioBuffer<float> block(2, 512);
        juce::MidiBuffer midi;
        for (int round = 0; round < 2; ++round)
        {
            for (int i = 0; i < 375; ++i)
            {
                streamtest::PacketFields fields;
                fields.sealed = true;
                fields.frames = 128;
                fields.value = 0.1f;
                fields.sequence = sequence++;
                const auto bytes = streamtest::makePacket(fields, &key);
                processor->engine.handleInboundPacket(bytes.data(), (int)bytes.size());
            }
            processor->processBlock(block, midi);
        }
    }

    std::unique_ptr<quorvel::ReceiverProcessor> processor;
    std::unique_ptr<quorvel::ReceiverEditor> editor;
    juce::DatagramSocket silentPeer{false};
    uint32_t sequence = 0;
    const quorvel::StreamKey key = quorvel::deriveKey(kCode, std::strlen(kCode));
};
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    tavlotest::TempSettings settings;
    juce::StringPairArray values;
    values.set("listenLaterToken", "bench-token");
    settings.writeFile(values);

    std::unique_ptr<Instance> instance;
    for (std::string command; std::getline(std::cin, command);)
    {
        if (command == "open")
        {
            instance = std::make_unique<Instance>();
            std::cout << (instance->open() ? "ready" : "failed") << std::endl;
        }
        else if (command == "settle")
        {
            std::cout << (instance != nullptr && instance->settle() ? "ready" : "failed") << std::endl;
        }
        else if (command == "destroy" && instance != nullptr)
        {
            std::cout << instance->destroy() << std::endl;
            instance.reset();
        }
    }
    return 0;
}
