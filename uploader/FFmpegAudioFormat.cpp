/*
 * Lets JUCE play and draw compressed audio by decoding it through FFmpeg. The format object builds
 * a reader around a JUCE stream and hands it out only if open succeeds, which sets up custom I/O,
 * demuxer, decoder and converter in that order. From then on readSamples pulls from a one-frame
 * float buffer, and when the wanted position is not in it, packets are read, decoded and converted
 * until it is. The buffer's position and the expected next position are shared by these steps, and
 * they decide whether a read carries on forward or seeks first.
 */
#include "FFmpegAudioFormat.h"

#include <array>

// These are C headers, so their functions need C linkage or the calls would not link from C++.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace
{
constexpr int ioBufferSize = 32768;
// Channel count beyond which a stream is not auditioned.
constexpr int maxChannels = 8;

// FFmpeg's free functions take the address of a pointer and null it. Each deleter here receives
// its pointer by value, so only that local copy is nulled.
struct FormatContextCloser
{
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecContextFreer
{
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
// avio_context_free does not release the I/O buffer, so that goes first. It is taken from the
// context because FFmpeg may have replaced the one that open allocated.
struct IOContextFreer
{
    void operator()(AVIOContext* io) const
    {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct ResamplerFreer
{
    void operator()(SwrContext* swr) const { swr_free(&swr); }
};
struct PacketFreer
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer
{
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// FFmpeg expects an error code at the end of the data, not 0, so both an empty read and a failed
// one are reported as end of file.
int readFromStream(void* opaque, uint8_t* buffer, int size)
{
    auto* stream = static_cast<juce::InputStream*>(opaque);
    const auto got = stream->read(buffer, size);
    return got > 0 ? got : AVERROR_EOF;
}

int64_t seekInStream(void* opaque, int64_t offset, int whence)
{
    // AVSEEK_SIZE only asks for the length and must not move the stream. AVSEEK_FORCE is a hint
    // that may be combined with whence, so it is masked off before the comparison.
    auto* stream = static_cast<juce::InputStream*>(opaque);
    switch (whence & ~AVSEEK_FORCE)
    {
    case AVSEEK_SIZE:
        return stream->getTotalLength();
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += stream->getPosition();
        break;
    case SEEK_END:
        offset += stream->getTotalLength();
        break;
    default:
        return -1;
    }
    return stream->setPosition(offset) ? stream->getPosition() : -1;
}

// Decodes one audio stream into planar float frames, converting FFmpeg's sample formats with
// libswresample. Sample positions count from the stream's first sample; seeking re-decodes from the
// nearest earlier packet FFmpeg finds and discards up to the wanted sample.
class FFmpegReader : public juce::AudioFormatReader
{
public:
    // The base class keeps the stream as input and deletes it when the reader is destroyed.
    // Nothing is read until open is called.
    explicit FFmpegReader(juce::InputStream* source) : juce::AudioFormatReader(source, "FFmpeg") {}

    // Also run again by reopen, so it must set up everything from a stream standing at position 0.
    // The steps after opening depend on each other: the decoder needs the stream found, the
    // converter needs the decoder's layout and format, and describe needs both stream and decoder.
    bool open()
    {
        auto* ioBuffer = static_cast<unsigned char*>(av_malloc(ioBufferSize));
        if (ioBuffer == nullptr)
            return false;
        io.reset(avio_alloc_context(ioBuffer, ioBufferSize, 0, input, readFromStream, nullptr, seekInStream));
        if (io == nullptr)
        {
            // The buffer belongs to the I/O context only once that exists, so here it is still
            // ours to free.
            av_free(ioBuffer);
            return false;
        }
        auto* context = avformat_alloc_context();
        if (context == nullptr)
            return false;
        context->pb = io.get();
        // Marks pb as ours, so closing the format context leaves it alone and the io member frees
        // it.
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&context, nullptr, nullptr, nullptr) < 0)
            return false; // avformat_open_input frees the context on failure
        format.reset(context);
        return findStream() && openDecoder() && openConverter() && describe();
    }

    // The destinations are typed as int but hold floats, because usesFloatingPointData is set.
    // With a length of 1000, a read of 256 at 900 decodes 100 samples and clears 156. Null
    // destinations are skipped, and channels the stream lacks get silence.
    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        // Decoders may yield padding past the stream's stated length; the reader ends where its length does.
        auto toDecode = static_cast<int>(juce::jlimit<juce::int64>(0, numSamples, lengthInSamples - startSampleInFile));
        auto toClear = numSamples - toDecode;
        while (toDecode > 0 && (bufferHolds(startSampleInFile) || fillBufferAt(startSampleInFile)))
        {
            // Before the first decoded sample (a seek that landed late, or a stream that starts later) is silence.
            const auto silent =
                static_cast<int>(juce::jlimit<juce::int64>(0, toDecode, bufferStart - startSampleInFile));
            // If the buffer starts at 1152 and 512 samples are wanted from 1000, the first pass
            // writes 152 silent samples. The second starts at 1152 with offset 0 and copies up to
            // 360.
            const auto offset = static_cast<int>(juce::jmax<juce::int64>(0, startSampleInFile - bufferStart));
            const auto count = silent > 0 ? silent : juce::jmin(toDecode, bufferCount - offset);
            for (int ch = 0; ch < numDestChannels; ++ch)
                if (auto* dest = reinterpret_cast<float*>(destChannels[ch]))
                {
                    if (silent == 0 && ch < buffer.getNumChannels())
                        juce::FloatVectorOperations::copy(dest + startOffsetInDestBuffer,
                                                          buffer.getReadPointer(ch, offset), count);
                    else
                        juce::FloatVectorOperations::clear(dest + startOffsetInDestBuffer, count);
                }
            startOffsetInDestBuffer += count;
            startSampleInFile += count;
            toDecode -= count;
        }
        // Whatever the stream failed to deliver before its stated length is cleared too, so the
        // destination never keeps stale samples.
        toClear += toDecode;
        for (int ch = 0; ch < numDestChannels && toClear > 0; ++ch)
            if (auto* dest = reinterpret_cast<float*>(destChannels[ch]))
                juce::FloatVectorOperations::clear(dest + startOffsetInDestBuffer, toClear);
        return true;
    }

private:
    bool findStream()
    {
        if (avformat_find_stream_info(format.get(), nullptr) < 0)
            return false;
        streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (streamIndex < 0)
            return false;
        // Points into the format context, so it is valid only as long as that is. Reopening
        // fetches it again.
        stream = format->streams[streamIndex];
        return true;
    }

    bool openDecoder()
    {
        const auto* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (codec == nullptr)
            return false;
        decoder.reset(avcodec_alloc_context3(codec));
        if (decoder == nullptr || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
            return false;
        // Tells the decoder the unit of the packet timestamps; it has to be set before the codec
        // is opened.
        decoder->pkt_timebase = stream->time_base;
        return avcodec_open2(decoder.get(), codec, nullptr) >= 0 && decoder->sample_rate > 0 &&
               decoder->ch_layout.nb_channels > 0 && decoder->ch_layout.nb_channels <= maxChannels;
    }

    // Input and output share rate and layout, so only the sample format changes and the sample
    // count stays the same. A layout with no stated order is replaced by FFmpeg's default for that
    // channel count.
    bool openConverter()
    {
        AVChannelLayout layout{};
        if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&layout, decoder->ch_layout.nb_channels);
        else if (av_channel_layout_copy(&layout, &decoder->ch_layout) < 0)
            return false;
        SwrContext* swr = nullptr;
        const auto made = swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLTP, decoder->sample_rate, &layout,
                                              decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        // Ownership is taken before the result is checked, so a failed setup is still freed. The
        // check of made comes first below, which keeps swr_init from running on a null converter.
        converter.reset(swr);
        packet.reset(av_packet_alloc());
        frame.reset(av_frame_alloc());
        return made >= 0 && swr_init(converter.get()) >= 0 && packet != nullptr && frame != nullptr;
    }

    bool describe()
    {
        sampleRate = decoder->sample_rate;
        numChannels = static_cast<unsigned int>(decoder->ch_layout.nb_channels);
        // Lossless payloads (ALAC in MP4) know their depth; lossy decoders produce floats.
        bitsPerSample = decoder->bits_per_raw_sample > 0 ? decoder->bits_per_raw_sample : 32;
        usesFloatingPointData = true;
        firstTimestamp = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        lengthInSamples = streamLengthInSamples();
        return lengthInSamples > 0;
    }

    // Prefers the stream's own duration and falls back to the container's, which counts in
    // microseconds: 2500000 at 48000 Hz gives 120000 samples. With neither, the 0 makes describe
    // refuse the file.
    juce::int64 streamLengthInSamples() const
    {
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            return av_rescale_q(stream->duration, stream->time_base, AVRational{1, decoder->sample_rate});
        if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
            return av_rescale_q(format->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, decoder->sample_rate});
        return 0;
    }

    bool bufferHolds(juce::int64 position) const
    {
        return position >= bufferStart && position < bufferStart + bufferCount;
    }

    // Decodes until the buffer holds position, or starts after it; false at the end of the stream.
    bool fillBufferAt(juce::int64 position)
    {
        // Going back always seeks; going forward seeks only beyond one second. At 44100 Hz with
        // nextPosition 100000, position 144100 is reached by decoding on, while 144101 seeks.
        if (position < nextPosition || position > nextPosition + seekThreshold())
            seekTo(position);
        while (ready && decodeNextFrame())
            if (bufferHolds(position) || bufferStart > position)
                return true;
        return false;
    }

    juce::int64 seekThreshold() const { return static_cast<juce::int64>(sampleRate); }

    // Lands a little before the wanted sample, so the decoder has warmed up (MP3's bit reservoir, AAC's
    // overlapping windows) by the time it decodes the frames that are kept. Near the top the stream is
    // opened afresh instead: demuxers apply the encoder's priming skip only on a fresh start.
    void seekTo(juce::int64 position)
    {
        // A quarter of a second, 12000 samples at 48000 Hz: a seek to 100000 aims at 88000,
        // converted to the stream's time base and shifted by its first timestamp.
        const auto preroll = static_cast<juce::int64>(sampleRate / 4);
        if (position < preroll)
            reopen();
        else
        {
            const auto target = firstTimestamp + av_rescale_q(position - preroll, AVRational{1, decoder->sample_rate},
                                                              stream->time_base);
            av_seek_frame(format.get(), streamIndex, target, AVSEEK_FLAG_BACKWARD);
            avcodec_flush_buffers(decoder.get());
        }
        flushed = false;
        bufferCount = 0;
        // After a fresh start the next sample is known to be 0. After a seek it is unknown until a
        // frame's timestamp tells, hence -1.
        nextPosition = position < preroll ? 0 : -1;
    }

    void reopen()
    {
        // Released in reverse order of dependence, since the format context reads through io. If
        // opening fails, ready turns false and the current read ends in silence.
        frame.reset();
        packet.reset();
        converter.reset();
        decoder.reset();
        format.reset();
        io.reset();
        input->setPosition(0);
        ready = open();
    }

    // Decodes the next frame into the buffer; false at the end of the stream or on a read error.
    bool decodeNextFrame()
    {
        for (;;)
        {
            // One packet may yield several frames, so the decoder is emptied before it gets more.
            // Errors other than end of file also move on to the next packet, so one damaged frame
            // does not end the reading.
            const auto received = avcodec_receive_frame(decoder.get(), frame.get());
            if (received == 0)
                return convertFrame();
            if (received == AVERROR_EOF)
                return false;
            if (!sendNextPacket())
                return false;
        }
    }

    bool sendNextPacket()
    {
        for (;;)
        {
            const auto read = av_read_frame(format.get(), packet.get());
            if (read < 0)
            {
                // The first failed read sends a null packet, which makes the decoder give up the
                // frames it still holds. The flag stops a second attempt.
                if (flushed)
                    return false;
                flushed = true;
                return avcodec_send_packet(decoder.get(), nullptr) >= 0;
            }
            flushed = false;
            // Packets of other streams, such as cover art, are dropped, and so are those the
            // decoder rejects; the loop then tries the next one.
            const bool ours = packet->stream_index == streamIndex;
            const auto sent = ours ? avcodec_send_packet(decoder.get(), packet.get()) : 0;
            av_packet_unref(packet.get());
            if (ours && sent >= 0)
                return true;
        }
    }

    bool convertFrame()
    {
        const auto count = frame->nb_samples;
        // The buffer only grows, so it can be longer than the current frame; bufferCount says how
        // much of it is valid.
        if (buffer.getNumSamples() < count)
            buffer.setSize(static_cast<int>(numChannels), count, false, false, true);
        std::array<uint8_t*, maxChannels> planes{};
        for (int ch = 0; ch < buffer.getNumChannels() && ch < maxChannels; ++ch)
            planes[static_cast<size_t>(ch)] = reinterpret_cast<uint8_t*>(buffer.getWritePointer(ch));
        const auto converted = swr_convert(converter.get(), planes.data(), count,
                                           const_cast<const uint8_t**>(frame->extended_data), count);
        // Must be read before the unref, which resets the frame's fields.
        const auto timestamp = frame->best_effort_timestamp;
        av_frame_unref(frame.get());
        if (converted < 0)
            return false;
        // With a time base of 1/1000, a timestamp 500 past the first lands at sample 24000 at
        // 48000 Hz. A frame without a timestamp is taken to follow the previous one.
        bufferStart = timestamp != AV_NOPTS_VALUE ? av_rescale_q(timestamp - firstTimestamp, stream->time_base,
                                                                 AVRational{1, decoder->sample_rate})
                                                  : juce::jmax<juce::int64>(nextPosition, 0);
        bufferCount = converted;
        nextPosition = bufferStart + bufferCount;
        return true;
    }

    // Members are destroyed in reverse order, so io must stay declared before format, which reads
    // through it.
    std::unique_ptr<AVIOContext, IOContextFreer> io;
    std::unique_ptr<AVFormatContext, FormatContextCloser> format;
    std::unique_ptr<AVCodecContext, CodecContextFreer> decoder;
    std::unique_ptr<SwrContext, ResamplerFreer> converter;
    std::unique_ptr<AVPacket, PacketFreer> packet;
    std::unique_ptr<AVFrame, FrameFreer> frame;
    AVStream* stream = nullptr;
    int streamIndex = -1;
    juce::int64 firstTimestamp = 0;
    bool flushed = false;
    bool ready = true;

    juce::AudioBuffer<float> buffer;
    juce::int64 bufferStart = 0;
    int bufferCount = 0;
    juce::int64 nextPosition = 0;
};
} // namespace

// The log level set here applies to the whole process, not just to this format.
FFmpegAudioFormat::FFmpegAudioFormat() : juce::AudioFormat("FFmpeg", juce::StringArray{".mp3", ".m4a", ".aac"})
{
    // FFmpeg's notes (estimated durations and the like) would otherwise go to standard error.
    av_log_set_level(AV_LOG_ERROR);
}

FFmpegAudioFormat::~FFmpegAudioFormat() = default;

// The reader takes its rate from the decoder and does not check it against this list.
juce::Array<int> FFmpegAudioFormat::getPossibleSampleRates()
{
    return {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000};
}

juce::Array<int> FFmpegAudioFormat::getPossibleBitDepths()
{
    return {16, 24, 32};
}

bool FFmpegAudioFormat::canDoStereo()
{
    return true;
}

bool FFmpegAudioFormat::canDoMono()
{
    return true;
}

bool FFmpegAudioFormat::isCompressed()
{
    return true;
}

juce::AudioFormatReader* FFmpegAudioFormat::createReaderFor(juce::InputStream* sourceStream,
                                                            bool deleteStreamIfOpeningFails)
{
    auto reader = std::make_unique<FFmpegReader>(sourceStream);
    if (reader->open())
        return reader.release();
    // Destroying the reader would delete the stream, so it is detached when the caller wants to
    // keep it.
    if (!deleteStreamIfOpeningFails)
        reader->input = nullptr;
    return nullptr;
}

juce::AudioFormatWriter* FFmpegAudioFormat::createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                                            const juce::StringPairArray&, int)
{
    return nullptr;
}
