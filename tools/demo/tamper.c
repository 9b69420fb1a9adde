/* Flips the bits of one byte of a file in place, to make a copy whose
 * signature no longer matches its contents. Usage: tamper FILE OFFSET */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s FILE OFFSET\n", argv[0]);
        return 2;
    }
    FILE* f = fopen(argv[1], "r+b");
    if (!f) { perror(argv[1]); return 1; }
    long offset = strtol(argv[2], NULL, 0);
    int c;
    if (fseek(f, offset, SEEK_SET) != 0 || (c = fgetc(f)) == EOF || fseek(f, offset, SEEK_SET) != 0 ||
        fputc(c ^ 0xFF, f) == EOF || fclose(f) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
