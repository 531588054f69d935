// The audition's read path: the transport pulls 512-frame blocks from the staged file's reader on the audio
// thread. Compares the FFmpeg reader (MP3, AAC in MP4) with its floor, the same file decoded by FFmpeg's own
// libraries as plainly as they allow (demux, decode, convert to planar floats, 512 frames at a time; a seek lands
// on the packet FFmpeg finds and decodes on to the wanted frame), for sequential blocks and for a block right
// after a seek, in pairs (bench/Pairs.h, A B B A ...), CPU time of the thread. Fixture files come from
// bench/audition.sh (TAVLO_AUDITION_DIR).
#include "Pairs.h"

#include <FFmpegAudioFormat.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{
constexpr int blockFrames = 512;

juce::File fixture(const std::string& name)
{
    return juce::File(juce::SystemStats::getEnvironmentVariable("TAVLO_AUDITION_DIR", {})).getChildFile(name);
}

std::unique_ptr<juce::AudioFormatReader> openFixture(const std::string& name)
{
    static juce::AudioFormatManager formats;
    if (formats.getNumKnownFormats() == 0)
    {
        formats.registerBasicFormats();
        formats.registerFormat(new FFmpegAudioFormat(), false);
    }
    return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(fixture(name)));
}

// Gives 512-frame blocks, in order (from the top again at the end) or each after a seek to a random frame.
class Blocks
{
public:
    virtual ~Blocks() = default;
    virtual juce::int64 length() const = 0;
    virtual void read(juce::int64 at) = 0;
};

// The uploader's reader.
class ReaderBlocks : public Blocks
{
public:
    explicit ReaderBlocks(const std::string& name) : reader(openFixture(name))
    {
        if (reader == nullptr)
            throw std::runtime_error("fixture missing: " + name);
    }
    juce::int64 length() const override { return reader->lengthInSamples; }
    void read(juce::int64 at) override { reader->read(&block, 0, blockFrames, at, true, true); }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> block{2, blockFrames};
};

// The floor: FFmpeg's demuxer, decoder and converter called directly.
class PlainDecodeBlocks : public Blocks
{
public:
    explicit PlainDecodeBlocks(const std::string& name)
    {
        const auto path = fixture(name).getFullPathName().toStdString();
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(format, nullptr) < 0)
            throw std::runtime_error("fixture missing: " + name);
        streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        stream = format->streams[streamIndex];
        const auto* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, stream->codecpar);
        decoder->pkt_timebase = stream->time_base;
        avcodec_open2(decoder, codec, nullptr);
        swr_alloc_set_opts2(&converter, &decoder->ch_layout, AV_SAMPLE_FMT_FLTP, decoder->sample_rate,
                            &decoder->ch_layout, decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
        swr_init(converter);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        frames = av_rescale_q(stream->duration, stream->time_base, AVRational{1, decoder->sample_rate});
        for (auto& channel : pending)
            channel.reserve(8192);
    }

    ~PlainDecodeBlocks() override
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&converter);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }

    juce::int64 length() const override { return frames; }

    void read(juce::int64 at) override
    {
        if (at != next)
            seekTo(at);
        while (static_cast<int>(pending[0].size()) < blockFrames)
            if (!decodeFrame())
                seekTo(0);
        for (int ch = 0; ch < 2; ++ch)
        {
            std::copy_n(pending[ch].begin(), blockFrames, block[ch]);
            pending[ch].erase(pending[ch].begin(), pending[ch].begin() + blockFrames);
        }
        next = at + blockFrames;
    }

private:
    void seekTo(juce::int64 at)
    {
        av_seek_frame(format, streamIndex, av_rescale_q(at, AVRational{1, decoder->sample_rate}, stream->time_base),
                      AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(decoder);
        for (auto& channel : pending)
            channel.clear();
        // Decodes on to the frame that holds the wanted one, and keeps what follows it.
        while (decodeFrame())
        {
            const auto skip = at - decodedStart;
            if (skip < static_cast<juce::int64>(pending[0].size()))
            {
                for (auto& channel : pending)
                    channel.erase(channel.begin(), channel.begin() + juce::jmax<juce::int64>(0, skip));
                return;
            }
            for (auto& channel : pending)
                channel.clear();
        }
    }

    // Appends one decoded frame to what is pending; false at the end of the stream.
    bool decodeFrame()
    {
        for (;;)
        {
            if (avcodec_receive_frame(decoder, frame) == 0)
            {
                const auto count = frame->nb_samples;
                float converted[2][4096];
                uint8_t* planes[2] = {reinterpret_cast<uint8_t*>(converted[0]),
                                      reinterpret_cast<uint8_t*>(converted[1])};
                const auto got = swr_convert(converter, planes, juce::jmin(count, 4096),
                                             const_cast<const uint8_t**>(frame->extended_data), count);
                const auto first = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
                decodedStart = frame->best_effort_timestamp != AV_NOPTS_VALUE
                                   ? av_rescale_q(frame->best_effort_timestamp - first, stream->time_base,
                                                  AVRational{1, decoder->sample_rate})
                                   : decodedStart + count;
                av_frame_unref(frame);
                for (int ch = 0; ch < 2; ++ch)
                    pending[ch].insert(pending[ch].end(), converted[ch], converted[ch] + juce::jmax(0, got));
                return true;
            }
            if (av_read_frame(format, packet) < 0)
                return false;
            if (packet->stream_index == streamIndex)
                avcodec_send_packet(decoder, packet);
            av_packet_unref(packet);
        }
    }

    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    int streamIndex = -1;
    AVCodecContext* decoder = nullptr;
    SwrContext* converter = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    juce::int64 frames = 0, next = 0, decodedStart = 0;
    std::vector<float> pending[2];
    float block[2][blockFrames];
};

// The thread's CPU microseconds per block, in order or each block after a seek to a random place.
class Timing
{
public:
    explicit Timing(Blocks& source) : blocks(source), where(44100, source.length() - blockFrames) {}

    double usPerBlock(bool afterSeek, int count)
    {
        const double start = tavlobench::threadCpuNs();
        for (int b = 0; b < count; ++b)
        {
            if (afterSeek)
                position = where(random);
            else if (position + blockFrames > blocks.length())
                position = 0;
            blocks.read(position);
            position += blockFrames;
        }
        return (tavlobench::threadCpuNs() - start) * 1e-3 / count;
    }

private:
    Blocks& blocks;
    juce::int64 position = 0;
    std::mt19937 random{7};
    std::uniform_int_distribution<juce::int64> where;
};
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    for (const std::string kind : {"mp3", "m4a"})
    {
        ReaderBlocks reader("tone." + kind);
        PlainDecodeBlocks plain("tone." + kind);
        Timing readerTiming(reader), plainTiming(plain);
        for (const bool afterSeek : {false, true})
        {
            const int blocks = afterSeek ? 100 : 500;
            readerTiming.usPerBlock(afterSeek, blocks / 10);
            plainTiming.usPerBlock(afterSeek, blocks / 10);
            tavlobench::printPairs(
                kind + (afterSeek ? " after a seek" : " in order") + " (us)", 7,
                [&] { return readerTiming.usPerBlock(afterSeek, blocks); },
                [&] { return plainTiming.usPerBlock(afterSeek, blocks); });
        }
    }
    return 0;
}
