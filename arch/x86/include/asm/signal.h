/* Signal delivery on x86: the handler frames, sigreturn, and the 32-bit
 * forms of the signal records. */
#ifndef ASM_X86_SIGNAL_H
#define ASM_X86_SIGNAL_H

#include <kovra/types.h>
#include <kovra/signal_types.h>

struct pt_regs;
struct ksignal;
struct k_sigaction;
struct siginfo;
struct compat_siginfo;

/* Action flags only the kernel sets: the handler was installed by a
 * 32-bit or an x32 caller and gets a frame of that ABI. */
#define SA_IA32_ABI	0x02000000UL
#define SA_X32_ABI	0x01000000UL

KOVRA_BEGIN_DECLS
/* Delivers the current task's pending signals on its way to user mode:
 * default actions run inside, a caught signal gets its handler frame. */
void do_signal(struct pt_regs *regs);
/* Builds the handler frame of ksig on the user stack; 0 or a negative
 * error when the frame cannot be written. */
int setup_rt_frame(struct ksignal *ksig, struct pt_regs *regs);
int ia32_setup_frame(int sig, struct ksignal *ksig, sigset_t *set, struct pt_regs *regs);
int ia32_setup_rt_frame(int sig, struct ksignal *ksig, sigset_t *set, struct pt_regs *regs);
/* A frame sigreturn could not use: reported (rate-limited), then
 * SIGSEGV. */
void signal_fault(struct pt_regs *regs, void __user *frame, const char *where);

long sys_rt_sigreturn(void);
long sys32_x32_rt_sigreturn(void);
long sys32_sigreturn(void);
long sys32_rt_sigreturn(void);

int __copy_siginfo_to_user32(struct compat_siginfo __user *to, const struct siginfo *from,
			     bool x32_ABI);
int copy_siginfo_to_user32(struct compat_siginfo __user *to, const struct siginfo *from);
/* Into a cleared kernel record: the fields a sender may set. */
int copy_siginfo_from_user32(struct siginfo *to, const struct compat_siginfo __user *from);
/* Takes the ABI marks off both records and marks act with the caller's
 * ABI. */
void sigaction_compat_abi(struct k_sigaction *act, struct k_sigaction *oact);
KOVRA_END_DECLS

#endif
