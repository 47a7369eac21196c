/* bunzip2: one bzip2 stream over libbz2's decoder. */
#include <bzlib.h>
#include <kovra/decompress.h>
#include <kovra/kernel.h>
#include <kovra/slab.h>

KOVRA_BEGIN_DECLS

#define BZ_IOBUF_SIZE 4096

static void *bz_glue_alloc(void *opaque, int items, int size)
{
	if (items < 0 || size < 0)
		return nullptr;
	return decompress_lib_malloc((size_t)items * (size_t)size);
}

static void bz_glue_free(void *opaque, void *ptr)
{
	decompress_lib_free(ptr);
}

int bunzip2(unsigned char *inbuf, long len, long (*fill)(void *, unsigned long),
	    long (*flush)(void *, unsigned long), unsigned char *outbuf, long *pos,
	    void (*error)(const char *x))
{
	unsigned char *in = inbuf, *out = outbuf;
	bz_stream strm = {};
	unsigned long used = 0;
	bool eof = !fill;
	int ret = -1, rc;

	if (pos)
		*pos = 0;
	if (!in) {
		in = (unsigned char *)kmalloc(BZ_IOBUF_SIZE, GFP_KERNEL);
		if (!in) {
			error("Could not allocate input buffer");
			return -1;
		}
		len = 0;
	}
	if (flush) {
		out = (unsigned char *)kmalloc(BZ_IOBUF_SIZE, GFP_KERNEL);
		if (!out) {
			error("Could not allocate output buffer");
			goto out_in;
		}
	}
	strm.bzalloc = bz_glue_alloc;
	strm.bzfree = bz_glue_free;
	if (BZ2_bzDecompressInit(&strm, 0, 0) != BZ_OK) {
		error("Could not allocate output buffer");
		goto out_out;
	}
	strm.next_in = (char *)in;
	strm.avail_in = (unsigned int)len;

	for (;;) {
		if (strm.avail_in == 0 && !eof) {
			long n;

			used += (unsigned long)((unsigned char *)strm.next_in - in);
			n = fill(in, BZ_IOBUF_SIZE);
			if (n <= 0) {
				eof = true;
				n = 0;
			}
			strm.next_in = (char *)in;
			strm.avail_in = (unsigned int)n;
		}
		strm.next_out = (char *)out;
		/* Without flush the output is unbounded: the caller sized it. */
		strm.avail_out = flush ? BZ_IOBUF_SIZE : 0x7fffffff;
		rc = BZ2_bzDecompress(&strm);
		if (rc != BZ_OK && rc != BZ_STREAM_END) {
			error("Data integrity error when decompressing.");
			break;
		}
		if (flush) {
			long n = (unsigned char *)strm.next_out - out;

			if (n && flush(out, (unsigned long)n) != n) {
				error("Data integrity error when decompressing.");
				break;
			}
		} else {
			out = (unsigned char *)strm.next_out;
		}
		if (rc == BZ_STREAM_END) {
			ret = 0;
			break;
		}
		/* No input left and none coming, yet the stream goes on. */
		if (strm.avail_in == 0 && eof && (!flush || strm.avail_out)) {
			error("Compressed file ends unexpectedly");
			break;
		}
	}
	used += (unsigned long)((unsigned char *)strm.next_in - in);
	if (pos)
		*pos = (long)used;
	BZ2_bzDecompressEnd(&strm);
out_out:
	if (flush)
		kfree(out);
out_in:
	if (!inbuf)
		kfree(in);
	return ret;
}

KOVRA_END_DECLS
