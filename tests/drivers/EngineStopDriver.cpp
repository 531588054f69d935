// Receives an open UDP stream from 127.0.0.1:<port> with the receiver's engine, then stops it, for the starvation
// case of the stream suite: prints "STATE stopping" right before the stop and "STATE stopped" once it returned, so a
// test can freeze the whole process while the stop waits for the engine's thread.
#include <ReceiverEngine.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    quorvel::ReceiverEngine engine;
    engine.connect("127.0.0.1", std::atoi(argv[1]), "Driver", "");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!engine.hadAudio.load())
    {
        if (std::chrono::steady_clock::now() > end)
            return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("STATE stopping\n");
    std::fflush(stdout);
    engine.stop();
    std::printf("STATE stopped\n");
    std::fflush(stdout);
    return 0;
}
