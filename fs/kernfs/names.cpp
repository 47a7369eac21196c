/* kernfs: the sibling order, lookups by name and path, and the names,
 * paths and link texts built from the tree.  No locking here: the callers
 * hold kernfs_mutex, or kernfs_rename_lock for what only reads names and
 * parents. */
#include "kernfs-internal.h"
#include <kovra/errno.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/hash.h>

KOVRA_BEGIN_DECLS

/* The listing uses 0, 1 and 0x7FFFFFFF as positions of ".", ".." and
 * the end, so no node may hash to them. */
unsigned int kernfs_name_hash(const char *name, const void *ns)
{
	unsigned long hash = (unsigned long)ns;
	unsigned int h;

	for (const char *p = name; *p; p++) {
		unsigned long c = (unsigned long)(long)(signed char)*p;

		hash = (hash + (c << 4) + (c >> 4)) * 11;
	}
	h = ((unsigned int)hash * GOLDEN_RATIO_32) & 0x7FFFFFFFU;
	if (h < 2)
		h += 2;
	if (h >= 0x7FFFFFFFU)
		h = 0x7FFFFFFEU;
	return h;
}

/* Hash first so that most comparisons are one integer compare; the tag
 * keeps the same name of different namespaces apart. */
int kernfs_name_compare(unsigned int hash, const char *name, const void *ns,
			const struct kernfs_node *kn)
{
	if (hash < kn->hash)
		return -1;
	if (hash > kn->hash)
		return 1;
	if ((unsigned long)ns < (unsigned long)kn->ns)
		return -1;
	if ((unsigned long)ns > (unsigned long)kn->ns)
		return 1;
	return strcmp(name, kn->name);
}

static int kernfs_sd_compare(const struct kernfs_node *left, const struct kernfs_node *right)
{
	return kernfs_name_compare(left->hash, left->name, left->ns, right);
}

static struct kernfs_node *rb_to_kn(struct rb_node *rb)
{
	return rb_entry(rb, struct kernfs_node, rb);
}

int kernfs_link_sibling(struct kernfs_node *kn)
{
	struct rb_node **node = &kn->parent->dir.children.rb_node;
	struct rb_node *parent = nullptr;

	while (*node) {
		struct kernfs_node *pos = rb_to_kn(*node);
		int result = kernfs_sd_compare(kn, pos);

		parent = *node;
		if (result < 0)
			node = &pos->rb.rb_left;
		else if (result > 0)
			node = &pos->rb.rb_right;
		else
			return -EEXIST;
	}
	rb_link_node(&kn->rb, parent, node);
	rb_insert_color(&kn->rb, &kn->parent->dir.children);
	if (kernfs_type(kn) == KERNFS_DIR)
		kn->parent->dir.subdirs++;
	return 0;
}

/* Succeeds once per linking: concurrent removers use it to decide which
 * of them drops the tree's reference. */
bool kernfs_unlink_sibling(struct kernfs_node *kn)
{
	if (RB_EMPTY_NODE(&kn->rb))
		return false;
	if (kernfs_type(kn) == KERNFS_DIR)
		kn->parent->dir.subdirs--;
	rb_erase(&kn->rb, &kn->parent->dir.children);
	RB_CLEAR_NODE(&kn->rb);
	return true;
}

struct kernfs_node *kernfs_find_ns(struct kernfs_node *parent, const char *name,
				   const void *ns)
{
	struct rb_node *node = parent->dir.children.rb_node;
	bool has_ns = kernfs_ns_enabled(parent);
	unsigned int hash;

	if (has_ns != (ns != nullptr)) {
		pr_warn("kernfs: ns %s in '%s' for '%s'\n", has_ns ? "required" : "invalid",
			parent->name, name);
		return nullptr;
	}
	hash = kernfs_name_hash(name, ns);
	while (node) {
		struct kernfs_node *kn = rb_to_kn(node);
		int result = kernfs_name_compare(hash, name, ns, kn);

		if (result < 0)
			node = node->rb_left;
		else if (result > 0)
			node = node->rb_right;
		else
			return kn;
	}
	return nullptr;
}

struct kernfs_node *kernfs_walk_ns(struct kernfs_node *parent, const char *path,
				   const void *ns, char *buf)
{
	char *p = buf;
	char *name;

	if (strlcpy(buf, path, KERNFS_PATH_MAX) >= KERNFS_PATH_MAX)
		return nullptr;
	while ((name = strsep(&p, "/")) && parent) {
		if (*name == '\0')
			continue;
		parent = kernfs_find_ns(parent, name, ns);
	}
	return parent;
}

struct kernfs_node *kernfs_leftmost_descendant(struct kernfs_node *pos)
{
	struct kernfs_node *last;

