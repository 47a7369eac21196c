/* Thread-local segments, local descriptor tables and I/O permissions:
 * what user programs may ask of the segment machinery. */
#ifndef ASM_X86_TLS_H
#define ASM_X86_TLS_H

#include <kovra/types.h>
#include <kovra/regset.h>
#include <kovra/uaccess.h>
#include <asm/desc.h>
#include <uapi/kovra/ldt.h>

static_assert(sizeof(struct user_desc) == 16);

struct task_struct;
struct mm_struct;
struct ldt_struct;

KOVRA_BEGIN_DECLS
long sys_set_thread_area(struct user_desc __user *u_info);
long SyS_get_thread_area(struct user_desc __user *u_info);
int do_get_thread_area(struct task_struct *p, int idx, struct user_desc __user *u_info);
bool tls_desc_okay(const struct user_desc *info);
void set_tls_desc(struct task_struct *p, int idx, const struct user_desc *info, int n);
void fill_user_desc(struct user_desc *info, int idx, const struct desc_struct *desc);
/* The descriptor a request builds (the all-zero one for an empty or
 * zero request). */
u64 fill_ldt(const struct user_desc *info);
bool ldt_info_empty(const struct user_desc *info);
user_regset_active_fn regset_tls_active;
user_regset_get_fn regset_tls_get;
user_regset_set_fn regset_tls_set;

long sys_modify_ldt(int func, void __user *ptr, unsigned long bytecount);
int write_ldt(void __user *ptr, unsigned long bytecount, int oldmode);
struct ldt_struct *alloc_ldt_struct(unsigned int size);
void flush_ldt(void *mm);

long sys_ioperm(unsigned long from, unsigned long num, int turn_on);
long SyS_iopl(unsigned int level);
KOVRA_END_DECLS

#endif
