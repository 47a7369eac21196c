// Exception-table entries as the fault path reads them: the relative
// encoding of the three fields and the choice of fix-up handler.
#include <gtest/gtest.h>
#include <kovra/kernel.h>
#include <asm/extable.h>
#include <asm/processor.h>
#include <asm/ptrace.h>

namespace kovra {
extern const struct exception_table_entry *entry_test_table;
extern unsigned int entry_test_table_len;
extern int entry_test_printk_calls;
extern int entry_test_stack_dumps;
}
using namespace kovra;

namespace {

// Entries point into this block: instruction i at code[2 * i], its
// fix-up at code[2 * i + 1].
char code[64];
exception_table_entry table[4];

void set_entry(exception_table_entry *e, unsigned long insn, unsigned long fixup, ex_handler_t h)
{
	e->insn = (int)(insn - (unsigned long)&e->insn);
	e->fixup = (int)(fixup - (unsigned long)&e->fixup);
	e->handler = (int)((unsigned long)h - (unsigned long)&e->handler);
}

class ExtableTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ex_handler_t handlers[4] = { ex_handler_default, ex_handler_fault, ex_handler_ext,
					     ex_handler_rdmsr_unsafe };
		for (int i = 0; i < 4; i++)
			set_entry(&table[i], insn(i), fixup(i), handlers[i]);
		entry_test_table = table;
		entry_test_table_len = 4;
		task_thread(nullptr)->uaccess_err = 0;
	}
	void TearDown() override { entry_test_table_len = 0; }
	static unsigned long insn(int i) { return (unsigned long)&code[2 * i]; }
	static unsigned long fixup(int i) { return (unsigned long)&code[2 * i + 1]; }
};

TEST_F(ExtableTest, FieldsAreRelativeToThemselves)
{
	EXPECT_EQ(ex_to_insn(&table[2]), insn(2));
	EXPECT_EQ(ex_fixup_addr(&table[2]), fixup(2));
	EXPECT_EQ(ex_fixup_handler(&table[2]), ex_handler_ext);
	// Moving an entry by a plain copy breaks it: the distances change.
	exception_table_entry copy = table[2];
	EXPECT_NE(ex_to_insn(&copy), insn(2));
}

TEST_F(ExtableTest, NoEntryIsNotFixedUp)
{
	pt_regs regs = {};
	regs.ip = (unsigned long)&code[40];
	regs.ax = 7;
	EXPECT_EQ(fixup_exception(&regs, 14), 0);
	EXPECT_EQ(regs.ip, (unsigned long)&code[40]);
	EXPECT_EQ(regs.ax, 7u);
	// The fix-up address of an entry is no instruction of its own.
	regs.ip = fixup(0);
	EXPECT_EQ(fixup_exception(&regs, 14), 0);
}

TEST_F(ExtableTest, HandlerChosenByEntry)
{
	struct {
		int entry;
		int trapnr;
		unsigned long ax_after;
		unsigned uaccess_err;
	} cases[] = {
		{ 0, 14, 0x55, 0 },  // default: only ip moves
		{ 1, 13, 13, 0 },    // fault: the trap number in ax
		{ 1, 14, 14, 0 },
		{ 2, 14, 0x55, 1 },  // ext: the thread's flag
		{ 3, 13, 0, 0 },     // unchecked RDMSR: reads as 0
	};
	for (const auto &c : cases) {
		pt_regs regs = {};
		task_thread(nullptr)->uaccess_err = 0;
		regs.ip = insn(c.entry);
		regs.ax = 0x55;
		regs.dx = 0x66;
		EXPECT_EQ(fixup_exception(&regs, c.trapnr), 1) << "entry " << c.entry;
		EXPECT_EQ(regs.ip, fixup(c.entry)) << "entry " << c.entry;
		EXPECT_EQ(regs.ax, c.ax_after) << "entry " << c.entry;
		EXPECT_EQ(task_thread(nullptr)->uaccess_err, c.uaccess_err) << "entry " << c.entry;
		if (c.entry == 3)
			EXPECT_EQ(regs.dx, 0u);
		else
			EXPECT_EQ(regs.dx, 0x66u);
	}
}

TEST_F(ExtableTest, MsrWarningOnlyOnce)
{
	int calls = entry_test_printk_calls, dumps = entry_test_stack_dumps;
	for (int i = 0; i < 3; i++) {
		pt_regs regs = {};
		regs.ip = insn(3);
		EXPECT_TRUE(fixup_exception(&regs, 13));
	}
	// The warning may have been used up by an earlier test: at most one.
	EXPECT_LE(entry_test_printk_calls - calls, 1);
	EXPECT_LE(entry_test_stack_dumps - dumps, 1);
	EXPECT_EQ(entry_test_printk_calls - calls, entry_test_stack_dumps - dumps);
}

TEST_F(ExtableTest, FaultHandlerQuery)
{
	EXPECT_TRUE(ex_has_fault_handler(insn(1)));
	EXPECT_FALSE(ex_has_fault_handler(insn(0)));
	EXPECT_FALSE(ex_has_fault_handler((unsigned long)&code[50]));
}

} // namespace