	while (true) {
		struct rb_node *rbn;

		last = pos;
		if (kernfs_type(pos) != KERNFS_DIR)
			break;
		rbn = rb_first(&pos->dir.children);
		if (!rbn)
			break;
		pos = rb_to_kn(rbn);
	}
	return last;
}

struct kernfs_node *kernfs_next_descendant_post(struct kernfs_node *pos,
						struct kernfs_node *root)
{
	struct rb_node *rbn;

	if (!pos)
		return kernfs_leftmost_descendant(root);
	if (pos == root)
		return nullptr;
	rbn = rb_next(&pos->rb);
	if (rbn)
		return kernfs_leftmost_descendant(rb_to_kn(rbn));
	return pos->parent;
}

/* Edges from to up to from (or to the top). */
static size_t kernfs_depth(struct kernfs_node *from, struct kernfs_node *to)
{
	size_t depth = 0;

	while (to->parent && to != from) {
		depth++;
		to = to->parent;
	}
	return depth;
}

static struct kernfs_node *kernfs_common_ancestor(struct kernfs_node *a, struct kernfs_node *b)
{
	struct kernfs_root *ra = kernfs_root(a);
	struct kernfs_root *rb = kernfs_root(b);
	size_t da, db;

	if (ra != rb)
		return nullptr;
	da = kernfs_depth(ra->kn, a);
	db = kernfs_depth(rb->kn, b);
	while (da > db) {
		a = a->parent;
		da--;
	}
	while (db > da) {
		b = b->parent;
		db--;
	}
	while (a != b) {
		a = a->parent;
		b = b->parent;
	}
	return a;
}

/* Appends s at len within buflen, keeping the text terminated; returns
 * the length the text would have without the bound. */
static size_t kernfs_append(char *buf, size_t buflen, size_t len, const char *s)
{
	size_t n = strlen(s);

	if (len + 1 < buflen) {
		size_t room = buflen - len - 1;
		size_t copy = n < room ? n : room;

		memcpy(buf + len, s, copy);
		buf[len + copy] = '\0';
	}
	return len + n;
}

int kernfs_name_locked(struct kernfs_node *kn, char *buf, size_t buflen)
{
	if (!kn)
		return strlcpy(buf, "(null)", buflen);
	return strlcpy(buf, kn->parent ? kn->name : "/", buflen);
}

int kernfs_path_from_node_locked(struct kernfs_node *kn_to, struct kernfs_node *kn_from,
				 char *buf, size_t buflen)
{
	struct kernfs_node *common;
	size_t depth_from, depth_to, len = 0;

	if (!kn_to)
		return strlcpy(buf, "(null)", buflen);
	if (!kn_from)
		kn_from = kernfs_root(kn_to)->kn;
	if (kn_from == kn_to)
		return strlcpy(buf, "/", buflen);

	common = kernfs_common_ancestor(kn_from, kn_to);
	if (WARN_ON(!common))
		return -EINVAL;
	depth_to = kernfs_depth(common, kn_to);
	depth_from = kernfs_depth(common, kn_from);

	if (buflen)
		buf[0] = '\0';
	for (size_t i = 0; i < depth_from; i++)
		len = kernfs_append(buf, buflen, len, "/..");
	for (size_t i = depth_to; i-- > 0;) {
		struct kernfs_node *kn = kn_to;

		for (size_t j = 0; j < i; j++)
			kn = kn->parent;
		len = kernfs_append(buf, buflen, len, "/");
		len = kernfs_append(buf, buflen, len, kn->name);
	}
	return len;
}

int kernfs_get_target_path(struct kernfs_node *parent, struct kernfs_node *target,
			   char *path)
{
	struct kernfs_node *base, *kn;
	char *s = path;
	size_t len = 0;

	/* Climb from the link's directory until it is an ancestor of the
	 * target, one "../" per level. */
	base = parent;
	while (base->parent) {
		kn = target->parent ? target->parent : target;
		while (kn->parent && base != kn)
			kn = kn->parent;
		if (base == kn)
			break;
		if ((size_t)(s - path) + 3 >= KERNFS_PATH_MAX)
			return -ENAMETOOLONG;
		memcpy(s, "../", 3);
		s += 3;
		base = base->parent;
	}

	/* Then the names from below base down to the target, filled in
	 * from the end. */
	kn = target;
	while (kn->parent && kn != base) {
		len += strlen(kn->name) + 1;
		kn = kn->parent;
	}
	if (len < 2)
		return -EINVAL;
	len--;
	if ((size_t)(s - path) + len >= KERNFS_PATH_MAX)
		return -ENAMETOOLONG;

	kn = target;
	while (kn->parent && kn != base) {
		size_t slen = strlen(kn->name);

		len -= slen;
		memcpy(s + len, kn->name, slen);
		if (len)
			s[--len] = '/';
		kn = kn->parent;
	}
	return 0;
}

KOVRA_END_DECLS
