/* Converts raw samples through the library's floating-point call, for the
 * option-mode test to compare with what the program makes of a file:
 *
 *     api_convert RATE CHANNELS BITS < samples > codes
 *
 * The input is interleaved little-endian 32-bit signed integers, each a
 * sample of BITS bits (value / 2^(BITS-1) is its full-scale value); the
 * output is the converter's codes, one byte per sample, every frame and no
 * more. */
#include <stdio.h>
#include <stdlib.h>

#include "engine/nsquant.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: api_convert RATE CHANNELS BITS < samples > codes\n");
        return 2;
    }
    const int rate = atoi(argv[1]);
    const int channels = atoi(argv[2]);
    const double scale = (double)(1u << (atoi(argv[3]) - 1));
    int error;
    nsq_converter* converter = nsq_new(rate, channels, NULL, &error);
    if (converter == NULL) {
        fprintf(stderr, "api_convert: %s\n", nsq_strerror(error));
        return 1;
    }
    unsigned char bytes[4 * 4096];
    double frames[4096];
    unsigned char codes[1 << 16];
    size_t got;
    while ((got = fread(bytes, 4 * (size_t)channels, 4096 / (size_t)channels, stdin)) > 0) {
        for (size_t i = 0; i < got * (size_t)channels; ++i) {
            const unsigned char* b = bytes + 4 * i;
            const int value = (int)((unsigned)b[0] | (unsigned)b[1] << 8 | (unsigned)b[2] << 16 | (unsigned)b[3] << 24);
            frames[i] = value / scale;
        }
        size_t pushed = 0;
        while (pushed < got) {
            pushed += nsq_push_double(converter, frames + pushed * (size_t)channels, got - pushed);
            size_t n;
            while ((n = nsq_receive(converter, codes, sizeof codes, NULL, NULL)) > 0) fwrite(codes, 1, n, stdout);
        }
    }
    nsq_finish(converter, 0);
    size_t n;
    while ((n = nsq_receive(converter, codes, sizeof codes, NULL, NULL)) > 0) fwrite(codes, 1, n, stdout);
    nsq_delete(converter);
    return ferror(stdout) ? 1 : 0;
}
