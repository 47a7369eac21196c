/* Self-tests of module removal, page protections, /sys/module and the
 * module side of static keys, over fake modules: regions from the module
 * area with the record in their data, as the loader leaves them. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/extable.h>
#include <kovra/fs.h>
#include <kovra/jump_label.h>
#include <kovra/kselftest.h>
#include <kovra/mutex.h>
#include <kovra/notifier.h>
#include <kovra/rculist.h>
#include <kovra/read_write.h>
#include <kovra/string.h>
#include <kovra/file.h>
#include <kovra/sprintf.h>
#include <asm/set_memory.h>
#include <asm/pgtable.h>
#include <uapi/kovra/openflags.h>

#include "../../kernel/module/internal.h"
#include "kt_sysfs_mount.h"
#include "sched_tasks.h"

namespace {

constexpr unsigned long KST_PAGES = 4;
constexpr unsigned long KST_NOTE_OFF = 4096;
const char kst_secstrings[] = "\0.text\0.note.kst";
const char kst_note[16] = "kst note bytes!";

int kst_exit_calls;
unsigned long kst_going_seen;

void kst_exit(void)
{
	kst_exit_calls++;
}

int kst_init(void)
{
	return 0;
}

int kst_notify(struct notifier_block *, unsigned long val, void *data)
{
	if (val == MODULE_STATE_GOING)
		kst_going_seen = (unsigned long)data;
	return NOTIFY_OK;
}

struct notifier_block kst_nb = { kst_notify, nullptr, 0 };

/* Code in the first page, the note in the read-only second, the record
 * in the writable rest.  Made live with its protections; with sysfs, its
 * directory too (after the use of `uses`, when given). */
struct module *kst_fake_load(const char *name, bool with_exit, struct module *uses, bool sysfs)
{
	char *base = (char *)module_alloc(KST_PAGES * 4096);

	if (!base)
		return nullptr;
	memset(base, 0, KST_PAGES * 4096);
	memset(base, 0xc3, 4096);
	memcpy(base + KST_NOTE_OFF, kst_note, sizeof(kst_note));

	auto *mod = (struct module *)(base + 2 * 4096);
	strscpy(mod->name, name, sizeof(mod->name));
	mod->core_layout.base = base;
	mod->core_layout.size = KST_PAGES * 4096;
	mod->core_layout.text_size = 4096;
	mod->core_layout.ro_size = 2 * 4096;
	mod->core_layout.ro_after_init_size = 2 * 4096;
	mod->init = kst_init;
	mod->exit = with_exit ? kst_exit : nullptr;
	mod->state = MODULE_STATE_COMING;
	module_unload_init(mod);
	/* The loader links every module's bug table; free_module unlinks it. */
	INIT_LIST_HEAD(&mod->bug_list);

	mutex_lock(&module_mutex);
	mod_update_bounds(mod);
	list_add_rcu(&mod->list, &modules);
	mod_tree_insert(mod);
	if (uses)
		(void)ref_module(mod, uses);
	mutex_unlock(&module_mutex);

	if (sysfs) {
		Elf64_Ehdr hdr = {};
		Elf64_Shdr sh[3] = {};
		struct load_info info = {};

		hdr.e_shnum = 3;
		sh[1].sh_name = 1;
		sh[1].sh_type = SHT_PROGBITS;
		sh[1].sh_flags = SHF_ALLOC | SHF_EXECINSTR;
		sh[1].sh_addr = (unsigned long)base;
		sh[1].sh_size = 4096;
		sh[2].sh_name = 7;
		sh[2].sh_type = SHT_NOTE;
		sh[2].sh_flags = SHF_ALLOC;
		sh[2].sh_addr = (unsigned long)base + KST_NOTE_OFF;
		sh[2].sh_size = sizeof(kst_note);
		info.hdr = &hdr;
		info.sechdrs = sh;
		info.secstrings = (char *)kst_secstrings;
		if (mod_sysfs_setup(mod, &info, nullptr, 0))
			return nullptr;
	}

	module_enable_ro(mod, false);
	module_enable_nx(mod);
	module_put(mod); /* the loader's reference, as after init */
	mod->state = MODULE_STATE_LIVE;
	module_enable_ro(mod, true);
	return mod;
}

/* Bits of the page-table entry of addr. */
unsigned long pte_bits(unsigned long addr)
{
	unsigned int level;
	pte_t *pte = lookup_address(addr, &level);

	return pte ? pte_val(*pte) : 0;
}

long kt_read(const char *path, char *buf, size_t size)
{
	long fd = SyS_open(kt_user(path), O_RDONLY, 0);

	if (fd < 0)
		return fd;
	long n = sys_read((unsigned int)fd, kt_user(buf), size - 1);
	SyS_close((unsigned int)fd);
	buf[n > 0 ? n : 0] = 0;
	return n;
}

bool kt_exists(const char *path)
{
	long fd = SyS_open(kt_user(path), O_RDONLY, 0);

	if (fd < 0)
		return false;
	SyS_close((unsigned int)fd);
	return true;
}

} // namespace

