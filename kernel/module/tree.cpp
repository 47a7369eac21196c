/* Finding a module by an address inside it: a latched pair of red-black
 * trees with one node per region, so that lookups from any context (oops
 * reports, exception fix-ups, static branches) never take a lock while the
 * loader changes the trees under module_mutex.  Also the taint letters of
 * a module and the "Modules linked in:" line of crash reports. */
#include "internal.h"

#include <kovra/extable.h>
#include <kovra/kernel.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/rbtree.h>
#include <kovra/rculist.h>
#include <kovra/seqlock.h>
#include <kovra/taint.h>

KOVRA_BEGIN_DECLS

struct mod_tree_root {
	seqcount_t seq;
	struct rb_root tree[2];
	unsigned long addr_min;
	unsigned long addr_max;
};

static struct mod_tree_root mod_tree = {
	.seq = SEQCNT_ZERO(mod_tree.seq),
	.tree = { RB_ROOT, RB_ROOT },
	.addr_min = ~0UL,
	.addr_max = 0,
};

static unsigned long node_base(const struct mod_tree_node *n)
{
	const struct module *mod = n->mod;
	return n == &mod->core_layout.mtn ? (unsigned long)mod->core_layout.base
					  : (unsigned long)mod->init_layout.base;
}

static unsigned long node_size(const struct mod_tree_node *n)
{
	const struct module *mod = n->mod;
	return n == &mod->core_layout.mtn ? mod->core_layout.size : mod->init_layout.size;
}

static const struct mod_tree_node *tree_node(const struct rb_node *n, int idx)
{
	return container_of(n - idx, struct mod_tree_node, node[0]);
}

static void tree_insert(struct mod_tree_node *node, int idx)
{
	struct rb_node **link = &mod_tree.tree[idx].rb_node, *parent = nullptr;
	unsigned long base = node_base(node);

	while (*link) {
		parent = *link;
		const struct mod_tree_node *n = tree_node(parent, idx);
		link = base < node_base(n) ? &parent->rb_left : &parent->rb_right;
	}
	rb_link_node_rcu(&node->node[idx], parent, link);
	rb_insert_color(&node->node[idx], &mod_tree.tree[idx]);
}

void __mod_tree_insert(struct mod_tree_node *node)
{
	raw_write_seqcount_latch(&mod_tree.seq);
	tree_insert(node, 0);
	raw_write_seqcount_latch(&mod_tree.seq);
	tree_insert(node, 1);
}

void __mod_tree_remove(struct mod_tree_node *node)
{
	raw_write_seqcount_latch(&mod_tree.seq);
	rb_erase(&node->node[0], &mod_tree.tree[0]);
	raw_write_seqcount_latch(&mod_tree.seq);
	rb_erase(&node->node[1], &mod_tree.tree[1]);
}

void mod_tree_insert(struct module *mod)
{
	mod->core_layout.mtn.mod = mod;
	mod->init_layout.mtn.mod = mod;
	__mod_tree_insert(&mod->core_layout.mtn);
	if (mod->init_layout.size)
		__mod_tree_insert(&mod->init_layout.mtn);
}

void mod_tree_remove_init(struct module *mod)
{
	if (mod->init_layout.size)
		__mod_tree_remove(&mod->init_layout.mtn);
}

void mod_tree_remove(struct module *mod)
{
	__mod_tree_remove(&mod->core_layout.mtn);
	mod_tree_remove_init(mod);
}

static void update_bounds(const struct module_layout *layout)
{
	unsigned long min = (unsigned long)layout->base, max = min + layout->size;

	if (min < mod_tree.addr_min)
		mod_tree.addr_min = min;
	if (max > mod_tree.addr_max)
		mod_tree.addr_max = max;
}

void mod_update_bounds(struct module *mod)
{
	update_bounds(&mod->core_layout);
	if (mod->init_layout.size)
		update_bounds(&mod->init_layout);
}

static struct module *mod_find(unsigned long addr)
{
	struct module *found;
	unsigned int seq;

