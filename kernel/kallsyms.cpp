/* The kernel's symbol table: lookups that cover the image and the loaded
 * modules, the symbol text of "%pS" and friends, and /proc/kallsyms. */
#include <kovra/kallsyms.h>
#include <kovra/module.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/printk.h>
#include <kovra/ctype.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/fs.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>
#include <kovra/export.h>
#include <asm/sections.h>
#include <asm/vsyscall.h>

KOVRA_BEGIN_DECLS

static bool is_ksym_addr(unsigned long addr)
{
	if (addr >= (unsigned long)_stext && addr <= (unsigned long)_end)
		return kallsyms_num_syms != 0;
	return in_gate_area_no_mm(addr);
}

/* The last symbol of the start-up code ends with it, any other last symbol
 * with the image. */
static unsigned long get_symbol_pos(unsigned long addr, unsigned long *symbolsize,
				    unsigned long *offset)
{
	unsigned long limit = (unsigned long)_end;

	if (addr >= (unsigned long)_sinittext && addr < (unsigned long)_einittext)
		limit = (unsigned long)_einittext;
	return kallsyms_symbol_pos(addr, limit, symbolsize, offset);
}

int kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize,
				unsigned long *offset)
{
	char namebuf[KSYM_NAME_LEN];

	if (is_ksym_addr(addr)) {
		get_symbol_pos(addr, symbolsize, offset);
		return 1;
	}
	return !!module_address_lookup(addr, symbolsize, offset, nullptr, namebuf);
}

const char *kallsyms_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
			    char **modname, char *namebuf)
{
	namebuf[KSYM_NAME_LEN - 1] = '\0';
	namebuf[0] = '\0';
	if (is_ksym_addr(addr)) {
		unsigned long pos = get_symbol_pos(addr, symbolsize, offset);
		kallsyms_expand_symbol(get_symbol_offset(pos), namebuf, KSYM_NAME_LEN);
		if (modname)
			*modname = nullptr;
		return namebuf;
	}
	return module_address_lookup(addr, symbolsize, offset, modname, namebuf);
}

unsigned long kallsyms_lookup_name(const char *name)
{
	unsigned long addr = kallsyms_table_lookup_name(name);

	return addr ? addr : module_kallsyms_lookup_name(name);
}
EXPORT_SYMBOL_GPL(kallsyms_lookup_name);

int kallsyms_on_each_symbol(kallsyms_fn fn, void *data)
{
	char namebuf[KSYM_NAME_LEN];
	unsigned int off = 0;

	for (unsigned long i = 0; i < kallsyms_num_syms; i++) {
		off = kallsyms_expand_symbol(off, namebuf, sizeof(namebuf));
		int ret = fn(data, namebuf, nullptr, kallsyms_sym_address(i));
		if (ret)
			return ret;
	}
	return module_kallsyms_on_each_symbol(fn, data);
}
EXPORT_SYMBOL_GPL(kallsyms_on_each_symbol);

int lookup_symbol_name(unsigned long addr, char *symname)
{
	symname[0] = '\0';
	symname[KSYM_NAME_LEN - 1] = '\0';
	if (is_ksym_addr(addr)) {
		unsigned long pos = get_symbol_pos(addr, nullptr, nullptr);
		kallsyms_expand_symbol(get_symbol_offset(pos), symname, KSYM_NAME_LEN);
		return 0;
	}
	return lookup_module_symbol_name(addr, symname);
}

int lookup_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset,
			char *modname, char *name)
{
	name[0] = '\0';
	name[KSYM_NAME_LEN - 1] = '\0';
	if (is_ksym_addr(addr)) {
		unsigned long pos = get_symbol_pos(addr, size, offset);
		kallsyms_expand_symbol(get_symbol_offset(pos), name, KSYM_NAME_LEN);
		modname[0] = '\0';
		return 0;
	}
	return lookup_module_symbol_attrs(addr, size, offset, modname, name);
}

/* symbol_offset shifts the lookup (-1 for return addresses, which may lie
 * just past the calling function) without changing the printed offset. */
static int __sprint_symbol(char *buffer, unsigned long address, int symbol_offset, bool add_offset)
{
	char *modname;
	const char *name;
	unsigned long offset, size;
	int len;

	address += symbol_offset;
	name = kallsyms_lookup(address, &size, &offset, &modname, buffer);
	if (!name)
		return sprintf(buffer, "0x%lx", address - symbol_offset);
	if (name != buffer)
		strcpy(buffer, name);
	len = (int)strlen(buffer);
	offset -= symbol_offset;
	if (add_offset)
		len += sprintf(buffer + len, "+%#lx/%#lx", offset, size);
	if (modname)
		len += sprintf(buffer + len, " [%s]", modname);
	return len;
}