/* a used by b, both live with their directories under /kt_mod_sys. */
static void check_unload(struct kselftest_ctx *__kst_ctx, struct module *a, struct module *b)
{
	char buf[128];

	/* The per-module files. */
	KT_EXPECT(kt_read("/kt_mod_sys/module/kst_unl_a/initstate", buf, sizeof(buf)) > 0 &&
		  !strcmp(buf, "live\n"));
	KT_EXPECT(kt_read("/kt_mod_sys/module/kst_unl_a/refcnt", buf, sizeof(buf)) > 0 &&
		  !strcmp(buf, "1\n"));
	KT_EXPECT(kt_read("/kt_mod_sys/module/kst_unl_a/coresize", buf, sizeof(buf)) > 0 &&
		  !strcmp(buf, "16384\n"));
	KT_EXPECT(kt_read("/kt_mod_sys/module/kst_unl_a/initsize", buf, sizeof(buf)) > 0 &&
		  !strcmp(buf, "0\n"));
	KT_EXPECT(kt_read("/kt_mod_sys/module/kst_unl_a/taint", buf, sizeof(buf)) == 1 &&
		  !strcmp(buf, "\n"));
	KT_EXPECT(kt_read("/kt_mod_sys/module/kst_unl_a/sections/.text", buf, sizeof(buf)) > 0 &&
		  !strncmp(buf, "0x", 2));
	KT_EXPECT_EQ(kt_read("/kt_mod_sys/module/kst_unl_a/notes/.note.kst", buf, sizeof(buf)),
		     (long)sizeof(kst_note));
	KT_EXPECT(!memcmp(buf, kst_note, sizeof(kst_note)));
	KT_EXPECT(!kt_exists("/kt_mod_sys/module/kst_unl_a/version"));
	KT_EXPECT(kt_exists("/kt_mod_sys/module/kst_unl_a/holders/kst_unl_b"));

	/* Used by another module: refused even by force. */
	KT_EXPECT_EQ(delete_module_by_name("kst_unl_a", O_TRUNC), -EWOULDBLOCK);
	KT_EXPECT_EQ(module_refcount(a), 1);

	/* A reference held, not forced: refused, the base kept. */
	KT_EXPECT(try_module_get(b));
	KT_EXPECT_EQ(delete_module_by_name("kst_unl_b", 0), -EWOULDBLOCK);
	KT_EXPECT_EQ(module_refcount(b), 1);
	KT_EXPECT_EQ(b->state, MODULE_STATE_LIVE);
	module_put(b);

	/* Free: unloaded, its use of a dropped. */
	unsigned long b_addr = (unsigned long)b;
	KT_EXPECT_EQ(delete_module_by_name("kst_unl_b", 0), 0);
	KT_EXPECT_EQ(kst_exit_calls, 1);
	KT_EXPECT_EQ(kst_going_seen, b_addr);
	KT_EXPECT(!find_module("kst_unl_b"));
	KT_EXPECT_STREQ(last_unloaded_module, "kst_unl_b");
	KT_EXPECT(!is_module_address(b_addr));
	KT_EXPECT(!kt_exists("/kt_mod_sys/module/kst_unl_b/initstate"));
	KT_EXPECT(!kt_exists("/kt_mod_sys/module/kst_unl_a/holders/kst_unl_b"));
	KT_EXPECT_EQ(module_refcount(a), 0);

	/* An init without an exit goes only by force. */
	a->exit = nullptr;
	KT_EXPECT_EQ(delete_module_by_name("kst_unl_a", 0), -EBUSY);
	a->exit = kst_exit;
	KT_EXPECT_EQ(delete_module_by_name("kst_unl_a", 0), 0);
	KT_EXPECT_EQ(kst_exit_calls, 2);
	KT_EXPECT_EQ(delete_module_by_name("kst_unl_a", 0), -ENOENT);

	/* The name from user space is cut to 55 characters. */
	{
		const char *name55 = "kst_unl_01234567890123456789012345678901234567890123456";
		struct module *c = kst_fake_load(name55, true, nullptr, false);
		char longer[80];

		KT_EXPECT(c && strlen(name55) == 55);
		snprintf(longer, sizeof(longer), "%sXYZ", name55);
		KT_EXPECT_EQ(sys_delete_module(kt_user(longer), 0), 0);
		KT_EXPECT(!find_module(name55));
	}
}

/* Refusals leave the module as it was; a free module unloads, runs its
 * exit, tells the notifier and leaves /sys/module. */
KST_IN_TASK(module_unload_refusals_and_removal)
{
	struct kt_sysfs_mount m;

	if (!kt_sysfs_mount_enter(__kst_ctx, &m, "/kt_mod_sys"))
		return;
	KT_EXPECT_EQ(register_module_notifier(&kst_nb), 0);
	kst_exit_calls = 0;

	struct module *a = kst_fake_load("kst_unl_a", true, nullptr, true);
	struct module *b = kst_fake_load("kst_unl_b", true, a, true);
	KT_EXPECT(a && b);
	if (a && b)
		check_unload(__kst_ctx, a, b);
	unregister_module_notifier(&kst_nb);
	kt_sysfs_mount_leave(__kst_ctx, &m);
}

