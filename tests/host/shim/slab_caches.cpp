/* Host object caches for the data-structure tests: every object is a block
 * of the test allocator (which can be made to fail), constructed when it is
 * allocated and released when it is freed. */
#include <kovra/slab.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>

/* Blocks of the general allocator are aligned at least this well. */
#define KMALLOC_MIN_ALIGN 8UL

struct kmem_cache {
	const char *name;
	size_t size;
	size_t align;
	unsigned long flags;
	void (*ctor)(void *);
};

KOVRA_BEGIN_DECLS

struct kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align,
				     unsigned long flags, void (*ctor)(void *))
{
	struct kmem_cache *s = nullptr;

	/* A zero-sized object or an alignment that is not a power of two is a
	 * caller's mistake; refuse it like an allocation failure. */
	if (size && !(align & (align - 1)))
		s = (struct kmem_cache *)kzalloc(sizeof(*s), GFP_KERNEL);
	if (!s) {
		if (flags & SLAB_PANIC_ON_FAIL)
			panic("kmem_cache_create: Failed to create slab '%s'. Error %d\n", name, -12);
		return nullptr;
	}
	s->name = name;
	s->size = size;
	s->align = align > KMALLOC_MIN_ALIGN ? align : KMALLOC_MIN_ALIGN;
	s->flags = flags;
	s->ctor = ctor;
	return s;
}

void kmem_cache_destroy(struct kmem_cache *s)
{
	kfree(s);
}

void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags)
{
	void *obj;

	if (s->align <= KMALLOC_MIN_ALIGN) {
		obj = kmalloc(s->size, flags & ~__GFP_ZERO);
		if (!obj)
			return nullptr;
	} else {
		/* Over-allocate and keep the block's own address in front of
		 * the aligned object. */
		void *raw = kmalloc(s->size + s->align - 1 + sizeof(void *), flags & ~__GFP_ZERO);
		if (!raw)
			return nullptr;
		unsigned long p = ALIGN((unsigned long)raw + sizeof(void *), s->align);
		obj = (void *)p;
		((void **)obj)[-1] = raw;
	}
	if (s->ctor)
		s->ctor(obj);
	if (flags & __GFP_ZERO)
		__builtin_memset(obj, 0, s->size);
	return obj;
}

void kmem_cache_free(struct kmem_cache *s, void *obj)
{
	if (!obj)
		return;
	if (s->align <= KMALLOC_MIN_ALIGN)
		kfree(obj);
	else
		kfree(((void **)obj)[-1]);
}

KOVRA_END_DECLS
