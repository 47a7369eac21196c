/* Loaded modules found by address and by name, their exception tables,
 * the flags text of crash reports, and the reference count. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../kernel/module/internal.h"

#include <kovra/extable.h>
#include <kovra/rculist.h>
#include <kovra/taint.h>
#include <kovra/errno.h>

namespace kovra {
extern std::string runtime_log;
extern int host_warn_count;
}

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
		mod.refcnt.counter = 1;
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
	m.refcnt.counter = 1;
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
	m.refcnt.counter = 0;
	EXPECT_FALSE(try_module_get(&m));

	/* Through a symbol: refused while the module is still coming. */
	m.refcnt.counter = 1;
	m.state = MODULE_STATE_COMING;
	EXPECT_EQ(strong_try_module_get(&m), -EBUSY);
	m.state = MODULE_STATE_GOING;
	EXPECT_EQ(strong_try_module_get(&m), -ENOENT);
	m.state = MODULE_STATE_LIVE;
	EXPECT_EQ(strong_try_module_get(&m), 0);
	EXPECT_EQ(strong_try_module_get(nullptr), 0);
	module_put(&m);
	m.refcnt.counter = 0;

	/* A put below zero warns and leaves the count alone. */
	int warns = host_warn_count;
	module_put(&m);
	EXPECT_EQ(m.refcnt.counter, 0);
	EXPECT_EQ(host_warn_count, warns + 1);
	module_put(nullptr);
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

} // namespace