/* Code read-only and executable, the rest not executable, read-only data
 * read-only; writable for code patchers on request. */
KSELFTEST_LATE(module_page_protections)
{
	struct module *mod = kst_fake_load("kst_prot", true, nullptr, false);

	KT_EXPECT(mod);
	if (!mod)
		return;
	unsigned long base = (unsigned long)mod->core_layout.base;
	/* Without no-execute (off, or not offered) every page executes. */
	unsigned long nx = __supported_pte_mask & _PAGE_NX;

	KT_EXPECT(!(pte_bits(base) & _PAGE_RW) && !(pte_bits(base) & _PAGE_NX));
	KT_EXPECT(!(pte_bits(base + 4096) & _PAGE_RW) && (pte_bits(base + 4096) & _PAGE_NX) == nx);
	KT_EXPECT((pte_bits(base + 8192) & _PAGE_RW) && (pte_bits(base + 8192) & _PAGE_NX) == nx);
	KT_EXPECT((pte_bits(base + 12288) & _PAGE_RW) && (pte_bits(base + 12288) & _PAGE_NX) == nx);

	set_all_modules_text_rw();
	KT_EXPECT(pte_bits(base) & _PAGE_RW);
	set_all_modules_text_ro();
	KT_EXPECT(!(pte_bits(base) & _PAGE_RW));

	mutex_lock(&module_mutex);
	module_disable_ro(mod);
	mutex_unlock(&module_mutex);
	KT_EXPECT((pte_bits(base) & _PAGE_RW) && (pte_bits(base + 4096) & _PAGE_RW));

	KT_EXPECT_EQ(delete_module_by_name("kst_prot", 0), 0);
}

DEFINE_STATIC_KEY_FALSE(kst_mod_key);

/* A module's site of an image key is brought to the key's state when the
 * module comes, follows the key's changes, and is forgotten when it goes. */
KSELFTEST_LATE(module_static_key_sites)
{
	struct module *mod = kst_fake_load("kst_jump", true, nullptr, false);

	KT_EXPECT(mod);
	if (!mod)
		return;
	auto *site = (unsigned char *)mod->core_layout.base + 16;
	auto *entry = (struct jump_entry *)((char *)mod->core_layout.base + 3 * 4096);

	entry->code = (unsigned long)site;
	entry->target = (unsigned long)site + 32;
	entry->key = (unsigned long)&kst_mod_key.key;
	mod->jump_entries = entry;
	mod->num_jump_entries = 1;

	/* As a load would: NOPs while the code is still writable, the key
	 * enabled before the module comes. */
	set_all_modules_text_rw();
	memcpy(site, "\x0f\x1f\x44\x00\x00", 5);
	jump_label_lock();
	jump_label_apply_nops(mod);
	jump_label_unlock();
	set_all_modules_text_ro();
	unsigned char nop[5];
	memcpy(nop, site, 5);
	KT_EXPECT(nop[0] != 0xe9);

	static_branch_enable(&kst_mod_key);
	KT_EXPECT_EQ(blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_COMING, mod) &
			     NOTIFY_STOP_MASK,
		     0);
	KT_EXPECT_EQ(site[0], 0xe9);
	KT_EXPECT(kst_mod_key.key.next && kst_mod_key.key.next->mod == mod);

	static_branch_disable(&kst_mod_key);
	KT_EXPECT(!memcmp(site, nop, 5));
	static_branch_enable(&kst_mod_key);
	KT_EXPECT_EQ(site[0], 0xe9);
	static_branch_disable(&kst_mod_key);

	/* Leaving drops the link (the unload calls the chain with GOING). */
	KT_EXPECT_EQ(delete_module_by_name("kst_jump", 0), 0);
	KT_EXPECT(!kst_mod_key.key.next);
}

/* Entries of init code are dropped from both ends of the sorted table. */
KSELFTEST_LATE(module_trim_init_extable)
{
	struct module mod = {};
	struct exception_table_entry ex[4] = {};
	char core[64], init[64];
	unsigned long insn[4] = { (unsigned long)init, (unsigned long)core, (unsigned long)core + 8,
				  (unsigned long)init + 8 };

	for (int i = 0; i < 4; i++)
		ex[i].insn = (int)(insn[i] - (unsigned long)&ex[i].insn);
	mod.core_layout.base = core;
	mod.core_layout.size = sizeof(core);
	mod.init_layout.base = init;
	mod.init_layout.size = sizeof(init);
	mod.extable = ex;
	mod.num_exentries = 4;
	trim_init_extable(&mod);
	KT_EXPECT(mod.extable == &ex[1]);
	KT_EXPECT_EQ(mod.num_exentries, 2u);
}