int sprint_symbol(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, 0, true);
}
EXPORT_SYMBOL_GPL(sprint_symbol);

int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, 0, false);
}
EXPORT_SYMBOL_GPL(sprint_symbol_no_offset);

int sprint_backtrace(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, -1, true);
}

void __print_symbol(const char *fmt, unsigned long address)
{
	char buffer[KSYM_SYMBOL_LEN];

	sprint_symbol(buffer, address);
	printk(fmt, buffer);
}
EXPORT_SYMBOL(__print_symbol);

/* One reader of /proc/kallsyms: positions below kallsyms_num_syms are the
 * image's symbols, read in order; the rest are the modules'. */
struct kallsym_iter {
	loff_t pos;
	unsigned long value;
	unsigned int nameoff;
	char type;
	char name[KSYM_NAME_LEN];
	char module_name[MODULE_NAME_LEN];
	int exported;
};

static bool get_ksymbol_mod(struct kallsym_iter *iter)
{
	return module_get_kallsym((unsigned int)(iter->pos - kallsyms_num_syms), &iter->value,
				  &iter->type, iter->name, iter->module_name, &iter->exported) >= 0;
}

static void get_ksymbol_core(struct kallsym_iter *iter)
{
	unsigned int off = iter->nameoff;

	iter->module_name[0] = '\0';
	iter->value = kallsyms_sym_address((unsigned long)iter->pos);
	iter->type = kallsyms_get_symbol_type(off);
	iter->nameoff = kallsyms_expand_symbol(off, iter->name, KSYM_NAME_LEN);
}

static void reset_iter(struct kallsym_iter *iter, loff_t new_pos)
{
	iter->name[0] = '\0';
	iter->nameoff = (unsigned long)new_pos < kallsyms_num_syms ?
				get_symbol_offset((unsigned long)new_pos) : 0;
	iter->pos = new_pos;
}

/* Positions the iterator at pos: false past the last symbol. */
static bool update_iter(struct kallsym_iter *iter, loff_t pos)
{
	if ((unsigned long)pos >= kallsyms_num_syms) {
		iter->pos = pos;
		return get_ksymbol_mod(iter);
	}
	if (pos != iter->pos)
		reset_iter(iter, pos);
	get_ksymbol_core(iter);
	iter->pos++;
	return true;
}

static void *s_start(struct seq_file *m, loff_t *pos)
{
	if (!update_iter((struct kallsym_iter *)m->private_, *pos))
		return nullptr;
	return m->private_;
}

static void *s_next(struct seq_file *m, void *p, loff_t *pos)
{
	(*pos)++;
	if (!update_iter((struct kallsym_iter *)m->private_, *pos))
		return nullptr;
	return p;
}

static void s_stop(struct seq_file *m, void *p) {}

static int s_show(struct seq_file *m, void *p)
{
	struct kallsym_iter *iter = (struct kallsym_iter *)m->private_;

	if (!iter->name[0])
		return 0;
	if (iter->module_name[0]) {
		char type = iter->exported ? (char)__toupper(iter->type) : (char)__tolower(iter->type);
		seq_printf(m, "%pK %c %s\t[%s]\n", (void *)iter->value, type, iter->name,
			   iter->module_name);
	} else {
		seq_printf(m, "%pK %c %s\n", (void *)iter->value, iter->type, iter->name);
	}
	return 0;
}

static const struct seq_operations kallsyms_op = {
	.start = s_start,
	.stop = s_stop,
	.next = s_next,
	.show = s_show,
};

static int kallsyms_open(struct inode *inode, struct file *file)
{
	struct kallsym_iter *iter;

	iter = (struct kallsym_iter *)__seq_open_private(file, &kallsyms_op, sizeof(*iter));
	if (!iter)
		return -ENOMEM;
	reset_iter(iter, 0);
	return 0;
}

static const struct file_operations kallsyms_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = kallsyms_open,
	.release = seq_release_private,
};

static int __init kallsyms_init(void)
{
	proc_create("kallsyms", 0444, nullptr, &kallsyms_operations);
	return 0;
}
device_initcall(kallsyms_init);

KOVRA_END_DECLS
