/* The sysctl tree and /proc/sys.
 *
 * Registered tables hang in a tree of directories, each a red-black tree
 * of the entries of every header inserted in it, ordered by name.  One
 * spinlock guards the whole tree and every count.  A header's `used`
 * counts callers inside one of its entries: unregistration marks the
 * header, waits for them and refuses new ones, so a handler never runs on
 * a withdrawn table.  Entries of per-namespace sets show in the default
 * tree through link entries that resolve to the caller's set.
 *
 * /proc/sys turns the tree into files: every operation holds a use of
 * the entry's header for its whole length. */
#include "internal.h"

#include <kovra/sysctl.h>
#include <kovra/bug.h>
#include <kovra/completion.h>
#include <kovra/cred.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/kernel.h>
#include <kovra/libfs.h>
#include <kovra/namei.h>
#include <kovra/poll.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/read_write.h>
#include <kovra/readdir.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/stat.h>
#include <kovra/string.h>
#include <kovra/stringhash.h>

KOVRA_BEGIN_DECLS

static DEFINE_SPINLOCK(sysctl_lock);

/* Only its identity matters. */
struct ctl_table sysctl_mount_point[] = { {} };

static struct ctl_table root_table[] = {
	{ .procname = "", .mode = S_IFDIR | 0555 },
	{},
};

struct ctl_table_root sysctl_table_root = {
	.default_set = {
		.is_seen = nullptr,
		.dir = {
			.header = {
				{ { root_table, 0, 1, 1 } },
				nullptr, root_table, &sysctl_table_root,
				&sysctl_table_root.default_set, nullptr, nullptr,
			},
			.root = RB_ROOT,
		},
	},
	.lookup = nullptr,
	.set_ownership = nullptr,
	.permissions = nullptr,
};

static bool is_empty_dir(struct ctl_table_header *head)
{
	return head->ctl_table[0].child == sysctl_mount_point;
}

static void set_empty_dir(struct ctl_dir *dir)
{
	dir->header.ctl_table[0].child = sysctl_mount_point;
}

static void clear_empty_dir(struct ctl_dir *dir)
{
	dir->header.ctl_table[0].child = nullptr;
}

static int namecmp(const char *name1, size_t len1, const char *name2, size_t len2)
{
	int cmp = memcmp(name1, name2, len1 < len2 ? len1 : len2);

	if (cmp == 0)
		cmp = len1 < len2 ? -1 : len1 > len2 ? 1 : 0;
	return cmp;
}

static struct ctl_table *node_entry(struct ctl_node *node)
{
	struct ctl_table_header *head = node->header;

	return &head->ctl_table[node - head->node];
}

/* Under sysctl_lock. */
struct ctl_table *find_entry(struct ctl_table_header **phead, struct ctl_dir *dir,
			     const char *name, size_t namelen)
{
	struct rb_node *node = dir->root.rb_node;

	while (node) {
		struct ctl_node *ctl_node = rb_entry(node, struct ctl_node, node);
		struct ctl_table *entry = node_entry(ctl_node);
		int cmp = namecmp(name, namelen, entry->procname, strlen(entry->procname));

		if (cmp < 0) {
			node = node->rb_left;
		} else if (cmp > 0) {
			node = node->rb_right;
		} else {
			*phead = ctl_node->header;
			return entry;
		}
	}
	return nullptr;
}

/* Prints dir's path on the current log line: /net/ipv4/ for net/ipv4. */
static void sysctl_print_dir(struct ctl_dir *dir)
{
	if (dir->header.parent)
		sysctl_print_dir(dir->header.parent);
	pr_cont("%s/", dir->header.ctl_table[0].procname);
}

static int insert_entry(struct ctl_table_header *head, struct ctl_table *entry)
{
	struct rb_node *node = &head->node[entry - head->ctl_table].node;
	struct rb_node **p = &head->parent->root.rb_node, *parent = nullptr;
	const char *name = entry->procname;
	size_t namelen = strlen(name);

	while (*p) {
		struct ctl_table *parent_entry;
		int cmp;

		parent = *p;
		parent_entry = node_entry(rb_entry(parent, struct ctl_node, node));
		cmp = namecmp(name, namelen, parent_entry->procname,
			      strlen(parent_entry->procname));
		if (cmp < 0) {
			p = &(*p)->rb_left;
		} else if (cmp > 0) {
			p = &(*p)->rb_right;
		} else {
			pr_err("sysctl duplicate entry: ");
			sysctl_print_dir(head->parent);
			pr_cont("/%s\n", entry->procname);
			return -EEXIST;
		}
	}
	rb_link_node(node, parent, p);
	rb_insert_color(node, &head->parent->root);
	return 0;
}

static void erase_entry(struct ctl_table_header *head, struct ctl_table *entry)
{
	struct rb_node *node = &head->node[entry - head->ctl_table].node;

	rb_erase(node, &head->parent->root);
}

static void init_header(struct ctl_table_header *head, struct ctl_table_root *root,
			struct ctl_table_set *set, struct ctl_node *node, struct ctl_table *table)
{
	head->ctl_table = table;
	head->ctl_table_arg = table;
	head->used = 0;
	head->count = 1;
	head->nreg = 1;
	head->unregistering = nullptr;
	head->root = root;
	head->set = set;
	head->parent = nullptr;
	head->node = node;
	if (node) {
		for (struct ctl_table *entry = table; entry->procname; entry++, node++)
			node->header = head;
	}
}

