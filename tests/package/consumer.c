/* A program built against an installed nsquant, as another project builds
 * it: converts a second of a tone and prints the library's version, the
 * number of codes and a checksum of them. */
#include <math.h>
#include <nsquant.h>
#include <stdio.h>

int main(void) {
    int error;
    nsq_converter* converter = nsq_new(8000, 1, NULL, &error);
    if (converter == NULL) {
        fprintf(stderr, "nsq_new: %s\n", nsq_strerror(error));
        return 1;
    }
    double frames[8000];
    for (int i = 0; i < 8000; ++i) frames[i] = 0.5 * sin(i * 0.1);
    unsigned char codes[4096];
    size_t count = 0;
    unsigned long sum = 0;
    size_t pushed = 0;
    for (int finished = 0;;) {
        if (pushed < 8000) {
            pushed += nsq_push_double(converter, frames + pushed, 8000 - pushed);
        } else if (!finished) {
            nsq_finish(converter, 0);
            finished = 1;
        }
        size_t n;
        while ((n = nsq_receive(converter, codes, sizeof codes, NULL, NULL)) > 0) {
            for (size_t i = 0; i < n; ++i) sum = sum * 31 + codes[i];
            count += n;
        }
        if (finished) break;
    }
    nsq_delete(converter);
    printf("nsquant %s: %zu codes, checksum %lu\n", nsq_version(), count, sum);
    return count == 8000 ? 0 : 1;
}
