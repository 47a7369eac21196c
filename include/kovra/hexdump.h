/* Hexadecimal conversion and hex dumps. */
#ifndef KOVRA_HEXDUMP_H
#define KOVRA_HEXDUMP_H

#include <kovra/types.h>
#include <kovra/compiler.h>

enum {
	DUMP_PREFIX_NONE = 0,
	DUMP_PREFIX_ADDRESS = 1,
	DUMP_PREFIX_OFFSET = 2,
};

KOVRA_BEGIN_DECLS
int hex_to_bin(char ch);
__must_check int hex2bin(u8 *dst, const char *src, size_t count);
char *bin2hex(char *dst, const void *src, size_t count);
int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
		       size_t linebuflen, bool ascii);
void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii);
KOVRA_END_DECLS

#endif