static void erase_header(struct ctl_table_header *head)
{
	for (struct ctl_table *entry = head->ctl_table; entry->procname; entry++)
		erase_entry(head, entry);
}

/* link_in and link_out make and release the links of a header outside
 * the default set; a header of the default set needs neither. */
static int insert_header_in(struct ctl_dir *dir, struct ctl_table_header *header,
			    int (*link_in)(struct ctl_table_header *),
			    void (*link_out)(struct ctl_table_header *))
{
	struct ctl_table *entry;
	int err;

	if (is_empty_dir(&dir->header))
		return -EROFS;
	if (header->ctl_table == sysctl_mount_point) {
		if (!RB_EMPTY_ROOT(&dir->root))
			return -EINVAL;
		set_empty_dir(dir);
	}
	dir->header.nreg++;
	header->parent = dir;
	err = link_in ? link_in(header) : 0;
	if (err)
		goto fail_links;
	for (entry = header->ctl_table; entry->procname; entry++) {
		err = insert_entry(header, entry);
		if (err)
			goto fail;
	}
	return 0;
fail:
	while (entry-- != header->ctl_table)
		erase_entry(header, entry);
	if (link_out)
		link_out(header);
fail_links:
	if (header->ctl_table == sysctl_mount_point)
		clear_empty_dir(dir);
	header->parent = nullptr;
	dir->header.nreg--;
	return err;
}

/* Under sysctl_lock. */
static int use_table(struct ctl_table_header *p)
{
	if (unlikely(p->unregistering))
		return 0;
	p->used++;
	return 1;
}

static void unuse_table(struct ctl_table_header *p)
{
	if (!--p->used && p->unregistering && !IS_ERR(p->unregistering))
		complete(p->unregistering);
}

static void free_head(struct rcu_head *rcu)
{
	kfree(container_of(rcu, struct ctl_table_header, rcu));
}

/* Lock-free dentry comparisons may still read the header. */
static void put_header(struct ctl_table_header *head)
{
	if (!--head->count)
		call_rcu(&head->rcu, free_head);
}

/* Under sysctl_lock, which is dropped while users are waited for; not checked. */
static void start_unregistering(struct ctl_table_header *p)
	__no_thread_safety_analysis
{
	if (unlikely(p->used)) {
		struct completion wait;

		init_completion(&wait);
		p->unregistering = &wait;
		spin_unlock(&sysctl_lock);
		wait_for_completion(&wait);
		spin_lock(&sysctl_lock);
	} else {
		/* Anything non-null: nobody waits. */
		p->unregistering = (struct completion *)ERR_PTR(-EINVAL);
	}
	/* The completion on the stack must not be signalled again. */
	p->unregistering = (struct completion *)ERR_PTR(-EINVAL);
	erase_header(p);
}

/* Under sysctl_lock: drops one registration, and up the parents while
 * registrations run out.  unlink releases the links of a header outside
 * the default set. */
static void drop_sysctl_table_in(struct ctl_table_header *header,
				 void (*unlink)(struct ctl_table_header *))
{
	while (header) {
		struct ctl_dir *parent = header->parent;

		if (--header->nreg)
			return;
		/* Without a parent it never made it into the tree. */
		if (parent) {
			if (unlink)
				unlink(header);
			start_unregistering(header);
		}
		put_header(header);
		header = parent ? &parent->header : nullptr;
	}
}

void sysctl_head_get(struct ctl_table_header *head)
{
	spin_lock(&sysctl_lock);
	head->count++;
	spin_unlock(&sysctl_lock);
}

void sysctl_head_put(struct ctl_table_header *head)
{
	spin_lock(&sysctl_lock);
	put_header(head);
	spin_unlock(&sysctl_lock);
}

struct ctl_table_header *sysctl_head_grab(struct ctl_table_header *head)
{
	BUG_ON(!head);
	spin_lock(&sysctl_lock);
	if (!use_table(head))
		head = (struct ctl_table_header *)ERR_PTR(-ENOENT);
	spin_unlock(&sysctl_lock);
	return head;
}

void sysctl_head_finish(struct ctl_table_header *head)
{
	if (!head)
		return;
	spin_lock(&sysctl_lock);
	unuse_table(head);
	spin_unlock(&sysctl_lock);
}

struct ctl_table_set *lookup_header_set(struct ctl_table_root *root)
{
	struct ctl_table_set *set = &root->default_set;

	if (root->lookup)
		set = root->lookup(root);
	return set;
}

/* The entry for name, taking a use on its header; absent when its header
 * is being withdrawn. */
static struct ctl_table *lookup_entry(struct ctl_table_header **phead, struct ctl_dir *dir,
				      const char *name, size_t namelen)
{
	struct ctl_table_header *head;
	struct ctl_table *entry;

	spin_lock(&sysctl_lock);
	entry = find_entry(&head, dir, name, namelen);
	if (entry && use_table(head))
		*phead = head;
	else
		entry = nullptr;
	spin_unlock(&sysctl_lock);
	return entry;
}

static struct ctl_node *first_usable_entry(struct rb_node *node)
{
	for (; node; node = rb_next(node)) {
		struct ctl_node *ctl_node = rb_entry(node, struct ctl_node, node);

		if (use_table(ctl_node->header))
			return ctl_node;
	}
	return nullptr;
}

static void first_entry(struct ctl_dir *dir, struct ctl_table_header **phead,
			struct ctl_table **pentry)
{
	struct ctl_node *ctl_node;

