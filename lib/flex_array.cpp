/*
 * Flexible arrays: large arrays of fixed-size elements out of single
 * pages, so that no multi-page allocation is ever needed.  The base page
 * holds the elements themselves when they fit, else pointers to parts
 * allocated on first store.  Free slots hold a poison byte, so that a part
 * whose elements were all cleared can be given back.
 */
#include <kovra/flex_array.h>
#include <kovra/kernel.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/gfp.h>
#include <kovra/errno.h>
#include <kovra/export.h>

struct flex_array_part {
	char elements[FLEX_ARRAY_PART_SIZE];
};

KOVRA_BEGIN_DECLS

static inline int elements_fit_in_base(struct flex_array *fa)
{
	size_t data_size = (size_t)fa->element_size * fa->total_nr_elements;

	return data_size <= FLEX_ARRAY_BASE_BYTES_LEFT;
}

struct flex_array *flex_array_alloc(int element_size, unsigned int total, gfp_t flags)
{
	struct flex_array *ret;
	int elems_per_part = 0;
	int max_size = 0;
	struct reciprocal_value reciprocal_elems = {};

	if (element_size) {
		elems_per_part = (int)(FLEX_ARRAY_PART_SIZE / element_size);
		if (elems_per_part)
			reciprocal_elems = reciprocal_value(elems_per_part);
		max_size = (int)FLEX_ARRAY_NR_BASE_PTRS * elems_per_part;
	}
	/* an element larger than a page fits nowhere */
	if (total > (unsigned int)max_size)
		return NULL;
	ret = (struct flex_array *)kzalloc(sizeof(struct flex_array), flags);
	if (!ret)
		return NULL;
	ret->element_size = element_size;
	ret->total_nr_elements = (int)total;
	ret->elems_per_part = elems_per_part;
	ret->reciprocal_elems = reciprocal_elems;
	if (elements_fit_in_base(ret) && !(flags & __GFP_ZERO))
		memset(&ret->parts[0], FLEX_ARRAY_FREE, FLEX_ARRAY_BASE_BYTES_LEFT);
	return ret;
}
EXPORT_SYMBOL(flex_array_alloc);

static int fa_element_to_part_nr(struct flex_array *fa, unsigned int element_nr)
{
	/* the stored reciprocal saves a divide per access */
	return (int)reciprocal_divide(element_nr, fa->reciprocal_elems);
}

void flex_array_free_parts(struct flex_array *fa)
{
	if (elements_fit_in_base(fa))
		return;
	for (unsigned int part_nr = 0; part_nr < FLEX_ARRAY_NR_BASE_PTRS; part_nr++)
		kfree(fa->parts[part_nr]);
}
EXPORT_SYMBOL(flex_array_free_parts);

void flex_array_free(struct flex_array *fa)
{
	flex_array_free_parts(fa);
	kfree(fa);
}
EXPORT_SYMBOL(flex_array_free);

static unsigned int index_inside_part(struct flex_array *fa, unsigned int element_nr,
				      unsigned int part_nr)
{
	unsigned int part_offset = element_nr - part_nr * fa->elems_per_part;

	return part_offset * fa->element_size;
}

static struct flex_array_part *__fa_get_part(struct flex_array *fa, int part_nr, gfp_t flags)
{
	struct flex_array_part *part = fa->parts[part_nr];

	if (!part) {
		part = (struct flex_array_part *)kmalloc(sizeof(struct flex_array_part), flags);
		if (!part)
			return NULL;
		if (!(flags & __GFP_ZERO))
			memset(part, FLEX_ARRAY_FREE, sizeof(struct flex_array_part));
		fa->parts[part_nr] = part;
	}
	return part;
}

/* The element's address: in the base, or in its part, which is made when
 * `alloc` (with flags) and missing; null when there is no part. */
