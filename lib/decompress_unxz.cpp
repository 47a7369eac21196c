/* unxz and unlzma: .xz streams and the legacy .lzma format over liblzma's
 * decoders, which share one buffer loop and differ in their messages. */
#include <lzma.h>
#include <kovra/decompress.h>
#include <kovra/kernel.h>
#include <kovra/slab.h>

KOVRA_BEGIN_DECLS

#define XZ_IOBUF_SIZE 4096

/* What each outcome of the loop reports. */
struct lzma_texts {
	const char *nomem;	/* decoder, dictionary or buffers */
	const char *format;	/* not this format */
	const char *options;	/* settings the decoder does not support */
	const char *corrupt;	/* damaged or (for unlzma) wrong data */
	const char *truncated;	/* the input ended early */
	const char *bug;	/* anything else */
};

static const struct lzma_texts xz_texts = {
	"XZ decompressor ran out of memory",
	"Input is not in the XZ format (wrong magic bytes)",
	"Input was encoded with settings that are not supported by this XZ decoder",
	"XZ-compressed data is corrupt",
	"XZ-compressed data is corrupt",
	"Bug in the XZ decompressor",
};

static const struct lzma_texts lzma_alone_texts = {
	"Could not allocate output buffer",
	"bad header",
	"bad header",
	"LZMA data is corrupt",
	"unexpected EOF",
	"LZMA data is corrupt",
};

static void *lzma_glue_alloc(void *opaque, size_t nmemb, size_t size)
{
	return decompress_lib_calloc(nmemb, size);
}

static void lzma_glue_free(void *opaque, void *ptr)
{
	decompress_lib_free(ptr);
}

static const lzma_allocator lzma_glue = { lzma_glue_alloc, lzma_glue_free, nullptr };

static const char *lzma_ret_text(lzma_ret ret, const struct lzma_texts *t)
{
	switch (ret) {
	case LZMA_MEM_ERROR:
	case LZMA_MEMLIMIT_ERROR:
		return t->nomem;
	case LZMA_FORMAT_ERROR:
		return t->format;
	case LZMA_OPTIONS_ERROR:
		return t->options;
	case LZMA_DATA_ERROR:
		return t->corrupt;
	case LZMA_BUF_ERROR:
		return t->truncated;
	default:
		return t->bug;
	}
}

/*
 * Runs the decoder over the input, refilling through fill and emptying
 * through flush when they are given.  A fill that reports the end (0) or
 * an error tells the decoder no more input comes, so that a truncated
 * stream fails instead of waiting.
 */
static int lzma_front(bool alone, unsigned char *in, long in_size,
		      long (*fill)(void *, unsigned long), long (*flush)(void *, unsigned long),
		      unsigned char *out, long *in_used, void (*error)(const char *x))
{
	const struct lzma_texts *t = alone ? &lzma_alone_texts : &xz_texts;
	lzma_stream strm = LZMA_STREAM_INIT;
	lzma_action action = LZMA_RUN;
	unsigned char *inbuf = in, *outbuf = out;
	unsigned long used = 0;
	lzma_ret ret;

	if (in_used)
		*in_used = 0;
	strm.allocator = &lzma_glue;
	ret = alone ? lzma_alone_decoder(&strm, UINT64_MAX) : lzma_stream_decoder(&strm, UINT64_MAX, 0);
	if (ret != LZMA_OK) {
		error(t->nomem);
		return -1;
	}
	if (flush) {
		outbuf = (unsigned char *)kmalloc(XZ_IOBUF_SIZE, GFP_KERNEL);
		if (!outbuf) {
			error(t->nomem);
			goto out_end;
		}
	}
	if (!in) {
		inbuf = (unsigned char *)kmalloc(XZ_IOBUF_SIZE, GFP_KERNEL);
		if (!inbuf) {
			error(t->nomem);
			goto out_free;
		}
		in_size = 0;
	}
	strm.next_in = inbuf;
	strm.avail_in = (size_t)in_size;
	strm.next_out = outbuf;
	/* Without flush the output is unbounded: the caller sized it. */
	strm.avail_out = flush ? XZ_IOBUF_SIZE : (size_t)1 << 40;
	if (!fill)
		action = LZMA_FINISH;

	do {
		if (strm.avail_in == 0 && fill && action == LZMA_RUN) {
			long n;

			used += (unsigned long)(strm.next_in - inbuf);
			n = fill(inbuf, XZ_IOBUF_SIZE);
			if (n < 0) {
				ret = LZMA_DATA_ERROR;
				break;
			}
			if (n == 0)
				action = LZMA_FINISH;
			strm.next_in = inbuf;
			strm.avail_in = (size_t)n;
		}
		ret = lzma_code(&strm, action);
		if (flush && (strm.avail_out == 0 || (ret != LZMA_OK && strm.next_out > outbuf))) {
			long n = strm.next_out - outbuf;

			if (flush(outbuf, (unsigned long)n) != n) {
				ret = LZMA_DATA_ERROR;
				break;
			}
			strm.next_out = outbuf;
			strm.avail_out = XZ_IOBUF_SIZE;
		}
	} while (ret == LZMA_OK);

	used += (unsigned long)(strm.next_in - inbuf);
	if (in_used)
		*in_used = (long)used;
	if (ret != LZMA_STREAM_END)
		error(lzma_ret_text(ret, t));

	if (!in)
		kfree(inbuf);
out_free:
	if (flush)
		kfree(outbuf);
out_end:
	lzma_end(&strm);
	return ret == LZMA_STREAM_END ? 0 : -1;
}

int unxz(unsigned char *in, long in_size, long (*fill)(void *, unsigned long),
	 long (*flush)(void *, unsigned long), unsigned char *out, long *in_used,
	 void (*error)(const char *x))
{
	return lzma_front(false, in, in_size, fill, flush, out, in_used, error);
}

int unlzma(unsigned char *in, long in_size, long (*fill)(void *, unsigned long),
	   long (*flush)(void *, unsigned long), unsigned char *out, long *in_used,
	   void (*error)(const char *x))
{
	return lzma_front(true, in, in_size, fill, flush, out, in_used, error);
}

KOVRA_END_DECLS