	spin_lock(&sysctl_lock);
	ctl_node = first_usable_entry(rb_first(&dir->root));
	spin_unlock(&sysctl_lock);
	*phead = ctl_node ? ctl_node->header : nullptr;
	*pentry = ctl_node ? node_entry(ctl_node) : nullptr;
}

static void next_entry(struct ctl_table_header **phead, struct ctl_table **pentry)
{
	struct ctl_table_header *head = *phead;
	struct ctl_node *ctl_node = &head->node[*pentry - head->ctl_table];

	spin_lock(&sysctl_lock);
	unuse_table(head);
	ctl_node = first_usable_entry(rb_next(&ctl_node->node));
	spin_unlock(&sysctl_lock);
	*phead = ctl_node ? ctl_node->header : nullptr;
	*pentry = ctl_node ? node_entry(ctl_node) : nullptr;
}

static int test_perm(int mode, int op)
{
	if (uid_eq(current_euid(), GLOBAL_ROOT_UID))
		mode >>= 6;
	else if (in_egroup_p(GLOBAL_ROOT_GID))
		mode >>= 3;
	if ((op & ~mode & (PERM_READ | PERM_WRITE | PERM_EXEC)) == 0)
		return 0;
	return -EACCES;
}

int sysctl_perm(struct ctl_table_header *head, struct ctl_table *table, int op)
{
	struct ctl_table_root *root = head->root;
	int mode;

	if (root->permissions)
		mode = root->permissions(head, table);
	else
		mode = table->mode;
	return test_perm(mode, op);
}

/* ---- Registration ---- */

static struct ctl_dir *find_subdir(struct ctl_dir *dir, const char *name, size_t namelen)
{
	struct ctl_table_header *head;
	struct ctl_table *entry;

	entry = find_entry(&head, dir, name, namelen);
	if (!entry)
		return (struct ctl_dir *)ERR_PTR(-ENOENT);
	if (!S_ISDIR(entry->mode))
		return (struct ctl_dir *)ERR_PTR(-ENOTDIR);
	return container_of(head, struct ctl_dir, header);
}

static struct ctl_dir *new_dir(struct ctl_table_set *set, const char *name, size_t namelen)
{
	struct ctl_table *table;
	struct ctl_dir *new_;
	struct ctl_node *node;
	char *new_name;

	new_ = (struct ctl_dir *)kzalloc(sizeof(*new_) + sizeof(struct ctl_node) +
						 sizeof(struct ctl_table) * 2 + namelen + 1,
					 GFP_KERNEL);
	if (!new_)
		return nullptr;
	node = (struct ctl_node *)(new_ + 1);
	table = (struct ctl_table *)(node + 1);
	new_name = (char *)(table + 2);
	memcpy(new_name, name, namelen);
	new_name[namelen] = 0;
	table[0].procname = new_name;
	table[0].mode = S_IFDIR | 0555;
	init_header(&new_->header, set->dir.header.root, set, node, table);
	return new_;
}

static struct ctl_dir *xlate_dir(struct ctl_table_set *set, struct ctl_dir *dir)
{
	struct ctl_dir *parent;
	const char *procname;

	if (!dir->header.parent)
		return &set->dir;
	parent = xlate_dir(set, dir->header.parent);
	if (IS_ERR(parent))
		return parent;
	procname = dir->header.ctl_table[0].procname;
	return find_subdir(parent, procname, strlen(procname));
}

int sysctl_follow_link(struct ctl_table_header **phead, struct ctl_table **pentry)
{
	struct ctl_table_header *head;
	struct ctl_table_root *root;
	struct ctl_table_set *set;
	struct ctl_table *entry;
	struct ctl_dir *dir;
	int ret;

	ret = 0;
	spin_lock(&sysctl_lock);
	root = (struct ctl_table_root *)(*pentry)->data;
	set = lookup_header_set(root);
	dir = xlate_dir(set, (*phead)->parent);
	if (IS_ERR(dir)) {
		ret = (int)PTR_ERR(dir);
	} else {
		const char *procname = (*pentry)->procname;

		head = nullptr;
		entry = find_entry(&head, dir, procname, strlen(procname));
		ret = -ENOENT;
		if (entry && use_table(head)) {
			unuse_table(*phead);
			*phead = head;
			*pentry = entry;
			ret = 0;
		}
	}
	spin_unlock(&sysctl_lock);
	return ret;
}

static void sysctl_err(const char *path, struct ctl_table *table, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	pr_err("sysctl table check failed: %s/%s %pV\n", path, table->procname, &vaf);
	va_end(args);
}

static int sysctl_check_table(const char *path, struct ctl_table *table)
{
	int err = 0;

	for (; table->procname; table++) {
		if (table->child)
			err = (sysctl_err(path, table, "Not a file"), -EINVAL);
		if (table->proc_handler == proc_dostring || table->proc_handler == proc_dointvec ||
		    table->proc_handler == proc_dointvec_minmax ||
		    table->proc_handler == proc_dointvec_jiffies ||
		    table->proc_handler == proc_dointvec_userhz_jiffies ||
		    table->proc_handler == proc_dointvec_ms_jiffies ||
		    table->proc_handler == proc_doulongvec_minmax ||
		    table->proc_handler == proc_doulongvec_ms_jiffies_minmax) {
			if (!table->data)
				err = (sysctl_err(path, table, "No data"), -EINVAL);
			if (!table->maxlen)
				err = (sysctl_err(path, table, "No maxlen"), -EINVAL);
		}
		if (!table->proc_handler)
			err = (sysctl_err(path, table, "No proc_handler"), -EINVAL);
		if ((table->mode & 0666) != table->mode)
			err = (sysctl_err(path, table, "bogus .mode 0%o", table->mode), -EINVAL);
	}
	return err;
}

