/*
 * Slab geometry: how many objects of a cache fit in a slab of which page
 * order, where the slab keeps its freelist, how slabs are coloured; and
 * the layout of one new slab (freelist placement, random object order,
 * constructor calls) with the taking and returning of single objects.
 *
 * Three freelist placements exist.  On-slab: the index array fills the
 * last num bytes of the slab.  Off-slab: the array is an object of a
 * kmalloc class, allocated with the slab.  Object freelist: the array
 * lives inside one of the slab's free objects; when the last free object
 * is handed out it is gone, and the first object freed back becomes its
 * new storage.
 */
#include "slab.h"
#include <kovra/errno.h>
#include <kovra/mm.h>
#include <kovra/random.h>

KOVRA_BEGIN_DECLS

/* Debug options are not built: the creator's flags stand. */
unsigned long kmem_cache_flags(unsigned long object_size, unsigned long flags, const char *name,
			       void (*ctor)(void *))
{
	return flags;
}

/* Objects of buffer_size bytes per slab of the order, and the bytes left;
 * an on-slab freelist costs one byte per object. */
unsigned int cache_estimate(unsigned long gfporder, size_t buffer_size, unsigned long flags,
			    size_t *left_over)
{
	size_t slab_size = 4096UL << gfporder;
	size_t per_obj = buffer_size;

	if (!(flags & (SLAB_OBJ_FREELIST | SLAB_OFF_SLAB_FREELIST)))
		per_obj += sizeof(freelist_idx_t);
	*left_over = slab_size % per_obj;
	return (unsigned int)(slab_size / per_obj);
}

/* The smallest order that holds an object, grown while it wastes more
 * than an eighth of the slab (up to slab_max_order).  Stores num and
 * gfporder (num stays 0 when nothing fits) and returns the bytes left. */
size_t calculate_slab_order(struct kmem_cache *cachep, size_t size, unsigned long flags)
{
	size_t left_over = 0;

	for (unsigned int gfporder = 0; gfporder <= KMALLOC_MAX_ORDER; gfporder++) {
		size_t remainder;
		unsigned int num = cache_estimate(gfporder, size, flags, &remainder);

		if (!num)
			continue;
		/* Indices are one byte. */
		if (num > SLAB_OBJ_MAX_NUM)
			break;

		if (flags & SLAB_OFF_SLAB_FREELIST) {
			struct kmem_cache *freelist_cache;
			size_t freelist_size = num * sizeof(freelist_idx_t);

			freelist_cache = kmalloc_slab(freelist_size, 0u);
			if (!freelist_cache)
				continue;
			/* The class must not need an off-slab freelist itself,
			 * or building one slab could recurse without end. */
			if (OFF_SLAB(freelist_cache))
				continue;
			if ((size_t)freelist_cache->object_size > cachep->size / 2)
				continue;
		}

		cachep->num = num;
		cachep->gfporder = gfporder;
		left_over = remainder;

		/* Reclaimable caches stay small so that their pages free easily. */
		if (flags & SLAB_RECLAIMABLE)
			break;
		if (gfporder >= (unsigned int)slab_max_order)
			break;
		if (left_over * 8 <= (4096UL << gfporder))
			break;
	}
	return left_over;
}

static bool set_objfreelist_slab_cache(struct kmem_cache *cachep, size_t size, unsigned long flags)
{
	size_t left;

	cachep->num = 0;
	/* A constructed object, or one a reader may still see after it was
	 * freed, cannot double as freelist storage. */
	if (cachep->ctor || (flags & SLAB_RCU_DEFERRED_FREE))
		return false;
	left = calculate_slab_order(cachep, size, flags | SLAB_OBJ_FREELIST);
	if (!cachep->num)
		return false;
	if (cachep->num * sizeof(freelist_idx_t) > (size_t)cachep->object_size)
		return false;
	cachep->colour = left / cachep->colour_off;
	return true;
}

