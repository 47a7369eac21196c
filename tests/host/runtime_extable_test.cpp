/* Exception-table lookups across the image's table and module tables, the
 * boot-time sort, and the kernel text and data ranges. */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <kovra/kernel.h>
#include <kovra/extable.h>
#include <kovra/printk.h>
#include <kovra/start.h>
#include <asm/sections.h>

namespace kovra {
extern std::string runtime_log;
extern char host_text[4096], host_inittext[1024], host_data[1024];
extern struct exception_table_entry host_ex_table[6];

/* Fake modules: each a sorted table and a code range; searched in list
 * order, as the module code does. */
struct fake_module {
	const struct exception_table_entry *table;
	unsigned int num;
	unsigned long text_start, text_end;
};
std::vector<fake_module> fake_modules;
unsigned long fake_trampoline;

const struct exception_table_entry *search_module_extables(unsigned long addr)
{
	for (const auto &m : fake_modules) {
		if (!m.num)
			continue;
		const struct exception_table_entry *e = search_extable(m.table, m.table + m.num - 1, addr);
		if (e)
			return e;
	}
	return nullptr;
}

bool is_module_text_address(unsigned long addr)
{
	for (const auto &m : fake_modules)
		if (addr >= m.text_start && addr < m.text_end)
			return true;
	return false;
}

int is_ftrace_trampoline(unsigned long addr)
{
	return fake_trampoline && addr == fake_trampoline;
}
} // namespace kovra

using namespace kovra;

