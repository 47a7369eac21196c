/* What the PAT code shares among its files: the reservation record and
 * the interval tree that keeps them. */
#ifndef ARCH_X86_MM_PAT_INTERNAL_H
#define ARCH_X86_MM_PAT_INTERNAL_H

#include <kovra/types.h>
#include <kovra/rbtree.h>
#include <asm/pgtable_types.h>

struct seq_file;

/* One mapping of a range that is not ordinary RAM.  Records may overlap
 * (several mappings of one device), but overlapping records always carry
 * the same type. */
struct memtype {
	u64 start;
	u64 end;		/* exclusive */
	u64 subtree_max_end;	/* largest end in this node's subtree */
	enum page_cache_mode type;
	struct rb_node rb;
};

KOVRA_BEGIN_DECLS

extern int pat_debug_enable;

/* The tree; every call below runs under memtype_lock. */
int rbt_memtype_check_insert(struct memtype *new_, enum page_cache_mode *new_type);
struct memtype *rbt_memtype_erase(u64 start, u64 end);
struct memtype *rbt_memtype_lookup(u64 addr);
int rbt_memtype_copy_nth_element(struct memtype *out, loff_t pos);

/* The sequence of the "pat_memtype_list" file. */
void *memtype_seq_start(struct seq_file *seq, loff_t *pos);
void *memtype_seq_next(struct seq_file *seq, void *v, loff_t *pos);
void memtype_seq_stop(struct seq_file *seq, void *v);
int memtype_seq_show(struct seq_file *seq, void *v);

KOVRA_END_DECLS

#define dprintk(fmt, ...)						\
	do {								\
		if (pat_debug_enable)					\
			pr_info(fmt, ##__VA_ARGS__);			\
	} while (0)

#endif