static size_t table_size(const struct ctl_table *table)
{
	size_t n = 0;

	while (table[n].procname)
		n++;
	return n;
}

static struct ctl_table_header *new_links(struct ctl_dir *dir, struct ctl_table *table,
					  struct ctl_table_root *link_root)
{
	struct ctl_table *link_table, *entry, *link;
	struct ctl_table_header *links;
	struct ctl_node *node;
	size_t nr_entries = table_size(table), name_bytes = 0;
	char *link_name;

	for (entry = table; entry->procname; entry++)
		name_bytes += strlen(entry->procname) + 1;
	links = (struct ctl_table_header *)kzalloc(sizeof(*links) +
							   sizeof(struct ctl_node) * nr_entries +
							   sizeof(struct ctl_table) *
								   (nr_entries + 1) +
							   name_bytes,
						   GFP_KERNEL);
	if (!links)
		return nullptr;
	node = (struct ctl_node *)(links + 1);
	link_table = (struct ctl_table *)(node + nr_entries);
	link_name = (char *)&link_table[nr_entries + 1];
	for (link = link_table, entry = table; entry->procname; link++, entry++) {
		size_t len = strlen(entry->procname) + 1;

		memcpy(link_name, entry->procname, len);
		link->procname = link_name;
		link->mode = S_IFLNK | 0777;
		link->data = link_root;
		link_name += len;
	}
	init_header(links, dir->header.root, dir->header.set, node, link_table);
	links->nreg = (int)nr_entries;
	return links;
}

static bool get_links(struct ctl_dir *dir, struct ctl_table *table,
		      struct ctl_table_root *link_root)
{
	struct ctl_table_header *head;
	struct ctl_table *entry, *link;

	for (entry = table; entry->procname; entry++) {
		link = find_entry(&head, dir, entry->procname, strlen(entry->procname));
		if (!link)
			return false;
		if (S_ISDIR(link->mode) && S_ISDIR(entry->mode))
			continue;
		if (S_ISLNK(link->mode) && link->data == link_root)
			continue;
		return false;
	}
	for (entry = table; entry->procname; entry++) {
		link = find_entry(&head, dir, entry->procname, strlen(entry->procname));
		head->nreg++;
	}
	return true;
}

static bool in_default_set(struct ctl_table_header *head)
{
	return head->set == &sysctl_table_root.default_set;
}

/* Takes or releases sysctl_lock on some paths only: not checked. */
static int insert_links(struct ctl_table_header *head)
	__no_thread_safety_analysis
{
	struct ctl_table_set *root_set = &sysctl_table_root.default_set;
	struct ctl_dir *core_parent;
	struct ctl_table_header *links;
	int err;

	if (in_default_set(head))
		return 0;
	core_parent = xlate_dir(root_set, head->parent);
	if (IS_ERR(core_parent))
		return 0;
	if (get_links(core_parent, head->ctl_table, head->root))
		return 0;
	core_parent->header.nreg++;
	spin_unlock(&sysctl_lock);
	links = new_links(core_parent, head->ctl_table, head->root);
	spin_lock(&sysctl_lock);
	err = -ENOMEM;
	if (!links)
		goto out;
	err = 0;
	if (get_links(core_parent, head->ctl_table, head->root)) {
		kfree(links);
		goto out;
	}
	err = insert_header_in(core_parent, links, nullptr, nullptr);
	if (err)
		kfree(links);
out:
	drop_sysctl_table_in(&core_parent->header, nullptr);
	return err;
}

static void put_links(struct ctl_table_header *header)
{
	struct ctl_table_set *root_set = &sysctl_table_root.default_set;
	struct ctl_table_root *root = header->root;
	struct ctl_dir *parent = header->parent;
	struct ctl_dir *core_parent;
	struct ctl_table *entry;

	if (in_default_set(header))
		return;
	core_parent = xlate_dir(root_set, parent);
	if (IS_ERR(core_parent))
		return;
	for (entry = header->ctl_table; entry->procname; entry++) {
		struct ctl_table_header *link_head;
		struct ctl_table *link;
		const char *name = entry->procname;

		link = find_entry(&link_head, core_parent, name, strlen(name));
		if (link && ((S_ISDIR(link->mode) && S_ISDIR(entry->mode)) ||
			     (S_ISLNK(link->mode) && link->data == root))) {
			drop_sysctl_table_in(link_head, nullptr);
		} else {
			pr_err("sysctl link missing during unregister: ");
			sysctl_print_dir(parent);
			pr_cont("/%s\n", name);
		}
	}
}

static void drop_sysctl_table(struct ctl_table_header *header)
{
	drop_sysctl_table_in(header, put_links);
}

static int insert_header(struct ctl_dir *dir, struct ctl_table_header *header)
{
	return insert_header_in(dir, header, insert_links, put_links);
}

/* The subdirectory name of dir, made when absent; the walk's reference on
 * dir passes to it. */
static struct ctl_dir *get_subdir(struct ctl_dir *dir, const char *name, size_t namelen)
{
	struct ctl_table_set *set = dir->header.set;
	struct ctl_dir *subdir, *new_ = nullptr;
	int err;

