/* nsquant: audio to 8-bit PCM codes, the quantization noise shaped under
 * the signal's own masking threshold.
 *
 * A converter takes the interleaved frames of one stream at one sample rate
 * and hands back one 8-bit code per sample (unsigned, 128 for zero), in the
 * same order, a little later: each block of 64 frames is analysed together
 * with the three blocks after it. The codes depend on the frames alone, never
 * on how they were split into calls, on the threads or on the machine's
 * instruction set: the same input gives the same bytes everywhere, and two
 * converters on two threads give what they give one after the other.
 *
 *     int error;
 *     nsq_converter* c = nsq_new(44100, 2, NULL, &error);
 *     if (c == NULL) { fprintf(stderr, "%s\n", nsq_strerror(error)); ... }
 *     while (frames are left) {
 *         size_t taken = nsq_push_int16(c, frames, count);
 *         ... advance frames by taken ...
 *         while ((n = nsq_receive(c, codes, sizeof codes, NULL, NULL)) > 0) write(codes, n);
 *     }
 *     nsq_finish(c, 0);
 *     while ((n = nsq_receive(c, codes, sizeof codes, NULL, NULL)) > 0) write(codes, n);
 *     nsq_delete(c);
 *
 * A converter allocates everything it needs in nsq_new and nothing while it
 * converts; it opens no files, reads no environment variables and writes to
 * no console. One converter is used from one thread at a time; different
 * converters may be used from different threads at once. */
#ifndef NSQUANT_H
#define NSQUANT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Frames per block: the converter's unit of analysis. */
#define NSQ_BLOCK_FRAMES 64
/* The most channels one converter takes. */
#define NSQ_MAX_CHANNELS 8
/* The highest sample rate, in Hz. */
#define NSQ_MAX_RATE 4000000

/* What went wrong; nsq_strerror gives the sentence. */
enum nsq_error {
    NSQ_OK = 0,
    NSQ_ERROR_CHANNELS = 1, /* a channel count outside 1..NSQ_MAX_CHANNELS */
    NSQ_ERROR_RATE = 2,     /* a sample rate outside 0..NSQ_MAX_RATE */
    NSQ_ERROR_SETTINGS = 3, /* a negative thread count */
    NSQ_ERROR_MEMORY = 4,   /* the converter's memory could not be allocated */
    NSQ_ERROR_FINISHED = 5, /* nsq_finish was called twice */
    NSQ_ERROR_ARGUMENT = 6  /* a null converter */
};

typedef struct nsq_converter nsq_converter;

/* How a converter works; none of it changes a single output byte. */
typedef struct nsq_settings {
    /* Threads that convert the channels side by side, at most one per
     * channel: 0 for as many as the processor has cores, 1 for none (all the
     * work is done inside the calls, on the caller's thread). */
    int threads;
    /* Non-zero: every 4096th block, from the first, carries a text report of
     * each channel's noise-shaping filter (see nsq_receive). */
    int report;
    /* The instruction-set routines to run, by name ("scalar", "sse2",
     * "avx2", "avx512vl"); NULL, or one this build or processor cannot run:
     * the fastest. */
    const char* simd;
} nsq_settings;

/* Fills *settings with the defaults: threads 0, report off, simd NULL. */
void nsq_default_settings(nsq_settings* settings);

/* A converter for `channels` channels (1..NSQ_MAX_CHANNELS) at
 * `sample_rate` Hz (0..NSQ_MAX_RATE; the noise shaping follows the rate).
 * `settings` may be NULL for the defaults. Returns NULL on failure, with the
 * reason in *error; on success *error is NSQ_OK. `error` may be NULL. */
nsq_converter* nsq_new(int sample_rate, int channels, const nsq_settings* settings, int* error);

/* Hands `count` interleaved frames of 16-bit samples to the converter.
 * Returns how many it took: all of them, unless it holds as many codes as it
 * can keep; then fewer, and the next nsq_receive returns codes, after which
 * the rest can be pushed. Returns 0 after nsq_finish, and for a null
 * converter or null frames. */
size_t nsq_push_int16(nsq_converter* converter, const int16_t* frames, size_t count);

/* The same for floating-point samples, full scale -1.0 to 1.0, taken at
 * full precision (a 24-bit or float source is not rounded to 16 bits). The
 * value v gives exactly what the 16-bit sample v * 32768 gives, where that
 * is a whole number. Values beyond full scale are clipped to it; NaN counts
 * as 0. */
size_t nsq_push_double(nsq_converter* converter, const double* frames, size_t count);

/* Copies the codes that are ready, in whole interleaved frames, up to
 * `capacity` bytes, into `codes`; returns how many bytes it copied. Before
 * nsq_finish it returns what is ready without waiting, unless the converter
 * can take no more frames until codes are taken (as after a push that took
 * fewer frames than it was given): then it waits for them. After nsq_finish
 * it waits for the next codes, and returns 0 only when every code has been
 * returned. A capacity smaller than one frame returns 0.
 *
 * With the report on, a block that carries one always begins a call's
 * codes: *report then points to its text (lines ending in "\r\n", one
 * report per channel in channel order) and *report_length holds its length,
 * valid until the next call with this converter; otherwise *report is NULL.
 * `report` and `report_length` may be NULL. */
size_t nsq_receive(nsq_converter* converter, unsigned char* codes, size_t capacity, const char** report,
                   size_t* report_length);

/* Ends the input. The last partial block and the three blocks the analysis
 * looks ahead are completed with silence; the codes then number exactly the
 * frames pushed, or, with `pad` non-zero, are rounded up to whole blocks
 * (the added codes are those of the silence). Take them with nsq_receive.
 * Returns NSQ_OK, NSQ_ERROR_FINISHED when called before, or
 * NSQ_ERROR_ARGUMENT for a null converter. */
int nsq_finish(nsq_converter* converter, int pad);

/* Stops the converter's threads and frees it, finished or not. NULL is
 * allowed. */
void nsq_delete(nsq_converter* converter);

/* A sentence for an nsq_error value (no line break); "unknown error" for any
 * other number. */
const char* nsq_strerror(int error);

/* The library's version, "MAJOR.MINOR.PATCH". */
const char* nsq_version(void);

#ifdef __cplusplus
}
#endif

#endif
