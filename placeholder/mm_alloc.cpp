/* The page, slab and boot allocators are not built yet.  Until they are,
 * start-up allocates from a fixed pool inside the image (reserved with the
 * rest of the image), through a small first-fit allocator that really
 * frees and merges what it is given back.  The slab allocator counts as up
 * from kmem_cache_init on. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/start.h>
#include <kovra/memblock.h>
#include <asm/sections.h>

namespace {

constexpr size_t POOL_SIZE = 2u << 20;
constexpr size_t ALIGNMENT = 16;

struct chunk {
	size_t size;            /* bytes after the header */
	struct chunk *next;     /* next chunk in address order */
	bool free;
	size_t pad;
};
static_assert(sizeof(chunk) % ALIGNMENT == 0);

__attribute__((aligned(4096))) char pool[POOL_SIZE];
chunk *first;

void pool_init()
{
	first = (chunk *)pool;
	first->size = POOL_SIZE - sizeof(chunk);
	first->next = nullptr;
	first->free = true;
}

void *pool_alloc(size_t size, size_t align)
{
	if (!first)
		pool_init();
	size = ALIGN(size ? size : 1, ALIGNMENT);
	if (align < ALIGNMENT)
		align = ALIGNMENT;
	for (chunk *c = first; c; c = c->next) {
		if (!c->free)
			continue;
		unsigned long data = (unsigned long)(c + 1);
		unsigned long aligned = ALIGN(data, align);
		size_t lead = aligned - data;
		/* A leading gap becomes a free chunk of its own. */
		if (lead && lead < sizeof(chunk) + ALIGNMENT)
			aligned = ALIGN(data + sizeof(chunk) + ALIGNMENT, align), lead = aligned - data;
		if (c->size < lead + size)
			continue;
		if (lead) {
			chunk *n = (chunk *)(aligned - sizeof(chunk));
			n->size = c->size - lead;
			n->next = c->next;
			n->free = true;
			c->size = lead - sizeof(chunk);
			c->next = n;
			c = n;
		}
		if (c->size >= size + sizeof(chunk) + ALIGNMENT) {
			chunk *rest = (chunk *)((char *)(c + 1) + size);
			rest->size = c->size - size - sizeof(chunk);
			rest->next = c->next;
			rest->free = true;
			c->size = size;
			c->next = rest;
		}
		c->free = false;
		return c + 1;
	}
	return nullptr;
}

chunk *chunk_of(const void *p)
{
	return (chunk *)p - 1;
}

bool in_pool(const void *p)
{
	return (const char *)p >= pool && (const char *)p < pool + POOL_SIZE;
}

void pool_free(const void *p)
{
	chunk *c = chunk_of(p);
	BUG_ON(!in_pool(p) || c->free);
	c->free = true;
	/* Merge every run of free neighbours. */
	for (chunk *a = first; a; a = a->next) {
		while (a->free && a->next && a->next->free) {
			a->size += sizeof(chunk) + a->next->size;
			a->next = a->next->next;
		}
	}
}

} // namespace

KOVRA_BEGIN_DECLS

/* The slab allocator counts as available from the point in start-up where
 * it would be set up: before that, boot-time users take memblock memory. */
static bool slab_ready;

void kmem_cache_init(void)
{
	slab_ready = true;
}

bool slab_is_available(void)
{
	return slab_ready;
}

void kmem_cache_init_late(void) {}
void percpu_init_late(void) {}
void vmalloc_init(void) {}
void page_ext_init(void) {}

void *kmalloc(size_t size, gfp_t flags)
{
	/* Power-of-two sizes up to a page come naturally aligned, as slab
	 * objects of those sizes are. */
	size_t align = ALIGNMENT;
	if (size > ALIGNMENT && !(size & (size - 1)))
		align = size < 4096 ? size : 4096;
	void *p = pool_alloc(size, align);
	if (p && (flags & __GFP_ZERO))
		memset(p, 0, size);
	return p;
}

void *kzalloc(size_t size, gfp_t flags) { return kmalloc(size, flags | __GFP_ZERO); }

/* Until slab lands: one pool, on no node in particular. */
void *kzalloc_node(size_t size, gfp_t flags, int node) { return kzalloc(size, flags); }

void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	if (size && n > SIZE_MAX / size)
		return nullptr;
	return kmalloc(n * size, flags);
}

void *kcalloc(size_t n, size_t size, gfp_t flags) { return kmalloc_array(n, size, flags | __GFP_ZERO); }

size_t ksize(const void *p)
{
	return p ? chunk_of(p)->size : 0;
}

void kfree(const void *p)
{
	if (p)
		pool_free(p);
}

void kzfree(const void *p)
{
	if (p) {
		memzero_explicit((void *)p, ksize(p));
		kfree(p);
	}
}

void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (!new_size) {
		kfree(p);
		return nullptr;
	}
	if (p && ksize(p) >= new_size)
		return (void *)p;
	void *n = kmalloc(new_size, flags);
	if (n && p) {
		memcpy(n, p, ksize(p));
		kfree(p);
	}
	return n;
}

/* Until slab lands: the caller is not recorded. */
void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller)
{
	return kmalloc(size, flags);
}

char *kmemdup_nul(const char *s, size_t len, gfp_t gfp)
{
	char *buf = (char *)kmalloc(len + 1, gfp);
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}

KOVRA_END_DECLS