static bool set_off_slab_cache(struct kmem_cache *cachep, size_t size, unsigned long flags)
{
	size_t left;

	cachep->num = 0;
	if (flags & SLAB_NO_LEAK_SCAN)
		return false;
	left = calculate_slab_order(cachep, size, flags | SLAB_OFF_SLAB_FREELIST);
	if (!cachep->num)
		return false;
	/* The freelist fits in what is left: keep it on the slab. */
	if (left >= cachep->num * sizeof(freelist_idx_t))
		return false;
	cachep->colour = left / cachep->colour_off;
	return true;
}

static bool set_on_slab_cache(struct kmem_cache *cachep, size_t size, unsigned long flags)
{
	size_t left;

	cachep->num = 0;
	left = calculate_slab_order(cachep, size, flags);
	if (!cachep->num)
		return false;
	cachep->colour = left / cachep->colour_off;
	return true;
}

/* Lays out a cache whose size, align and object_size the creator filled
 * in, then gives it per-CPU stacks. */
int __kmem_cache_create(struct kmem_cache *cachep, unsigned long flags)
{
	size_t size = cachep->size;
	size_t ralign = sizeof(void *);
	gfp_t gfp;
	int err;

	size = ALIGN(size, sizeof(void *));
	if (ralign < (size_t)cachep->align)
		ralign = (size_t)cachep->align;
	cachep->align = (int)ralign;
	cachep->colour_off = cache_line_size();
	if (cachep->colour_off < (unsigned int)cachep->align)
		cachep->colour_off = (unsigned int)cachep->align;

	gfp = slab_is_available() ? GFP_KERNEL : GFP_NOWAIT;

	size = ALIGN(size, (size_t)cachep->align);
	if (size < SLAB_OBJ_MIN_SIZE)
		size = ALIGN((size_t)SLAB_OBJ_MIN_SIZE, (size_t)cachep->align);

	if (set_objfreelist_slab_cache(cachep, size, flags))
		flags |= SLAB_OBJ_FREELIST;
	else if (set_off_slab_cache(cachep, size, flags))
		flags |= SLAB_OFF_SLAB_FREELIST;
	else if (!set_on_slab_cache(cachep, size, flags))
		return -E2BIG;

	cachep->freelist_size = cachep->num * sizeof(freelist_idx_t);
	cachep->flags = (unsigned int)flags;
	cachep->allocflags = __GFP_COMP;
	if (flags & SLAB_DMA_ZONE)
		cachep->allocflags |= GFP_DMA;
	cachep->size = (unsigned int)size;
	cachep->reciprocal_buffer_size = reciprocal_value((u32)size);
	if (OFF_SLAB(cachep))
		cachep->freelist_cache = kmalloc_slab(cachep->freelist_size, 0u);

	err = setup_cpu_cache(cachep, gfp);
	if (err) {
		__kmem_cache_release(cachep);
		return err;
	}
	return 0;
}

struct kmem_cache *__kmem_cache_alias(const char *name, size_t size, size_t align,
				      unsigned long flags, void (*ctor)(void *))
{
	struct kmem_cache *cachep = find_mergeable(size, align, flags, name, ctor);

	if (cachep) {
		cachep->refcount++;
		/* __GFP_ZERO and ksize cover what the largest creator asked. */
		cachep->object_size = max(cachep->object_size, (int)size);
	}
	return cachep;
}

/* ---------------------------------------------------- random object order */

/* Fisher-Yates over 0..count-1 with a Tausworthe generator. */
static void shuffle_indices(struct rnd_state *state, unsigned int *list, unsigned int count)
{
	for (unsigned int i = 0; i < count; i++)
		list[i] = i;
	for (unsigned int i = count - 1; i > 0 && count; i--) {
		unsigned int rand = prandom_u32_state(state) % (i + 1);
		unsigned int tmp = list[i];

		list[i] = list[rand];
		list[rand] = tmp;
	}
}

