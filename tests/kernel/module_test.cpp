/* Self-tests of the module side on the running image: regions from the
 * module area, found by address through the tree, with their code and
 * exception table seen by the image-wide lookups, and relocations from
 * there to the image's code within reach. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/errno.h>
#include <kovra/extable.h>
#include <kovra/cpumask.h>
#include <kovra/mutex.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/rculist.h>
#include <kovra/rcupdate.h>
#include <kovra/seq_file.h>
#include <kovra/string.h>
#include <asm/pgtable_64_types.h>

#include "../../kernel/module/internal.h"

namespace {

struct module kst_fake_module;

/* One relocation of the given type at offset 8 of the region's code,
 * against a symbol at value. */
int relocate(void *region, u32 type, u64 value)
{
	Elf64_Sym syms[2] = {};
	Elf64_Rela rela = { 8, (1ULL << 32) | type, 0 };
	Elf64_Shdr sh[4] = {};

	syms[1].st_value = value;
	sh[1].sh_addr = (unsigned long)region;
	sh[1].sh_size = 64;
	sh[2].sh_addr = (unsigned long)syms;
	sh[2].sh_size = sizeof(syms);
	sh[3].sh_addr = (unsigned long)&rela;
	sh[3].sh_size = sizeof(rela);
	sh[3].sh_info = 1;
	return apply_relocate_add(sh, "", 2, 3, &kst_fake_module);
}

} // namespace

KSELFTEST_LATE(module_region_lookups)
{
	struct module *mod = &kst_fake_module;
	char *base = (char *)module_alloc(3 * 4096);

	KT_EXPECT(base);
	if (!base)
		return;
	KT_EXPECT((unsigned long)base >= MODULES_VADDR && (unsigned long)base < MODULES_END);
	KT_EXPECT_EQ((unsigned long)base % 4096, 0);

	/* Code at the start, the exception table in the data. */
	memset(base, 0xc3, 4096);
	auto *ex = (struct exception_table_entry *)(base + 8192);
	ex->insn = (int)((unsigned long)(base + 16) - (unsigned long)&ex->insn);
	ex->fixup = (int)((unsigned long)(base + 32) - (unsigned long)&ex->fixup);
	ex->handler = 0;

	strcpy(mod->name, "kst_fake");
	module_unload_init(mod);
	module_put(mod); /* as after init */
	mod->state = MODULE_STATE_LIVE;
	mod->core_layout.base = base;
	mod->core_layout.size = 3 * 4096;
	mod->core_layout.text_size = 4096;
	mod->core_layout.ro_size = 4096;
	mod->core_layout.ro_after_init_size = 4096;
	mod->extable = ex;
	mod->num_exentries = 1;
	mutex_lock(&module_mutex);
	mod_update_bounds(mod);
	list_add_rcu(&mod->list, &modules);
	mod_tree_insert(mod);
	mutex_unlock(&module_mutex);

	KT_EXPECT(is_module_address((unsigned long)base + 5000));
	KT_EXPECT(is_module_text_address((unsigned long)base + 100));
	KT_EXPECT(!is_module_text_address((unsigned long)base + 4096));
	KT_EXPECT(kernel_text_address((unsigned long)base + 100));
	KT_EXPECT(search_exception_tables((unsigned long)base + 16) == ex);
	KT_EXPECT(!search_exception_tables((unsigned long)base + 17));
	KT_EXPECT(find_module("kst_fake") == mod);

	/* Its per-CPU data is no region of it, but a module per-CPU address
	 * on every CPU, to its last byte. */
	mod->percpu = __alloc_reserved_percpu(64, 8);
	if (KT_EXPECT(mod->percpu)) {
		mod->percpu_size = 64;
		unsigned int cpu;
		for_each_possible_cpu(cpu) {
			unsigned long p = (unsigned long)per_cpu_ptr(mod->percpu, cpu);
			KT_EXPECT(is_module_percpu_address(p) && is_module_percpu_address(p + 63));
			KT_EXPECT(!is_module_address(p));
		}
		unsigned long p0 = (unsigned long)per_cpu_ptr(mod->percpu, 0);
		KT_EXPECT(!is_module_percpu_address(p0 + 64));
		KT_EXPECT(!is_module_percpu_address((unsigned long)base));
		mod->state = MODULE_STATE_UNFORMED;
		KT_EXPECT(!is_module_percpu_address(p0));
		mod->state = MODULE_STATE_LIVE;
	}

	/* Its /proc/modules line: nobody uses it and it has no init, so "-". */
	char line[256];
	struct seq_file m = {};
	m.buf = line;
	m.size = sizeof(line);
	mod->taints = 1UL << 13;
	modules_show(&m, &mod->list);
	line[m.count < sizeof(line) ? m.count : sizeof(line) - 1] = '\0';
	kselftest_checkf(__kst_ctx, strncmp(line, "kst_fake 12288 0 - Live 0x", 26) == 0 &&
			 strstr(line, " (E)\n") != nullptr, __FILE__, __LINE__,
			 "its /proc/modules line: %s", line);
	mod->taints = 0;

	/* The image's code is within reach of module code both ways. */
	unsigned long target = (unsigned long)&printk;
	KT_EXPECT_EQ(relocate(base, R_X86_64_PLT32, target), 0);
	s32 rel;
	memcpy(&rel, base + 8, 4);
	KT_EXPECT_EQ((unsigned long)(base + 8) + rel, target);
	KT_EXPECT_EQ(relocate(base, R_X86_64_32S, target), 0);
	KT_EXPECT_EQ(relocate(base, R_X86_64_32, target), -ENOEXEC);

	mutex_lock(&module_mutex);
	list_del_rcu(&mod->list);
	mod_tree_remove(mod);
	mutex_unlock(&module_mutex);
	synchronize_sched();
	KT_EXPECT(!is_module_address((unsigned long)base + 5000));
	KT_EXPECT(!search_exception_tables((unsigned long)base + 16));
	free_percpu(mod->percpu);
	mod->percpu = nullptr;
	mod->percpu_size = 0;
	module_memfree(base);
}
