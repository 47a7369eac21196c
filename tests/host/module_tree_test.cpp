/* Loaded modules found by address and by name, their exception tables,
 * the flags text of crash reports, and the reference count. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../kernel/module/internal.h"
#include "module_elf.h"

#include <kovra/extable.h>
#include <kovra/rculist.h>
#include <kovra/taint.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/export.h>
#include <kovra/kallsyms.h>

namespace kovra {
extern std::string runtime_log;
extern int host_warn_count;
}

namespace kovra {
/* The export tables, reduced to the one export the tests need. */
struct module *host_export_owner;
struct kernel_symbol host_export = { 0, "kst_func" };
const struct kernel_symbol *find_symbol(const char *name, struct module **owner, const u64 **crc)
{
	if (!host_export_owner || strcmp(name, host_export.name))
		return nullptr;
	if (owner)
		*owner = host_export_owner;
	return &host_export;
}
} // namespace kovra

using namespace kovra;

namespace {

/* A module with a core and an init region in ordinary memory. */
struct FakeModule {
	module mod{};
	alignas(4096) uint8_t core[3 * 4096];
	alignas(4096) uint8_t init[2 * 4096];

	explicit FakeModule(const char *name, bool with_init = true)
	{
		strcpy(mod.name, name);
		mod.state = MODULE_STATE_LIVE;
		mod.refcnt.set(1);
		mod.core_layout = { core, sizeof(core), 4096, 8192, 8192, {} };
		if (with_init)
			mod.init_layout = { init, sizeof(init), 4096, 4096, 4096, {} };
		mod_update_bounds(&mod);
		mod_tree_insert(&mod);
		list_add_rcu(&mod.list, &modules);
	}
	~FakeModule()
	{
		list_del_rcu(&mod.list);
		mod_tree_remove(&mod);
	}
	unsigned long at(const uint8_t *p, unsigned long off) { return (unsigned long)p + off; }
};

TEST(ModuleTree, AddressesFindTheirRegionOnly)
{
	auto *a = new FakeModule("a");
	auto *b = new FakeModule("b", false);
	EXPECT_EQ(__module_address(a->at(a->core, 0)), &a->mod);
	EXPECT_EQ(__module_address(a->at(a->core, sizeof(a->core) - 1)), &a->mod);
	EXPECT_EQ(__module_address(a->at(a->init, 100)), &a->mod);
	EXPECT_EQ(__module_address(b->at(b->core, 5000)), &b->mod);
	EXPECT_EQ(__module_address(b->at(b->init, 0)), nullptr);
	EXPECT_TRUE(is_module_address(a->at(a->core, 10)));

	/* Code ranges only. */
	EXPECT_TRUE(is_module_text_address(a->at(a->core, 4095)));
	EXPECT_FALSE(is_module_text_address(a->at(a->core, 4096)));
	EXPECT_TRUE(is_module_text_address(a->at(a->init, 0)));
	EXPECT_FALSE(is_module_text_address(a->at(a->init, 4096)));

	/* After init the init region is gone from the tree. */
	mod_tree_remove_init(&a->mod);
	a->mod.init_layout = {};
	EXPECT_EQ(__module_address(a->at(a->init, 100)), nullptr);
	EXPECT_EQ(__module_address(a->at(a->core, 100)), &a->mod);

	/* Unformed modules are not found. */
	b->mod.state = MODULE_STATE_UNFORMED;
	EXPECT_EQ(__module_address(b->at(b->core, 0)), nullptr);
	EXPECT_EQ(find_module("b"), nullptr);
	EXPECT_EQ(find_module_all("b", 1, true), &b->mod);
	b->mod.state = MODULE_STATE_LIVE;
	EXPECT_EQ(find_module("b"), &b->mod);
	EXPECT_EQ(find_module("ab"), nullptr);
	delete b;
	delete a;
}

TEST(ModuleTree, ManyModulesStayFindable)
{
	std::vector<FakeModule *> mods;
	for (int i = 0; i < 12; i++)
		mods.push_back(new FakeModule(("m" + std::to_string(i)).c_str(), i % 2));
	for (auto *m : mods)
		EXPECT_EQ(__module_address(m->at(m->core, 777)), &m->mod) << m->mod.name;
	for (size_t i = 0; i < mods.size(); i += 3) {
		delete mods[i];
		mods[i] = nullptr;
	}
	for (auto *m : mods)
		if (m)
			EXPECT_EQ(__module_address(m->at(m->core, 8000)), &m->mod) << m->mod.name;
	for (auto *m : mods)
		delete m;
}

TEST(ModuleTree, ExceptionTableOfTheModuleHoldingTheAddress)
{
	auto *a = new FakeModule("a");
	/* The table lives in the module, within reach of its entries. */
	auto *ex = (exception_table_entry *)(a->core + 8192);
	unsigned long insn[2] = { a->at(a->core, 16), a->at(a->core, 64) };
	for (int i = 0; i < 2; i++) {
		ex[i].insn = (int)(insn[i] - (unsigned long)&ex[i].insn);
		ex[i].fixup = (int)(a->at(a->core, 200) - (unsigned long)&ex[i].fixup);
		ex[i].handler = 0;
	}
	a->mod.extable = ex;
	a->mod.num_exentries = 2;
	EXPECT_EQ(search_module_extables(insn[1]), &ex[1]);
	EXPECT_EQ(search_module_extables(insn[0]), &ex[0]);
	EXPECT_EQ(search_module_extables(insn[0] + 1), nullptr);
	delete a;
	EXPECT_EQ(search_module_extables(insn[0]), nullptr);
}

TEST(ModuleTree, FlagsText)
{
	module m{};
	char buf[MODULE_FLAGS_BUF_SIZE];
	EXPECT_STREQ(module_flags(&m, buf), "");
	m.taints = 1UL << TAINT_OOT_MODULE | 1UL << TAINT_FORCED_MODULE | 1UL << TAINT_CRAP |
		   1UL << TAINT_UNSIGNED_MODULE | 1UL << TAINT_LIVEPATCH;
	m.state = MODULE_STATE_COMING;
	EXPECT_STREQ(module_flags(&m, buf), "(OFCEK+)");
	m.taints = 1UL << TAINT_UNSIGNED_MODULE | 1UL << TAINT_OOT_MODULE;
	m.state = MODULE_STATE_GOING;
	EXPECT_STREQ(module_flags(&m, buf), "(OE-)");
	m.taints = 0;
	EXPECT_STREQ(module_flags(&m, buf), "(-)");
}

TEST(ModuleTree, PrintModulesNamesEachFormedModule)
{
	auto *a = new FakeModule("alpha");
	auto *b = new FakeModule("kst_mod");
	b->mod.taints = 1UL << TAINT_UNSIGNED_MODULE;
	auto *c = new FakeModule("hidden");
	c->mod.state = MODULE_STATE_UNFORMED;
	runtime_log.clear();
	print_modules();
	EXPECT_NE(runtime_log.find("Modules linked in:"), std::string::npos);
	/* Newest first. */
	size_t k = runtime_log.find(" kst_mod(E)"), al = runtime_log.find(" alpha");
	EXPECT_NE(k, std::string::npos) << runtime_log;
	EXPECT_NE(al, std::string::npos) << runtime_log;
	EXPECT_LT(k, al);
	EXPECT_EQ(runtime_log.find("hidden"), std::string::npos);
	strcpy(last_unloaded_module, "gone");
	runtime_log.clear();
	print_modules();
	EXPECT_NE(runtime_log.find(" [last unloaded: gone]"), std::string::npos);
	last_unloaded_module[0] = 0;
	delete c;
	delete b;
	delete a;
}

TEST(ModuleRefs, GetPutAndTheBase)
{
	module m{};
	m.refcnt.set(1);
	EXPECT_TRUE(try_module_get(nullptr));
	EXPECT_TRUE(try_module_get(&m));
	__module_get(&m);
	EXPECT_EQ(module_refcount(&m), 2);
	module_put(&m);
	module_put(&m);
	EXPECT_EQ(module_refcount(&m), 0);

	/* Going away: no new references. */
	m.state = MODULE_STATE_GOING;
	EXPECT_FALSE(try_module_get(&m));
	m.state = MODULE_STATE_LIVE;
	/* The base removed by an unload: none either. */
	m.refcnt.set(0);
	EXPECT_FALSE(try_module_get(&m));

	/* Through a symbol: refused while the module is still coming. */
	m.refcnt.set(1);
	m.state = MODULE_STATE_COMING;
	EXPECT_EQ(strong_try_module_get(&m), -EBUSY);
	m.state = MODULE_STATE_GOING;
	EXPECT_EQ(strong_try_module_get(&m), -ENOENT);
	m.state = MODULE_STATE_LIVE;
	EXPECT_EQ(strong_try_module_get(&m), 0);
	EXPECT_EQ(strong_try_module_get(nullptr), 0);
	module_put(&m);
	m.refcnt.set(0);

	/* A put below zero warns and leaves the count alone. */
	int warns = host_warn_count;
	module_put(&m);
	EXPECT_EQ(m.refcnt.read(), 0);
	EXPECT_EQ(host_warn_count, warns + 1);
	module_put(nullptr);
}

/* The unload's removal of the base: only when nothing else is held, and
 * then no reference can be taken any more. */
TEST(ModuleRefs, ReleaseOfTheBase)
{
	module m{};
	m.refcnt.set(2); /* the base and one reference */
	EXPECT_EQ(try_release_module_ref(&m), 1);
	EXPECT_EQ(m.refcnt.read(), 2);
	module_put(&m);
	EXPECT_EQ(try_release_module_ref(&m), 0);
	EXPECT_EQ(m.refcnt.read(), 0);
	EXPECT_FALSE(try_module_get(&m));
}

TEST(ModuleRefs, UseLinksHoldOneReferenceEach)
{
	module user{}, owner{}, other{};
	for (module *m : { &user, &owner, &other }) {
		module_unload_init(m);
		module_put(m); /* init done */
	}
	EXPECT_EQ(ref_module(&user, nullptr), 0);
	EXPECT_EQ(ref_module(&user, &owner), 0);
	EXPECT_EQ(ref_module(&user, &owner), 0); /* once per pair */
	EXPECT_EQ(ref_module(&user, &other), 0);
	EXPECT_EQ(module_refcount(&owner), 1);
	EXPECT_EQ(module_refcount(&other), 1);
	EXPECT_FALSE(list_empty(&owner.source_list));

	/* An owner still initialising refuses; one going away is gone. */
	module coming{};
	module_unload_init(&coming);
	coming.state = MODULE_STATE_COMING;
	EXPECT_EQ(ref_module(&user, &coming), -EBUSY);
	coming.state = MODULE_STATE_GOING;
	EXPECT_EQ(ref_module(&user, &coming), -ENOENT);

	module_unload_free(&user);
	EXPECT_EQ(module_refcount(&owner), 0);
	EXPECT_EQ(module_refcount(&other), 0);
	EXPECT_TRUE(list_empty(&owner.source_list));
	EXPECT_TRUE(list_empty(&user.target_list));
}

/* A module's core table as the loader leaves it: type letters in
 * st_info, absolute addresses. */
struct SymModule : FakeModule {
	std::vector<Elf64_Sym> syms;
	std::string strs{ std::string(1, '\0') };
	mod_kallsyms tab{};

