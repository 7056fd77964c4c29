#include "app/audio_source.h"

#include <mutex>
#include <new>

#include "app/exit_status.h"
#include "app/platform.h"
#include "app/wav_file.h"

#ifdef NSQUANT_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace {

// What the converter's own reader said, in option mode's words.
const char* ownVerdict(int status) {
    switch (status) {
        case kStatusNotRiff:
            return "not a RIFF file";
        case kStatusNotWave:
            return "a RIFF file, but not WAVE";
        case kStatusNotPcm:
            return "not linear PCM";
        case kStatusBadChannels:
            return "no channels, or more than 7";
        case kStatusNot16Bit:
            return "not 16-bit samples";
        case kStatusNoData:
            return "no data chunk among its first ten chunks";
        case kStatusBadRate:
            return "a sample rate above 4000000 Hz";
        default:
            return "reading it failed";
    }
}

// The own reader's rejections that only say the file is not the 16-bit
// PCM WAV it takes; libsndfile gets those files.
bool anotherFormat(int status) {
    return status == kStatusNotRiff || status == kStatusNotWave || status == kStatusNotPcm ||
           status == kStatusBadChannels || status == kStatusNot16Bit || status == kStatusBadRate;
}

std::size_t readOwn(AudioSource* s, double* frames, std::size_t count, SourceError* error) {
    if (static_cast<std::int64_t>(count) > s->framesLeft) count = static_cast<std::size_t>(s->framesLeft);
    if (count == 0) return 0;
    unsigned char bytes[2 * 4096];
    const std::size_t perChunk = sizeof bytes / 2;
    std::size_t samples = count * static_cast<std::size_t>(s->channels);
    std::size_t done = 0;
    while (done < samples) {
        const std::size_t n = samples - done < perChunk ? samples - done : perChunk;
        const std::size_t got = std::fread(bytes, 2, n, s->stream.samples);
        for (std::size_t i = 0; i < got; ++i) {
            frames[done + i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8) / 32768.0;
        }
        done += got;
        if (got < n) {
            // The data was counted when the header was read: the file shrank
            // or could not be read.
            *error = {kStatusReadFailed, std::ferror(s->stream.samples) ? "reading it failed"
                                                                        : "it ended early (did it shrink?)"};
            return 0;
        }
    }
    s->framesLeft -= static_cast<std::int64_t>(count);
    return count;
}

#ifdef NSQUANT_HAVE_SNDFILE

// libsndfile reads the file through these, so the file opened (and, for a
// pipe, copied) once serves both readers, with 64-bit positions and UTF-8
// names on every system. Every move goes through here, so the position is
// known without asking the system.
struct VirtualFile {
    std::FILE* file;
    sf_count_t length;
    sf_count_t position;
    bool failed;  // a read failed: whatever libsndfile makes of that, the input could not be read
};

sf_count_t fileLength(void* user) { return static_cast<VirtualFile*>(user)->length; }

sf_count_t fileSeek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<VirtualFile*>(user);
    sf_count_t target = offset;
    if (whence == SEEK_CUR) target = f->position + offset;
    if (whence == SEEK_END) target = f->length + offset;
    if (target < 0) return -1;
    if (!seekBy(f->file, target - f->position)) return -1;
    f->position = target;
    return target;
}

sf_count_t fileRead(void* into, sf_count_t count, void* user) {
    auto* f = static_cast<VirtualFile*>(user);
    const std::size_t got = std::fread(into, 1, static_cast<std::size_t>(count), f->file);
    if (got < static_cast<std::size_t>(count) && std::ferror(f->file)) f->failed = true;
    f->position += static_cast<sf_count_t>(got);
    return static_cast<sf_count_t>(got);
}

sf_count_t fileWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t fileTell(void* user) { return static_cast<VirtualFile*>(user)->position; }

// libsndfile keeps the reason an open failed in one place for the whole
// process; files opened side by side (--jobs) take turns.
std::mutex openingLock;

