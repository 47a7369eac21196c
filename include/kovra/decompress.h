/* Decompressor front ends: one calling convention over the decoding
 * libraries, chosen by the first two bytes of the data.
 *
 * inbuf/len is the whole input when fill is null; otherwise inbuf may be
 * null and the front end reads through fill(buffer, size), which returns
 * the bytes delivered (0 at the end, negative on error).  With flush the
 * output goes to flush(buffer, size) piece by piece, which must take all
 * of it; without, outbuf holds the whole output.  *posp (if posp is not
 * null) receives the input bytes consumed.  On failure error(text) is
 * called once and the result is -1; 0 on success. */
#ifndef KOVRA_DECOMPRESS_H
#define KOVRA_DECOMPRESS_H

#include <kovra/types.h>

typedef int (*decompress_fn)(unsigned char *inbuf, long len,
			     long (*fill)(void *, unsigned long),
			     long (*flush)(void *, unsigned long),
			     unsigned char *outbuf, long *posp,
			     void (*error)(const char *x));

KOVRA_BEGIN_DECLS
/* The decompressor of the data's format and its name; null (and a null
 * name) when no format matches or fewer than 2 bytes are given. */
decompress_fn decompress_method(const unsigned char *inbuf, long len, const char **name);

int gunzip(unsigned char *inbuf, long len, long (*fill)(void *, unsigned long),
	   long (*flush)(void *, unsigned long), unsigned char *outbuf, long *posp,
	   void (*error)(const char *x));
int unxz(unsigned char *inbuf, long len, long (*fill)(void *, unsigned long),
	 long (*flush)(void *, unsigned long), unsigned char *outbuf, long *posp,
	 void (*error)(const char *x));
int unlzma(unsigned char *inbuf, long len, long (*fill)(void *, unsigned long),
	   long (*flush)(void *, unsigned long), unsigned char *outbuf, long *posp,
	   void (*error)(const char *x));
int unlzo(unsigned char *inbuf, long len, long (*fill)(void *, unsigned long),
	  long (*flush)(void *, unsigned long), unsigned char *outbuf, long *posp,
	  void (*error)(const char *x));
int unlz4(unsigned char *inbuf, long len, long (*fill)(void *, unsigned long),
	  long (*flush)(void *, unsigned long), unsigned char *outbuf, long *posp,
	  void (*error)(const char *x));
int bunzip2(unsigned char *inbuf, long len, long (*fill)(void *, unsigned long),
	    long (*flush)(void *, unsigned long), unsigned char *outbuf, long *posp,
	    void (*error)(const char *x));

/* Memory of the decoding libraries: small blocks from kmalloc, large ones
 * (dictionaries, windows) from vmalloc. */
void *decompress_lib_malloc(size_t size);
void *decompress_lib_calloc(size_t nmemb, size_t size);
void decompress_lib_free(void *ptr);
/* bzip2's report of an internal inconsistency. */
void bz_internal_error(int errcode);
KOVRA_END_DECLS

#endif
