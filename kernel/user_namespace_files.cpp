/* User namespaces: creation and freeing, the operations through which
 * namespace files and setns reach them, and the id-map and setgroups
 * files of /proc/N. */
#include <kovra/user_namespace.h>
#include <kovra/nsproxy.h>
#include <kovra/capability.h>
#include <kovra/cred.h>
#include <kovra/key.h>
#include <kovra/fs.h>
#include <kovra/fs_struct.h>
#include <kovra/mount.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/seq_file.h>
#include <kovra/mm_util.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/ctype.h>
#include <kovra/mutex.h>
#include <kovra/init.h>
#include <kovra/workqueue.h>
#include <kovra/uaccess.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <uapi/kovra/sched.h>

KOVRA_BEGIN_DECLS

/* --------------------------------------------- creation and freeing */

static struct kmem_cache *user_ns_cachep;

/* The deepest namespace has level 33. */
#define USERNS_MAX_PARENT_LEVEL 32

static void set_cred_user_ns(struct cred *cred, struct user_namespace *user_ns)
{
	/* Full capabilities in the new namespace, none of the old ones'
	 * special arrangements. */
	cred->securebits = 0;
	cred->cap_inheritable = CAP_EMPTY_SET;
	cred->cap_permitted = CAP_FULL_SET;
	cred->cap_effective = CAP_FULL_SET;
	cred->cap_ambient = CAP_EMPTY_SET;
	cred->cap_bset = CAP_FULL_SET;
	key_put(cred->request_key_auth);
	cred->request_key_auth = nullptr;
	cred->user_ns = user_ns;
}

static void free_user_ns(struct work_struct *work)
{
	struct user_namespace *parent, *ns = container_of(work, struct user_namespace, work);

	do {
		struct ucounts *ucounts = ns->ucounts;

		parent = ns->parent;
		proc_free_inum(ns->ns.inum);
		kmem_cache_free(user_ns_cachep, ns);
		dec_ucount(ucounts, UCOUNT_USER_NAMESPACES);
		ns = parent;
	} while (parent->count.dec_and_test_acq_rel());
}

void __put_user_ns(struct user_namespace *ns)
{
	schedule_work(&ns->work);
}
EXPORT_SYMBOL(__put_user_ns);

int create_user_ns(struct cred *new_)
{
	struct user_namespace *ns, *parent_ns = new_->user_ns;
	kuid_t owner = new_->euid;
	kgid_t group = new_->egid;
	struct ucounts *ucounts;
	int ret;

	if (parent_ns->level > USERNS_MAX_PARENT_LEVEL)
		return -ENOSPC;
	ucounts = inc_ucount(parent_ns, owner, UCOUNT_USER_NAMESPACES);
	if (!ucounts)
		return -ENOSPC;

	/* A chrooted creator could otherwise leave its root through the
	 * new namespace's mount privileges. */
	ret = -EPERM;
	if (current_chrooted())
		goto fail_dec;
	/* Ids of the creator must mean something in the parent. */
	if (!kuid_has_mapping(parent_ns, owner) || !kgid_has_mapping(parent_ns, group))
		goto fail_dec;

	ret = -ENOMEM;
	ns = (struct user_namespace *)kmem_cache_zalloc(user_ns_cachep, GFP_KERNEL);
	if (!ns)
		goto fail_dec;
	ret = proc_alloc_inum(&ns->ns.inum);
	if (ret)
		goto fail_free;
	ns->ns.ops = &userns_operations;
	ns->count.set_relaxed(1);
	ns->parent = parent_ns;	/* takes over new_'s reference */
	ns->level = parent_ns->level + 1;
	ns->owner = owner;
	ns->group = group;
	INIT_WORK(&ns->work, free_user_ns);
	for (int i = 0; i < UCOUNT_COUNTS; i++)
		ns->ucount_max[i] = 0x7FFFFFFF;
	ns->ucounts = ucounts;

	mutex_lock(&userns_state_mutex);
	ns->flags = parent_ns->flags;
	mutex_unlock(&userns_state_mutex);

	set_cred_user_ns(new_, ns);
	return 0;

fail_free:
	kmem_cache_free(user_ns_cachep, ns);
fail_dec:
	dec_ucount(ucounts, UCOUNT_USER_NAMESPACES);
	return ret;
}

