/* Self-tests of thread-local segments and local descriptor tables from
 * user mode: set_thread_area picks the free slots in order and then runs
 * out, refuses a 16-bit segment that modify_ldt accepts, clears a slot on
 * a zero request; get_thread_area and the LDT read back what was written. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/kselftest.h>
#include <kovra/mm_types.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <asm/mmu.h>
#include <asm/processor.h>
#include <asm/tls.h>
#include <asm/uaccess.h>
#include "user_mode.h"

KOVRA_BEGIN_DECLS

namespace {

/* 64-bit: mov $0x401100, %r12d / mov $4, %r13d / 1: / movl $-1, 0x401000 / mov $243, %eax
 * / mov $0x401000, %ebx / int $0x80 / mov %eax, (%r12) / mov 0x401000, %ecx / mov %ecx,
 * 0x100(%r12) / add $4, %r12 / dec %r13d / jnz 1b / mov $243, %eax / mov $0x401040, %ebx /
 * int $0x80 / mov %eax, 0x401180 / mov $123, %eax / mov $0x11, %ebx / mov $0x401040, %ecx
 * / mov $16, %edx / int $0x80 / mov %eax, 0x401184 / mov $123, %eax / mov $0, %ebx / mov
 * $0x401400, %ecx / mov $1024, %edx / int $0x80 / mov %eax, 0x401188 / mov $244, %eax /
 * mov $0x401080, %ebx / int $0x80 / mov %eax, 0x40118c / mov $243, %eax / mov $0x4010c0,
 * %ebx / int $0x80 / mov %eax, 0x401190 / ud2 */
const u8 kst_prog_tls[] = {
	0x41, 0xbc, 0x00, 0x11, 0x40, 0x00, 0x41, 0xbd, 0x04, 0x00, 0x00, 0x00,
	0xc7, 0x04, 0x25, 0x00, 0x10, 0x40, 0x00, 0xff, 0xff, 0xff, 0xff, 0xb8,
	0xf3, 0x00, 0x00, 0x00, 0xbb, 0x00, 0x10, 0x40, 0x00, 0xcd, 0x80, 0x41,
	0x89, 0x04, 0x24, 0x8b, 0x0c, 0x25, 0x00, 0x10, 0x40, 0x00, 0x41, 0x89,
	0x8c, 0x24, 0x00, 0x01, 0x00, 0x00, 0x49, 0x83, 0xc4, 0x04, 0x41, 0xff,
	0xcd, 0x75, 0xcd, 0xb8, 0xf3, 0x00, 0x00, 0x00, 0xbb, 0x40, 0x10, 0x40,
	0x00, 0xcd, 0x80, 0x89, 0x04, 0x25, 0x80, 0x11, 0x40, 0x00, 0xb8, 0x7b,
	0x00, 0x00, 0x00, 0xbb, 0x11, 0x00, 0x00, 0x00, 0xb9, 0x40, 0x10, 0x40,
	0x00, 0xba, 0x10, 0x00, 0x00, 0x00, 0xcd, 0x80, 0x89, 0x04, 0x25, 0x84,
	0x11, 0x40, 0x00, 0xb8, 0x7b, 0x00, 0x00, 0x00, 0xbb, 0x00, 0x00, 0x00,
	0x00, 0xb9, 0x00, 0x14, 0x40, 0x00, 0xba, 0x00, 0x04, 0x00, 0x00, 0xcd,
	0x80, 0x89, 0x04, 0x25, 0x88, 0x11, 0x40, 0x00, 0xb8, 0xf4, 0x00, 0x00,
	0x00, 0xbb, 0x80, 0x10, 0x40, 0x00, 0xcd, 0x80, 0x89, 0x04, 0x25, 0x8c,
	0x11, 0x40, 0x00, 0xb8, 0xf3, 0x00, 0x00, 0x00, 0xbb, 0xc0, 0x10, 0x40,
	0x00, 0xcd, 0x80, 0x89, 0x04, 0x25, 0x90, 0x11, 0x40, 0x00, 0x0f, 0x0b,
};

/* A user_desc as user space lays it out, flags byte at offset 12. */
struct kst_desc {
	u32 entry_number, base_addr, limit;
	u8 flags, pad[3];
};
static_assert(sizeof(struct kst_desc) == sizeof(struct user_desc));

