/* Reading the compressed symbol table: addresses, names and the search by
 * address.  Knows nothing of the image's layout, so that it also runs on
 * a small table outside the kernel. */
#include <kovra/kallsyms.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

unsigned long kallsyms_sym_address(unsigned long idx)
{
	s32 v = kallsyms_offsets[idx];

	if (v >= 0)
		return (unsigned long)v;
	return kallsyms_relative_base - 1 - v;
}

unsigned int get_symbol_offset(unsigned long pos)
{
	const u8 *name = &kallsyms_names[kallsyms_markers[pos >> 8]];

	/* Each record is its length byte and that many token indices. */
	for (unsigned long i = 0; i < (pos & 0xff); i++)
		name += *name + 1;
	return (unsigned int)(name - kallsyms_names);
}

unsigned int kallsyms_expand_symbol(unsigned int off, char *result, size_t maxlen)
{
	const u8 *data = &kallsyms_names[off];
	unsigned int len = *data++;
	bool skipped_type = false;

	off += len + 1;
	while (len--) {
		const char *tok = (const char *)&kallsyms_token_table[kallsyms_token_index[*data++]];
		for (; *tok; tok++) {
			if (!skipped_type) {
				skipped_type = true;
				continue;
			}
			if (maxlen <= 1)
				goto done;
			*result++ = *tok;
			maxlen--;
		}
	}
done:
	if (maxlen)
		*result = '\0';
	return off;
}

char kallsyms_get_symbol_type(unsigned int off)
{
	return (char)kallsyms_token_table[kallsyms_token_index[kallsyms_names[off + 1]]];
}

unsigned long kallsyms_symbol_pos(unsigned long addr, unsigned long limit,
				  unsigned long *symbolsize, unsigned long *offset)
{
	unsigned long low = 0, high = kallsyms_num_syms, start, end = limit;

	while (high - low > 1) {
		unsigned long mid = low + (high - low) / 2;
		if (kallsyms_sym_address(mid) <= addr)
			low = mid;
		else
			high = mid;
	}
	start = kallsyms_sym_address(low);
	while (low && kallsyms_sym_address(low - 1) == start)
		low--;
	for (unsigned long i = low + 1; i < kallsyms_num_syms; i++) {
		if (kallsyms_sym_address(i) > start) {
			end = kallsyms_sym_address(i);
			break;
		}
	}
	if (symbolsize)
		*symbolsize = end - start;
	if (offset)
		*offset = addr - start;
	return low;
}

unsigned long kallsyms_table_lookup_name(const char *name)
{
	char namebuf[KSYM_NAME_LEN];
	unsigned int off = 0;

	for (unsigned long i = 0; i < kallsyms_num_syms; i++) {
		off = kallsyms_expand_symbol(off, namebuf, sizeof(namebuf));
		if (!strcmp(namebuf, name))
			return kallsyms_sym_address(i);
	}
	return 0;
}

KOVRA_END_DECLS
