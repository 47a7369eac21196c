/* unlz4: the legacy LZ4 frame (magic, then chunks of at most 8 MiB of
 * output, each with its compressed length) over liblz4's bounded block
 * decoder.  A repeated magic starts a new frame. */
#include <lz4.h>
#include <kovra/decompress.h>
#include <kovra/kernel.h>
#include <kovra/string.h>
#include <kovra/vmalloc.h>

KOVRA_BEGIN_DECLS

#define ARCHIVE_MAGICNUMBER	0x184C2102
#define LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE (8 << 20)
/* The most an 8 MiB chunk can take compressed. */
#define LZ4_CHUNK_BOUND	(LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE + \
			 LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE / 255 + 16)

static u32 get_le32(const unsigned char *p)
{
	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

int unlz4(unsigned char *input, long in_len, long (*fill)(void *, unsigned long),
	  long (*flush)(void *, unsigned long), unsigned char *output, long *posp,
	  void (*error)(const char *x))
{
	int ret = -1;
	size_t chunksize = 0;
	size_t uncomp_chunksize = LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE;
	unsigned char *inp, *inp_start, *outp;
	long size = in_len;
	long out_len = 0;
	int dest_len;

	if (output) {
		outp = output;
	} else if (!flush) {
		error("NULL output pointer and no flush function provided");
		goto exit_0;
	} else {
		outp = (unsigned char *)vmalloc(uncomp_chunksize);
		if (!outp) {
			error("Could not allocate output buffer");
			goto exit_0;
		}
	}

	if (input && fill) {
		error("Both input pointer and fill function provided,");
		goto exit_1;
	} else if (input) {
		inp = input;
	} else if (!fill) {
		error("NULL input pointer and missing fill function");
		goto exit_1;
	} else {
		inp = (unsigned char *)vmalloc(LZ4_CHUNK_BOUND);
		if (!inp) {
			error("Could not allocate input buffer");
			goto exit_1;
		}
	}
	inp_start = inp;

	if (posp)
		*posp = 0;

	if (fill) {
		size = fill(inp, 4);
		if (size < 4) {
			error("data corrupted");
			goto exit_2;
		}
	}
	if (size < 4 || get_le32(inp) != ARCHIVE_MAGICNUMBER) {
		error("invalid header");
		goto exit_2;
	}
	if (posp)
		*posp += 4;
	if (!fill) {
		inp += 4;
		size -= 4;
	}

	for (;;) {
		if (fill) {
			size = fill(inp, 4);
			if (size == 0)
				break;
			if (size < 4) {
				error("data corrupted");
				goto exit_2;
			}
		} else if (size == 0) {
			/* The input has been consumed exactly. */
			break;
		} else if (size < 4) {
			error("data corrupted");
			goto exit_2;
		}

		chunksize = get_le32(inp);
		if (chunksize == ARCHIVE_MAGICNUMBER) {
			if (!fill) {
				inp += 4;
				size -= 4;
			}
			if (posp)
				*posp += 4;
			continue;
		}

		if (posp)
			*posp += 4;

		if (!fill) {
			inp += 4;
			size -= 4;
		} else {
			if (chunksize > LZ4_CHUNK_BOUND) {
				error("chunk length is longer than allocated");
				goto exit_2;
			}
			size = fill(inp, chunksize);
			if (size < (long)chunksize) {
				error("data corrupted");
				goto exit_2;
			}
		}
		if (!fill && (long)chunksize > size) {
			error("data corrupted");
			goto exit_2;
		}

		dest_len = LZ4_decompress_safe((const char *)inp, (char *)outp, (int)chunksize,
					       (int)uncomp_chunksize);
		if (dest_len < 0) {
			error("Decoding failed");
			goto exit_2;
		}

		if (flush && flush(outp, (unsigned long)dest_len) != dest_len)
			goto exit_2;
		if (output)
			outp += dest_len;
		out_len += dest_len;
		if (posp)
			*posp += (long)chunksize;

		if (!fill) {
			size -= (long)chunksize;
			if (size == 0)
				break;
			if (size < 0) {
				error("data corrupted");
				goto exit_2;
			}
			inp += chunksize;
		}
	}

	ret = 0;
exit_2:
	if (!input)
		vfree(inp_start);
exit_1:
	if (!output)
		vfree(outp);
exit_0:
	return ret;
}

KOVRA_END_DECLS