#define KST_FLAGS_32BIT_PAGES 0x11	/* seg_32bit, limit_in_pages */

struct kst_tls_data {
	struct kst_desc a;		/* 0x000: entry -1, 32-bit data */
	u8 pad0[0x30];
	struct kst_desc b;		/* 0x040: entry 12, 16-bit data */
	u8 pad1[0x30];
	struct kst_desc c;		/* 0x080: read back entry 13 */
	u8 pad2[0x30];
	struct kst_desc d;		/* 0x0c0: entry 14, zero request */
};

struct kst_tls_state {
	u64 tls[GDT_ENTRY_TLS_ENTRIES];
	int ldt_size;
	long direct[6];
};

struct kst_tls_state kst_tls_seen;

/* Still in the task: what the thread and its address space hold, and
 * the refusals of write_ldt, driven directly. */
void kst_tls_at_end(struct kst_user *u)
{
	static const struct kst_desc conforming = { 1, 0x1000, 0xff, 0x07 };	/* contents 3 */
	static const struct kst_desc conforming_absent = { 2, 0x1000, 0xff, 0x27 };
	static const struct kst_desc old_zero = { 12, 0, 0, 0x01 };
	static const struct kst_desc too_far = { 8192, 0x1000, 0xff, 0x01 };
	mm_segment_t old_fs = get_fs();

	for (int i = 0; i < GDT_ENTRY_TLS_ENTRIES; i++)
		kst_tls_seen.tls[i] = current_thread()->tls_array[i].raw;
	kst_tls_seen.ldt_size = current->mm->context.ldt ? current->mm->context.ldt->size : 0;
	set_fs(KERNEL_DS);
	kst_tls_seen.direct[0] = write_ldt(kt_user((void *)&conforming), 16, 0);
	kst_tls_seen.direct[1] = write_ldt(kt_user((void *)&conforming), 16, 1);
	kst_tls_seen.direct[2] = write_ldt(kt_user((void *)&conforming_absent), 16, 0);
	kst_tls_seen.direct[3] = write_ldt(kt_user((void *)&too_far), 16, 0);
	kst_tls_seen.direct[4] = write_ldt(kt_user((void *)&conforming), 8, 0);
	/* Old mode: base and limit 0 clear the entry written by the program. */
	kst_tls_seen.direct[5] = write_ldt(kt_user((void *)&old_zero), 16, 1);
	set_fs(old_fs);
	if (current->mm->context.ldt && current->mm->context.ldt->size > 12 &&
	    current->mm->context.ldt->entries[12].raw)
		kst_tls_seen.direct[5] = 1;
}

} // namespace

