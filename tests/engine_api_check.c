/* The library's C interface, used from C as another program would: errors,
 * the bytes whatever the calls' sizes, threads and sample type, the frame
 * counts, the reports, two converters on two threads at once. Prints one
 * line per failed check and exits 1 if there was one. */
#include <math.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "engine/nsquant.h"

static int failures = 0;

static void check(int ok, const char* format, ...) {
    if (ok) return;
    va_list arguments;
    va_start(arguments, format);
    printf("FAIL: ");
    vprintf(format, arguments);
    printf("\n");
    va_end(arguments);
    ++failures;
}

/* Tones that move, a little noise, and a burst beyond full scale that
 * clips, different on every channel. */
static int16_t* makeSignal(size_t frames, int channels, unsigned seed) {
    int16_t* samples = malloc(frames * (size_t)channels * sizeof *samples);
    unsigned state = seed;
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            state = state * 1664525u + 1013904223u;
            double v = 0.45 * sin((double)i * (0.013 + 0.011 * c)) + 0.2 * sin((double)i * 0.0021 * (c + 1));
            v += ((double)(state >> 16) / 65536.0 - 0.5) * 0.01;
            if (i % 9000 > 8800) v *= 3.0;
            long s = lround(v * 32768.0);
            if (s > 32767) s = 32767;
            if (s < -32768) s = -32768;
            samples[i * (size_t)channels + (size_t)c] = (int16_t)s;
        }
    }
    return samples;
}

static double* asDoubles(const int16_t* samples, size_t count) {
    double* values = malloc(count * sizeof *values);
    for (size_t i = 0; i < count; ++i) values[i] = samples[i] / 32768.0;
    return values;
}

/* How a run feeds the converter and takes its codes. */
struct Run {
    int rate;
    int channels;
    const int16_t* samples; /* or, when null, */
    const double* values;
    size_t frames;
    int threads;
    int report;
    size_t chunk;    /* frames per push */
    size_t capacity; /* bytes per receive */
    int pad;
    /* results */
    unsigned char* codes;
    size_t count;
    int reports;
    int reportsAtCallStart; /* reports whose block began a call at a block boundary */
};

static void take(nsq_converter* c, struct Run* run) {
    unsigned char buffer[1 << 16];
    size_t capacity = run->capacity < sizeof buffer ? run->capacity : sizeof buffer;
    for (;;) {
        const char* report = NULL;
        size_t length = 0;
        size_t n = nsq_receive(c, buffer, capacity, &report, &length);
        if (n == 0) return;
        if (report != NULL) {
            ++run->reports;
            size_t frame = run->count / (size_t)run->channels;
            if (frame % NSQ_BLOCK_FRAMES == 0 && (frame / NSQ_BLOCK_FRAMES) % 4096 == 0) ++run->reportsAtCallStart;
            check(length > 0 && strncmp(report, "feedback:", 9) == 0, "a report starts with its taps");
        }
        run->codes = realloc(run->codes, run->count + n);
        memcpy(run->codes + run->count, buffer, n);
        run->count += n;
    }
}

static void convert(struct Run* run) {
    nsq_settings settings;
    nsq_default_settings(&settings);
    settings.threads = run->threads;
    settings.report = run->report;
    int error = -1;
    nsq_converter* c = nsq_new(run->rate, run->channels, &settings, &error);
    check(c != NULL && error == NSQ_OK, "nsq_new(%d, %d): %s", run->rate, run->channels, nsq_strerror(error));
    if (c == NULL) return;
    run->codes = NULL;
    run->count = 0;
    run->reports = 0;
    run->reportsAtCallStart = 0;
    size_t done = 0;
    while (done < run->frames) {
        size_t n = run->frames - done < run->chunk ? run->frames - done : run->chunk;
        size_t at = done * (size_t)run->channels;
        size_t taken = run->samples != NULL ? nsq_push_int16(c, run->samples + at, n)
                                            : nsq_push_double(c, run->values + at, n);
        done += taken;
        size_t before = run->count;
        take(c, run);
        /* A push that took less promises codes at the next receive. */
        if (taken < n) check(run->count > before, "codes follow a push that took %zu of %zu frames", taken, n);
    }
    check(nsq_finish(c, run->pad) == NSQ_OK, "nsq_finish");
    take(c, run);
    int16_t more = 0;
    check(nsq_push_int16(c, &more, 1) == 0, "nothing is taken after nsq_finish");
    check(nsq_finish(c, 0) == NSQ_ERROR_FINISHED, "nsq_finish twice");
    nsq_delete(c);
}

static struct Run baseRun(const int16_t* samples, size_t frames, int channels) {
    struct Run run;
    memset(&run, 0, sizeof run);
    run.rate = 22050;
    run.channels = channels;
    run.samples = samples;
    run.frames = frames;
    run.threads = 1;
    run.chunk = frames > 0 ? frames : 1;
    run.capacity = 1 << 16;
    return run;
}

