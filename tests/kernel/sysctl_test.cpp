/* Self-tests of the sysctl tree: paths and shared directories, the table
 * check, duplicates, nested tables, permanently empty directories, long
 * paths, the base tables, sets with their links, the permission rule,
 * and unregistration that waits for a user inside an entry. */
#include <kovra/kernel.h>
#include <kovra/sysctl.h>
#include <kovra/cred.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/kselftest.h>
#include <kovra/kthread.h>
#include <kovra/namei.h>
#include <kovra/fs.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/watermark.h>
#include <kovra/string.h>
#include "../../fs/proc/internal.h"
#include "kthread_wait.h"
#include "log_capture.h"

KOVRA_BEGIN_DECLS

namespace {

int kst_a, kst_b, kst_c;

#define KST_INT(NAME, VAR, MODE)                                                        \
	{ NAME, &VAR, sizeof(int), (umode_t)(MODE), nullptr, proc_dointvec, nullptr, nullptr, \
	  nullptr }

/* The directory at a path of the default set, or null. */
struct ctl_dir *kst_dir(const char *path)
{
	struct ctl_dir *dir = &sysctl_table_root.default_set.dir;
	char name[64];

	while (dir && *path) {
		const char *slash = strchr(path, '/');
		size_t len = slash ? (size_t)(slash - path) : strlen(path);
		struct ctl_table_header *head;
		struct ctl_table *entry;

		memcpy(name, path, len);
		entry = find_entry(&head, dir, name, len);
		dir = entry && S_ISDIR(entry->mode) ? container_of(head, struct ctl_dir, header)
						    : nullptr;
		path += len + (slash ? 1 : 0);
	}
	return dir;
}

/* The entry name in the directory at path, or null. */
struct ctl_table *kst_entry(const char *path, const char *name,
			    struct ctl_table_header **phead = nullptr)
{
	struct ctl_dir *dir = kst_dir(path);
	struct ctl_table_header *head;
	struct ctl_table *entry;

