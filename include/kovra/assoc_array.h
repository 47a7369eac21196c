/* A generic associative array: a 16-way trie over the bits of index keys
 * that the owner describes through an operations table.  Readers walk it
 * under RCU; every change is prepared as an edit (which can fail cleanly)
 * and then applied (which cannot). */
#ifndef KOVRA_ASSOC_ARRAY_H
#define KOVRA_ASSOC_ARRAY_H

#include <kovra/types.h>

#define ASSOC_ARRAY_KEY_CHUNK_SIZE	64	/* key bits per chunk */

struct assoc_array_ptr;
struct assoc_array_edit;

struct assoc_array {
	struct assoc_array_ptr *root;
	unsigned long nr_leaves_on_tree;
};

struct assoc_array_ops {
	/* The 64-bit chunk of an index key (or of an object's key) holding
	 * bit `level`. */
	unsigned long (*get_key_chunk)(const void *index_key, int level);
	unsigned long (*get_object_key_chunk)(const void *object, int level);
	bool (*compare_object)(const void *object, const void *index_key);
	/* The first bit at which the keys differ, or -1 when they are equal. */
	int (*diff_objects)(const void *object, const void *index_key);
	void (*free_object)(void *object);
};

KOVRA_BEGIN_DECLS
static inline void assoc_array_init(struct assoc_array *array)
{
	array->root = NULL;
	array->nr_leaves_on_tree = 0;
}

int assoc_array_iterate(const struct assoc_array *array,
			int (*iterator)(const void *object, void *iterator_data), void *iterator_data);
void *assoc_array_find(const struct assoc_array *array, const struct assoc_array_ops *ops,
		       const void *index_key);
void assoc_array_destroy(struct assoc_array *array, const struct assoc_array_ops *ops);
struct assoc_array_edit *assoc_array_insert(struct assoc_array *array,
					    const struct assoc_array_ops *ops,
					    const void *index_key, void *object);
void assoc_array_insert_set_object(struct assoc_array_edit *edit, void *object);
struct assoc_array_edit *assoc_array_delete(struct assoc_array *array,
					    const struct assoc_array_ops *ops,
					    const void *index_key);
struct assoc_array_edit *assoc_array_clear(struct assoc_array *array,
					   const struct assoc_array_ops *ops);
void assoc_array_apply_edit(struct assoc_array_edit *edit);
void assoc_array_cancel_edit(struct assoc_array_edit *edit);
__must_check int assoc_array_gc(struct assoc_array *array, const struct assoc_array_ops *ops,
				bool (*iterator)(void *object, void *iterator_data),
				void *iterator_data);
KOVRA_END_DECLS

#endif