int unshare_userns(unsigned long unshare_flags, struct cred **new_cred)
{
	struct cred *cred;
	int err;

	if (!(unshare_flags & CLONE_NEWUSER))
		return 0;
	cred = prepare_creds();
	if (!cred)
		return -ENOMEM;
	err = create_user_ns(cred);
	if (err)
		put_cred(cred);
	else
		*new_cred = cred;
	return err;
}

static int __init user_namespaces_init(void)
{
	user_ns_cachep = kmem_cache_create("user_namespace", sizeof(struct user_namespace), 8,
					   SLAB_PANIC_ON_FAIL, nullptr);
	return 0;
}
subsys_initcall(user_namespaces_init);

/* ------------------------------------------------ namespace operations */

static inline struct user_namespace *to_user_ns(struct ns_common *ns)
{
	return container_of(ns, struct user_namespace, ns);
}

static struct ns_common *userns_get(struct task_struct *task)
{
	const struct cred *cred = get_task_cred(task);
	struct user_namespace *user_ns = get_user_ns(cred->user_ns);

	put_cred(cred);
	return &user_ns->ns;
}

static void userns_put(struct ns_common *ns)
{
	put_user_ns(to_user_ns(ns));
}

static int userns_install(struct nsproxy *nsproxy, struct ns_common *ns)
{
	struct user_namespace *user_ns = to_user_ns(ns);
	struct cred *cred;

	/* Joining one's own namespace would hand out a fresh full set of
	 * capabilities. */
	if (user_ns == current_user_ns())
		return -EINVAL;
	/* Credentials are per thread; a namespace change must not leave
	 * the threads of a process in different ones. */
	if (!thread_group_empty(current))
		return -EINVAL;
	if (current->fs->users != 1)
		return -EINVAL;
	if (!ns_capable(user_ns, CAP_SYS_ADMIN))
		return -EPERM;

	cred = prepare_creds();
	if (!cred)
		return -ENOMEM;
	put_user_ns(cred->user_ns);
	set_cred_user_ns(cred, get_user_ns(user_ns));
	return commit_creds(cred);
}

static struct user_namespace *userns_owner(struct ns_common *ns)
{
	return to_user_ns(ns)->parent;
}

struct ns_common *ns_get_owner(struct ns_common *ns)
{
	struct user_namespace *my_user_ns = current_user_ns();
	struct user_namespace *owner, *p;

	/* Only the caller's own namespace or an ancestor of it. */
	owner = p = ns->ops->owner(ns);
	for (;;) {
		if (!p)
			return (struct ns_common *)ERR_PTR(-EPERM);
		if (p == my_user_ns)
			break;
		p = p->parent;
	}
	return &get_user_ns(owner)->ns;
}

const struct proc_ns_operations userns_operations = {
	.name = "user",
	.type = CLONE_NEWUSER,
	.get = userns_get,
	.put = userns_put,
	.install = userns_install,
	.owner = userns_owner,
	.get_parent = ns_get_owner,
};

/* ------------------------------------------------------ the map files */

/* The namespace whose ids the lower column is shown in: the opener's,
 * except that a namespace's own tasks see its parent's. */
static struct user_namespace *map_reader_ns(struct seq_file *seq)
{
	struct user_namespace *ns = (struct user_namespace *)seq->private_;
	struct user_namespace *reader = seq->file->f_cred->user_ns;

	if (reader == ns && ns->parent)
		return ns->parent;
	return reader;
}

static int uid_m_show(struct seq_file *seq, void *v)
{
	const struct uid_gid_extent *extent = (const struct uid_gid_extent *)v;
	u32 lower = from_kuid(map_reader_ns(seq), kuid_t{ extent->lower_first });

	seq_printf(seq, "%10u %10u %10u\n", extent->first, lower, extent->count);
	return 0;
}