	do {
		seq = raw_read_seqcount_latch(&mod_tree.seq);
		int idx = seq & 1;
		struct rb_node *n = __atomic_load_n(&mod_tree.tree[idx].rb_node, __ATOMIC_ACQUIRE);
		found = nullptr;
		while (n) {
			const struct mod_tree_node *m = tree_node(n, idx);
			unsigned long base = node_base(m);
			if (addr < base) {
				n = __atomic_load_n(&n->rb_left, __ATOMIC_ACQUIRE);
			} else if (addr >= base + node_size(m)) {
				n = __atomic_load_n(&n->rb_right, __ATOMIC_ACQUIRE);
			} else {
				found = m->mod;
				break;
			}
		}
	} while (read_seqcount_retry(&mod_tree.seq, seq));
	return found;
}

static bool within(unsigned long addr, const struct module_layout *layout, unsigned long size)
{
	return addr - (unsigned long)layout->base < size;
}

struct module *__module_address(unsigned long addr)
{
	if (addr < mod_tree.addr_min || addr > mod_tree.addr_max)
		return nullptr;
	struct module *mod = mod_find(addr);
	if (mod && mod->state == MODULE_STATE_UNFORMED)
		return nullptr;
	return mod;
}

struct module *__module_text_address(unsigned long addr)
{
	struct module *mod = __module_address(addr);
	if (mod && !within(addr, &mod->init_layout, mod->init_layout.text_size) &&
	    !within(addr, &mod->core_layout, mod->core_layout.text_size))
		mod = nullptr;
	return mod;
}

bool is_module_address(unsigned long addr)
{
	preempt_disable();
	bool ret = __module_address(addr) != nullptr;
	preempt_enable();
	return ret;
}

bool is_module_text_address(unsigned long addr)
{
	preempt_disable();
	bool ret = __module_text_address(addr) != nullptr;
	preempt_enable();
	return ret;
}

const struct exception_table_entry *search_module_extables(unsigned long addr)
{
	const struct exception_table_entry *e = nullptr;

	preempt_disable();
	struct module *mod = __module_address(addr);
	if (mod && mod->num_exentries)
		e = search_extable(mod->extable, mod->extable + mod->num_exentries - 1, addr);
	preempt_enable();
	return e;
}

/* Taint letters in report order. */
static const struct {
	unsigned int bit;
	char c;
} module_taint_letters[] = {
	{ TAINT_OOT_MODULE, 'O' }, { TAINT_FORCED_MODULE, 'F' }, { TAINT_CRAP, 'C' },
	{ TAINT_UNSIGNED_MODULE, 'E' }, { TAINT_LIVEPATCH, 'K' },
};

size_t module_flags_taint(const struct module *mod, char *buf)
{
	size_t l = 0;
	for (const auto &t : module_taint_letters)
		if (mod->taints & (1UL << t.bit))
			buf[l++] = t.c;
	return l;
}

char *module_flags(const struct module *mod, char *buf)
{
	size_t bx = 0;

	if (mod->taints || mod->state == MODULE_STATE_GOING || mod->state == MODULE_STATE_COMING) {
		buf[bx++] = '(';
		bx += module_flags_taint(mod, buf + bx);
		if (mod->state == MODULE_STATE_GOING)
			buf[bx++] = '-';
		if (mod->state == MODULE_STATE_COMING)
			buf[bx++] = '+';
		buf[bx++] = ')';
	}
	buf[bx] = '\0';
	return buf;
}

void print_modules(void)
{
	char buf[MODULE_FLAGS_BUF_SIZE];

	printk(KERN_DEFAULT "Modules linked in:");
	preempt_disable();
	struct module *mod;
	list_for_each_entry_rcu(mod, &modules, list) {
		if (mod->state == MODULE_STATE_UNFORMED)
			continue;
		pr_cont(" %s%s", mod->name, module_flags(mod, buf));
	}
	preempt_enable();
	if (last_unloaded_module[0])
		pr_cont(" [last unloaded: %s]", last_unloaded_module);
	pr_cont("\n");
}

KOVRA_END_DECLS