bool openWithSndfile(std::FILE* file, AudioSource* s, SourceError* error) {
    if (!seekToStart(file)) {
        *error = {kStatusReadFailed, "reading it failed"};
        return false;
    }
    std::uint64_t length = 0;
    if (!bytesLeft(file, &length)) {
        *error = {kStatusReadFailed, "reading it failed"};
        return false;
    }
    auto* virtualFile = new (std::nothrow) VirtualFile{file, static_cast<sf_count_t>(length), 0, false};
    if (virtualFile == nullptr) {
        *error = {kStatusReadFailed, "out of memory"};
        return false;
    }
    SF_VIRTUAL_IO io{fileLength, fileSeek, fileRead, fileWrite, fileTell};
    SF_INFO info{};
    SNDFILE* decoder;
    {
        std::lock_guard<std::mutex> hold(openingLock);
        decoder = sf_open_virtual(&io, SFM_READ, &info, virtualFile);
        if (decoder == nullptr) {
            *error = {kStatusUnreadable, std::string("not a format this build reads (libsndfile: ") +
                                             sf_strerror(nullptr) + ")"};
        }
    }
    if (decoder == nullptr) {
        if (virtualFile->failed) *error = {kStatusReadFailed, "reading it failed"};
        delete virtualFile;
        return false;
    }
    s->decoder = decoder;
    s->file = virtualFile;
    s->sampleRate = info.samplerate;
    s->channels = info.channels;
    s->frames = info.frames >= 0 && info.frames < SF_COUNT_MAX ? info.frames : -1;
    // One MPEG frame (1152 samples a channel) for an MP3; every other
    // decoder counts its frames.
    // (SF_FORMAT_MPEG, 0x230000, which headers before libsndfile 1.1 lack.)
    s->framesSlack = (info.format & SF_FORMAT_TYPEMASK) == 0x230000 ? 1152 : 0;
    if (info.channels < 1) {
        *error = {kStatusLayout, "no channels"};
        return false;
    }
    return true;
}

std::size_t readWithSndfile(AudioSource* s, double* frames, std::size_t count, SourceError* error) {
    auto* decoder = static_cast<SNDFILE*>(s->decoder);
    const sf_count_t got = sf_readf_double(decoder, frames, static_cast<sf_count_t>(count));
    // A read that failed leaves the decoder at an unknown place: nothing
    // after it is taken as audio.
    if (static_cast<VirtualFile*>(s->file)->failed) {
        *error = {kStatusReadFailed, "reading it failed"};
        return 0;
    }
    if (got > 0) return static_cast<std::size_t>(got);
    // The end: a decoder error, or fewer frames than the header promised (a
    // truncated file), is a failed read, not a shorter piece of audio.
    if (sf_error(decoder) != SF_ERR_NO_ERROR) {
        *error = {kStatusReadFailed, std::string("decoding it failed (libsndfile: ") + sf_strerror(decoder) + ")"};
    } else if (s->frames >= 0 && s->framesRead + s->framesSlack < s->frames) {
        *error = {kStatusReadFailed, "it ends after " + std::to_string(s->framesRead) + " of its " +
                                         std::to_string(s->frames) + " frames (is it cut short?)"};
    }
    return 0;
}

#endif

}  // namespace

bool openSource(std::FILE* file, AudioSource* s, SourceError* error) {
    s->sampleRate = 0;
    s->channels = 0;
    s->frames = -1;
    s->framesSlack = 0;
    s->longer = false;
    s->own = false;
    s->framesLeft = 0;
    s->decoder = nullptr;
    s->file = nullptr;
    s->framesRead = 0;
    openInputStream(&s->stream, file);
    std::uint64_t length = 0;
    if (bytesLeft(file, &length) && length == 0) {
        *error = {kStatusNotRiff, "it is empty"};
        return false;
    }
    WavFormat format{};
    const int status = readWavHeader(&s->stream, &format, nullptr);
    if (status == kStatusDone) {
        s->own = true;
        s->sampleRate = format.sampleRate;
        s->channels = format.channels;
        s->frames = format.frameCount;
        s->framesLeft = format.frameCount;
        s->longer = format.inputLonger;
        return true;
    }
#ifdef NSQUANT_HAVE_SNDFILE
    if (anotherFormat(status)) return openWithSndfile(file, s, error);
    *error = {status, ownVerdict(status)};
#else
    *error = {status, std::string(ownVerdict(status)) +
                          (anotherFormat(status) ? "; this build reads 16-bit PCM WAV only (it is without libsndfile)" : "")};
#endif
    return false;
}

std::size_t readSource(AudioSource* s, double* frames, std::size_t count, SourceError* error) {
    std::size_t got = 0;
#ifdef NSQUANT_HAVE_SNDFILE
    got = s->own ? readOwn(s, frames, count, error) : readWithSndfile(s, frames, count, error);
#else
    got = readOwn(s, frames, count, error);
#endif
    s->framesRead += static_cast<std::int64_t>(got);
    return got;
}