static int gid_m_show(struct seq_file *seq, void *v)
{
	const struct uid_gid_extent *extent = (const struct uid_gid_extent *)v;
	u32 lower = from_kgid(map_reader_ns(seq), kgid_t{ extent->lower_first });

	seq_printf(seq, "%10u %10u %10u\n", extent->first, lower, extent->count);
	return 0;
}

static int projid_m_show(struct seq_file *seq, void *v)
{
	const struct uid_gid_extent *extent = (const struct uid_gid_extent *)v;
	u32 lower = from_kprojid(map_reader_ns(seq), kprojid_t{ extent->lower_first });

	seq_printf(seq, "%10u %10u %10u\n", extent->first, lower, extent->count);
	return 0;
}

static void *m_start(struct seq_file *seq, loff_t *ppos, struct uid_gid_map *map)
{
	loff_t pos = *ppos;

	if (pos < 0 || pos >= (loff_t)map_nr_extents(map))
		return nullptr;
	return &map->extent[pos];
}

static void *uid_m_start(struct seq_file *seq, loff_t *ppos)
{
	return m_start(seq, ppos, &((struct user_namespace *)seq->private_)->uid_map);
}

static void *gid_m_start(struct seq_file *seq, loff_t *ppos)
{
	return m_start(seq, ppos, &((struct user_namespace *)seq->private_)->gid_map);
}

static void *projid_m_start(struct seq_file *seq, loff_t *ppos)
{
	return m_start(seq, ppos, &((struct user_namespace *)seq->private_)->projid_map);
}

static void *m_next(struct seq_file *seq, void *v, loff_t *pos)
{
	(*pos)++;
	return seq->op->start(seq, pos);
}

static void m_stop(struct seq_file *seq, void *v) {}

const struct seq_operations proc_uid_seq_operations = {
	.start = uid_m_start,
	.stop = m_stop,
	.next = m_next,
	.show = uid_m_show,
};

const struct seq_operations proc_gid_seq_operations = {
	.start = gid_m_start,
	.stop = m_stop,
	.next = m_next,
	.show = gid_m_show,
};

const struct seq_operations proc_projid_seq_operations = {
	.start = projid_m_start,
	.stop = m_stop,
	.next = m_next,
	.show = projid_m_show,
};

/* Reads one unsigned decimal number at *pos; false when there is none
 * or it does not fit 32 bits' worth of unsigned long. */
static bool parse_map_number(char **pos, u32 *out)
{
	char *p = *pos;
	unsigned long val = 0;

	if (!isdigit(*p))
		return false;
	while (isdigit(*p)) {
		unsigned long next = val * 10 + (unsigned long)(*p - '0');

		if (next / 10 != val)
			return false;
		val = next;
		p++;
	}
	*out = (u32)val;
	*pos = p;
	return true;
}

/* Skips the white space after a number: at least one character of it
 * when need is set. */
static bool skip_map_space(char **pos, bool need)
{
	char *p = *pos;

	if (need && !isspace(*p))
		return false;
	while (isspace(*p))
		p++;
	*pos = p;
	return true;
}

static bool ranges_overlap(u32 a_first, u32 a_count, u32 b_first, u32 b_count)
{
	u32 a_last = a_first + a_count - 1;
	u32 b_last = b_first + b_count - 1;

	return a_first <= b_last && b_first <= a_last;
}

/* Whether the new extent's inner or outer range meets an earlier one. */
static bool mappings_overlap(const struct uid_gid_map *map, const struct uid_gid_extent *extent)
{
	for (u32 idx = 0; idx < map->nr_extents; idx++) {
		const struct uid_gid_extent *prev = &map->extent[idx];

		if (ranges_overlap(prev->first, prev->count, extent->first, extent->count) ||
		    ranges_overlap(prev->lower_first, prev->count, extent->lower_first,
				   extent->count))
			return true;
	}
	return false;
}

