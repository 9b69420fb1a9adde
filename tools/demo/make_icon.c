/* Writes a 32x32, 32-bit Windows icon (.ico) for a demo product: a rounded
 * square in the given colour with a white diagonal band, transparent corners.
 * Usage: make_icon OUT.ico R G B */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static void put16(FILE* f, unsigned v) { fputc(v & 0xFF, f); fputc((v >> 8) & 0xFF, f); }
static void put32(FILE* f, uint32_t v) { put16(f, v & 0xFFFF); put16(f, v >> 16); }

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s OUT.ico R G B\n", argv[0]);
        return 2;
    }
    const int n = 32;
    const unsigned r = (unsigned)atoi(argv[2]), g = (unsigned)atoi(argv[3]), b = (unsigned)atoi(argv[4]);
    const uint32_t xorSize = n * n * 4, andSize = n * 4; /* AND rows padded to 32 bits */
    const uint32_t imageSize = 40 + xorSize + andSize;
    FILE* f = fopen(argv[1], "wb");
    if (!f) { perror(argv[1]); return 1; }
    /* ICONDIR + one ICONDIRENTRY */
    put16(f, 0); put16(f, 1); put16(f, 1);
    fputc(n, f); fputc(n, f); fputc(0, f); fputc(0, f);
    put16(f, 1); put16(f, 32); put32(f, imageSize); put32(f, 6 + 16);
    /* BITMAPINFOHEADER: height counts the XOR and AND masks together */
    put32(f, 40); put32(f, n); put32(f, 2 * n); put16(f, 1); put16(f, 32);
    put32(f, 0); put32(f, xorSize + andSize); put32(f, 0); put32(f, 0); put32(f, 0); put32(f, 0);
    for (int y = n - 1; y >= 0; --y) { /* bottom-up rows, BGRA */
        for (int x = 0; x < n; ++x) {
            const int dx = x < 6 ? 6 - x : (x > n - 7 ? x - (n - 7) : 0);
            const int dy = y < 6 ? 6 - y : (y > n - 7 ? y - (n - 7) : 0);
            const int inside = dx * dx + dy * dy <= 36;
            const int band = abs(x - y) < 4;
            unsigned pr = band ? 255 : r, pg = band ? 255 : g, pb = band ? 255 : b;
            fputc(pb, f); fputc(pg, f); fputc(pr, f); fputc(inside ? 255 : 0, f);
        }
    }
    for (uint32_t i = 0; i < andSize; ++i) fputc(0, f); /* alpha carries transparency */
    if (fclose(f) != 0) { perror(argv[1]); return 1; }
    return 0;
}
