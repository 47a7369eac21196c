/* Hexadecimal conversion and hex dumps of memory. */
#include <kovra/hexdump.h>
#include <kovra/kernel.h>
#include <kovra/ctype.h>
#include <kovra/errno.h>
#include <kovra/sprintf.h>
#include <kovra/printk.h>

KOVRA_BEGIN_DECLS

static const char hex_digits[] = "0123456789abcdef";

int hex_to_bin(char ch)
{
	if ((ch >= '0') && (ch <= '9'))
		return ch - '0';
	ch = _tolower(ch);
	if ((ch >= 'a') && (ch <= 'f'))
		return ch - 'a' + 10;
	return -1;
}

/* count pairs of hex digits into bytes; -EINVAL at the first bad digit
 * (bytes before it are written), and never a read past it. */
int hex2bin(u8 *dst, const char *src, size_t count)
{
	while (count--) {
		int hi = hex_to_bin(*src++);
		if (hi < 0)
			return -EINVAL;
		int lo = hex_to_bin(*src++);
		if (lo < 0)
			return -EINVAL;
		*dst++ = (u8)((hi << 4) | lo);
	}
	return 0;
}

char *bin2hex(char *dst, const void *src, size_t count)
{
	const unsigned char *_src = (const unsigned char *)src;

	while (count--) {
		*dst++ = hex_digits[*_src >> 4];
		*dst++ = hex_digits[*_src & 0xf];
		_src++;
	}
	return dst;
}

/*
 * Formats one line of at most rowsize (16 or 32) bytes: groups of 1, 2, 4
 * or 8 bytes (multi-byte groups read as one host-order value), optionally
 * followed by the bytes as ASCII in a column of their own.  Returns the
 * length written, or, when linebuf is too small, the length the line
 * needs.
 */
int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
		       size_t linebuflen, bool ascii)
{
	const u8 *ptr = (const u8 *)buf;
	int ngroups;
	u8 ch;
	int j;
	size_t lx = 0;
	int ascii_column;
	int ret;

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;

	if (len > (size_t)rowsize)
		len = rowsize;
	if (groupsize != 1 && groupsize != 2 && groupsize != 4 && groupsize != 8)
		groupsize = 1;
	if ((len % groupsize) != 0) /* no mixed-size output */
		groupsize = 1;

	ngroups = (int)len / groupsize;
	ascii_column = rowsize * 2 + rowsize / groupsize + 1;

	if (!linebuflen)
		goto overflow1;

	if (!len)
		goto nil;

	if (groupsize == 8) {
		for (j = 0; j < ngroups; j++) {
			u64 v;
			__builtin_memcpy(&v, ptr + j * 8, sizeof(v));
			ret = snprintf(linebuf + lx, linebuflen - lx, "%s%16.16llx", j ? " " : "",
				       (unsigned long long)v);
			if ((size_t)ret >= linebuflen - lx)
				goto overflow1;
			lx += ret;
		}
	} else if (groupsize == 4) {
		for (j = 0; j < ngroups; j++) {
			u32 v;
			__builtin_memcpy(&v, ptr + j * 4, sizeof(v));
			ret = snprintf(linebuf + lx, linebuflen - lx, "%s%8.8x", j ? " " : "", v);
			if ((size_t)ret >= linebuflen - lx)
				goto overflow1;
			lx += ret;
		}
	} else if (groupsize == 2) {
		for (j = 0; j < ngroups; j++) {
			u16 v;
			__builtin_memcpy(&v, ptr + j * 2, sizeof(v));
			ret = snprintf(linebuf + lx, linebuflen - lx, "%s%4.4x", j ? " " : "", v);
			if ((size_t)ret >= linebuflen - lx)
				goto overflow1;
			lx += ret;
		}
	} else {
		for (j = 0; j < (int)len; j++) {
			if (linebuflen < lx + 2)
				goto overflow2;
			ch = ptr[j];
			linebuf[lx++] = hex_digits[ch >> 4];
			if (linebuflen < lx + 2)
				goto overflow2;
			linebuf[lx++] = hex_digits[ch & 0xf];
			if (linebuflen < lx + 2)
				goto overflow2;
			linebuf[lx++] = ' ';
		}
		if (j)
			lx--;
	}
	if (!ascii)
		goto nil;

	while (lx < (size_t)ascii_column) {
		if (linebuflen < lx + 2)
			goto overflow2;
		linebuf[lx++] = ' ';
	}
	for (j = 0; j < (int)len; j++) {
		if (linebuflen < lx + 2)
			goto overflow2;
		ch = ptr[j];
		linebuf[lx++] = (isascii(ch) && isprint(ch)) ? ch : '.';
	}
nil:
	linebuf[lx] = '\0';
	return (int)lx;
overflow2:
	linebuf[lx++] = '\0';
overflow1:
	return ascii ? ascii_column + (int)len : (groupsize * 2 + 1) * ngroups - 1;
}

/* Prints buf as rows of rowsize bytes at the given log level, each row
 * headed by prefix_str and, if asked, the row's address or offset. */
void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = (const u8 *)buf;
	size_t i, linelen, remaining = len;
	/* 32 bytes in hex with blanks, two blanks, 32 characters, NUL. */
	char linebuf[32 * 3 + 2 + 32 + 1];

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;

	for (i = 0; i < len; i += rowsize) {
		linelen = min(remaining, (size_t)rowsize);
		remaining -= linelen;

		hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, linebuf, sizeof(linebuf), ascii);

		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			printk("%s%s%p: %s\n", level, prefix_str, ptr + i, linebuf);
			break;
		case DUMP_PREFIX_OFFSET:
			printk("%s%s%.8x: %s\n", level, prefix_str, (unsigned int)i, linebuf);
			break;
		default:
			printk("%s%s%s\n", level, prefix_str, linebuf);
			break;
		}
	}
}

KOVRA_END_DECLS