	spin_lock(&sysctl_lock);
	subdir = find_subdir(dir, name, namelen);
	if (!IS_ERR(subdir))
		goto found;
	if (PTR_ERR(subdir) != -ENOENT)
		goto failed;
	spin_unlock(&sysctl_lock);
	new_ = new_dir(set, name, namelen);
	spin_lock(&sysctl_lock);
	subdir = (struct ctl_dir *)ERR_PTR(-ENOMEM);
	if (!new_)
		goto failed;
	/* Someone may have made it meanwhile. */
	subdir = find_subdir(dir, name, namelen);
	if (!IS_ERR(subdir))
		goto found;
	if (PTR_ERR(subdir) != -ENOENT)
		goto failed;
	err = insert_header(dir, &new_->header);
	subdir = (struct ctl_dir *)ERR_PTR(err);
	if (err)
		goto failed;
	subdir = new_;
found:
	subdir->header.nreg++;
failed:
	if (IS_ERR(subdir)) {
		pr_err("sysctl could not get directory: ");
		sysctl_print_dir(dir);
		pr_cont("/%*.*s %ld\n", (int)namelen, (int)namelen, name, PTR_ERR(subdir));
	}
	drop_sysctl_table(&dir->header);
	if (new_)
		drop_sysctl_table(&new_->header);
	spin_unlock(&sysctl_lock);
	return subdir;
}

struct ctl_table_header *__register_sysctl_table(struct ctl_table_set *set, const char *path,
						 struct ctl_table *table)
{
	struct ctl_table_root *root = set->dir.header.root;
	struct ctl_table_header *header;
	const char *name, *nextname;
	struct ctl_dir *dir;
	size_t nr_entries = table_size(table);
	struct ctl_node *node;

	header = (struct ctl_table_header *)kzalloc(sizeof(*header) +
							    sizeof(struct ctl_node) * nr_entries,
						    GFP_KERNEL);
	if (!header)
		return nullptr;
	node = (struct ctl_node *)(header + 1);
	init_header(header, root, set, node, table);
	if (sysctl_check_table(path ? path : "", table))
		goto fail;

	spin_lock(&sysctl_lock);
	dir = &set->dir;
	/* The walk's reference. */
	dir->header.nreg++;
	spin_unlock(&sysctl_lock);

	for (name = path; name && *name; name = nextname) {
		size_t namelen;

		nextname = strchr(name, '/');
		if (nextname) {
			namelen = (size_t)(nextname - name);
			nextname++;
		} else {
			namelen = strlen(name);
		}
		if (namelen == 0)
			continue;
		dir = get_subdir(dir, name, namelen);
		if (IS_ERR(dir))
			goto fail;
	}

	spin_lock(&sysctl_lock);
	if (insert_header(dir, header))
		goto fail_put_dir_locked;
	drop_sysctl_table(&dir->header);
	spin_unlock(&sysctl_lock);
	return header;

fail_put_dir_locked:
	drop_sysctl_table(&dir->header);
	spin_unlock(&sysctl_lock);
fail:
	kfree(header);
	dump_stack();
	return nullptr;
}

struct ctl_table_header *register_sysctl(const char *path, struct ctl_table *table)
{
	return __register_sysctl_table(&sysctl_table_root.default_set, path, table);
}

static char *append_path(const char *path, char *pos, const char *name)
{
	size_t namelen = strlen(name);

	if (((size_t)(pos - path) + namelen + 2) >= PATH_MAX)
		return nullptr;
	memcpy(pos, name, namelen);
	pos[namelen] = '/';
	pos[namelen + 1] = 0;
	return pos + namelen + 1;
}

static int count_subheaders(struct ctl_table *table)
{
	int has_files = 0, nr_subheaders = 0;

	if (!table || !table->procname)
		return 1;
	for (struct ctl_table *entry = table; entry->procname; entry++) {
		if (entry->child)
			nr_subheaders += count_subheaders(entry->child);
		else
			has_files = 1;
	}
	return nr_subheaders + has_files;
}

static int register_leaf_sysctl_tables(const char *path, char *pos,
				       struct ctl_table_header ***subheader,
				       struct ctl_table_set *set, struct ctl_table *table)
{
	struct ctl_table *ctl_table_arg = nullptr, *entry, *files;
	int nr_files = 0, nr_dirs = 0, err = -ENOMEM;

	for (entry = table; entry->procname; entry++) {
		if (entry->child)
			nr_dirs++;
		else
			nr_files++;
	}
	files = table;
	/* Mixed: the files go into a table of their own. */
	if (nr_dirs && nr_files) {
		struct ctl_table *new_;

		files = (struct ctl_table *)kzalloc(sizeof(struct ctl_table) *
							    (size_t)(nr_files + 1),
						    GFP_KERNEL);
		if (!files)
			goto out;
		ctl_table_arg = files;
		for (new_ = files, entry = table; entry->procname; entry++) {
			if (entry->child)
				continue;
			*new_ = *entry;
			new_++;
		}
	}
	if (nr_files || !nr_dirs) {
		struct ctl_table_header *header;

		header = __register_sysctl_table(set, path, files);
		if (!header) {
			kfree(ctl_table_arg);
			goto out;
		}
		/* Freed with the header. */
		header->ctl_table_arg = ctl_table_arg;
		**subheader = header;
		(*subheader)++;
	}
	for (entry = table; entry->procname; entry++) {
		char *child_pos;

		if (!entry->child)
			continue;
		err = -ENAMETOOLONG;
		child_pos = append_path(path, pos, entry->procname);
		if (!child_pos)
			goto out;
		err = register_leaf_sysctl_tables(path, child_pos, subheader, set, entry->child);
		pos[0] = 0;
		if (err)
			goto out;
	}
	err = 0;
out:
	return err;
}

