/* Host stand-ins for the services that the "%p" extensions call: a
 * one-symbol table, switchable capability and credentials, fixture clocks
 * and flag-name tables.  Hosts linking lib/vsprintf_pointer.cpp also need
 * lib/string_helpers.cpp and a get_current() (strfmt_current.cpp). */
#include <kovra/kallsyms.h>
#include <kovra/sprintf.h>
#include <kovra/capability.h>
#include <kovra/cred.h>
#include <kovra/clk.h>
#include <kovra/mmdebug.h>
#include <kovra/gfp.h>

/* The fixture clock record; tests declare the same layout.  Each read of
 * the rate advances it by step. */
struct clk {
	const char *name;
	unsigned long rate;
	unsigned long step;
};

namespace kovra {

/* One symbol, "host_fn", at [0x1000, 0x1100). */
static bool host_sym_lookup(unsigned long addr, unsigned long *off)
{
	if (addr < 0x1000 || addr >= 0x1100)
		return false;
	*off = addr - 0x1000;
	return true;
}

int sprint_symbol(char *buffer, unsigned long address)
{
	unsigned long off;
	if (!host_sym_lookup(address, &off))
		return sprintf(buffer, "0x%lx", address);
	return sprintf(buffer, "host_fn+%#lx/%#lx", off, 0x100UL);
}

int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	unsigned long off;
	if (!host_sym_lookup(address, &off))
		return sprintf(buffer, "0x%lx", address);
	return sprintf(buffer, "host_fn");
}

int sprint_backtrace(char *buffer, unsigned long address)
{
	unsigned long off;
	if (!host_sym_lookup(address - 1, &off))
		return sprintf(buffer, "0x%lx", address);
	return sprintf(buffer, "host_fn+%#lx/%#lx", off + 1, 0x100UL);
}

bool strfmt_has_syslog;
struct cred strfmt_cred;

bool has_capability_noaudit(struct task_struct *t, int cap)
{
	return cap == CAP_SYSLOG && strfmt_has_syslog;
}

const struct cred *current_cred(void)
{
	return &strfmt_cred;
}

const char *__clk_get_name(const struct clk *clk)
{
	return clk ? clk->name : nullptr;
}

unsigned long clk_get_rate(struct clk *clk)
{
	if (!clk)
		return 0;
	unsigned long r = clk->rate;
	clk->rate += clk->step;
	return r;
}

/* Weak, so that a test linking the real tables gets those. */
extern const struct trace_print_flags pageflag_names[] __attribute__((weak)) = {
	{ 0x1, "locked" }, { 0x2, "error" }, { 0x4, "referenced" }, { 0x8, "uptodate" },
	{ 0x10, "dirty" }, { 0x20, "lru" }, { 0x400000, "hwpoison" }, { 0, nullptr },
};

/* A two-bit entry first: it only matches when both bits are set. */
extern const struct trace_print_flags vmaflag_names[] __attribute__((weak)) = {
	{ 0x3, "readwrite" }, { 0x1, "read" }, { 0x2, "write" }, { 0x4, "exec" }, { 0, nullptr },
};

extern const struct trace_print_flags gfpflag_names[] __attribute__((weak)) = {
	{ GFP_KERNEL, "GFP_KERNEL" }, { __GFP_ZERO, "__GFP_ZERO" }, { 0, nullptr },
};

} // namespace kovra
