/* Host allocator for the data-structure tests: the host's malloc, with a
 * failure injection hook.  libds_alloc_fail_after = n lets n more
 * allocations succeed and fails every one after them (-1: never fail);
 * libds_alloc_live counts blocks not yet freed, so tests can check that
 * nothing leaks or is freed twice. */
#include <kovra/slab.h>
#include <stdlib.h>
#include <string.h>

namespace kovra {

long libds_alloc_fail_after = -1;
long libds_alloc_live;
long libds_alloc_calls;

static bool should_fail(void)
{
	libds_alloc_calls++;
	if (libds_alloc_fail_after < 0)
		return false;
	if (libds_alloc_fail_after == 0)
		return true;
	libds_alloc_fail_after--;
	return false;
}

void *kmalloc(size_t size, gfp_t flags)
{
	if (should_fail())
		return nullptr;
	void *p = ::malloc(size ? size : 1);
	if (p) {
		libds_alloc_live++;
		if (flags & __GFP_ZERO)
			::memset(p, 0, size);
	}
	return p;
}

void *kzalloc(size_t size, gfp_t flags)
{
	return kmalloc(size, flags | __GFP_ZERO);
}

void kfree(const void *p)
{
	if (p)
		libds_alloc_live--;
	::free(const_cast<void *>(p));
}

} // namespace kovra
