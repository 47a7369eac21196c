/* Arrays of fixed-size elements built from single pages: a base page with
 * the header and either the elements or pointers to the part pages. */
#ifndef KOVRA_FLEX_ARRAY_H
#define KOVRA_FLEX_ARRAY_H

#include <kovra/types.h>
#include <kovra/reciprocal_div.h>
#include <asm/page.h>

#define FLEX_ARRAY_PART_SIZE PAGE_SIZE
#define FLEX_ARRAY_BASE_SIZE PAGE_SIZE

struct flex_array_part;

struct flex_array {
	union {
		struct {
			int element_size;
			int total_nr_elements;
			int elems_per_part;
			struct reciprocal_value reciprocal_elems;
			struct flex_array_part *parts[];
		};
		/* the whole base page */
		char padding[FLEX_ARRAY_BASE_SIZE];
	};
};

/* Bytes of the base page after the header. */
#define FLEX_ARRAY_BASE_BYTES_LEFT (FLEX_ARRAY_BASE_SIZE - offsetof(struct flex_array, parts))
/* Part pointers that fit in the base page. */
#define FLEX_ARRAY_NR_BASE_PTRS (FLEX_ARRAY_BASE_BYTES_LEFT / sizeof(struct flex_array_part *))
/* Free bytes of an element hold this. */
#define FLEX_ARRAY_FREE 0x6c

static_assert(sizeof(struct flex_array) == 4096);
static_assert(FLEX_ARRAY_BASE_BYTES_LEFT == 4072 && FLEX_ARRAY_NR_BASE_PTRS == 509);

KOVRA_BEGIN_DECLS
struct flex_array *flex_array_alloc(int element_size, unsigned int total, gfp_t flags);
int flex_array_prealloc(struct flex_array *fa, unsigned int start, unsigned int nr_elements,
			gfp_t flags);
void flex_array_free(struct flex_array *fa);
void flex_array_free_parts(struct flex_array *fa);
int flex_array_put(struct flex_array *fa, unsigned int element_nr, void *src, gfp_t flags);
int flex_array_clear(struct flex_array *fa, unsigned int element_nr);
void *flex_array_get(struct flex_array *fa, unsigned int element_nr);
int flex_array_shrink(struct flex_array *fa);
void *flex_array_get_ptr(struct flex_array *fa, unsigned int element_nr);
KOVRA_END_DECLS

#endif