/* Parses the text into new_map (nr_extents counting): 0 or -EINVAL. */
static int parse_map_text(char *kbuf, struct uid_gid_map *new_map)
{
	char *pos = kbuf, *next_line;

	for (; pos; pos = next_line) {
		struct uid_gid_extent extent;

		/* A line ends at a newline; one ending the text is allowed. */
		next_line = strchr(pos, '\n');
		if (next_line) {
			*next_line = '\0';
			next_line++;
			if (*next_line == '\0')
				next_line = nullptr;
		}

		while (*pos == ' ')
			pos++;
		if (!parse_map_number(&pos, &extent.first) || !skip_map_space(&pos, true) ||
		    !parse_map_number(&pos, &extent.lower_first) || !skip_map_space(&pos, true) ||
		    !parse_map_number(&pos, &extent.count) || !skip_map_space(&pos, false) ||
		    *pos != '\0')
			return -EINVAL;

		if (extent.first == (u32)-1 || extent.lower_first == (u32)-1)
			return -EINVAL;
		/* A zero count or a range past the end of the id space. */
		if (extent.first + extent.count <= extent.first ||
		    extent.lower_first + extent.count <= extent.lower_first)
			return -EINVAL;
		if (mappings_overlap(new_map, &extent))
			return -EINVAL;
		if (new_map->nr_extents == UID_GID_MAP_MAX_EXTENTS)
			return -EINVAL;
		new_map->extent[new_map->nr_extents++] = extent;
	}
	return new_map->nr_extents ? 0 : -EINVAL;
}

static bool new_idmap_permitted(const struct file *file, struct user_namespace *ns, int cap_setid,
				struct uid_gid_map *new_map)
{
	const struct cred *cred = file->f_cred;

	/* The creator may map its own id, alone, without privilege. */
	if (new_map->nr_extents == 1 && new_map->extent[0].count == 1 &&
	    uid_eq(ns->owner, cred->euid)) {
		u32 id = new_map->extent[0].lower_first;

		if (cap_setid == CAP_SETUID) {
			if (uid_eq(make_kuid(ns->parent, id), cred->euid))
				return true;
		} else if (cap_setid == CAP_SETGID) {
			/* Only once dropping groups is refused for good:
			 * else the mapping would let it shed a group that
			 * denies it access. */
			if (!(ns->flags & USERNS_SETGROUPS_ALLOWED) &&
			    gid_eq(make_kgid(ns->parent, id), cred->egid))
				return true;
		}
	}
	if (!cap_valid(cap_setid))
		return true;
	return ns_capable(ns->parent, cap_setid) && file_ns_capable(file, ns->parent, cap_setid);
}

static ssize_t map_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos,
			 int cap_setid, struct uid_gid_map *map, struct uid_gid_map *parent_map)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;
	struct user_namespace *ns = (struct user_namespace *)seq->private_;
	struct uid_gid_map new_map;
	char *kbuf = nullptr;
	ssize_t ret;

	mutex_lock(&userns_state_mutex);
	memset(&new_map, 0, sizeof(new_map));

	ret = -EPERM;
	if (map->nr_extents != 0)
		goto out;
	if (cap_valid(cap_setid) && !file_ns_capable(file, ns, CAP_SYS_ADMIN))
		goto out;
	ret = -EINVAL;
	if (*ppos != 0 || count >= PAGE_SIZE)
		goto out;
	kbuf = (char *)memdup_user_nul(buf, count);
	if (IS_ERR(kbuf)) {
		ret = PTR_ERR(kbuf);
		kbuf = nullptr;
		goto out;
	}

	ret = parse_map_text(kbuf, &new_map);
	if (ret)
		goto out;

	ret = -EPERM;
	if (!new_idmap_permitted(file, ns, cap_setid, &new_map))
		goto out;
	/* Every lower range inside one extent of the parent's map. */
	for (u32 idx = 0; idx < new_map.nr_extents; idx++) {
		struct uid_gid_extent *e = &new_map.extent[idx];
		u32 lower = map_id_range_down(parent_map, e->lower_first, e->count);

		if (lower == (u32)-1)
			goto out;
		e->lower_first = lower;
	}

	memcpy(map->extent, new_map.extent, new_map.nr_extents * sizeof(new_map.extent[0]));
	__atomic_store_n(&map->nr_extents, new_map.nr_extents, __ATOMIC_RELEASE);
	*ppos = (loff_t)count;
	ret = (ssize_t)count;
