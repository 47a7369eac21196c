/* gunzip: gzip members over zlib's raw inflate.  Only the name field of
 * the header is understood, and the trailer's CRC and length are not
 * checked (the archive's own structure catches damage that inflate
 * misses). */
#include <zlib.h>
#include <kovra/decompress.h>
#include <kovra/kernel.h>
#include <kovra/slab.h>

KOVRA_BEGIN_DECLS

#define GZIP_IOBUF_SIZE	(16 * 1024)
#define GZIP_OUTBUF_SIZE (32 * 1024)

static voidpf gunzip_alloc(voidpf opaque, uInt items, uInt size)
{
	return decompress_lib_calloc(items, size);
}

static void gunzip_free(voidpf opaque, voidpf address)
{
	decompress_lib_free(address);
}

static long nofill(void *buffer, unsigned long len)
{
	return -1;
}

static int __gunzip(unsigned char *buf, long len, long (*fill)(void *, unsigned long),
		    long (*flush)(void *, unsigned long), unsigned char *out_buf, long out_len,
		    long *pos, void (*error)(const char *x))
{
	unsigned char *zbuf;
	z_stream *strm;
	int rc = -1;

	if (flush) {
		out_len = GZIP_OUTBUF_SIZE;
		out_buf = (unsigned char *)kmalloc((size_t)out_len, GFP_KERNEL);
	} else if (!out_len) {
		/* Unlimited: as far as inflate can count. */
		out_len = 0x7fffffff;
	}
	if (!out_buf) {
		error("Out of memory while allocating output buffer");
		goto gunzip_nomem1;
	}

	if (buf) {
		zbuf = buf;
	} else {
		zbuf = (unsigned char *)kmalloc(GZIP_IOBUF_SIZE, GFP_KERNEL);
		len = 0;
	}
	if (!zbuf) {
		error("Out of memory while allocating input buffer");
		goto gunzip_nomem2;
	}

	strm = (z_stream *)kmalloc(sizeof(*strm), GFP_KERNEL);
	if (!strm) {
		error("Out of memory while allocating z_stream");
		goto gunzip_nomem3;
	}
	*strm = {};
	strm->zalloc = gunzip_alloc;
	strm->zfree = gunzip_free;

	if (!fill)
		fill = nofill;
	if (len == 0)
		len = fill(zbuf, GZIP_IOBUF_SIZE);

	/* Flags, mtime, extra flags and OS follow the method. */
	if (len < 10 || zbuf[0] != 0x1f || zbuf[1] != 0x8b || zbuf[2] != 0x08) {
		if (pos)
			*pos = 0;
		error("Not a gzip file");
		goto gunzip_5;
	}

	strm->next_in = zbuf + 10;
	strm->avail_in = (uInt)(len - 10);
	/* The original name, when present, ends at its NUL. */
	if (zbuf[3] & 0x8) {
		do {
			if (strm->avail_in == 0) {
				error("header error");
				goto gunzip_5;
			}
			--strm->avail_in;
		} while (*strm->next_in++);
	}

	strm->next_out = out_buf;
	strm->avail_out = (uInt)out_len;

	rc = inflateInit2(strm, -MAX_WBITS);
	if (rc != Z_OK) {
		error("Out of memory while allocating workspace");
		rc = -1;
		goto gunzip_5;
	}

	while (rc == Z_OK) {
		if (strm->avail_in == 0) {
			len = fill(zbuf, GZIP_IOBUF_SIZE);
			if (len < 0) {
				rc = -1;
				error("read error");
				break;
			}
			strm->next_in = zbuf;
			strm->avail_in = (uInt)len;
		}
		rc = inflate(strm, 0);

		if (flush && strm->next_out > out_buf) {
			long l = strm->next_out - out_buf;

			if (l != flush(out_buf, (unsigned long)l)) {
				rc = -1;
				error("write error");
				break;
			}
			strm->next_out = out_buf;
			strm->avail_out = (uInt)out_len;
		}

		if (rc == Z_STREAM_END) {
			rc = 0;
			break;
		} else if (rc != Z_OK) {
			error("uncompression error");
			rc = -1;
		}
	}

	inflateEnd(strm);
	if (pos)
		/* The trailer: CRC and length, 8 bytes. */
		*pos = strm->next_in - zbuf + 8;

gunzip_5:
	kfree(strm);
gunzip_nomem3:
	if (!buf)
		kfree(zbuf);
gunzip_nomem2:
	if (flush)
		kfree(out_buf);
gunzip_nomem1:
	return rc;
}

int gunzip(unsigned char *buf, long len, long (*fill)(void *, unsigned long),
	   long (*flush)(void *, unsigned long), unsigned char *out_buf, long *pos,
	   void (*error)(const char *x))
{
	return __gunzip(buf, len, fill, flush, out_buf, 0, pos, error);
}

KOVRA_END_DECLS