struct ctl_table_header *__register_sysctl_paths(struct ctl_table_set *set,
						 const struct ctl_path *path,
						 struct ctl_table *table)
{
	struct ctl_table *ctl_table_arg = table;
	int nr_subheaders = count_subheaders(table);
	struct ctl_table_header *header = nullptr, **subheaders, **subheader;
	const struct ctl_path *component;
	char *new_path, *pos;

	pos = new_path = (char *)kmalloc(PATH_MAX, GFP_KERNEL);
	if (!new_path)
		return nullptr;
	pos[0] = 0;
	for (component = path; component->procname; component++) {
		pos = append_path(new_path, pos, component->procname);
		if (!pos)
			goto out;
	}
	while (table->procname && table->child && !table[1].procname) {
		pos = append_path(new_path, pos, table->procname);
		if (!pos)
			goto out;
		table = table->child;
	}
	if (nr_subheaders == 1) {
		header = __register_sysctl_table(set, new_path, table);
		if (header)
			header->ctl_table_arg = ctl_table_arg;
	} else {
		header = (struct ctl_table_header *)kzalloc(
			sizeof(*header) + sizeof(*subheaders) * (size_t)nr_subheaders, GFP_KERNEL);
		if (!header)
			goto out;
		subheaders = (struct ctl_table_header **)(header + 1);
		subheader = subheaders;
		header->ctl_table_arg = ctl_table_arg;
		if (register_leaf_sysctl_tables(new_path, pos, &subheader, set, table))
			goto err_register_leaves;
	}
out:
	kfree(new_path);
	return header;

err_register_leaves:
	while (subheader > subheaders) {
		struct ctl_table_header *subh = *(--subheader);
		struct ctl_table *tbl = subh->ctl_table_arg;

		unregister_sysctl_table(subh);
		kfree(tbl);
	}
	kfree(header);
	header = nullptr;
	goto out;
}

struct ctl_table_header *register_sysctl_paths(const struct ctl_path *path,
					       struct ctl_table *table)
{
	return __register_sysctl_paths(&sysctl_table_root.default_set, path, table);
}

struct ctl_table_header *register_sysctl_table(struct ctl_table *table)
{
	static const struct ctl_path null_path[] = { {} };

	return register_sysctl_paths(null_path, table);
}

void unregister_sysctl_table(struct ctl_table_header *header)
{
	int nr_subheaders;

	cond_resched();
	if (!header)
		return;
	nr_subheaders = count_subheaders(header->ctl_table_arg);
	if (unlikely(nr_subheaders > 1)) {
		struct ctl_table_header **subheaders;

		subheaders = (struct ctl_table_header **)(header + 1);
		for (int i = nr_subheaders - 1; i >= 0; i--) {
			struct ctl_table_header *subh = subheaders[i];
			struct ctl_table *table = subh->ctl_table_arg;

			unregister_sysctl_table(subh);
			kfree(table);
		}
		kfree(header);
		return;
	}
	spin_lock(&sysctl_lock);
	drop_sysctl_table(header);
	spin_unlock(&sysctl_lock);
}

void setup_sysctl_set(struct ctl_table_set *set, struct ctl_table_root *root,
		      int (*is_seen)(struct ctl_table_set *))
{
	memset(set, 0, sizeof(*set));
	set->is_seen = is_seen;
	init_header(&set->dir.header, root, set, nullptr, root_table);
}

void retire_sysctl_set(struct ctl_table_set *set)
{
	WARN_ON(!RB_EMPTY_ROOT(&set->dir.root));
}

int register_sysctl_root(struct ctl_table_root *root)
{
	return 0;
}

/* ---- /proc/sys ---- */

static struct proc_dir_entry *proc_sys_root;

void proc_sys_poll_notify(struct ctl_table_poll *poll)
{
	if (!poll)
		return;
	poll->event.inc();
	wake_up_interruptible(&poll->wait);
}

void proc_sys_evict_inode(struct inode *inode, struct ctl_table_header *head)
{
	sysctl_head_put(head);
}

static struct inode *proc_sys_make_inode(struct super_block *sb, struct ctl_table_header *head,
					 struct ctl_table *table)
{
	struct ctl_table_root *root = head->root;
	struct proc_inode *ei;
	struct inode *inode;

	inode = new_inode(sb);
	if (!inode)
		return nullptr;
	inode->i_ino = get_next_ino();
	ei = PROC_I(inode);
	spin_lock(&sysctl_lock);
	head->count++;
	spin_unlock(&sysctl_lock);
	ei->sysctl = head;
	ei->sysctl_entry = table;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	inode->i_mode = table->mode;
	if (!S_ISDIR(table->mode)) {
		inode->i_mode |= S_IFREG;
		inode->i_op = &proc_sys_inode_operations;
		inode->i_fop = &proc_sys_file_operations;
	} else {
		inode->i_mode |= S_IFDIR;
		inode->i_op = &proc_sys_dir_operations;
		inode->i_fop = &proc_sys_dir_file_operations;
		if (is_empty_dir(head))
			make_empty_dir_inode(inode);
	}
	if (root->set_ownership)
		root->set_ownership(head, table, &inode->i_uid, &inode->i_gid);
	return inode;
}

static struct ctl_table_header *grab_header(struct inode *inode)
{
	struct ctl_table_header *head = PROC_I(inode)->sysctl;