static int sameCodes(const struct Run* a, const struct Run* b) {
    return a->count == b->count && (a->count == 0 || memcmp(a->codes, b->codes, a->count) == 0);
}

static void errors(void) {
    struct {
        int rate;
        int channels;
        int threads;
        int error;
    } cases[] = {
        {44100, 0, 1, NSQ_ERROR_CHANNELS}, {44100, 9, 1, NSQ_ERROR_CHANNELS}, {-1, 1, 1, NSQ_ERROR_RATE},
        {4000001, 2, 1, NSQ_ERROR_RATE},   {44100, 2, -1, NSQ_ERROR_SETTINGS}, {0, 8, 0, NSQ_OK},
        {4000000, 1, 1, NSQ_OK},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        nsq_settings settings;
        nsq_default_settings(&settings);
        settings.threads = cases[i].threads;
        int error = -1;
        nsq_converter* c = nsq_new(cases[i].rate, cases[i].channels, &settings, &error);
        check(error == cases[i].error && (c != NULL) == (error == NSQ_OK), "nsq_new(%d, %d, threads %d): error %d",
              cases[i].rate, cases[i].channels, cases[i].threads, error);
        nsq_delete(c);
    }
    for (int e = NSQ_OK; e <= NSQ_ERROR_ARGUMENT; ++e) {
        check(strlen(nsq_strerror(e)) > 5 && strcmp(nsq_strerror(e), "unknown error") != 0, "error %d has a sentence", e);
    }
    check(strcmp(nsq_strerror(99), "unknown error") == 0, "an unknown error number");
    nsq_converter* defaults = nsq_new(8000, 1, NULL, NULL);
    check(defaults != NULL, "defaults and no error pointer");
    nsq_delete(defaults);
    check(nsq_finish(NULL, 0) == NSQ_ERROR_ARGUMENT, "nsq_finish(NULL)");
    check(nsq_push_int16(NULL, NULL, 5) == 0 && nsq_receive(NULL, NULL, 5, NULL, NULL) == 0, "null converter");
    nsq_delete(NULL);
    check(strcmp(nsq_version(), NSQUANT_VERSION) == 0, "nsq_version() is %s", nsq_version());
}

/* The codes depend on the frames alone: not on how they are split into
 * pushes and receives, the threads, or whether 16-bit values come as
 * integers or as doubles. */
static void sameBytesEveryWay(void) {
    const int channels = 3;
    const size_t frames = 24000;  /* long enough for the threads */
    int16_t* samples = makeSignal(frames, channels, 7);
    double* values = asDoubles(samples, frames * channels);
    struct Run reference = baseRun(samples, frames, channels);
    convert(&reference);
    check(reference.count == frames * channels, "%zu codes for %zu frames", reference.count, frames);
    struct {
        const char* name;
        int doubles;
        int threads;
        size_t chunk;
        size_t capacity;
    } cases[] = {
        {"three threads", 0, 3, frames, 1 << 16},
        {"two threads, odd pushes", 0, 2, 997, 1 << 16},
        {"frame by frame, one frame per receive", 0, 1, 1, 3},
        {"threads, receives smaller than a block", 0, 3, 4096, 100},
        {"doubles", 1, 1, frames, 1 << 16},
        {"doubles on threads in odd pushes", 1, 3, 333, 7777},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        struct Run run = baseRun(cases[i].doubles ? NULL : samples, frames, channels);
        run.values = values;
        run.threads = cases[i].threads;
        run.chunk = cases[i].chunk;
        run.capacity = cases[i].capacity;
        convert(&run);
        check(sameCodes(&run, &reference), "%s: not the reference codes", cases[i].name);
        free(run.codes);
    }
    /* A receive that cannot hold one frame takes nothing. */
    nsq_converter* c = nsq_new(22050, channels, NULL, NULL);
    nsq_push_int16(c, samples, 1000);
    nsq_finish(c, 0);
    unsigned char two[2];
    check(nsq_receive(c, two, sizeof two, NULL, NULL) == 0, "a receive smaller than a frame");
    nsq_delete(c);
    free(reference.codes);
    free(values);
    free(samples);
}

/* Nothing is dropped and nothing added: the codes number the frames, or
 * whole blocks with padding; the codes of a partial block do not depend on
 * what would have followed it. */