KSELFTEST(tls_set_thread_area_slots_and_ldt_from_user_mode)
{
	static struct kst_user u;
	static struct kst_tls_data data;
	const struct kst_desc *back;
	const u32 *res;

	memset(&data, 0, sizeof(data));
	data.a = { 0xffffffffu, 0x1000, 0xfffff, KST_FLAGS_32BIT_PAGES };
	data.b = { 12, 0x2000, 0xff, 0x00 };
	data.c = { 13, 0, 0, 0 };
	data.d = { 14, 0, 0, 0 };
	memset(&u, 0, sizeof(u));
	u.code = kst_prog_tls;
	u.code_len = sizeof(kst_prog_tls);
	u.data = &data;
	u.data_len = sizeof(data);
	u.at_end = kst_tls_at_end;
	memset(&kst_tls_seen, 0, sizeof(kst_tls_seen));
	if (!KT_EXPECT(kst_run_user(&u)))
		return;

	res = (const u32 *)(u.data_out + 0x100);
	/* Slots 12, 13, 14 in turn, then none free. */
	KT_EXPECT_EQ(res[0], 0);
	KT_EXPECT_EQ(res[1], 0);
	KT_EXPECT_EQ(res[2], 0);
	KT_EXPECT_EQ(res[3], (u32)-ESRCH);
	res = (const u32 *)(u.data_out + 0x200);
	KT_EXPECT_EQ(res[0], 12);
	KT_EXPECT_EQ(res[1], 13);
	KT_EXPECT_EQ(res[2], 14);
	KT_EXPECT_EQ(res[3], 0xffffffffu);

	res = (const u32 *)(u.data_out + 0x180);
	KT_EXPECT_EQ(res[0], (u32)-EINVAL);	/* a 16-bit TLS segment */
	KT_EXPECT_EQ(res[1], 0);		/* the same through modify_ldt */
	KT_EXPECT_EQ(res[2], 1024);		/* LDT read: the whole buffer */
	KT_EXPECT_EQ(res[3], 0);		/* get_thread_area(13) */
	KT_EXPECT_EQ(res[4], 0);		/* zero request for 14 */

	back = (const struct kst_desc *)(u.data_out + 0x80);
	KT_EXPECT_EQ(back->entry_number, 13);
	KT_EXPECT_EQ(back->base_addr, 0x1000);
	KT_EXPECT_EQ(back->limit, 0xfffff);
	KT_EXPECT_EQ(back->flags, KST_FLAGS_32BIT_PAGES);

	/* The LDT read: only entry 12 is set, the rest of the buffer zero. */
	const u64 *ldt = (const u64 *)(u.data_out + 0x400);
	bool rest_zero = true;
	for (int i = 0; i < 128; i++)
		if (i != 12)
			rest_zero &= ldt[i] == 0;
	KT_EXPECT(rest_zero);
	/* 16-bit (D clear), present, DPL 3, writable data, base 0x2000. */
	KT_EXPECT_EQ(ldt[12], 0x0000f200200000ffULL);

	KT_EXPECT(kst_tls_seen.tls[0] != 0);
	KT_EXPECT(kst_tls_seen.tls[1] != 0);
	KT_EXPECT_EQ(kst_tls_seen.tls[2], 0);
	KT_EXPECT_EQ(kst_tls_seen.ldt_size, 13);
	KT_EXPECT_EQ(kst_tls_seen.direct[0], -EINVAL);	/* conforming code, present */
	KT_EXPECT_EQ(kst_tls_seen.direct[1], -EINVAL);	/* conforming code, old mode */
	KT_EXPECT_EQ(kst_tls_seen.direct[2], 0);	/* conforming but absent */
	KT_EXPECT_EQ(kst_tls_seen.direct[3], -EINVAL);	/* past 8191 */
	KT_EXPECT_EQ(kst_tls_seen.direct[4], -EINVAL);	/* not 16 bytes */
	KT_EXPECT_EQ(kst_tls_seen.direct[5], 0);	/* old-mode clear */
}

KSELFTEST(tls_requests_accepted_and_refused)
{
	static const struct {
		struct kst_desc d;
		bool ok;
	} cases[] = {
		{ { 12, 0x1000, 0xfffff, 0x11 }, true },	/* 32-bit data */
		{ { 12, 0x1000, 0xfffff, 0x13 }, true },	/* expand-down data */
		{ { 12, 0x1000, 0xfffff, 0x10 }, false },	/* 16-bit */
		{ { 12, 0x1000, 0xfffff, 0x15 }, false },	/* code */
		{ { 12, 0x1000, 0xfffff, 0x31 }, false },	/* not present */
		{ { 12, 0, 0, 0x28 }, true },			/* empty request */
		{ { 12, 0, 0, 0xa8 }, true },			/* empty, lm ignored */
		{ { 12, 0, 0, 0x00 }, true },			/* zero request */
		{ { 12, 0, 1, 0x00 }, false },			/* not zero: a 16-bit segment */
	};
	for (const auto &c : cases) {
		const struct user_desc *info = (const struct user_desc *)&c.d;

		kselftest_checkf(__kst_ctx, tls_desc_okay(info) == c.ok, __FILE__, __LINE__,
				 "flags %#x base %#x limit %#x", c.d.flags, c.d.base_addr, c.d.limit);
	}
	/* Empty and zero requests build the all-zero descriptor. */
	KT_EXPECT_EQ(fill_ldt((const struct user_desc *)&cases[5].d), 0);
	KT_EXPECT_EQ(fill_ldt((const struct user_desc *)&cases[7].d), 0);
	/* Base and limit split across the descriptor, G and D set, never L. */
	KT_EXPECT_EQ(fill_ldt((const struct user_desc *)&cases[0].d), 0x00cff2001000ffffULL);
	struct user_desc back;
	struct desc_struct d = { fill_ldt((const struct user_desc *)&cases[0].d) };
	fill_user_desc(&back, 12, &d);
	KT_EXPECT(!memcmp(&back, &cases[0].d, sizeof(back)));
}

KOVRA_END_DECLS