	if (!head)
		head = &sysctl_table_root.default_set.dir.header;
	return sysctl_head_grab(head);
}

static struct dentry *proc_sys_lookup(struct inode *dir, struct dentry *dentry,
				      unsigned int flags)
{
	struct ctl_table_header *head = grab_header(dir);
	struct ctl_table_header *h = nullptr;
	const struct qstr *name = &dentry->d_name;
	struct ctl_table *p;
	struct inode *inode;
	struct dentry *err = (struct dentry *)ERR_PTR(-ENOENT);
	struct ctl_dir *ctl_dir;
	int ret;

	if (IS_ERR(head))
		return (struct dentry *)head;
	ctl_dir = container_of(head, struct ctl_dir, header);
	p = lookup_entry(&h, ctl_dir, (const char *)name->name, name->len);
	if (!p)
		goto out;
	if (S_ISLNK(p->mode)) {
		ret = sysctl_follow_link(&h, &p);
		err = (struct dentry *)ERR_PTR(ret);
		if (ret)
			goto out;
	}
	err = (struct dentry *)ERR_PTR(-ENOMEM);
	inode = proc_sys_make_inode(dir->i_sb, h ? h : head, p);
	if (!inode)
		goto out;
	err = nullptr;
	d_set_d_op(dentry, &proc_sys_dentry_operations);
	d_add(dentry, inode);
out:
	if (h)
		sysctl_head_finish(h);
	sysctl_head_finish(head);
	return err;
}

static ssize_t proc_sys_call_handler(struct file *filp, void __user *buf, size_t count,
				     loff_t *ppos, int write)
{
	struct inode *inode = file_inode(filp);
	struct ctl_table_header *head = grab_header(inode);
	struct ctl_table *table = PROC_I(inode)->sysctl_entry;
	ssize_t error;
	size_t res;

	if (IS_ERR(head))
		return PTR_ERR(head);
	/* Refused with EPERM, not EACCES: the open already passed. */
	error = -EPERM;
	if (sysctl_perm(head, table, write ? PERM_WRITE : PERM_READ))
		goto out;
	error = -EINVAL;
	if (!table->proc_handler)
		goto out;
	res = count;
	error = table->proc_handler(table, write, buf, &res, ppos);
	if (!error)
		error = (ssize_t)res;
out:
	sysctl_head_finish(head);
	return error;
}

static ssize_t proc_sys_read(struct file *filp, char __user *buf, size_t count, loff_t *ppos)
{
	return proc_sys_call_handler(filp, buf, count, ppos, 0);
}

static ssize_t proc_sys_write(struct file *filp, const char __user *buf, size_t count,
			      loff_t *ppos)
{
	return proc_sys_call_handler(filp, const_cast<char __user *>(buf), count, ppos, 1);
}

static unsigned long poll_event(struct ctl_table_poll *poll)
{
	return (unsigned long)poll->event.read();
}

static int proc_sys_open(struct inode *inode, struct file *filp)
{
	struct ctl_table_header *head = grab_header(inode);
	struct ctl_table *table = PROC_I(inode)->sysctl_entry;

	if (IS_ERR(head))
		return (int)PTR_ERR(head);
	if (table->poll)
		filp->private_data = (void *)poll_event(table->poll);
	sysctl_head_finish(head);
	return 0;
}

static unsigned int proc_sys_poll(struct file *filp, poll_table *wait)
{
	struct inode *inode = file_inode(filp);
	struct ctl_table_header *head = grab_header(inode);
	struct ctl_table *table = PROC_I(inode)->sysctl_entry;
	unsigned int ret = DEFAULT_POLLMASK;
	unsigned long event;

	if (IS_ERR(head))
		return POLLERR | POLLHUP;
	if (!table->proc_handler || !table->poll)
		goto out;
	event = (unsigned long)filp->private_data;
	poll_wait(filp, &table->poll->wait, wait);
	if (event != poll_event(table->poll)) {
		filp->private_data = (void *)poll_event(table->poll);
		ret = POLLIN | POLLRDNORM | POLLERR | POLLPRI;
	}
out:
	sysctl_head_finish(head);
	return ret;
}

struct sysctl_fill {
	struct ctl_table_header *head;
	struct ctl_table *table;
};

static int proc_sys_instantiate(struct inode *dir, struct dentry *dentry,
				struct task_struct *task, const void *ptr)
{
	const struct sysctl_fill *f = (const struct sysctl_fill *)ptr;
	struct inode *inode = proc_sys_make_inode(dir->i_sb, f->head, f->table);

	if (!inode)
		return -ENOMEM;
	d_set_d_op(dentry, &proc_sys_dentry_operations);
	d_add(dentry, inode);
	return 0;
}

/* Emits one entry, making its dentry when it is not cached; whether the
 * consumer took it. */
static bool proc_sys_fill_cache(struct file *file, struct dir_context *ctx,
				struct ctl_table_header *head, struct ctl_table *table)
{
	struct sysctl_fill f = { head, table };

	return proc_fill_cache(file, ctx, table->procname, (int)strlen(table->procname),
			       proc_sys_instantiate, nullptr, &f);
}

static bool proc_sys_link_fill_cache(struct file *file, struct dir_context *ctx,
				     struct ctl_table_header *head, struct ctl_table *table)
{
	bool ret = true;

	head = sysctl_head_grab(head);
	/* Withdrawn meanwhile: skip it rather than follow it. */
	if (IS_ERR(head))
		return true;
	if (!sysctl_follow_link(&head, &table))
		ret = proc_sys_fill_cache(file, ctx, head, table);
	sysctl_head_finish(head);
	return ret;
}