	SymModule(const char *name) : FakeModule(name, false)
	{
		syms.push_back(Elf64_Sym{});
		add("kst_func", 't', 0x10);
		add("kst_func_alias", 't', 0x10);
		add(".Llocal", 't', 0x18);
		add("kst_other", 't', 0x40);
		add("printk", 'U', 0, SHN_UNDEF);
		add("kst_val", 'd', 8192 + 8);
		tab.symtab = syms.data();
		tab.num_symtab = (unsigned)syms.size();
		tab.strtab = strs.data();
		mod.kallsyms = &tab;
	}
	void add(const char *n, char type, unsigned long off, uint16_t shndx = 1)
	{
		Elf64_Sym s{};
		s.st_name = (uint32_t)strs.size();
		strs += n;
		strs += '\0';
		s.st_info = (unsigned char)type;
		s.st_shndx = shndx;
		s.st_value = shndx ? (unsigned long)core + off : 0;
		syms.push_back(s);
	}
};

TEST(ModuleSymbols, AddressToNameSizeAndOffset)
{
	auto *m = new SymModule("kst_mod");
	char name[KSYM_NAME_LEN], *modname = nullptr;
	unsigned long size = 0, offset = 99;
	unsigned long base = (unsigned long)m->core;

	/* A symbol's start: offset 0 and its first alias. */
	ASSERT_NE(module_address_lookup(base + 0x10, &size, &offset, &modname, name), nullptr);
	EXPECT_STREQ(name, "kst_func");
	EXPECT_EQ(offset, 0u);
	EXPECT_EQ(size, 0x30u); /* up to kst_other; the local label does not count */
	EXPECT_STREQ(modname, "kst_mod");
	/* A return address just past a function: an offset equal to its size. */
	ASSERT_NE(module_address_lookup(base + 0x40 - 1 + 1 - 1, &size, &offset, &modname, name), nullptr);
	EXPECT_STREQ(name, "kst_func");
	EXPECT_EQ(offset, 0x2fu);
	/* The last function ends with the code range. */
	ASSERT_NE(module_address_lookup(base + 0x50, &size, &offset, &modname, name), nullptr);
	EXPECT_STREQ(name, "kst_other");
	EXPECT_EQ(size, 4096u - 0x40);
	/* Before the first symbol: nothing. */
	EXPECT_EQ(module_address_lookup(base + 4, &size, &offset, &modname, name), nullptr);

	char mn[MODULE_NAME_LEN];
	EXPECT_EQ(lookup_module_symbol_attrs(base + 0x44, &size, &offset, mn, name), 0);
	EXPECT_STREQ(name, "kst_other");
	EXPECT_STREQ(mn, "kst_mod");
	EXPECT_EQ(lookup_module_symbol_name(base + 3 * 4096 + 1, name), -ERANGE);
	delete m;
}

TEST(ModuleSymbols, ByNameAndEnumeration)
{
	auto *a = new SymModule("kst_mod");
	auto *b = new SymModule("other");
	unsigned long abase = (unsigned long)a->core, bbase = (unsigned long)b->core;

	/* Newest first, unless a module is named; undefined symbols never. */
	EXPECT_EQ(module_kallsyms_lookup_name("kst_other"), bbase + 0x40);
	EXPECT_EQ(module_kallsyms_lookup_name("kst_mod:kst_other"), abase + 0x40);
	EXPECT_EQ(module_kallsyms_lookup_name("kst_mod:printk"), 0u);
	EXPECT_EQ(module_kallsyms_lookup_name("nosuch:kst_other"), 0u);

	/* Numbered across modules in list order, symbol 0 included; the
	 * exported one is marked. */
	host_export_owner = &a->mod;
	host_export.value = abase + 0x10;
	unsigned long value;
	char type, name[KSYM_NAME_LEN], mn[MODULE_NAME_LEN];
	int exported;
	unsigned n = (unsigned)a->syms.size();
	ASSERT_EQ(module_get_kallsym(n + 1, &value, &type, name, mn, &exported), 0);
	EXPECT_STREQ(name, "kst_func");
	EXPECT_STREQ(mn, "kst_mod");
	EXPECT_EQ(type, 't');
	EXPECT_TRUE(exported);
	ASSERT_EQ(module_get_kallsym(1, &value, &type, name, mn, &exported), 0);
	EXPECT_STREQ(mn, "other");
	EXPECT_FALSE(exported);
	EXPECT_EQ(module_get_kallsym(2 * n, &value, &type, name, mn, &exported), -ERANGE);
	host_export_owner = nullptr;

	int count = 0;
	module_kallsyms_on_each_symbol([](void *d, const char *, module *, unsigned long) {
		return ++*(int *)d == 3 ? 7 : 0;
	}, &count);
	EXPECT_EQ(count, 3);
	delete b;
	delete a;
}

TEST(ModuleSymbols, LoaderKeepsTypedCoreCopy)
{
	std::vector<uint8_t> file = modtest::kst_like().build();
	load_info info{};
	info.hdr = (Elf64_Ehdr *)file.data();
	info.len = file.size();
	ASSERT_EQ(elf_header_check(&info), 0);
	module *tmp = setup_load_info(&info, 0);
	ASSERT_FALSE(IS_ERR(tmp));
	info.sechdrs[info.index.pcpu].sh_flags &= ~(u64)SHF_ALLOC;
	layout_sections(tmp, &info);
	layout_symtab(tmp, &info);
	ASSERT_EQ(move_module(tmp, &info), 0);
	module *mod = (module *)info.sechdrs[info.index.mod].sh_addr;
	add_kallsyms(mod, &info);

	/* While init runs: the whole table, in the init region. */
	EXPECT_EQ((unsigned long)mod->kallsyms - (unsigned long)mod->init_layout.base,
		  info.mod_kallsyms_init_off);
	EXPECT_EQ(mod->kallsyms->num_symtab, 8u);
	/* Afterwards: symbol 0 and the named symbols of what stays. */
	const mod_kallsyms &c = mod->core_kallsyms;
	ASSERT_EQ(c.num_symtab, 5u);
	std::string got;
	for (unsigned i = 1; i < c.num_symtab; i++)
		got += std::string(c.strtab + c.symtab[i].st_name) + ":" + (char)c.symtab[i].st_info + " ";
	EXPECT_EQ(got, "kst_func:t kst_flag:d kst_val:d kst_pcpu:a ");
	EXPECT_GE((unsigned long)c.symtab, (unsigned long)mod->core_layout.base);
	EXPECT_LT((unsigned long)c.strtab, (unsigned long)mod->core_layout.base + mod->core_layout.size);
	/* The undefined import keeps its letter in the full table. */
	EXPECT_EQ(mod->kallsyms->symtab[7].st_info, 'U');
	module_memfree(mod->init_layout.base);
	module_memfree(mod->core_layout.base);
}

} // namespace