	if (!dir)
		return nullptr;
	entry = find_entry(&head, dir, name, strlen(name));
	if (phead)
		*phead = head;
	return entry;
}

KSELFTEST(sysctl_paths_share_directories)
{
	struct ctl_table t1[] = { KST_INT("kst_one", kst_a, 0644), {} };
	struct ctl_table t2[] = { KST_INT("kst_two", kst_b, 0644), {} };
	struct ctl_table_header *h1, *h2;

	h1 = register_sysctl("kst//net/ipv4/", t1);
	h2 = register_sysctl("kst/net/ipv4", t2);
	KT_EXPECT(h1 && h2);
	KT_EXPECT(kst_entry("kst/net/ipv4", "kst_one") == &t1[0]);
	KT_EXPECT(kst_entry("kst/net/ipv4", "kst_two") == &t2[0]);
	unregister_sysctl_table(h1);
	KT_EXPECT(!kst_entry("kst/net/ipv4", "kst_one"));
	KT_EXPECT(kst_entry("kst/net/ipv4", "kst_two") == &t2[0]);
	unregister_sysctl_table(h2);
	/* The last registration takes the directories with it. */
	KT_EXPECT(!kst_dir("kst"));
}

KSELFTEST(sysctl_duplicate_leaves_first_whole)
{
	struct ctl_table t1[] = { KST_INT("a", kst_a, 0644), KST_INT("b", kst_b, 0644), {} };
	struct ctl_table t2[] = { KST_INT("c", kst_c, 0644), KST_INT("b", kst_b, 0644), {} };
	struct ctl_table_header *h1, *h2;

	h1 = register_sysctl("kstdup", t1);
	kt_capture(true);
	h2 = register_sysctl("kstdup", t2);
	kt_capture(false);
	KT_EXPECT(h1 && !h2);
	KT_EXPECT(strstr(kt_log_text, "sysctl duplicate entry: /kstdup//b"));
	KT_EXPECT(kst_entry("kstdup", "a") == &t1[0]);
	KT_EXPECT(kst_entry("kstdup", "b") == &t1[1]);
	KT_EXPECT(!kst_entry("kstdup", "c"));
	unregister_sysctl_table(h1);
	KT_EXPECT(!kst_dir("kstdup"));
}

KSELFTEST(sysctl_table_check)
{
	static const struct {
		struct ctl_table entry;
		const char *message;
	} cases[] = {
		{ { "m", &kst_a, sizeof(int), 01644, nullptr, proc_dointvec, nullptr, nullptr,
		    nullptr },
		  "sysctl table check failed: kstchk/m bogus .mode 01644" },
		{ { "d", nullptr, sizeof(int), 0644, nullptr, proc_dointvec, nullptr, nullptr,
		    nullptr },
		  "sysctl table check failed: kstchk/d No data" },
		{ { "l", &kst_a, 0, 0644, nullptr, proc_dointvec, nullptr, nullptr, nullptr },
		  "sysctl table check failed: kstchk/l No maxlen" },
		{ { "h", &kst_a, sizeof(int), 0644, nullptr, nullptr, nullptr, nullptr, nullptr },
		  "sysctl table check failed: kstchk/h No proc_handler" },
	};

	for (const auto &c : cases) {
		struct ctl_table t[] = { c.entry, {} };
		struct ctl_table_header *h;

		kt_capture(true);
		h = register_sysctl("kstchk", t);
		kt_capture(false);
		KT_EXPECT(!h);
		kselftest_checkf(__kst_ctx, strstr(kt_log_text, c.message), __FILE__, __LINE__,
				 "no \"%s\"", c.message);
		unregister_sysctl_table(h);
	}
	/* Both faults of one entry are told. */
	struct ctl_table both[] = {
		{ "n", nullptr, 0, 0644, nullptr, proc_dointvec, nullptr, nullptr, nullptr }, {}
	};
	kt_capture(true);
	KT_EXPECT(!register_sysctl("kstchk", both));
	kt_capture(false);
	KT_EXPECT(strstr(kt_log_text, "No data") && strstr(kt_log_text, "No maxlen"));
	KT_EXPECT(!kst_dir("kstchk"));
}

KSELFTEST(sysctl_nested_tables)
{
	struct ctl_table files[] = { KST_INT("f", kst_a, 0644), {} };
	struct ctl_table files2[] = { KST_INT("g", kst_b, 0644), {} };
	struct ctl_table inner[] = {
		{ "in", nullptr, 0, 0555, files, nullptr, nullptr, nullptr, nullptr }, {}
	};
	struct ctl_table one[] = {
		{ "kstnest", nullptr, 0, 0555, inner, nullptr, nullptr, nullptr, nullptr }, {}
	};
	struct ctl_table mixed[] = {
		KST_INT("top", kst_c, 0644),
		{ "x", nullptr, 0, 0555, files, nullptr, nullptr, nullptr, nullptr },
		{ "y", nullptr, 0, 0555, files2, nullptr, nullptr, nullptr, nullptr },
		{},
	};
	struct ctl_table mixed_root[] = {
		{ "kstmix", nullptr, 0, 0555, mixed, nullptr, nullptr, nullptr, nullptr }, {}
	};
	struct ctl_table_header *h, *hm, *top;

	h = register_sysctl_table(one);
	KT_EXPECT(h && kst_entry("kstnest/in", "f") == &files[0]);
	unregister_sysctl_table(h);
	KT_EXPECT(!kst_dir("kstnest"));

	/* One file and two directories: three headers in a container. */
	hm = register_sysctl_table(mixed_root);
	KT_EXPECT(hm);
	KT_EXPECT(kst_entry("kstmix", "top", &top) && top != hm);
	KT_EXPECT(kst_entry("kstmix/x", "f") && kst_entry("kstmix/y", "g"));
	unregister_sysctl_table(hm);
	KT_EXPECT(!kst_dir("kstmix"));
}

KSELFTEST(sysctl_empty_directories_and_long_paths)
{
	struct ctl_table t[] = { KST_INT("e", kst_a, 0644), {} };
	struct ctl_table_header *mp, *h;
	char *path;

	mp = register_sysctl("kstempty", sysctl_mount_point);
	KT_EXPECT(mp);
	kt_capture(true);
	KT_EXPECT(!register_sysctl("kstempty", t));
	KT_EXPECT(!register_sysctl("kstempty/sub", t));
	kt_capture(false);
	unregister_sysctl_table(mp);
	h = register_sysctl("kstempty", t);
	KT_EXPECT(h);
	/* A directory with entries cannot be made empty. */
	KT_EXPECT(!register_sysctl("kstempty", sysctl_mount_point));
	unregister_sysctl_table(h);

	/* A path buffer of 4096 bytes cannot hold it. */
	path = (char *)kmalloc(4200, GFP_KERNEL);
	if (!KT_EXPECT(path))
		return;
	memset(path, 'p', 4094);
	path[4094] = 0;
	struct ctl_path long_path[] = { { path }, {} };
	struct ctl_table nested[] = {
		{ "d", nullptr, 0, 0555, t, nullptr, nullptr, nullptr, nullptr }, {}
	};
	KT_EXPECT(!register_sysctl_paths(long_path, nested));
	kfree(path);
}

KSELFTEST(sysctl_base_tables)
{
	struct ctl_table *e;

	e = kst_entry("kernel", "printk");
	KT_EXPECT(e && e->data == console_printk && e->mode == 0644);
	e = kst_entry("kernel", "cad_pid");
	KT_EXPECT(e && e->mode == 0600);
	e = kst_entry("vm", "min_free_kbytes");
	KT_EXPECT(e && e->proc_handler == min_free_kbytes_sysctl_handler);
	KT_EXPECT(kst_entry("vm", "stat_interval"));
	KT_EXPECT(kst_entry("fs", "pipe-max-size"));
	KT_EXPECT(kst_entry("kernel", "hostname"));
	KT_EXPECT(kst_dir("dev") && kst_dir("debug"));
	struct ctl_dir *binfmt = kst_dir("fs/binfmt_misc");
	KT_EXPECT(binfmt && binfmt->header.ctl_table[0].child == sysctl_mount_point);
}

/* A set of a root whose look-up always picks it, shown in the default
 * tree through links. */
struct ctl_table_root kst_root;
struct ctl_table_set kst_set;

struct ctl_table_set *kst_lookup(struct ctl_table_root *root)
{
	return &kst_set;
}

int kst_root_perms(struct ctl_table_header *head, struct ctl_table *table)
{
	return 0400;
}

KSELFTEST(sysctl_sets_and_links)
{
	struct ctl_table base[] = { KST_INT("kstbase", kst_a, 0644), {} };
	struct ctl_table mine[] = { KST_INT("kstlink", kst_b, 0644), {} };
	struct ctl_table_header *hb, *hs, *lh, *h;
	struct ctl_table *link, *entry;

	kst_root.lookup = kst_lookup;
	kst_root.permissions = kst_root_perms;
	setup_sysctl_set(&kst_set, &kst_root, nullptr);
	/* Links are made where the default tree has the directory. */
	hb = register_sysctl("kstns", base);
	hs = __register_sysctl_table(&kst_set, "kstns", mine);
	KT_EXPECT(hb && hs);
	link = kst_entry("kstns", "kstlink", &lh);
	KT_EXPECT(link && S_ISLNK(link->mode) && link->data == &kst_root);
	if (link) {
		h = sysctl_head_grab(lh);
		entry = link;
		KT_EXPECT(!IS_ERR(h) && sysctl_follow_link(&h, &entry) == 0);
		KT_EXPECT(entry == &mine[0] && h == hs);
		/* The root's permissions replace the entry's mode. */
		KT_EXPECT(sysctl_perm(h, entry, PERM_READ) == 0);
		KT_EXPECT(sysctl_perm(h, entry, PERM_WRITE) == -EACCES);
		sysctl_head_finish(h);
	}
	unregister_sysctl_table(hs);
	KT_EXPECT(!kst_entry("kstns", "kstlink"));
	retire_sysctl_set(&kst_set);
	unregister_sysctl_table(hb);
	KT_EXPECT(!kst_dir("kstns"));
}

KSELFTEST(sysctl_permission_rule)
{
	struct ctl_table e = KST_INT("p", kst_a, 0604);
	struct ctl_table_header *h = &sysctl_table_root.default_set.dir.header;

	/* Root is held to the owner bits. */
	KT_EXPECT(sysctl_perm(h, &e, PERM_READ | PERM_WRITE) == 0);
	KT_EXPECT(sysctl_perm(h, &e, PERM_EXEC) == -EACCES);
	e.mode = 0444;
	KT_EXPECT(sysctl_perm(h, &e, PERM_WRITE) == -EACCES);
}

struct kst_unreg {
	struct ctl_table_header *head;
	volatile bool done;
};

int kst_unregister_fn(void *data)
{
	struct kst_unreg *u = (struct kst_unreg *)data;

	unregister_sysctl_table(u->head);
	u->done = true;
	kt_sleep_until_stopped();
	return 0;
}

KSELFTEST(sysctl_unregister_waits_for_users)
{
	struct ctl_table t[] = { KST_INT("busy", kst_a, 0644), {} };
	struct kst_unreg u = { register_sysctl("kstbusy", t), false };
	struct ctl_table_header *use, *late;
	struct task_struct *k;

	if (!KT_EXPECT(u.head))
		return;
	/* A user inside the entry's handler. */
	use = sysctl_head_grab(u.head);
	KT_EXPECT(!IS_ERR(use));
	k = kthread_run(kst_unregister_fn, &u, "kst_sysctl");
	if (!KT_EXPECT(!IS_ERR(k))) {
		sysctl_head_finish(use);
		unregister_sysctl_table(u.head);
		return;
	}
	KT_EXPECT(kt_wait_until([&] { return READ_ONCE(u.head->unregistering) != nullptr; }));
	kt_wait_until([] { return false; });
	KT_EXPECT(!u.done);
	/* Later users are refused. */
	late = sysctl_head_grab(u.head);
	KT_EXPECT(IS_ERR(late) && PTR_ERR(late) == -ENOENT);
	sysctl_head_finish(use);
	KT_EXPECT(kt_wait_until([&] { return u.done; }));
	kthread_stop(k);
	KT_EXPECT(!kst_dir("kstbusy"));
}

} // namespace

KOVRA_END_DECLS