namespace {

void set_entry(struct exception_table_entry *e, unsigned long insn, unsigned long fixup)
{
	e->insn = (int)(insn - (unsigned long)&e->insn);
	e->fixup = (int)(fixup - (unsigned long)&e->fixup);
	e->handler = (int)((unsigned long)&host_text[0] - (unsigned long)&e->handler);
}

unsigned long text(int off) { return (unsigned long)&host_text[off]; }

class Extable : public ::testing::Test {
protected:
	void SetUp() override
	{
		runtime_log.clear();
		fake_modules.clear();
		fake_trampoline = 0;
		saved_state = system_state;
		/* Unsorted, as the build leaves it. */
		static const int insns[6] = { 400, 100, 3000, 20, 2500, 900 };
		for (int i = 0; i < 6; i++)
			set_entry(&host_ex_table[i], text(insns[i]), text(insns[i] + 1));
		main_extable_sort_needed = 1;
	}
	void TearDown() override { system_state = saved_state; }
	enum system_states saved_state;
};

TEST_F(Extable, BootSortsTheImageTableOnceAndSearchFindsEveryEntry)
{
	sort_main_extable();
	EXPECT_NE(runtime_log.find(KERN_NOTICE "Sorting __ex_table...\n"), std::string::npos);
	for (int i = 1; i < 6; i++)
		EXPECT_LT(ex_to_insn(&host_ex_table[i - 1]), ex_to_insn(&host_ex_table[i]));

	static const int insns[6] = { 400, 100, 3000, 20, 2500, 900 };
	for (int off : insns) {
		const struct exception_table_entry *e = search_exception_tables(text(off));
		ASSERT_NE(e, nullptr) << off;
		EXPECT_EQ(ex_to_insn(e), text(off));
		/* Targets moved with their entries. */
		EXPECT_EQ(ex_fixup_addr(e), text(off + 1));
		EXPECT_EQ(ex_handler_addr(e), text(0));
	}
	EXPECT_EQ(search_exception_tables(text(101)), nullptr);
	EXPECT_EQ(search_exception_tables(text(0)), nullptr);

	/* Nothing to do when the build sorted it already. */
	runtime_log.clear();
	main_extable_sort_needed = 0;
	sort_main_extable();
	EXPECT_TRUE(runtime_log.empty());
}

TEST_F(Extable, ModulesAreSearchedAfterTheImageInListOrder)
{
	sort_main_extable();
	/* Close to the text: displacements are 32 bits. */
	static struct exception_table_entry mod_a[2], mod_b[3];
	/* Both modules have an entry for text(2000); the first one wins. */
	set_entry(&mod_a[0], text(1500), text(1600));
	set_entry(&mod_a[1], text(2000), text(2100));
	/* An entry for an address the image also covers. */
	set_entry(&mod_b[0], text(900), text(901));
	set_entry(&mod_b[1], text(2000), text(2200));
	set_entry(&mod_b[2], text(3500), text(3501));
	fake_modules.push_back({ nullptr, 0, 0, 0 }); /* no table */
	fake_modules.push_back({ mod_a, 2, 0, 0 });
	fake_modules.push_back({ mod_b, 3, 0, 0 });

	const struct exception_table_entry *e = search_exception_tables(text(2000));
	ASSERT_EQ(e, &mod_a[1]);
	EXPECT_EQ(ex_fixup_addr(e), text(2100));
	EXPECT_EQ(search_exception_tables(text(3500)), &mod_b[2]);
	/* The image's own entry comes first. */
	e = search_exception_tables(text(900));
	EXPECT_GE(e, &host_ex_table[0]);
	EXPECT_LT(e, &host_ex_table[6]);
	EXPECT_EQ(search_exception_tables(text(3600)), nullptr);
}

TEST_F(Extable, InitCodeIsCoreTextOnlyDuringBoot)
{
	unsigned long init = (unsigned long)&host_inittext[10];

	system_state = SYSTEM_BOOTING;
	EXPECT_TRUE(core_kernel_text(init));
	EXPECT_TRUE(kernel_text_address(init));
	EXPECT_TRUE(__kernel_text_address(init));
	EXPECT_TRUE(func_ptr_is_kernel_text((void *)init));

	system_state = SYSTEM_RUNNING;
	EXPECT_FALSE(core_kernel_text(init));
	EXPECT_FALSE(kernel_text_address(init));
	EXPECT_FALSE(func_ptr_is_kernel_text((void *)init));
	/* Saved traces may still name it. */
	EXPECT_TRUE(__kernel_text_address(init));
}

TEST_F(Extable, TextAndDataRangesExcludeTheirEnds)
{
	system_state = SYSTEM_RUNNING;
	EXPECT_TRUE(core_kernel_text((unsigned long)_stext));
	EXPECT_TRUE(core_kernel_text((unsigned long)_etext - 1));
	EXPECT_FALSE(core_kernel_text((unsigned long)_etext));
	EXPECT_FALSE(core_kernel_text((unsigned long)_stext - 1));
	EXPECT_TRUE(core_kernel_data((unsigned long)_sdata));
	EXPECT_TRUE(core_kernel_data((unsigned long)_edata - 1));
	EXPECT_FALSE(core_kernel_data((unsigned long)_edata));
	EXPECT_FALSE(core_kernel_data((unsigned long)_sdata - 1));
	EXPECT_FALSE(core_kernel_data((unsigned long)_stext));
	EXPECT_FALSE(core_kernel_text((unsigned long)_sdata));
	EXPECT_FALSE(kernel_text_address((unsigned long)&host_data[10]));
}

TEST_F(Extable, ModuleCodeAndTrampolinesAreKernelText)
{
	static char module_code[64];
	unsigned long m = (unsigned long)module_code;

	system_state = SYSTEM_RUNNING;
	EXPECT_FALSE(kernel_text_address(m + 8));
	fake_modules.push_back({ nullptr, 0, m, m + 64 });
	EXPECT_TRUE(kernel_text_address(m + 8));
	EXPECT_TRUE(__kernel_text_address(m + 8));
	EXPECT_TRUE(func_ptr_is_kernel_text((void *)(m + 8)));
	EXPECT_FALSE(core_kernel_text(m + 8));
	EXPECT_FALSE(kernel_text_address(m + 64));

	fake_trampoline = m + 200;
	EXPECT_TRUE(kernel_text_address(m + 200));
	/* A trampoline is no function's code. */
	EXPECT_FALSE(func_ptr_is_kernel_text((void *)(m + 200)));
}

} // namespace
