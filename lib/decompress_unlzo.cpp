/* unlzo: files of the lzop tool, blocks of LZO1X over liblzo2's safe
 * decoder.  Header checksums and block checksums are not checked. */
#include <lzo/lzo1x.h>
#include <kovra/decompress.h>
#include <kovra/kernel.h>
#include <kovra/mm_util.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/vmalloc.h>

KOVRA_BEGIN_DECLS

static const unsigned char lzop_magic[] = { 0x89, 0x4c, 0x5a, 0x4f, 0x00, 0x0d, 0x0a, 0x1a, 0x0a };

#define LZO_BLOCK_SIZE		(256 * 1024L)
/* The largest a block of LZO_BLOCK_SIZE bytes can grow when compressed. */
#define LZO_BLOCK_WORST		(LZO_BLOCK_SIZE + LZO_BLOCK_SIZE / 16 + 64 + 3)
#define HEADER_HAS_FILTER	0x00000800L
#define HEADER_SIZE_MIN		(9 + 7 + 4 + 8 + 1 + 4)
#define HEADER_SIZE_MAX		(9 + 7 + 1 + 8 + 8 + 4 + 1 + 255 + 4)

static u32 get_be32(const unsigned char *p)
{
	return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

static u16 get_be16(const unsigned char *p)
{
	return (u16)(p[0] << 8 | p[1]);
}

/* The header's size, or 0 when it is not an lzop header (or is cut). */
static long parse_header(const unsigned char *input, long in_len)
{
	const unsigned char *parse = input;
	const unsigned char *end = input + in_len;
	u16 version;
	u32 flags;

	if (in_len < HEADER_SIZE_MIN)
		return 0;
	if (memcmp(parse, lzop_magic, sizeof(lzop_magic)))
		return 0;
	parse += sizeof(lzop_magic);

	/* Version, library version, version needed, method. */
	version = get_be16(parse);
	parse += 7;
	if (version >= 0x0940)
		parse++;	/* level */
	if (end - parse < 4)
		return 0;
	flags = get_be32(parse);
	parse += 4;
	if (flags & HEADER_HAS_FILTER)
		parse += 4;
	if (end - parse < 8 + 1 + 4)
		return 0;
	/* Mode and modification time, and the high time word. */
	parse += 8;
	if (version >= 0x0940)
		parse += 4;
	if (end - parse < 1)
		return 0;
	/* The name, then the header's checksum. */
	parse += *parse + 1;
	if (end - parse < 4)
		return 0;
	parse += 4;
	return parse - input;
}

int unlzo(unsigned char *input, long in_len, long (*fill)(void *, unsigned long),
	  long (*flush)(void *, unsigned long), unsigned char *output, long *posp,
	  void (*error)(const char *x))
{
	unsigned char *in_buf, *in_buf_save, *out_buf;
	u32 src_len, dst_len;
	lzo_uint tmp;
	long skip = 0;
	int r, ret = -1;

	if (output) {
		out_buf = output;
	} else if (!flush) {
		error("NULL output pointer and no flush function provided");
		goto exit;
	} else {
		out_buf = (unsigned char *)vmalloc(LZO_BLOCK_SIZE);
		if (!out_buf) {
			error("Could not allocate output buffer");
			goto exit;
		}
	}

	if (input && fill) {
		error("Both input pointer and fill function provided, don't know what to do");
		goto exit_1;
	} else if (input) {
		in_buf = input;
	} else if (!fill) {
		error("NULL input pointer and missing fill function");
		goto exit_1;
	} else {
		/* The worst-case size of one compressed block. */
		in_buf = (unsigned char *)vmalloc(LZO_BLOCK_WORST);
		if (!in_buf) {
			error("Could not allocate input buffer");
			goto exit_1;
		}
	}
	in_buf_save = in_buf;

	if (posp)
		*posp = 0;

	if (fill) {
		/* Read the largest header into the buffer's upper part, then
		 * move what follows the real header to its start. */
		in_buf += HEADER_SIZE_MAX;
		in_len = fill(in_buf, HEADER_SIZE_MAX);
	}

	skip = parse_header(in_buf, in_len);
	if (!skip) {
		error("invalid header");
		goto exit_2;
	}
	in_buf += skip;
	in_len -= skip;

	if (fill) {
		memcpy(in_buf_save, in_buf, (size_t)in_len);
		in_buf = in_buf_save;
	}

	if (posp)
		*posp = skip;

	for (;;) {
		if (fill && in_len < 4) {
			skip = fill(in_buf + in_len, (unsigned long)(4 - in_len));
			if (skip > 0)
				in_len += skip;
		}
		if (in_len < 4) {
			error("file corrupted");
			goto exit_2;
		}
		dst_len = get_be32(in_buf);
		in_buf += 4;
		in_len -= 4;

		/* The end of the stream. */
		if (dst_len == 0) {
			if (posp)
				*posp += 4;
			break;
		}

		if (dst_len > LZO_BLOCK_SIZE) {
			error("dest len longer than block size");
			goto exit_2;
		}

		/* The compressed size and the block's checksum. */
		if (fill && in_len < 8) {
			skip = fill(in_buf + in_len, (unsigned long)(8 - in_len));
			if (skip > 0)
				in_len += skip;
		}
		if (in_len < 8) {
			error("file corrupted");
			goto exit_2;
		}
		src_len = get_be32(in_buf);
		in_buf += 8;
		in_len -= 8;

		if (src_len <= 0 || src_len > dst_len) {
			error("file corrupted");
			goto exit_2;
		}

		if (fill && in_len < (long)src_len) {
			skip = fill(in_buf + in_len, (unsigned long)(src_len - (u32)in_len));
			if (skip > 0)
				in_len += skip;
		}
		if (in_len < (long)src_len) {
			error("file corrupted");
			goto exit_2;
		}
		tmp = dst_len;

		/* Equal sizes: the block is stored as it is. */
		if (unlikely(dst_len == src_len)) {
			memcpy(out_buf, in_buf, src_len);
		} else {
			r = lzo1x_decompress_safe(in_buf, src_len, out_buf, &tmp, nullptr);
			if (r != LZO_E_OK || dst_len != tmp) {
				error("Compressed data violation");
				goto exit_2;
			}
		}

		if (flush && flush(out_buf, dst_len) != (long)dst_len)
			goto exit_2;
		if (output)
			out_buf += dst_len;
		if (posp)
			*posp += src_len + 12;

		in_buf += src_len;
		in_len -= src_len;
		if (fill) {
			/* What is left of the input goes to the buffer's start. */
			if (in_len > 0)
				memmove(in_buf_save, in_buf, (size_t)in_len);
			in_buf = in_buf_save;
		}
	}

	ret = 0;
exit_2:
	if (!input)
		vfree(in_buf_save);
exit_1:
	if (!output)
		vfree(out_buf);
exit:
	return ret;
}

KOVRA_END_DECLS