out:
	mutex_unlock(&userns_state_mutex);
	kfree(kbuf);
	return ret;
}

/* The namespace of the map file open on file, when the opener may write
 * it: the initial namespace's maps are fixed, and only the namespace
 * itself or its parent may set them. */
static struct user_namespace *map_file_ns(struct file *file)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;
	struct user_namespace *ns = (struct user_namespace *)seq->private_;
	struct user_namespace *opener_ns = file->f_cred->user_ns;

	if (!ns->parent)
		return nullptr;
	if (ns != opener_ns && ns->parent != opener_ns)
		return nullptr;
	return ns;
}

ssize_t proc_uid_map_write(struct file *file, const char __user *buf, size_t size, loff_t *ppos)
{
	struct user_namespace *ns = map_file_ns(file);

	if (!ns)
		return -EPERM;
	return map_write(file, buf, size, ppos, CAP_SETUID, &ns->uid_map, &ns->parent->uid_map);
}

ssize_t proc_gid_map_write(struct file *file, const char __user *buf, size_t size, loff_t *ppos)
{
	struct user_namespace *ns = map_file_ns(file);

	if (!ns)
		return -EPERM;
	return map_write(file, buf, size, ppos, CAP_SETGID, &ns->gid_map, &ns->parent->gid_map);
}

ssize_t proc_projid_map_write(struct file *file, const char __user *buf, size_t size,
			      loff_t *ppos)
{
	struct user_namespace *ns = map_file_ns(file);

	if (!ns)
		return -EPERM;
	return map_write(file, buf, size, ppos, -1, &ns->projid_map, &ns->parent->projid_map);
}

/* ---------------------------------------------------- setgroups policy */

int proc_setgroups_show(struct seq_file *seq, void *v)
{
	struct user_namespace *ns = (struct user_namespace *)seq->private_;
	unsigned long userns_flags = __atomic_load_n(&ns->flags, __ATOMIC_RELAXED);

	seq_printf(seq, "%s\n", (userns_flags & USERNS_SETGROUPS_ALLOWED) ? "allow" : "deny");
	return 0;
}

ssize_t proc_setgroups_write(struct file *file, const char __user *buf, size_t count,
			     loff_t *ppos)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;
	struct user_namespace *ns = (struct user_namespace *)seq->private_;
	char kbuf[8], *pos;
	bool setgroups_allowed;
	ssize_t ret;

	ret = -EINVAL;
	if (*ppos != 0 || count >= sizeof(kbuf))
		return ret;
	if (copy_from_user(kbuf, buf, count))
		return -EFAULT;
	kbuf[count] = '\0';
	pos = kbuf;

	if (strncmp(pos, "allow", 5) == 0) {
		pos += 5;
		setgroups_allowed = true;
	} else if (strncmp(pos, "deny", 4) == 0) {
		pos += 4;
		setgroups_allowed = false;
	} else {
		return ret;
	}
	pos = skip_spaces(pos);
	if (*pos != '\0')
		return ret;

	ret = -EPERM;
	mutex_lock(&userns_state_mutex);
	if (setgroups_allowed) {
		/* Once denied, always denied. */
		if (!(ns->flags & USERNS_SETGROUPS_ALLOWED))
			goto out_unlock;
	} else {
		/* Too late once a gid map could have granted it. */
		if (ns->gid_map.nr_extents != 0)
			goto out_unlock;
		ns->flags &= ~USERNS_SETGROUPS_ALLOWED;
	}
	mutex_unlock(&userns_state_mutex);
	*ppos = (loff_t)count;
	return (ssize_t)count;
out_unlock:
	mutex_unlock(&userns_state_mutex);
	return ret;
}

KOVRA_END_DECLS