static char *element_addr(struct flex_array *fa, unsigned int element_nr, bool alloc, gfp_t flags)
{
	int part_nr = 0;
	struct flex_array_part *part;

	if (elements_fit_in_base(fa)) {
		part = (struct flex_array_part *)&fa->parts[0];
	} else {
		part_nr = fa_element_to_part_nr(fa, element_nr);
		part = alloc ? __fa_get_part(fa, part_nr, flags) : fa->parts[part_nr];
		if (!part)
			return NULL;
	}
	return &part->elements[index_inside_part(fa, element_nr, part_nr)];
}

int flex_array_put(struct flex_array *fa, unsigned int element_nr, void *src, gfp_t flags)
{
	char *dst;

	if (element_nr >= (unsigned int)fa->total_nr_elements)
		return -ENOSPC;
	if (!fa->element_size)
		return 0;
	dst = element_addr(fa, element_nr, true, flags);
	if (!dst)
		return -ENOMEM;
	memcpy(dst, src, fa->element_size);
	return 0;
}
EXPORT_SYMBOL(flex_array_put);

int flex_array_clear(struct flex_array *fa, unsigned int element_nr)
{
	char *dst;

	if (element_nr >= (unsigned int)fa->total_nr_elements)
		return -ENOSPC;
	if (!fa->element_size)
		return 0;
	dst = element_addr(fa, element_nr, false, 0);
	if (!dst)
		return -EINVAL;
	memset(dst, FLEX_ARRAY_FREE, fa->element_size);
	return 0;
}
EXPORT_SYMBOL(flex_array_clear);

int flex_array_prealloc(struct flex_array *fa, unsigned int start, unsigned int nr_elements,
			gfp_t flags)
{
	int start_part, end_part, part_nr;
	unsigned int end;

	if (!start && !nr_elements)
		return 0;
	if (start >= (unsigned int)fa->total_nr_elements)
		return -ENOSPC;
	if (!nr_elements)
		return 0;
	/* compared without forming start + nr, which could wrap */
	if (nr_elements > (unsigned int)fa->total_nr_elements - start)
		return -ENOSPC;
	end = start + nr_elements - 1;
	if (!fa->element_size)
		return 0;
	if (elements_fit_in_base(fa))
		return 0;
	start_part = fa_element_to_part_nr(fa, start);
	end_part = fa_element_to_part_nr(fa, end);
	for (part_nr = start_part; part_nr <= end_part; part_nr++)
		if (!__fa_get_part(fa, part_nr, flags))
			return -ENOMEM;
	return 0;
}
EXPORT_SYMBOL(flex_array_prealloc);

void *flex_array_get(struct flex_array *fa, unsigned int element_nr)
{
	if (!fa->element_size)
		return NULL;
	if (element_nr >= (unsigned int)fa->total_nr_elements)
		return NULL;
	return element_addr(fa, element_nr, false, 0);
}
EXPORT_SYMBOL(flex_array_get);

void *flex_array_get_ptr(struct flex_array *fa, unsigned int element_nr)
{
	void **tmp = (void **)flex_array_get(fa, element_nr);

	if (!tmp)
		return NULL;
	return *tmp;
}
EXPORT_SYMBOL(flex_array_get_ptr);

static int part_is_free(struct flex_array_part *part)
{
	for (size_t i = 0; i < sizeof(struct flex_array_part); i++)
		if (part->elements[i] != FLEX_ARRAY_FREE)
			return 0;
	return 1;
}

int flex_array_shrink(struct flex_array *fa)
{
	int ret = 0;

	if (!fa->total_nr_elements || !fa->element_size)
		return 0;
	if (elements_fit_in_base(fa))
		return ret;
	for (unsigned int part_nr = 0; part_nr < FLEX_ARRAY_NR_BASE_PTRS; part_nr++) {
		struct flex_array_part *part = fa->parts[part_nr];

		if (!part)
			continue;
		if (part_is_free(part)) {
			fa->parts[part_nr] = NULL;
			kfree(part);
			ret++;
		}
	}
	return ret;
}
EXPORT_SYMBOL(flex_array_shrink);

KOVRA_END_DECLS