bool rewindSource(AudioSource* s, SourceError* error) {
    s->framesRead = 0;
    if (s->own) {
        std::FILE* file = s->stream.file;
        if (file == nullptr || !seekToStart(file)) {
            *error = {kStatusReadFailed, "reading it again failed"};
            return false;
        }
        openInputStream(&s->stream, file);
        WavFormat format{};
        if (readWavHeader(&s->stream, &format, nullptr) != kStatusDone) {
            *error = {kStatusReadFailed, "reading it again failed"};
            return false;
        }
        s->framesLeft = format.frameCount;
        return true;
    }
#ifdef NSQUANT_HAVE_SNDFILE
    sf_close(static_cast<SNDFILE*>(s->decoder));
    s->decoder = nullptr;
    auto* virtualFile = static_cast<VirtualFile*>(s->file);
    if (!seekToStart(virtualFile->file)) {
        *error = {kStatusReadFailed, "reading it again failed"};
        return false;
    }
    virtualFile->position = 0;
    virtualFile->failed = false;
    SF_VIRTUAL_IO io{fileLength, fileSeek, fileRead, fileWrite, fileTell};
    SF_INFO info{};
    {
        std::lock_guard<std::mutex> hold(openingLock);
        s->decoder = sf_open_virtual(&io, SFM_READ, &info, virtualFile);
    }
    if (s->decoder == nullptr || info.channels != s->channels) {
        *error = {kStatusReadFailed, "reading it again failed"};
        return false;
    }
    return true;
#else
    *error = {kStatusReadFailed, "reading it again failed"};
    return false;
#endif
}

void closeSource(AudioSource* s) {
#ifdef NSQUANT_HAVE_SNDFILE
    if (s->decoder != nullptr) sf_close(static_cast<SNDFILE*>(s->decoder));
    delete static_cast<VirtualFile*>(s->file);
#endif
    s->decoder = nullptr;
    s->file = nullptr;
    closeInputStream(&s->stream);
}

std::string readableFormats() {
#ifdef NSQUANT_HAVE_SNDFILE
    // The formats users ask about, as this libsndfile reports them.
    struct Known {
        const char* name;
        int major;
        int subtype;  // 0: any
    };
    const Known known[] = {
        {"WAV of 8, 24 and 32 bits and float", SF_FORMAT_WAV, 0}, {"AIFF", SF_FORMAT_AIFF, 0},
        {"FLAC", SF_FORMAT_FLAC, 0}, {"Ogg Vorbis", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
        {"Opus", SF_FORMAT_OGG, SF_FORMAT_OPUS}, {"MP3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
    };
    auto has = [](int which, int format) {
        int count = 0;
        sf_command(nullptr, which == 0 ? SFC_GET_FORMAT_MAJOR_COUNT : SFC_GET_FORMAT_SUBTYPE_COUNT, &count,
                   sizeof count);
        for (int i = 0; i < count; ++i) {
            SF_FORMAT_INFO info{};
            info.format = i;
            sf_command(nullptr, which == 0 ? SFC_GET_FORMAT_MAJOR : SFC_GET_FORMAT_SUBTYPE, &info, sizeof info);
            if (info.format == format) return true;
        }
        return false;
    };
    std::string reads;
    std::string lacks;
    for (const Known& k : known) {
        const bool present = has(0, k.major) && (k.subtype == 0 || has(1, k.subtype));
        std::string& list = present ? reads : lacks;
        list += (list.empty() ? "" : ", ") + std::string(k.name);
    }
    std::string text = "Reads 16-bit PCM WAV itself, and through " + std::string(sf_version_string()) + ": " + reads +
                       ", and the other formats it knows.\n";
    if (!lacks.empty()) text += "Cannot read " + lacks + ": this libsndfile is built without them.\n";
    return text;
#else
    return "Reads 16-bit PCM WAV only: this build is without libsndfile, which reads the other formats "
           "(WAV of other sample formats, AIFF, FLAC, Ogg Vorbis, Opus, MP3).\n";
#endif
}

std::string decoderVersion() {
#ifdef NSQUANT_HAVE_SNDFILE
    return sf_version_string();
#else
    return "16-bit PCM WAV only";
#endif
}
