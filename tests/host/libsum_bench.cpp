/* Host benchmark of the CRC-32 and Internet checksum routines against
 * zlib's crc32: each routine runs over the same buffers from a wrapper of
 * its own, so that callgrind's inclusive instruction count per wrapper
 * divided by the bytes it summed gives instructions per byte (tools/
 * bench-host runs it).  Not a test: it prints the checks' values only so
 * that nothing is optimised away. */
#include <kovra/crc32.h>
#include <asm/checksum.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

/* 16 MiB through each routine, in calls of the size given (bytes, at
 * most 64 KiB). */
static const size_t total = 16 << 20;

static unsigned char buf[65536 + 64];

extern "C" {
noinline unsigned long bench_zlib_crc32(const unsigned char *p, size_t len, size_t n)
{
	unsigned long c = 0;
	for (size_t i = 0; i < n; i++)
		c ^= crc32(0, p, (uInt)len);
	return c;
}

noinline unsigned long bench_crc32_le(const unsigned char *p, size_t len, size_t n)
{
	unsigned long c = 0;
	for (size_t i = 0; i < n; i++)
		c ^= kovra::crc32_le(~0u, p, len);
	return c;
}

noinline unsigned long bench_crc32c_le(const unsigned char *p, size_t len, size_t n)
{
	unsigned long c = 0;
	for (size_t i = 0; i < n; i++)
		c ^= kovra::__crc32c_le(~0u, p, len);
	return c;
}

noinline unsigned long bench_csum_partial(const unsigned char *p, size_t len, size_t n)
{
	unsigned long c = 0;
	for (size_t i = 0; i < n; i++)
		c ^= kovra::csum_partial(p, (int)len, 0);
	return c;
}
}

int main(int argc, char **argv)
{
	unsigned long check = 0;
	size_t s = argc > 1 ? strtoul(argv[1], NULL, 0) : 1500;

	if (!s || s > 65536) {
		fprintf(stderr, "usage: libsum_bench [bytes per call, 1..65536]\n");
		return 2;
	}

	srand(1);
	for (size_t i = 0; i < sizeof(buf); i++)
		buf[i] = (unsigned char)rand();
	/* a cross-check, so that a broken routine does not report a figure */
	if ((unsigned)crc32(0, buf, 1500) != (kovra::crc32_le(~0u, buf, 1500) ^ ~0u)) {
		fprintf(stderr, "crc32_le disagrees with zlib\n");
		return 1;
	}
	size_t n = total / s;
	check ^= bench_zlib_crc32(buf, s, n);
	check ^= bench_crc32_le(buf, s, n);
	check ^= bench_crc32c_le(buf, s, n);
	check ^= bench_csum_partial(buf, s, n);
	/* what tools/bench-host divides by */
	printf("bytes %zu\n", s * n);
	printf("check %lx\n", check);
	return 0;
}