static void frameCounts(void) {
    int16_t* samples = makeSignal(2000, 2, 3);
    struct Run whole = baseRun(samples, 2000, 2);
    convert(&whole);
    struct {
        size_t frames;
        int pad;
        size_t codes;
    } cases[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 64}, {551, 0, 551}, {551, 1, 576}, {640, 0, 640}, {640, 1, 640}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        struct Run run = baseRun(samples, cases[i].frames, 2);
        run.pad = cases[i].pad;
        convert(&run);
        check(run.count == cases[i].codes * 2, "%zu frames, pad %d: %zu frames of codes", cases[i].frames,
              cases[i].pad, run.count / 2);
        free(run.codes);
    }
    /* Silence in, the centre code out, to the last padded frame. */
    int16_t silence[2 * 100] = {0};
    struct Run quiet = baseRun(silence, 100, 2);
    quiet.pad = 1;
    convert(&quiet);
    int centre = quiet.count == 256;
    for (size_t i = 0; i < quiet.count; ++i) centre = centre && quiet.codes[i] == 128;
    check(centre, "silence gives 128 everywhere, padding included");
    free(quiet.codes);
    free(whole.codes);
    free(samples);
}

/* Doubles are taken at full precision, clipped at full scale, and NaN is
 * silence. */
static void doubles(void) {
    const size_t frames = 3000;
    int16_t* samples = makeSignal(frames, 1, 11);
    double* exact = asDoubles(samples, frames);
    double* finer = asDoubles(samples, frames);
    double* wild = asDoubles(samples, frames);
    double* tame = asDoubles(samples, frames);
    for (size_t i = 0; i < frames; ++i) {
        finer[i] += (i % 3 == 0 ? 0.375 : -0.25) / 32768.0; /* below the 16-bit step */
        if (i % 50 == 0) {
            wild[i] = i % 100 == 0 ? 2.5 : -1e300;
            tame[i] = i % 100 == 0 ? 1.0 : -1.0;
        }
        if (i % 77 == 0) {
            wild[i] = NAN;
            tame[i] = 0.0;
        }
    }
    struct Run a = baseRun(NULL, frames, 1);
    a.values = exact;
    struct Run b = a;
    b.values = finer;
    struct Run c = a;
    c.values = wild;
    struct Run d = a;
    d.values = tame;
    convert(&a);
    convert(&b);
    convert(&c);
    convert(&d);
    check(a.count == b.count && memcmp(a.codes, b.codes, a.count) != 0, "bits below 16 change the codes");
    check(sameCodes(&c, &d), "beyond full scale is full scale, NaN is 0");
    free(a.codes);
    free(b.codes);
    free(c.codes);
    free(d.codes);
    free(exact);
    free(finer);
    free(wild);
    free(tame);
    free(samples);
}

/* Reports: every 4096th block from the first, each at the start of a
 * receive's codes, and the codes the same as without them. */
static void reports(void) {
    const size_t frames = 4100 * NSQ_BLOCK_FRAMES;
    int16_t* samples = makeSignal(frames, 1, 5);
    struct Run plain = baseRun(samples, frames, 1);
    plain.chunk = 5000;
    struct Run reported = plain;
    reported.report = 1;
    reported.capacity = 3000; /* not a whole number of blocks */
    convert(&plain);
    convert(&reported);
    check(plain.reports == 0, "no reports unless asked for");
    check(reported.reports == 2 && reported.reportsAtCallStart == 2, "%d reports, %d at the start of a call",
          reported.reports, reported.reportsAtCallStart);
    check(sameCodes(&plain, &reported), "reports change no code");
    free(plain.codes);
    free(reported.codes);
    free(samples);
}

static void* convertOnThread(void* run) {
    convert(run);
    return NULL;
}

/* Two converters on two threads at once, each with threads of its own,
 * give what each gives alone. */
static void twoThreads(void) {
    const size_t frames = 20000;
    int16_t* first = makeSignal(frames, 2, 21);
    int16_t* second = makeSignal(frames, 3, 22);
    struct Run alone[2] = {baseRun(first, frames, 2), baseRun(second, frames, 3)};
    alone[1].rate = 44100;
    struct Run together[2] = {alone[0], alone[1]};
    for (int i = 0; i < 2; ++i) {
        convert(&alone[i]);
        together[i].threads = 2;
        together[i].chunk = 1500;
    }
    pthread_t threads[2];
    for (int i = 0; i < 2; ++i) pthread_create(&threads[i], NULL, convertOnThread, &together[i]);
    for (int i = 0; i < 2; ++i) pthread_join(threads[i], NULL);
    for (int i = 0; i < 2; ++i) {
        check(sameCodes(&alone[i], &together[i]), "converter %d on a thread beside another", i);
        free(alone[i].codes);
        free(together[i].codes);
    }
    free(first);
    free(second);
}

int main(void) {
    errors();
    sameBytesEveryWay();
    frameCounts();
    doubles();
    reports();
    twoThreads();
    if (failures > 0) {
        printf("%d checks failed\n", failures);
        return 1;
    }
    printf("library API OK\n");
    return 0;
}
