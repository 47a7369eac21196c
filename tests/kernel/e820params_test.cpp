/* Self-tests on the real image: the parameter table the linker gathered and
 * the parser over it, and the firmware memory map as start-up left it in
 * the map itself, in memblock and in the resource tree. */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/init.h>
#include <kovra/ioport.h>
#include <kovra/kselftest.h>
#include <kovra/memblock.h>
#include <kovra/moduleparam.h>
#include <kovra/string.h>
#include <asm/e820.h>
#include <asm/page.h>
#include <asm/sections.h>
#include <asm/setup.h>

KOVRA_BEGIN_DECLS

KSELFTEST(params_table_gathered)
{
	const struct kernel_param *found = nullptr;

	KT_EXPECT_EQ(((char *)__stop___param - (char *)__start___param) % sizeof(struct kernel_param), 0);
	for (const struct kernel_param *p = __start___param; p < __stop___param; p++)
		if (!strcmp(p->name, "initcall_debug"))
			found = p;
	KT_EXPECT(found != nullptr);
	if (found) {
		KT_EXPECT(found->ops == &param_ops_bool);
		KT_EXPECT(found->arg == &initcall_debug);
		KT_EXPECT_EQ(found->level, -1);
		KT_EXPECT_EQ(found->perm, 0644);
	}
}

KSELFTEST(params_parse_on_image)
{
	static int n;
	static bool b;
	static char *s;
	const struct kernel_param params[] = {
		{ "kt.n", nullptr, &param_ops_int, 0, -1, 0, { &n } },
		{ "kt_b", nullptr, &param_ops_bool, 0, -1, 0, { &b } },
		{ "kt.s", nullptr, &param_ops_charp, 0, -1, 0, { &s } },
		{ "kt.late", nullptr, &param_ops_int, 0, 7, 0, { &n } },
	};
	char line[] = " kt.n=0x10 kt-b kt.s=\"x y\" kt.late=5 -- rest of it";
	char *rest = parse_args("selftest", line, params, ARRAY_SIZE(params), -1, -1, nullptr,
				nullptr);

	KT_EXPECT(!IS_ERR_OR_NULL(rest) && !strcmp(rest, "rest of it"));
	KT_EXPECT_EQ(n, 16);
	KT_EXPECT(b);
	KT_EXPECT(s && !strcmp(s, "x y"));
	destroy_params(params, ARRAY_SIZE(params));
}

KSELFTEST(e820_map_sorted_and_holding_the_image)
{
	KT_EXPECT(e820->nr_map >= 2);
	for (u32 i = 1; i < e820->nr_map; i++)
		KT_EXPECT(e820->map[i - 1].addr + e820->map[i - 1].size <= e820->map[i].addr);
	KT_EXPECT(e820_all_mapped(__pa_symbol(_text), __pa_symbol(_end), E820_RAM));
	/* Page 0 and the legacy area are never RAM. */
	KT_EXPECT(!e820_any_mapped(0, PAGE_SIZE, E820_RAM));
	KT_EXPECT(!e820_any_mapped(0xa0000, 0x100000, E820_RAM));
	KT_EXPECT(e820_saved->nr_map >= 2);
	KT_EXPECT(max_pfn > 0 && max_pfn <= MAX_ARCH_PFN);
	KT_EXPECT(pci_mem_start != 0xaeedbabe);
}

KSELFTEST(e820_handed_to_memblock_and_resources)
{
	const struct resource *ram = nullptr;

	KT_EXPECT(memblock.memory.cnt >= 1);
	KT_EXPECT_EQ(memblock_phys_mem_size() & (PAGE_SIZE - 1), 0);
	for (unsigned long i = 0; i < memblock.memory.cnt; i++)
		KT_EXPECT(e820_all_mapped(memblock.memory.regions[i].base,
					  memblock.memory.regions[i].base + memblock.memory.regions[i].size,
					  0));

	for (const struct resource *r = iomem_resource.child; r; r = r->sibling)
		if (!strcmp(r->name, "System RAM") && r->start <= __pa_symbol(_text) &&
		    r->end >= __pa_symbol(_text))
			ram = r;
	KT_EXPECT(ram != nullptr);
	if (ram)
		KT_EXPECT_EQ(ram->flags, RESF_BUSY | RESF_SYSTEM_RAM | RESF_MEM);
}

KOVRA_END_DECLS