void freelist_randomize(unsigned int *list, unsigned int count, u64 seed)
{
	struct rnd_state state;

	prandom_seed_state(&state, seed);
	shuffle_indices(&state, list, count);
}

int cache_random_seq_create(struct kmem_cache *cachep, unsigned int count, gfp_t gfp)
{
	if (count < 2 || cachep->random_seq)
		return 0;
	cachep->random_seq = (unsigned int *)kcalloc(count, sizeof(unsigned int), gfp);
	if (!cachep->random_seq)
		return -ENOMEM;
	freelist_randomize(cachep->random_seq, count, get_random_long());
	return 0;
}

void cache_random_seq_destroy(struct kmem_cache *cachep)
{
	kfree(cachep->random_seq);
	cachep->random_seq = nullptr;
}

/* Where a slab's walk through the precomputed order stands. */
struct freelist_walk {
	const unsigned int *list;
	unsigned int count;
	unsigned int pos;
};

static unsigned int next_random_slot(struct freelist_walk *w)
{
	if (w->pos >= w->count)
		w->pos = 0;
	return w->list[w->pos++];
}

/* Puts a new slab's free objects in random order; false when the slab is
 * too small for that (the caller lays it out in index order). */
static bool shuffle_freelist(struct kmem_cache *cachep, struct page *page)
{
	unsigned int count = cachep->num, holder = 0, i;
	unsigned int rand;
	struct freelist_walk walk;
	struct rnd_state state;
	bool precomputed;

	if (count < 2)
		return false;
	rand = get_random_int();
	precomputed = cachep->random_seq != nullptr;
	if (precomputed) {
		walk.list = cachep->random_seq;
		walk.count = count;
		walk.pos = rand % count;
	} else {
		prandom_seed_state(&state, rand);
	}

	if (cachep->flags & SLAB_OBJ_FREELIST) {
		holder = precomputed ? next_random_slot(&walk) : count - 1;
		page->freelist = index_to_obj(cachep, page, holder);
		count--;
	}

	if (precomputed) {
		for (i = 0; i < count; i++)
			set_free_obj(page, i, (freelist_idx_t)next_random_slot(&walk));
	} else {
		for (i = 0; i < count; i++)
			set_free_obj(page, i, (freelist_idx_t)i);
		for (i = count - 1; i > 0; i--) {
			unsigned int r = prandom_u32_state(&state) % (i + 1);
			freelist_idx_t tmp = get_free_obj(page, i);

			set_free_obj(page, i, get_free_obj(page, r));
			set_free_obj(page, r, tmp);
		}
	}

	if (cachep->flags & SLAB_OBJ_FREELIST)
		set_free_obj(page, cachep->num - 1, (freelist_idx_t)holder);
	return true;
}

/* Lays out a new slab whose s_mem and (unless the freelist lives in an
 * object) freelist are set: the free order, then the constructor on every
 * object in index order. */
void cache_init_objs(struct kmem_cache *cachep, struct page *page)
{
	bool shuffled = shuffle_freelist(cachep, page);

	if (!shuffled && (cachep->flags & SLAB_OBJ_FREELIST))
		page->freelist = index_to_obj(cachep, page, cachep->num - 1);

	for (unsigned int i = 0; i < cachep->num; i++) {
		if (cachep->ctor)
			cachep->ctor(index_to_obj(cachep, page, i));
		if (!shuffled)
			set_free_obj(page, i, (freelist_idx_t)i);
	}
}

/* ---------------------------------------------------- one object */

void *slab_get_obj(struct kmem_cache *cachep, struct page *page)
{
	void *objp = index_to_obj(cachep, page, get_free_obj(page, page->active));

	page->active++;
	return objp;
}

void slab_put_obj(struct kmem_cache *cachep, struct page *page, void *objp)
{
	unsigned int objnr = obj_to_index(cachep, page, objp);

	page->active--;
	if (!page->freelist)
		page->freelist = objp;
	set_free_obj(page, page->active, (freelist_idx_t)objnr);
}

KOVRA_END_DECLS