static bool scan(struct ctl_table_header *head, struct ctl_table *table, unsigned long *pos,
		 struct file *file, struct dir_context *ctx)
{
	bool res;

	if ((*pos)++ < (unsigned long)ctx->pos)
		return true;
	if (unlikely(S_ISLNK(table->mode)))
		res = proc_sys_link_fill_cache(file, ctx, head, table);
	else
		res = proc_sys_fill_cache(file, ctx, head, table);
	if (res)
		ctx->pos = (loff_t)*pos;
	return res;
}

static int proc_sys_readdir(struct file *file, struct dir_context *ctx)
{
	struct ctl_table_header *head = grab_header(file_inode(file));
	struct ctl_table_header *h = nullptr;
	struct ctl_table *entry;
	struct ctl_dir *ctl_dir;
	unsigned long pos;

	if (IS_ERR(head))
		return (int)PTR_ERR(head);
	ctl_dir = container_of(head, struct ctl_dir, header);
	if (!dir_emit_dots(file, ctx))
		goto out;
	pos = 2;
	for (first_entry(ctl_dir, &h, &entry); h; next_entry(&h, &entry)) {
		if (!scan(h, entry, &pos, file, ctx)) {
			sysctl_head_finish(h);
			break;
		}
	}
out:
	sysctl_head_finish(head);
	return 0;
}

static int proc_sys_permission(struct inode *inode, int mask)
{
	struct ctl_table_header *head;
	struct ctl_table *table;
	int error;

	/* Nothing here can be run. */
	if ((mask & PERM_EXEC) && S_ISREG(inode->i_mode))
		return -EACCES;
	head = grab_header(inode);
	if (IS_ERR(head))
		return (int)PTR_ERR(head);
	table = PROC_I(inode)->sysctl_entry;
	if (!table)	/* /proc/sys itself: r-xr-xr-x */
		error = mask & PERM_WRITE ? -EACCES : 0;
	else
		error = sysctl_perm(head, table, mask & ~PERM_NOT_BLOCK);
	sysctl_head_finish(head);
	return error;
}

static int proc_sys_setattr(struct dentry *dentry, struct iattr *attr)
{
	/* The mode is refused there too. */
	if (attr->ia_valid & (IA_UID | IA_GID))
		return -EPERM;
	return proc_setattr(dentry, attr);
}

static int proc_sys_getattr(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat)
{
	struct inode *inode = d_inode(dentry);
	struct ctl_table_header *head = grab_header(inode);
	struct ctl_table *table = PROC_I(inode)->sysctl_entry;

	if (IS_ERR(head))
		return (int)PTR_ERR(head);
	generic_fillattr(inode, stat);
	if (table)
		stat->mode = (umode_t)((stat->mode & S_IFMT) | table->mode);
	sysctl_head_finish(head);
	return 0;
}

const struct file_operations proc_sys_file_operations = {
	.llseek = default_llseek,
	.read = proc_sys_read,
	.write = proc_sys_write,
	.poll = proc_sys_poll,
	.open = proc_sys_open,
};

const struct file_operations proc_sys_dir_file_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_sys_readdir,
};

const struct inode_operations proc_sys_inode_operations = {
	.permission = proc_sys_permission,
	.setattr = proc_sys_setattr,
	.getattr = proc_sys_getattr,
};

const struct inode_operations proc_sys_dir_operations = {
	.lookup = proc_sys_lookup,
	.permission = proc_sys_permission,
	.setattr = proc_sys_setattr,
	.getattr = proc_sys_getattr,
};

static int proc_sys_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (flags & LK_RCU)
		return -ECHILD;
	return !PROC_I(d_inode(dentry))->sysctl->unregistering;
}

static int proc_sys_delete(const struct dentry *dentry)
{
	return !!PROC_I(d_inode(dentry))->sysctl->unregistering;
}

static int sysctl_is_seen(struct ctl_table_header *p)
{
	struct ctl_table_set *set = p->set;
	int res;

	spin_lock(&sysctl_lock);
	if (p->unregistering)
		res = 0;
	else if (!set->is_seen)
		res = 1;
	else
		res = set->is_seen(set);
	spin_unlock(&sysctl_lock);
	return res;
}

static int proc_sys_compare(const struct dentry *dentry, unsigned int len, const char *str,
			    const struct qstr *name)
{
	struct ctl_table_header *head;
	struct inode *inode;

	/* Lock-free walks may meet a dentry whose inode is not set yet. */
	inode = READ_ONCE(dentry->d_inode);
	if (!inode)
		return 1;
	if (name->len != len)
		return 1;
	if (memcmp(name->name, str, len))
		return 1;
	head = READ_ONCE(PROC_I(inode)->sysctl);
	return !head || !sysctl_is_seen(head);
}

const struct dentry_operations proc_sys_dentry_operations = {
	.d_revalidate = proc_sys_revalidate,
	.d_compare = proc_sys_compare,
	.d_delete = proc_sys_delete,
};

int proc_sys_init(void)
{
	proc_sys_root = proc_mkdir("sys", nullptr);
	if (!proc_sys_root)
		return -ENOMEM;
	proc_sys_root->proc_iops = &proc_sys_dir_operations;
	proc_sys_root->proc_fops = &proc_sys_dir_file_operations;
	proc_sys_root->nlink = 0;
	return sysctl_init();
}

KOVRA_END_DECLS
