/* What the decoding libraries compiled into the image need of the kernel:
 * their allocations (renamed from the C library's names at their compile)
 * and bzip2's internal-error report.  Decoders run at start-up in process
 * context, so every allocation may sleep. */
#include <kovra/decompress.h>
#include <kovra/kernel.h>
#include <kovra/mm_util.h>
#include <kovra/bug.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/vmalloc.h>

KOVRA_BEGIN_DECLS

/* Dictionaries and windows run to megabytes: those come from vmalloc. */
#define DECOMPRESS_KMALLOC_MAX (2 * PAGE_SIZE)

void *decompress_lib_malloc(size_t size)
{
	if (size <= DECOMPRESS_KMALLOC_MAX)
		return kmalloc(size ? size : 1, GFP_KERNEL);
	return vmalloc(size);
}

void *decompress_lib_calloc(size_t nmemb, size_t size)
{
	void *p;

	if (size && nmemb > (size_t)-1 / size)
		return nullptr;
	p = decompress_lib_malloc(nmemb * size);
	if (p)
		memset(p, 0, nmemb * size);
	return p;
}

void decompress_lib_free(void *ptr)
{
	kvfree(ptr);
}

void bz_internal_error(int errcode)
{
	panic("bzip2 internal error %d", errcode);
}

KOVRA_END_DECLS
