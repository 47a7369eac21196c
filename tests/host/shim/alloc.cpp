/* Host stand-in for the kernel allocator: the host's malloc, so that
 * AddressSanitizer sees every object. */
#include <kovra/slab.h>
#include <kovra/string.h>
#include <stdlib.h>
#include <string.h>

namespace kovra {

void *kmalloc(size_t size, gfp_t flags)
{
	void *p = ::malloc(size ? size : 1);
	if (p && (flags & __GFP_ZERO))
		::memset(p, 0, size);
	return p;
}
void *kzalloc(size_t size, gfp_t flags) { return kmalloc(size, flags | __GFP_ZERO); }
void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	if (size && n > (size_t)-1 / size)
		return nullptr;
	return kzalloc(n * size, flags);
}
void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	if (size && n > (size_t)-1 / size)
		return nullptr;
	return kmalloc(n * size, flags);
}
void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	return ::realloc(const_cast<void *>(p), new_size ? new_size : 1);
}
void kfree(const void *p) { ::free(const_cast<void *>(p)); }
void kzfree(const void *p) { ::free(const_cast<void *>(p)); }
char *kstrdup(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t n = ::strlen(s) + 1;
	char *d = (char *)kmalloc(n, gfp);
	if (d)
		::memcpy(d, s, n);
	return d;
}
char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t n = ::strnlen(s, max);
	char *d = (char *)kmalloc(n + 1, gfp);
	if (d) {
		::memcpy(d, s, n);
		d[n] = 0;
	}
	return d;
}
/* The host has no read-only kernel data: always copy. */
const char *kstrdup_const(const char *s, gfp_t gfp) { return kstrdup(s, gfp); }
void kfree_const(const void *x) { kfree(x); }
void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = kmalloc(len, gfp);
	if (p)
		::memcpy(p, src, len);
	return p;
}
char *kmemdup_nul(const char *s, size_t len, gfp_t gfp)
{
	char *p = (char *)kmalloc(len + 1, gfp);
	if (p) {
		::memcpy(p, s, len);
		p[len] = 0;
	}
	return p;
}

} // namespace kovra
